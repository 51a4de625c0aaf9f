#include "app/core/ui_thread_dialogs.h"

#include <future>
#include <memory>

namespace velsa::app {

template <class R, class Ask> R UiThreadDialogs::onUiThread(Ask ask) {
    if (ui_.onUiThread())
        return ask();
    auto answer = std::make_shared<std::promise<R>>();
    auto future = answer->get_future();
    ui_.post([answer, ask]() mutable {
        try {
            answer->set_value(ask());
        } catch (...) {
            answer->set_exception(std::current_exception());
        }
    });
    return future.get();
}

platform::Answer UiThreadDialogs::show(const std::string& text, const std::string& caption,
                                       platform::Buttons buttons, const void* owner) {
    return onUiThread<platform::Answer>([&inner = inner_, text, caption, buttons, owner] {
        return inner.show(text, caption, buttons, owner);
    });
}

std::optional<std::string> UiThreadDialogs::openFile(const platform::FileRequest& request,
                                                     const void* owner) {
    return onUiThread<std::optional<std::string>>(
        [&inner = inner_, request, owner] { return inner.openFile(request, owner); });
}

std::optional<std::string> UiThreadDialogs::saveFile(const platform::FileRequest& request,
                                                     const void* owner) {
    return onUiThread<std::optional<std::string>>(
        [&inner = inner_, request, owner] { return inner.saveFile(request, owner); });
}

} // namespace velsa::app
