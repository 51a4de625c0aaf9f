#include "ui/win32/station/station_form.h"

#include <commctrl.h>

#include <algorithm>

#include "ui/win32/common/control_ids.h"
#include "ui/win32/common/wide_text.h"

using velsa::app::station::RowState;
using velsa::app::station::StationControl;
using velsa::win32::narrow;
using velsa::win32::widen;

namespace {

constexpr int kClientWidth = 680;
constexpr int kClientHeight = 460;
constexpr int kMaxJobs = 999;
constexpr int kProgressColumn = 3;

int controlId(StationControl c) {
    switch (c) {
    case StationControl::PortsLabel:
        return IDC_PortsLabel;
    case StationControl::PortsEdit:
        return IDC_PortsEdit;
    case StationControl::TemplateLabel:
        return IDC_TemplateLabel;
    case StationControl::TemplateEdit:
        return IDC_TemplateEdit;
    case StationControl::TemplateButton:
        return IDC_TemplateButton;
    case StationControl::ReportLabel:
        return IDC_ReportLabel;
    case StationControl::ReportEdit:
        return IDC_ReportEdit;
    case StationControl::ReportButton:
        return IDC_ReportButton;
    case StationControl::FirmwareCheckBox:
        return IDC_FirmwareCheckBox;
    case StationControl::SoundCheckBox:
        return IDC_SoundCheckBox;
    case StationControl::ForceCheckBox:
        return IDC_ForceCheckBox;
    case StationControl::AgainCheckBox:
        return IDC_AgainCheckBox;
    case StationControl::JobsLabel:
        return IDC_JobsLabel;
    case StationControl::JobsEdit:
        return IDC_JobsEdit;
    case StationControl::StartButton:
        return IDC_StartButton;
    case StationControl::PortsView:
        return IDC_PortsView;
    case StationControl::StatusLabel:
        return IDC_StatusLabel;
    case StationControl::DetailsLabel:
        return IDC_DetailsLabel;
    }
    return 0;
}

std::wstring windowText(HWND h) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(h)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(h, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The rows' background by what became of the run: light enough for the text to stay black.
COLORREF rowColour(RowState state) {
    switch (state) {
    case RowState::Done:
        return RGB(0xDF, 0xF2, 0xDF);
    case RowState::AlreadyDone:
        return RGB(0xEC, 0xEC, 0xEC);
    case RowState::Failed:
        return RGB(0xF8, 0xDA, 0xDA);
    case RowState::Running:
        break;
    }
    return CLR_DEFAULT;
}

} // namespace

TStationForm::TStationForm(velsa::app::UiLoop& ui, velsa::platform::PortMonitor::Catalogue catalogue,
                           EventsFactory events, velsa::app::station::StationOptions defaults) {
    create(L"TStationForm", "", WS_OVERLAPPEDWINDOW, kClientWidth, kClientHeight);
    setMinimumClientSize(520, 320);
    buildControls();
    window_ = std::make_unique<velsa::app::station::StationWindow>(*this, ui, std::move(catalogue),
                                                                   std::move(events), std::move(defaults));
    relayout();
}

TStationForm::~TStationForm() {
    // The station stops and its runs end while the window still answers.
    window_.reset();
}

void TStationForm::buildControls() {
    auto label = [this](int id) { addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, id); };
    auto edit = [this](int id, DWORD extra = 0) {
        addControl(WC_EDITW, "", ES_AUTOHSCROLL | WS_TABSTOP | extra, id, WS_EX_CLIENTEDGE);
    };
    auto button = [this](int id) { addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, id); };
    auto check = [this](int id) { addControl(WC_BUTTONW, "", BS_AUTOCHECKBOX | WS_TABSTOP, id); };
    label(IDC_PortsLabel);
    edit(IDC_PortsEdit);
    label(IDC_TemplateLabel);
    edit(IDC_TemplateEdit);
    button(IDC_TemplateButton);
    label(IDC_ReportLabel);
    edit(IDC_ReportEdit);
    button(IDC_ReportButton);
    check(IDC_FirmwareCheckBox);
    check(IDC_ForceCheckBox);
    check(IDC_SoundCheckBox);
    check(IDC_AgainCheckBox);
    label(IDC_JobsLabel);
    edit(IDC_JobsEdit, ES_NUMBER);
    HWND upDown =
        addControl(UPDOWN_CLASSW, "", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
                   IDC_JobsUpDown);
    ::SendMessageW(upDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(control(IDC_JobsEdit)), 0);
    ::SendMessageW(upDown, UDM_SETRANGE32, 0, kMaxJobs);
    button(IDC_StartButton);
    HWND list = addControl(WC_LISTVIEWW, "", LVS_REPORT | LVS_NOSORTHEADER | LVS_SINGLESEL | WS_TABSTOP,
                           IDC_PortsView, WS_EX_CLIENTEDGE);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER |
                                                LVS_EX_INFOTIP);
    addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, IDC_DetailsLabel);
    addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, IDC_StatusLabel);
}

