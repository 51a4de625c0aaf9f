// Lookups, defaults and enum texts of a loaded list.
#include <gtest/gtest.h>

#include <string>

#include "params/parameter_list.h"
#include "test_support.h"

namespace velsa::params::test {
namespace {

// Each test gets its own copy of the embedded list, so values one test sets never reach another.
class Model : public ::testing::Test {
protected:
    ParameterList list = embedded();
};

TEST_F(Model, KeysAreExactAndCaseSensitive) {
    // Keys match only exactly, so a different case, a trailing blank or the empty key gives -1. 49
    // is the last of the 50 parameters, and positions out of range give null.
    EXPECT_EQ(list.indexOfKey("PinCod"), 0);
    EXPECT_EQ(list.indexOfKey("EnableImmoBT"), 49);
    EXPECT_EQ(list.indexOfKey("pincod"), -1);
    EXPECT_EQ(list.indexOfKey("PinCod "), -1);
    EXPECT_EQ(list.indexOfKey(""), -1);
    EXPECT_EQ(list.parameterAt(-1), nullptr);
    EXPECT_EQ(list.parameterAt(list.parameterCount()), nullptr);
    EXPECT_EQ(list.groupAt(-1), nullptr);
    EXPECT_EQ(list.groupAt(list.groupCount()), nullptr);
}

TEST_F(Model, SetValueByKeyStoresWithoutValidationAndIgnoresUnknownKeys) {
    // A copy taken before the changes. Afterwards every parameter but MicLevel must hold its old
    // value, so an unknown key and a key differing only in case change nothing.
    const ParameterList before = list;
    list.setValueByKey("MicLevel", "not a number");
    EXPECT_EQ(list.parameterAt(list.indexOfKey("MicLevel"))->value, "not a number");
    list.setValueByKey("NoSuchKey", "1");
    list.setValueByKey("miclevel", "2");
    for (int i = 0; i < list.parameterCount(); ++i) {
        if (list.parameterAt(i)->key != "MicLevel") {
            EXPECT_EQ(list.parameterAt(i)->value, before.parameterAt(i)->value);
        }
    }
}

TEST_F(Model, DefaultsAreComparedAsText) {
    // isDefault compares text, so the value 08 is not the default 8 even though both read as the
    // same number.
    list.resetToDefaults();
    for (const auto& p : list.parameters())
        EXPECT_TRUE(p.isDefault()) << p.key;
    Parameter p = *list.parameterAt(list.indexOfKey("MicLevel"));
    p.value = "08";
    EXPECT_FALSE(p.isDefault());
    p.resetToDefault();
    EXPECT_EQ(p.value, "8");
    EXPECT_TRUE(p.isDefault());
}

TEST_F(Model, DisplayValue) {
    // The cases run in order on one list, so each setValueByKey stays in force for the cases after
    // it.
    list.resetToDefaults();
    list.setValueByKey("PinCod", "4321");
    const struct {
        const char* key;
        const char* value; // nullptr: leave the default
        std::string shown;
    } cases[] = {
        {"PinCod", nullptr, "4321"},
        {"MicLevel", "12", "12"},
        {"MicLevel", "abc", "abc"},
        {"CanMode", nullptr, cp("CAN выключен")},
        {"NoteKick", "3", cp("SMS и вызов активному абоненту")},
        {"NoteKick", "03", cp("SMS и вызов активному абоненту")},
        {"AutoStart", "25", cp("Ниже -25°С")},
        {"AutoStart", "7", ""},
        {"AutoStart", "x", ""},
        {"AutoStart", "", ""},
        {"NoSuchKey", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "(default)"));
        if (c.value)
            list.setValueByKey(c.key, c.value);
        // For a non-enum, displayValue returns the stored value unchecked; for an enum, the item
        // text for its code, with 03 read as 3. It returns empty text for a code the list lacks
        // (7), a non-number, an empty value or an unknown key.
        EXPECT_EQ(list.displayValue(c.key), c.shown);
    }
}

TEST(ModelFixture, EnumParameterWithoutItsListShowsNothing) {
    // The XML declares no enum lists, so Mode's list name refers to nothing and its display is
    // simply empty.
    ParameterList list =
        ParameterList::fromXml("<resources><parameters><group name=\"G\">"
                               "<parameter key=\"Mode\" type=\"enum\" enum=\"missing\" default=\"1\"/>"
                               "</group></parameters></resources>");
    list.resetToDefaults();
    EXPECT_EQ(list.findEnumList("missing"), nullptr);
    EXPECT_EQ(list.displayValue("Mode"), "");
}

TEST_F(Model, EnumLists) {
    // List names are matched with case. itemAt counts positions in the list's own order: position
    // 1 holds 99, and the last, 11, holds 25. textOfValue accepts a leading blank or plus sign,
    // but not a trailing blank or hexadecimal.
    EXPECT_EQ(list.findEnumList("NOTE_VALUE"), nullptr);
    EXPECT_EQ(list.findEnumList(""), nullptr);
    const EnumValueList* autoStart = list.findEnumList("AutoStart_type_value");
    ASSERT_NE(autoStart, nullptr);
    ASSERT_NE(autoStart->itemAt(1), nullptr);
    EXPECT_EQ(autoStart->itemAt(1)->value, 99);
    EXPECT_EQ(autoStart->itemAt(11)->value, 25);
    EXPECT_EQ(autoStart->itemAt(12), nullptr);
    EXPECT_EQ(autoStart->itemAt(-1), nullptr);
    EXPECT_EQ(autoStart->textOfValue(" 99"), cp("Запуск по команде"));
    EXPECT_EQ(autoStart->textOfValue("+24"), cp("Каждые 24 часа"));
    EXPECT_EQ(autoStart->textOfValue("99 "), "");
    EXPECT_EQ(autoStart->textOfValue("0x63"), "");
}

TEST(ModelFixture, FirstOfSameNamesWins) {
    // With duplicate keys, indexOfKey and setValueByKey reach only the first one, so the second
    // Key, at position 3, keeps its default 2. Mode and Four show texts from the first list of
    // their name.
    LoadedFixture f("duplicates.xml");
    ParameterList& list = f.list;
    list.resetToDefaults();
    EXPECT_EQ(list.indexOfKey("Key"), 0);
    list.setValueByKey("Key", "9");
    EXPECT_EQ(list.parameterAt(0)->value, "9");
    EXPECT_EQ(list.parameterAt(3)->value, "2");
    EXPECT_EQ(list.displayValue("Mode"), "first list");
    EXPECT_EQ(list.displayValue("Four"), "first four");
}

TEST(ModelFixture, ParametersOfGroupAreCopiesOfEveryGroupOfThatName) {
    LoadedFixture f("duplicates.xml");
    ParameterList& list = f.list;
    list.resetToDefaults();
    // parametersOfGroup joins the parameters of every group named Same, in order, and returns
    // copies: changing one leaves the list's own value at 1. The group name is matched with case.
    auto same = list.parametersOfGroup("Same");
    ASSERT_EQ(same.size(), 4u);
    EXPECT_EQ(same[0].key, "Key");
    EXPECT_EQ(same[1].key, "Mode");
    EXPECT_EQ(same[2].key, "Key");
    EXPECT_EQ(same[3].key, "Four");
    same[0].value = "changed";
    EXPECT_EQ(list.parameterAt(0)->value, "1");
    EXPECT_TRUE(list.parametersOfGroup("same").empty());
    EXPECT_TRUE(list.parametersOfGroup("No such group").empty());
}

TEST_F(Model, ParametersOfEmbeddedGroups) {
    // The embedded group names are all different, so the per-group counts add up to the total.
    // groupAt(5) is the sixth group, whose three parameters end with Out3.
    int total = 0;
    for (const auto& g : list.groups())
        total += static_cast<int>(list.parametersOfGroup(g.name).size());
    EXPECT_EQ(total, list.parameterCount());
    auto outputs = list.parametersOfGroup(list.groupAt(5)->name);
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[2].key, "Out3");
}

} // namespace
} // namespace velsa::params::test
