// What the editor and the command-line tool accept as a typed value, and the SMS command text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "params/parameter_list.h"
#include "params/validation.h"
#include "test_support.h"

namespace velsa::params::test {
namespace {

const std::string kTooShort = "Маленькая длинна текста";
const std::string kTooLong = "Превышена длинна текста";
const std::string kNotWhole = " - не является целым цислом";
const std::string kTooLittle = " - маловато будет.";
const std::string kTooMuch = " - многовато будет.";

struct Case {
    const char* key;
    std::string text;                   // UTF-8, converted to cp1251 before it is checked
    std::optional<std::string> message; // UTF-8; nullopt: accepted
};

std::optional<std::string> expected(const std::optional<std::string>& utf8) {
    return utf8 ? std::optional<std::string>(cp(*utf8)) : std::nullopt;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.key << " <- \"" << c.text << "\"";
}

class Validation : public ::testing::TestWithParam<Case> {};

TEST_P(Validation, TypedText) {
    const Case& c = GetParam();
    const Parameter* p = embedded().parameterAt(embedded().indexOfKey(c.key));
    ASSERT_NE(p, nullptr);
    auto message = validateValue(*p, cp(c.text));
    EXPECT_EQ(message, expected(c.message));
}

const std::string k32(32, 'x');
const std::string k33(33, 'x');

INSTANTIATE_TEST_SUITE_P(
    Embedded, Validation,
    ::testing::Values(
        // Strings: the empty text always passes, otherwise the length in bytes is bounded.
        Case{"PinCod", "", std::nullopt}, Case{"PinCod", "123", kTooShort},
        Case{"PinCod", "1234", std::nullopt}, Case{"PinCod", "12345", kTooLong},
        Case{"PinCod", "абвг", std::nullopt}, // 4 cp1251 bytes
        Case{"Balans", "*100#", std::nullopt}, Case{"Balans", "*10#", kTooShort},
        Case{"Balans", "*1000000#", kTooLong}, Case{"UserNumber1", "+79001234567", std::nullopt},
        Case{"UserNumber1", "89001234567", kTooShort}, Case{"UserNumber4", "+123456789012345", std::nullopt},
        Case{"UserNumber4", "+1234567890123456", kTooLong}, Case{"NameBT", "", std::nullopt},
        Case{"NameBT", k32, std::nullopt}, Case{"NameBT", k33, kTooLong},
        // Numbers: bounds inclusive, the message starts with the text exactly as typed.
        Case{"MicLevel", "1", std::nullopt}, Case{"MicLevel", "14", std::nullopt},
        Case{"MicLevel", "0", "0" + kTooLittle}, Case{"MicLevel", "15", "15" + kTooMuch},
        Case{"MicLevel", "08", std::nullopt}, Case{"MicLevel", " 8", std::nullopt},
        Case{"MicLevel", "+8", std::nullopt}, Case{"MicLevel", "12a", "12a" + kNotWhole},
        Case{"MicLevel", "1.5", "1.5" + kNotWhole}, Case{"MicLevel", "", kNotWhole},
        Case{"MicLevel", "7 ", "7 " + kNotWhole}, Case{"MicLevel", "-", "-" + kNotWhole},
        Case{"MicLevel", "0x8", "0x8" + kNotWhole}, Case{"MicLevel", "восемь", "восемь" + kNotWhole},
        Case{"MicLevel", "99999999999", "99999999999" + kNotWhole},
        Case{"AccLow", "2147483647", "2147483647" + kTooMuch},
        Case{"AccLow", "2147483648", "2147483648" + kNotWhole}, Case{"TempSens", "-100", std::nullopt},
        Case{"TempSens", "100", std::nullopt}, Case{"TempSens", "-101", "-101" + kTooLittle},
        Case{"TempSens", "101", "101" + kTooMuch},
        Case{"TempSens", "-2147483648", "-2147483648" + kTooLittle},
        Case{"TempSens", "-2147483649", "-2147483649" + kNotWhole}, Case{"AccLow", "40000", std::nullopt},
        Case{"AccLow", "40001", "40001" + kTooMuch},
        // Enums: the editor offers only list items, so any text passes here.
        Case{"AutoStart", "0", std::nullopt}, Case{"AutoStart", "12345", std::nullopt},
        Case{"AutoStart", "abc", std::nullopt}, Case{"CanMode", "", std::nullopt}));

TEST(ValidationFixture, TypesAndBoundsTheEmbeddedListDoesNotUse) {
    LoadedFixture f("implementer_choices.xml");
    const struct {
        const char* key;
        const char* text;
        std::optional<std::string> message; // UTF-8
    } cases[] = {
        {"Fraction", "anything", std::nullopt},
        {"NoType", "anything", std::nullopt},
        {"OtherWord", "anything", std::nullopt},
        {"NoBounds", "-2147483648", std::nullopt},
        {"NoBounds", "2147483647", std::nullopt},
        {"NoBounds", "x", "x" + kNotWhole},
        {"Comma", "1", "1" + kTooLittle},
        {"Comma", "2", std::nullopt},
        {"Comma", "3", "3" + kTooMuch},
        // Compared exactly, not after rounding the integer to a float.
        {"Wide", "16777216", std::nullopt},
        {"Wide", "16777217", "16777217" + kTooMuch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " <- " + c.text);
        auto message = validateValue(*f.list.parameterAt(f.list.indexOfKey(c.key)), c.text);
        EXPECT_EQ(message, expected(c.message));
    }
}

TEST(ValidationFixture, StringWithoutBoundsTakesAnyLength) {
    ParameterStruct s;
    s.type = ParameterType::String;
    EXPECT_EQ(validateValue(s, std::string(100000, 'x')), std::nullopt);
}

TEST(SmsCommand, SetPinKeyValue) {
    ParameterList list = embedded();
    list.parseSettingsText("PinCod=1234\n");
    EXPECT_EQ(smsCommandText(list, "MicLevel", "8"), "Set1234,MicLevel=8");
    EXPECT_EQ(smsCommandText(list, "NameBT", "a b=c"), "Set1234,NameBT=a b=c");
    EXPECT_EQ(smsCommandText("0000", "Out1", "6"), "Set0000,Out1=6");
    list.parseSettingsText("");
    EXPECT_EQ(smsCommandText(list, "MicLevel", ""), "Set,MicLevel=");
}

} // namespace
} // namespace velsa::params::test
