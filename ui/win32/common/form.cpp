#include "ui/win32/common/form.h"

#include <algorithm>
#include <vector>

#include "app/core/escaped_error.h"
#include "ui/win32/common/message_pump.h"
#include "ui/win32/common/wide_text.h"

namespace velsa::win32 {

namespace {

constexpr int kFontPoints = 8;
constexpr const wchar_t* kFontFace = L"Tahoma";
constexpr int kIconResource = 1;

// Per-monitor DPI calls exist from Windows 10 1607 on; older systems get the system DPI.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <class Fn> Fn user32(const char* name) {
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

UINT systemDpi() {
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

HFONT makeFont(UINT dpi) {
    return ::CreateFontW(-::MulDiv(kFontPoints, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                         FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, kFontFace);
}

RECT windowRectFor(int width, int height, DWORD style, DWORD exStyle, UINT dpi) {
    RECT r{0, 0, width, height};
    static const auto adjustForDpi = user32<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    if (adjustForDpi)
        adjustForDpi(&r, style, FALSE, exStyle, dpi);
    else
        ::AdjustWindowRectEx(&r, style, FALSE, exStyle);
    return r;
}

bool isOurs(HWND window, HWND control) {
    return control && (control == window || ::IsChild(window, control));
}

} // namespace

// The work area (the screen without the task bar) of the monitor the window is on.
static RECT workAreaOf(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    return monitor.rcWork;
}

UINT windowDpi(HWND window) {
    static const auto forWindow = user32<GetDpiForWindowFn>("GetDpiForWindow");
    if (forWindow && window) {
        if (const UINT dpi = forWindow(window))
            return dpi;
    }
    return systemDpi();
}

Form::~Form() {
    if (window_) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    if (font_)
        ::DeleteObject(font_);
}

Form* Form::fromHandle(HWND window) {
    if (!window || ::GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&Form::windowProc))
        return nullptr;
    return reinterpret_cast<Form*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

void Form::create(const wchar_t* className, const std::string& title, DWORD style, int width96,
                  int height96) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (!::GetClassInfoExW(instance, className, &existing)) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = &Form::windowProc;
        wc.hInstance = instance;
        wc.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 0,
                                                   0, LR_DEFAULTSIZE | LR_SHARED));
        wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                     ::GetSystemMetrics(SM_CXSMICON),
                                                     ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = className;
        ::RegisterClassExW(&wc);
    }
    const DWORD exStyle = WS_EX_CONTROLPARENT;
    const RECT r = windowRectFor(width96, height96, style, exStyle, 96);
    ::CreateWindowExW(exStyle, className, widen(title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                      r.right - r.left, r.bottom - r.top, nullptr, nullptr, instance, this);
    // The monitor it is on decides its size.
    dpi_ = windowDpi(window_);
    font_ = makeFont(dpi_);
    const RECT scaled = windowRectFor(scale(width96), scale(height96), style, exStyle, dpi_);
    // Resized only where the monitor's DPI changes the size: each window operation costs before the
    // first paint.
    RECT made;
    ::GetWindowRect(window_, &made);
    if (made.right - made.left != scaled.right - scaled.left ||
        made.bottom - made.top != scaled.bottom - scaled.top)
        ::SetWindowPos(window_, nullptr, 0, 0, scaled.right - scaled.left, scaled.bottom - scaled.top,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // That size was reported before any control was made: whoever lays them out first does it.
    laidOut_ = {-1, -1};
}

HWND Form::addControl(const wchar_t* windowClass, const std::string& text, DWORD style, int id,
                      DWORD exStyle) {
    RECT at{};
    if (const auto p = planned_.find(id); p != planned_.end()) {
        at = p->second;
        planned_.erase(p);
    }
    HWND h = ::CreateWindowExW(exStyle, windowClass, widen(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                               at.left, at.top, at.right - at.left, at.bottom - at.top, window_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr),
                               nullptr);
    ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return h;
}

void Form::place(int id, int x, int y, int width, int height) {
    const RECT r{x, y, x + (width > 0 ? width : 0), y + (height > 0 ? height : 0)};
    HWND c = control(id);
    if (!c) {
        // Made there: moving each control once made costs the window far more than making it in place.
        planned_[id] = r;
        return;
    }
    ::SetWindowPos(c, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::relayout() {
    RECT client;
    ::GetClientRect(window_, &client);
    laidOut_ = {client.right, client.bottom};
    layout(client.right, client.bottom);
}

void Form::placeOnScreen(HWND owner) {
    if (owner && (!::IsWindowVisible(owner) || ::IsIconic(owner)))
        owner = nullptr;
    RECT r;
    ::GetWindowRect(window_, &r);
    const RECT work = workAreaOf(owner ? owner : window_);
    const int width = std::min<int>(r.right - r.left, work.right - work.left);
    const int height = std::min<int>(r.bottom - r.top, work.bottom - work.top);
    RECT around = work;
    if (owner)
        ::GetWindowRect(owner, &around);
    const int x = std::clamp<int>(around.left + (around.right - around.left - width) / 2, work.left,
                                  work.right - width);
    const int y = std::clamp<int>(around.top + (around.bottom - around.top - height) / 2, work.top,
                                  work.bottom - height);
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (width == r.right - r.left && height == r.bottom - r.top)
        flags |= SWP_NOSIZE;
    ::SetWindowPos(window_, nullptr, x, y, width, height, flags);
}

void Form::setMinimumClientSize(int width96, int height96) {
    minimum96_ = {width96, height96};
}

void Form::setWaitCursor(bool on) {
    if (waitCursor_ == on)
        return;
    waitCursor_ = on;
    POINT p;
    if (!::GetCursorPos(&p))
        return;
    HWND under = ::WindowFromPoint(p);
    if (under && ::GetAncestor(under, GA_ROOT) == window_) {
        // Asks the window under the mouse for its cursor again, now.
        ::SendMessageW(
            under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
            MAKELPARAM(::SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), WM_MOUSEMOVE));
    }
}

bool Form::preTranslateKey(const MSG&) {
    return false;
}

void Form::onCommand(int, int, HWND) {}

HBRUSH Form::controlBrush(HWND, HDC) {
    return nullptr;
}

LRESULT Form::handleMessage(UINT message, WPARAM w, LPARAM l) {
    return ::DefWindowProcW(window_, message, w, l);
}

void Form::showModal() {
    // The thread's windows that take input now wait until this one is closed.
    struct Collect {
        HWND self;
        std::vector<HWND> windows;
    } collect{window_, {}};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND w, LPARAM p) -> BOOL {
            auto* c = reinterpret_cast<Collect*>(p);
            if (w != c->self && ::IsWindowVisible(w) && ::IsWindowEnabled(w))
                c->windows.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&collect));
    HWND active = ::GetActiveWindow();
    if (active && active != window_)
        ::SetWindowLongPtrW(window_, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(active));
    placeOnScreen(active != window_ ? active : nullptr);
    for (HWND w : collect.windows)
        ::EnableWindow(w, FALSE);
    modal_ = true;
    ::ShowWindow(window_, SW_SHOW);
    ::SetForegroundWindow(window_);
    onShown();
    MSG msg;
    while (modal_) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0)
            break;
        dispatchMessage(msg);
    }
    modal_ = false;
    // The owner takes input again before this one goes, so that it is activated in its place.
    for (HWND w : collect.windows) {
        if (::IsWindow(w))
            ::EnableWindow(w, TRUE);
    }
    ::ShowWindow(window_, SW_HIDE);
    if (active && active != window_ && ::IsWindow(active))
        ::SetActiveWindow(active);
}

