// Reading a settings text into the model and producing it again.
#include <gtest/gtest.h>

#include <string>

#include "params/parameter_list.h"
#include "test_support.h"

namespace velsa::params::test {
namespace {

using namespace std::string_literals;

struct Case {
    const char* name;
    std::string text;     // read into the model
    std::string produced; // what the model produces afterwards
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SettingsText : public ::testing::TestWithParam<Case> {
protected:
    ParameterList list = embedded();
};

TEST_P(SettingsText, ReadThenProduce) {
    const Case& c = GetParam();
    // Values from an earlier text must never survive a new one.
    list.parseSettingsText("MicLevel=1\nNoteKick=0\nNameBT=old\n");
    list.parseSettingsText(c.text);
    EXPECT_EQ(list.formatSettingsText(), c.produced);
    // What was produced reads back to itself.
    list.parseSettingsText(list.formatSettingsText());
    EXPECT_EQ(list.formatSettingsText(), c.produced);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsText,
    ::testing::Values(
        Case{"empty text gives the defaults", "", ""},
        Case{"example in description order", "NoteKick=0\r\nMicLevel=10\r\n", "MicLevel=10\nNoteKick=0\n"},
        Case{"value with further equals signs", "NameBT=a=b\n", "NameBT=a=b\n"},
        Case{"empty value", "MicLevel=\n", "MicLevel=\n"},
        Case{"empty value at a default that is empty", "NameBT=\n", ""},
        Case{"blank before the equals sign", "MicLevel =3\n", ""},
        Case{"blank before the key", " MicLevel=3\n", ""},
        Case{"blanks belong to the value", "NameBT= a b \n", "NameBT= a b \n"},
        Case{"line without equals sign", "MicLevel\nMicLevel 3\n", ""},
        Case{"blank and CR-only lines", "\n\n\r\r\r\nMicLevel=3\r\r\n\n", "MicLevel=3\n"},
        Case{"second value wins", "MicLevel=3\nMicLevel=4\n", "MicLevel=4\n"},
        Case{"key in other case", "miclevel=3\nMICLEVEL=4\n", ""},
        Case{"unknown key is dropped", "Unknown=1\nMicLevel=3\n", "MicLevel=3\n"},
        Case{"value equal to the default", "MicLevel=8\nNoteKick=3\n", ""},
        Case{"same number in another spelling", "MicLevel=08\n", "MicLevel=08\n"},
        Case{"CR line ends", "MicLevel=3\rKickSens=2\r", "MicLevel=3\nKickSens=2\n"},
        Case{"LF line ends", "MicLevel=3\nKickSens=2\n", "MicLevel=3\nKickSens=2\n"},
        Case{"CR LF line ends", "MicLevel=3\r\nKickSens=2\r\n", "MicLevel=3\nKickSens=2\n"},
        Case{"no line end after the last line", "MicLevel=3", "MicLevel=3\n"},
        Case{"rule-breaking values are stored", "MicLevel=abc\nAutoStart=77\nPinCod=1\n",
             "PinCod=1\nMicLevel=abc\nAutoStart=77\n"},
        Case{"NUL ends the text", "MicLevel=3\n\0KickSens=2\n"s, "MicLevel=3\n"},
        Case{"cp1251 value", "NameBT=\xcc\xee\xe9\n", "NameBT=\xcc\xee\xe9\n"},
        Case{"keys in any order come out in description order",
             "EnableImmoBT=1\nPinCod=1234\nBalans=*100#\nUserNumber1=+79001234567\nMicLevel=9\n"
             "Out3=23\nAutoStart=99\n",
             "PinCod=1234\nBalans=*100#\nUserNumber1=+79001234567\nMicLevel=9\nAutoStart=99\nOut3=23\n"
             "EnableImmoBT=1\n"}));

TEST(SettingsTextModel, ReadingResetsEveryValueFirst) {
    ParameterList list = embedded();
    list.parseSettingsText("MicLevel=3\n");
    list.parseSettingsText("KickSens=1\n");
    for (const auto& p : list.parameters()) {
        EXPECT_EQ(p.value, p.key == "KickSens" ? "1" : p.defaultValue) << p.key;
    }
}

TEST(SettingsTextModel, ParameterSetBackToItsDefaultVanishes) {
    ParameterList list = embedded();
    list.parseSettingsText("MicLevel=3\nKickSens=1\n");
    list.setValueByKey("MicLevel", "8");
    EXPECT_EQ(list.formatSettingsText(), "KickSens=1\n");
}

} // namespace
} // namespace velsa::params::test
