#pragma once
// Boxes and file questions asked from the device worker (a port that will not open, detection's
// result) are shown by the UI thread while the worker waits for the answer.
#include "app/core/ui_loop.h"
#include "platform/dialogs.h"

namespace velsa::app {

class UiThreadDialogs : public platform::Dialogs {
public:
    // `inner` shows the boxes (the toolkit's, or a scripted fake); neither is owned.
    UiThreadDialogs(UiLoop& ui, platform::Dialogs& inner) : ui_(ui), inner_(inner) {}

    platform::Answer show(const std::string& text, const std::string& caption, platform::Buttons buttons,
                          const void* owner = nullptr) override;
    std::optional<std::string> openFile(const platform::FileRequest& request,
                                        const void* owner = nullptr) override;
    std::optional<std::string> saveFile(const platform::FileRequest& request,
                                        const void* owner = nullptr) override;

private:
    template <class R, class Ask> R onUiThread(Ask ask);

    UiLoop& ui_;
    platform::Dialogs& inner_;
};

} // namespace velsa::app
