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
    HWND list = control(IDC_DiagnosticFieldList);
    // Ticks set here are no clicks.
    fillingList_ = true;
    while (ListView_GetItemCount(list) > static_cast<int>(rows.size()))
        ListView_DeleteItem(list, ListView_GetItemCount(list) - 1);
    colours_.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int item = static_cast<int>(i);
        std::wstring name = widen(rows[i].name);
        std::wstring value = widen(rows[i].value);
        if (item >= ListView_GetItemCount(list)) {
            LVITEMW it{};
            it.mask = LVIF_TEXT;
            it.iItem = item;
            it.pszText = name.data();
            ListView_InsertItem(list, &it);
        } else {
            wchar_t shown[256] = L"";
            ListView_GetItemText(list, item, 0, shown, 256);
            if (name != shown)
                ListView_SetItemText(list, item, 0, name.data());
        }
        ListView_SetItemText(list, item, 1, value.data());
        if ((ListView_GetCheckState(list, static_cast<UINT>(item)) != 0) != rows[i].checked)
            ListView_SetCheckState(list, static_cast<UINT>(item), rows[i].checked);
        colours_[i] = RGB(rows[i].colour.r, rows[i].colour.g, rows[i].colour.b);
    }
    fillingList_ = false;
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
    if (header.code == LVN_ITEMCHANGED) {
        const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
        if (!fillingList_ && (change.uChanged & LVIF_STATE) &&
            ((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK) && change.iItem >= 0) {
            // State image 2 is the ticked box, 1 the empty one.
            const bool checked = ((change.uNewState & LVIS_STATEIMAGEMASK) >> 12) == 2;
            console_->FieldListClick(change.iItem, checked);
        }
        return 0;
    }
    if (header.code == NM_CUSTOMDRAW) {
        // Each field's name in its line's colour.
        auto& draw = const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header));
        switch (draw.nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
            const auto item = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
            draw.clrText = draw.iSubItem == 0 && item < colours_.size() ? colours_[item] : RGB(0, 0, 0);
            return CDRF_NEWFONT;
        }
        default:
            return CDRF_DODEFAULT;
        }
    }
    return 0;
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