void Form::endModal() {
    if (!modal_)
        return;
    modal_ = false;
    ::PostMessageW(window_, WM_NULL, 0, 0); // the modal loop looks at the flag again
}

void Form::applyDpi(UINT dpi) {
    dpi_ = dpi;
    HFONT old = font_;
    font_ = makeFont(dpi_);
    ::EnumChildWindows(
        window_,
        [](HWND child, LPARAM font) -> BOOL {
            ::SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(font_));
    if (old)
        ::DeleteObject(old);
}

LRESULT CALLBACK Form::windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        form->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<Form*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form)
        return ::DefWindowProcW(window, message, w, l);
    // An exception must not cross the system's code that called us; the message counts as handled.
    LRESULT result = 0;
    app::runGuarded([&] { result = form->dispatch(message, w, l); });
    return result;
}

LRESULT Form::dispatch(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_SIZE:
        // The first showing reports the size the controls were already placed for.
        if (w != SIZE_MINIMIZED && (LOWORD(l) != laidOut_.cx || HIWORD(l) != laidOut_.cy)) {
            laidOut_ = {LOWORD(l), HIWORD(l)};
            layout(LOWORD(l), HIWORD(l));
            // Painted whole again: the system repaints only what the new size uncovered, which left
            // a control moved there blank and a group box's old frame inside the new one.
            ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        }
        return 0;
    case WM_COMMAND:
        // Enter, as the dialog manager reports it: the focused push button is pressed, as in a dialog.
        if (LOWORD(w) == IDOK && l == 0) {
            HWND focus = ::GetFocus();
            if (isOurs(window_, focus) && focus != window_ &&
                (::SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
                ::SendMessageW(focus, BM_CLICK, 0, 0);
                return 0;
            }
        }
        onCommand(LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l));
        return 0;
    case WM_CLOSE:
        if (closeQuery()) {
            if (modal_)
                endModal();
            else
                ::DestroyWindow(window_);
        }
        return 0;
    case WM_DESTROY:
        onDestroyed();
        return 0;
    case WM_NCDESTROY:
        window_ = nullptr;
        break;
    case WM_SETCURSOR:
        if (waitCursor_ && LOWORD(l) == HTCLIENT) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_ACTIVATE:
        // Keyboard focus goes back to the control that had it when the window was left.
        if (LOWORD(w) == WA_INACTIVE) {
            HWND focus = ::GetFocus();
            if (isOurs(window_, focus) && focus != window_)
                lastFocus_ = focus;
        } else if (lastFocus_ && ::IsWindow(lastFocus_) && ::IsWindowEnabled(lastFocus_)) {
            ::SetFocus(lastFocus_);
        } else {
            ::SetFocus(::GetNextDlgTabItem(window_, nullptr, FALSE));
        }
        return 0;
    case WM_GETMINMAXINFO:
        if (minimum96_.cx > 0) {
            const RECT r = windowRectFor(scale(minimum96_.cx), scale(minimum96_.cy),
                                         static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE)),
                                         static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_EXSTYLE)), dpi_);
            auto* info = reinterpret_cast<MINMAXINFO*>(l);
            // Never more than the screen has room for: the system would grow the window past it.
            const RECT work = workAreaOf(window_);
            info->ptMinTrackSize = {std::min<int>(r.right - r.left, work.right - work.left),
                                    std::min<int>(r.bottom - r.top, work.bottom - work.top)};
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        applyDpi(HIWORD(w));
        onDpiChanged();
        const RECT* suggested = reinterpret_cast<const RECT*>(l);
        ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        relayout();
        return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
        if (HBRUSH brush = controlBrush(reinterpret_cast<HWND>(l), reinterpret_cast<HDC>(w)))
            return reinterpret_cast<LRESULT>(brush);
        break;
    default:
        break;
    }
    return handleMessage(message, w, l);
}

} // namespace velsa::win32
