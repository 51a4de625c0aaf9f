#include "ui/win32/main/main_form.h"

#include <commctrl.h>

#include <algorithm>

#include "app/core/escaped_error.h"
#include "ui/win32/common/control_ids.h"
#include "ui/win32/common/wide_text.h"

using velsa::app::MainControl;
using velsa::win32::narrow;
using velsa::win32::widen;

namespace {

constexpr int kPortListRows = 25;

int controlId(MainControl c) {
    switch (c) {
    case MainControl::GroupBox1:
        return IDC_GroupBox1;
    case MainControl::AboutItem:
    case MainControl::StationItem:
        return 0; // items of the window menu
    case MainControl::PortComboBox:
        return IDC_PortComboBox;
    case MainControl::FindPortButton:
        return IDC_FindPortButton;
    case MainControl::BlowUpdateButton:
        return IDC_BlowUpdateButton;
    case MainControl::WaveUpdateButton:
        return IDC_WaveUpdateButton;
    case MainControl::ReadButton:
        return IDC_ReadButton;
    case MainControl::OpenFileButton:
        return IDC_OpenFileButton;
    case MainControl::GetSerialButton:
        return IDC_GetSerialButton;
    case MainControl::GetVersionButton:
        return IDC_GetVersionButton;
    }
    return 0;
}

std::wstring windowText(HWND h) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(h)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(h, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The edit control breaks lines at CR LF only.
std::wstring withCrLf(const std::string& line) {
    std::wstring out;
    for (const wchar_t c : widen(line)) {
        if (c == L'\n')
            out += L"\r\n";
        else if (c != L'\r')
            out += c;
    }
    return out;
}

} // namespace

TMainForm::TMainForm(velsa::app::UiLoop& ui, PortCatalogue catalogue,
                     velsa::app::MainWindow::DeviceFactory factory)
    : ui_(ui) {
    create(L"TMainForm", "", WS_OVERLAPPEDWINDOW, 520, 420);
    setMinimumClientSize(420, 300);
    // The about box is offered in the window menu (its caption comes from the layer) as well as on F1.
    HMENU system = ::GetSystemMenu(handle(), FALSE);
    ::AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(system, MF_STRING, IDM_AboutBox, L"");
    ::AppendMenuW(system, MF_STRING, IDM_StationItem, L"");
    // The layer first: its texts and states are kept for the controls, made next with them.
    window_ = std::make_unique<velsa::app::MainWindow>(*this, ui, std::move(catalogue), std::move(factory));
    buildControls();
}

TMainForm::~TMainForm() {
    alive_.reset();
    // The layer waits for its worker while the window still answers.
    window_.reset();
}

void TMainForm::buildControls() {
    // Laid out first, so that each control is made in its place, with the text and state the layer
    // gave it.
    relayout();
    const auto made = [this](const wchar_t* windowClass, DWORD style, int id, DWORD exStyle = 0) {
        const auto caption = captions_.find(id);
        return addControl(windowClass, caption == captions_.end() ? "" : caption->second,
                          style | (disabled_.count(id) ? WS_DISABLED : 0), id, exStyle);
    };
    // Made in the order of the keyboard's tab.
    // Drawn by the window: each port's description beside its name, ports not present in grey.
    HWND combo = made(WC_COMBOBOXW,
                      CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL |
                          WS_TABSTOP | WS_GROUP,
                      IDC_PortComboBox);
    ::SendMessageW(combo, CB_SETMINVISIBLE, kPortListRows, 0);
    setPortRowHeights();
    made(WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, IDC_FindPortButton);
    made(WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, IDC_BlowUpdateButton);
    made(WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, IDC_WaveUpdateButton);
    made(WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, IDC_ReadButton);
    made(WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, IDC_OpenFileButton);
    made(WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, IDC_GetSerialButton);
    made(WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, IDC_GetVersionButton);
    HWND memo = made(WC_EDITW, ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP,
                     IDC_Memo1, WS_EX_CLIENTEDGE);
    ::SendMessageW(memo, EM_SETLIMITTEXT, 0, 0);
    ::SetWindowSubclass(memo, &TMainForm::memoProc, 1, reinterpret_cast<DWORD_PTR>(this));
    HWND progress = made(PROGRESS_CLASSW, PBS_SMOOTH, IDC_SaveProgress);
    ::SendMessageW(progress, PBM_SETRANGE32, 0, 100);
    // Last, so under the controls it frames: its painting never covers them.
    made(WC_BUTTONW, BS_GROUPBOX, IDC_GroupBox1);
    captions_.clear();
    disabled_.clear();

    if (portFieldShown() != usualPortFieldShown())
        relayout(); // the system gave the port box another border than the layout took
    showPort(portShown_);
}

void TMainForm::layout(int width, int height) {
    const int margin = scale(8);
    const int gap = scale(6);
    const int buttonHeight = scale(25);

    const int groupTop = scale(4);
    const int groupHeight = scale(56);
    place(IDC_GroupBox1, margin, groupTop, width - 2 * margin, groupHeight);
    const int inner = scale(12);
    const int findWidth = scale(110);
    const int rowTop = groupTop + scale(20);
    place(IDC_FindPortButton, width - margin - inner - findWidth, rowTop, findWidth, buttonHeight);
    // A drop-down combo box's height includes its list: the field and 25 rows. Its field, as high as
    // the font makes it with the border the system gives it, sits level with the button.
    const int comboWidth = width - 2 * margin - 2 * inner - findWidth - gap;
    const int comboHeight = portFieldHeight() + 8 + kPortListRows * portRowHeight() + 2;
    place(IDC_PortComboBox, margin + inner, rowTop + (buttonHeight - portFieldShown()) / 2, comboWidth,
          comboHeight);

    const int gridTop = groupTop + groupHeight + gap;
    const int columnWidth = (width - 2 * margin - gap) / 2;
    const int ids[3][2] = {{IDC_BlowUpdateButton, IDC_WaveUpdateButton},
                           {IDC_ReadButton, IDC_OpenFileButton},
                           {IDC_GetSerialButton, IDC_GetVersionButton}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c)
            place(ids[r][c], margin + c * (columnWidth + gap), gridTop + r * (buttonHeight + gap),
                  columnWidth, buttonHeight);
    }

