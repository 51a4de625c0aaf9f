/*
 * Shows a ParameterList in a tree and edits its values in place. buildTree makes one top-level
 * node per group and, under it, child nodes that keep their parameter's list index and key. The
 * tree's veto callback sends each selection move through TreeChanging, which validates and stores
 * the text being edited before loading the new parameter into the right-hand panel. Each edit made
 * here is stored through storeValue, which sets the modified caption and calls refreshMarks to
 * bold non-default values and to colour those that differ from the last controller read kept in
 * deviceSettings_. Saving, writing to the device and comparing each commit the open edit first,
 * and a write is followed by reading the settings back; editSerial_ drops a commit scheduled on
 * focus loss once a tree move or another commit has taken the text over.
 */
#include "ui/params/parameters_edit_form.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QFocusEvent>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

#include "device/device.h"
#include "params/settings_diff.h"
#include "params/settings_file.h"
#include "params/validation.h"
#include "platform/dialogs.h"
#include "platform/text_codec.h"
#include "safety/verify.h"
#include "ui/common/cp1251_text.h"
#include "ui/common/port_problem.h"
#include "ui/params/parameter_tree.h"

using velsa::params::Parameter;
using velsa::params::ParameterType;
using velsa::platform::Answer;
using velsa::platform::Buttons;
using velsa::platform::dialogs;
using velsa::ui::fromCp1251;

namespace {

// Where a parameter node keeps its link to the model: the index in the flat list and the key.
constexpr int kIndexRole = Qt::UserRole;
// UserRole + 2 is taken by kDeviceValueRole in the header, so the three roles a node carries never
// overlap.
constexpr int kKeyRole = Qt::UserRole + 1;

// Size of the window's client area below the menu bar; the constructor adds the menu bar's height
// to the height when it resizes the window.
constexpr int kClientWidth = 721;
constexpr int kClientHeight = 413;
// Starting width of the tree pane; the value pane gets the rest, for example 721 − 297 − 8 (handle
// width) = 416.
constexpr int kTreeWidth = 297;
// At most this many keys are listed in a box; the rest are counted.
constexpr std::size_t kKeysListed = 15;

// Background of a parameter that differs from the controller and of the group holding it;
// refreshMarks removes it by clearing BackgroundRole, never by comparing brushes.
QBrush differsFromDeviceBrush() {
    return QBrush(QColor(255, 224, 178));
}

// Sets the object name and, when asked, the accessible name as well, both from the same Latin-1
// text.
void name(QWidget* w, const char* objectName, bool accessible = false) {
    w->setObjectName(QString::fromLatin1(objectName));
    if (accessible)
        w->setAccessibleName(QString::fromLatin1(objectName));
}

} // namespace

