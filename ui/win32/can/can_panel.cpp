/*
 * Draws CAN records as rows in a scrolling child window. show() renders only the rows in sight
 * into a top-down 32-bit DIB, builds each character by copying its pixels from a glyph atlas that
 * ensureGlyphs draws once per DPI and background colour, adds found-bit bars, separators and
 * GDI-drawn notes, then blits the result to the window. Row geometry is kept in 96-DPI units,
 * while scrollX_ and scrollY_ are device pixels, and the code converts between them with MulDiv.
 * setMarks, setNotes and the timing must be set before the show() that should use them. Scrolling
 * and resizing call onScroll_ so the owner can redraw the rows that come into view, and mouse
 * drags and right clicks are passed on through onBitsSelected and onRowMenu.
 */
#include "ui/win32/can/can_panel.h"
#include "ui/win32/common/wide_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app/core/escaped_error.h"

namespace velsa::win32 {

namespace {

constexpr const wchar_t* kClass = L"TScrollBox";

// inkRgb gives 0xRRGGBB, but a COLORREF keeps red in its low byte, so the channels are unpacked
// and rebuilt; 0x112233 becomes RGB(0x11, 0x22, 0x33).
COLORREF colourOf(can::CanInk ink) {
    const std::uint32_t rgb = can::inkRgb(ink);
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

} // namespace

CanPanel::CanPanel(HWND parent, int id, UINT dpi) : dpi_(dpi) {
    // The function-local static makes the class registration run once per process, however many
    // panels are made.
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
    // Passing this as the create parameter lets windowProc bind the object on WM_NCCREATE, so
    // window_ and handle() work for messages sent during creation. The size stays zero until the
    // parent lays the panel out.
    window_ = ::CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0, 0, 0, 0,
                                parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                ::GetModuleHandleW(nullptr), this);
    // The fonts must exist before ensureGlyphs measures them on the first show.
    makeFonts();
    HDC screen = ::GetDC(nullptr);
    // This memory DC holds the picture bitmap for the panel's whole life; the glyph DC is made
    // compatible with it later.
    pictureDc_ = ::CreateCompatibleDC(screen);
    ::ReleaseDC(nullptr, screen);
    updateScrollBars();
}

// Clearing GWLP_USERDATA first sends any message raised during DestroyWindow to DefWindowProc
// instead of this half-destroyed object. Each bitmap is swapped back out of its DC before
// deletion, because GDI does not delete a bitmap that is still selected.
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
    if (glyphs_) {
        ::SelectObject(glyphDc_, glyphsOld_);
        ::DeleteObject(glyphs_);
    }
    if (glyphDc_)
        ::DeleteDC(glyphDc_);
    ::DeleteObject(regular_);
    ::DeleteObject(bold_);
}

void CanPanel::makeFonts() {
    if (regular_)
        ::DeleteObject(regular_);
    if (bold_)
        ::DeleteObject(bold_);
    // A negative height asks for the character height rather than the cell height; 8 points at 96
    // DPI is MulDiv(8, 96, 72) = 11 pixels, and at 144 DPI it is 16.
    const int height = -::MulDiv(8, static_cast<int>(dpi_), 72);
    for (HFONT* font : {&regular_, &bold_}) {
        *font = ::CreateFontW(height, 0, 0, 0, font == &bold_ ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                              DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              FIXED_PITCH | FF_MODERN, L"Courier");
    }
}

// The glyph atlas is rebuilt later, on the next show, because ensureGlyphs compares glyphDpi_ with
// dpi_.
void CanPanel::setDpi(UINT dpi) {
    dpi_ = dpi;
    makeFonts();
    updateScrollBars();
}

// The bitmap only grows. Each side takes the larger of the request and the current size, so after
// a wide request a narrower one keeps the wide bitmap, and pictureWidth_ can exceed the width
// asked for. Reallocation loses the old pixels, which is harmless because show refills them.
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
    // Rows run top-down, so row r starts at pictureBits_ + r * pictureWidth_, the arithmetic that
    // show, glyph and the bars rely on. At 32 bits with BI_RGB each pixel is one 0x00RRGGBB word.
    info.bmiHeader.biHeight = -pictureHeight_; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    picture_ = ::CreateDIBSection(pictureDc_, &info, DIB_RGB_COLORS, &pictureBits_, nullptr, 0);
    pictureOld_ = ::SelectObject(pictureDc_, picture_);
}

