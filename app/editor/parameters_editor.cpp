#include "app/editor/parameters_editor.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include "app/core/common_texts.h"
#include "app/main/port_problem.h"
#include "app/main/settings_handover.h"
#include "params/settings_diff.h"
#include "params/settings_file.h"
#include "params/validation.h"
#include "platform/text_codec.h"
#include "platform/utf8.h"
#include "safety/verify.h"

namespace velsa::app {

using params::Parameter;
using params::ParameterType;
using platform::Answer;
using platform::Buttons;

namespace {

// At most this many keys are listed in a box; the rest are counted.
constexpr std::size_t kKeysListed = 15;

// A write and its read-back, each within the reply time-out, with room: closing waits no longer.
constexpr std::chrono::milliseconds kLongestOperation(2 * B220_Device::kDefaultReplyTimeoutMs + 5000);

constexpr EditControl kDeviceControls[] = {EditControl::SendAction, EditControl::CompareAction};

std::string utf8(std::string_view cp1251) {
    return platform::cp1251ToUtf8(cp1251);
}

// The capital and small letters of cp1251 outside the runs A-Z and А-Я: Ђ Ѓ Љ Њ Ќ Ћ Џ Ў Ј Ґ Ё Є Ї І Ѕ.
constexpr std::pair<unsigned char, unsigned char> kOtherCapitals[] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
    {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
    {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

// Lower case of a cp1251 letter, so that the filter finds a name typed in either case.
char lowerCp1251(char c) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDF))
        return static_cast<char>(u + 0x20);
    for (const auto& [capital, small] : kOtherCapitals) {
        if (u == capital)
            return static_cast<char>(small);
    }
    return c;
}

std::string folded(std::string_view cp1251) {
    std::string out(cp1251);
    for (char& c : out)
        c = lowerCp1251(c);
    return out;
}

// Without the blanks around it (ASCII white space and the no-break space).
std::string trimmed(std::string_view text) {
    const auto blankAt = [&](std::size_t i, bool fromEnd) -> std::size_t {
        const char c = text[i];
        if (c == ' ' || (c >= '\t' && c <= '\r'))
            return 1;
        if (!fromEnd && c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0')
            return 2;
        if (fromEnd && c == '\xA0' && i > 0 && text[i - 1] == '\xC2')
            return 2;
        return 0;
    };
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = blankAt(begin, false);
        if (n == 0)
            break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t n = blankAt(end - 1, true);
        if (n == 0)
            break;
        end -= n;
    }
    return std::string(text.substr(begin, end - begin));
}

} // namespace

struct ParametersEditor::SendOutcome {
    int result = 0;
    std::string problem; // the box text with the port's reason, when the write or the read-back failed
    bool checked = false;
    safety::VerifyOutcome check;
};

ParametersEditor::ParametersEditor(ParametersEditView& view, UiLoop& ui, DeviceWorker* worker)
    : view_(view), ui_(ui), worker_(worker), self_(std::make_shared<ParametersEditor*>(this)) {
    view_.setTitle(kCaption);
    view_.setCaption(EditControl::SaveAction, "Записать в файл");
    view_.setCaption(EditControl::SendAction, "Записать в устройство");
    view_.setCaption(EditControl::CompareAction, "Сравнить с устройством");
    view_.setCaption(EditControl::CloseAction, "Выйти");
    view_.setCaption(EditControl::ResetAction, "Сбросить к значению по умолчанию");
    view_.setCue(EditControl::FilterEdit, "Поиск по названию или ключу");
    view_.setCaption(EditControl::GroupBox1, "Название параметра");
    view_.setCaption(EditControl::GroupBox3, "Формат SMS команды для изменения параметра");
    view_.setCaption(EditControl::GroupBox2, "Описание параметра");
    view_.showControl(EditControl::EnumValue, false);
    view_.showControl(EditControl::DeviceValueLabel, false);
    // The value panel waits for a parameter to be selected.
    view_.showControl(EditControl::Panel1, false);
}

// A result still on its way finds the editor gone and is dropped; the worker ends the job itself.
ParametersEditor::~ParametersEditor() = default;

Answer ParametersEditor::box(const std::string& text, const char* caption, Buttons buttons) {
    return platform::dialogs().show(text, caption, buttons, view_.owner());
}

