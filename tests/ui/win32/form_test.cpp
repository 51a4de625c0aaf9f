// What every Win32 window gets from the form base: modal showing over the thread's other windows,
// a close that may be refused, keys seen by the form before its controls.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <memory>

#include "ui/win32/form.h"
#include "ui/win32/win32_ui_loop.h"
#include "win32_test_support.h"

using namespace std::chrono_literals;

namespace {

constexpr int kButton = 100;

class TTestForm : public velsa::win32::Form {
public:
    explicit TTestForm(const char* title) {
        create(L"TTestForm", title, WS_OVERLAPPEDWINDOW, 200, 120);
        addControl(WC_BUTTONW, "Кнопка", BS_PUSHBUTTON | WS_TABSTOP, kButton);
        relayout();
    }
    bool mayClose = true;
    int escapes = 0;
    std::function<void()> clicked;

protected:
    void layout(int, int) override { place(kButton, scale(8), scale(8), scale(100), scale(25)); }
    bool closeQuery() override { return mayClose; }
    void onCommand(int id, int, HWND) override {
        if (id == IDCANCEL)
            ++escapes;
        if (id == kButton && clicked)
            clicked();
    }
};

TEST(Form, AModalWindowKeepsTheOthersOffUntilItClosesAndTheLoopRunsMeanwhile) {
    velsa::win32::Win32UiLoop loop;
    TTestForm owner("Владелец");
    ::ShowWindow(owner.handle(), SW_SHOW);
    TTestForm dialog("Модальное");
    dialog.mayClose = false;
    bool ownerOffMeanwhile = false;
    int ticks = 0;
    std::unique_ptr<velsa::app::Timer> timer;
    timer = loop.makeTimer([&] {
        if (++ticks == 1) {
            ownerOffMeanwhile = !::IsWindowEnabled(owner.handle()) && ::IsWindowVisible(dialog.handle());
            // Refused first, then allowed.
            ::PostMessageW(dialog.handle(), WM_CLOSE, 0, 0);
        } else if (ticks == 2) {
            EXPECT_TRUE(::IsWindowVisible(dialog.handle()));
            dialog.mayClose = true;
            ::PostMessageW(dialog.handle(), WM_CLOSE, 0, 0);
            return;
        }
        timer->start(20);
    });
    timer->start(20);
    dialog.showModal();
    EXPECT_TRUE(ownerOffMeanwhile);
    EXPECT_EQ(ticks, 2);
    EXPECT_TRUE(::IsWindowEnabled(owner.handle()));
    EXPECT_FALSE(::IsWindowVisible(dialog.handle()));
    EXPECT_TRUE(::IsWindow(dialog.handle())); // hidden, kept for the next showing
}

TEST(Form, KeysReachTheFormThroughTheMessageLoop) {
    velsa::win32::Win32UiLoop loop;
    TTestForm form("Клавиши");
    ::ShowWindow(form.handle(), SW_SHOW);
    int clicks = 0;
    form.clicked = [&] { ++clicks; };
    HWND button = form.control(kButton);
    ::SetFocus(button);
    // Enter presses the focused button; Escape is the window's cancel.
    for (const WPARAM key : {WPARAM{VK_RETURN}, WPARAM{VK_ESCAPE}}) {
        ::PostMessageW(button, WM_KEYDOWN, key, 0);
        ::PostMessageW(button, WM_KEYUP, key, 0);
    }
    EXPECT_TRUE(loop.runUntil([&] { return clicks == 1 && form.escapes == 1; }, 5s))
        << clicks << " clicks, " << form.escapes << " escapes";
}

} // namespace
