#include "ui/qt/editor/parameters_edit_form.h"

#include <QAction>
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
#include <QVBoxLayout>

#include <initializer_list>

#include "ui/qt/editor/parameter_tree.h"

using velsa::app::EditControl;
using velsa::app::NodeId;

namespace {

constexpr int kClientWidth = 721;
constexpr int kClientHeight = 413;
constexpr int kTreeWidth = 297;

QBrush differsFromDeviceBrush() {
    return QBrush(QColor(255, 224, 178));
}

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

void name(QWidget* w, const char* objectName, bool accessible = false) {
    w->setObjectName(QString::fromLatin1(objectName));
    if (accessible)
        w->setAccessibleName(QString::fromLatin1(objectName));
}

QAction* namedAction(const char* objectName, QObject* parent) {
    auto* action = new QAction(parent);
    action->setObjectName(QString::fromLatin1(objectName));
    return action;
}

} // namespace

TParametersEditForm::TParametersEditForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker* worker,
                                         QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ParametersEditForm"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    MainMenu1 = new QMenuBar(this);
    name(MainMenu1, "MainMenu1");
    SaveAction = namedAction("SaveAction", this);
    SendAction = namedAction("SendAction", this);
    CompareAction = namedAction("CompareAction", this);
    CloseAction = namedAction("CloseAction", this);
    MainMenu1->addAction(SaveAction);
    MainMenu1->addAction(SendAction);
    MainMenu1->addAction(CompareAction);
    MainMenu1->addAction(CloseAction);

    // Left: the filter field above the tree.
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(2);
    FilterEdit = new QLineEdit(left);
    name(FilterEdit, "FilterEdit", true);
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

    GroupBox1 = new QGroupBox(Panel1);
    name(GroupBox1, "GroupBox1");
    GroupBox1->setFixedHeight(100);
    ValueEdit = new QLineEdit(GroupBox1);
    name(ValueEdit, "ValueEdit", true);
    ValueEdit->setGeometry(15, 45, 184, 21);
    EnumValue = new QComboBox(GroupBox1);
    name(EnumValue, "EnumValue", true);
    EnumValue->setEditable(false);
    EnumValue->setGeometry(15, 45, 320, 21);
    DeviceValueLabel = new QLabel(GroupBox1);
    name(DeviceValueLabel, "DeviceValueLabel", true);
    DeviceValueLabel->setTextFormat(Qt::PlainText);
    DeviceValueLabel->setGeometry(15, 70, 360, 18);

    GroupBox3 = new QGroupBox(Panel1);
    name(GroupBox3, "GroupBox3");
    GroupBox3->setFixedHeight(100);
    SmsLabel = new QLabel(GroupBox3);
    name(SmsLabel, "SmsLabel");
    SmsLabel->setAlignment(Qt::AlignCenter);
    SmsLabel->setFont(QFont(QStringLiteral("Verdana"), 10, QFont::Bold));
    SmsLabel->setTextFormat(Qt::PlainText);
    SmsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    GroupBox2 = new QGroupBox(Panel1);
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
    panelLayout->addWidget(GroupBox2, 1);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(8);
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
    resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());

    NodeMenu = new QMenu(this);
    NodeMenu->setObjectName(QStringLiteral("NodeMenu"));
    ResetAction = namedAction("ResetAction", NodeMenu);
    NodeMenu->addAction(ResetAction);

    setTabOrder(Tree, FilterEdit);
    setTabOrder(FilterEdit, ValueEdit);
    setTabOrder(ValueEdit, EnumValue);
    Tree->setFocus();

    // The controls exist: the layer gives them their texts.
    editor_ = std::make_unique<velsa::app::ParametersEditor>(*this, ui, worker);

    connect(SaveAction, &QAction::triggered, this, [this] { editor_->SaveActionExecute(); });
    connect(SendAction, &QAction::triggered, this, [this] { editor_->SendActionExecute(); });
    connect(CompareAction, &QAction::triggered, this, [this] { editor_->CompareActionExecute(); });
    connect(CloseAction, &QAction::triggered, this, [this] { editor_->CloseActionExecute(); });
    connect(ResetAction, &QAction::triggered, this, [this] { editor_->ResetActionExecute(); });
    connect(Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (editor_->TreeContextPopup(nodeOf(Tree->itemAt(pos))))
            NodeMenu->popup(Tree->viewport()->mapToGlobal(pos));
    });
    Tree->setChanging([this](QTreeWidgetItem* node) { return editor_->TreeChanging(nodeOf(node)); });
    // The tree's own selection signal went with the selection model the veto replaced.
    connect(Tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = Tree->selectedItems();
        editor_->TreeChange(selected.isEmpty() ? NodeId{} : nodeOf(selected.first()));
    });
    connect(ValueEdit, &QLineEdit::textChanged, this,
            [this](const QString& typed) { editor_->ValueEditChange(typed.toStdString()); });
    connect(EnumValue, &QComboBox::activated, this, [this](int index) { editor_->EnumValueChange(index); });
    connect(FilterEdit, &QLineEdit::textChanged, this,
            [this](const QString& typed) { editor_->FilterEditChange(typed.toStdString()); });
    ValueEdit->installEventFilter(this);
    GroupBox1->installEventFilter(this);
    GroupBox3->installEventFilter(this);
}