void ParametersEditor::FormShow() {
    shown_ = true;
    current_ = nullptr;
    currentEnumList_ = nullptr;
    currentNode_ = {};
    menuNode_ = {};
    setModified(false);
    filtering_ = false;
    view_.setCaption(EditControl::FilterEdit, "");
    // A comparison belongs to the settings it was made on: a new showing starts without one.
    deviceSettings_.reset();
    view_.showControl(EditControl::DeviceValueLabel, false);
    buildTree();
    view_.showControl(EditControl::Panel1, false);
    view_.focus(EditControl::Tree);
}

void ParametersEditor::buildTree() {
    members_.clear();
    std::vector<GroupNode> groups;
    if (list_) {
        const auto& parameters = list_->parameters();
        for (const auto& group : list_->groups()) {
            GroupNode node{utf8(group.name), {}};
            // Each parameter of the group in list order. Groups of one name cannot be told apart:
            // each shows the parameters of both.
            std::vector<int> members;
            for (int i = 0; i < static_cast<int>(parameters.size()); ++i) {
                const Parameter& p = parameters[static_cast<std::size_t>(i)];
                if (p.group != group.name)
                    continue;
                node.parameters.push_back({utf8(p.name), utf8(p.key)});
                members.push_back(i);
            }
            groups.push_back(std::move(node));
            members_.push_back(std::move(members));
        }
    }
    groupMarks_.assign(members_.size(), NodeMarks{});
    parameterMarks_.clear();
    for (const auto& members : members_)
        parameterMarks_.emplace_back(members.size(), NodeMarks{});
    selectedNode_ = {};
    view_.setTree(groups);
    refreshMarks();
}

Parameter* ParametersEditor::parameterOf(NodeId node) const {
    if (!list_ || !node.isParameter() || node.group >= static_cast<int>(members_.size()))
        return nullptr;
    const auto& members = members_[static_cast<std::size_t>(node.group)];
    if (node.item >= static_cast<int>(members.size()))
        return nullptr;
    return list_->parameterAt(members[static_cast<std::size_t>(node.item)]);
}

bool ParametersEditor::TreeChanging(NodeId node) {
    ++editSerial_;
    if (current_) {
        const std::optional<std::string> text = acceptedValue();
        if (!text)
            return false;
        storeValue(*text);
    }
    if (!node.valid())
        return true;
    if (node.isGroup()) {
        view_.showControl(EditControl::Panel1, false);
        current_ = nullptr;
        currentNode_ = node;
        return true;
    }
    Parameter* p = parameterOf(node);
    if (!p)
        return true;
    current_ = p;
    currentNode_ = node;
    view_.showControl(EditControl::Panel1, true);
    view_.setEnumItems({}, -1);
    view_.setCaption(EditControl::DescriptionLabel, utf8(p->description));
    setValueText(utf8(p->value));
    view_.setCaption(EditControl::GroupBox1, utf8(p->name));
    showDeviceValue();
    if (p->type == ParameterType::Enum) {
        currentEnumList_ = list_->findEnumList(p->enumName);
        std::vector<std::string> items;
        if (currentEnumList_) {
            for (const auto& item : currentEnumList_->items)
                items.push_back(utf8(item.text));
        }
        view_.setEnumItems(items, enumIndexOf(p->value));
        view_.showControl(EditControl::ValueEdit, false);
        view_.showControl(EditControl::EnumValue, true);
    } else {
        view_.showControl(EditControl::ValueEdit, true);
        view_.showControl(EditControl::EnumValue, false);
    }
    return true;
}

void ParametersEditor::TreeChange(NodeId selected) {
    selectedNode_ = selected;
    openBranchOf(selected);
}

void ParametersEditor::openBranchOf(NodeId selected) {
    // The tree expands by itself: the selected node's group is open and every other one shut. While
    // a filter is typed the groups with a match stay open instead. A refused move never gets here.
    if (filtering_)
        return;
    for (int g = 0; g < static_cast<int>(members_.size()); ++g)
        view_.setExpanded(g, g == selected.group);
}

int ParametersEditor::enumIndexOf(const std::string& value) const {
    // Exact text of the code: with duplicate codes the last wins, and "03" matches nothing.
    int selected = -1;
    if (currentEnumList_) {
        for (int i = 0; i < static_cast<int>(currentEnumList_->items.size()); ++i) {
            if (std::to_string(currentEnumList_->items[static_cast<std::size_t>(i)].value) == value)
                selected = i;
        }
    }
    return selected;
}

void ParametersEditor::ValueEditChange(const std::string& text) {
    valueText_ = text;
    showSmsCommand();
}

