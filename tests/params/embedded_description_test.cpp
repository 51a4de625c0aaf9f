// The description compiled into every program: what the controller's settings are.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "params/parameter_list.h"
#include "params/validation.h"
#include "platform/dialogs.h"
#include "platform/resources.h"
#include "test_support.h"

namespace velsa::params::test {
namespace {

using T = ParameterType;

// One parameter as the loader should produce it. enumName is empty for every parameter that is not
// an enum. min and max are compared exactly as floats, so each bound here must be a value a float
// holds without rounding.
struct ExpectedParameter {
    const char* key;
    ParameterType type;
    const char* enumName;
    const char* defaultValue;
    float min;
    float max;
};

// An expected group: its name and the text shown after it, both written in UTF-8 and passed
// through cp before being compared with the list. Its parameters are in document order; taken
// group after group, they give each parameter's flat index.
struct ExpectedGroup {
    const char* name;  // UTF-8
    const char* after; // UTF-8
    std::vector<ExpectedParameter> parameters;
};

// An expected enum list: its name and its item codes in the order the description gives them,
// which is not sorted; AutoStart_type_value puts 99 second and 24 before 5.
struct ExpectedList {
    const char* name;
    std::vector<std::int32_t> codes;
};

// The whole description in document order: every list with its codes, every group with its
// parameters, types, lists, defaults and bounds.
const struct {
    std::vector<ExpectedList> lists;
    std::vector<ExpectedGroup> groups;
} kDescription = {
    {
        {"can_mode", {0, 1, 2, 3}},
        {"lin_mode", {0, 1, 2}},
        {"input_value", {0, 1}},
        {"note_value", {0, 1, 2, 3, 4, 5, 6}},
        {"engine_type_value", {1, 2, 3, 4}},
        {"AutoStart_type_value", {0, 99, 1, 2, 3, 4, 24, 5, 10, 15, 20, 25}},
        {"ignition_type_value", {1, 2, 3, 4, 5, 6, 7}},
        {"engine_control_value", {1, 2, 3, 4}},
        {"reserve_type_value", {0, 1, 2, 3}},
        {"light_type_value", {0, 1, 2, 3}},
        {"on_off_value", {0, 1}},
        {"out_func_value",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
        {"immo_mode", {0, 1}},
        {"beep_mode", {0, 1, 2, 3}},
    },
    {
        {"Настройки связи",
         "",
         {
             {"PinCod", T::String, "", "", 4, 4},
             {"Balans", T::String, "", "", 5, 8},
             {"UserNumber1", T::String, "", "", 12, 16},
             {"UserNumber2", T::String, "", "", 12, 16},
             {"UserNumber3", T::String, "", "", 12, 16},
             {"UserNumber4", T::String, "", "", 12, 16},
             {"NameBT", T::String, "", "", 0, 32},
             {"ImmoBT", T::String, "", "", 0, 64},
             {"MicLevel", T::Number, "", "8", 1, 14},
             {"CanMode", T::Enum, "can_mode", "0", 0, 3},
             {"LinMode", T::Enum, "lin_mode", "0", 0, 2},
         }},
        {"Входные сигналы",
         "Выберите полярность входа:",
         {
             {"DoorPolarity", T::Enum, "input_value", "0", 0, 1},
         }},
        {"Оповещения",
         "",
         {
             {"NoteSecurityOn", T::Enum, "note_value", "0", 0, 6},
             {"NoteSecurityOff", T::Enum, "note_value", "0", 0, 6},
             {"NoteKick", T::Enum, "note_value", "3", 0, 6},
             {"NoteMove", T::Enum, "note_value", "3", 0, 6},
             {"NoteSlope", T::Enum, "note_value", "3", 0, 6},
             {"NoteTrunk", T::Enum, "note_value", "3", 0, 6},
             {"NoteHood", T::Enum, "note_value", "3", 0, 6},
             {"NoteDoor", T::Enum, "note_value", "3", 0, 6},
             {"NoteIgnition", T::Enum, "note_value", "3", 0, 6},
             {"NoteEngineRun", T::Enum, "note_value", "1", 0, 6},
             {"NoteEngineStop", T::Enum, "note_value", "1", 0, 6},
             {"NoteEngineNotStart", T::Enum, "note_value", "1", 0, 6},
             {"NoteAccLow", T::Enum, "note_value", "1", 0, 6},
         }},
        {"Датчики и уставки",
         "",
         {
             {"KickSens", T::Number, "", "7", 0, 9},
             {"MoveSens", T::Number, "", "7", 0, 9},
             {"SlopeSens", T::Number, "", "7", 0, 9},
             {"TempSens", T::Number, "", "0", -100, 100},
             {"AccLow", T::Number, "", "11500", 0, 40000},
         }},
        {"Автозапуск",
         "",
         {
             {"IgnitionType", T::Enum, "ignition_type_value", "1", 1, 7},
             {"EngineControl", T::Enum, "engine_control_value", "1", 1, 4},
             {"ReserveType", T::Enum, "reserve_type_value", "2", 0, 3},
             {"StarterDelay", T::Number, "", "2", 1, 20},
             {"StarterTime", T::Number, "", "2000", 600, 10000},
             {"MaxRunTime", T::Number, "", "10", 1, 30},
             {"TurboTimer", T::Number, "", "0", 0, 10},
             {"AutoStart", T::Enum, "AutoStart_type_value", "0", 1, 199},
             {"AccLowStart", T::Enum, "on_off_value", "0", 0, 1},
             {"LightSignal", T::Enum, "light_type_value", "0", 0, 3},
         }},
        {"Программируемые выходы",
         "Выберите функцию выхода:",
         {
             {"Out1", T::Enum, "out_func_value", "0", 0, 23},
             {"Out2", T::Enum, "out_func_value", "0", 0, 23},
             {"Out3", T::Enum, "out_func_value", "0", 0, 23},
         }},
        {"Постановка и снятие",
         "",
         {
             {"LockDelay", T::Number, "", "0", 0, 10000},
             {"LockTime", T::Number, "", "500", 0, 10000},
             {"UnlockTime", T::Number, "", "500", 0, 10000},
             {"UnlockCount", T::Number, "", "1", 1, 2},
             {"DoorDelay", T::Number, "", "0", 0, 100},
             {"BeepMode", T::Enum, "beep_mode", "0", 0, 3},
             {"EnableImmoBT", T::Enum, "immo_mode", "0", 0, 1},
         }},
    },
};

// ScopedDialogs is declared before the list, so any message shown while loading lands in dialogs
// and makes shown() non-empty. 50 is the sum of the seven groups' parameters in kDescription: 11,
// 1, 13, 5, 10, 3 and 7.
TEST(EmbeddedDescription, LoadsWithoutComplaint) {
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scope(dialogs);
    ParameterList list;
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_TRUE(list.loadError().empty());
    EXPECT_EQ(list.parameterCount(), 50);
}

TEST(EmbeddedDescription, ListsHoldTheirCodesInDocumentOrder) {
    // Lists are compared by position, so their names and their order must both match the
    // description.
    const auto& lists = embedded().enumLists();
    ASSERT_EQ(lists.size(), kDescription.lists.size());
    std::size_t items = 0;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(kDescription.lists[i].name);
        EXPECT_EQ(lists[i].name, kDescription.lists[i].name);
        std::vector<std::int32_t> codes;
        // Codes are gathered in stored order, and each item must also carry some text.
        for (const auto& item : lists[i].items) {
            codes.push_back(item.value);
            EXPECT_FALSE(item.text.empty());
        }
        EXPECT_EQ(codes, kDescription.lists[i].codes);
        items += lists[i].items.size();
    }
    // 83 is the sum of the fourteen lists' code counts: 4+3+2+7+4+12+7+4+4+4+2+24+2+4.
    EXPECT_EQ(items, 83u);
}

TEST(EmbeddedDescription, GroupsAndParametersAsDescribed) {
    const ParameterList& list = embedded();
    ASSERT_EQ(list.groups().size(), kDescription.groups.size());
    std::map<ParameterType, int> byType;
    // Parameters are stored flat across groups, so one running index walks them while the groups
    // are walked in order. A parameter missing from a group shifts every later key, and each of
    // those keys then fails its check.
    int index = 0;
    for (std::size_t g = 0; g < kDescription.groups.size(); ++g) {
        const ExpectedGroup& expected = kDescription.groups[g];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(list.groups()[g].name, cp(expected.name));
        EXPECT_EQ(list.groups()[g].after, cp(expected.after));
        for (const ExpectedParameter& e : expected.parameters) {
            SCOPED_TRACE(e.key);
            const Parameter* p = list.parameterAt(index++);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->key, e.key);
            EXPECT_EQ(p->type, e.type);
            EXPECT_EQ(p->enumName, e.enumName);
            EXPECT_EQ(p->defaultValue, e.defaultValue);
            EXPECT_EQ(p->min, e.min);
            EXPECT_EQ(p->max, e.max);
            // Each parameter records the name of its group as loaded, which is the same string the
            // group itself holds.
            EXPECT_EQ(p->group, list.groups()[g].name);
            EXPECT_TRUE(p->value.empty()) << "a value before any settings text was read";
            EXPECT_FALSE(p->name.empty());
            EXPECT_FALSE(p->description.empty());
            // The search is for the two characters backslash and n, which the loader must turn
            // into a line break in descriptions.
            EXPECT_EQ(p->description.find("\\n"), std::string::npos) << "an escape left unprocessed";
            EXPECT_EQ(p->description.find('\r'), std::string::npos) << "a line continuation left in";
            // Every default must be a value the editor itself would accept, and an enum default
            // one of its list's codes.
            EXPECT_EQ(validateValue(*p, p->defaultValue), std::nullopt);
            // An enum default is also looked up in its own list; textOfValue gives empty text for
            // a code the list lacks.
            if (p->type == ParameterType::Enum) {
                const EnumValueList* values = list.findEnumList(p->enumName);
                ASSERT_NE(values, nullptr);
                EXPECT_FALSE(values->textOfValue(p->defaultValue).empty());
            }
            ++byType[p->type];
        }
    }
    EXPECT_EQ(index, list.parameterCount());
    // 8 + 15 + 27 = 50. Float and Unknown must stay unused, so the description uses only
    // recognised type words.
    EXPECT_EQ(byType[ParameterType::String], 8);
    EXPECT_EQ(byType[ParameterType::Number], 15);
    EXPECT_EQ(byType[ParameterType::Enum], 27);
    EXPECT_EQ(byType[ParameterType::Float], 0);
    EXPECT_EQ(byType[ParameterType::Unknown], 0);
}

TEST(EmbeddedDescription, ExampleItemTexts) {
    // Spot checks of item texts, including the codes 99, 24 and 25, whose places in their list
    // differ from their values.
    const struct {
        const char* list;
        std::int32_t code;
        const char* text;
    } cases[] = {
        {"can_mode", 0, "CAN выключен"},
        {"note_value", 0, "Не оповещать"},
        {"note_value", 3, "SMS и вызов активному абоненту"},
        {"AutoStart_type_value", 0, "Автозапуск отключен"},
        {"AutoStart_type_value", 99, "Запуск по команде"},
        {"AutoStart_type_value", 24, "Каждые 24 часа"},
        {"AutoStart_type_value", 25, "Ниже -25°С"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const EnumValueList* list = embedded().findEnumList(c.list);
        ASSERT_NE(list, nullptr);
        // textOfValue takes the code as text, so each code is first turned into its decimal
        // string.
        EXPECT_EQ(list->textOfValue(std::to_string(c.code)), cp(c.text));
    }
}

TEST(EmbeddedDescription, FileIsCp1251WithCrLfAndTabs) {
    // The description file at the path VELSA_PARAMETER_LIST_XML names must match, byte for byte,
    // the PARAMETER_LIST resource compiled into the program.
    const std::string bytes = readBytes(VELSA_PARAMETER_LIST_XML);
    auto resource = platform::findResource("PARAMETER_LIST");
    ASSERT_TRUE(resource.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(resource->data), resource->size), bytes)
        << "the program carries another description than the file";
    // rfind with start position 0 can only match at the very beginning, so this checks that the
    // file opens with this declaration followed by CR LF.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"ANSI\"?>\r\n", 0), 0u);
    std::size_t lf = 0;
    // Every LF must follow a CR. The count makes sure that a file with no line breaks at all also
    // fails.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ++lf;
            EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at byte " << i;
        }
    }
    EXPECT_GT(lf, 0u);
    // Two blanks in a row anywhere count as blank indentation, so the text itself must not contain
    // doubled spaces either.
    EXPECT_EQ(bytes.find("  "), std::string::npos) << "indented with blanks instead of tabs";
    EXPECT_EQ(bytes.find("\xEF\xBB\xBF"), std::string::npos) << "UTF-8 byte-order mark";
    // Converting to UTF-8 and back must return the same bytes; any byte that does not survive the
    // round trip changes the result.
    EXPECT_TRUE(platform::utf8ToCp1251(platform::cp1251ToUtf8(bytes)) == bytes) << "not plain cp1251";
}

} // namespace
} // namespace velsa::params::test