// Only builds the widgets and connects them; no data is loaded here, because the model is set
// through setParameterList and read on each showing by FormShow.
TParametersEditForm::TParametersEditForm(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ParametersEditForm"));
    setWindowTitle(QString::fromUtf8(kCaption));
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    MainMenu1 = new QMenuBar(this);
    name(MainMenu1, "MainMenu1");
    // The four actions sit directly on the menu bar, with no drop-down menus.
    SaveAction = new QAction(QStringLiteral("Записать в файл"), this);
    SaveAction->setObjectName(QStringLiteral("SaveAction"));
    SendAction = new QAction(QStringLiteral("Записать в устройство"), this);
    SendAction->setObjectName(QStringLiteral("SendAction"));
    CompareAction = new QAction(QStringLiteral("Сравнить с устройством"), this);
    CompareAction->setObjectName(QStringLiteral("CompareAction"));
    CloseAction = new QAction(QStringLiteral("Выйти"), this);
    CloseAction->setObjectName(QStringLiteral("CloseAction"));
    MainMenu1->addAction(SaveAction);
    MainMenu1->addAction(SendAction);
    MainMenu1->addAction(CompareAction);
    MainMenu1->addAction(CloseAction);
    connect(SaveAction, &QAction::triggered, this, [this] { SaveActionExecute(); });
    connect(SendAction, &QAction::triggered, this, [this] { SendActionExecute(); });
    connect(CompareAction, &QAction::triggered, this, [this] { CompareActionExecute(); });
    connect(CloseAction, &QAction::triggered, this, [this] { CloseActionExecute(); });

    // Left: the filter field above the tree.
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(2);
    FilterEdit = new QLineEdit(left);
    name(FilterEdit, "FilterEdit", true);
    FilterEdit->setPlaceholderText(QStringLiteral("Поиск по названию или ключу"));
    FilterEdit->setClearButtonEnabled(true);
    Tree = new velsa::ui::ParameterTree(left);
    name(Tree, "Tree", true);
    Tree->setFrameShape(QFrame::NoFrame);
    Tree->setHeaderHidden(true);
    Tree->setColumnCount(1);
    Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Tree->setSelectionMode(QAbstractItemView::SingleSelection);
    Tree->setIndentation(19);
    Tree->setUniformRowHeights(true);
    Tree->setMouseTracking(true); // hot tracking
    Tree->viewport()->setAttribute(Qt::WA_Hover);
    // Right clicks arrive as customContextMenuRequested, which is handled by showNodeMenu.
    Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    leftLayout->addWidget(FilterEdit);
    leftLayout->addWidget(Tree, 1);

    // Right: the value panel; its place stays when it is hidden.
    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    Panel1 = new QWidget(right);
    name(Panel1, "Panel1");
    rightLayout->addWidget(Panel1);

    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(4, 2, 4, 4);
    panelLayout->setSpacing(0);

    GroupBox1 = new QGroupBox(QStringLiteral("Название параметра"), Panel1);
    name(GroupBox1, "GroupBox1");
    GroupBox1->setFixedHeight(100);
    ValueEdit = new QLineEdit(GroupBox1);
    name(ValueEdit, "ValueEdit", true);
    // ValueEdit and EnumValue share one place; TreeChanging shows only one of them, depending on
    // the parameter type.
    ValueEdit->setGeometry(15, 45, 184, 21);
    EnumValue = new QComboBox(GroupBox1);
    name(EnumValue, "EnumValue", true);
    EnumValue->setEditable(false);
    EnumValue->setGeometry(15, 45, 320, 21);
    EnumValue->hide();
    // Stays hidden until showDeviceValue finds that the controller holds another value for the
    // current parameter.
    DeviceValueLabel = new QLabel(GroupBox1);
    name(DeviceValueLabel, "DeviceValueLabel", true);
    DeviceValueLabel->setTextFormat(Qt::PlainText);
    DeviceValueLabel->setGeometry(15, 70, 360, 18);
    DeviceValueLabel->hide();

    GroupBox3 = new QGroupBox(QStringLiteral("Формат SMS команды для изменения параметра"), Panel1);
    name(GroupBox3, "GroupBox3");
    GroupBox3->setFixedHeight(100);
    // SmsLabel is in no layout: layoutGroupBoxes sets its geometry each time a group box is
    // resized.
    SmsLabel = new QLabel(GroupBox3);
    name(SmsLabel, "SmsLabel");
    SmsLabel->setAlignment(Qt::AlignCenter);
    SmsLabel->setFont(QFont(QStringLiteral("Verdana"), 10, QFont::Bold));
    SmsLabel->setTextFormat(Qt::PlainText);
    SmsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    GroupBox2 = new QGroupBox(QStringLiteral("Описание параметра"), Panel1);
    name(GroupBox2, "GroupBox2");
    auto* descriptionLayout = new QVBoxLayout(GroupBox2);
    descriptionLayout->setContentsMargins(8, 10, 4, 4);
    DescriptionLabel = new QLabel(GroupBox2);
    name(DescriptionLabel, "DescriptionLabel");
    DescriptionLabel->setWordWrap(true);
    DescriptionLabel->setTextFormat(Qt::PlainText);
    DescriptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    DescriptionLabel->setFont(QFont(QStringLiteral("Verdana"), 8));
    descriptionLayout->addWidget(DescriptionLabel);

    panelLayout->addWidget(GroupBox1);
    panelLayout->addWidget(GroupBox3);
    // Only the description box takes the extra height; the other two boxes are fixed at 100
    // pixels.
    panelLayout->addWidget(GroupBox2, 1);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(8);
    // Neither pane can be dragged down to nothing, so the tree and the panel always stay
    // reachable.
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(left);
    Splitter1->addWidget(right);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({kTreeWidth, kClientWidth - kTreeWidth - Splitter1->handleWidth()});

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->setMenuBar(MainMenu1);
    root->addWidget(Splitter1);
    // The height adds the menu bar's size hint, so the area below it matches kClientHeight.
    resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());

    NodeMenu = new QMenu(this);
    NodeMenu->setObjectName(QStringLiteral("NodeMenu"));
    ResetAction = NodeMenu->addAction(QStringLiteral("Сбросить к значению по умолчанию"));
    ResetAction->setObjectName(QStringLiteral("ResetAction"));
    // menuNode_ is set by showNodeMenu when the menu pops up; buildTree clears it because
    // Tree->clear deletes the nodes.
    connect(ResetAction, &QAction::triggered, this, [this] { resetToDefault(menuNode_); });
    connect(Tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { showNodeMenu(pos); });

    // The tree asks before every selection move; when TreeChanging clears allow, false is returned
    // and the old node stays selected and current.
    Tree->setChanging([this](QTreeWidgetItem* node) {
        bool allow = true;
        TreeChanging(node, allow);
        return allow;
    });
    // textChanged also fires on setText when a parameter is loaded; it only refreshes the SMS
    // label, and nothing is stored until a commit.
    connect(ValueEdit, &QLineEdit::textChanged, this, [this] { ValueEditChange(); });
    // activated fires only on a choice by the user, not on setCurrentIndex in selectEnumItem, so
    // loading a parameter does not store anything.
    connect(EnumValue, &QComboBox::activated, this, [this] { EnumValueChange(); });
    connect(FilterEdit, &QLineEdit::textChanged, this, [this](const QString& text) { applyFilter(text); });
    // The filter watches ValueEdit for loss of focus and both group boxes for resizes.
    ValueEdit->installEventFilter(this);
    GroupBox1->installEventFilter(this);
    GroupBox3->installEventFilter(this);

    setTabOrder(Tree, FilterEdit);
    setTabOrder(FilterEdit, ValueEdit);
    setTabOrder(ValueEdit, EnumValue);
    Tree->setFocus();
    // The panel is hidden until a parameter node is selected.
    Panel1->hide();
}

