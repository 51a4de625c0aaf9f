#pragma once
// What the parameter editor does: the tree of groups and parameters, the vetoable move of the
// selection with the check of the value being edited, the value and its SMS command, saving,
// writing to the controller with the check after it, the comparison with the controller, the
// filter, the marks, and every text the window shows. Device work runs on the device worker; the
// view only shows.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/device_worker.h"
#include "app/core/ui_loop.h"
#include "params/parameter_list.h"
#include "platform/dialogs.h"

namespace velsa::app {

// The controls the layer speaks of, by their design names.
enum class EditControl {
    SaveAction, // the items of MainMenu1
    SendAction,
    CompareAction,
    CloseAction,
    ResetAction, // the item of NodeMenu, the parameter nodes' context menu
    FilterEdit,
    Tree,
    Panel1,
    GroupBox1,
    ValueEdit,
    EnumValue,
    DeviceValueLabel, // the controller's value, when it differs from the one shown
    GroupBox3,
    SmsLabel,
    GroupBox2,
    DescriptionLabel,
};

// A node of the tree by its place: the group's position among the top-level nodes and the
// parameter's among the group's children (-1: the group node itself).
struct NodeId {
    int group = -1;
    int item = -1;

    bool valid() const { return group >= 0; }
    bool isGroup() const { return group >= 0 && item < 0; }
    bool isParameter() const { return group >= 0 && item >= 0; }
    friend bool operator==(const NodeId&, const NodeId&) = default;
};

// What the tree holds: the groups in order, each with its parameters in order. Texts are UTF-8.
struct ParameterNode {
    std::string caption;
    std::string key; // shown as the node's hint
};

struct GroupNode {
    std::string caption;
    std::vector<ParameterNode> parameters;
};

// How a node looks besides its caption.
struct NodeMarks {
    bool changed = false;    // a parameter not at its default: bold
    bool differs = false;    // differs from the controller's settings (a group: holds one that does)
    std::string deviceValue; // a parameter that differs: the controller's value (UTF-8)

    friend bool operator==(const NodeMarks&, const NodeMarks&) = default;
};

// What a parameter editor window shows. Texts are UTF-8.
class ParametersEditView {
public:
    virtual ~ParametersEditView() = default;
    // The owner of the window's boxes and file questions (opaque here).
    virtual const void* owner() const = 0;
    virtual void setTitle(const std::string& text) = 0;
    // A menu item's or group box's caption, a label's text, or the text in a text box (the text box
    // reports the change as it reports typing).
    virtual void setCaption(EditControl control, const std::string& text) = 0;
    // The grey hint an empty text box shows.
    virtual void setCue(EditControl control, const std::string& text) = 0;
    virtual void showControl(EditControl control, bool visible) = 0;
    virtual void enable(EditControl control, bool enabled) = 0;
    virtual void focus(EditControl control) = 0;
    virtual void setWaitCursor(bool on) = 0;

    // The tree's nodes replaced as a whole: every node shown, unmarked and shut, none selected.
    virtual void setTree(const std::vector<GroupNode>& groups) = 0;
    virtual void setMarks(NodeId node, const NodeMarks& marks) = 0;
    virtual void setNodeVisible(NodeId node, bool visible) = 0;
    virtual void setExpanded(int group, bool open) = 0;
    // Moves the selection to the node as the user would: TreeChanging may refuse it.
    virtual void selectNode(NodeId node) = 0;

    // EnumValue's items; `selected` -1: none.
    virtual void setEnumItems(const std::vector<std::string>& items, int selected) = 0;
    virtual void selectEnumItem(int index) = 0;
    // The whole text of ValueEdit selected, and the keyboard focus back in it when it is shown.
    virtual void selectValueText() = 0;

    // Closes the window; FormCloseQuery decides first, as for every closing.
    virtual void closeWindow() = 0;
};

class ParametersEditor {
public:
    // `worker` null: there is no device object (writing stops after its question, comparing does
    // nothing). The view is told its fixed texts at once.
    ParametersEditor(ParametersEditView& view, UiLoop& ui, DeviceWorker* worker);
    // A device operation still running ends on the worker; its result is dropped.
    ~ParametersEditor();

    ParametersEditor(const ParametersEditor&) = delete;
    ParametersEditor& operator=(const ParametersEditor&) = delete;

