#pragma once
// What the windows share: a top-level window whose class carries the form's name, "Tahoma" 8 pt at
// the window's DPI on every control, layout given in pixels at 96 DPI and scaled to the monitor's,
// keyboard navigation between controls, the wait cursor, and modal showing over the other windows.
#include <windows.h>

#include <map>
#include <string>

namespace velsa::win32 {

// The window's DPI (per monitor where the system knows it, else the system's).
UINT windowDpi(HWND window);

class Form {
public:
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    HWND handle() const { return window_; }
    // The form behind a top-level window of ours, else nullptr.
    static Form* fromHandle(HWND window);

    // Shows the window and keeps the thread's other windows disabled until it is hidden again
    // (closed); returns then.
    void showModal();
    bool showingModal() const { return modal_; }

    // The hourglass over this window and its controls (a box shown meanwhile keeps the arrow).
    void setWaitCursor(bool on);
    bool waitCursor() const { return waitCursor_; }

    // A key message for this window or one of its controls, before anyone else sees it: true when
    // the form handled it.
    virtual bool preTranslateKey(const MSG& msg);

    UINT dpi() const { return dpi_; }
    int scale(int px96) const { return ::MulDiv(px96, static_cast<int>(dpi_), 96); }
    HFONT font() const { return font_; }
    HWND control(int id) const { return ::GetDlgItem(window_, id); }

protected:
    Form() = default;

    // Creates the hidden window of class `className` (registered on first use, with the program's
    // icon) with a client area of width96 x height96 at 96 DPI.
    void create(const wchar_t* className, const std::string& title, DWORD style, int width96, int height96);
    // Made where the layout placed it when it ran before the control existed, else at 0, 0.
    HWND addControl(const wchar_t* windowClass, const std::string& text, DWORD style, int id,
                    DWORD exStyle = 0);
    // Places a control, or keeps the place for its making; coordinates in pixels of the current DPI.
    void place(int id, int x, int y, int width, int height);
    void relayout();
    // Fits the window into the work area of its owner's monitor (without an owner, its own), the
    // layout following, and centres it on the owner (without one, on that work area). Each window
    // does so as it is shown: showModal with the window that was active as the owner.
    void placeOnScreen(HWND owner = nullptr);
    // The smallest client area, at 96 DPI.
    void setMinimumClientSize(int width96, int height96);

    // Client size in pixels of the current DPI; every control is placed here.
    virtual void layout(int width, int height) = 0;
    virtual void onCommand(int id, int code, HWND control);
    // WM_CLOSE: true when the window may close; a modal window is hidden then, any other destroyed.
    virtual bool closeQuery() { return true; }
    virtual void onDestroyed() {}
    // Everything else; the default is DefWindowProc's.
    virtual LRESULT handleMessage(UINT message, WPARAM w, LPARAM l);
    // The window has just been shown by showModal.
    virtual void onShown() {}
    // The font has followed a change of DPI; the layout follows next.
    virtual void onDpiChanged() {}
    // The brush for a static-coloured control (a read-only edit is one), or nullptr for the default.
    virtual HBRUSH controlBrush(HWND control, HDC dc);

    void endModal();

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT dispatch(UINT message, WPARAM w, LPARAM l);
    void applyDpi(UINT dpi);

    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    std::map<int, RECT> planned_; // places of controls laid out before they were made
    UINT dpi_ = 96;
    bool waitCursor_ = false;
    bool modal_ = false;
    HWND lastFocus_ = nullptr;
    SIZE minimum96_{0, 0};
    // The client size the controls were last placed for.
    SIZE laidOut_{-1, -1};
};

} // namespace velsa::win32