TParametersEditForm::~TParametersEditForm() = default;

// The list is only remembered here; FormShow builds the tree from it on the next showing.
void TParametersEditForm::setParameterList(velsa::params::ParameterList* list) {
    parameterList = list;
}

void TParametersEditForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window restored by the system is not a new showing.
    if (!event->spontaneous())
        FormShow();
}

// Forgetting the current parameter first means that nothing typed before is validated or stored
// while the tree is rebuilt. Each showing starts unmodified and with no comparison.
void TParametersEditForm::FormShow() {
    currentParameter = nullptr;
    currentEnumList = nullptr;
    setModified(false);
    FilterEdit->clear();
    // A comparison belongs to the settings it was made on: a new showing starts without one.
    deviceSettings_.reset();
    DeviceValueLabel->hide();
    buildTree();
    Panel1->hide();
    Tree->setFocus();
}

// Groups come in the order of groups() and parameters in list order; a parameter whose group name
// matches no group gets no node, and one matching two groups of the same name appears under both.
void TParametersEditForm::buildTree() {
    menuNode_ = nullptr;
    Tree->clear();
    if (!parameterList)
        return;
    const auto& parameters = parameterList->parameters();
    QList<QTreeWidgetItem*> groups;
    for (const auto& group : parameterList->groups()) {
        auto* groupNode = new QTreeWidgetItem(QStringList{fromCp1251(group.name)});
        // Each parameter of the group in list order: the node keeps the index, so that filtering
        // cannot change which parameter a node stands for.
        for (int i = 0; i < static_cast<int>(parameters.size()); ++i) {
            const Parameter& p = parameters[static_cast<std::size_t>(i)];
            if (p.group != group.name)
                continue;
            auto* node = new QTreeWidgetItem(groupNode, QStringList{fromCp1251(p.name)});
            node->setData(0, kIndexRole, i);
            node->setData(0, kKeyRole, fromCp1251(p.key));
            node->setToolTip(0, fromCp1251(p.key));
        }
        groups.append(groupNode);
    }
    // All groups are added at once; refreshMarks then bolds the values that are not at their
    // default.
    Tree->addTopLevelItems(groups);
    refreshMarks();
}