    const int progressHeight = scale(17);
    const int progressTop = height - margin - progressHeight;
    place(IDC_SaveProgress, margin, progressTop, width - 2 * margin, progressHeight);
    const int memoTop = gridTop + 3 * buttonHeight + 3 * gap;
    place(IDC_Memo1, margin, memoTop, width - 2 * margin, progressTop - gap - memoTop);
}

void TMainForm::show() {
    placeOnScreen();
    ::ShowWindow(handle(), SW_SHOW);
    ::UpdateWindow(handle());
}

void TMainForm::onCommand(int id, int code, HWND) {
    switch (id) {
    case IDC_PortComboBox:
        if (quiet_)
            return;
        if (code == CBN_EDITCHANGE) {
            window_->PortComboBoxChange(portText());
        } else if (code == CBN_SELCHANGE) {
            // The field still shows the old text at this point: the chosen item's is the new one.
            const auto index = ::SendMessageW(control(IDC_PortComboBox), CB_GETCURSEL, 0, 0);
            if (index >= 0 && static_cast<std::size_t>(index) < portItems_.size())
                window_->PortComboBoxChange(portItems_[static_cast<std::size_t>(index)].text);
        } else if (code == CBN_DROPDOWN) {
            window_->PortComboBoxDropDown();
        }
        return;
    case IDC_FindPortButton:
        window_->FindPortButtonClick();
        return;
    case IDC_BlowUpdateButton:
        window_->BlowUpdateButtonClick();
        return;
    case IDC_WaveUpdateButton:
        window_->WaveUpdateButtonClick();
        return;
    case IDC_ReadButton:
        window_->ReadButtonClick();
        return;
    case IDC_OpenFileButton:
        window_->OpenFileButtonClick();
        return;
    case IDC_GetSerialButton:
        window_->GetSerialButtonClick();
        return;
    case IDC_GetVersionButton:
        window_->GetVersionButtonClick();
        return;
    default:
        return; // IDOK and IDCANCEL from Enter and Escape: nothing to do here
    }
}

bool TMainForm::preTranslateKey(const MSG& msg) {
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F1) {
        window_->AboutBox();
        return true;
    }
    return false;
}

bool TMainForm::closeQuery() {
    return window_->FormCloseQuery();
}

void TMainForm::onDestroyed() {
    if (destroyed_)
        destroyed_();
}

