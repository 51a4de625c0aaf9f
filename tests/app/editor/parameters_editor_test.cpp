// The parameter editor's behaviour without a toolkit: a scripted view records what the window would
// show and plays the tree as a user moves in it; boxes are scripted; the controller is the virtual one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/basic_ui_loop.h"
#include "app/core/device_worker.h"
#include "app/core/ui_thread_dialogs.h"
#include "app/editor/parameters_editor.h"
#include "params/parameter_list.h"
#include "platform/dialogs.h"
#include "platform/text_codec.h"
#include "sim/virtual_controller.h"
#include "tests/support/temp_folder.h"

namespace velsa::testing {
namespace {

using namespace std::chrono_literals;
using app::EditControl;
using app::NodeId;
using app::ParametersEditor;
using platform::Answer;
using platform::Buttons;
using ::testing::HasSubstr;

// Records what a window would show; its tree asks the editor before a move, as a real tree does.
class ScriptedView : public app::ParametersEditView {
public:
    ParametersEditor* editor = nullptr;

    const void* owner() const override { return this; }
    void setTitle(const std::string& text) override { title = text; }
    void setCaption(EditControl control, const std::string& text) override { captions[control] = text; }
    void setCue(EditControl control, const std::string& text) override { cues[control] = text; }
    void showControl(EditControl control, bool on) override { visible[control] = on; }
    void enable(EditControl control, bool on) override { enabled[control] = on; }
    void focus(EditControl control) override { focused = control; }
    void setWaitCursor(bool on) override { waitCursor = on; }
    void setTree(const std::vector<app::GroupNode>& groups) override {
        tree = groups;
        marks.clear();
        hidden.clear();
        open.clear();
        selected = {};
    }
    void setMarks(NodeId node, const app::NodeMarks& m) override { marks[key(node)] = m; }
    void setNodeVisible(NodeId node, bool on) override { hidden[key(node)] = !on; }
    void setExpanded(int group, bool on) override { open[group] = on; }
    void selectNode(NodeId node) override {
        if (editor->TreeChanging(node)) {
            selected = node;
            editor->TreeChange(node);
        }
    }
    void setEnumItems(const std::vector<std::string>& items, int index) override {
        enumItems = items;
        enumSelected = index;
    }
    void selectEnumItem(int index) override { enumSelected = index; }
    void selectValueText() override { ++valueTextSelected; }
    void closeWindow() override {
        if (editor->FormCloseQuery())
            closed = true;
    }

    bool shows(EditControl control) const {
        const auto it = visible.find(control);
        return it == visible.end() || it->second;
    }
    bool enabledNow(EditControl control) const {
        const auto it = enabled.find(control);
        return it == enabled.end() || it->second;
    }
    std::string caption(EditControl control) const {
        const auto it = captions.find(control);
        return it == captions.end() ? std::string() : it->second;
    }
    app::NodeMarks marksOf(NodeId node) const {
        const auto it = marks.find(key(node));
        return it == marks.end() ? app::NodeMarks{} : it->second;
    }
    bool isHidden(NodeId node) const {
        const auto it = hidden.find(key(node));
        return it != hidden.end() && it->second;
    }
    bool isOpen(int group) const {
        const auto it = open.find(group);
        return it != open.end() && it->second;
    }
    // The node of the parameter with this key, or of the group with this caption.
    NodeId node(const std::string& keyOrGroup) const {
        for (int g = 0; g < static_cast<int>(tree.size()); ++g) {
            const auto& group = tree[static_cast<std::size_t>(g)];
            if (group.caption == keyOrGroup)
                return {g, -1};
            for (int i = 0; i < static_cast<int>(group.parameters.size()); ++i) {
                if (group.parameters[static_cast<std::size_t>(i)].key == keyOrGroup)
                    return {g, i};
            }
        }
        ADD_FAILURE() << "no node " << keyOrGroup;
        return {};
    }

    std::string title;
    std::map<EditControl, std::string> captions;
    std::map<EditControl, std::string> cues;
    std::map<EditControl, bool> visible;
    std::map<EditControl, bool> enabled;
    std::optional<EditControl> focused;
    bool waitCursor = false;
    std::vector<app::GroupNode> tree;
    std::map<std::pair<int, int>, app::NodeMarks> marks;
    std::map<std::pair<int, int>, bool> hidden;
    std::map<int, bool> open;
    NodeId selected;
    std::vector<std::string> enumItems;
    int enumSelected = -1;
    int valueTextSelected = 0;
    bool closed = false;

private:
    static std::pair<int, int> key(NodeId node) { return {node.group, node.item}; }
};

// The editor on the embedded description, without a device object.
class EditorLayerTest : public ::testing::Test {
protected:
    explicit EditorLayerTest(app::DeviceWorker* worker = nullptr) : editor(view, loop, worker) {
        view.editor = &editor;
        editor.setParameterList(&list);
    }

    void show(const std::string& settings = {}) {
        list.parseSettingsText(settings);
        view.closed = false;
        editor.FormShow();
    }
    void select(const std::string& keyOrGroup) { view.selectNode(view.node(keyOrGroup)); }
    // The text box's text as the user types it.
    void type(const std::string& text) {
        view.captions[EditControl::ValueEdit] = text;
        editor.ValueEditChange(text);
    }
    // The focus moves from the text box to another control, and the event that moved it ends.
    void leaveTheBox() {
        editor.ValueEditExit();
        loop.runPending();
    }
    std::string value(const char* key) { return list.parameterAt(list.indexOfKey(key))->value; }
    std::string currentKey() { return editor.current() ? editor.current()->key : std::string(); }