void TStationForm::layout(int width, int height) {
    const int margin = scale(8);
    const int gap = scale(6);
    const int rowHeight = scale(23);
    const int labelWidth = scale(150);
    const int browseWidth = scale(90);
    const int editLeft = margin + labelWidth + gap;

    int y = margin;
    place(IDC_PortsLabel, margin, y, labelWidth, rowHeight);
    place(IDC_PortsEdit, editLeft, y, width - margin - editLeft, rowHeight);
    y += rowHeight + gap;
    const int fileWidth = width - margin - editLeft - gap - browseWidth;
    place(IDC_TemplateLabel, margin, y, labelWidth, rowHeight);
    place(IDC_TemplateEdit, editLeft, y, fileWidth, rowHeight);
    place(IDC_TemplateButton, width - margin - browseWidth, y, browseWidth, rowHeight);
    y += rowHeight + gap;
    place(IDC_ReportLabel, margin, y, labelWidth, rowHeight);
    place(IDC_ReportEdit, editLeft, y, fileWidth, rowHeight);
    place(IDC_ReportButton, width - margin - browseWidth, y, browseWidth, rowHeight);
    y += rowHeight + gap;

    const int checkWidth = scale(250);
    const int checkHeight = scale(20);
    place(IDC_FirmwareCheckBox, margin, y, checkWidth, checkHeight);
    place(IDC_ForceCheckBox, margin + checkWidth + gap, y, checkWidth, checkHeight);
    y += checkHeight + scale(2);
    place(IDC_SoundCheckBox, margin, y, checkWidth, checkHeight);
    place(IDC_AgainCheckBox, margin + checkWidth + gap, y, checkWidth, checkHeight);
    y += checkHeight + gap;

    const int jobsLabelWidth = scale(150);
    const int jobsWidth = scale(60);
    const int startWidth = scale(110);
    const int buttonHeight = scale(25);
    place(IDC_JobsLabel, margin, y + (buttonHeight - rowHeight) / 2, jobsLabelWidth, rowHeight);
    place(IDC_JobsEdit, margin + jobsLabelWidth + gap, y + (buttonHeight - rowHeight) / 2, jobsWidth,
          rowHeight);
    // The up-down sits inside the edit's right edge, as its buddy.
    ::SendMessageW(control(IDC_JobsUpDown), UDM_SETBUDDY, reinterpret_cast<WPARAM>(control(IDC_JobsEdit)), 0);
    place(IDC_StartButton, width - margin - startWidth, y, startWidth, buttonHeight);
    y += buttonHeight + gap;

    const int statusHeight = scale(32);
    const int statusTop = height - margin - statusHeight;
    // The chosen row's whole story: three lines of it.
    const int detailsHeight = scale(42);
    const int detailsTop = statusTop - gap - detailsHeight;
    place(IDC_PortsView, margin, y, width - 2 * margin, detailsTop - gap - y);
    place(IDC_DetailsLabel, margin, detailsTop, width - 2 * margin, detailsHeight);
    place(IDC_StatusLabel, margin, statusTop, width - 2 * margin, statusHeight);

    // The result takes what the other columns leave.
    HWND list = control(IDC_PortsView);
    const int widths[] = {scale(150), scale(120), scale(110), scale(80)};
    int used = 0;
    for (int i = 0; i < 4; ++i) {
        ListView_SetColumnWidth(list, i, widths[i]);
        used += widths[i];
    }
    const int rest = width - 2 * margin - used - ::GetSystemMetrics(SM_CXVSCROLL) - scale(4);
    ListView_SetColumnWidth(list, 4, rest > scale(120) ? rest : scale(120));
}

