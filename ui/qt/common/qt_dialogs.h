#pragma once
// The platform dialogs shown as Qt boxes: no icon, owned by the named window, Russian button texts.
#include "platform/dialogs.h"

#include <QString>

class QWidget;

namespace velsa::ui {

class QtDialogs : public platform::Dialogs {
public:
    // owner: a QWidget* (the window that owns the box) or nullptr.
    platform::Answer show(const std::string& text, const std::string& caption, platform::Buttons buttons,
                          const void* owner = nullptr) override;
    std::optional<std::string> openFile(const platform::FileRequest& request,
                                        const void* owner = nullptr) override;
    std::optional<std::string> saveFile(const platform::FileRequest& request,
                                        const void* owner = nullptr) override;
};

// "desc|pattern|desc2|pattern2" as Qt writes filters: "desc (pattern);;desc2 (pattern2)".
QString qtFileFilter(const std::string& filter);

// The widget behind an opaque owner pointer.
inline QWidget* ownerWidget(const void* owner) {
    return static_cast<QWidget*>(const_cast<void*>(owner));
}

} // namespace velsa::ui