    app::BasicUiLoop loop;
    platform::ScriptedDialogs boxes;
    app::UiThreadDialogs dialogs{loop, boxes};
    platform::ScopedDialogs useDialogs{dialogs};
    params::ParameterList list;
    ScriptedView view;
    ParametersEditor editor;
};

TEST_F(EditorLayerTest, ShowingDescribesTheModelAsATreeAndStartsUnmodified) {
    // The fixed texts are there before the first showing.
    EXPECT_EQ(view.title, "Редактор параметров");
    EXPECT_EQ(view.caption(EditControl::SaveAction), "Записать в файл");
    EXPECT_EQ(view.caption(EditControl::SendAction), "Записать в устройство");
    EXPECT_EQ(view.caption(EditControl::CompareAction), "Сравнить с устройством");
    EXPECT_EQ(view.caption(EditControl::CloseAction), "Выйти");
    EXPECT_EQ(view.caption(EditControl::ResetAction), "Сбросить к значению по умолчанию");
    EXPECT_EQ(view.caption(EditControl::GroupBox1), "Название параметра");
    EXPECT_EQ(view.caption(EditControl::GroupBox3), "Формат SMS команды для изменения параметра");
    EXPECT_EQ(view.caption(EditControl::GroupBox2), "Описание параметра");
    EXPECT_EQ(view.cues[EditControl::FilterEdit], "Поиск по названию или ключу");
    EXPECT_FALSE(view.shows(EditControl::Panel1));

    show("MicLevel=10\n");
    ASSERT_EQ(static_cast<int>(view.tree.size()), list.groupCount());
    std::size_t parameters = 0;
    for (int g = 0; g < list.groupCount(); ++g) {
        const auto& group = view.tree[static_cast<std::size_t>(g)];
        EXPECT_EQ(group.caption, platform::cp1251ToUtf8(list.groupAt(g)->name));
        const auto members = list.parametersOfGroup(list.groupAt(g)->name);
        ASSERT_EQ(group.parameters.size(), members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(group.parameters[i].caption, platform::cp1251ToUtf8(members[i].name));
            EXPECT_EQ(group.parameters[i].key, members[i].key);
        }
        parameters += group.parameters.size();
    }
    EXPECT_EQ(parameters, list.parameters().size());
    EXPECT_EQ(view.tree[0].caption, "Настройки связи");
    EXPECT_EQ(view.tree[0].parameters[8].key, "MicLevel");
    EXPECT_FALSE(view.selected.valid());
    EXPECT_FALSE(view.shows(EditControl::Panel1));
    EXPECT_EQ(view.focused, EditControl::Tree);
    EXPECT_FALSE(editor.isModified());

    // A second showing starts again, with the values the first one left.
    select("MicLevel");
    type("12");
    select("TempSens");
    ASSERT_TRUE(editor.isModified());
    editor.FormShow();
    EXPECT_FALSE(editor.isModified());
    EXPECT_EQ(view.title, "Редактор параметров");
    EXPECT_EQ(editor.current(), nullptr);
    EXPECT_FALSE(view.shows(EditControl::Panel1));
    select("MicLevel");
    EXPECT_EQ(view.caption(EditControl::ValueEdit), "12");
}

TEST_F(EditorLayerTest, ASelectedParameterShowsItsValueDescriptionAndSmsCommand) {
    show("PinCod=1234\nMicLevel=10\nNoteKick=0\n");
    const params::Parameter& mic = *list.parameterAt(list.indexOfKey("MicLevel"));

    select("MicLevel");
    ASSERT_EQ(editor.current(), &mic);
    EXPECT_TRUE(view.shows(EditControl::Panel1));
    EXPECT_TRUE(view.shows(EditControl::ValueEdit));
    EXPECT_FALSE(view.shows(EditControl::EnumValue));
    EXPECT_EQ(view.caption(EditControl::ValueEdit), "10");
    EXPECT_EQ(view.caption(EditControl::GroupBox1), "Чувствительность микрофона");
    EXPECT_EQ(view.caption(EditControl::DescriptionLabel), platform::cp1251ToUtf8(mic.description));
    EXPECT_EQ(view.caption(EditControl::SmsLabel), "Set1234,MicLevel=10");

    // The command follows each keystroke; the stored value waits for the commit.
    type("12");
    EXPECT_EQ(view.caption(EditControl::SmsLabel), "Set1234,MicLevel=12");
    EXPECT_EQ(value("MicLevel"), "10");

    select("NoteKick");
    EXPECT_EQ(value("MicLevel"), "12");
    EXPECT_TRUE(editor.isModified());
    EXPECT_EQ(view.title, "Редактор параметров. Настройки изменены!");
    EXPECT_FALSE(view.shows(EditControl::ValueEdit));
    EXPECT_TRUE(view.shows(EditControl::EnumValue));
    ASSERT_EQ(view.enumItems.size(), 7u);
    EXPECT_EQ(view.enumItems[0], "Не оповещать");
    EXPECT_EQ(view.enumSelected, 0);
    EXPECT_EQ(view.caption(EditControl::SmsLabel), "Set1234,NoteKick=0");

    // A group hides the panel, leaves no parameter selected and opens.
    select("Оповещения");
    EXPECT_FALSE(view.shows(EditControl::Panel1));
    EXPECT_EQ(editor.current(), nullptr);
    EXPECT_TRUE(view.isOpen(view.node("Оповещения").group));

    // The PIN being typed is not the one in the command.
    select("PinCod");
    type("5678");
    EXPECT_EQ(view.caption(EditControl::SmsLabel), "Set1234,PinCod=5678");
}

struct RejectCase {
    const char* key;
    const char* typed;
    const char* message;
};

class Rejections : public EditorLayerTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(Rejections, ARejectedValueKeepsTheSelectionAndIsNotStored) {
    show("NameBT=old\n");
    const RejectCase& c = GetParam();
    select(c.key);
    const NodeId at = view.selected;
    const std::string before = value(c.key);
    type(c.typed);
    select(c.key == std::string("TempSens") ? "MicLevel" : "TempSens");

    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, c.message);
    EXPECT_EQ(boxes.shown()[0].caption, "Ошибка");
    EXPECT_EQ(boxes.shown()[0].buttons, Buttons::Ok);
    EXPECT_EQ(boxes.shown()[0].owner, static_cast<const void*>(&view));
    EXPECT_EQ(view.selected, at);
    EXPECT_EQ(currentKey(), c.key);
    EXPECT_EQ(view.valueTextSelected, 1);
    EXPECT_EQ(value(c.key), before);
    EXPECT_FALSE(editor.isModified());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Rejections,
    ::testing::Values(
        RejectCase{"MicLevel", "abc", "abc - не является целым цислом"},
        RejectCase{"MicLevel", "15", "15 - многовато будет."},
        RejectCase{"TempSens", "-101", "-101 - маловато будет."},
        RejectCase{"PinCod", "123", "Маленькая длинна текста"},
        RejectCase{"PinCod", "12345", "Превышена длинна текста"},
        // A character that cp1251 cannot hold is named, never stored as "?".
        RejectCase{"NameBT", "Car☃", "Символ «☃» нельзя сохранить: его нет в кодировке Windows-1251."},
        RejectCase{"NameBT", "😀", "Символ «😀» нельзя сохранить: его нет в кодировке Windows-1251."}));

TEST_F(EditorLayerTest, ARejectedValueMustBeCorrectedBeforeLeaving) {
    // As it came from a file, without any editing.
    show("MicLevel=abc\n");
    select("MicLevel");
    select("TempSens");
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "abc - не является целым цислом");
    EXPECT_EQ(currentKey(), "MicLevel");
    // Every attempt is refused; the menu's reset of another node too.
    editor.resetToDefault(view.node("TempSens"));
    EXPECT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(currentKey(), "MicLevel");

