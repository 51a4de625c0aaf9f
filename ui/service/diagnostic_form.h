#pragma once
// The diagnostic console: the controller's diagnostic text, polled twice a second while shown.
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QTimer;

class TDiagnosticForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 500;

    explicit TDiagnosticForm(QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QPlainTextEdit* Memo1;
    QTimer* Timer1;

    void FormShow();
    void Timer1Timer();
    // Escape (27) closes the window; true when the key was taken.
    bool Memo1KeyPress(char key);
    void FormClose();

    // Polls made since the program started (for tests and curious users).
    int pollCount() const { return polls_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    void done(int result) override;

private:
    void pollOnce();

    bool polling_ = false;
    bool tickDue_ = false;
    int polls_ = 0;
};

extern TDiagnosticForm* DiagnosticForm;
