#include "ui/win32/diagnostic_form.h"

#include <commctrl.h>

#include "ui/win32/control_ids.h"
#include "ui/win32/wide_text.h"

using velsa::app::DiagnosticControl;
using velsa::win32::widen;

namespace {

constexpr int kClientWidth = 408;
constexpr int kClientHeight = 481;
constexpr int kMemoTop = 96;

} // namespace

TDiagnosticForm::TDiagnosticForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker& worker) {
    create(L"TDiagnosticForm", "", WS_OVERLAPPEDWINDOW, kClientWidth, kClientHeight);
    for (const int id : {IDC_DiagnosticLabel1, IDC_DiagnosticLabel2, IDC_DiagnosticLabel3})
        addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, id);
    HWND memo =
        addControl(WC_EDITW, "", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP,
                   IDC_DiagnosticMemo1, WS_EX_CLIENTEDGE);
    ::SendMessageW(memo, EM_SETLIMITTEXT, 0, 0);
    relayout();
    // Where the original showed it: the screen's top left corner.
    ::SetWindowPos(handle(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    console_ = std::make_unique<velsa::app::DiagnosticConsole>(*this, ui, worker);
}

TDiagnosticForm::~TDiagnosticForm() {
    console_.reset();
}

void TDiagnosticForm::layout(int width, int height) {
    const int labelHeight = scale(16);
    place(IDC_DiagnosticLabel1, scale(104), scale(8), width - scale(112), labelHeight);
    place(IDC_DiagnosticLabel2, scale(104), scale(27), width - scale(112), labelHeight);
    place(IDC_DiagnosticLabel3, scale(104), scale(46), width - scale(112), labelHeight);
    // The memo keeps its height along the bottom edge, over the whole width.
    const int memoHeight = scale(kClientHeight - kMemoTop);
    place(IDC_DiagnosticMemo1, 0, height - memoHeight, width, memoHeight);
}

void TDiagnosticForm::setTitle(const std::string& text) {
    ::SetWindowTextW(handle(), widen(text).c_str());
}

void TDiagnosticForm::setCaption(DiagnosticControl c, const std::string& text) {
    const int id = c == DiagnosticControl::Label1   ? IDC_DiagnosticLabel1
                   : c == DiagnosticControl::Label2 ? IDC_DiagnosticLabel2
                                                    : IDC_DiagnosticLabel3;
    ::SetWindowTextW(control(id), widen(text).c_str());
}

void TDiagnosticForm::showText(const std::string& text) {
    std::wstring crlf;
    for (const wchar_t c : widen(text)) {
        if (c == L'\n')
            crlf += L"\r\n";
        else if (c != L'\r')
            crlf += c;
    }
    ::SetWindowTextW(control(IDC_DiagnosticMemo1), crlf.c_str());
}

void TDiagnosticForm::closeWindow() {
    ::PostMessageW(handle(), WM_CLOSE, 0, 0);
}

bool TDiagnosticForm::preTranslateKey(const MSG& msg) {
    // Escape in the memo is the console's to take.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE && msg.hwnd == control(IDC_DiagnosticMemo1))
        return console_->Memo1KeyPress(velsa::app::DiagnosticConsole::kEscape);
    return false;
}

void TDiagnosticForm::onCommand(int id, int, HWND) {
    // Escape anywhere else closes the window, as a dialog's does.
    if (id == IDCANCEL)
        closeWindow();
}

bool TDiagnosticForm::closeQuery() {
    return console_->FormCloseQuery();
}

void TDiagnosticForm::onShown() {
    ::SetFocus(control(IDC_DiagnosticMemo1));
    console_->FormShow();
}