void CanPanel::show(const std::vector<can::CanRecord>& records, can::CanView view, int panelHeight) {
    // panelHeight is in 96-DPI lines; a change alters the vertical range, so the scroll bars and
    // the clamp are redone first.
    if (panelHeight != panelHeight96_) {
        panelHeight96_ = panelHeight;
        updateScrollBars();
    }
    RECT client;
    ::GetClientRect(window_, &client);
    // The rows in sight, in panel lines at 96 DPI.
    const int top = ::MulDiv(scrollY_, 96, static_cast<int>(dpi_));
    const int bottom = ::MulDiv(scrollY_ + client.bottom, 96, static_cast<int>(dpi_)) - 1;
    // A client with no height yields an empty range, so no rows are laid out or drawn.
    drawn_ = client.bottom > 0
                 ? can::visibleCanRows(top, std::min(bottom, panelHeight96_ - 1), records.size())
                 : can::CanRowRange{};
    // The width is at least the client width, so the background fill and the separators cover the
    // whole visible width.
    const int width = std::max<int>(scale(panelWidth96()), client.right);
    const int rowHeight = scale(can::kCanRowHeight);
    // The picture holds only the drawn rows. pictureTop_ is its offset in the panel's device
    // pixels, which paint and pictureAt subtract; with first = 40 and a 30-pixel row it is 1200.
    pictureRows_ = static_cast<int>(drawn_.count) * rowHeight;
    pictureTop_ = static_cast<int>(drawn_.first) * rowHeight;
    // The height of at least 1 keeps the DIB size non-zero when no row is in sight.
    ensurePicture(width, std::max(pictureRows_, 1));

    // The rows are put together in the bitmap's memory from the glyphs drawn once (a call into GDI
    // per character costs more than the copy of its pixels).
    ensureGlyphs();
    ::GdiFlush();
    auto* pixels = static_cast<std::uint32_t*>(pictureBits_);
    std::fill(pixels,
              pixels + static_cast<std::size_t>(pictureWidth_) * static_cast<std::size_t>(pictureRows_),
              glyphBackground_);
    can::CanRowText row;
    for (std::size_t i = 0; i < drawn_.count; ++i) {
        // Timing is applied only to rows that timing_ has an entry for; the other rows keep what
        // layoutCanRow gave them.
        can::layoutCanRow(records[drawn_.first + i], view, row);
        if (drawn_.first + i < timing_.size())
            can::applyCanTiming(timing_[drawn_.first + i], row);
        const int y = static_cast<int>(i) * rowHeight;
        using T = can::CanRowText;
        const can::CanStyle& plain = row.textStyle;
        text(scale(T::kHeadX), y + scale(T::kTextY), row.head, plain);
        text(scale(T::kStampX), y + scale(T::kBitsY), row.stamp, plain);
        text(scale(T::kTimingX), y + scale(T::kTextY), row.count, plain);
        text(scale(T::kTimingX), y + scale(T::kBitsY), row.period, plain);
        // Each byte is two hex characters, the second one glyph cell to the right of byteX.
        for (int j = 0; j < row.bytes; ++j) {
            glyph(row.byteText[j][0], plain, scale(T::byteX(j)), y + scale(T::kTextY));
            glyph(row.byteText[j][1], plain, scale(T::byteX(j)) + glyphWidth_, y + scale(T::kTextY));
        }
        // bits[k][b] is drawn in the column of bit 7 - b, so bits[k][0] sits where bit 7 is shown,
        // while the mark bars below use bit b's own column.
        for (int k = 0; k < row.bytes; ++k) {
            for (int b = 0; b < 8; ++b)
                glyph(row.bits[k][b], row.bitStyle[k][b], scale(T::bitX(k, 7 - b)), y + scale(T::kBitsY));
        }
        // The found bits: a bar under each, between its character and the separator.
        if (drawn_.first + i < marks_.size()) {
            const auto& marks = marks_[drawn_.first + i];
            const std::uint32_t found = app::kFoundBitRgb;
            // The k < 8 check is there because setMarks keeps 8 mark bytes per row.
            for (int k = 0; k < row.bytes && k < 8; ++k)
                for (int b = 0; b < 8; ++b) {
                    if (!((marks[static_cast<std::size_t>(k)] >> b) & 1))
                        continue;
                    const int x0 = scale(T::bitX(k, b));
                    // The bar spans 8 units from the bit's column, cut at the picture's right
                    // edge.
                    const int x1 = std::min(scale(T::bitX(k, b) + 8), pictureWidth_);
                    // The ground: the background around the character's strokes.
                    for (int line = y + scale(T::kBitsY); line < y + scale(T::kSeparatorY - 3); ++line) {
                        if (line >= pictureRows_)
                            break;
                        std::uint32_t* at =
                            pixels + static_cast<std::size_t>(line) * static_cast<std::size_t>(pictureWidth_);
                        for (int x = x0; x < x1; ++x)
                            if (at[x] == glyphBackground_)
                                at[x] = app::kFoundBitGroundRgb;
                    }
                    // The solid bar fills the 3 units just above the separator; the line <
                    // pictureRows_ test stops it at the bottom of the picture.
                    for (int line = y + scale(T::kSeparatorY - 3); line < y + scale(T::kSeparatorY); ++line)
                        if (line < pictureRows_ && x0 < x1)
                            std::fill(
                                pixels +
                                    static_cast<std::size_t>(line) * static_cast<std::size_t>(pictureWidth_) +
                                    static_cast<std::size_t>(x0),
                                pixels +
                                    static_cast<std::size_t>(line) * static_cast<std::size_t>(pictureWidth_) +
                                    static_cast<std::size_t>(x1),
                                found);
                }
        }
        // The separator: a line of the default black pen, one pixel.
        const int line = y + scale(T::kSeparatorY);
        // The value 0 is black in the 0x00RRGGBB layout; the length is the drawn width, limited to
        // the bitmap.
        if (line < pictureRows_)
            std::fill_n(pixels + static_cast<std::size_t>(line) * static_cast<std::size_t>(pictureWidth_),
                        std::min(width, pictureWidth_), 0x000000u);
    }

    // The notes: few and of any script, so GDI draws them.
    if (const auto* notes = notes_) {
        // The pointer is cleared on use, so notes are drawn only by the first show after setNotes,
        // and the caller's vector must stay alive until then.
        notes_ = nullptr;
        ::SetBkMode(pictureDc_, TRANSPARENT);
        for (std::size_t i = 0; i < drawn_.count && drawn_.first + i < notes->size(); ++i) {
            const app::CanRowNote* note = (*notes)[drawn_.first + i];
            if (!note)
                continue;
            const int y = static_cast<int>(i) * rowHeight;
            // Each note starts after the bytes its record actually has, so its x depends on the
            // record's length.
            const int x = scale(app::rowNoteX(records[drawn_.first + i].length));
            const std::wstring name = widen(note->name), values = widen(note->values);
            HGDIOBJ old = ::SelectObject(pictureDc_, bold_);
            ::SetTextColor(pictureDc_, RGB(0, 0, 0));
            ::ExtTextOutW(pictureDc_, x, y + scale(can::CanRowText::kTextY), 0, nullptr, name.c_str(),
                          static_cast<UINT>(name.size()), nullptr);
            ::SelectObject(pictureDc_, regular_);
            ::SetTextColor(pictureDc_, RGB(0, 0x60, 0));
            ::ExtTextOutW(pictureDc_, x, y + scale(can::CanRowText::kBitsY), 0, nullptr, values.c_str(),
                          static_cast<UINT>(values.size()), nullptr);
            ::SelectObject(pictureDc_, old);
        }
        ::GdiFlush();
    }

    // Onto the window in one piece.
    HDC target = ::GetDC(window_);
    // Painting directly and then validating stops a pending WM_PAINT from copying the same picture
    // again.
    paint(target);
    ::ReleaseDC(window_, target);
    ::ValidateRect(window_, nullptr);
}

