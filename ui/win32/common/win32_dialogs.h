#pragma once
// The platform dialogs as the system's own: MessageBoxW without an icon, owned by the window that
// asks, and the common file dialogs with the request's filter and default extension.
#include <windows.h>

#include <string>

#include "platform/dialogs.h"

namespace velsa::win32 {

class Win32Dialogs : public platform::Dialogs {
public:
    // owner: the HWND of the window that owns the box, or nullptr.
    platform::Answer show(const std::string& text, const std::string& caption, platform::Buttons buttons,
                          const void* owner = nullptr) override;
    std::optional<std::string> openFile(const platform::FileRequest& request,
                                        const void* owner = nullptr) override;
    std::optional<std::string> saveFile(const platform::FileRequest& request,
                                        const void* owner = nullptr) override;
};

// "desc|pattern|desc2|pattern2" as the common dialogs take it: "desc\0pattern\0desc2\0pattern2\0\0",
// blanks around each part dropped.
std::wstring commonDialogFilter(const std::string& filter);

// The window behind an opaque owner pointer.
inline HWND ownerWindow(const void* owner) {
    return static_cast<HWND>(const_cast<void*>(owner));
}

} // namespace velsa::win32