LRESULT TMainForm::handleMessage(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_LBUTTONDBLCLK: {
        // The group box lets the mouse through to the window: a double-click on its frame lands here.
        const POINT at{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        RECT group;
        ::GetWindowRect(control(IDC_GroupBox1), &group);
        ::MapWindowPoints(nullptr, handle(), reinterpret_cast<POINT*>(&group), 2);
        if (::PtInRect(&group, at))
            window_->GroupBox1DblClick();
        return 0;
    }
    case WM_DEVICECHANGE:
        if (deviceEvents_ && deviceEvents_->handleMessage(message, w, l))
            window_->PortEventsReady();
        return TRUE;
    case WM_MEASUREITEM: {
        auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
        if (item->CtlID != IDC_PortComboBox)
            break;
        item->itemHeight = static_cast<UINT>(portRowHeight());
        return TRUE;
    }
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(l);
        if (item->CtlID != IDC_PortComboBox)
            break;
        drawPortItem(*item);
        return TRUE;
    }
    case WM_SYSCOMMAND:
        if ((w & 0xFFF0) == IDM_AboutBox) {
            window_->AboutBox();
            return 0;
        }
        if ((w & 0xFFF0) == IDM_StationItem) {
            window_->StationItemClick();
            return 0;
        }
        break;
    case WM_PAINT: {
        const LRESULT r = Form::handleMessage(message, w, l);
        if (!painted_) {
            painted_ = true;
            // The controls paint after the window, when nothing else waits (a posted task would
            // come first): the task has them paint, then the rest follows.
            ui_.post([this, alive = std::weak_ptr<bool>(alive_)] {
                if (alive.lock())
                    firstPaintDone();
            });
        }
        return r;
    }
    default:
        break;
    }
    return Form::handleMessage(message, w, l);
}

HBRUSH TMainForm::controlBrush(HWND c, HDC dc) {
    // The log reads as a page, as its read-only state would otherwise grey it.
    if (c == control(IDC_Memo1)) {
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        return ::GetSysColorBrush(COLOR_WINDOW);
    }
    return nullptr;
}