void TStationForm::show() {
    placeOnScreen();
    ::ShowWindow(handle(), SW_SHOW);
    ::UpdateWindow(handle());
}

void TStationForm::onCommand(int id, int code, HWND) {
    if (code != BN_CLICKED)
        return;
    switch (id) {
    case IDC_StartButton:
        window_->StartButtonClick();
        return;
    case IDC_TemplateButton:
        window_->TemplateButtonClick();
        return;
    case IDC_ReportButton:
        window_->ReportButtonClick();
        return;
    case IDC_FirmwareCheckBox:
        window_->FirmwareCheckBoxClick();
        return;
    case IDCANCEL:
        // Escape closes the window, as a dialog's does.
        closeWindow();
        return;
    default:
        return;
    }
}

bool TStationForm::closeQuery() {
    return window_->FormCloseQuery();
}

void TStationForm::onDestroyed() {
    if (destroyed_)
        destroyed_();
}

LRESULT TStationForm::handleMessage(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_DEVICECHANGE:
        if (deviceEvents_ && deviceEvents_->handleMessage(message, w, l))
            window_->PortEventsReady();
        return TRUE;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(l);
        if (header->idFrom != IDC_PortsView)
            break;
        if (header->code == LVN_ITEMCHANGED) {
            const auto* change = reinterpret_cast<NMLISTVIEW*>(l);
            if ((change->uChanged & LVIF_STATE) && ((change->uNewState ^ change->uOldState) & LVIS_SELECTED))
                window_->PortsViewSelect(ListView_GetNextItem(control(IDC_PortsView), -1, LVNI_SELECTED));
            return 0;
        }
        if (header->code == LVN_GETINFOTIPW) {
            // The row's whole story where its cells cut it short.
            auto* tip = reinterpret_cast<NMLVGETINFOTIPW*>(l);
            const auto row = static_cast<std::size_t>(tip->iItem);
            if (row < rowDetails_.size() && !rowDetails_[row].empty() && tip->cchTextMax > 0) {
                const std::wstring& text = rowDetails_[row];
                const std::size_t n = std::min(text.size(), static_cast<std::size_t>(tip->cchTextMax - 1));
                std::copy_n(text.data(), n, tip->pszText);
                tip->pszText[n] = L'\0';
            }
            return 0;
        }
        if (header->code != NM_CUSTOMDRAW)
            break;
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(l);
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        const auto row = static_cast<std::size_t>(draw->nmcd.dwItemSpec);
        if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT)
            return CDRF_NOTIFYSUBITEMDRAW;
        if (draw->nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
            // The chosen row stands out by its colour and frame; the others by what became of them.
            const bool chosen =
                ListView_GetItemState(control(IDC_PortsView), static_cast<int>(row), LVIS_SELECTED);
            draw->nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED);
            draw->clrText = ::GetSysColor(chosen ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
            draw->clrTextBk = chosen                    ? ::GetSysColor(COLOR_HIGHLIGHT)
                              : row < rowStates_.size() ? rowColour(rowStates_[row])
                                                        : CLR_DEFAULT;
            if (draw->iSubItem == kProgressColumn && row < rowPercents_.size() && rowPercents_[row] >= 0) {
                drawProgress(*draw, rowPercents_[row]);
                return CDRF_SKIPDEFAULT;
            }
            return CDRF_DODEFAULT;
        }
        return CDRF_DODEFAULT;
    }
    default:
        break;
    }
    return Form::handleMessage(message, w, l);
}

