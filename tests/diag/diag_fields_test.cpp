// Reply lines to fields: the forms, units, decimal commas, on/off words (cp1251 too), words and
// numbers that are no finite value, and the lines that must stay text.
#include "diag/diag_fields.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace velsa::diag {
namespace {

struct Case {
    std::string line;
    bool field;
    std::string name;
    std::optional<double> value;
    std::string unit;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << '"' << c.line.substr(0, 60) << '"';
}

class ReadField : public ::testing::TestWithParam<Case> {};

TEST_P(ReadField, Line) {
    const Case& c = GetParam();
    const auto f = readField(c.line);
    ASSERT_EQ(f.has_value(), c.field);
    if (!f)
        return;
    EXPECT_EQ(f->name, c.name);
    EXPECT_EQ(f->unit, c.unit);
    ASSERT_EQ(f->value.has_value(), c.value.has_value());
    if (c.value) {
        EXPECT_DOUBLE_EQ(*f->value, *c.value);
    }
}

const std::string kLong(5000, '7');

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadField,
    ::testing::Values(
        // The two forms, with and without spaces and units.
        Case{"Supply: 12.6 V", true, "Supply", 12.6, "V"}, Case{"Supply:12.6V", true, "Supply", 12.6, "V"},
        Case{"U=12.6V", true, "U", 12.6, "V"}, Case{"  GSM level = -71 dBm\r", true, "GSM level", -71, "dBm"},
        Case{"Temp: 23 C", true, "Temp", 23, "C"}, Case{"Fuel: +40 %", true, "Fuel", 40, "%"},
        Case{"Count: 7", true, "Count", 7, ""}, Case{"Odo: 0012", true, "Odo", 12, ""},
        // A decimal comma, and Cyrillic names and units as they come (cp1251).
        Case{"Balance: 153,20 rub", true, "Balance", 153.2, "rub"},
        Case{"\xCD\xE0\xEF\xF0\xFF\xE6\xE5\xED\xE8\xE5: 12,1 \xC2", true,
             "\xCD\xE0\xEF\xF0\xFF\xE6\xE5\xED\xE8\xE5", 12.1, "\xC2"},
        Case{"T: 85 \xB0"
             "C",
             true, "T", 85,
             "\xB0"
             "C"},
        // Switch words count as 1 and 0, in either case; "вкл"/"выкл" in cp1251.
        Case{"Ignition: on", true, "Ignition", 1, ""}, Case{"Ignition: OFF", true, "Ignition", 0, ""},
        Case{"Armed=yes", true, "Armed", 1, ""}, Case{"Armed=No", true, "Armed", 0, ""},
        Case{"Door: true", true, "Door", 1, ""}, Case{"Door: false", true, "Door", 0, ""},
        Case{"Starter: \xE2\xEA\xEB", true, "Starter", 1, ""},
        Case{"Starter: \xC2\xDB\xCA\xCB", true, "Starter", 0, ""},
        // No finite value: a field with a gap.
        Case{"Supply: nan V", true, "Supply", std::nullopt, "V"},
        Case{"Supply: -inf", true, "Supply", std::nullopt, ""},
        Case{"X: Infinity", true, "X", std::nullopt, ""},
        Case{"Big: 1" + std::string(400, '0'), true, "Big", std::nullopt, ""},
        Case{"Tiny: 0." + std::string(400, '0') + "1", true, "Tiny", 0.0, ""},
        Case{"Huge: 1.7e308", true, "Huge", 1.7e308, ""},
        Case{"Over: 1e309 V", true, "Over", std::nullopt, "V"}, Case{"Under: 1e-400", true, "Under", 0.0, ""},
        Case{"Sci: -2.5E3 m", true, "Sci", -2500, "m"},
        Case{"Long: " + kLong, true, "Long", std::nullopt, ""},
        // Text only: no separator, no name, no number, times, versions, lists, long names and units.
        Case{"Poll 5", false, "", std::nullopt, ""}, Case{": 5", false, "", std::nullopt, ""},
        Case{"=:=", false, "", std::nullopt, ""}, Case{"State: armed", false, "", std::nullopt, ""},
        Case{"Time: 12:03:10", false, "", std::nullopt, ""},
        Case{"Version: 1.2.3", false, "", std::nullopt, ""}, Case{"List: 1,2,3", false, "", std::nullopt, ""},
        Case{"Sign: -", false, "", std::nullopt, ""}, Case{"Dot: .5", false, "", std::nullopt, ""},
        Case{"Empty:", false, "", std::nullopt, ""}, Case{"", false, "", std::nullopt, ""},
        Case{std::string(65, 'n') + ": 1", false, "", std::nullopt, ""},
        Case{"Unit: 1 " + std::string(17, 'u'), false, "", std::nullopt, ""},
        Case{kLong + ": 1", false, "", std::nullopt, ""},
        // A name that a spreadsheet would run is still the controller's name.
        Case{"=cmd|' /C calc'!A0: 1", true, "=cmd|' /C calc'!A0", 1, ""},
        Case{"@SUM(A1): 2 V", true, "@SUM(A1)", 2, "V"}));

TEST(ReadFields, RepliesInOrderTheFirstOfTwiceNamedAndTextLinesLeftOut) {
    const auto fields = readFields("Poll: 3\r\nhello\nU: 12 V\nU: 13 V\nT=20C\n\nstate: idle\nIgn: on");
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], (Field{"Poll", "", 3.0}));
    EXPECT_EQ(fields[1], (Field{"U", "V", 12.0}));
    EXPECT_EQ(fields[2], (Field{"T", "C", 20.0}));
    EXPECT_EQ(fields[3], (Field{"Ign", "", 1.0}));
}

TEST(ReadFields, ThousandsOfLines) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "F" + std::to_string(i % 3000) + ": " + std::to_string(i) + "\n";
    const auto fields = readFields(text);
    ASSERT_EQ(fields.size(), 3000u) << "each name once";
    EXPECT_EQ(fields[2999], (Field{"F2999", "", 2999.0}));
}

} // namespace
} // namespace velsa::diag