// Bumping editSerial_ drops any commit still scheduled from ValueEdit losing the focus, since the
// text is validated here. If the text is rejected, allowChange is false and currentParameter stays
// as it was.
void TParametersEditForm::TreeChanging(QTreeWidgetItem* node, bool& allowChange) {
    ++editSerial_;
    // The text is validated even when unchanged; storeValue then ignores an equal value, so
    // nothing is marked as modified.
    if (currentParameter) {
        std::string text;
        if (!validateValue(*currentParameter, &text)) {
            allowChange = false;
            return;
        }
        storeValue(text);
    }
    // A move to no node keeps currentParameter and the panel as they are, after the old text was
    // stored.
    if (!node)
        return;
    if (node->parent()) {
        const QVariant index = node->data(0, kIndexRole);
        Parameter* p = parameterList && index.isValid() ? parameterList->parameterAt(index.toInt()) : nullptr;
        if (!p)
            return;
        // Set before setText below, because textChanged rebuilds the SMS text from
        // currentParameter.
        currentParameter = p;
        Panel1->show();
        EnumValue->clear();
        DescriptionLabel->setText(fromCp1251(p->description));
        ValueEdit->setText(fromCp1251(p->value));
        GroupBox1->setTitle(fromCp1251(p->name));
        SmsLabel->setText(smsCommandText());
        showDeviceValue();
        if (p->type == ParameterType::Enum) {
            // The combo lists the texts in the list's order, so a combo index is also an index
            // into currentEnumList->items.
            currentEnumList = parameterList->findEnumList(p->enumName);
            if (currentEnumList) {
                for (const auto& item : currentEnumList->items)
                    EnumValue->addItem(fromCp1251(item.text));
            }
            // For an enum, ValueEdit still holds the code from p->value, and validation and the
            // SMS text read that hidden text.
            selectEnumItem(p->value);
            ValueEdit->hide();
            EnumValue->show();
        } else {
            ValueEdit->show();
            EnumValue->hide();
        }
    } else {
        // Selecting a group ends editing: the panel hides and later commits do nothing.
        Panel1->hide();
        currentParameter = nullptr;
    }
}

void TParametersEditForm::selectEnumItem(const std::string& value) {
    // Exact text of the code: with duplicate codes the last wins, and "03" matches nothing.
    int selected = -1;
    if (currentEnumList) {
        for (int i = 0; i < static_cast<int>(currentEnumList->items.size()); ++i) {
            if (std::to_string(currentEnumList->items[static_cast<std::size_t>(i)].value) == value)
                selected = i;
        }
    }
    // With no matching code, the index is -1 and the combo shows no current item.
    EnumValue->setCurrentIndex(selected);
}

// Only the label follows each keystroke; the value is validated and stored later, on a commit.
void TParametersEditForm::ValueEditChange() {
    SmsLabel->setText(smsCommandText());
}

void TParametersEditForm::ValueEditExit() {
    commitValueEdit();
}

// A choice is stored at once; ValueEdit gets the code too, so the SMS text and the validation in
// TreeChanging see the chosen code.
void TParametersEditForm::EnumValueChange() {
    if (!currentParameter || !currentEnumList)
        return;
    const auto* item = currentEnumList->itemAt(EnumValue->currentIndex());
    // No item for the index: nothing is stored.
    if (!item)
        return;
    const std::string code = std::to_string(item->value);
    if (code != currentParameter->value) {
        ValueEdit->setText(QString::fromStdString(code));
        storeValue(code);
    }
}

