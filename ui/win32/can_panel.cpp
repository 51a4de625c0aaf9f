#include "ui/win32/can_panel.h"

#include <algorithm>
#include <cstring>

#include "app/escaped_error.h"

namespace velsa::win32 {

namespace {

constexpr const wchar_t* kClass = L"TScrollBox";

COLORREF colourOf(can::CanInk ink) {
    const std::uint32_t rgb = can::inkRgb(ink);
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

} // namespace

CanPanel::CanPanel(HWND parent, int id, UINT dpi) : dpi_(dpi) {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &CanPanel::windowProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClass;
        return ::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    window_ = ::CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0, 0, 0, 0,
                                parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                ::GetModuleHandleW(nullptr), this);
    makeFonts();
    HDC screen = ::GetDC(nullptr);
    pictureDc_ = ::CreateCompatibleDC(screen);
    ::ReleaseDC(nullptr, screen);
    updateScrollBars();
}

CanPanel::~CanPanel() {
    if (window_) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
    if (picture_) {
        ::SelectObject(pictureDc_, pictureOld_);
        ::DeleteObject(picture_);
    }
    ::DeleteDC(pictureDc_);
    ::DeleteObject(regular_);
    ::DeleteObject(bold_);
}

void CanPanel::makeFonts() {
    if (regular_)
        ::DeleteObject(regular_);
    if (bold_)
        ::DeleteObject(bold_);
    const int height = -::MulDiv(8, static_cast<int>(dpi_), 72);
    for (HFONT* font : {&regular_, &bold_}) {
        *font = ::CreateFontW(height, 0, 0, 0, font == &bold_ ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                              DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              FIXED_PITCH | FF_MODERN, L"Courier");
    }
}

void CanPanel::setDpi(UINT dpi) {
    dpi_ = dpi;
    makeFonts();
    updateScrollBars();
}

void CanPanel::ensurePicture(int width, int height) {
    if (picture_ && width <= pictureWidth_ && height <= pictureHeight_)
        return;
    if (picture_) {
        ::SelectObject(pictureDc_, pictureOld_);
        ::DeleteObject(picture_);
    }
    pictureWidth_ = std::max(width, pictureWidth_);
    pictureHeight_ = std::max(height, pictureHeight_);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = pictureWidth_;
    info.bmiHeader.biHeight = -pictureHeight_; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    picture_ = ::CreateDIBSection(pictureDc_, &info, DIB_RGB_COLORS, &pictureBits_, nullptr, 0);
    pictureOld_ = ::SelectObject(pictureDc_, picture_);
}

void CanPanel::show(const std::vector<can::CanRecord>& records, can::CanView view, int panelHeight) {
    if (panelHeight != panelHeight96_) {
        panelHeight96_ = panelHeight;
        updateScrollBars();
    }
    RECT client;
    ::GetClientRect(window_, &client);
    // The rows in sight, in panel lines at 96 DPI.
    const int top = ::MulDiv(scrollY_, 96, static_cast<int>(dpi_));
    const int bottom = ::MulDiv(scrollY_ + client.bottom, 96, static_cast<int>(dpi_)) - 1;
    drawn_ = client.bottom > 0
                 ? can::visibleCanRows(top, std::min(bottom, panelHeight96_ - 1), records.size())
                 : can::CanRowRange{};
    const int width = std::max<int>(scale(kCanPanelWidth), client.right);
    const int rowHeight = scale(can::kCanRowHeight);
    pictureRows_ = static_cast<int>(drawn_.count) * rowHeight;
    pictureTop_ = static_cast<int>(drawn_.first) * rowHeight;
    ensurePicture(width, std::max(pictureRows_, 1));

    HDC dc = pictureDc_;
    RECT all{0, 0, width, std::max(pictureRows_, 1)};
    ::FillRect(dc, &all, ::GetSysColorBrush(COLOR_BTNFACE));
    ::SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = ::SelectObject(dc, regular_);
    HGDIOBJ oldPen = ::SelectObject(dc, ::GetStockObject(BLACK_PEN));
    // The font is fixed-pitch: a character's advance is the same for all.
    SIZE glyph{};
    ::GetTextExtentPoint32A(dc, "0", 1, &glyph);
    can::CanRowText row;
    char chars[64];
    INT advances[64];
    for (std::size_t i = 0; i < drawn_.count; ++i) {
        can::layoutCanRow(records[drawn_.first + i], view, row);
        const int y = static_cast<int>(i) * rowHeight;
        using T = can::CanRowText;
        ::SelectObject(dc, regular_);
        ::SetTextColor(dc, RGB(0, 0, 0));
        ::TextOutA(dc, scale(T::kHeadX), y + scale(T::kTextY), row.head,
                   static_cast<int>(std::strlen(row.head)));
        ::TextOutA(dc, scale(T::kStampX), y + scale(T::kBitsY), row.stamp,
                   static_cast<int>(std::strlen(row.stamp)));
        // The bytes' hex digits in one call, each pair at its byte's place.
        for (int j = 0; j < row.bytes; ++j) {
            chars[2 * j] = row.byteText[j][0];
            chars[2 * j + 1] = row.byteText[j][1];
            advances[2 * j] = glyph.cx;
            advances[2 * j + 1] = scale(T::byteX(j + 1)) - scale(T::byteX(j)) - glyph.cx;
        }
        if (row.bytes > 0)
            ::ExtTextOutA(dc, scale(T::byteX(0)), y + scale(T::kTextY), 0, nullptr, chars,
                          static_cast<UINT>(2 * row.bytes), advances);
        // The bits in runs of one look, each character at its own place: a call per change of look.
        int start = 0;
        const int bits = 8 * row.bytes;
        while (start < bits) {
            const can::CanStyle& style = row.bitStyle[start / 8][start % 8];
            int end = start;
            while (end < bits && row.bitStyle[end / 8][end % 8] == style) {
                chars[end - start] = row.bits[end / 8][end % 8];
                const int next = end + 1;
                const int x = scale(T::bitX(end / 8, 7 - end % 8));
                advances[end - start] = next < bits ? scale(T::bitX(next / 8, 7 - next % 8)) - x : glyph.cx;
                end = next;
            }
            ::SelectObject(dc, style.bold ? bold_ : regular_);
            ::SetTextColor(dc, colourOf(style.ink));
            ::ExtTextOutA(dc, scale(T::bitX(start / 8, 7 - start % 8)), y + scale(T::kBitsY), 0, nullptr,
                          chars, static_cast<UINT>(end - start), advances);
            start = end;
        }
        ::MoveToEx(dc, 0, y + scale(T::kSeparatorY), nullptr);
        ::LineTo(dc, width, y + scale(T::kSeparatorY));
    }
    ::SelectObject(dc, oldPen);
    ::SelectObject(dc, oldFont);

    // Onto the window in one piece.
    HDC target = ::GetDC(window_);
    paint(target);
    ::ReleaseDC(window_, target);
    ::ValidateRect(window_, nullptr);
}

void CanPanel::paint(HDC dc) {
    RECT client;
    ::GetClientRect(window_, &client);
    const int pictureY = pictureTop_ - scrollY_;
    if (pictureRows_ > 0)
        ::BitBlt(dc, -scrollX_, pictureY, pictureWidth_, pictureRows_, pictureDc_, 0, 0, SRCCOPY);
    // What the picture does not cover: the panel's background.
    RECT above{0, 0, client.right, std::max(0, pictureY)};
    RECT below{0, std::max(0, pictureY + pictureRows_), client.right, client.bottom};
    ::FillRect(dc, &above, ::GetSysColorBrush(COLOR_BTNFACE));
    ::FillRect(dc, &below, ::GetSysColorBrush(COLOR_BTNFACE));
}

COLORREF CanPanel::pictureAt(int x, int panelY) const {
    const int y = panelY - pictureTop_;
    if (!picture_ || x < 0 || x >= pictureWidth_ || y < 0 || y >= pictureRows_)
        return CLR_INVALID;
    return ::GetPixel(pictureDc_, x, y);
}

void CanPanel::updateScrollBars() {
    RECT client;
    ::GetClientRect(window_, &client);
    SCROLLINFO v{sizeof v,
                 SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL,
                 0,
                 std::max(0, scale(panelHeight96_) - 1),
                 static_cast<UINT>(std::max(0L, client.bottom)),
                 0,
                 0};
    ::SetScrollInfo(window_, SB_VERT, &v, TRUE);
    SCROLLINFO h{sizeof h,
                 SIF_RANGE | SIF_PAGE,
                 0,
                 scale(kCanPanelWidth) - 1,
                 static_cast<UINT>(std::max(0L, client.right)),
                 0,
                 0};
    ::SetScrollInfo(window_, SB_HORZ, &h, TRUE);
    scrollTo(scrollX_, scrollY_);
}

void CanPanel::scrollTo(int x, int y) {
    RECT client;
    ::GetClientRect(window_, &client);
    x = std::clamp(x, 0, std::max(0, scale(kCanPanelWidth) - static_cast<int>(client.right)));
    y = std::clamp(y, 0, std::max(0, scale(panelHeight96_) - static_cast<int>(client.bottom)));
    const bool moved = x != scrollX_ || y != scrollY_;
    scrollX_ = x;
    scrollY_ = y;
    SCROLLINFO pos{sizeof pos, SIF_POS, 0, 0, 0, 0, 0};
    pos.nPos = y;
    ::SetScrollInfo(window_, SB_VERT, &pos, TRUE);
    pos.nPos = x;
    ::SetScrollInfo(window_, SB_HORZ, &pos, TRUE);
    if (moved) {
        ::InvalidateRect(window_, nullptr, FALSE);
        // Rows scrolled into sight are drawn at once, not at the next redraw tick.
        if (onScroll_)
            onScroll_();
    }
}

LRESULT CALLBACK CanPanel::windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<CanPanel*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<CanPanel*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return ::DefWindowProcW(window, message, w, l);
    LRESULT result = 0;
    app::runGuarded([&] { result = self->handle(message, w, l); });
    return result;
}