    // Corrected, the move goes through and the value is stored.
    type("14");
    boxes.clear();
    select("TempSens");
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_EQ(currentKey(), "TempSens");
    EXPECT_EQ(value("MicLevel"), "14");
    EXPECT_TRUE(editor.isModified());
}

TEST_F(EditorLayerTest, LeavingTheTextBoxCommitsOnceTheMoveOfTheFocusIsOver) {
    show("MicLevel=10\n");
    select("MicLevel");

    // Typing the stored text again changes nothing.
    type("10");
    leaveTheBox();
    EXPECT_FALSE(editor.isModified());

    type("9");
    editor.ValueEditExit();
    EXPECT_EQ(value("MicLevel"), "10"); // not before the event that moved the focus is over
    loop.runPending();
    EXPECT_EQ(value("MicLevel"), "9");
    EXPECT_TRUE(editor.isModified());

    // A click in the tree takes the text over itself: one box, not one per focus change.
    type("abc");
    editor.ValueEditExit();
    select("TempSens");
    loop.runPending();
    EXPECT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(value("MicLevel"), "9");

    // Closing by the window's close button does not commit the text being typed.
    type("7");
    editor.ValueEditExit();
    boxes.clear();
    boxes.answer(Answer::Ok); // leave without saving
    view.closeWindow();
    loop.runPending();
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(value("MicLevel"), "9");
}

TEST_F(EditorLayerTest, PickingAnEnumItemStoresItsCode) {
    show("NoteKick=3\n");
    select("NoteKick");
    ASSERT_EQ(view.enumSelected, 3);
    editor.EnumValueChange(3); // the selected item again
    EXPECT_FALSE(editor.isModified());

    editor.EnumValueChange(4);
    EXPECT_EQ(value("NoteKick"), "4");
    EXPECT_EQ(view.caption(EditControl::ValueEdit), "4");
    EXPECT_EQ(view.caption(EditControl::SmsLabel), "Set,NoteKick=4");
    EXPECT_TRUE(editor.isModified());
    EXPECT_EQ(view.title, "Редактор параметров. Настройки изменены!");
}

// Enum values select the item whose code, written in decimal, is the value text exactly.
struct EnumCase {
    const char* value;
    int index; // -1: nothing selected
};

