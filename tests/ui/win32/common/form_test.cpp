// What every Win32 window gets from the form base: modal showing over the thread's other windows,
// a close that may be refused, keys seen by the form before its controls.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "ui/win32/common/form.h"
#include "ui/win32/common/win32_ui_loop.h"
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

// A button kept to the right edge, inside a group box that lies behind it.
class TAnchoredForm : public velsa::win32::Form {
public:
    static constexpr int kGroup = 101;

    TAnchoredForm() {
        create(L"TAnchoredForm", "Рамка", WS_OVERLAPPEDWINDOW, 300, 140);
        addControl(WC_BUTTONW, " Рамка ", BS_GROUPBOX, kGroup);
        addControl(WC_BUTTONW, "Кнопка", BS_PUSHBUTTON | WS_TABSTOP, kButton);
        ::SetWindowPos(control(kGroup), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        relayout();
    }

protected:
    void layout(int width, int) override {
        place(kGroup, scale(8), scale(4), width - scale(16), scale(60));
        place(kButton, width - scale(120), scale(24), scale(100), scale(25));
    }
};

// The pixels of `r` (client coordinates of `window`) that are not the window's background, as shown.
int markedPixels(HWND window, const RECT& r) {
    HDC dc = ::GetDC(window);
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    int marked = 0;
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x)
            marked += ::GetPixel(dc, x, y) != face;
    }
    ::ReleaseDC(window, dc);
    return marked;
}

TEST(Form, AResizedWindowShowsItsControlsWhereTheyNowAreAndNothingWhereTheyWere) {
    velsa::win32::Win32UiLoop loop;
    TAnchoredForm form;
    const auto painted = [] { return !(::GetQueueStatus(QS_PAINT) & QS_PAINT); };
    ::ShowWindow(form.handle(), SW_SHOW);
    ASSERT_TRUE(loop.runUntil(painted, 5s));
    RECT before;
    ::GetClientRect(form.handle(), &before);
    ::ShowWindow(form.handle(), SW_MAXIMIZE);
    ASSERT_TRUE(loop.runUntil(painted, 5s));
    RECT after;
    ::GetClientRect(form.handle(), &after);
    ASSERT_GT(after.right, before.right + form.scale(150)) << "not maximised";

    RECT button;
    ::GetWindowRect(form.control(kButton), &button);
    ::MapWindowPoints(nullptr, form.handle(), reinterpret_cast<POINT*>(&button), 2);
    EXPECT_GT(markedPixels(form.handle(), button), 0) << "the button is not drawn in its new place";
    // Where the group box's right edge was, inside the box now.
    const int oldEdge = before.right - form.scale(8) - 1;
    const RECT column{oldEdge - 1, form.scale(16), oldEdge + 2, form.scale(56)};
    EXPECT_EQ(markedPixels(form.handle(), column), 0) << "the group box's old edge is still shown";
}

} // namespace

// A window of a given size with a button kept at its bottom right corner.
class TSizedForm : public velsa::win32::Form {
public:
    TSizedForm(int width96, int height96) {
        create(L"TSizedForm", "Окно", WS_OVERLAPPEDWINDOW, width96, height96);
        addControl(WC_BUTTONW, "Закрыть", BS_PUSHBUTTON | WS_TABSTOP, kButton);
        relayout();
    }

protected:
    void layout(int width, int height) override {
        place(kButton, width - scale(108), height - scale(33), scale(100), scale(25));
    }
};

// Every window opens within the work area of its owner's monitor, shrunk to fit with its layout
// following, centred on its owner: a console wider than the screen at 150 % kept its chart and
// close button off-screen, and a window opened from the window menu came up at the top left.
TEST(Form, AModalWindowOpensWithinTheScreenCentredOnItsOwner) {
    velsa::win32::Win32UiLoop loop;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT work = monitor.rcWork;
    struct Case {
        const char* name;
        int width96;
        int height96;
    };
    for (const Case c : {Case{"Small", 200, 120}, Case{"WiderThanTheScreen", 4000, 200},
                         Case{"TallerThanTheScreen", 300, 3000}, Case{"LargerEveryWay", 4000, 3000}}) {
        SCOPED_TRACE(c.name);
        TTestForm owner("Владелец");
        ::SetWindowPos(owner.handle(), nullptr, work.left + 30, work.top + 20, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER);
        ::ShowWindow(owner.handle(), SW_SHOW);
        ::SetActiveWindow(owner.handle());
        TSizedForm window(c.width96, c.height96);
        RECT shown{}, ownerRect{}, button{}, client{};
        std::unique_ptr<velsa::app::Timer> timer = loop.makeTimer([&] {
            ::GetWindowRect(window.handle(), &shown);
            ::GetWindowRect(owner.handle(), &ownerRect);
            ::GetWindowRect(window.control(kButton), &button);
            ::GetClientRect(window.handle(), &client);
            ::MapWindowPoints(nullptr, window.handle(), reinterpret_cast<POINT*>(&button), 2);
            ::PostMessageW(window.handle(), WM_CLOSE, 0, 0);
        });
        timer->start(20);
        window.showModal();
        EXPECT_GE(shown.left, work.left);
        EXPECT_GE(shown.top, work.top);
        EXPECT_LE(shown.right, work.right);
        EXPECT_LE(shown.bottom, work.bottom);
        // The layout followed the size: the corner's button is inside the client area.
        EXPECT_LE(button.right, client.right);
        EXPECT_LE(button.bottom, client.bottom);
        EXPECT_GE(button.left, 0);
        const int width = shown.right - shown.left, height = shown.bottom - shown.top;
        const int centreX = (ownerRect.left + ownerRect.right) / 2,
                  centreY = (ownerRect.top + ownerRect.bottom) / 2;
        // Centred on the owner as far as the work area lets it be.
        EXPECT_LE(std::abs(shown.left - std::clamp<int>(centreX - width / 2, work.left, work.right - width)),
                  1);
        EXPECT_LE(std::abs(shown.top - std::clamp<int>(centreY - height / 2, work.top, work.bottom - height)),
                  1);
        if (c.width96 == 200) {
            EXPECT_GT(shown.left, work.left) << "not at the top left corner";
        }
    }
}
