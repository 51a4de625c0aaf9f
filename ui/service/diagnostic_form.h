#pragma once
// The diagnostic console's window: the three labels and the memo that shows the controller's
// diagnostic text. What it does lives in app::DiagnosticConsole; this shows it.
#include <QDialog>

#include <memory>

#include "app/device_worker.h"
#include "app/diagnostic_console.h"
#include "app/ui_loop.h"

class QLabel;
class QPlainTextEdit;

class TDiagnosticForm : public QDialog, public velsa::app::DiagnosticView {
    Q_OBJECT
public:
    // The worker is the main window's; both must outlive the window.
    TDiagnosticForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker& worker, QWidget* parent = nullptr);
    ~TDiagnosticForm() override;

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QPlainTextEdit* Memo1;

    velsa::app::DiagnosticConsole& console() { return *console_; }

    // The view.
    void setTitle(const std::string& text) override;
    void setCaption(velsa::app::DiagnosticControl control, const std::string& text) override;
    void showText(const std::string& text) override;
    void setWaitCursor(bool on) override;
    void closeWindow() override;

    // Every way of closing comes here: the console may keep the window until its poll is back.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<velsa::app::DiagnosticConsole> console_;
    bool waitCursor_ = false;
};

extern TDiagnosticForm* DiagnosticForm;