class EnumSelection : public ::testing::TestWithParam<EnumCase> {};

TEST_P(EnumSelection, SelectsByExactCode) {
    app::BasicUiLoop loop;
    platform::ScriptedDialogs boxes;
    platform::ScopedDialogs use(boxes);
    auto list = params::ParameterList::fromXml(R"(<resources><parameters>
        <enum name="dup"><item value="1" text="one"/><item value="2" text="two"/><item value="1" text="uno"/>
        <item value="-4" text="minus"/></enum>
        <group name="G">
            <parameter key="E" type="enum" enum="dup" default="1" name="E"/>
            <parameter key="Lost" type="enum" enum="missing" default="1" name="Lost"/>
        </group></parameters></resources>)");
    list.parseSettingsText(std::string("E=") + GetParam().value + "\n");
    ScriptedView view;
    ParametersEditor editor(view, loop, nullptr);
    view.editor = &editor;
    editor.setParameterList(&list);
    editor.FormShow();
    view.selectNode({0, 0});
    ASSERT_TRUE(view.shows(EditControl::EnumValue));
    EXPECT_EQ(view.enumItems, (std::vector<std::string>{"one", "two", "uno", "minus"}));
    EXPECT_EQ(view.enumSelected, GetParam().index);
    EXPECT_EQ(list.parameterAt(0)->value, GetParam().value); // showing changes nothing

    // A list that does not exist: an empty drop-down.
    view.selectNode({0, 1});
    EXPECT_TRUE(view.shows(EditControl::EnumValue));
    EXPECT_TRUE(view.enumItems.empty());
    EXPECT_TRUE(boxes.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, EnumSelection,
                         ::testing::Values(EnumCase{"2", 1},
                                           EnumCase{"1", 2},  // duplicate codes: the last wins
                                           EnumCase{"-4", 3}, // negative codes are written with the sign
                                           EnumCase{"01", -1}, EnumCase{"5", -1}, EnumCase{"", -1},
                                           EnumCase{"abc", -1}));

// Two groups with one name cannot be told apart: each shows the parameters of both, and a node
// stands for the parameter at its position among them.
TEST(EditorLayerGroups, SameNamedGroupsShowAllTheirParametersUnderBoth) {
    app::BasicUiLoop loop;
    platform::ScriptedDialogs boxes;
    platform::ScopedDialogs use(boxes);
    auto list = params::ParameterList::fromXml(R"(<resources><parameters>
        <group name="G"><parameter key="A" type="number" default="1" min="0" max="9" name="a"/></group>
        <group name="H"><parameter key="X" type="number" default="1" min="0" max="9" name="x"/></group>
        <group name="G"><parameter key="B" type="number" default="2" min="0" max="9" name="b"/></group>
        </parameters></resources>)");
    list.parseSettingsText("B=7\n");
    ScriptedView view;
    ParametersEditor editor(view, loop, nullptr);
    view.editor = &editor;
    editor.setParameterList(&list);
    editor.FormShow();
    ASSERT_EQ(view.tree.size(), 3u);
    for (int g : {0, 2}) {
        const auto& group = view.tree[static_cast<std::size_t>(g)];
        ASSERT_EQ(group.parameters.size(), 2u);
        EXPECT_EQ(group.parameters[0].caption, "a");
        EXPECT_EQ(group.parameters[1].caption, "b");
    }
    view.selectNode({2, 1});
    ASSERT_NE(editor.current(), nullptr);
    EXPECT_EQ(editor.current()->key, "B");
    EXPECT_EQ(view.caption(EditControl::ValueEdit), "7");
}

TEST_F(EditorLayerTest, TheFilterNarrowsTheTreeByNameOrKey) {
    show();
    struct Case {
        std::string text;
        std::vector<std::string> visible; // keys of the visible parameters
    };
    const std::vector<Case> cases = {
        {"miclev", {"MicLevel"}},
        {"МИКРОФ", {"MicLevel"}},                         // Cyrillic, other case
        {"  Чувствительность микрофона\t", {"MicLevel"}}, // blanks around it do not count
        {"usernumber", {"UserNumber1", "UserNumber2", "UserNumber3", "UserNumber4"}},
        {"нет такого", {}},
        {"☃", {}}, // a character no name can hold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        editor.FilterEditChange(c.text);
        std::vector<std::string> visible;
        std::vector<int> shownGroups;
        for (int g = 0; g < static_cast<int>(view.tree.size()); ++g) {
            bool any = false;
            const auto& group = view.tree[static_cast<std::size_t>(g)];
            for (int i = 0; i < static_cast<int>(group.parameters.size()); ++i) {
                if (!view.isHidden({g, i})) {
                    visible.push_back(group.parameters[static_cast<std::size_t>(i)].key);
                    any = true;
                }
            }
            EXPECT_EQ(view.isHidden({g, -1}), !any);
            if (any) {
                shownGroups.push_back(g);
                EXPECT_TRUE(view.isOpen(g)) << "a group with a match is open";
            }
        }
        EXPECT_EQ(visible, c.visible);
        EXPECT_EQ(shownGroups.size(), c.visible.empty() ? 0u : 1u);
    }
    editor.FilterEditChange("");
    for (int g = 0; g < static_cast<int>(view.tree.size()); ++g) {
        EXPECT_FALSE(view.isHidden({g, -1}));
        for (int i = 0; i < static_cast<int>(view.tree[static_cast<std::size_t>(g)].parameters.size()); ++i)
            EXPECT_FALSE(view.isHidden({g, i}));
    }

    // A node found by the filter still stands for its own parameter.
    list.parseSettingsText("MicLevel=10\n");
    editor.FilterEditChange("miclevel");
    select("MicLevel");
    EXPECT_EQ(currentKey(), "MicLevel");
    EXPECT_EQ(view.caption(EditControl::ValueEdit), "10");
}

TEST_F(EditorLayerTest, ChangedParametersAreMarkedAsTheyChange) {
    show("MicLevel=10\nNoteKick=3\nTempSens=00\n");
    for (const char* key : {"MicLevel", "TempSens"}) // "00" is not the default "0"
        EXPECT_TRUE(view.marksOf(view.node(key)).changed) << key;
    for (const char* key : {"NoteKick", "PinCod", "LinMode"})
        EXPECT_FALSE(view.marksOf(view.node(key)).changed) << key;
    EXPECT_FALSE(view.marksOf(view.node("Настройки связи")).changed);

    select("MicLevel");
    type("8");
    select("PinCod");
    EXPECT_FALSE(view.marksOf(view.node("MicLevel")).changed);
    type("1234");
    select("MicLevel");
    EXPECT_TRUE(view.marksOf(view.node("PinCod")).changed);
}

TEST_F(EditorLayerTest, TheContextMenuPutsTheDefaultBack) {
    show("PinCod=1234\nMicLevel=10\nNoteKick=0\n");
    // Group nodes have no menu.
    EXPECT_FALSE(editor.TreeContextPopup(view.node("Настройки связи")));
    ASSERT_TRUE(editor.TreeContextPopup(view.node("MicLevel")));
    editor.ResetActionExecute();
    EXPECT_EQ(view.selected, view.node("MicLevel"));
    EXPECT_EQ(value("MicLevel"), "8");
    EXPECT_EQ(view.caption(EditControl::ValueEdit), "8");
    EXPECT_EQ(view.caption(EditControl::SmsLabel), "Set1234,MicLevel=8");
    EXPECT_TRUE(editor.isModified());
    EXPECT_FALSE(view.marksOf(view.node("MicLevel")).changed);

    // An enum parameter gets its default code and item.
    editor.resetToDefault(view.node("NoteKick"));
    EXPECT_EQ(value("NoteKick"), "3");
    EXPECT_EQ(view.enumSelected, 3);
    EXPECT_EQ(view.caption(EditControl::SmsLabel), "Set1234,NoteKick=3");

    // At the default already: nothing changes.
    show();
    editor.resetToDefault(view.node("MicLevel"));
    EXPECT_EQ(value("MicLevel"), "8");
    EXPECT_FALSE(editor.isModified());
}

TEST_F(EditorLayerTest, SavingWritesTheSettingsTextAndEndsTheModifiedState) {
    TempFolder dir;
    show("MicLevel=10\n");
    select("NoteKick");
    editor.EnumValueChange(2);
    ASSERT_TRUE(editor.isModified());

    // Cancelled: nothing written, still modified.
    editor.SaveActionExecute();
    ASSERT_EQ(boxes.filesAsked().size(), 1u);
    EXPECT_TRUE(boxes.filesAsked()[0].save);
    EXPECT_EQ(boxes.filesAsked()[0].request.filter, "текстовые файлы настроек | *.txt");
    EXPECT_EQ(boxes.filesAsked()[0].request.defaultExtension, "txt");
    EXPECT_EQ(boxes.filesAsked()[0].owner, static_cast<const void*>(&view));
    EXPECT_TRUE(editor.isModified());

    const auto file = dir.path() / "настройки.txt";
    writeBytes(file, "old contents that are longer than the new ones\r\n");
    boxes.answerFile(file.string());
    editor.SaveActionExecute();
    EXPECT_EQ(readBytes(file), "MicLevel=10\r\nNoteKick=2\r\n");
    EXPECT_FALSE(editor.isModified());
    EXPECT_EQ(view.title, "Редактор параметров");
    EXPECT_TRUE(boxes.shown().empty()) << "no message on success";

    // Every value at its default: an empty file.
    show();
    const auto empty = dir.path() / "empty.txt";
    boxes.answerFile(empty.string());
    editor.SaveActionExecute();
    ASSERT_TRUE(std::filesystem::exists(empty));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST_F(EditorLayerTest, AFileThatCannotBeWrittenIsReportedAndTheWindowStaysModified) {
    TempFolder dir;
    show();
    select("MicLevel");
    type("9");
    const auto file = dir.path() / "missing-folder" / "s.txt";
    boxes.answerFile(file.string());
    editor.SaveActionExecute();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Ошибка");
    EXPECT_THAT(boxes.shown()[0].text, HasSubstr(file.string()));
    EXPECT_THAT(boxes.shown()[0].text, HasSubstr(std::strerror(ENOENT)));
    EXPECT_TRUE(editor.isModified());
    EXPECT_EQ(value("MicLevel"), "9");
}

TEST_F(EditorLayerTest, ARejectedTextStopsNoCommand) {
    TempFolder dir;
    show("MicLevel=10\n");
    select("MicLevel");
    type("x");
    const auto file = dir.path() / "s.txt";
    boxes.answerFile(file.string());
    editor.SaveActionExecute();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "x - не является целым цислом");
    EXPECT_EQ(readBytes(file), "MicLevel=10\r\n");

    // Writing asks its question; without a device object it stops there.
    boxes.clear();
    boxes.answer(Answer::Ok);
    editor.SendActionExecute();
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[1].text, "Записать настройки в устройство?");
    EXPECT_FALSE(editor.busy());

    // Exit closes, asking first only when something changed.
    boxes.clear();
    editor.CloseActionExecute();
    EXPECT_EQ(boxes.shown().size(), 1u);
    EXPECT_TRUE(view.closed);
}

