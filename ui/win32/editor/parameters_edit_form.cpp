#include "ui/win32/editor/parameters_edit_form.h"

#include <algorithm>
#include <cstring>

#include "app/core/escaped_error.h"
#include "ui/win32/common/control_ids.h"
#include "ui/win32/common/wide_text.h"

using velsa::app::EditControl;
using velsa::app::NodeId;
using velsa::win32::narrow;
using velsa::win32::widen;

namespace {

constexpr int kClientWidth = 721;
constexpr int kClientHeight = 413;
constexpr int kSplitterWidth = 8;
constexpr COLORREF kDiffersFromDevice = RGB(255, 224, 178);

LPARAM packNode(NodeId id) {
    return static_cast<LPARAM>((id.group << 16) | (id.item + 1));
}

NodeId unpackNode(LPARAM l) {
    return {static_cast<int>(l >> 16), static_cast<int>(l & 0xFFFF) - 1};
}

int controlId(EditControl c) {
    switch (c) {
    case EditControl::FilterEdit:
        return IDC_FilterEdit;
    case EditControl::Tree:
        return IDC_Tree;
    case EditControl::GroupBox1:
        return IDC_EditGroupBox1;
    case EditControl::ValueEdit:
        return IDC_ValueEdit;
    case EditControl::EnumValue:
        return IDC_EnumValue;
    case EditControl::DeviceValueLabel:
        return IDC_DeviceValueLabel;
    case EditControl::GroupBox3:
        return IDC_EditGroupBox3;
    case EditControl::SmsLabel:
        return IDC_SmsLabel;
    case EditControl::GroupBox2:
        return IDC_EditGroupBox2;
    case EditControl::DescriptionLabel:
        return IDC_DescriptionLabel;
    default:
        return 0;
    }
}

int menuId(EditControl c) {
    switch (c) {
    case EditControl::SaveAction:
        return IDM_SaveAction;
    case EditControl::SendAction:
        return IDM_SendAction;
    case EditControl::CompareAction:
        return IDM_CompareAction;
    case EditControl::CloseAction:
        return IDM_CloseAction;
    case EditControl::ResetAction:
        return IDM_ResetAction;
    default:
        return 0;
    }
}

constexpr int kPanelControls[] = {IDC_EditGroupBox1, IDC_ValueEdit, IDC_EnumValue,     IDC_DeviceValueLabel,
                                  IDC_EditGroupBox3, IDC_SmsLabel,  IDC_EditGroupBox2, IDC_DescriptionLabel};

std::wstring textOf(HWND h) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(h)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(h, text.data(), static_cast<int>(text.size()))));
    return text;
}

} // namespace

TParametersEditForm::TParametersEditForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker* worker) {
    create(L"TParametersEditForm", "", WS_OVERLAPPEDWINDOW, kClientWidth, kClientHeight);
    // MainMenu1: the four actions on the bar itself.
    menu_ = ::CreateMenu();
    for (const int id : {IDM_SaveAction, IDM_SendAction, IDM_CompareAction, IDM_CloseAction})
        ::AppendMenuW(menu_, MF_STRING, static_cast<UINT_PTR>(id), L"");
    ::SetMenu(handle(), menu_);
    nodeMenu_ = ::CreatePopupMenu();
    ::AppendMenuW(nodeMenu_, MF_STRING, IDM_ResetAction, L"");

    addControl(WC_EDITW, "", ES_AUTOHSCROLL | WS_TABSTOP, IDC_FilterEdit, WS_EX_CLIENTEDGE);
    addControl(WC_TREEVIEWW, "",
               TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_INFOTIP | WS_TABSTOP,
               IDC_Tree, WS_EX_CLIENTEDGE);
    addControl(WC_BUTTONW, "", BS_GROUPBOX, IDC_EditGroupBox1);
    HWND value = addControl(WC_EDITW, "", ES_AUTOHSCROLL | WS_TABSTOP, IDC_ValueEdit, WS_EX_CLIENTEDGE);
    ::SetWindowSubclass(value, &TParametersEditForm::valueEditProc, 1, reinterpret_cast<DWORD_PTR>(this));
    addControl(WC_COMBOBOXW, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, IDC_EnumValue);
    addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, IDC_DeviceValueLabel);
    addControl(WC_BUTTONW, "", BS_GROUPBOX, IDC_EditGroupBox3);
    addControl(WC_STATICW, "", SS_CENTER | SS_NOPREFIX, IDC_SmsLabel);
    addControl(WC_BUTTONW, "", BS_GROUPBOX, IDC_EditGroupBox2);
    addControl(WC_STATICW, "", SS_LEFT | SS_NOPREFIX, IDC_DescriptionLabel);
    // The frames under what they frame, so that their painting never covers it.
    for (const int id : {IDC_EditGroupBox1, IDC_EditGroupBox3, IDC_EditGroupBox2})
        ::SetWindowPos(control(id), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    makeFonts();
    relayout();

    // The controls exist: the layer gives them their texts.
    editor_ = std::make_unique<velsa::app::ParametersEditor>(*this, ui, worker);
}