// The 8 bytes behind each non-null pointer are copied, so the caller's buffers need not outlive
// the call; rows with a null pointer get all-zero marks.
void CanPanel::setMarks(const std::vector<const std::uint8_t*>& marks) {
    marks_.assign(marks.size(), {});
    for (std::size_t i = 0; i < marks.size(); ++i)
        if (marks[i])
            std::copy(marks[i], marks[i] + 8, marks_[i].begin());
}

void CanPanel::ensureGlyphs() {
    // The atlas depends on both the DPI and the button-face colour. The colour is packed as
    // 0x00RRGGBB so it compares directly with DIB pixels and fills them directly.
    const COLORREF background = ::GetSysColor(COLOR_BTNFACE);
    const std::uint32_t backgroundPixel =
        (GetRValue(background) << 16) | (GetGValue(background) << 8) | GetBValue(background);
    if (glyphs_ && glyphDpi_ == dpi_ && glyphBackground_ == backgroundPixel)
        return;
    if (glyphs_) {
        ::SelectObject(glyphDc_, glyphsOld_);
        ::DeleteObject(glyphs_);
    }
    // The glyph DC is made once and reused by every rebuild; only the bitmap inside it is
    // replaced.
    if (!glyphDc_)
        glyphDc_ = ::CreateCompatibleDC(pictureDc_);
    // Every printable ASCII character in every look: a column per character, a row per look.
    HGDIOBJ font = ::SelectObject(glyphDc_, regular_);
    // The cell width is the advance of "0", which fits every character because the font is
    // fixed-pitch; the cell height is tmHeight. The max(1, ...) keeps the DIB size non-zero.
    SIZE advance{};
    ::GetTextExtentPoint32A(glyphDc_, "0", 1, &advance);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(glyphDc_, &metrics);
    ::SelectObject(glyphDc_, font);
    glyphWidth_ = std::max<int>(1, advance.cx);
    glyphHeight_ = std::max<int>(1, metrics.tmHeight);
    glyphsWidth_ = glyphWidth_ * kGlyphCount;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = glyphsWidth_;
    // The atlas has kLooks bands of glyph rows. Band look holds ink look / 2, regular for even
    // looks and bold for odd ones, which is the index glyph() computes as ink * 2 + bold.
    info.bmiHeader.biHeight = -glyphHeight_ * kLooks;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    glyphs_ = ::CreateDIBSection(glyphDc_, &info, DIB_RGB_COLORS, &glyphBits_, nullptr, 0);
    glyphsOld_ = ::SelectObject(glyphDc_, glyphs_);
    // The atlas is filled with the background first, so transparent text leaves the untouched
    // pixels exactly equal to glyphBackground_, the value the found-bit ground test looks for.
    RECT all{0, 0, glyphsWidth_, glyphHeight_ * kLooks};
    HBRUSH brush = ::CreateSolidBrush(background);
    ::FillRect(glyphDc_, &all, brush);
    ::DeleteObject(brush);
    ::SetBkMode(glyphDc_, TRANSPARENT);
    for (int look = 0; look < kLooks; ++look) {
        ::SelectObject(glyphDc_, look % 2 ? bold_ : regular_);
        ::SetTextColor(glyphDc_, colourOf(static_cast<can::CanInk>(look / 2)));
        for (int c = 0; c < kGlyphCount; ++c) {
            const char ch = static_cast<char>(kFirstGlyph + c);
            ::TextOutA(glyphDc_, c * glyphWidth_, look * glyphHeight_, &ch, 1);
        }
    }
    ::SelectObject(glyphDc_, font);
    ::GdiFlush();
    glyphDpi_ = dpi_;
    glyphBackground_ = backgroundPixel;
}