TEST_F(EditorLayerTest, ClosingAsksOnlyWhenModified) {
    show();
    editor.CloseActionExecute();
    EXPECT_TRUE(view.closed);
    EXPECT_TRUE(boxes.shown().empty());

    show();
    select("MicLevel");
    type("9");
    // Exit commits the typed text first, then asks.
    boxes.answer(Answer::Cancel);
    editor.CloseActionExecute();
    EXPECT_EQ(value("MicLevel"), "9");
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Настройки изменены, выйти без сохранения?");
    EXPECT_EQ(boxes.shown()[0].caption, "Внимание");
    EXPECT_EQ(boxes.shown()[0].buttons, Buttons::OkCancel);
    EXPECT_FALSE(view.closed);

    boxes.answer(Answer::Ok);
    view.closeWindow();
    EXPECT_TRUE(view.closed);
}

// --- On the virtual controller, through the device worker

std::unique_ptr<B220_Device> deviceOn(const std::string& port, std::uint32_t timeoutMs) {
    auto device = std::make_unique<B220_Device>();
    device->setPortName(port);
    device->setReplyTimeout(timeoutMs);
    return device;
}

class ControllerFixture {
protected:
    ControllerFixture() {
        setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        unsetenv("VELSA_PORT");
        started = sim.start();
        port = sim.portPath();
    }

