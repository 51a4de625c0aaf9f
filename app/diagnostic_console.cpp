#include "app/diagnostic_console.h"

#include "platform/text_codec.h"

namespace velsa::app {

DiagnosticConsole::DiagnosticConsole(DiagnosticView& view, UiLoop& ui, DeviceWorker& worker)
    : view_(view), ui_(ui), worker_(worker), timer1_(ui_.makeTimer([this] { Timer1Timer(); })) {
    view_.setTitle("DiagnosticForm");
    view_.setCaption(DiagnosticControl::Label1, "Label1");
    view_.setCaption(DiagnosticControl::Label2, "Label2");
    view_.setCaption(DiagnosticControl::Label3, "Label3");
    view_.showText("Memo1");
}

DiagnosticConsole::~DiagnosticConsole() {
    timer1_.reset();
    if (shown_)
        worker_.run([](B220_Device& d) { d.close(); });
}

void DiagnosticConsole::FormShow() {
    shown_ = true;
    closePending_ = false;
    // A poll of an earlier showing still on its way starts the cycle itself when it is back.
    if (!polling_)
        timer1_->start(kPollIntervalMs);
}

void DiagnosticConsole::Timer1Timer() {
    if (!shown_ || polling_ || closePending_)
        return;
    polling_ = true;
    worker_.call<std::string>(
        [](B220_Device& d) {
            // The result is not looked at: a failed poll leaves the text empty.
            std::string text;
            d.pollDiagnostics(text);
            return text;
        },
        [this, alive = std::weak_ptr<int>(life_)](std::string text) {
            if (!alive.expired())
                pollDone(text);
        });
}

void DiagnosticConsole::pollDone(const std::string& cp1251) {
    polling_ = false;
    ++polls_;
    view_.showText(platform::cp1251ToUtf8(cp1251));
    if (closePending_) {
        view_.setWaitCursor(false);
        view_.closeWindow();
        return;
    }
    // The next poll is timed from this one's reply, so two never overlap.
    if (shown_)
        timer1_->start(kPollIntervalMs);
}

bool DiagnosticConsole::Memo1KeyPress(char key) {
    if (key != kEscape)
        return false;
    view_.closeWindow();
    return true;
}

bool DiagnosticConsole::FormCloseQuery() {
    if (!polling_ || !shown_) {
        FormClose();
        return true;
    }
    if (!closePending_) {
        closePending_ = true;
        timer1_->stop();
        view_.setWaitCursor(true);
    }
    return false;
}

void DiagnosticConsole::FormClose() {
    timer1_->stop();
    closePending_ = false;
    if (!shown_)
        return;
    shown_ = false;
    // Behind a poll still running, if any: the port is free once that is back.
    worker_.run([](B220_Device& d) { d.close(); });
}

} // namespace velsa::app
