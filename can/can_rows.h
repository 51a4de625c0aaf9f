#pragma once
// What the CAN monitor's two views show, without a toolkit: the texts of one record's row, where
// they stand, the colour and weight of every bit character, the panel heights and which rows a
// visible strip of the panel covers. A view only paints what this says.
#include <cstddef>
#include <cstdint>

#include "can/can_record.h"
#include "can/can_timing.h"

namespace velsa::can {

inline constexpr int kCanRowHeight = 36;
// The capture list's panel: 30 rows and one spare.
inline constexpr int kCaptureListHeight = kCanRowHeight * 31;

enum class CanView { Table, Capture };

// Colours of the views, 0xRRGGBB.
enum class CanInk : std::uint8_t { Black, Changed, Unwatched, Faded };
inline constexpr std::uint32_t kBlackRgb = 0x000000;
inline constexpr std::uint32_t kChangedBitRgb = 0x0000FF;
inline constexpr std::uint32_t kUnwatchedCaptureRgb = 0xD0D0D0;
// A row whose identifier went silent.
inline constexpr std::uint32_t kFadedRgb = 0xA0A0A0;
std::uint32_t inkRgb(CanInk ink);

struct CanStyle {
    CanInk ink = CanInk::Black;
    bool bold = false;
    bool operator==(const CanStyle&) const = default;
};

// One record's row. Positions are pixels from the row's top left corner, each text's top left.
struct CanRowText {
    static constexpr int kHeadX = 5;
    static constexpr int kStampX = 5;
    static constexpr int kTextY = 0;
    static constexpr int kBitsY = 15;
    static constexpr int kSeparatorY = 31;
    static constexpr int byteX(int byte) { return 65 + 72 * byte; }
    static constexpr int bitX(int byte, int bit) { return 65 + 72 * byte + 8 * (7 - bit); }

    char head[16];  // identifier and length digit, black
    char stamp[16]; // time stamp, black, under the head
    int bytes = 0;  // data bytes shown: the length digit, at most the record's 8
    char byteText[8][3];
    // Under byte k, bits[k][i] is bit 7 - i, drawn at bitX(k, 7 - i) in bitStyle[k][i].
    char bits[8][8];
    CanStyle bitStyle[8][8];

    // The timing column beside the bytes: the frame count over the period.
    static constexpr int kTimingX = 645;
    char count[16];  // empty without timing
    char period[16]; // "100.0 ms"; empty until a second frame
    // Texts other than bits: black, or the faded ink of a silent identifier.
    CanStyle textStyle;
};

// Fills `row` for the record as the given view shows it. Every text starts black and regular;
// a bit that is no longer watched takes the look of the character before it (the table shows it
// as x, the capture list its value in grey). A 29-bit identifier shows its 8 digits in the head
// and its length digit before the time stamp. No timing.
void layoutCanRow(const CanRecord& record, CanView view, CanRowText& row);

// Adds the timing column to a laid-out row; a faded row draws everything in the faded ink.
void applyCanTiming(const CanRowTiming& timing, CanRowText& row);

// The identifier table's panel width: the bytes and the timing column.
inline constexpr int kCanPanelWidth = 733;

struct CanRowRange {
    std::size_t first = 0;
    std::size_t count = 0;
};

// The rows of a list of `rows` whose pixel lines top..bottom (inclusive, panel coordinates) can be
// seen; none when bottom < top.
CanRowRange visibleCanRows(int top, int bottom, std::size_t rows);

// The identifier table's panel: one row per record.
inline int tablePanelHeight(std::size_t records) {
    return static_cast<int>(records) * kCanRowHeight;
}

} // namespace velsa::can
