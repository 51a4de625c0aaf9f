#include "app/escaped_error.h"

#include "platform/dialogs.h"

namespace velsa::app {

void showEscapedError(const char* what) {
    platform::dialogs().show(what ? what : "неизвестная ошибка", "Ошибка", platform::Buttons::Ok);
}

} // namespace velsa::app
