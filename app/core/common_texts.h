#pragma once
// Texts every window shares: the boxes' buttons and the box for an error that escaped a handler.
#include <string>

#include "platform/dialogs.h"

namespace velsa::app {

// The boxes' captions, and the box for a controller that cannot be reached.
inline constexpr const char* kError = "Ошибка";
inline constexpr const char* kAttention = "Внимание";
inline constexpr const char* kMessage = "Сообщение";
inline constexpr const char* kNotConnected = "Устройство не подключено или занято";

// A box button's caption: the toolkit's own would follow the system's language.
inline const char* buttonText(platform::Answer button) {
    switch (button) {
    case platform::Answer::Ok:
        return "ОК";
    case platform::Answer::Cancel:
        return "Отмена";
    case platform::Answer::Yes:
        return "Да";
    case platform::Answer::No:
        return "Нет";
    }
    return "";
}

// An error that escaped an event handler is shown in the error box and the program goes on;
// what: its message (UTF-8), or nullptr when nothing is known of it.
inline void showEscapedError(const char* what) {
    platform::dialogs().show(what ? what : "неизвестная ошибка", kError, platform::Buttons::Ok);
}

} // namespace velsa::app
