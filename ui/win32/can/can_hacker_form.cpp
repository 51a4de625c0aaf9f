/*
 * Main Win32 window of the CAN monitor. It creates the adapter, counter, capture, log playback,
 * channel and DBC controls, a scrolling CanPanel for the rows and a tooltip window, then builds
 * app::CanHacker with itself as the view. Input reaches CanHacker, or its dbc() part, through
 * onCommand and the panel's callbacks. CanHacker drives the window back through the setters,
 * showRows, setRowNotes, setRowMarks and scrollToRow. The chart and compare windows are made on
 * their first button click, share this window's loop and CanHacker, and are hidden once closeQuery
 * agrees to close.
 */
#include "ui/win32/can/can_hacker_form.h"

#include "ui/win32/can/can_chart_form.h"
#include "ui/win32/can/can_compare_form.h"

#include "ui/win32/common/form_dialog.h"

#include <algorithm>
#include <commctrl.h>

#include "ui/win32/common/control_ids.h"
#include "ui/win32/common/wide_text.h"

using velsa::app::CanHackerControl;
using velsa::win32::widen;

namespace {

// Wider than the channel's row alone: the table's timing column.
constexpr int kClientWidth = 753;
constexpr int kClientHeight = 665;
constexpr int kPanel2Height = 160; // the adapter's controls, the log's row, then the DBC row

// A value outside the enum maps to 0.
int controlId(CanHackerControl c) {
    switch (c) {
    case CanHackerControl::SpeedList:
        return IDC_SpeedList;
    case CanHackerControl::PortButton:
        return IDC_PortButton;
    case CanHackerControl::MessageCounterLabel:
        return IDC_MessageCounterLabel;
    case CanHackerControl::UnicumCounterLabel:
        return IDC_UnicumCounterLabel;
    case CanHackerControl::BitCheckBox:
        return IDC_BitCheckBox;
    case CanHackerControl::ByteCheckBox:
        return IDC_ByteCheckBox;
    case CanHackerControl::CounterLabel:
        return IDC_CounterLabel;
    case CanHackerControl::CaptureBox:
        return IDC_CaptureBox;
    case CanHackerControl::RecordBox:
        return IDC_RecordBox;
    case CanHackerControl::LogButton:
        return IDC_LogButton;
    case CanHackerControl::PlayButton:
        return IDC_PlayButton;
    case CanHackerControl::PlaySpeedList:
        return IDC_PlaySpeedList;
    case CanHackerControl::StepButton:
        return IDC_StepButton;
    case CanHackerControl::RewindButton:
        return IDC_RewindButton;
    case CanHackerControl::PositionLabel:
        return IDC_PositionLabel;
    case CanHackerControl::ResetButton:
        return IDC_ResetButton;
    case CanHackerControl::FadeList:
        return IDC_FadeList;
    case CanHackerControl::ChannelList:
        return IDC_ChannelList;
    case CanHackerControl::LogNoteLabel:
        return IDC_LogNoteLabel;
    case CanHackerControl::DbcButton:
        return IDC_DbcButton;
    case CanHackerControl::SaveDbcButton:
        return IDC_SaveDbcButton;
    case CanHackerControl::SkeletonButton:
        return IDC_SkeletonButton;
    case CanHackerControl::HideKnownBox:
        return IDC_HideKnownBox;
    case CanHackerControl::ChartButton:
        return IDC_ChartButton;
    case CanHackerControl::CompareButton:
        return IDC_CompareButton;
    }
    return 0;
}

} // namespace

