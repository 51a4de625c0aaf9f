/*
 * Builds the CAN chart window and ties it to app::CanChart, which the window owns. Qt signals from
 * the list and buttons, and the chart view's mouse and wheel callbacks, become calls on the chart
 * object. The chart object fills the window back through the CanChartView overrides: captions,
 * enabling, signal rows, picture and readout. The chart object is made after every widget exists
 * and is reset first in the destructor. SignalChartView adds left-button presses and releases and
 * turns raw wheel angles into whole steps.
 */
#include "ui/qt/can/can_chart_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

using velsa::app::CanChartControl;

namespace velsa::ui {

// Only left-button presses are forwarded, and only when a handler is set. The position is rounded
// to whole pixels.
void SignalChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onMouseDown)
        onMouseDown(event->position().toPoint().x(), event->position().toPoint().y());
}

void SignalChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onMouseUp)
        onMouseUp(event->position().toPoint().x(), event->position().toPoint().y());
}

// Leftover angle carries over between events. For example, three touchpad events of 50 sum to 150,
// which gives one step and keeps 30. A mouse notch of -120 gives one step of -1. Division
// truncates toward zero, so a partial backward turn is kept as a negative remainder.
void SignalChartView::wheelEvent(QWheelEvent* event) {
    // A notch is 120; a touchpad sends less at a time.
    wheelAngle_ += event->angleDelta().y();
    const int steps = wheelAngle_ / 120;
    wheelAngle_ -= steps * 120;
    if (steps != 0 && onWheel)
        onWheel(event->position().toPoint().x(), steps);
    // The event is accepted even when no whole step results, so it is not passed on to a parent
    // widget.
    event->accept();
}

} // namespace velsa::ui

namespace {

// Buttons start without text; their captions come later through setCaption.
QPushButton* makeButton(QWidget* parent, const char* name) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    return b;
}

} // namespace

TCanChartForm::TCanChartForm(velsa::app::UiLoop& ui, velsa::app::CanHacker& hacker,
                             std::function<bool(velsa::app::FormRequest&)> askForm, QWidget* parent)
    : QDialog(parent), askForm_(std::move(askForm)) {
    setObjectName("CanChartForm");
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(1000, 560);

    SignalList = new QTreeWidget(this);
    SignalList->setObjectName("SignalList");
    SignalList->setAccessibleName("SignalList");
    // Column 0 holds the check box and signal name, column 1 the value (see showSignals).
    SignalList->setColumnCount(2);
    SignalList->setHeaderHidden(true);
    SignalList->setRootIsDecorated(false);
    SignalList->setUniformRowHeights(true);
    SignalList->header()->setStretchLastSection(true);
    SignalList->setColumnWidth(0, 170);
    SignalList->setFixedWidth(270);
    BitsButton = makeButton(this, "BitsButton");
    ZoomInButton = makeButton(this, "ZoomInButton");
    ZoomOutButton = makeButton(this, "ZoomOutButton");
    WholeButton = makeButton(this, "WholeButton");
    ExportButton = makeButton(this, "ExportButton");
    NoteLabel = new QLabel(this);
    NoteLabel->setObjectName("NoteLabel");
    NoteLabel->setWordWrap(true);
    Chart = new velsa::ui::SignalChartView(this);
    Chart->setObjectName("Chart");
    Chart->setAccessibleName("Chart");
    Chart->setMinimumSize(300, 200);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {BitsButton, ZoomInButton, ZoomOutButton, WholeButton, ExportButton})
        buttons->addWidget(b);
    buttons->addWidget(NoteLabel, 1);
    auto* body = new QHBoxLayout;
    body->addWidget(SignalList);
    body->addWidget(Chart, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(body, 1);

    // Made after every widget exists, because the chart object is handed this window as its view.
    chart_ = std::make_unique<velsa::app::CanChart>(*this, hacker, ui);
    auto& c = *chart_;
    // Only column 0 changes are reported, since that column holds the check box. The row index is
    // the item's position, which matches the order of rows passed to showSignals. showSignals
    // blocks this signal, so its own writes never arrive here.
    connect(SignalList, &QTreeWidget::itemChanged, this, [this, &c](QTreeWidgetItem* item, int column) {
        if (column == 0)
            c.SignalListClick(static_cast<std::size_t>(SignalList->indexOfTopLevelItem(item)),
                              item->checkState(0) == Qt::Checked);
    });
    connect(BitsButton, &QPushButton::clicked, this, [&c] { c.BitsButtonClick(); });
    connect(ZoomInButton, &QPushButton::clicked, this, [&c] { c.ZoomInButtonClick(); });
    connect(ZoomOutButton, &QPushButton::clicked, this, [&c] { c.ZoomOutButtonClick(); });
    connect(WholeButton, &QPushButton::clicked, this, [&c] { c.WholeButtonClick(); });
    connect(ExportButton, &QPushButton::clicked, this, [&c] { c.ExportButtonClick(); });
    // The chart view's callbacks hold a reference to the chart object, not the owning pointer.
    Chart->onResize = [&c](const velsa::app::ChartSize& size) { c.ChartResize(size); };
    Chart->onMouseMove = [&c](int x, int y) { c.ChartMouseMove(x, y); };
    Chart->onMouseLeave = [&c] { c.ChartMouseLeave(); };
    Chart->onMouseDown = [&c](int x, int y) { c.ChartMouseDown(x, y); };
    Chart->onMouseUp = [&c](int x, int y) { c.ChartMouseUp(x, y); };
    Chart->onWheel = [&c](int x, int steps) { c.ChartWheel(x, steps); };
}

