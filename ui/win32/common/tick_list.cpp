#include "ui/win32/common/tick_list.h"

#include "ui/win32/common/wide_text.h"

namespace velsa::win32 {

void TickList::show(const std::vector<TickListRow>& rows) {
    filling_ = true;
    while (ListView_GetItemCount(list_) > static_cast<int>(rows.size()))
        ListView_DeleteItem(list_, ListView_GetItemCount(list_) - 1);
    colours_.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int item = static_cast<int>(i);
        std::wstring name = widen(rows[i].name);
        std::wstring value = widen(rows[i].value);
        // Only what changed is set again: a list redrawn every tick would flicker.
        if (item >= ListView_GetItemCount(list_)) {
            LVITEMW it{};
            it.mask = LVIF_TEXT;
            it.iItem = item;
            it.pszText = name.data();
            ListView_InsertItem(list_, &it);
        } else {
            wchar_t shown[256] = L"";
            ListView_GetItemText(list_, item, 0, shown, 256);
            if (name != shown)
                ListView_SetItemText(list_, item, 0, name.data());
        }
        wchar_t shownValue[256] = L"";
        ListView_GetItemText(list_, item, 1, shownValue, 256);
        if (value != shownValue)
            ListView_SetItemText(list_, item, 1, value.data());
        if ((ListView_GetCheckState(list_, static_cast<UINT>(item)) != 0) != rows[i].checked)
            ListView_SetCheckState(list_, static_cast<UINT>(item), rows[i].checked);
        colours_[i] = rows[i].colour;
    }
    filling_ = false;
}

LRESULT TickList::notify(const NMHDR& header, const std::function<void(std::size_t, bool)>& onTick) {
    if (header.code == LVN_ITEMCHANGED) {
        const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
        if (!filling_ && (change.uChanged & LVIF_STATE) &&
            ((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK) && change.iItem >= 0) {
            // State image 2 is the ticked box, 1 the empty one.
            const bool checked = ((change.uNewState & LVIS_STATEIMAGEMASK) >> 12) == 2;
            onTick(static_cast<std::size_t>(change.iItem), checked);
        }
        return 0;
    }
    if (header.code == NM_CUSTOMDRAW) {
        auto& draw = const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header));
        switch (draw.nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
            const auto item = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
            const bool inked = ink_ == Ink::WholeRow || draw.iSubItem == 0;
            draw.clrText = inked && item < colours_.size() ? colours_[item] : RGB(0, 0, 0);
            return CDRF_NEWFONT;
        }
        default:
            return CDRF_DODEFAULT;
        }
    }
    return 0;
}

} // namespace velsa::win32
