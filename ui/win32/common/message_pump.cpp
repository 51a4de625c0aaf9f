#include "ui/win32/common/message_pump.h"

#include "ui/win32/common/form.h"

namespace velsa::win32 {

void dispatchMessage(MSG& msg) {
    if (msg.hwnd && msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) {
        HWND root = ::GetAncestor(msg.hwnd, GA_ROOT);
        if (Form* form = Form::fromHandle(root)) {
            if (form->preTranslateKey(msg))
                return;
            // Tab and the arrows between controls, Enter and Space on buttons, Escape as IDCANCEL.
            if (::IsDialogMessageW(root, &msg))
                return;
        }
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
}

bool pumpWaiting() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        dispatchMessage(msg);
    }
    return true;
}

} // namespace velsa::win32
