// Frame lines into records, and the change detection under the three filter modes.
#include "can/can_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace velsa::can {
namespace {

using Bytes = std::array<std::uint8_t, 8>;

// Turns a case label into a name gtest accepts, e.g. "short line" becomes "short_line"; the cast
// to unsigned char keeps std::isalnum defined for chars with the high bit set.
template <class Case> std::string caseName(const ::testing::TestParamInfo<Case>& param) {
    std::string n = param.param.name;
    for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return n;
}

// Copies the record's eight data bytes into a std::array, so EXPECT_EQ can compare two data fields
// in one check and print both on failure.
Bytes dataOf(const CanRecord& r) {
    Bytes b;
    std::copy(std::begin(r.data), std::end(r.data), b.begin());
    return b;
}

TEST(HexDigitValue, AcceptsBothCasesAndRefusesTheRest) {
    // The 22 digits pair with values by index: '0'..'9' give 0..9, and both 'a'..'f' and 'A'..'F'
    // give 10..15.
    const std::string digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(hexDigitValue(digits[i]), values[i]) << digits[i];
    // The explicit length 12 keeps both the embedded '\0' and the literal's terminating '\0' in
    // the loop. '/', ':', '@' and '`' sit just outside the digit and letter ranges, and each
    // refused char must yield 255.
    for (char c : std::string("gG/:@`\r\0 x-", 12))
        EXPECT_EQ(hexDigitValue(c), 255) << int(c);
}

// One line for parseCanLine with its expected outcome; id, length, data and timeStamp are checked
// only when accepted is true.
struct ParseCase {
    const char* name;
    std::string line;
    bool accepted;
    std::uint16_t id;
    std::uint8_t length;
    Bytes data;
    std::int32_t timeStamp;
};

class ParseCanLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCanLine, ReadsTheFixedPositions) {
    const ParseCase& c = GetParam();
    // Every field starts at a value no case expects, so a refused line can be shown to leave the
    // record exactly as it was.
    CanRecord r;
    r.id = 0x555;
    r.length = 7;
    r.timeStamp = -1;
    for (auto& b : r.data)
        b = 0x5A;
    const CanRecord before = r;
    // ASSERT ends the case here, since the field checks below mean nothing if acceptance differs.
    ASSERT_EQ(parseCanLine(r, c.line), c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(r.id, before.id);
        EXPECT_EQ(r.length, before.length);
        EXPECT_EQ(dataOf(r), dataOf(before));
        EXPECT_EQ(r.timeStamp, before.timeStamp);
        return;
    }
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(dataOf(r), c.data);
    EXPECT_EQ(r.timeStamp, c.timeStamp);
}

// In the invalid-digit cases, a bad data byte's two digits give 255*16+255 = 4335, whose low byte
// is 0xEF. Three bad id digits give 69615 = 0x10FEF, kept as 0xFEF in the 16-bit id. Four bad
// stamp digits give 1114095, which fits the 32-bit stamp. Each refused case starts with something
// other than a lowercase 't'.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseCanLine,
    ::testing::Values(
        // Well-formed lines, both cases of digits.
        ParseCase{"upper",
                  "t1238112233445566778800FF\r",
                  true,
                  0x123,
                  8,
                  {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
                  255},
        ParseCase{"lower",
                  "t7ff8aabbccddeeff00110a0b\r",
                  true,
                  0x7FF,
                  8,
                  {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11},
                  0x0A0B},
        ParseCase{"max stamp", "t00000000000000000000FFFF\r", true, 0, 0, {}, 0xFFFF},
        // The length digit does not limit the data field.
        ParseCase{"short length",
                  "t1002AABBCCDDEEFF00112233\r",
                  true,
                  0x100,
                  2,
                  {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11},
                  0x2233},
        ParseCase{"length F", "t100F00000000000000000001\r", true, 0x100, 15, {}, 1},
        // Invalid digits enter the arithmetic as 255.
        ParseCase{"bad data byte", "t1238zz00000000000000000000\r", true, 0x123, 8, {0xEF}, 0},
        ParseCase{"bad id", "txyz8000000000000000000000000\r", true, 0xFEF, 8, {}, 0},
        ParseCase{"bad length", "t123-0000000000000000000000\r", true, 0x123, 255, {}, 0},
        // A short line: everything after the carriage return is invalid, never read past the end.
        ParseCase{"short line",
                  "t1232AABB\r",
                  true,
                  0x123,
                  2,
                  {0xAA, 0xBB, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF},
                  ((255 * 16 + 255) * 16 + 255) * 16 + 255},
        ParseCase{"only t",
                  "t",
                  true,
                  0xFEF,
                  255,
                  {0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF},
                  ((255 * 16 + 255) * 16 + 255) * 16 + 255},
        // Not frame lines.
        ParseCase{"extended T", "T12345678800000000000000000000\r", false, 0, 0, {}, 0},
        ParseCase{"remote r", "r1230\r", false, 0, 0, {}, 0},
        ParseCase{"answer", "V1013\r", false, 0, 0, {}, 0},
        ParseCase{"empty answer", "\r", false, 0, 0, {}, 0}, ParseCase{"empty", "", false, 0, 0, {}, 0}),
    caseName<ParseCase>);

// resetCanRecord must clear id, data and changed, set every mask byte to 0xFF, and leave length
// and timeStamp as they were; the fill values 1, 2 and 3 make each field's reset visible.
TEST(ResetCanRecord, FullMaskNothingChangedLengthAndStampKept) {
    CanRecord r;
    r.id = 7;
    r.length = 3;
    r.timeStamp = 99;
    for (int i = 0; i < 8; ++i) {
        r.data[i] = 1;
        r.changed[i] = 2;
        r.mask[i] = 3;
    }
    resetCanRecord(r);
    EXPECT_EQ(r.id, 0);
    EXPECT_EQ(r.length, 3);
    EXPECT_EQ(r.timeStamp, 99);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(r.data[i], 0);
        EXPECT_EQ(r.changed[i], 0);
        EXPECT_EQ(r.mask[i], 0xFF);
    }
}