void ParametersEditor::setValueText(const std::string& text) {
    valueText_ = text;
    view_.setCaption(EditControl::ValueEdit, text);
    showSmsCommand();
}

void ParametersEditor::showSmsCommand() {
    view_.setCaption(EditControl::SmsLabel, smsCommandText());
}

std::string ParametersEditor::smsCommandText() const {
    if (!current_ || !list_)
        return {};
    // The typed text goes in as it stands; only the stored PIN and the key come from the model.
    return utf8(params::smsCommandText(*list_, current_->key, {})) + valueText_;
}

void ParametersEditor::ValueEditExit() {
    const unsigned serial = editSerial_;
    const Parameter* parameter = current_;
    ui_.post([self = std::weak_ptr<ParametersEditor*>(self_), serial, parameter] {
        const auto editor = self.lock();
        if (!editor)
            return;
        ParametersEditor& e = **editor;
        if (serial == e.editSerial_ && parameter == e.current_ && e.shown_)
            e.commitValueEdit();
    });
}

void ParametersEditor::EnumValueChange(int index) {
    if (!current_ || !currentEnumList_)
        return;
    const params::EnumItem* item = currentEnumList_->itemAt(index);
    if (!item)
        return;
    const std::string code = std::to_string(item->value);
    if (code != current_->value) {
        setValueText(code);
        storeValue(code);
    }
}

std::optional<std::string> ParametersEditor::acceptedValue() {
    std::string bad;
    std::optional<std::string> bytes = platform::utf8ToCp1251(valueText_, &bad);
    std::optional<std::string> message;
    if (!bytes)
        message = "Символ «" + bad + "» нельзя сохранить: его нет в кодировке Windows-1251.";
    else if (const auto rejected = params::validateValue(*current_, *bytes))
        message = utf8(*rejected);
    if (message) {
        box(*message, kError);
        view_.selectValueText();
        return std::nullopt;
    }
    return bytes;
}

void ParametersEditor::commitValueEdit() {
    ++editSerial_;
    if (!current_)
        return;
    if (const std::optional<std::string> text = acceptedValue())
        storeValue(*text);
}

void ParametersEditor::storeValue(const std::string& value) {
    if (!current_ || value == current_->value)
        return;
    current_->value = value;
    ++stores_;
    setModified(true);
    refreshMarks();
}

void ParametersEditor::setModified(bool flag) {
    modified_ = flag;
    if (flag) {
        view_.setTitle(kModifiedCaption);
        showSmsCommand();
    } else {
        view_.setTitle(kCaption);
    }
}

void ParametersEditor::FilterEditChange(const std::string& text) {
    const std::string needle = trimmed(text);
    filtering_ = !needle.empty();
    // A character cp1251 cannot hold is in no name and no key.
    const std::optional<std::string> bytes = platform::utf8ToCp1251(needle);
    const std::string wanted = bytes ? folded(*bytes) : std::string();
    for (int g = 0; g < static_cast<int>(members_.size()); ++g) {
        const auto& members = members_[static_cast<std::size_t>(g)];
        bool any = false;
        for (int i = 0; i < static_cast<int>(members.size()); ++i) {
            const Parameter* p = list_ ? list_->parameterAt(members[static_cast<std::size_t>(i)]) : nullptr;
            const bool match = !filtering_ || (bytes && p &&
                                               (folded(p->name).find(wanted) != std::string::npos ||
                                                folded(p->key).find(wanted) != std::string::npos));
            view_.setNodeVisible({g, i}, match);
            any = any || match;
        }
        view_.setNodeVisible({g, -1}, !filtering_ || any);
        if (filtering_ && any)
            view_.setExpanded(g, true);
    }
    // Without a filter the tree expands by itself again, around the selection.
    if (!filtering_)
        openBranchOf(selectedNode_);
}

bool ParametersEditor::TreeContextPopup(NodeId node) {
    if (!node.isParameter())
        return false;
    menuNode_ = node;
    return true;
}

void ParametersEditor::ResetActionExecute() {
    resetToDefault(menuNode_);
}

void ParametersEditor::resetToDefault(NodeId node) {
    if (!node.isParameter() || !list_)
        return;
    if (currentNode_ != node) {
        view_.selectNode(node);
        if (currentNode_ != node)
            return; // the value being edited was rejected
    }
    if (!current_)
        return;
    const std::string value = current_->defaultValue;
    setValueText(utf8(value));
    if (current_->type == ParameterType::Enum) {
        view_.selectEnumItem(enumIndexOf(value));
        storeValue(value);
    } else {
        commitValueEdit();
    }
}