TParametersEditForm::~TParametersEditForm() {
    // The controls outlive the layer by a moment: nothing they report while they go reaches it.
    quiet_ = true;
    editor_.reset();
    ::DestroyMenu(nodeMenu_);
    if (smsFont_)
        ::DeleteObject(smsFont_);
    if (descriptionFont_)
        ::DeleteObject(descriptionFont_);
}

void TParametersEditForm::makeFonts() {
    for (HFONT* font : {&smsFont_, &descriptionFont_}) {
        if (*font)
            ::DeleteObject(*font);
    }
    const int d = static_cast<int>(dpi());
    smsFont_ =
        ::CreateFontW(-::MulDiv(10, d, 72), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Verdana");
    descriptionFont_ =
        ::CreateFontW(-::MulDiv(8, d, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Verdana");
    ::SendMessageW(control(IDC_SmsLabel), WM_SETFONT, reinterpret_cast<WPARAM>(smsFont_), TRUE);
    ::SendMessageW(control(IDC_DescriptionLabel), WM_SETFONT, reinterpret_cast<WPARAM>(descriptionFont_),
                   TRUE);
}

void TParametersEditForm::onDpiChanged() {
    makeFonts();
}

RECT TParametersEditForm::splitterRect() const {
    RECT client;
    ::GetClientRect(handle(), &client);
    const int left = scale(treeWidth96_);
    return {left, 0, left + scale(kSplitterWidth), client.bottom};
}

void TParametersEditForm::layout(int width, int height) {
    const auto s = [this](int px) { return scale(px); };
    const int tree = std::clamp(s(treeWidth96_), s(120), std::max(s(120), width - s(260)));
    const int filterHeight = s(21);
    place(IDC_FilterEdit, 0, 0, tree, filterHeight);
    place(IDC_Tree, 0, filterHeight + s(2), tree, height - filterHeight - s(2));

    // The value panel keeps its place when hidden.
    const int x = tree + s(kSplitterWidth) + s(4);
    const int w = width - x - s(4);
    place(IDC_EditGroupBox1, x, s(2), w, s(100));
    place(IDC_ValueEdit, x + s(15), s(2 + 45), s(184), s(21));
    place(IDC_EnumValue, x + s(15), s(2 + 45), s(320),
          s(21) + 12 * (::MulDiv(8, static_cast<int>(dpi()), 72) + s(5)));
    place(IDC_DeviceValueLabel, x + s(15), s(2 + 70), std::min(s(360), w - s(20)), s(18));
    place(IDC_EditGroupBox3, x, s(102), w, s(100));
    // The SMS command may be longer than the label's designed width: it may use the whole box.
    place(IDC_SmsLabel, x + s(15), s(102 + 43), std::max(s(291), w - s(30)), s(20));
    place(IDC_EditGroupBox2, x, s(202), w, height - s(202) - s(4));
    place(IDC_DescriptionLabel, x + s(8), s(202 + 16), w - s(14), height - s(202) - s(24));
}

// --- the tree

TParametersEditForm::Node* TParametersEditForm::node(NodeId id) {
    if (id.group < 0 || static_cast<std::size_t>(id.group) >= groups_.size())
        return nullptr;
    if (id.item < 0)
        return &groups_[static_cast<std::size_t>(id.group)];
    auto& items = parameters_[static_cast<std::size_t>(id.group)];
    return static_cast<std::size_t>(id.item) < items.size() ? &items[static_cast<std::size_t>(id.item)]
                                                            : nullptr;
}

HTREEITEM TParametersEditForm::treeItem(NodeId id) const {
    if (id.group < 0 || static_cast<std::size_t>(id.group) >= groups_.size())
        return nullptr;
    const auto g = static_cast<std::size_t>(id.group);
    if (id.item < 0)
        return groups_[g].item;
    const auto i = static_cast<std::size_t>(id.item);
    return i < parameters_[g].size() ? parameters_[g][i].item : nullptr;
}

NodeId TParametersEditForm::nodeOf(HTREEITEM item) const {
    if (!item)
        return {};
    TVITEMW tv{};
    tv.mask = TVIF_PARAM | TVIF_HANDLE;
    tv.hItem = item;
    ::SendMessageW(control(IDC_Tree), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
    return unpackNode(tv.lParam);
}

HTREEITEM TParametersEditForm::insert(NodeId id, HTREEITEM parent, HTREEITEM after) {
    Node* n = node(id);
    TVINSERTSTRUCTW ins{};
    ins.hParent = parent;
    ins.hInsertAfter = after;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM;
    ins.item.pszText = n->caption.data();
    ins.item.lParam = packNode(id);
    n->item = reinterpret_cast<HTREEITEM>(
        ::SendMessageW(control(IDC_Tree), TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
    applyBold(*n);
    return n->item;
}

void TParametersEditForm::applyBold(const Node& n) {
    if (!n.item)
        return;
    TVITEMW tv{};
    tv.mask = TVIF_STATE | TVIF_HANDLE;
    tv.hItem = n.item;
    tv.stateMask = TVIS_BOLD;
    tv.state = n.marks.changed ? TVIS_BOLD : 0;
    ::SendMessageW(control(IDC_Tree), TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
}

void TParametersEditForm::setTree(const std::vector<velsa::app::GroupNode>& groups) {
    quiet_ = true;
    HWND tree = control(IDC_Tree);
    ::SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    groups_.assign(groups.size(), Node{});
    parameters_.assign(groups.size(), {});
    for (std::size_t g = 0; g < groups.size(); ++g) {
        groups_[g].caption = widen(groups[g].caption);
        const HTREEITEM group = insert({static_cast<int>(g), -1}, TVI_ROOT, TVI_LAST);
        auto& items = parameters_[g];
        items.resize(groups[g].parameters.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            items[i].caption = widen(groups[g].parameters[i].caption);
            items[i].key = widen(groups[g].parameters[i].key);
            insert({static_cast<int>(g), static_cast<int>(i)}, group, TVI_LAST);
        }
    }
    quiet_ = false;
}

void TParametersEditForm::setMarks(NodeId id, const velsa::app::NodeMarks& marks) {
    Node* n = node(id);
    if (!n)
        return;
    n->marks = marks;
    applyBold(*n);
    if (n->item) {
        // TVM_GETITEMRECT takes the item in the rectangle's place.
        RECT r{};
        HTREEITEM item = n->item;
        std::memcpy(&r, &item, sizeof item);
        if (::SendMessageW(control(IDC_Tree), TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r)))
            ::InvalidateRect(control(IDC_Tree), &r, TRUE);
    }
}

void TParametersEditForm::setNodeVisible(NodeId id, bool visible) {
    Node* n = node(id);
    if (!n || n->visible == visible)
        return;
    n->visible = visible;
    // A tree view has no hidden nodes: a node filtered out leaves the tree and comes back in its place.
    quiet_ = true;
    HWND tree = control(IDC_Tree);
    const auto g = static_cast<std::size_t>(id.group);
    if (!visible) {
        if (n->item)
            ::SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(n->item));
        n->item = nullptr;
        if (id.isGroup()) {
            for (auto& p : parameters_[g])
                p.item = nullptr;
        }
    } else if (id.isGroup()) {
        HTREEITEM after = TVI_FIRST;
        for (std::size_t k = 0; k < g; ++k) {
            if (groups_[k].item)
                after = groups_[k].item;
        }
        const HTREEITEM group = insert(id, TVI_ROOT, after);
        for (std::size_t i = 0; i < parameters_[g].size(); ++i) {
            if (parameters_[g][i].visible)
                insert({id.group, static_cast<int>(i)}, group, TVI_LAST);
        }
    } else if (groups_[g].item) {
        HTREEITEM after = TVI_FIRST;
        for (int k = 0; k < id.item; ++k) {
            if (parameters_[g][static_cast<std::size_t>(k)].item)
                after = parameters_[g][static_cast<std::size_t>(k)].item;
        }
        insert(id, groups_[g].item, after);
    }
    quiet_ = false;
}

void TParametersEditForm::setExpanded(int group, bool open) {
    if (HTREEITEM item = treeItem({group, -1}))
        ::SendMessageW(control(IDC_Tree), TVM_EXPAND, open ? TVE_EXPAND : TVE_COLLAPSE,
                       reinterpret_cast<LPARAM>(item));
}

void TParametersEditForm::selectNode(NodeId id) {
    // As the user would: the tree asks (TVN_SELCHANGING) before it moves.
    if (HTREEITEM item = treeItem(id))
        ::SendMessageW(control(IDC_Tree), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
}

LRESULT TParametersEditForm::onNotify(NMHDR& header) {
    if (header.idFrom != IDC_Tree)
        return 0;
    switch (header.code) {
    case TVN_SELCHANGINGW: {
        if (quiet_)
            return FALSE;
        const auto& change = reinterpret_cast<NMTREEVIEWW&>(header);
        // TRUE keeps the selection where it is.
        return editor_->TreeChanging(nodeOf(change.itemNew.hItem)) ? FALSE : TRUE;
    }
    case NM_CLICK:
    case NM_RCLICK:
        if (exitOnTreeClick_) {
            exitOnTreeClick_ = false;
            editor_->ValueEditExit();
        }
        return 0;
    case TVN_SELCHANGEDW:
        if (!quiet_)
            editor_->TreeChange(nodeOf(reinterpret_cast<NMTREEVIEWW&>(header).itemNew.hItem));
        return 0;
    case TVN_GETINFOTIPW: {
        auto& tip = reinterpret_cast<NMTVGETINFOTIPW&>(header);
        if (Node* n = node(unpackNode(tip.lParam)); n && !n->key.empty() && tip.cchTextMax > 0) {
            const std::size_t room = static_cast<std::size_t>(tip.cchTextMax) - 1;
            const std::size_t count = std::min(room, n->key.size());
            std::copy_n(n->key.c_str(), count, tip.pszText);
            tip.pszText[count] = L'\0';
        }
        return 0;
    }
    case NM_CUSTOMDRAW: {
        // Bold is the node's own state; what differs from the controller gets its background here.
        auto& draw = reinterpret_cast<NMTVCUSTOMDRAW&>(header);
        if (draw.nmcd.dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            const Node* n = node(unpackNode(draw.nmcd.lItemlParam));
            if (n && n->marks.differs && !(draw.nmcd.uItemState & CDIS_SELECTED))
                draw.clrTextBk = kDiffersFromDevice;
        }
        return CDRF_DODEFAULT;
    }
    default:
        return 0;
    }
}

// --- the other controls

void TParametersEditForm::setTitle(const std::string& text) {
    ::SetWindowTextW(handle(), widen(text).c_str());
}

void TParametersEditForm::setCaption(EditControl c, const std::string& text) {
    if (const int id = menuId(c)) {
        std::wstring caption = widen(text);
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING;
        info.dwTypeData = caption.data();
        ::SetMenuItemInfoW(c == EditControl::ResetAction ? nodeMenu_ : menu_, static_cast<UINT>(id), FALSE,
                           &info);
        ::DrawMenuBar(handle());
        return;
    }
    // A text box reports this as it reports typing (EN_CHANGE).
    ::SetWindowTextW(control(controlId(c)), widen(text).c_str());
}

void TParametersEditForm::setCue(EditControl c, const std::string& text) {
    ::SendMessageW(control(controlId(c)), EM_SETCUEBANNER, TRUE,
                   reinterpret_cast<LPARAM>(widen(text).c_str()));
}

void TParametersEditForm::showControl(EditControl c, bool visible) {
    bool* flag = c == EditControl::Panel1             ? &panelShown_
                 : c == EditControl::ValueEdit        ? &valueEditShown_
                 : c == EditControl::EnumValue        ? &enumShown_
                 : c == EditControl::DeviceValueLabel ? &deviceValueShown_
                                                      : nullptr;
    if (flag)
        *flag = visible;
    for (const int id : kPanelControls) {
        bool on = panelShown_;
        if (id == IDC_ValueEdit)
            on = on && valueEditShown_;
        else if (id == IDC_EnumValue)
            on = on && enumShown_;
        else if (id == IDC_DeviceValueLabel)
            on = on && deviceValueShown_;
        ::ShowWindow(control(id), on ? SW_SHOWNA : SW_HIDE);
    }
}

void TParametersEditForm::enable(EditControl c, bool enabled) {
    if (const int id = menuId(c)) {
        ::EnableMenuItem(c == EditControl::ResetAction ? nodeMenu_ : menu_, static_cast<UINT>(id),
                         MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
        ::DrawMenuBar(handle());
        return;
    }
    if (c == EditControl::Panel1) {
        for (const int id : kPanelControls)
            ::EnableWindow(control(id), enabled);
        return;
    }
    ::EnableWindow(control(controlId(c)), enabled);
}

void TParametersEditForm::focus(EditControl c) {
    if (HWND h = control(controlId(c)))
        ::SetFocus(h);
}

void TParametersEditForm::setEnumItems(const std::vector<std::string>& items, int selected) {
    HWND list = control(IDC_EnumValue);
    ::SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const auto& item : items)
        ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(item).c_str()));
    ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void TParametersEditForm::selectEnumItem(int index) {
    ::SendMessageW(control(IDC_EnumValue), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void TParametersEditForm::selectValueText() {
    HWND value = control(IDC_ValueEdit);
    ::SendMessageW(value, EM_SETSEL, 0, -1);
    if (::IsWindowVisible(value))
        ::SetFocus(value);
}

void TParametersEditForm::closeWindow() {
    ::PostMessageW(handle(), WM_CLOSE, 0, 0);
}

// --- events

void TParametersEditForm::onCommand(int id, int code, HWND) {
    switch (id) {
    case IDM_SaveAction:
        editor_->SaveActionExecute();
        return;
    case IDM_SendAction:
        editor_->SendActionExecute();
        return;
    case IDM_CompareAction:
        editor_->CompareActionExecute();
        return;
    case IDM_CloseAction:
        editor_->CloseActionExecute();
        return;
    case IDM_ResetAction:
        editor_->ResetActionExecute();
        return;
    case IDC_ValueEdit:
        if (code == EN_CHANGE && !quiet_)
            editor_->ValueEditChange(narrow(textOf(control(IDC_ValueEdit))));
        return;
    case IDC_FilterEdit:
        if (code == EN_CHANGE && !quiet_)
            editor_->FilterEditChange(narrow(textOf(control(IDC_FilterEdit))));
        return;
    case IDC_EnumValue:
        if (code == CBN_SELCHANGE)
            editor_->EnumValueChange(
                static_cast<int>(::SendMessageW(control(IDC_EnumValue), CB_GETCURSEL, 0, 0)));
        return;
    case IDCANCEL:
        closeWindow(); // Escape closes as the close button does, asking first when something changed
        return;
    default:
        return;
    }
}

bool TParametersEditForm::closeQuery() {
    return editor_->FormCloseQuery();
}

void TParametersEditForm::onShown() {
    editor_->FormShow();
}

LRESULT TParametersEditForm::handleMessage(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_NOTIFY:
        return onNotify(*reinterpret_cast<NMHDR*>(l));
    case WM_CONTEXTMENU: {
        HWND tree = control(IDC_Tree);
        if (reinterpret_cast<HWND>(w) != tree)
            break;
        POINT at{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        TVHITTESTINFO hit{};
        hit.pt = at;
        ::ScreenToClient(tree, &hit.pt);
        const auto item =
            reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        if (item && editor_->TreeContextPopup(nodeOf(item)))
            ::TrackPopupMenu(nodeMenu_, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, handle(), nullptr);
        return 0;
    }
    case WM_SETCURSOR: {
        // The splitter between the tree and the panel.
        POINT p;
        ::GetCursorPos(&p);
        ::ScreenToClient(handle(), &p);
        const RECT splitter = splitterRect();
        if (reinterpret_cast<HWND>(w) == handle() && ::PtInRect(&splitter, p)) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_SIZEWE));
            return TRUE;
        }
        break;
    }
    case WM_LBUTTONDOWN: {
        const POINT p{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        const RECT splitter = splitterRect();
        if (::PtInRect(&splitter, p)) {
            dragging_ = true;
            ::SetCapture(handle());
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        if (dragging_) {
            const int x = static_cast<short>(LOWORD(l));
            treeWidth96_ = std::max(120, ::MulDiv(x, 96, static_cast<int>(dpi())));
            relayout();
        }
        return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        if (dragging_) {
            dragging_ = false;
            if (message == WM_LBUTTONUP)
                ::ReleaseCapture();
        }
        return 0;
    default:
        break;
    }
    return Form::handleMessage(message, w, l);
}

LRESULT CALLBACK TParametersEditForm::valueEditProc(HWND edit, UINT message, WPARAM w, LPARAM l, UINT_PTR id,
                                                    DWORD_PTR self) {
    if (message == WM_KILLFOCUS) {
        const LRESULT r = ::DefSubclassProc(edit, message, w, l);
        // Only a move to another control of this window is leaving the box: not a message box or
        // another window coming up.
        auto* form = reinterpret_cast<TParametersEditForm*>(self);
        HWND to = reinterpret_cast<HWND>(w);
        if (!to || ::GetAncestor(to, GA_ROOT) != form->handle() || form->quiet_)
            return r;
        // A click in the tree moves the focus at the press and then follows the mouse until it is
        // released, handling messages meanwhile: the box is left when the click is done (NM_CLICK,
        // before the tree moves its selection).
        if (to == form->control(IDC_Tree) && ::GetKeyState(VK_LBUTTON) < 0)
            form->exitOnTreeClick_ = true;
        else
            velsa::app::runGuarded([form] { form->editor_->ValueEditExit(); });
        return r;
    }
    if (message == WM_NCDESTROY)
        ::RemoveWindowSubclass(edit, &TParametersEditForm::valueEditProc, id);
    return ::DefSubclassProc(edit, message, w, l);
}
