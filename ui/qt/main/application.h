#pragma once
// The one application object: an exception that escapes an event handler is shown in an error box
// and the program goes on.
#include <QApplication>

class VelsaApplication : public QApplication {
public:
    VelsaApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an escaped error in the error box.
void showEscapedError(const char* what);