void ParametersEditor::SaveActionExecute() {
    commitValueEdit();
    const platform::FileRequest request{kSettingsFileFilter, kSettingsFileExtension, {}};
    const std::optional<std::string> path = platform::dialogs().saveFile(request, view_.owner());
    if (!path)
        return;
    const std::string text = list_ ? list_->formatSettingsText() : std::string();
    const params::FileStatus status = params::saveSettingsFile(platform::pathFromUtf8(*path), text);
    if (!status) {
        box("Не удалось записать файл «" + *path + "»: " + status.reason, kError);
        return;
    }
    setModified(false);
}

void ParametersEditor::begin() {
    operation_ = true;
    for (const EditControl c : kDeviceControls)
        view_.enable(c, false);
    view_.setWaitCursor(true);
}

void ParametersEditor::end() {
    operation_ = false;
    view_.setWaitCursor(false);
    for (const EditControl c : kDeviceControls)
        view_.enable(c, true);
}

void ParametersEditor::SendActionExecute() {
    if (operation_ || closing_)
        return;
    commitValueEdit();
    if (box("Записать настройки в устройство?", kAttention, Buttons::OkCancel) != Answer::Ok)
        return;
    if (!worker_)
        return;
    const std::string text = list_ ? list_->formatSettingsText() : std::string();
    // The check reads both texts into copies of the description: a copy of its own, as the values
    // here may change while the worker compares.
    std::shared_ptr<const params::ParameterList> description;
    if (list_)
        description = std::make_shared<const params::ParameterList>(*list_);
    const unsigned storesBefore = stores_;
    begin();
    worker_->call<SendOutcome>(
        [text, description](B220_Device& d) {
            SendOutcome o;
            o.result = d.writeSettings(text);
            if (o.result < 0) {
                o.problem = withPortProblem(kNotConnected, o.result, &d);
                return o;
            }
            // An acknowledged write is no proof: what the controller keeps is read back.
            if (description) {
                o.checked = true;
                o.check = safety::verifyWrittenSettings(d, *description, text);
                if (o.check.readFailed())
                    o.problem = withPortProblem(
                        "Настройки записаны, но прочитать их обратно для проверки не удалось.",
                        o.check.readResult, &d);
            }
            return o;
        },
        [self = std::weak_ptr<ParametersEditor*>(self_), storesBefore](SendOutcome o) {
            if (const auto editor = self.lock()) {
                ParametersEditor& e = **editor;
                e.end();
                e.sent(o, e.stores_ != storesBefore);
            }
        });
}

void ParametersEditor::sent(const SendOutcome& outcome, bool editedMeanwhile) {
    if (outcome.result < 0) {
        box(outcome.problem, kError);
        return;
    }
    if (outcome.checked && !confirmed(outcome)) {
        setModified(true); // also when nothing was edited: the controller does not hold these settings
        return;
    }
    box("Настройки записаны.", kMessage);
    // A value changed while the write ran is not on the controller.
    setModified(editedMeanwhile);
}

bool ParametersEditor::confirmed(const SendOutcome& outcome) {
    const safety::VerifyOutcome& check = outcome.check;
    if (check.readFailed()) {
        box(outcome.problem, kError);
        return false;
    }
    // Marks follow what the controller holds now when a comparison is shown, and show the
    // parameters it did not keep.
    if (deviceSettings_ || !check.differences.empty())
        setDeviceSettings(check.readBack);
    if (check.differences.empty())
        return true;
    std::string message = "Устройство подтвердило запись, но хранит другие значения:";
    for (std::size_t i = 0; i < check.differences.size() && i < kKeysListed; ++i) {
        const params::ValueDifference& d = check.differences[i];
        const Parameter& p = *list_->parameterAt(d.index);
        // Appended piece by piece: GCC 12 at -O3 warns falsely about "literal" + string.
        message += "\n";
        message += utf8(d.key);
        message += ": записано «";
        message += utf8(params::shownValue(*list_, p, d.left));
        message += "», в устройстве «";
        message += utf8(params::shownValue(*list_, p, d.right));
        message += "»";
    }
    if (check.differences.size() > kKeysListed)
        message += "\n... и ещё " + std::to_string(check.differences.size() - kKeysListed);
    box(message, kError);
    return false;
}