// The chart object goes first, while the window it uses as its view is still whole. The wait
// cursor is then switched off in case it was left on.
TCanChartForm::~TCanChartForm() {
    chart_.reset();
    setWaitCursor(false);
}

// Maps each control value to its widget. A value not listed gives null, which enable skips.
QWidget* TCanChartForm::control(CanChartControl c) const {
    switch (c) {
    case CanChartControl::SignalList:
        return SignalList;
    case CanChartControl::BitsButton:
        return BitsButton;
    case CanChartControl::ZoomInButton:
        return ZoomInButton;
    case CanChartControl::ZoomOutButton:
        return ZoomOutButton;
    case CanChartControl::WholeButton:
        return WholeButton;
    case CanChartControl::ExportButton:
        return ExportButton;
    case CanChartControl::NoteLabel:
        return NoteLabel;
    case CanChartControl::Chart:
        return Chart;
    }
    return nullptr;
}

void TCanChartForm::setTitle(const std::string& text) {
    setWindowTitle(QString::fromStdString(text));
}

void TCanChartForm::setCaption(CanChartControl c, const std::string& text) {
    velsa::ui::setCaptionOf(control(c), text);
}

void TCanChartForm::enable(CanChartControl c, bool enabled) {
    if (QWidget* w = control(c))
        w->setEnabled(enabled);
}

// Updates the list in place instead of rebuilding it. Surplus items at the end are deleted, and
// missing ones are appended as checkable. Then every row's texts, check state and colours are
// rewritten. With 5 items and 3 rows, items 4 and 3 are deleted and rows 0–2 are rewritten.
// Signals stay blocked for the whole call so these writes do not come back as user clicks.
void TCanChartForm::showSignals(const std::vector<velsa::app::CanChartRow>& rows) {
    const QSignalBlocker quiet(SignalList);
    while (SignalList->topLevelItemCount() > static_cast<int>(rows.size()))
        delete SignalList->takeTopLevelItem(SignalList->topLevelItemCount() - 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QTreeWidgetItem* item = SignalList->topLevelItem(static_cast<int>(i));
        if (!item) {
            item = new QTreeWidgetItem(SignalList);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        }
        const auto& row = rows[i];
        item->setText(0, QString::fromStdString(row.name));
        item->setText(1, QString::fromStdString(row.value));
        item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
        const QColor colour(row.colour.r, row.colour.g, row.colour.b);
        // An unchecked signal's name uses the palette's text colour; the value column always uses
        // the signal's own colour.
        item->setForeground(0, row.checked ? colour : QApplication::palette().color(QPalette::Text));
        item->setForeground(1, colour);
    }
}

void TCanChartForm::showChart(const velsa::app::ChartPicture& picture) {
    Chart->setPicture(picture);
}

void TCanChartForm::showReadout(const velsa::app::ChartReadout& readout) {
    Chart->setReadout(readout);
}

// False when no callback was given.
bool TCanChartForm::askForm(velsa::app::FormRequest& form) {
    return askForm_ && askForm_(form);
}

void TCanChartForm::setWaitCursor(bool on) {
    waitCursor_.set(on);
}