// Two checks in order: the text must be encodable in cp1251, then the model's rules must accept
// the bytes. The model's message is cp1251 and is converted to UTF-8 for the dialog.
bool TParametersEditForm::validateValue(const Parameter& parameter, std::string* accepted) {
    QString bad;
    std::optional<std::string> bytes = velsa::ui::toCp1251(ValueEdit->text(), &bad);
    std::optional<std::string> message;
    if (!bytes) {
        message = (QStringLiteral("Символ «") + bad +
                   QStringLiteral("» нельзя сохранить: его нет в кодировке Windows-1251."))
                      .toStdString();
    } else if (auto rejected = velsa::params::validateValue(parameter, *bytes)) {
        message = velsa::platform::cp1251ToUtf8(*rejected);
    }
    if (message) {
        dialogs().show(*message, "Ошибка", Buttons::Ok, this);
        ValueEdit->selectAll();
        // For an enum parameter ValueEdit is hidden, so the focus is only moved when the box can
        // be seen.
        if (ValueEdit->isVisible())
            ValueEdit->setFocus(Qt::OtherFocusReason);
        return false;
    }
    // Reaching here means no message was set, so bytes holds a value.
    if (accepted)
        *accepted = std::move(*bytes);
    return true;
}

// Bumping editSerial_ first makes a commit scheduled by an earlier loss of focus do nothing, so
// one text gets at most one error message.
void TParametersEditForm::commitValueEdit() {
    ++editSerial_;
    if (!currentParameter)
        return;
    std::string text;
    if (validateValue(*currentParameter, &text))
        storeValue(text);
}

// An equal value changes nothing: retyping the stored text leaves the caption and the marks as
// they are.
void TParametersEditForm::storeValue(const std::string& value) {
    if (!currentParameter || value == currentParameter->value)
        return;
    currentParameter->value = value;
    setModified(true);
    refreshMarks();
}

// When set, the SMS label is rebuilt as well, from the current text of ValueEdit.
void TParametersEditForm::setModified(bool flag) {
    modified = flag;
    if (flag) {
        setWindowTitle(QString::fromUtf8(kModifiedCaption));
        SmsLabel->setText(smsCommandText());
    } else {
        setWindowTitle(QString::fromUtf8(kCaption));
    }
}

// The model builds the command with an empty value and the typed text is appended, so the label
// shows text that has not been validated or stored yet.
QString TParametersEditForm::smsCommandText() const {
    if (!currentParameter || !parameterList)
        return {};
    // The typed text goes in as it stands; only the stored PIN and the key come from the model.
    return fromCp1251(velsa::params::smsCommandText(*parameterList, currentParameter->key, {})) +
           ValueEdit->text();
}

// A rejected text is not stored, so the file gets the last accepted value of that parameter.
void TParametersEditForm::SaveActionExecute() {
    commitValueEdit();
    velsa::platform::FileRequest request{kFileFilter, kFileExtension, {}};
    std::optional<std::string> path = dialogs().saveFile(request, this);
    if (!path)
        return;
    // With no model, an empty text is saved.
    const std::string text = parameterList ? parameterList->formatSettingsText() : std::string();
    const velsa::params::FileStatus status =
        velsa::params::saveSettingsFile(std::filesystem::path(*path), text);
    if (!status) {
        dialogs().show("Не удалось записать файл «" + *path + "»: " + status.reason, "Ошибка", Buttons::Ok,
                       this);
        return;
    }
    // The modified mark is cleared only when the file was written.
    setModified(false);
}

// Asks before writing; only a negative result from writeSettings counts as a failed write, then
// the settings are read back and checked.
void TParametersEditForm::SendActionExecute() {
    commitValueEdit();
    if (dialogs().show("Записать настройки в устройство?", "Внимание", Buttons::OkCancel, this) != Answer::Ok)
        return;
    DeviceInterface* device = CurrentDevice;
    // Without a device it returns with no message after the confirmation.
    if (!device)
        return;
    const std::string text = parameterList ? parameterList->formatSettingsText() : std::string();
    // The wait cursor is set and restored around the blocking call on each path, so no override
    // stays on the stack.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int result = device->writeSettings(text);
    QApplication::restoreOverrideCursor();
    if (result < 0) {
        dialogs().show(velsa::ui::withPortProblem("Устройство не подключено или занято", result, device),
                       "Ошибка", Buttons::Ok, this);
        return;
    }
    // An acknowledged write is no proof: the window is modified until the controller shows it keeps
    // what was sent.
    if (parameterList && !verifyWrite(*device, text)) {
        setModified(true); // also when nothing was edited: the controller does not hold these settings
        return;
    }
    // Reached only when the write was accepted and either the read-back matched or there was no
    // model to compare with.
    dialogs().show("Настройки записаны.", "Сообщение", Buttons::Ok, this);
    setModified(false);
}