void CanPanel::glyph(char c, const can::CanStyle& style, int x, int y) {
    // Characters outside the atlas are dropped, as are glyphs starting past the right or bottom
    // edge of the picture; glyphs that cross the right or bottom edge are cut to fit.
    const int index = static_cast<unsigned char>(c) - kFirstGlyph;
    if (index < 0 || index >= kGlyphCount || x >= pictureWidth_ || y >= pictureRows_)
        return;
    const int look = static_cast<int>(style.ink) * 2 + (style.bold ? 1 : 0);
    const int columns = std::min(glyphWidth_, pictureWidth_ - x);
    const int rows = std::min(glyphHeight_, pictureRows_ - y);
    // The source is band look, column index, in an atlas row glyphsWidth_ pixels wide; each of the
    // rows lines is copied with one memcpy.
    const auto* from =
        static_cast<const std::uint32_t*>(glyphBits_) +
        static_cast<std::size_t>(look * glyphHeight_) * static_cast<std::size_t>(glyphsWidth_) +
        static_cast<std::size_t>(index * glyphWidth_);
    auto* to = static_cast<std::uint32_t*>(pictureBits_) +
               static_cast<std::size_t>(y) * static_cast<std::size_t>(pictureWidth_) +
               static_cast<std::size_t>(x);
    for (int r = 0; r < rows; ++r)
        std::memcpy(to + static_cast<std::size_t>(r) * static_cast<std::size_t>(pictureWidth_),
                    from + static_cast<std::size_t>(r) * static_cast<std::size_t>(glyphsWidth_),
                    static_cast<std::size_t>(columns) * sizeof(std::uint32_t));
}

