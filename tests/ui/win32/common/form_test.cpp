// What every Win32 window gets from the form base: modal showing over the thread's other windows,
// a close that may be refused, keys seen by the form before its controls.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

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
