#include "ui/qt/main/application.h"

#include <exception>

#include "app/core/common_texts.h"

VelsaApplication::VelsaApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VelsaApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showEscapedError(e.what());
    } catch (...) {
        showEscapedError(nullptr);
    }
    return false;
}

void showEscapedError(const char* what) {
    velsa::app::showEscapedError(what);
}
