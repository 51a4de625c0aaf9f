// Reading a parameter description: which elements and attributes count, the description escapes,
// the answers to malformed input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "params/parameter_list.h"
#include "platform/dialogs.h"
#include "test_support.h"

namespace velsa::params::test {
namespace {

// Keys of every parameter in stored order, duplicates included, so a test can compare the whole
// sequence at once.
std::vector<std::string> keysOf(const ParameterList& list) {
    std::vector<std::string> keys;
    for (const auto& p : list.parameters())
        keys.push_back(p.key);
    return keys;
}

std::vector<std::string> listNamesOf(const ParameterList& list) {
    std::vector<std::string> names;
    for (const auto& l : list.enumLists())
        names.push_back(l.name);
    return names;
}

// On an unknown key, indexOfKey gives -1 and parameterAt gives null. The failure is then recorded
// and a default-built Parameter is returned, so the calling loop goes on to its next case instead
// of dereferencing null.
const Parameter& byKey(const ParameterList& list, std::string_view key) {
    const Parameter* p = list.parameterAt(list.indexOfKey(key));
    EXPECT_NE(p, nullptr) << key;
    // Static, so the returned reference outlives the call.
    static const Parameter none{ParameterStruct{}};
    return p ? *p : none;
}

TEST(Loader, EnumListAfterItsGroupIsFound) {
    // A list declared after the group that uses it is still found. After an empty settings text,
    // Mode shows the text of an item from that later list.
    LoadedFixture f("enum_after_group.xml");
    const EnumValueList* late = f.list.findEnumList("late");
    ASSERT_NE(late, nullptr);
    ASSERT_EQ(late->items.size(), 2u);
    f.list.parseSettingsText("");
    EXPECT_EQ(f.list.displayValue("Mode"), "on");
}

TEST(Loader, EnumWithoutNameContributesNothing) {
    // A list without a name is dropped: kept is the only list left, and it holds exactly one item.
    LoadedFixture f("enum_without_name.xml");
    EXPECT_EQ(listNamesOf(f.list), std::vector<std::string>{"kept"});
    ASSERT_EQ(f.list.enumLists()[0].items.size(), 1u);
    EXPECT_EQ(f.list.enumLists()[0].items[0].text, "one");
}

TEST(Loader, OnlyListedElementsInTheirPlacesAreRead) {
    // Elements outside their expected places are skipped without any message. Only one list with
    // one item, one group, and the parameters A and D remain.
    LoadedFixture f("misplaced_elements.xml");
    EXPECT_TRUE(f.dialogs.shown().empty());
    EXPECT_EQ(listNamesOf(f.list), std::vector<std::string>{"top"});
    ASSERT_EQ(f.list.enumLists()[0].items.size(), 1u);
    ASSERT_EQ(f.list.groups().size(), 1u);
    EXPECT_EQ(f.list.groups()[0].name, "Group");
    EXPECT_EQ(keysOf(f.list), (std::vector<std::string>{"A", "D"}));
}

TEST(Loader, AttributeNamesAreMatchedWithCase) {
    // Attribute names must match with case, and a misspelt one counts as absent. The results show
    // the fallbacks: empty key, name, description and default, type Unknown, and bounds of minus
    // and plus infinity.
    LoadedFixture f("attribute_case.xml");
    EXPECT_EQ(listNamesOf(f.list), std::vector<std::string>{"codes"});
    const EnumValueList& codes = f.list.enumLists()[0];
    // An item without a recognised value attribute is dropped, while an item without text is kept
    // with empty text.
    ASSERT_EQ(codes.items.size(), 1u) << "an item whose value attribute is spelled Value has no code";
    EXPECT_EQ(codes.items[0].value, 2);
    EXPECT_EQ(codes.items[0].text, "");

    ASSERT_EQ(f.list.groups().size(), 1u);
    EXPECT_EQ(f.list.groups()[0].name, "");
    ASSERT_EQ(f.list.parameterCount(), 2);
    const Parameter& capitalKey = *f.list.parameterAt(0);
    EXPECT_EQ(capitalKey.key, "");
    EXPECT_EQ(capitalKey.type, ParameterType::Number);

    const Parameter& capitalType = *f.list.parameterAt(1);
    EXPECT_EQ(capitalType.key, "CapitalType");
    EXPECT_EQ(capitalType.type, ParameterType::Unknown);
    EXPECT_EQ(capitalType.defaultValue, "");
    EXPECT_EQ(capitalType.min, -INFINITY);
    EXPECT_EQ(capitalType.max, INFINITY);
    EXPECT_EQ(capitalType.name, "");
    EXPECT_EQ(capitalType.description, "");
}

TEST(Loader, DescriptionEscapes) {
    // Descriptions are the only texts whose escapes are processed. Each case gives the exact text
    // the loader must produce, including where a CR LF survives.
    LoadedFixture f("escapes.xml");
    ASSERT_TRUE(f.dialogs.shown().empty());
    const struct {
        const char* key;
        std::string description;
    } cases[] = {
        {"Escape", "one\ntwo"},
        {"Continuation", "joined line"},
        {"BreakThenContinuation", "break\nnext"},
        {"DoubledBackslash", "back\\\n"},
        {"BareLf", "keep\\\non"},
        {"Indented", "a\t\tb"},
        {"Repeated", "xy"},
        {"PlainBreak", "first\r\nsecond"},
        {"Entities", "\"q\" & <> '"},
        {"Quotes", "say \"hi\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(byKey(f.list, c.key).description, c.description);
    }
}

TEST(Loader, OnlyDescriptionsHaveEscapes) {
    // The same escapes in a group's after text, a parameter's name and an item's text stay exactly
    // as written, backslashes and CR LF included.
    LoadedFixture f("escapes.xml");
    ASSERT_EQ(f.list.groups().size(), 1u);
    EXPECT_EQ(f.list.groups()[0].after, "keep \\n and \\\r\nthis");
    EXPECT_EQ(byKey(f.list, "Caption").name, "a\\nb");
    const EnumValueList* texts = f.list.findEnumList("texts");
    ASSERT_NE(texts, nullptr);
    EXPECT_EQ(texts->textOfValue("1"), "item\\ntext");
}

TEST(Loader, ChoicesForWhatTheDescriptionNeverDoes) {
    LoadedFixture f("implementer_choices.xml");
    EXPECT_TRUE(f.dialogs.shown().empty());

    // Items without a usable code are left out; the rest keep their order.
    const EnumValueList* codes = f.list.findEnumList("codes");
    ASSERT_NE(codes, nullptr);
    ASSERT_EQ(codes->items.size(), 3u);
    EXPECT_EQ(codes->items[0].value, 7);
    EXPECT_EQ(codes->items[0].text, "blanks around");
    // INT32_MIN, the lowest int32, still counts as a usable code and keeps its place between the
    // other two items.
    EXPECT_EQ(codes->items[1].value, INT32_MIN);
    EXPECT_EQ(codes->items[2].value, 3);
    EXPECT_EQ(codes->items[2].text, "");

    const struct {
        const char* key;
        ParameterType type;
        float min;
        float max;
    } cases[] = {
        {"NoType", ParameterType::Unknown, -INFINITY, INFINITY},
        {"CapitalWord", ParameterType::Unknown, 0, 9},
        {"OtherWord", ParameterType::Unknown, -INFINITY, INFINITY},
        {"NoBounds", ParameterType::Number, -INFINITY, INFINITY},
        {"Comma", ParameterType::Number, 1.5f, 2.5f},
        {"Blanks", ParameterType::Number, 3, 4},
        {"Words", ParameterType::Number, -INFINITY, INFINITY},
        {"Huge", ParameterType::Number, -INFINITY, INFINITY},
        {"Wide", ParameterType::Number, 0, 16777216},
        {"Fraction", ParameterType::Float, 0, 1},
    };
    // The count must equal the number of cases, so no parameter is added or lost beside the ones
    // checked.
    ASSERT_EQ(f.list.parameterCount(), static_cast<int>(std::size(cases)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Parameter& p = byKey(f.list, c.key);
        EXPECT_EQ(p.type, c.type);
        // Bounds are compared exactly as floats. 1.5, 2.5 and 16777216 (2 to the 24th) are values
        // a float holds without rounding.
        EXPECT_EQ(p.min, c.min);
        EXPECT_EQ(p.max, c.max);
    }
}

TEST(Loader, SameNamesAreKeptApart) {
    // Groups and keys that share a name are all kept, each in its own place in file order, with
    // nothing merged.
    LoadedFixture f("duplicates.xml");
    ASSERT_EQ(f.list.groups().size(), 3u);
    EXPECT_EQ(f.list.groups()[0].name, "Same");
    EXPECT_EQ(f.list.groups()[2].name, "Same");
    EXPECT_EQ(keysOf(f.list), (std::vector<std::string>{"Key", "Mode", "Between", "Key", "Four"}));
    EXPECT_EQ(f.list.enumLists().size(), 3u);
}

TEST(Loader, ParseErrorLeavesTheListsEmptyAndTellsTheUser) {
    // Each malformed fixture must give exactly one OK dialog captioned Ошибка. Its text is a fixed
    // prefix followed by the parser's message, and loadError holds that same text.
    const struct {
        const char* fixture;
        const char* message; // UTF-8, as the user sees it
    } cases[] = {
        {"malformed.xml", "ошибка парсера: expected >"},
        {"truncated.xml", "ошибка парсера: unexpected end of data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        LoadedFixture f(c.fixture);
        // No partial result survives: groups, lists and parameters are all empty.
        EXPECT_TRUE(f.list.groups().empty());
        EXPECT_TRUE(f.list.enumLists().empty());
        EXPECT_TRUE(f.list.parameters().empty());
        ASSERT_EQ(f.dialogs.shown().size(), 1u);
        EXPECT_EQ(f.dialogs.shown()[0].text, c.message);
        EXPECT_EQ(f.dialogs.shown()[0].caption, "Ошибка");
        EXPECT_EQ(f.dialogs.shown()[0].buttons, platform::Buttons::Ok);
        EXPECT_EQ(f.list.loadError(), c.message);

        // The empty model still works: nothing matches, nothing is produced.
        f.list.parseSettingsText("MicLevel=3\n");
        // With no parameters, parseSettingsText matches no key and formatSettingsText produces an
        // empty string.
        EXPECT_EQ(f.list.formatSettingsText(), "");
    }
}

TEST(Loader, MissingRootOrParametersGivesAnEmptyListSilently) {
    // Three inputs with nothing to load, none of which counts as an error: a document without a
    // parameters element, a root named Resources rather than resources (so the root name is
    // matched with case), and an empty text.
    const struct {
        const char* name;
        std::string xml;
    } cases[] = {
        {"no parameters element", readBytes(fixturePath("no_parameters.xml"))},
        {"root of another name", "<Resources><parameters><group name=\"G\"><parameter key=\"A\"/>"
                                 "</group></parameters></Resources>"},
        {"empty text", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScriptedDialogs dialogs;
        platform::ScopedDialogs scope(dialogs);
        // fromXml reads only the given text, so the embedded description plays no part here.
        ParameterList list = ParameterList::fromXml(c.xml);
        EXPECT_TRUE(list.groups().empty());
        EXPECT_TRUE(list.parameters().empty());
        EXPECT_TRUE(dialogs.shown().empty());
        EXPECT_TRUE(list.loadError().empty());
    }
}

} // namespace
} // namespace velsa::params::test