// The text advances one glyph cell per character and stops at the terminating NUL.
void CanPanel::text(int x, int y, const char* s, const can::CanStyle& style) {
    for (; *s; ++s, x += glyphWidth_)
        glyph(*s, style, x, y);
}

void CanPanel::paint(HDC dc) {
    RECT client;
    ::GetClientRect(window_, &client);
    // The picture sits at pictureTop_ - scrollY_, so with pictureTop_ = 1200 and scrollY_ = 1185
    // it lands at y = 15, and the 15 lines above it get the background fill.
    const int pictureY = pictureTop_ - scrollY_;
    if (pictureRows_ > 0)
        ::BitBlt(dc, -scrollX_, pictureY, pictureWidth_, pictureRows_, pictureDc_, 0, 0, SRCCOPY);
    // What the picture does not cover: the panel's background.
    RECT above{0, 0, client.right, std::max(0, pictureY)};
    RECT below{0, std::max(0, pictureY + pictureRows_), client.right, client.bottom};
    ::FillRect(dc, &above, ::GetSysColorBrush(COLOR_BTNFACE));
    ::FillRect(dc, &below, ::GetSysColorBrush(COLOR_BTNFACE));
}

// x is in picture pixels and panelY is in panel device pixels. Any point outside the rows drawn by
// the last show gives CLR_INVALID.
COLORREF CanPanel::pictureAt(int x, int panelY) const {
    const int y = panelY - pictureTop_;
    if (!picture_ || x < 0 || x >= pictureWidth_ || y < 0 || y >= pictureRows_)
        return CLR_INVALID;
    return ::GetPixel(pictureDc_, x, y);
}

void CanPanel::updateScrollBars() {
    RECT client;
    ::GetClientRect(window_, &client);
    // SIF_DISABLENOSCROLL keeps the vertical bar visible but disabled when every row fits; the
    // horizontal bar is hidden instead. The page is the client size, so the thumb shows the
    // visible share of the content.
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
                 scale(panelWidth96()) - 1,
                 static_cast<UINT>(std::max(0L, client.right)),
                 0,
                 0};
    ::SetScrollInfo(window_, SB_HORZ, &h, TRUE);
    // The ranges may have shrunk, so the current position is clamped again.
    scrollTo(scrollX_, scrollY_);
}

void CanPanel::scrollTo(int x, int y) {
    RECT client;
    ::GetClientRect(window_, &client);
    // The largest position is the content size minus the client size; content 3000 high in a 450
    // client allows y from 0 to 2550, and content smaller than the client allows only 0.
    x = std::clamp(x, 0, std::max(0, scale(panelWidth96()) - static_cast<int>(client.right)));
    y = std::clamp(y, 0, std::max(0, scale(panelHeight96_) - static_cast<int>(client.bottom)));
    const bool moved = x != scrollX_ || y != scrollY_;
    scrollX_ = x;
    scrollY_ = y;
    SCROLLINFO pos{sizeof pos, SIF_POS, 0, 0, 0, 0, 0};
    pos.nPos = y;
    ::SetScrollInfo(window_, SB_VERT, &pos, TRUE);
    pos.nPos = x;
    ::SetScrollInfo(window_, SB_HORZ, &pos, TRUE);
    // Only a real move invalidates the window and calls onScroll_; setting the same position again
    // does neither.
    if (moved) {
        ::InvalidateRect(window_, nullptr, FALSE);
        // Rows scrolled into sight are drawn at once, not at the next redraw tick.
        if (onScroll_)
            onScroll_();
    }
}

LRESULT CALLBACK CanPanel::windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    // WM_NCCREATE is the first message that carries the create parameters. Messages before it, and
    // messages after the destructor clears the user data, go to DefWindowProc.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<CanPanel*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<CanPanel*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return ::DefWindowProcW(window, message, w, l);
    // handle runs inside app::runGuarded; result starts at 0 and keeps that value unless handle
    // returns.
    LRESULT result = 0;
    app::runGuarded([&] { result = self->handle(message, w, l); });
    return result;
}