TParametersEditForm::~TParametersEditForm() {
    // The controls outlive the layer by a moment: nothing they report while they go reaches it.
    Tree->setChanging({});
    for (QObject* sender :
         std::initializer_list<QObject*>{Tree, Tree->selectionModel(), ValueEdit, EnumValue, FilterEdit,
                                         SaveAction, SendAction, CompareAction, CloseAction, ResetAction})
        disconnect(sender, nullptr, this, nullptr);
    for (QObject* watched : std::initializer_list<QObject*>{ValueEdit, GroupBox1, GroupBox3})
        watched->removeEventFilter(this);
}

void TParametersEditForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window restored by the system is not a new showing.
    if (!event->spontaneous())
        editor_->FormShow();
}

void TParametersEditForm::closeEvent(QCloseEvent* event) {
    if (!editor_->FormCloseQuery()) {
        event->ignore();
        return;
    }
    closeQueryPassed_ = true;
    QDialog::closeEvent(event); // hides through reject()
    closeQueryPassed_ = false;
}

void TParametersEditForm::reject() {
    // Escape closes like the close button, asking first when something changed.
    if (closeQueryPassed_)
        QDialog::reject();
    else
        QDialog::close();
}

bool TParametersEditForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ValueEdit && event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Only a move to another control of this window is leaving the box: not a message box,
        // a menu or another window coming up.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            editor_->ValueEditExit();
    } else if ((watched == GroupBox1 || watched == GroupBox3) && event->type() == QEvent::Resize) {
        layoutGroupBoxes();
    }
    return QDialog::eventFilter(watched, event);
}

void TParametersEditForm::layoutGroupBoxes() {
    // The SMS command may be longer than the label's designed width: let it use the whole box.
    const int width = std::max(291, GroupBox3->width() - 30);
    SmsLabel->setGeometry(15, 43, width, SmsLabel->sizeHint().height());
}

void TParametersEditForm::resetToDefault(QTreeWidgetItem* node) {
    editor_->resetToDefault(nodeOf(node));
}

// --- The view

QWidget* TParametersEditForm::widget(EditControl control) const {
    switch (control) {
    case EditControl::FilterEdit:
        return FilterEdit;
    case EditControl::Tree:
        return Tree;
    case EditControl::Panel1:
        return Panel1;
    case EditControl::GroupBox1:
        return GroupBox1;
    case EditControl::ValueEdit:
        return ValueEdit;
    case EditControl::EnumValue:
        return EnumValue;
    case EditControl::DeviceValueLabel:
        return DeviceValueLabel;
    case EditControl::GroupBox3:
        return GroupBox3;
    case EditControl::SmsLabel:
        return SmsLabel;
    case EditControl::GroupBox2:
        return GroupBox2;
    case EditControl::DescriptionLabel:
        return DescriptionLabel;
    default:
        return nullptr;
    }
}

QAction* TParametersEditForm::action(EditControl control) const {
    switch (control) {
    case EditControl::SaveAction:
        return SaveAction;
    case EditControl::SendAction:
        return SendAction;
    case EditControl::CompareAction:
        return CompareAction;
    case EditControl::CloseAction:
        return CloseAction;
    case EditControl::ResetAction:
        return ResetAction;
    default:
        return nullptr;
    }
}