    TempFolder dir;
    sim::VirtualController sim;
    bool started = false;
    std::string port;
    std::uint32_t timeoutMs = 1000;
};

class EditorOnController : public ControllerFixture, public EditorLayerTest {
protected:
    EditorOnController() : EditorLayerTest(&worker) {}

    void SetUp() override { ASSERT_TRUE(started) << sim.error(); }

    // Runs the UI loop until the window's device work is over.
    void waitIdle() {
        ASSERT_TRUE(loop.runUntil([&] { return !editor.busy(); }, 10s));
    }

    void send(Answer answer = Answer::Ok) {
        boxes.answer(answer);
        editor.SendActionExecute();
        waitIdle();
    }

    bool settingsWritten() const {
        for (const auto& f : sim.received()) {
            if ((f.typeWord & 0x7FFF) == 201)
                return true;
        }
        return false;
    }

    app::DeviceWorker worker{loop, [this] { return deviceOn(port, timeoutMs); }};
};

TEST_F(EditorOnController, WritingRunsOffTheUiThreadWithTheDeviceCommandsOff) {
    sim.setSettings("MicLevel=3\n");
    sim.setFaults({.delay = 100ms});
    show("MicLevel=10\n");
    select("MicLevel");
    type("12");

    boxes.answer(Answer::Ok);
    editor.SendActionExecute();
    // The question was answered; the write is under way and nothing can start another one.
    EXPECT_TRUE(editor.busy());
    EXPECT_TRUE(view.waitCursor);
    EXPECT_FALSE(view.enabledNow(EditControl::SendAction));
    EXPECT_FALSE(view.enabledNow(EditControl::CompareAction));
    EXPECT_TRUE(view.enabledNow(EditControl::SaveAction));
    EXPECT_EQ(view.caption(EditControl::SendAction), "Записать в устройство");
    editor.SendActionExecute();
    editor.CompareActionExecute();
    EXPECT_EQ(boxes.shown().size(), 1u);
    waitIdle();

    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[0].text, "Записать настройки в устройство?");
    EXPECT_EQ(boxes.shown()[0].caption, "Внимание");
    EXPECT_EQ(boxes.shown()[0].buttons, Buttons::OkCancel);
    EXPECT_EQ(boxes.shown()[1].text, "Настройки записаны.");
    EXPECT_EQ(boxes.shown()[1].caption, "Сообщение");
    EXPECT_EQ(boxes.shown()[1].owner, static_cast<const void*>(&view));
    EXPECT_EQ(sim.settings(), "MicLevel=12\n"); // the typed text was committed first
    EXPECT_EQ(sim.requestCount(), 2u);          // the write and its read-back, nothing more
    EXPECT_FALSE(editor.isModified());
    EXPECT_FALSE(view.waitCursor);
    EXPECT_TRUE(view.enabledNow(EditControl::SendAction));
    EXPECT_TRUE(view.enabledNow(EditControl::CompareAction));
}

