#pragma once
// A list view of rows with check boxes, each row's text in its own colour: the console's field
// list and the CAN chart's signal list. Ticks set from the layer are not reported back as clicks.
#include <windows.h>

#include <commctrl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velsa::win32 {

struct TickListRow {
    std::string name; // UTF-8
    std::string value;
    bool checked = false;
    COLORREF colour = RGB(0, 0, 0);
};

class TickList {
public:
    // Which columns take the row's colour.
    enum class Ink { NameOnly, WholeRow };

    explicit TickList(Ink ink) : ink_(ink) {}
    void attach(HWND list) { list_ = list; }
    // The rows in this order: names and values as given, the boxes ticked as given.
    void show(const std::vector<TickListRow>& rows);
    // The list's WM_NOTIFY: a user's tick goes to onTick(row, checked); custom drawing inks the rows.
    LRESULT notify(const NMHDR& header, const std::function<void(std::size_t, bool)>& onTick);

private:
    HWND list_ = nullptr;
    Ink ink_;
    std::vector<COLORREF> colours_;
    bool filling_ = false;
};

} // namespace velsa::win32
