#include "ui/win32/common/win32_dialogs.h"

#include <commdlg.h>

#include <string_view>
#include <utility>
#include <vector>

#include "app/core/common_texts.h"
#include "ui/win32/common/wide_text.h"

namespace velsa::win32 {

using platform::Answer;
using platform::Buttons;

namespace {

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Room for a long path (the dialogs answer with the whole path in this buffer).
constexpr std::size_t kPathRoom = 32768;

std::optional<std::string> askFile(bool save, const platform::FileRequest& request, const void* owner) {
    const std::wstring filter = commonDialogFilter(request.filter);
    const std::wstring extension = widen(request.defaultExtension);
    const std::wstring directory = widen(request.directory);
    std::vector<wchar_t> path(kPathRoom, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = ownerWindow(owner);
    ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path.data();
    ofn.nMaxFile = static_cast<DWORD>(path.size());
    ofn.lpstrInitialDir = directory.empty() ? nullptr : directory.c_str();
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    // Saving replaces a file safely and never asks first, as on Linux.
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST |
                (save ? 0 : OFN_FILEMUSTEXIST);
    const BOOL chosen = save ? ::GetSaveFileNameW(&ofn) : ::GetOpenFileNameW(&ofn);
    if (!chosen)
        return std::nullopt;
    return narrow(path.data());
}

// The box's buttons carry the layer's captions, as on Linux: the system's follow its language. A
// hook of this thread sees the box before it is shown and renames them.
thread_local HHOOK boxHook = nullptr;

LRESULT CALLBACK renameBoxButtons(int code, WPARAM w, LPARAM l) {
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(w);
        wchar_t cls[16] = {};
        ::GetClassNameW(box, cls, 16);
        if (std::wstring_view(cls) == L"#32770") {
            const std::pair<int, Answer> buttons[] = {
                {IDOK, Answer::Ok}, {IDCANCEL, Answer::Cancel}, {IDYES, Answer::Yes}, {IDNO, Answer::No}};
            for (const auto& [id, answer] : buttons) {
                if (HWND button = ::GetDlgItem(box, id))
                    ::SetWindowTextW(button, widen(app::buttonText(answer)).c_str());
            }
            ::UnhookWindowsHookEx(boxHook);
            boxHook = nullptr;
        }
    }
    return ::CallNextHookEx(nullptr, code, w, l);
}

} // namespace

std::wstring commonDialogFilter(const std::string& filter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = filter.find('|', start);
        parts.push_back(trimmed(filter.substr(start, bar == std::string::npos ? bar : bar - start)));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    std::wstring out;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        out += widen(parts[i]);
        out += L'\0';
        out += widen(parts[i + 1]);
        out += L'\0';
    }
    if (!out.empty())
        out += L'\0';
    return out;
}

Answer Win32Dialogs::show(const std::string& text, const std::string& caption, Buttons buttons,
                          const void* owner) {
    UINT type = MB_OK;
    if (buttons == Buttons::OkCancel)
        type = MB_OKCANCEL;
    else if (buttons == Buttons::YesNo)
        type = MB_YESNO;
    if (!boxHook)
        boxHook = ::SetWindowsHookExW(WH_CBT, renameBoxButtons, nullptr, ::GetCurrentThreadId());
    // No icon flag: the boxes have none.
    const int pressed = ::MessageBoxW(ownerWindow(owner), widen(text).c_str(), widen(caption).c_str(), type);
    if (boxHook) {
        ::UnhookWindowsHookEx(boxHook);
        boxHook = nullptr;
    }
    switch (pressed) {
    case IDYES:
        return Answer::Yes;
    case IDNO:
        return Answer::No;
    case IDCANCEL:
        return Answer::Cancel;
    case IDOK:
        return Answer::Ok;
    default:
        // The box could not be shown: the negative answer.
        return buttons == Buttons::YesNo ? Answer::No
                                         : (buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel);
    }
}

std::optional<std::string> Win32Dialogs::openFile(const platform::FileRequest& request, const void* owner) {
    return askFile(false, request, owner);
}

std::optional<std::string> Win32Dialogs::saveFile(const platform::FileRequest& request, const void* owner) {
    return askFile(true, request, owner);
}

} // namespace velsa::win32