TEST_F(EditorOnController, WritingAtDefaultsSendsTheEmptyTextAndACancelSendsNothing) {
    sim.setSettings("MicLevel=3\n");
    show("MicLevel=10\n");
    send(Answer::Cancel);
    EXPECT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(sim.requestCount(), 0u);
    EXPECT_FALSE(editor.isModified());

    show();
    send();
    EXPECT_TRUE(settingsWritten());
    EXPECT_EQ(sim.settings(), "");
    EXPECT_FALSE(editor.isModified());
}

TEST_F(EditorOnController, AFailedWriteKeepsTheModifiedState) {
    sim.setFaults({.silent = true});
    timeoutMs = 150;
    worker.replaceDevice();
    for (bool modifiedBefore : {false, true}) {
        SCOPED_TRACE(modifiedBefore);
        boxes.clear();
        show("MicLevel=10\n");
        if (modifiedBefore) {
            select("MicLevel");
            type("11");
            select("TempSens");
        }
        const std::string titleBefore = view.title;
        send();
        ASSERT_EQ(boxes.shown().size(), 2u);
        EXPECT_EQ(boxes.shown()[1].text, "Устройство не подключено или занято");
        EXPECT_EQ(boxes.shown()[1].caption, "Ошибка");
        EXPECT_EQ(editor.isModified(), modifiedBefore);
        EXPECT_EQ(view.title, titleBefore);
    }
}

TEST_F(EditorOnController, APortThatWillNotOpenIsNamedWithItsReason) {
    port = (dir.path() / "no-such-port").string();
    worker.replaceDevice();
    show("MicLevel=10\n");
    send();
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[1].caption, "Ошибка");
    EXPECT_THAT(boxes.shown()[1].text, ::testing::StartsWith("Устройство не подключено или занято\n"));
    EXPECT_GT(boxes.shown()[1].text.size(), std::string("Устройство не подключено или занято\n").size());
    EXPECT_FALSE(editor.isModified());
}

TEST_F(EditorOnController, AValueChangedWhileTheWriteRunsLeavesTheWindowModified) {
    sim.setFaults({.delay = 200ms});
    show("MicLevel=10\n");
    select("MicLevel");
    boxes.answer(Answer::Ok);
    editor.SendActionExecute();
    ASSERT_TRUE(editor.busy());
    type("11");
    select("TempSens");
    waitIdle();
    EXPECT_EQ(boxes.shown().back().text, "Настройки записаны.");
    EXPECT_EQ(sim.settings(), "MicLevel=10\n");
    EXPECT_TRUE(editor.isModified());
    EXPECT_EQ(view.title, "Редактор параметров. Настройки изменены!");
}

TEST_F(EditorOnController, AWriteTheControllerDidNotKeepIsAnErrorAndStaysModified) {
    sim.setSettings("MicLevel=3\n");
    sim.setFaults({.keepsOldSettings = true});
    show("MicLevel=10\nAutoStart=24\n");
    select("MicLevel");
    type("12");
    send();
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[1].caption, "Ошибка");
    EXPECT_EQ(boxes.shown()[1].text, "Устройство подтвердило запись, но хранит другие значения:\n"
                                     "MicLevel: записано «12», в устройстве «3»\n"
                                     "AutoStart: записано «24 (Каждые 24 часа)», в устройстве «0 "
                                     "(Автозапуск отключен)»");
    EXPECT_TRUE(editor.isModified());
    // The tree shows which ones, and the values stay as the user left them.
    EXPECT_TRUE(view.marksOf(view.node("MicLevel")).differs);
    EXPECT_EQ(view.marksOf(view.node("MicLevel")).deviceValue, "3");
    EXPECT_TRUE(view.marksOf(view.node("AutoStart")).differs);
    EXPECT_FALSE(view.marksOf(view.node("TempSens")).differs);
    EXPECT_EQ(value("MicLevel"), "12");

    // Unedited settings that the controller did not keep are not left as if they were safe.
    show("MicLevel=10\n");
    boxes.clear();
    send();
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[1].caption, "Ошибка");
    EXPECT_TRUE(editor.isModified());

    // Once the controller keeps what it is sent, the write is confirmed and the marks go.
    sim.setFaults({});
    boxes.clear();
    send();
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[1].text, "Настройки записаны.");
    EXPECT_FALSE(editor.isModified());
    EXPECT_FALSE(view.marksOf(view.node("MicLevel")).differs);
}

TEST_F(EditorOnController, AWriteThatCannotBeReadBackIsNotConfirmed) {
    sim.setFaults({.dropNth = 2}); // the write is answered, the read-back is not
    timeoutMs = 150;
    worker.replaceDevice();
    show("MicLevel=10\n");
    select("MicLevel");
    type("12");
    send();
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[1].caption, "Ошибка");
    EXPECT_EQ(boxes.shown()[1].text, "Настройки записаны, но прочитать их обратно для проверки не удалось.");
    EXPECT_TRUE(editor.isModified());
    EXPECT_EQ(sim.settings(), "MicLevel=12\n");
}

