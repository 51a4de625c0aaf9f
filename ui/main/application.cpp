/*
 * Keeps an exception thrown by an event handler from leaving the event loop: notify shows it in an
 * OK error box and reports the event unhandled.
 */
#include "ui/main/application.h"

#include <exception>

#include "platform/dialogs.h"

VelsaApplication::VelsaApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VelsaApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showEscapedError(e.what());
    } catch (...) {
        showEscapedError("неизвестная ошибка");
    }
    return false;
}

void showEscapedError(const char* what) {
    velsa::platform::dialogs().show(what, "Ошибка", velsa::platform::Buttons::Ok);
}
