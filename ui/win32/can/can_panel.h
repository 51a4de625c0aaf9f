#pragma once
// The CAN monitor's scroll box (ScrollBox1) with the drawing panel (Panel1) inside it: the rows in
// sight are put together in an off-screen DIB section from glyphs drawn once with GDI, and copied
// onto the window in one BitBlt; standard scroll bars move over the panel. What a row shows comes
// from can/can_rows.h.
#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/can/can_hacker.h"
#include "app/can/can_signals.h"
#include "can/can_record.h"
#include "can/can_rows.h"

namespace velsa::win32 {

// The panel's width at 96 DPI: eight bytes of 72 pixels after the 65 of the head, the timing column.
using can::kCanPanelWidth;

class CanPanel {
public:
    // A child of `parent` with this control ID; drawing scales with `dpi`.
    CanPanel(HWND parent, int id, UINT dpi);
    ~CanPanel();
    CanPanel(const CanPanel&) = delete;
    CanPanel& operator=(const CanPanel&) = delete;

    HWND handle() const { return window_; }
    // Asked when other rows came into sight (scrolled, resized): the owner shows the rows again.
    void setOnScroll(std::function<void()> f) { onScroll_ = std::move(f); }
    void setDpi(UINT dpi);

    // The panel becomes `panelHeight` pixels (at 96 DPI) high; the records' rows in sight are drawn
    // and copied onto the window at once. The records are read during the call only.
    void show(const std::vector<can::CanRecord>& records, can::CanView view, int panelHeight);
    // The timing of the records the next show() draws, one per record (empty: no timing column).
    void setTiming(const std::vector<can::CanRowTiming>& timing) { timing_ = timing; }
    // The comparison's found bits of the records the next show() draws (null where none), underlined
    // in app::kFoundBitRgb.
    void setMarks(const std::vector<const std::uint8_t*>& marks);

    // Scrolls so that this panel line (pixels of the current DPI) is the first in sight.
    void scrollTo(int y) { scrollTo(scrollX_, y); }
    // The first panel line in sight (pixels of the current DPI), and the rows last drawn.
    int scrollTop() const { return scrollY_; }
    int panelHeight() const { return panelHeight96_; }
    can::CanRowRange drawnRows() const { return drawn_; }
    // The last picture's pixel at a point of the panel (current DPI), as copied onto the window.
    COLORREF pictureAt(int x, int panelY) const;

    // The notes the next show() draws beside the rows (the layer's, valid until then); with any,
    // the panel widens to hold them.
    void setNotes(const std::vector<const app::CanRowNote*>& notes);
    // The rows' width at 96 DPI, wider once there are notes.
    int panelWidth96() const { return kCanPanelWidth + extraWidth96_; }
    // Bits marked by dragging over a row's bit characters (row, first bit, last bit), and a row's
    // context menu.
    std::function<void(std::size_t, int, int)> onBitsSelected;
    std::function<void(std::size_t)> onRowMenu;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);
    int scale(int px96) const { return ::MulDiv(px96, static_cast<int>(dpi_), 96); }
    void makeFonts();
    void updateScrollBars();
    void scrollTo(int x, int y);
    void paint(HDC dc);
    void ensurePicture(int width, int height);
    // The glyphs of every look, drawn once per DPI and background.
    void ensureGlyphs();
    void glyph(char c, const can::CanStyle& style, int x, int y);
    void text(int x, int y, const char* s, const can::CanStyle& style);

    static constexpr int kFirstGlyph = 32; // printable ASCII
    static constexpr int kGlyphCount = 95;
    static constexpr int kLooks = 8; // four inks, regular and bold

    HWND window_ = nullptr;
    UINT dpi_ = 96;
    HFONT regular_ = nullptr;
    HFONT bold_ = nullptr;
    int panelHeight96_ = 0;
    // The row and the bit (-1 when none) under a point of the window.
    int bitAt(LPARAM point, std::size_t* row) const;

    const std::vector<const app::CanRowNote*>* notes_ = nullptr;
    int extraWidth96_ = 0;
    std::size_t markRow_ = 0;
    int markFirst_ = -1;
    int markLast_ = -1;
    int scrollX_ = 0;
    int scrollY_ = 0;
    std::function<void()> onScroll_;

    HDC pictureDc_ = nullptr;
    HBITMAP picture_ = nullptr;
    HGDIOBJ pictureOld_ = nullptr;
    void* pictureBits_ = nullptr;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0; // allocated
    int pictureRows_ = 0;   // drawn, in pixels
    int pictureTop_ = 0;    // panel line of its first row
    can::CanRowRange drawn_;
    std::vector<can::CanRowTiming> timing_;
    std::vector<std::array<std::uint8_t, 8>> marks_;

    HDC glyphDc_ = nullptr;
    HBITMAP glyphs_ = nullptr;
    HGDIOBJ glyphsOld_ = nullptr;
    void* glyphBits_ = nullptr;
    int glyphWidth_ = 0;
    int glyphHeight_ = 0;
    int glyphsWidth_ = 0;
    UINT glyphDpi_ = 0;
    std::uint32_t glyphBackground_ = 0;
};

} // namespace velsa::win32