// The read-back is kept as the comparison when one is already shown or when something differs, so
// the marks show what the controller holds after the write.
bool TParametersEditForm::verifyWrite(DeviceInterface& device, const std::string& written) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const velsa::safety::VerifyOutcome check =
        velsa::safety::verifyWrittenSettings(device, *parameterList, written);
    QApplication::restoreOverrideCursor();
    if (check.readFailed()) {
        dialogs().show(
            velsa::ui::withPortProblem("Настройки записаны, но прочитать их обратно для проверки не "
                                       "удалось.",
                                       check.readResult, &device),
            "Ошибка", Buttons::Ok, this);
        return false;
    }
    // Marks follow what the controller holds now when a comparison is shown, and show the
    // parameters it did not keep.
    if (deviceSettings_ || !check.differences.empty())
        setDeviceSettings(check.readBack);
    if (check.differences.empty())
        return true;
    QString message = QStringLiteral("Устройство подтвердило запись, но хранит другие значения:");
    // At most kKeysListed lines: with 20 differences, 15 are listed and the line after them counts
    // the other 5.
    for (std::size_t i = 0; i < check.differences.size() && i < kKeysListed; ++i) {
        const auto& d = check.differences[i];
        const Parameter& p = *parameterList->parameterAt(d.index);
        message += QStringLiteral("\n") + fromCp1251(d.key) + QStringLiteral(": записано «") +
                   fromCp1251(velsa::params::shownValue(*parameterList, p, d.left)) +
                   QStringLiteral("», в устройстве «") +
                   fromCp1251(velsa::params::shownValue(*parameterList, p, d.right)) + QStringLiteral("»");
    }
    if (check.differences.size() > kKeysListed)
        message += QStringLiteral("\n... и ещё ") + QString::number(check.differences.size() - kKeysListed);
    dialogs().show(message.toStdString(), "Ошибка", Buttons::Ok, this);
    return false;
}

// Commits the edit and reads the controller's settings; unlike a write, a result of zero also
// counts as failed, so an empty read never becomes a comparison.
void TParametersEditForm::CompareActionExecute() {
    commitValueEdit();
    DeviceInterface* device = CurrentDevice;
    if (!device || !parameterList)
        return;
    std::string text;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int result = device->readSettings(text);
    QApplication::restoreOverrideCursor();
    if (result <= 0) {
        dialogs().show(velsa::ui::withPortProblem("Устройство не подключено или занято", result, device),
                       "Ошибка", Buttons::Ok, this);
        return;
    }
    setDeviceSettings(text);
    // The count shown comes from differingValues, while the marks in the tree come from
    // refreshMarks, which setDeviceSettings has just run.
    const std::size_t count = velsa::params::differingValues(*deviceSettings_, *parameterList).size();
    // The groups holding a difference open, so that every mark can be seen.
    for (int g = 0; g < Tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = Tree->topLevelItem(g);
        for (int c = 0; c < group->childCount(); ++c) {
            // refreshMarks has given kDeviceValueRole only to nodes that differ, so this opens
            // just their groups.
            if (group->child(c)->data(0, kDeviceValueRole).isValid())
                group->setExpanded(true);
        }
    }
    if (count == 0)
        dialogs().show("Настройки совпадают с настройками устройства.", "Сообщение", Buttons::Ok, this);
    else
        dialogs().show("Отличий от настроек устройства: " + std::to_string(count) +
                           ".\nОтличающиеся параметры отмечены в дереве цветом.",
                       "Сообщение", Buttons::Ok, this);
}