TEST_F(EditorOnController, CompareMarksTheDifferencesAndChangesNoValue) {
    sim.setSettings("MicLevel=12\nAutoStart=24\nTempSens=5\n");
    const std::string shown = "MicLevel=10\nAutoStart=99\nTempSens=05\nNoteKick=0\n";
    show(shown);
    const std::string before = list.formatSettingsText();
    editor.CompareActionExecute();
    EXPECT_TRUE(view.waitCursor);
    EXPECT_FALSE(view.enabledNow(EditControl::SendAction));
    waitIdle();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Сообщение");
    EXPECT_EQ(boxes.shown()[0].text,
              "Отличий от настроек устройства: 3.\nОтличающиеся параметры отмечены в дереве цветом.");
    for (const char* key : {"MicLevel", "AutoStart", "NoteKick"})
        EXPECT_TRUE(view.marksOf(view.node(key)).differs) << key;
    for (const char* key : {"TempSens", "PinCod", "LinMode"}) // 5 and 05 are one number
        EXPECT_FALSE(view.marksOf(view.node(key)).differs) << key;
    EXPECT_EQ(view.marksOf(view.node("MicLevel")).deviceValue, "12");
    // The groups holding a difference are marked and open, the others not.
    const int micGroup = view.node("MicLevel").group;
    EXPECT_TRUE(view.marksOf({micGroup, -1}).differs);
    EXPECT_TRUE(view.isOpen(micGroup));
    const int sensorGroup = view.node("TempSens").group;
    EXPECT_FALSE(view.marksOf({sensorGroup, -1}).differs);
    EXPECT_FALSE(view.isOpen(sensorGroup));
    // Nothing changed and nothing was sent: one read.
    EXPECT_EQ(list.formatSettingsText(), before);
    EXPECT_FALSE(editor.isModified());
    ASSERT_EQ(sim.received().size(), 1u);
    EXPECT_EQ(sim.received()[0].typeWord & 0x7FFF, 200);

    // The selected parameter says what the controller holds.
    select("AutoStart");
    EXPECT_TRUE(view.shows(EditControl::DeviceValueLabel));
    EXPECT_EQ(view.caption(EditControl::DeviceValueLabel), "В устройстве: 24 (Каждые 24 часа)");
    select("TempSens");
    EXPECT_FALSE(view.shows(EditControl::DeviceValueLabel));
    // Taking the controller's value over removes the mark.
    select("MicLevel");
    type("12");
    select("TempSens");
    EXPECT_FALSE(view.marksOf(view.node("MicLevel")).differs);
    EXPECT_TRUE(view.marksOf(view.node("AutoStart")).differs);

    // A new showing starts without a comparison.
    show(shown);
    EXPECT_FALSE(view.marksOf(view.node("AutoStart")).differs);
}

TEST_F(EditorOnController, CompareWithEqualSettingsOrAnUnreachableController) {
    sim.setSettings("MicLevel=12\n");
    show("MicLevel=12\n");
    editor.CompareActionExecute();
    waitIdle();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Настройки совпадают с настройками устройства.");

    boxes.clear();
    sim.setFaults({.silent = true});
    timeoutMs = 150;
    worker.replaceDevice();
    editor.CompareActionExecute();
    waitIdle();
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Ошибка");
    EXPECT_EQ(boxes.shown()[0].text, "Устройство не подключено или занято");
    EXPECT_FALSE(view.marksOf(view.node("MicLevel")).differs);
}

TEST_F(EditorOnController, ClosingDuringAWriteWaitsForItWithoutFreezingAndStartsNothingNew) {
    sim.setFaults({.delay = 300ms});
    show("MicLevel=10\n");
    select("MicLevel");
    type("12");
    boxes.answer(Answer::Ok);
    editor.SendActionExecute();
    ASSERT_TRUE(editor.busy());

    // While the close waits, the loop keeps going: timers tick, and a second close or another
    // write asked for meanwhile are refused.
    int ticks = 0;
    bool secondCloseRefused = false;
    std::unique_ptr<app::Timer> probe;
    probe = loop.makeTimer([&] {
        if (++ticks == 3) {
            secondCloseRefused = !editor.FormCloseQuery();
            editor.SendActionExecute();
            editor.CompareActionExecute();
        }
        probe->start(5);
    });
    probe->start(5);
    view.closeWindow();
    probe->stop();

    EXPECT_TRUE(view.closed);
    EXPECT_FALSE(editor.busy());
    EXPECT_GE(ticks, 10);
    EXPECT_TRUE(secondCloseRefused);
    // The write's result was shown; it was written, so closing asked nothing more.
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[1].text, "Настройки записаны.");
    EXPECT_EQ(sim.settings(), "MicLevel=12\n");
    EXPECT_EQ(sim.requestCount(), 2u);
}

TEST_F(EditorOnController, ClosingDuringAFailedWriteStillAsksAboutTheChanges) {
    sim.setFaults({.silent = true});
    timeoutMs = 200;
    worker.replaceDevice();
    show("MicLevel=10\n");
    select("MicLevel");
    type("12");
    boxes.answer(Answer::Ok);
    editor.SendActionExecute();
    boxes.answer(Answer::Ok);     // the failure's box
    boxes.answer(Answer::Cancel); // stay
    view.closeWindow();
    EXPECT_FALSE(editor.busy());
    EXPECT_FALSE(view.closed);
    ASSERT_EQ(boxes.shown().size(), 3u);
    EXPECT_EQ(boxes.shown()[1].text, "Устройство не подключено или занято");
    EXPECT_EQ(boxes.shown()[2].text, "Настройки изменены, выйти без сохранения?");
}

} // namespace
} // namespace velsa::testing
