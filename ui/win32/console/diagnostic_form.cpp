#include "ui/win32/console/diagnostic_form.h"

#include <commctrl.h>

#include <algorithm>

#include "ui/win32/common/control_ids.h"
#include "ui/win32/common/wide_text.h"

using velsa::app::DiagnosticControl;
using velsa::win32::widen;

namespace {

constexpr int kClientWidth = 408;
constexpr int kClientHeight = 481;
constexpr int kMemoTop = 96;
// The chart's side, at the right of the original window.
constexpr int kPanelWidth = 592;
constexpr int kListWidth = 170;
constexpr int kPanelTop = 34;

} // namespace

TDiagnosticForm::TDiagnosticForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker& worker) {
    create(L"TDiagnosticForm", "", WS_OVERLAPPEDWINDOW, kClientWidth + kPanelWidth, kClientHeight);
    for (const int id : {IDC_DiagnosticLabel1, IDC_DiagnosticLabel2, IDC_DiagnosticLabel3})
        addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, id);
    HWND memo =
        addControl(WC_EDITW, "", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP,
                   IDC_DiagnosticMemo1, WS_EX_CLIENTEDGE);
    ::SendMessageW(memo, EM_SETLIMITTEXT, 0, 0);
    addControl(WC_COMBOBOXW, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, IDC_DiagnosticRangeBox);
    addControl(WC_BUTTONW, "", BS_AUTOCHECKBOX | WS_TABSTOP, IDC_DiagnosticRecordBox);
    HWND list = addControl(WC_LISTVIEWW, "",
                           LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP,
                           IDC_DiagnosticFieldList, WS_EX_CLIENTEDGE);
    fields_.attach(list);
    ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (int column = 0; column < 2; ++column) {
        LVCOLUMNW c{};
        c.mask = LVCF_WIDTH;
        c.cx = scale(column == 0 ? 100 : 62);
        ListView_InsertColumn(list, column, &c);
    }
    chart_ = std::make_unique<velsa::win32::DiagnosticChart>(handle(), IDC_DiagnosticChart,
                                                             [this] { return font(); });
    ::SendMessageW(chart_->handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
    relayout();
    // Where the original showed it: the screen's top left corner.
    ::SetWindowPos(handle(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    console_ = std::make_unique<velsa::app::DiagnosticConsole>(*this, ui, worker);
    auto& c = *console_;
    chart_->onResize = [&c](const velsa::app::ChartSize& size) { c.ChartResize(size); };
    chart_->onMouseMove = [&c](int x, int y) { c.ChartMouseMove(x, y); };
    chart_->onMouseLeave = [&c] { c.ChartMouseLeave(); };
    chart_->resized();
}

TDiagnosticForm::~TDiagnosticForm() {
    console_.reset();
    chart_.reset();
}

void TDiagnosticForm::layout(int width, int height) {
    const int labelHeight = scale(16);
    // The labels end where the chart's side begins: a static control paints its whole rectangle.
    const int labelWidth = scale(kClientWidth - 112);
    place(IDC_DiagnosticLabel1, scale(104), scale(8), labelWidth, labelHeight);
    place(IDC_DiagnosticLabel2, scale(104), scale(27), labelWidth, labelHeight);
    place(IDC_DiagnosticLabel3, scale(104), scale(46), labelWidth, labelHeight);
    // The memo keeps its height along the bottom edge, under the labels.
    const int memoHeight = scale(kClientHeight - kMemoTop);
    place(IDC_DiagnosticMemo1, 0, height - memoHeight, scale(kClientWidth), memoHeight);
    // The chart's side takes the rest of the width.
    const int x = scale(kClientWidth + 8);
    place(IDC_DiagnosticRangeBox, x, scale(6), scale(80), scale(22) + scale(16) * 4);
    place(IDC_DiagnosticRecordBox, x + scale(92), scale(8), scale(120), scale(17));
    const int panelHeight = std::max(scale(40), height - scale(kPanelTop + 8));
    place(IDC_DiagnosticFieldList, x, scale(kPanelTop), scale(kListWidth), panelHeight);
    const int chartX = x + scale(kListWidth + 6);
    place(IDC_DiagnosticChart, chartX, scale(kPanelTop), std::max(scale(40), width - chartX - scale(8)),
          panelHeight);
}

void TDiagnosticForm::setTitle(const std::string& text) {
    ::SetWindowTextW(handle(), widen(text).c_str());
}

void TDiagnosticForm::setCaption(DiagnosticControl c, const std::string& text) {
    const int id = c == DiagnosticControl::RecordBox ? IDC_DiagnosticRecordBox
                   : c == DiagnosticControl::Label1  ? IDC_DiagnosticLabel1
                   : c == DiagnosticControl::Label2  ? IDC_DiagnosticLabel2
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

void TDiagnosticForm::setChecked(DiagnosticControl c, bool checked) {
    // BM_SETCHECK reports nothing back: the console's own change is no click.
    if (c == DiagnosticControl::RecordBox)
        ::SendMessageW(control(IDC_DiagnosticRecordBox), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED,
                       0);
}

void TDiagnosticForm::setRangeItems(const std::vector<std::string>& items, int selected) {
    HWND box = control(IDC_DiagnosticRangeBox);
    ::SendMessageW(box, CB_RESETCONTENT, 0, 0);
    for (const auto& item : items)
        ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(item).c_str()));
    ::SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void TDiagnosticForm::showFields(const std::vector<velsa::app::DiagnosticFieldRow>& rows) {
    std::vector<velsa::win32::TickListRow> shown;
    shown.reserve(rows.size());
    for (const auto& r : rows)
        shown.push_back({r.name, r.value, r.checked, RGB(r.colour.r, r.colour.g, r.colour.b)});
    fields_.show(shown);
}

void TDiagnosticForm::showChart(const velsa::app::ChartPicture& picture) {
    chart_->setPicture(picture);
}

void TDiagnosticForm::showReadout(const velsa::app::ChartReadout& readout) {
    chart_->setReadout(readout);
}

LRESULT TDiagnosticForm::onNotify(const NMHDR& header) {
    if (header.idFrom != IDC_DiagnosticFieldList)
        return 0;
    // Each field's name in its line's colour.
    return fields_.notify(header, [this](std::size_t row, bool checked) {
        console_->FieldListClick(static_cast<int>(row), checked);
    });
}

LRESULT TDiagnosticForm::handleMessage(UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NOTIFY)
        return onNotify(*reinterpret_cast<const NMHDR*>(l));
    return Form::handleMessage(message, w, l);
}

void TDiagnosticForm::onDpiChanged() {
    if (chart_)
        chart_->resized();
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

void TDiagnosticForm::onCommand(int id, int code, HWND c) {
    switch (id) {
    case IDCANCEL:
        // Escape anywhere else closes the window, as a dialog's does.
        closeWindow();
        return;
    case IDC_DiagnosticRecordBox:
        if (code == BN_CLICKED)
            console_->RecordBoxClick(::SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED);
        return;
    case IDC_DiagnosticRangeBox:
        if (code == CBN_SELCHANGE)
            console_->RangeBoxChange(static_cast<int>(::SendMessageW(c, CB_GETCURSEL, 0, 0)));
        return;
    default:
        return;
    }
}

bool TDiagnosticForm::closeQuery() {
    return console_->FormCloseQuery();
}

void TDiagnosticForm::onShown() {
    ::SetFocus(control(IDC_DiagnosticMemo1));
    console_->FormShow();
}
