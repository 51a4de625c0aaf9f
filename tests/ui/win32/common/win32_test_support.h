#pragma once
// What the Win32 window tests share: reading controls as another program would (WM_GETTEXT), and a
// watcher that waits on its own thread for a system box or dialog, reads it and presses a button.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/win32/common/wide_text.h"

namespace velsa::win32::test {

using Clock = std::chrono::steady_clock;

inline std::string textOf(HWND window) {
    const auto length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const auto got = ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got));
    return narrow(text);
}

inline std::string classOf(HWND window) {
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return narrow(name);
}

// The lines of a multi-line edit.
inline std::vector<std::string> linesOf(HWND edit) {
    std::vector<std::string> lines;
    const std::string text = textOf(edit);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// A system dialog (class #32770) of this process as a person sees it.
struct SeenDialog {
    std::string caption;
    std::vector<std::string> texts;   // the visible static texts
    std::vector<std::string> buttons; // the visible buttons' captions
    bool icon = false;                // a visible icon
};

inline SeenDialog look(HWND dialog) {
    SeenDialog seen;
    seen.caption = textOf(dialog);
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<SeenDialog*>(p);
            if (!::IsWindowVisible(child))
                return TRUE;
            const std::string cls = classOf(child);
            const LONG style = static_cast<LONG>(::GetWindowLongPtrW(child, GWL_STYLE));
            if (cls == "Static") {
                // Some systems keep the icon's place in every box, empty when there is none.
                if ((style & SS_TYPEMASK) == SS_ICON)
                    s->icon = s->icon || ::SendMessageW(child, STM_GETICON, 0, 0) != 0;
                else if (!textOf(child).empty())
                    s->texts.push_back(textOf(child));
            } else if (cls == "Button") {
                s->buttons.push_back(textOf(child));
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    return seen;
}

// The first visible dialog window of this process, or nullptr.
inline HWND findDialog() {
    struct Find {
        DWORD process = ::GetCurrentProcessId();
        HWND found = nullptr;
    } find;
    ::EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* f = reinterpret_cast<Find*>(p);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            if (pid == f->process && ::IsWindowVisible(w) && classOf(w) == "#32770") {
                f->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

// Waits on its own thread for a system dialog of this process; `act` looks at it and answers it
// (from that thread). The UI thread meanwhile sits in the dialog's own message loop. A dialog that
// comes after it (an error box of the dialog, say) is recorded and cancelled, so nothing hangs.
class DialogWatcher {
public:
    explicit DialogWatcher(std::function<void(HWND)> act,
                           std::chrono::milliseconds limit = std::chrono::seconds(20))
        : thread_([this, act = std::move(act), limit] {
              const auto deadline = Clock::now() + limit;
              HWND answered = nullptr;
              while (!stop_ && Clock::now() < deadline) {
                  HWND dialog = findDialog();
                  if (dialog && !answered) {
                      act(dialog);
                      answered = dialog;
                      seen_ = true;
                  } else if (dialog && dialog != answered) {
                      {
                          const std::lock_guard lock(mutex_);
                          unexpected_.push_back(look(dialog));
                      }
                      answered = dialog;
                      press(dialog, IDCANCEL);
                      press(dialog, IDOK);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~DialogWatcher() {
        stop_ = true;
        thread_.join();
    }
    DialogWatcher(const DialogWatcher&) = delete;
    DialogWatcher& operator=(const DialogWatcher&) = delete;

    // True once a dialog came and was answered.
    bool seen() const { return seen_; }
    // The dialogs that came after the answered one, as they read.
    std::vector<std::string> unexpected() const {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& d : unexpected_) {
            std::string line = d.caption;
            for (const auto& t : d.texts)
                line += ": " + t;
            out.push_back(line);
        }
        return out;
    }

private:
    static void press(HWND dialog, int id) {
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> seen_{false};
    mutable std::mutex mutex_;
    std::vector<SeenDialog> unexpected_;
    std::thread thread_;
};

// Presses the dialog's button with this ID, as a click would.
inline void press(HWND dialog, int id) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

} // namespace velsa::win32::test