// Starting from a copy of the model and parsing the controller's text into it lets refreshMarks
// and showDeviceValue look a parameter up by the same index in both lists.
void TParametersEditForm::setDeviceSettings(const std::string& text) {
    deviceSettings_ = std::make_unique<velsa::params::ParameterList>(*parameterList);
    deviceSettings_->parseSettingsText(text);
    refreshMarks();
}

// Commits first, so a rejected text gets its message before the close question.
void TParametersEditForm::CloseActionExecute() {
    commitValueEdit();
    close();
}

// Asks only when something changed since the last showing, save or confirmed write.
void TParametersEditForm::FormCloseQuery(bool& canClose) {
    canClose = true;
    if (modified)
        canClose = dialogs().show("Настройки изменены, выйти без сохранения?", "Внимание", Buttons::OkCancel,
                                  this) == Answer::Ok;
}

// closeQueryPassed_ is true only while QDialog::closeEvent runs, so the reject() it reaches closes
// for real instead of calling close() and asking again.
void TParametersEditForm::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    closeQueryPassed_ = true;
    QDialog::closeEvent(event); // hides through reject()
    closeQueryPassed_ = false;
}

// Escape reaches reject() directly; sending it through close() makes it ask the same question as
// the close button.
void TParametersEditForm::reject() {
    // Escape closes like the close button, asking first when something changed.
    if (closeQueryPassed_)
        QDialog::reject();
    else
        close();
}

bool TParametersEditForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ValueEdit && event->type() == QEvent::FocusOut) {
        // A focus event is only read here; the event goes on unchanged to QDialog below.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Only a move to another control of this window is leaving the box: not a message box,
        // a menu or another window coming up.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            // Taken over after the event that moved the focus: a click in the tree validates and
            // stores the text itself, and must not be answered by a second message.
            const unsigned serial = editSerial_;
            const Parameter* parameter = currentParameter;
            // The serial and parameter are taken now and checked once the event that moved the
            // focus is done; with this as context, the call is dropped if the dialog is destroyed
            // first.
            QTimer::singleShot(0, this, [this, serial, parameter] {
                if (serial == editSerial_ && parameter == currentParameter && isVisible())
                    ValueEditExit();
            });
        }
    } else if ((watched == GroupBox1 || watched == GroupBox3) && event->type() == QEvent::Resize) {
        layoutGroupBoxes();
    }
    // The events are never consumed: each one goes on to its widget.
    return QDialog::eventFilter(watched, event);
}

// The label is 30 pixels narrower than the box, but never below 291: a box 400 wide gives 370, one
// 300 wide gives 291.
void TParametersEditForm::layoutGroupBoxes() {
    // The SMS command may be longer than the label's designed width: let it use the whole box.
    const int width = std::max(291, GroupBox3->width() - 30);
    SmsLabel->setGeometry(15, 43, width, SmsLabel->sizeHint().height());
}

// Runs after every stored value and every new comparison: bold marks values that are not at their
// default, and the background marks values that differ from deviceSettings_.
void TParametersEditForm::refreshMarks() {
    if (!parameterList)
        return;
    for (int g = 0; g < Tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = Tree->topLevelItem(g);
        bool groupDiffers = false;
        for (int c = 0; c < group->childCount(); ++c) {
            QTreeWidgetItem* node = group->child(c);
            const int index = node->data(0, kIndexRole).toInt();
            const Parameter* p = parameterList->parameterAt(index);
            const bool changed = p && !p->isDefault();
            // The font is only touched when the mark changes; clearing FontRole brings the node
            // back to the tree's font.
            if (node->font(0).bold() != changed) {
                if (changed) {
                    QFont bold = Tree->font();
                    bold.setBold(true);
                    node->setFont(0, bold);
                } else {
                    node->setData(0, Qt::FontRole, QVariant()); // back to the tree's own font
                }
            }
            // With no comparison, onDevice is null and differs is false, which clears the marks
            // left by an earlier comparison.
            const Parameter* onDevice = deviceSettings_ ? deviceSettings_->parameterAt(index) : nullptr;
            const bool differs = p && onDevice && !velsa::params::sameValue(*p, p->value, onDevice->value);
            if (differs) {
                node->setData(0, kDeviceValueRole, fromCp1251(onDevice->value));
                node->setBackground(0, differsFromDeviceBrush());
            } else if (node->data(0, kDeviceValueRole).isValid()) {
                node->setData(0, kDeviceValueRole, QVariant());
                node->setData(0, Qt::BackgroundRole, QVariant());
            }
            // A group is coloured when at least one of its parameters differs.
            groupDiffers = groupDiffers || differs;
        }
        if (groupDiffers)
            group->setBackground(0, differsFromDeviceBrush());
        else
            group->setData(0, Qt::BackgroundRole, QVariant());
    }
    // The panel is refreshed too, since a stored value can make the current parameter match the
    // controller or differ from it.
    showDeviceValue();
}