LRESULT CanPanel::handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(window_, &ps);
        paint(dc);
        ::EndPaint(window_, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return TRUE; // painted whole by WM_PAINT
    case WM_SIZE:
        updateScrollBars();
        if (onScroll_)
            onScroll_();
        return 0;
    case WM_VSCROLL:
    case WM_HSCROLL: {
        const int bar = message == WM_VSCROLL ? SB_VERT : SB_HORZ;
        SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
        ::GetScrollInfo(window_, bar, &info);
        const int line = scale(can::kCanRowHeight / 2);
        int pos = info.nPos;
        switch (LOWORD(w)) {
        case SB_LINEUP:
            pos -= line;
            break;
        case SB_LINEDOWN:
            pos += line;
            break;
        case SB_PAGEUP:
            pos -= static_cast<int>(info.nPage);
            break;
        case SB_PAGEDOWN:
            pos += static_cast<int>(info.nPage);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            pos = info.nTrackPos;
            break;
        case SB_TOP:
            pos = 0;
            break;
        case SB_BOTTOM:
            pos = info.nMax;
            break;
        default:
            return 0;
        }
        if (bar == SB_VERT)
            scrollTo(scrollX_, pos);
        else
            scrollTo(pos, scrollY_);
        return 0;
    }
    case WM_MOUSEWHEEL:
        scrollTo(scrollX_, scrollY_ - GET_WHEEL_DELTA_WPARAM(w) * scale(can::kCanRowHeight) / WHEEL_DELTA);
        return 0;
    default:
        return ::DefWindowProcW(window_, message, w, l);
    }
}

} // namespace velsa::win32