TCanHackerForm::TCanHackerForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker& worker) : ui_(ui) {
    create(L"TCanHackerForm", "", WS_OVERLAPPEDWINDOW, kClientWidth, kClientHeight);
    // Every control starts without text; captions and hints come from CanHacker.
    addControl(WC_COMBOBOXW, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, IDC_SpeedList);
    addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, IDC_PortButton);
    addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, IDC_MessageCounterLabel);
    addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, IDC_UnicumCounterLabel);
    addControl(WC_BUTTONW, "", BS_AUTOCHECKBOX | WS_TABSTOP, IDC_BitCheckBox);
    addControl(WC_BUTTONW, "", BS_AUTOCHECKBOX | WS_TABSTOP, IDC_ByteCheckBox);
    addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, IDC_CounterLabel);
    addControl(WC_BUTTONW, "", BS_AUTOCHECKBOX | WS_TABSTOP, IDC_CaptureBox);
    addControl(WC_BUTTONW, "", BS_AUTOCHECKBOX | WS_TABSTOP, IDC_RecordBox);
    addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, IDC_LogButton);
    addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, IDC_PlayButton);
    addControl(WC_COMBOBOXW, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, IDC_PlaySpeedList);
    addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, IDC_StepButton);
    addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, IDC_RewindButton);
    addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, IDC_ResetButton);
    addControl(WC_COMBOBOXW, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, IDC_FadeList);
    addControl(WC_COMBOBOXW, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, IDC_ChannelList);
    addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, IDC_PositionLabel);
    addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, IDC_LogNoteLabel);
    addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, IDC_DbcButton);
    addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, IDC_SaveDbcButton);
    addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, IDC_SkeletonButton);
    addControl(WC_BUTTONW, "", BS_AUTOCHECKBOX | WS_TABSTOP, IDC_HideKnownBox);
    addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, IDC_ChartButton);
    addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, IDC_CompareButton);
    // The panel is a child with its own id and gets the current DPI for its drawing.
    panel_ = std::make_unique<velsa::win32::CanPanel>(handle(), IDC_ScrollBox1, dpi());
    // The tooltip is a popup owned by this window; setHint registers tools on it.
    tips_ = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, handle(), nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
    // With SWP_NOSIZE but not SWP_NOMOVE, the window is moved to screen position (0, 0) at its
    // current size.
    relayout();
    ::SetWindowPos(handle(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Made after panel_ and tips_, because the view methods it may call use both.
    hacker_ = std::make_unique<velsa::app::CanHacker>(*this, ui, worker);
    // Rows scrolled into sight are drawn at once, not at the next redraw tick.
    panel_->setOnScroll([this] {
        // hacker_ can be empty here: the destructor resets it before panel_.
        if (hacker_)
            hacker_->redraw();
    });
    // After the DBC part handles the selection, the rows are redrawn to show its result.
    panel_->onBitsSelected = [this](std::size_t row, int first, int last) {
        hacker_->dbc().BitsSelected(row, first, last);
        hacker_->redraw();
    };
    panel_->onRowMenu = [this](std::size_t row) {
        hacker_->dbc().RowMenu(row);
        hacker_->redraw();
    };
}

TCanHackerForm::~TCanHackerForm() {
    // The chart and compare windows hold a reference to *hacker_, so they go first; panel_ goes
    // last.
    compare_.reset();
    chart_.reset();
    hacker_.reset();
    panel_.reset();
}

void TCanHackerForm::layout(int width, int height) {
    const auto s = [this](int px) { return scale(px); };
    // row estimates one list line: an 8-point font's pixel height at the current DPI plus 5
    // scaled. At 96 DPI, MulDiv(8, 96, 72) gives 11. Drop-down heights of s(25) plus n lines let
    // the lists open 12, 5, 6 and 4 lines deep.
    const int row = ::MulDiv(8, static_cast<int>(dpi()), 72) + s(5);
    place(IDC_SpeedList, s(24), s(12), s(145), s(25) + 12 * row);
    place(IDC_PortButton, s(192), s(10), s(137), s(25));
    place(IDC_MessageCounterLabel, s(335), s(10), s(70), s(15));
    place(IDC_UnicumCounterLabel, s(335), s(25), s(70), s(15));
    place(IDC_BitCheckBox, s(408), s(10), s(78), s(17));
    place(IDC_ByteCheckBox, s(408), s(30), s(78), s(17));
    place(IDC_CounterLabel, s(488), s(11), s(22), s(15));
    place(IDC_CaptureBox, s(512), s(9), s(155), s(17));
    place(IDC_RecordBox, s(512), s(30), s(155), s(17));
    place(IDC_LogButton, s(24), s(62), s(110), s(25));
    place(IDC_PlayButton, s(140), s(62), s(70), s(25));
    place(IDC_PlaySpeedList, s(216), s(63), s(90), s(25) + 5 * row);
    place(IDC_StepButton, s(312), s(62), s(60), s(25));
    place(IDC_RewindButton, s(378), s(62), s(80), s(25));
    place(IDC_ResetButton, s(464), s(62), s(80), s(25));
    place(IDC_FadeList, s(550), s(63), s(170), s(25) + 6 * row);
    place(IDC_ChannelList, s(24), s(94), s(100), s(25) + 4 * row);
    place(IDC_PositionLabel, s(130), s(92), s(610), s(15));
    place(IDC_LogNoteLabel, s(130), s(107), s(610), s(15));
    place(IDC_DbcButton, s(24), s(126), s(80), s(25));
    place(IDC_SaveDbcButton, s(110), s(126), s(120), s(25));
    place(IDC_SkeletonButton, s(236), s(126), s(120), s(25));
    place(IDC_HideKnownBox, s(370), s(130), s(180), s(17));
    place(IDC_ChartButton, s(560), s(126), s(90), s(25));
    place(IDC_CompareButton, s(656), s(126), s(90), s(25));
    // The scroll box spans the full client width in pixels, from kPanel2Height down to the bottom.
    place(IDC_ScrollBox1, 0, s(kPanel2Height), width, height - s(kPanel2Height));
}

void TCanHackerForm::onDpiChanged() {
    // panel_ is empty until the constructor makes it.
    if (panel_)
        panel_->setDpi(dpi());
}

void TCanHackerForm::setTitle(const std::string& text) {
    ::SetWindowTextW(handle(), widen(text).c_str());
}

void TCanHackerForm::setCaption(CanHackerControl c, const std::string& text) {
    ::SetWindowTextW(control(controlId(c)), widen(text).c_str());
}

// The tool is keyed by the control's window handle and subclassed, so the tooltip watches that
// control's mouse messages itself. Deleting first means a repeated call replaces the text instead
// of adding a second tool.
void TCanHackerForm::setHint(CanHackerControl c, const std::string& text) {
    std::wstring hint = widen(text);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = handle();
    tool.uId = reinterpret_cast<UINT_PTR>(control(controlId(c)));
    tool.lpszText = hint.data();
    ::SendMessageW(tips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TCanHackerForm::enable(CanHackerControl c, bool enabled) {
    ::EnableWindow(control(controlId(c)), enabled);
}

void TCanHackerForm::setChecked(CanHackerControl c, bool checked) {
    // BM_SETCHECK reports nothing back: the monitor's own change is no click.
    ::SendMessageW(control(controlId(c)), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TCanHackerForm::setSpeedItems(const std::vector<std::string>& items, int selected) {
    HWND list = control(IDC_SpeedList);
    ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const auto& item : items)
        ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(item).c_str()));
    ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

int TCanHackerForm::speedIndex() const {
    // CB_ERR (-1) when nothing is selected.
    return static_cast<int>(::SendMessageW(control(IDC_SpeedList), CB_GETCURSEL, 0, 0));
}

void TCanHackerForm::closeWindow() {
    ::PostMessageW(handle(), WM_CLOSE, 0, 0);
}

void TCanHackerForm::showRows(const std::vector<velsa::can::CanRecord>& records, velsa::can::CanView view,
                              int panelHeight) {
    panel_->show(records, view, panelHeight);
}

// Same as setSpeedItems, for any combo box named by control.
void TCanHackerForm::setListItems(CanHackerControl c, const std::vector<std::string>& items, int selected) {
    HWND list = control(controlId(c));
    ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const auto& item : items)
        ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(item).c_str()));
    ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void TCanHackerForm::setRowTiming(const std::vector<velsa::can::CanRowTiming>& timing) {
    panel_->setTiming(timing);
}

void TCanHackerForm::onCommand(int id, int code, HWND c) {
    // Auto check boxes have already toggled, so this reads the new state.
    const auto checked = [c] { return ::SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED; };
    if (code == CBN_SELCHANGE && (id == IDC_PlaySpeedList || id == IDC_FadeList || id == IDC_ChannelList)) {
        // The index is -1 (CB_ERR) when the list has no selection.
        const int index = static_cast<int>(::SendMessageW(c, CB_GETCURSEL, 0, 0));
        if (id == IDC_PlaySpeedList)
            hacker_->PlaySpeedListChange(index);
        else if (id == IDC_FadeList)
            hacker_->FadeListChange(index);
        else
            hacker_->ChannelListChange(index);
        return;
    }
    // IDCANCEL passes whatever its notification code.
    if (code != BN_CLICKED && id != IDCANCEL)
        return;
    switch (id) {
    case IDC_PortButton:
        hacker_->PortButtonClick();
        return;
    case IDC_BitCheckBox:
        hacker_->BitCheckBoxClick(checked());
        return;
    case IDC_ByteCheckBox:
        hacker_->ByteCheckBoxClick(checked());
        return;
    case IDC_CaptureBox:
        hacker_->CaptureBoxClick(checked());
        return;
    case IDC_RecordBox:
        hacker_->RecordBoxClick(checked());
        return;
    case IDC_LogButton:
        hacker_->LogButtonClick();
        return;
    case IDC_PlayButton:
        hacker_->PlayButtonClick();
        return;
    case IDC_StepButton:
        hacker_->StepButtonClick();
        return;
    case IDC_RewindButton:
        hacker_->RewindButtonClick();
        return;
    case IDC_ResetButton:
        hacker_->ResetButtonClick();
        return;
    case IDC_DbcButton:
        hacker_->dbc().DbcButtonClick();
        return;
    case IDC_SaveDbcButton:
        hacker_->dbc().SaveDbcButtonClick();
        return;
    case IDC_SkeletonButton:
        hacker_->dbc().SkeletonButtonClick();
        return;
    case IDC_HideKnownBox:
        hacker_->dbc().HideKnownBoxClick(checked());
        return;
    case IDC_ChartButton:
        // Made on the first click and kept; later clicks just show and raise it.
        if (!chart_)
            chart_ = std::make_unique<TCanChartForm>(ui_, *hacker_);
        ::ShowWindow(chart_->handle(), SW_SHOW);
        ::SetForegroundWindow(chart_->handle());
        return;
    case IDC_CompareButton:
        // Made hidden: the layer shows it once there is something to compare.
        if (!compare_)
            compare_ = std::make_unique<TCanCompareForm>(ui_, *hacker_);
        // Called on every click, including the one that just made the window.
        compare_->compare().CompareButtonClick();
        return;
    case IDCANCEL:
        closeWindow(); // Escape, as a dialog's
        return;
    default:
        return;
    }
}

void TCanHackerForm::setRowNotes(const std::vector<const velsa::app::CanRowNote*>& notes) {
    // Rows with notes need the room right of the bytes: the panel (and the window, once) widen.
    const int before = panel_->panelWidth96();
    panel_->setNotes(notes);
    // The panel's width at 96 DPI plus a 20-pixel margin.
    const int wanted = panel_->panelWidth96() + 20;
    RECT client{};
    ::GetClientRect(handle(), &client);
    // Widens only when the notes made the panel wider and the client is narrower than wanted; it
    // never shrinks. The new frame width is the old one plus the missing client width, capped at
    // the work area's right edge but never below the old width. Frame 770, client 753 and wanted
    // 900 give 917; with 850 up to the edge, the result is 850.
    if (panel_->panelWidth96() > before && client.right < scale(wanted)) {
        RECT frame{};
        ::GetWindowRect(handle(), &frame);
        // Not past the screen's right edge: the panel scrolls for the rest.
        MONITORINFO screen{};
        screen.cbSize = sizeof screen;
        ::GetMonitorInfoW(::MonitorFromWindow(handle(), MONITOR_DEFAULTTONEAREST), &screen);
        const LONG width =
            std::min<LONG>(frame.right - frame.left + scale(wanted) - client.right,
                           std::max(frame.right - frame.left, screen.rcWork.right - frame.left));
        ::SetWindowPos(handle(), nullptr, 0, 0, width, frame.bottom - frame.top,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void TCanHackerForm::setRowMarks(const std::vector<const std::uint8_t*>& marks) {
    panel_->setMarks(marks);
}

void TCanHackerForm::scrollToRow(std::size_t row) {
    // The row a third down the box, when it is not in sight already.
    RECT client{};
    ::GetClientRect(panel_->handle(), &client);
    // Row bounds in scaled pixels, in the same coordinates as scrollTop().
    const int top = scale(static_cast<int>(row) * velsa::can::kCanRowHeight);
    const int bottom = top + scale(velsa::can::kCanRowHeight);
    // The target is the row's top less a third of the box's height, and at least 0.
    if (top < panel_->scrollTop() || bottom > panel_->scrollTop() + client.bottom)
        panel_->scrollTo(std::max(0, top - static_cast<int>(client.bottom) / 3));
}

bool TCanHackerForm::askForm(velsa::app::FormRequest& form) {
    return velsa::win32::showFormDialog(handle(), form);
}

int TCanHackerForm::askMenu(const std::vector<std::string>& items) {
    HMENU menu = ::CreatePopupMenu();
    for (std::size_t i = 0; i < items.size(); ++i)
        ::AppendMenuW(menu, MF_STRING, i + 1, velsa::win32::widen(items[i]).c_str());
    POINT at{};
    ::GetCursorPos(&at);
    const int chosen = static_cast<int>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                         at.x, at.y, 0, handle(), nullptr));
    ::DestroyMenu(menu);
    return chosen - 1;
}

bool TCanHackerForm::closeQuery() {
    // When CanHacker refuses, nothing is hidden and the window stays open.
    if (!hacker_->FormCloseQuery())
        return false;
    if (chart_)
        ::ShowWindow(chart_->handle(), SW_HIDE);
    if (compare_)
        compare_->closeWindow();
    return true;
}

void TCanHackerForm::onShown() {
    // Every showing is passed on to CanHacker.
    hacker_->FormShow();
}