QTreeWidgetItem* TParametersEditForm::item(NodeId node) const {
    QTreeWidgetItem* group = node.valid() ? Tree->topLevelItem(node.group) : nullptr;
    if (!group || node.isGroup())
        return group;
    return group->child(node.item);
}

NodeId TParametersEditForm::nodeOf(const QTreeWidgetItem* node) const {
    if (!node)
        return {};
    if (QTreeWidgetItem* parent = node->parent())
        return {Tree->indexOfTopLevelItem(parent), parent->indexOfChild(const_cast<QTreeWidgetItem*>(node))};
    return {Tree->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(node)), -1};
}

const void* TParametersEditForm::owner() const {
    return static_cast<const QWidget*>(this);
}

void TParametersEditForm::setTitle(const std::string& title) {
    setWindowTitle(text(title));
}

void TParametersEditForm::setCaption(EditControl control, const std::string& caption) {
    if (QAction* a = action(control)) {
        a->setText(text(caption));
        return;
    }
    QWidget* w = widget(control);
    if (auto* box = qobject_cast<QGroupBox*>(w))
        box->setTitle(text(caption));
    else if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(text(caption));
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(text(caption));
}

void TParametersEditForm::setCue(EditControl control, const std::string& cue) {
    if (auto* edit = qobject_cast<QLineEdit*>(widget(control)))
        edit->setPlaceholderText(text(cue));
}

void TParametersEditForm::showControl(EditControl control, bool visible) {
    if (QAction* a = action(control))
        a->setVisible(visible);
    else if (QWidget* w = widget(control))
        w->setVisible(visible);
}

void TParametersEditForm::enable(EditControl control, bool enabled) {
    if (QAction* a = action(control))
        a->setEnabled(enabled);
    else if (QWidget* w = widget(control))
        w->setEnabled(enabled);
}

void TParametersEditForm::focus(EditControl control) {
    if (QWidget* w = widget(control))
        w->setFocus();
}

void TParametersEditForm::setWaitCursor(bool on) {
    if (on)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void TParametersEditForm::setTree(const std::vector<velsa::app::GroupNode>& groups) {
    Tree->clear();
    QList<QTreeWidgetItem*> items;
    for (const auto& group : groups) {
        auto* groupNode = new QTreeWidgetItem(QStringList{text(group.caption)});
        for (const auto& parameter : group.parameters) {
            auto* node = new QTreeWidgetItem(groupNode, QStringList{text(parameter.caption)});
            node->setToolTip(0, text(parameter.key));
        }
        items.append(groupNode);
    }
    Tree->addTopLevelItems(items);
}

void TParametersEditForm::setMarks(NodeId at, const velsa::app::NodeMarks& marks) {
    QTreeWidgetItem* node = item(at);
    if (!node)
        return;
    if (marks.changed) {
        QFont bold = Tree->font();
        bold.setBold(true);
        node->setFont(0, bold);
    } else {
        node->setData(0, Qt::FontRole, QVariant()); // back to the tree's own font
    }
    if (marks.differs) {
        if (at.isParameter())
            node->setData(0, kDeviceValueRole, text(marks.deviceValue));
        node->setBackground(0, differsFromDeviceBrush());
    } else {
        node->setData(0, kDeviceValueRole, QVariant());
        node->setData(0, Qt::BackgroundRole, QVariant());
    }
}

void TParametersEditForm::setNodeVisible(NodeId node, bool visible) {
    if (QTreeWidgetItem* i = item(node))
        i->setHidden(!visible);
}

void TParametersEditForm::setExpanded(int group, bool open) {
    if (QTreeWidgetItem* i = Tree->topLevelItem(group))
        i->setExpanded(open);
}

void TParametersEditForm::selectNode(NodeId node) {
    if (QTreeWidgetItem* i = item(node))
        Tree->setCurrentItem(i);
}

void TParametersEditForm::setEnumItems(const std::vector<std::string>& items, int selected) {
    EnumValue->clear();
    for (const auto& i : items)
        EnumValue->addItem(text(i));
    EnumValue->setCurrentIndex(selected);
}

void TParametersEditForm::selectEnumItem(int index) {
    EnumValue->setCurrentIndex(index);
}

void TParametersEditForm::selectValueText() {
    ValueEdit->selectAll();
    if (ValueEdit->isVisible())
        ValueEdit->setFocus(Qt::OtherFocusReason);
}

void TParametersEditForm::closeWindow() {
    QDialog::close();
}