// One step of a sequence of frames of the same identifier against a stored record.
struct Step {
    // data and stamp form the received frame; result is what detectChanges must return for it.
    Bytes data;
    std::int32_t stamp;
    bool result;
    // changed and mask are the stored record's arrays as they must read after this step.
    Bytes changed;
    Bytes mask;
};

// One filter mode and steps applied in order to the same stored record, so each step sees the
// data, changed and mask left by the step before.
struct ChangeCase {
    const char* name;
    FilterMode mode;
    std::vector<Step> steps;
};

class DetectChanges : public ::testing::TestWithParam<ChangeCase> {};

// The mask with every bit watched, as resetCanRecord leaves it and as FilterMode::None keeps it.
constexpr Bytes kFull = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST_P(DetectChanges, FollowsTheSequence) {
    const ChangeCase& c = GetParam();
    // The stored record starts reset, with zero data and a full mask, and with length 4, while
    // each received frame has length 8; the last check of each step shows the length is never
    // copied over.
    CanRecord stored;
    resetCanRecord(stored);
    stored.id = 0x2A0;
    stored.length = 4;
    stored.timeStamp = 0;
    int n = 0;
    for (const Step& s : c.steps) {
        CanRecord received;
        resetCanRecord(received);
        received.id = 0x2A0;
        received.length = 8;
        received.timeStamp = s.stamp;
        std::copy(s.data.begin(), s.data.end(), received.data);
        // detectChanges updates stored in place; the checks that follow read its data, changed,
        // mask and timeStamp after each step.
        EXPECT_EQ(detectChanges(stored, received, c.mode), s.result) << "step " << n;
        Bytes changed, mask;
        std::copy(std::begin(stored.changed), std::end(stored.changed), changed.begin());
        std::copy(std::begin(stored.mask), std::end(stored.mask), mask.begin());
        // stored takes the received data and stamp even on steps that report no change, as the
        // false steps show.
        EXPECT_EQ(dataOf(stored), s.data) << "step " << n;
        EXPECT_EQ(changed, s.changed) << "step " << n;
        EXPECT_EQ(mask, s.mask) << "step " << n;
        EXPECT_EQ(stored.timeStamp, s.stamp) << "step " << n;
        EXPECT_EQ(stored.length, 4) << "the first frame's length stays";
        ++n;
    }
}

// Since the stored data starts at zero, each first step's changed equals its data. In Bit mode
// each changed bit leaves the mask: 0xFF without bit 0 is 0xFE, then without bit 1 it is 0xFC, and
// byte 7's bit 4 gives 0xEF. In Byte mode the whole byte's mask drops to 0, so byte 3 going from
// 0xF0 to 0xF1 is neither reported nor shown in changed, while byte 0 going to 0x80 is.
INSTANTIATE_TEST_SUITE_P(
    Sequences, DetectChanges,
    ::testing::Values(
        ChangeCase{"equal frames",
                   FilterMode::None,
                   {{{1, 2, 3, 4, 5, 6, 7, 8}, 10, true, {1, 2, 3, 4, 5, 6, 7, 8}, kFull},
                    {{1, 2, 3, 4, 5, 6, 7, 8}, 20, false, {}, kFull}}},
        ChangeCase{"none keeps reporting",
                   FilterMode::None,
                   {{{0x01}, 1, true, {0x01}, kFull},
                    {{0x00}, 2, true, {0x01}, kFull},
                    {{0x01, 0, 0, 0, 0, 0, 0, 0x80}, 3, true, {0x01, 0, 0, 0, 0, 0, 0, 0x80}, kFull}}},
        ChangeCase{"bit drops the bit",
                   FilterMode::Bit,
                   {{{0x01}, 1, true, {0x01}, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                    {{0x00}, 2, false, {}, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                    {{0x02}, 3, true, {0x02}, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                    // Bytes past the length are compared too.
                    {{0x02, 0, 0, 0, 0, 0, 0, 0x10},
                     4,
                     true,
                     {0, 0, 0, 0, 0, 0, 0, 0x10},
                     {0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF}}}},
        ChangeCase{
            "byte drops the byte",
            FilterMode::Byte,
            {{{0, 0, 0, 0x04}, 1, true, {0, 0, 0, 0x04}, {0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
             {{0, 0, 0, 0xF0}, 2, false, {}, {0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
             {{0x80, 0, 0, 0xF1}, 3, true, {0x80}, {0, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF}}}}),
    caseName<ChangeCase>);

// A frame of another identifier must return false and leave the stored stamp, data, changed and
// the partial mask 0x0F untouched, even in Bit mode.
TEST(DetectChanges, AnotherIdentifierChangesNothing) {
    CanRecord stored;
    resetCanRecord(stored);
    stored.id = 0x100;
    stored.timeStamp = 5;
    stored.data[0] = 0x11;
    stored.changed[0] = 0x01;
    stored.mask[0] = 0x0F;
    CanRecord received;
    resetCanRecord(received);
    received.id = 0x101;
    received.timeStamp = 6;
    received.data[0] = 0xEE;
    EXPECT_FALSE(detectChanges(stored, received, FilterMode::Bit));
    EXPECT_EQ(stored.timeStamp, 5);
    EXPECT_EQ(stored.data[0], 0x11);
    EXPECT_EQ(stored.changed[0], 0x01);
    EXPECT_EQ(stored.mask[0], 0x0F);
}

} // namespace
} // namespace velsa::can