    // The model shown; set before every showing. Not owned; its values are edited in place.
    void setParameterList(params::ParameterList* list) { list_ = list; }
    params::ParameterList* list() const { return list_; }
    const params::Parameter* current() const { return current_; }
    bool isModified() const { return modified_; }
    // A device operation of this window is under way.
    bool busy() const { return operation_; }

    // Handlers.
    void FormShow();
    // The selection is about to move to `node` (none: to nothing); false keeps it where it is.
    bool TreeChanging(NodeId node);
    // The selection moved (none: nothing is selected).
    void TreeChange(NodeId selected);
    void ValueEditChange(const std::string& text);
    // ValueEdit lost the focus to another control of the window. The commit follows once the event
    // that moved the focus is handled, unless a move in the tree or a commit took the text over.
    void ValueEditExit();
    void EnumValueChange(int index);
    void FilterEditChange(const std::string& text);
    // The context menu was asked for on `node`: true when NodeMenu is to be shown.
    bool TreeContextPopup(NodeId node);
    // Puts the parameter of the node the menu was opened on back to its default.
    void ResetActionExecute();
    void SaveActionExecute();
    void SendActionExecute();
    void CompareActionExecute();
    void CloseActionExecute();
    // Any closing of the window: waits for a device operation that runs (the window keeps
    // answering), then asks when something changed. True: the window may close.
    bool FormCloseQuery();

    // The parameter of `node` back to its default through the usual commit (the node is selected
    // first, which a rejected value being edited can refuse).
    void resetToDefault(NodeId node);

    static constexpr const char* kCaption = "Редактор параметров";
    static constexpr const char* kModifiedCaption = "Редактор параметров. Настройки изменены!";

private:
    struct SendOutcome;

    platform::Answer box(const std::string& text, const char* caption,
                         platform::Buttons buttons = platform::Buttons::Ok);
    void buildTree();
    params::Parameter* parameterOf(NodeId node) const;
    // The text of ValueEdit when the rules accept it for the current parameter, as cp1251; otherwise
    // the user is told, the text is selected and nothing comes back.
    std::optional<std::string> acceptedValue();
    void commitValueEdit();
    void storeValue(const std::string& value);
    void setValueText(const std::string& text);
    void showSmsCommand();
    void setModified(bool flag);
    std::string smsCommandText() const;
    int enumIndexOf(const std::string& value) const;

    void refreshMarks();
    void showDeviceValue();
    void setDeviceSettings(const std::string& text);
    void openBranchOf(NodeId selected);

    void begin();
    void end();
    void sent(const SendOutcome& outcome, bool editedMeanwhile);
    bool confirmed(const SendOutcome& outcome);
    void compared(int result, const std::string& problem, const std::string& text);

    ParametersEditView& view_;
    UiLoop& ui_;
    DeviceWorker* worker_;
    // Tasks posted to the UI loop and results of device work find the editor gone through this.
    std::shared_ptr<ParametersEditor*> self_;

    params::ParameterList* list_ = nullptr;
    params::Parameter* current_ = nullptr;
    const params::EnumValueList* currentEnumList_ = nullptr;
    NodeId currentNode_;
    NodeId selectedNode_; // what the tree has selected (a group or a parameter; none)
    NodeId menuNode_;
    bool modified_ = false;
    bool shown_ = false;
    bool filtering_ = false; // a filter is typed: the groups with a match stay open
    std::string valueText_;  // ValueEdit's text as the user left it (UTF-8)

    // The parameters under each group node, as indices into the list.
    std::vector<std::vector<int>> members_;
    std::vector<NodeMarks> groupMarks_;
    std::vector<std::vector<NodeMarks>> parameterMarks_;
    // The controller's settings as last read for a comparison; marks follow every change of a value.
    std::unique_ptr<params::ParameterList> deviceSettings_;

    // Counts every move in the tree and every commit, so that a commit asked for when the text box
    // lost the focus is dropped when one of them has taken the text over in the meantime.
    unsigned editSerial_ = 0;
    // Counts the values stored, so that a write knows whether one changed while it ran.
    unsigned stores_ = 0;
    bool operation_ = false;
    bool closing_ = false;
};

} // namespace velsa::app