void TMainForm::firstPaintDone() {
    ::RedrawWindow(handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    if (firstPaint_)
        firstPaint_();
    window_->FormFirstPaint();
}

LRESULT CALLBACK TMainForm::memoProc(HWND memo, UINT message, WPARAM w, LPARAM l, UINT_PTR id,
                                     DWORD_PTR self) {
    if (message == WM_LBUTTONDBLCLK) {
        auto* form = reinterpret_cast<TMainForm*>(self);
        velsa::app::runGuarded([form] { form->window_->Memo1DblClick(); });
        return 0;
    }
    if (message == WM_NCDESTROY)
        ::RemoveWindowSubclass(memo, &TMainForm::memoProc, id);
    return ::DefSubclassProc(memo, message, w, l);
}

void TMainForm::setTitle(const std::string& text) {
    ::SetWindowTextW(handle(), widen(text).c_str());
}

void TMainForm::setCaption(MainControl c, const std::string& text) {
    if (c == MainControl::AboutItem || c == MainControl::StationItem) {
        const UINT item = c == MainControl::AboutItem ? IDM_AboutBox : IDM_StationItem;
        ::ModifyMenuW(::GetSystemMenu(handle(), FALSE), item, MF_BYCOMMAND | MF_STRING, item,
                      widen(text).c_str());
        return;
    }
    HWND h = control(controlId(c));
    if (!h) {
        captions_[controlId(c)] = text; // made with it
        return;
    }
    ::SetWindowTextW(h, widen(text).c_str());
}

void TMainForm::enable(MainControl c, bool enabled) {
    if (c == MainControl::AboutItem || c == MainControl::StationItem) {
        ::EnableMenuItem(::GetSystemMenu(handle(), FALSE),
                         c == MainControl::AboutItem ? IDM_AboutBox : IDM_StationItem,
                         MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
        return;
    }
    HWND h = control(controlId(c));
    if (!h) {
        // Made so.
        if (enabled)
            disabled_.erase(controlId(c));
        else
            disabled_.insert(controlId(c));
        return;
    }
    HWND memo = control(IDC_Memo1);
    // A control turned off with the focus would leave the keyboard nowhere: the log holds it
    // meanwhile, and the control gets it back when it is on again (Enter repeats the command).
    if (!enabled && ::GetFocus() == h) {
        focusToRestore_ = h;
        ::SetFocus(memo);
    }
    ::EnableWindow(h, enabled);
    if (enabled && h == focusToRestore_) {
        focusToRestore_ = nullptr;
        if (::GetFocus() == memo)
            ::SetFocus(h);
    }
}

void TMainForm::focus(MainControl c) {
    ::SetFocus(control(controlId(c)));
}

void TMainForm::clearLog() {
    ::SetWindowTextW(control(IDC_Memo1), L"");
}

void TMainForm::appendLog(const std::string& line) {
    HWND memo = control(IDC_Memo1);
    const int length = ::GetWindowTextLengthW(memo);
    const std::wstring text = (length > 0 ? L"\r\n" : L"") + withCrLf(line);
    ::SendMessageW(memo, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
    ::SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    ::SendMessageW(memo, EM_SCROLLCARET, 0, 0);
}

void TMainForm::setProgressRange(int minimum, int maximum) {
    ::SendMessageW(control(IDC_SaveProgress), PBM_SETRANGE32, static_cast<WPARAM>(minimum),
                   static_cast<LPARAM>(maximum));
}

void TMainForm::setProgress(int value) {
    ::SendMessageW(control(IDC_SaveProgress), PBM_SETPOS, static_cast<WPARAM>(value), 0);
}

void TMainForm::watchPorts() {
    auto events = std::make_unique<velsa::platform::DeviceChangeEvents>();
    events->registerWindow(handle());
    deviceEvents_ = events.get();
    window_->watchPorts(std::move(events));
}

void TMainForm::showPortItems(const std::vector<velsa::app::PortItem>& items, int selected,
                              const std::string& text) {
    // The user's text and choice are not changed by this: no change of port is reported.
    const bool wasQuiet = quiet_;
    quiet_ = true;
    HWND combo = control(IDC_PortComboBox);
    ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    portItems_ = items;
    HDC dc = ::GetDC(combo);
    HGDIOBJ old = ::SelectObject(dc, font());
    portNameWidth_ = 0;
    for (const auto& item : items) {
        const std::wstring name = widen(item.text);
        ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        SIZE size{};
        ::GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &size);
        portNameWidth_ = std::max<int>(portNameWidth_, size.cx);
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(combo, dc);
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    if (selected < 0)
        ::SetWindowTextW(combo, widen(text).c_str());
    quiet_ = wasQuiet;
}

int TMainForm::portRowHeight() const {
    return ::MulDiv(8, static_cast<int>(dpi()), 72) + scale(5);
}

int TMainForm::portFieldHeight() const {
    return portRowHeight() + scale(1);
}

int TMainForm::usualPortFieldShown() const {
    return portFieldHeight() + 6;
}

int TMainForm::portFieldShown() const {
    HWND combo = control(IDC_PortComboBox);
    if (!combo)
        return usualPortFieldShown();
    RECT r;
    ::GetWindowRect(combo, &r);
    return r.bottom - r.top;
}

void TMainForm::setPortRowHeights() {
    HWND combo = control(IDC_PortComboBox);
    ::SendMessageW(combo, CB_SETITEMHEIGHT, 0, portRowHeight());
    ::SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), portFieldHeight());
}

void TMainForm::onDpiChanged() {
    setPortRowHeights();
}

void TMainForm::drawPortItem(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    const bool selected = item.itemState & ODS_SELECTED;
    ::FillRect(dc, &item.rcItem, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (item.itemID == static_cast<UINT>(-1) || item.itemID >= portItems_.size())
        return;
    const auto& port = portItems_[item.itemID];
    const bool inField = item.itemState & ODS_COMBOBOXEDIT;
    ::SetBkMode(dc, TRANSPARENT);
    const COLORREF text = ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    const COLORREF muted = ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_GRAYTEXT);
    RECT r = item.rcItem;
    r.left += scale(2);
    ::SetTextColor(dc, port.present || inField ? text : muted);
    const std::wstring name = widen(port.text);
    ::DrawTextW(dc, name.c_str(), static_cast<int>(name.size()), &r,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (inField || port.description.empty())
        return;
    r.left += portNameWidth_ + scale(24);
    ::SetTextColor(dc, muted);
    const std::wstring description = widen(port.description);
    ::DrawTextW(dc, description.c_str(), static_cast<int>(description.size()), &r,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void TMainForm::showPort(const std::string& port) {
    HWND combo = control(IDC_PortComboBox);
    if (!combo) {
        portShown_ = port; // shown once the box is made
        return;
    }
    const bool wasQuiet = quiet_;
    quiet_ = true;
    // Exactly this text, case and all (the box's own search ignores case).
    int index = -1;
    for (std::size_t i = 0; i < portItems_.size(); ++i) {
        if (portItems_[i].text == port) {
            index = static_cast<int>(i);
            break;
        }
    }
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    if (index < 0)
        ::SetWindowTextW(combo, widen(port).c_str());
    quiet_ = wasQuiet;
}

std::string TMainForm::portText() const {
    return narrow(windowText(control(IDC_PortComboBox)));
}

void TMainForm::showParametersEditor() {
    if (windows_.parametersEditor)
        windows_.parametersEditor(window_->parameters());
}

void TMainForm::showDiagnosticConsole() {
    if (windows_.diagnosticConsole)
        windows_.diagnosticConsole();
}

void TMainForm::showCanHacker() {
    if (windows_.canHacker)
        windows_.canHacker();
}

void TMainForm::showStationWindow() {
    if (station_)
        station_();
}