void ParametersEditor::CompareActionExecute() {
    if (operation_ || closing_)
        return;
    commitValueEdit();
    if (!worker_ || !list_)
        return;
    struct Read {
        int result = 0;
        std::string problem;
        std::string text;
    };
    begin();
    worker_->call<Read>(
        [](B220_Device& d) {
            Read r;
            r.result = d.readSettings(r.text);
            r.problem = withPortProblem(kNotConnected, r.result, &d);
            return r;
        },
        [self = std::weak_ptr<ParametersEditor*>(self_)](Read r) {
            if (const auto editor = self.lock()) {
                ParametersEditor& e = **editor;
                e.end();
                e.compared(r.result, r.problem, r.text);
            }
        });
}

void ParametersEditor::compared(int result, const std::string& problem, const std::string& text) {
    if (result <= 0) {
        box(problem, kError);
        return;
    }
    setDeviceSettings(text);
    const std::size_t count = params::differingValues(*deviceSettings_, *list_).size();
    // The groups holding a difference open, so that every mark can be seen.
    for (int g = 0; g < static_cast<int>(groupMarks_.size()); ++g) {
        if (groupMarks_[static_cast<std::size_t>(g)].differs)
            view_.setExpanded(g, true);
    }
    if (count == 0)
        box("Настройки совпадают с настройками устройства.", kMessage);
    else
        box("Отличий от настроек устройства: " + std::to_string(count) +
                ".\nОтличающиеся параметры отмечены в дереве цветом.",
            kMessage);
}

void ParametersEditor::setDeviceSettings(const std::string& text) {
    deviceSettings_ = std::make_unique<params::ParameterList>(*list_);
    deviceSettings_->parseSettingsText(text);
    refreshMarks();
}

void ParametersEditor::refreshMarks() {
    if (!list_)
        return;
    for (std::size_t g = 0; g < members_.size(); ++g) {
        bool groupDiffers = false;
        for (std::size_t i = 0; i < members_[g].size(); ++i) {
            const int index = members_[g][i];
            const Parameter* p = list_->parameterAt(index);
            const Parameter* onDevice = deviceSettings_ ? deviceSettings_->parameterAt(index) : nullptr;
            NodeMarks marks;
            marks.changed = p && !p->isDefault();
            marks.differs = p && onDevice && !params::sameValue(*p, p->value, onDevice->value);
            if (marks.differs)
                marks.deviceValue = utf8(onDevice->value);
            if (marks != parameterMarks_[g][i]) {
                parameterMarks_[g][i] = marks;
                view_.setMarks({static_cast<int>(g), static_cast<int>(i)}, marks);
            }
            groupDiffers = groupDiffers || marks.differs;
        }
        NodeMarks marks;
        marks.differs = groupDiffers;
        if (marks != groupMarks_[g]) {
            groupMarks_[g] = marks;
            view_.setMarks({static_cast<int>(g), -1}, marks);
        }
    }
    showDeviceValue();
}

void ParametersEditor::showDeviceValue() {
    const int index = current_ && list_ ? static_cast<int>(current_ - list_->parameters().data()) : -1;
    const Parameter* onDevice = deviceSettings_ ? deviceSettings_->parameterAt(index) : nullptr;
    if (!current_ || !onDevice || params::sameValue(*current_, current_->value, onDevice->value)) {
        view_.showControl(EditControl::DeviceValueLabel, false);
        return;
    }
    view_.setCaption(EditControl::DeviceValueLabel,
                     "В устройстве: " + utf8(params::shownValue(*list_, *onDevice, onDevice->value)));
    view_.showControl(EditControl::DeviceValueLabel, true);
}

void ParametersEditor::CloseActionExecute() {
    commitValueEdit();
    view_.closeWindow();
}

bool ParametersEditor::FormCloseQuery() {
    if (closing_)
        return false; // already waiting for the operation to end
    if (operation_) {
        // Whatever is on the wire ends within its time-out; its result is shown as usual, and the
        // question below then knows whether the settings were written.
        closing_ = true;
        ui_.runUntil([this] { return !operation_; }, kLongestOperation);
        closing_ = false;
    }
    if (modified_ &&
        box("Настройки изменены, выйти без сохранения?", kAttention, Buttons::OkCancel) != Answer::Ok)
        return false;
    shown_ = false;
    return true;
}

} // namespace velsa::app