// currentParameter points into parameters(), so subtracting the start of that list gives its
// index, for example 2 for the third parameter.
void TParametersEditForm::showDeviceValue() {
    const int index = currentParameter && parameterList
                          ? static_cast<int>(currentParameter - parameterList->parameters().data())
                          : -1;
    const Parameter* onDevice = deviceSettings_ ? deviceSettings_->parameterAt(index) : nullptr;
    if (!currentParameter || !onDevice ||
        velsa::params::sameValue(*currentParameter, currentParameter->value, onDevice->value)) {
        DeviceValueLabel->hide();
        return;
    }
    DeviceValueLabel->setText(
        QStringLiteral("В устройстве: ") +
        fromCp1251(velsa::params::shownValue(*parameterList, *onDevice, onDevice->value)));
    DeviceValueLabel->show();
}

void TParametersEditForm::applyFilter(const QString& text) {
    // Surrounding spaces are dropped; the search is a case-insensitive substring of the shown name
    // or of the key.
    const QString needle = text.trimmed();
    for (int g = 0; g < Tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = Tree->topLevelItem(g);
        bool any = false;
        for (int c = 0; c < group->childCount(); ++c) {
            QTreeWidgetItem* node = group->child(c);
            const bool match = needle.isEmpty() || node->text(0).contains(needle, Qt::CaseInsensitive) ||
                               node->data(0, kKeyRole).toString().contains(needle, Qt::CaseInsensitive);
            node->setHidden(!match);
            any = any || match;
        }
        // With an empty filter every node and group is shown again, and groups are neither opened
        // nor shut here.
        group->setHidden(!needle.isEmpty() && !any);
        if (!needle.isEmpty() && any)
            group->setExpanded(true);
    }
    // The matches stay in sight while the selection moves; without a filter the tree expands by
    // itself again.
    Tree->setAutoExpand(needle.isEmpty());
}

// Only parameter nodes get the menu; the node is kept because popup() returns before the user
// picks an action.
void TParametersEditForm::showNodeMenu(const QPoint& pos) {
    QTreeWidgetItem* node = Tree->itemAt(pos);
    if (!node || !node->parent())
        return;
    menuNode_ = node;
    NodeMenu->popup(Tree->viewport()->mapToGlobal(pos));
}

// The node is selected through the tree's veto first, so the text being edited is validated and
// stored; if it is refused, the current item stays the old one and nothing is reset.
void TParametersEditForm::resetToDefault(QTreeWidgetItem* node) {
    if (!node || !node->parent() || !parameterList)
        return;
    if (Tree->currentItem() != node) {
        Tree->setCurrentItem(node);
        if (Tree->currentItem() != node)
            return; // the value being edited was rejected
    }
    // Selecting a node whose parameter cannot be found leaves currentParameter null.
    if (!currentParameter)
        return;
    const std::string value = currentParameter->defaultValue;
    ValueEdit->setText(fromCp1251(value));
    // An enum is stored directly, since its hidden ValueEdit has no input of its own; any other
    // value goes through commitValueEdit, so a default that fails the rules shows a message and is
    // not stored.
    if (currentParameter->type == ParameterType::Enum) {
        selectEnumItem(value);
        storeValue(value);
    } else {
        commitValueEdit();
    }
}