void TStationForm::drawProgress(NMLVCUSTOMDRAW& draw, int percent) {
    HWND list = control(IDC_PortsView);
    RECT cell{};
    ListView_GetSubItemRect(list, static_cast<int>(draw.nmcd.dwItemSpec), kProgressColumn, LVIR_BOUNDS,
                            &cell);
    HDC dc = draw.nmcd.hdc;
    ::FillRect(dc, &cell, ::GetSysColorBrush(COLOR_WINDOW));
    RECT bar = cell;
    ::InflateRect(&bar, -scale(2), -scale(2));
    ::FrameRect(dc, &bar, ::GetSysColorBrush(COLOR_BTNSHADOW));
    RECT filled = bar;
    ::InflateRect(&filled, -1, -1);
    filled.right = filled.left + (filled.right - filled.left) * percent / 100;
    ::FillRect(dc, &filled, ::GetSysColorBrush(COLOR_HIGHLIGHT));
    // The percent over the bar, in the list's font.
    wchar_t text[8];
    const int length = ::wsprintfW(text, L"%d %%", percent);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(list, WM_GETFONT, 0, 0)));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    ::DrawTextW(dc, text, length, &bar, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, old);
}

void TStationForm::setTitle(const std::string& text) {
    ::SetWindowTextW(handle(), widen(text).c_str());
}

void TStationForm::setCaption(StationControl c, const std::string& text) {
    ::SetWindowTextW(control(controlId(c)), widen(text).c_str());
}

void TStationForm::setColumns(const std::vector<std::string>& captions) {
    HWND list = control(IDC_PortsView);
    while (ListView_DeleteColumn(list, 0)) {
    }
    for (std::size_t i = 0; i < captions.size(); ++i) {
        std::wstring caption = widen(captions[i]);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = caption.data();
        column.cx = scale(100);
        column.iSubItem = static_cast<int>(i);
        ::SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
}

void TStationForm::enable(StationControl c, bool enabled) {
    ::EnableWindow(control(controlId(c)), enabled);
    if (c == StationControl::JobsEdit)
        ::EnableWindow(control(IDC_JobsUpDown), enabled);
}

std::string TStationForm::text(StationControl c) const {
    return narrow(windowText(control(controlId(c))));
}

void TStationForm::setText(StationControl c, const std::string& text) {
    ::SetWindowTextW(control(controlId(c)), widen(text).c_str());
}

bool TStationForm::checked(StationControl c) const {
    return ::SendMessageW(control(controlId(c)), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TStationForm::setChecked(StationControl c, bool on) {
    ::SendMessageW(control(controlId(c)), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TStationForm::clearRows() {
    ListView_DeleteAllItems(control(IDC_PortsView));
    rowStates_.clear();
    rowPercents_.clear();
    rowDetails_.clear();
}

void TStationForm::showRow(int index, const velsa::app::station::StationRow& row) {
    HWND list = control(IDC_PortsView);
    if (index >= ListView_GetItemCount(list)) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = index;
        item.pszText = const_cast<wchar_t*>(L"");
        ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    for (std::size_t column = 0; column < row.cells.size(); ++column) {
        std::wstring cell = widen(row.cells[column]);
        LVITEMW item{};
        item.iSubItem = static_cast<int>(column);
        item.pszText = cell.data();
        ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    }
    if (static_cast<std::size_t>(index) >= rowStates_.size())
        rowStates_.resize(static_cast<std::size_t>(index) + 1, RowState::Running);
    if (static_cast<std::size_t>(index) >= rowPercents_.size())
        rowPercents_.resize(static_cast<std::size_t>(index) + 1, -1);
    rowPercents_[static_cast<std::size_t>(index)] = row.percent;
    if (static_cast<std::size_t>(index) >= rowDetails_.size())
        rowDetails_.resize(static_cast<std::size_t>(index) + 1);
    rowDetails_[static_cast<std::size_t>(index)] = widen(row.details);
    if (rowStates_[static_cast<std::size_t>(index)] != row.state) {
        rowStates_[static_cast<std::size_t>(index)] = row.state;
        ListView_RedrawItems(list, index, index);
    }
}

void TStationForm::watchPortEvents(velsa::platform::PortEventSource* events) {
    deviceEvents_ = dynamic_cast<velsa::platform::DeviceChangeEvents*>(events);
    if (deviceEvents_)
        deviceEvents_->registerWindow(handle());
}

void TStationForm::closeWindow() {
    ::PostMessageW(handle(), WM_CLOSE, 0, 0);
}
