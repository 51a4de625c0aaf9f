/*
 * Win32 window for a CAN comparison: a note label, a tree view and one button, driven by
 * app::CanCompare, which gets this form as its view. CanCompare fills the tree through showItems
 * from a flat list of lines with levels. Tree selections go back as line indices, except those
 * caused by the refill itself, which filling_ blocks. askMenu pops a menu at the cursor. The close
 * button and Escape both go through closeWindow, which tells CanCompare and hides the window.
 */
#include "ui/win32/can/can_compare_form.h"

#include <algorithm>

#include "ui/win32/common/control_ids.h"
#include "ui/win32/common/wide_text.h"

using velsa::app::CanCompareControl;
using velsa::win32::widen;

namespace {

constexpr int kClientWidth = 460;
constexpr int kClientHeight = 560;

} // namespace

TCanCompareForm::TCanCompareForm(velsa::app::UiLoop& ui, velsa::app::CanHacker& hacker) {
    create(L"TCanCompareForm", "", WS_OVERLAPPEDWINDOW, kClientWidth, kClientHeight);
    addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, IDC_CompareNoteLabel);
    addControl(WC_TREEVIEWW, "",
               TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_TABSTOP,
               IDC_CompareList, WS_EX_CLIENTEDGE);
    addControl(WC_BUTTONW, "", BS_PUSHBUTTON | WS_TABSTOP, IDC_MakeSignalButton);
    // Controls get their sizes before CanCompare is made with this form as its view.
    relayout();
    compare_ = std::make_unique<velsa::app::CanCompare>(*this, hacker, ui);
}

TCanCompareForm::~TCanCompareForm() {
    compare_.reset();
}

int TCanCompareForm::controlId(CanCompareControl c) {
    switch (c) {
    case CanCompareControl::CompareList:
        return IDC_CompareList;
    case CanCompareControl::MakeSignalButton:
        return IDC_MakeSignalButton;
    case CanCompareControl::NoteLabel:
        return IDC_CompareNoteLabel;
    }
    return 0;
}

void TCanCompareForm::layout(int width, int height) {
    const auto s = [this](int px) { return scale(px); };
    // Before scaling, the button sits 33 from the bottom but no higher than 98, so the list
    // between 58 and the button keeps at least 32. At height 560 the button is at 527 and the list
    // is 461 high.
    place(IDC_CompareNoteLabel, s(8), s(8), std::max(s(40), width - s(16)), s(45));
    const int listTop = s(58);
    const int buttonTop = std::max(listTop + s(40), height - s(33));
    place(IDC_CompareList, s(8), listTop, std::max(s(40), width - s(16)), buttonTop - listTop - s(8));
    place(IDC_MakeSignalButton, s(8), buttonTop, s(140), s(25));
}

void TCanCompareForm::setTitle(const std::string& text) {
    ::SetWindowTextW(handle(), widen(text).c_str());
}

void TCanCompareForm::setCaption(CanCompareControl c, const std::string& text) {
    ::SetWindowTextW(control(controlId(c)), widen(text).c_str());
}

void TCanCompareForm::enable(CanCompareControl c, bool enabled) {
    ::EnableWindow(control(controlId(c)), enabled ? TRUE : FALSE);
}

void TCanCompareForm::showItems(const std::vector<velsa::app::CanCompareItem>& items) {
    HWND tree = control(IDC_CompareList);
    // Items put in here are no choice.
    filling_ = true;
    ::SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    TreeView_DeleteAllItems(tree);
    // items_ maps each line to its tree item; itemOf reads it.
    items_.assign(items.size(), nullptr);
    // Each line under the nearest line above it one level up.
    std::vector<HTREEITEM> parents;
    for (std::size_t i = 0; i < items.size(); ++i) {
        parents.resize(static_cast<std::size_t>(std::max(0, items[i].level)));
        std::wstring text = widen(items[i].text);
        TVINSERTSTRUCTW ins{};
        ins.hParent = parents.empty() ? TVI_ROOT : parents.back();
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT | TVIF_PARAM;
        ins.item.pszText = text.data();
        // The line index rides in lParam and comes back with TVN_SELCHANGED.
        ins.item.lParam = static_cast<LPARAM>(i);
        const auto item = reinterpret_cast<HTREEITEM>(
            ::SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
        items_[i] = item;
        parents.push_back(item);
    }
    // Expands every line whose next line is deeper, that is, every line with children.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (i + 1 < items.size() && items[i + 1].level > items[i].level)
            TreeView_Expand(tree, items_[i], TVE_EXPAND);
    if (!items_.empty())
        TreeView_EnsureVisible(tree, items_.front());
    ::SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(tree, nullptr, TRUE);
    filling_ = false;
}

void TCanCompareForm::showWindow() {
    ::ShowWindow(handle(), SW_SHOW);
    ::SetForegroundWindow(handle());
}

int TCanCompareForm::askMenu(const std::vector<std::string>& items) {
    HMENU menu = ::CreatePopupMenu();
    for (std::size_t i = 0; i < items.size(); ++i)
        ::AppendMenuW(menu, MF_STRING, i + 1, widen(items[i]).c_str());
    POINT at{};
    ::GetCursorPos(&at);
    // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND.
    const int chosen = static_cast<int>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                         at.x, at.y, 0, handle(), nullptr));
    ::DestroyMenu(menu);
    return chosen - 1;
}

void TCanCompareForm::closeWindow() {
    // CanCompare is told before the window is hidden.
    compare_->FormClose();
    ::ShowWindow(handle(), SW_HIDE);
}

bool TCanCompareForm::closeQuery() {
    closeWindow();
    return false;
}

LRESULT TCanCompareForm::handleMessage(UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NOTIFY) {
        const auto& header = *reinterpret_cast<const NMHDR*>(l);
        // Only selection changes outside showItems are passed on; every WM_NOTIFY is answered with
        // 0 without the base handler.
        if (header.idFrom == IDC_CompareList && header.code == TVN_SELCHANGEDW && !filling_) {
            const auto& change = reinterpret_cast<const NMTREEVIEWW&>(header);
            // hItem is null when the selection is cleared.
            if (change.itemNew.hItem)
                compare_->CompareListSelect(static_cast<std::size_t>(change.itemNew.lParam));
        }
        return 0;
    }
    return Form::handleMessage(message, w, l);
}

void TCanCompareForm::onCommand(int id, int code, HWND) {
    // IDCANCEL passes whatever its notification code.
    if (code != BN_CLICKED && id != IDCANCEL)
        return;
    if (id == IDC_MakeSignalButton)
        compare_->MakeSignalButtonClick();
    else if (id == IDCANCEL)
        closeWindow(); // Escape hides it, as closing does
}