void CanPanel::setNotes(const std::vector<const app::CanRowNote*>& notes) {
    // Only the address is kept, not a copy; show reads and clears it.
    notes_ = &notes;
    // The panel widens once, the first time any note appears, and setNotes never narrows it again.
    if (extraWidth96_ == 0 && app::anyNote(notes)) {
        extraWidth96_ = app::kRowsWithNotesWidth - kCanPanelWidth;
        updateScrollBars();
    }
}

int CanPanel::bitAt(LPARAM point, std::size_t* row) const {
    // The short casts keep negative mouse coordinates negative. Client coordinates plus scroll
    // become 96-DPI units: at 192 DPI, y = 100 with scrollY_ = 500 gives 300.
    const int x = ::MulDiv(static_cast<short>(LOWORD(point)) + scrollX_, 96, static_cast<int>(dpi_));
    const int y = ::MulDiv(static_cast<short>(HIWORD(point)) + scrollY_, 96, static_cast<int>(dpi_));
    if (y < 0)
        return -1;
    *row = static_cast<std::size_t>(y / can::kCanRowHeight);
    return app::bitAtRowPoint(x, y % can::kCanRowHeight);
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
        // The background is not erased because paint covers the whole client, and an erase would
        // flicker.
        return TRUE; // painted whole by WM_PAINT
    case WM_SIZE:
        // A resize changes the page sizes and can clamp the scroll position; onScroll_ lets the
        // owner draw the rows that come into view.
        updateScrollBars();
        if (onScroll_)
            onScroll_();
        return 0;
    case WM_VSCROLL:
    case WM_HSCROLL: {
        const int bar = message == WM_VSCROLL ? SB_VERT : SB_HORZ;
        SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
        ::GetScrollInfo(window_, bar, &info);
        // The arrows move half a row, and a page moves by the visible client size.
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
            // nTrackPos holds the full 32-bit thumb position, unlike the 16-bit one packed in w.
            pos = info.nTrackPos;
            break;
        case SB_TOP:
            pos = 0;
            break;
        case SB_BOTTOM:
            // nMax is past the last reachable position; scrollTo clamps it to the content size
            // minus the client size.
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
    case WM_LBUTTONDOWN:
        // A press on a bit starts a selection in that row, and the mouse is captured so the drag
        // keeps going outside the window.
        markFirst_ = markLast_ = bitAt(l, &markRow_);
        if (markFirst_ >= 0)
            ::SetCapture(window_);
        return 0;
    case WM_MOUSEMOVE:
        if (markFirst_ >= 0 && ::GetCapture() == window_) {
            // The drag stays in its row: only the column counts.
            std::size_t row = 0;
            // During a drag, y is replaced by a client point inside the pressed row's bit line;
            // bitAt adds scrollY_ back, so only the mouse's x picks the bit.
            const int y = static_cast<int>(markRow_) * scale(can::kCanRowHeight) +
                          scale(can::CanRowText::kBitsY + 1) - scrollY_;
            const int bit = bitAt(MAKELPARAM(static_cast<short>(LOWORD(l)), y), &row);
            if (bit >= 0)
                markLast_ = bit;
        }
        return 0;
    case WM_LBUTTONUP: {
        // The selection is reset before the callback runs. last can be lower than first after a
        // leftward drag, because they are passed in the order they were dragged.
        const int first = markFirst_, last = markLast_;
        markFirst_ = markLast_ = -1;
        if (::GetCapture() == window_)
            ::ReleaseCapture();
        if (first >= 0 && onBitsSelected)
            onBitsSelected(markRow_, first, last);
        return 0;
    }
    case WM_CONTEXTMENU: {
        // WM_CONTEXTMENU gives screen coordinates. Only the row from bitAt is used, and points
        // above the client area are ignored.
        POINT p{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        ::ScreenToClient(window_, &p);
        std::size_t row = 0;
        bitAt(MAKELPARAM(p.x, p.y), &row);
        if (onRowMenu && p.y >= 0)
            onRowMenu(row);
        return 0;
    }
    case WM_MOUSEWHEEL:
        // One notch of WHEEL_DELTA scrolls one row height, and a positive delta (wheel forward)
        // moves toward the top.
        scrollTo(scrollX_, scrollY_ - GET_WHEEL_DELTA_WPARAM(w) * scale(can::kCanRowHeight) / WHEEL_DELTA);
        return 0;
    default:
        return ::DefWindowProcW(window_, message, w, l);
    }
}

} // namespace velsa::win32
