/*
 * Builds the CAN comparison window and ties it to app::CanCompare, which the window owns. List
 * selections and the button are forwarded to the comparison object, which fills the window through
 * the CanCompareView overrides. Each list item carries its index in the last item vector shown, so
 * a selection is reported by that index. Every way of closing runs done, which tells the
 * comparison object before the dialog closes.
 */
#include "ui/qt/can/can_compare_form.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using velsa::app::CanCompareControl;

TCanCompareForm::TCanCompareForm(velsa::app::UiLoop& ui, velsa::app::CanHacker& hacker, QWidget* parent)
    : QDialog(parent) {
    setObjectName("CanCompareForm");
    resize(460, 560);

    NoteLabel = new QLabel(this);
    NoteLabel->setObjectName("NoteLabel");
    NoteLabel->setWordWrap(true);
    CompareList = new QTreeWidget(this);
    CompareList->setObjectName("CompareList");
    CompareList->setAccessibleName("CompareList");
    CompareList->setColumnCount(1);
    CompareList->setHeaderHidden(true);
    CompareList->setUniformRowHeights(true);
    CompareList->setSelectionMode(QAbstractItemView::SingleSelection);
    MakeSignalButton = new QPushButton(this);
    MakeSignalButton->setObjectName("MakeSignalButton");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(MakeSignalButton);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NoteLabel);
    layout->addWidget(CompareList, 1);
    layout->addLayout(buttons);

    // Made after every widget exists, because it is handed this window as its view.
    compare_ = std::make_unique<velsa::app::CanCompare>(*this, hacker, ui);
    // The list allows a single selection, so only the first selected item counts. A selection that
    // becomes empty is not reported.
    connect(CompareList, &QTreeWidget::itemSelectionChanged, this, [this] {
        const auto chosen = CompareList->selectedItems();
        if (!chosen.isEmpty())
            compare_->CompareListSelect(chosen.front()->data(0, Qt::UserRole).toULongLong());
    });
    connect(MakeSignalButton, &QPushButton::clicked, this, [this] { compare_->MakeSignalButtonClick(); });
}

// The comparison object is destroyed while the window it uses is still whole, then the wait cursor
// is switched off.
TCanCompareForm::~TCanCompareForm() {
    compare_.reset();
    setWaitCursor(false);
}

QWidget* TCanCompareForm::control(CanCompareControl c) const {
    switch (c) {
    case CanCompareControl::CompareList:
        return CompareList;
    case CanCompareControl::MakeSignalButton:
        return MakeSignalButton;
    case CanCompareControl::NoteLabel:
        return NoteLabel;
    }
    return nullptr;
}

void TCanCompareForm::setTitle(const std::string& text) {
    setWindowTitle(QString::fromStdString(text));
}

void TCanCompareForm::setCaption(CanCompareControl c, const std::string& text) {
    velsa::ui::setCaptionOf(control(c), text);
}

void TCanCompareForm::enable(CanCompareControl c, bool enabled) {
    if (QWidget* w = control(c))
        w->setEnabled(enabled);
}

// Rebuilds the list from scratch with signals blocked, so filling it does not report selections.
// For example, levels 0,1,1,0: item 0 is top-level. Item 1 keeps one parent, item 0, and goes
// under it. Item 2 cuts the parents back to one, dropping item 1, and also goes under item 0. Item
// 3 cuts them to none and is top-level again. Negative levels count as 0.
void TCanCompareForm::showItems(const std::vector<velsa::app::CanCompareItem>& items) {
    const QSignalBlocker quiet(CompareList);
    CompareList->clear();
    // Each line under the nearest line above it one level up.
    std::vector<QTreeWidgetItem*> parents;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int level = std::max(0, items[i].level);
        parents.resize(static_cast<std::size_t>(level));
        auto* item = parents.empty() ? new QTreeWidgetItem(CompareList) : new QTreeWidgetItem(parents.back());
        item->setText(0, QString::fromStdString(items[i].text));
        // The index read back by the selection handler.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(i));
        parents.push_back(item);
    }
    CompareList->expandAll();
}

void TCanCompareForm::showWindow() {
    show();
    raise();
    activateWindow();
}

// Blocks until the menu closes. Returns the chosen entry's index in `items`, or -1 when the menu
// is dismissed without a choice.
int TCanCompareForm::askMenu(const std::vector<std::string>& items) {
    QMenu menu(this);
    menu.setObjectName("ActionMenu");
    for (std::size_t i = 0; i < items.size(); ++i)
        menu.addAction(QString::fromStdString(items[i]))->setData(static_cast<int>(i));
    const QAction* chosen = menu.exec(QCursor::pos());
    return chosen ? chosen->data().toInt() : -1;
}

void TCanCompareForm::setWaitCursor(bool on) {
    waitCursor_.set(on);
}

// The comparison object is told first, then the dialog closes with the given result.
void TCanCompareForm::done(int result) {
    compare_->FormClose();
    QDialog::done(result);
}
