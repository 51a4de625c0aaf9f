#pragma once
// What the diagnostic console does: while shown, it polls the controller's diagnostic text every
// 500 ms on the device worker, one poll at a time, and shows the latest reply alone. Closing during
// a poll waits for it to come back; then the port is released.
#include <memory>
#include <string>

#include "app/device_worker.h"
#include "app/ui_loop.h"

namespace velsa::app {

// The console's controls that show a caption, by their design names.
enum class DiagnosticControl { Label1, Label2, Label3 };

// What a diagnostic console shows. Texts are UTF-8.
class DiagnosticView {
public:
    virtual ~DiagnosticView() = default;
    virtual void setTitle(const std::string& text) = 0;
    virtual void setCaption(DiagnosticControl control, const std::string& text) = 0;
    // Memo1 holds this text as its one entry; whatever it held before (typed text too) goes.
    virtual void showText(const std::string& text) = 0;
    virtual void setWaitCursor(bool on) = 0;
    // Closes the window the way its close button does: the view asks FormCloseQuery first.
    virtual void closeWindow() = 0;
};

class DiagnosticConsole {
public:
    static constexpr int kPollIntervalMs = 500;
    static constexpr char kEscape = 27;

    // Gives the view its captions and Memo1's first text.
    DiagnosticConsole(DiagnosticView& view, UiLoop& ui, DeviceWorker& worker);
    ~DiagnosticConsole();

    DiagnosticConsole(const DiagnosticConsole&) = delete;
    DiagnosticConsole& operator=(const DiagnosticConsole&) = delete;

    // Handlers.
    void FormShow();
    void Timer1Timer();
    // Escape closes the window; true when the key was taken, false leaves it to the memo.
    bool Memo1KeyPress(char key);
    // The window is about to close. True: it may close now, and FormClose has run. False: a poll is
    // running; the window stays (with a wait cursor) and closes itself when the poll is back.
    bool FormCloseQuery();
    // Stops polling and releases the port; a poll still running is not followed by another.
    void FormClose();

    bool shown() const { return shown_; }
    bool polling() const { return polling_; }
    // Polls answered since the console was made.
    int polls() const { return polls_; }

private:
    void pollDone(const std::string& cp1251);

    DiagnosticView& view_;
    UiLoop& ui_;
    DeviceWorker& worker_;
    std::unique_ptr<Timer> timer1_;
    // Results that come back after the console is gone find this expired.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    bool shown_ = false;
    bool polling_ = false;
    bool closePending_ = false;
    int polls_ = 0;
};

} // namespace velsa::app
