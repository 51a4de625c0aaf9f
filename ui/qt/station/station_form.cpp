#include "ui/qt/station/station_form.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

using velsa::app::station::RowState;
using velsa::app::station::StationControl;

namespace {

// The rows' background by what became of the run: light enough for the text to stay black.
QBrush rowBrush(RowState state) {
    switch (state) {
    case RowState::Done:
        return QColor(0xDF, 0xF2, 0xDF);
    case RowState::AlreadyDone:
        return QColor(0xEC, 0xEC, 0xEC);
    case RowState::Failed:
        return QColor(0xF8, 0xDA, 0xDA);
    case RowState::Running:
        break;
    }
    return {};
}

// The progress column: a bar with the percent on it while a transfer goes on, else the cell's text.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant percent = index.data(Qt::UserRole);
        if (!percent.isValid() || percent.toInt() < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(1, 1, -1, -1);
        bar.state = option.state | QStyle::State_Horizontal;
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = percent.toInt();
        bar.text = index.data().toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
    }
};

constexpr int kProgressColumn = 3;
constexpr int kPortColumnWidth = 150;

} // namespace

TStationForm::TStationForm(velsa::app::UiLoop& ui, QWidget* parent,
                           velsa::platform::PortMonitor::Catalogue catalogue, EventsFactory events,
                           velsa::app::station::StationOptions defaults)
    : QDialog(parent) {
    buildControls();
    window_ = std::make_unique<velsa::app::station::StationWindow>(*this, ui, std::move(catalogue),
                                                                   std::move(events), std::move(defaults));
    connect(StartButton, &QPushButton::clicked, this, [this] { window_->StartButtonClick(); });
    connect(TemplateButton, &QPushButton::clicked, this, [this] { window_->TemplateButtonClick(); });
    connect(ReportButton, &QPushButton::clicked, this, [this] { window_->ReportButtonClick(); });
    connect(FirmwareCheckBox, &QCheckBox::toggled, this, [this] { window_->FirmwareCheckBoxClick(); });
    connect(PortsView, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        if (window_)
            window_->PortsViewSelect(current ? PortsView->indexOfTopLevelItem(current) : -1);
    });
}

TStationForm::~TStationForm() {
    window_.reset();
    setWaitCursor(false);
}

void TStationForm::buildControls() {
    setObjectName("StationForm");
    auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        return l;
    };
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        e->setAccessibleName(name);
        return e;
    };
    auto button = [this](const char* name) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        return b;
    };
    auto check = [this](const char* name) {
        auto* c = new QCheckBox(this);
        c->setObjectName(name);
        return c;
    };
    PortsLabel = label("PortsLabel");
    PortsEdit = edit("PortsEdit");
    TemplateLabel = label("TemplateLabel");
    TemplateEdit = edit("TemplateEdit");
    TemplateButton = button("TemplateButton");
    ReportLabel = label("ReportLabel");
    ReportEdit = edit("ReportEdit");
    ReportButton = button("ReportButton");
    FirmwareCheckBox = check("FirmwareCheckBox");
    ForceCheckBox = check("ForceCheckBox");
    SoundCheckBox = check("SoundCheckBox");
    AgainCheckBox = check("AgainCheckBox");
    JobsLabel = label("JobsLabel");
    JobsEdit = new QSpinBox(this);
    JobsEdit->setObjectName("JobsEdit");
    JobsEdit->setAccessibleName("JobsEdit");
    JobsEdit->setRange(0, 999);
    StartButton = button("StartButton");
    StartButton->setMinimumWidth(110);
    PortsView = new QTreeWidget(this);
    PortsView->setObjectName("PortsView");
    PortsView->setAccessibleName("PortsView");
    PortsView->setRootIsDecorated(false);
    PortsView->setUniformRowHeights(true);
    // A row is chosen to read its whole story under the table.
    PortsView->setSelectionMode(QAbstractItemView::SingleSelection);
    // A long port name (a by-id link) is cut in its middle, not given the table's width.
    PortsView->setTextElideMode(Qt::ElideMiddle);
    PortsView->setItemDelegateForColumn(kProgressColumn, new ProgressDelegate(PortsView));
    DetailsLabel = label("DetailsLabel");
    DetailsLabel->setWordWrap(true);
    DetailsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    StatusLabel = label("StatusLabel");
    StatusLabel->setWordWrap(true);

    auto* files = new QGridLayout;
    files->addWidget(PortsLabel, 0, 0);
    files->addWidget(PortsEdit, 0, 1, 1, 2);
    files->addWidget(TemplateLabel, 1, 0);
    files->addWidget(TemplateEdit, 1, 1);
    files->addWidget(TemplateButton, 1, 2);
    files->addWidget(ReportLabel, 2, 0);
    files->addWidget(ReportEdit, 2, 1);
    files->addWidget(ReportButton, 2, 2);
    files->setColumnStretch(1, 1);

    auto* choices = new QGridLayout;
    choices->addWidget(FirmwareCheckBox, 0, 0);
    choices->addWidget(ForceCheckBox, 0, 1);
    choices->addWidget(SoundCheckBox, 1, 0);
    choices->addWidget(AgainCheckBox, 1, 1);
    choices->setColumnStretch(2, 1);

    auto* run = new QHBoxLayout;
    run->addWidget(JobsLabel);
    run->addWidget(JobsEdit);
    run->addStretch(1);
    run->addWidget(StartButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(files);
    layout->addLayout(choices);
    layout->addLayout(run);
    layout->addWidget(PortsView, 1);
    layout->addWidget(DetailsLabel);
    layout->addWidget(StatusLabel);
    resize(760, 480);
}

QWidget* TStationForm::control(StationControl c) const {
    switch (c) {
    case StationControl::PortsLabel:
        return PortsLabel;
    case StationControl::PortsEdit:
        return PortsEdit;
    case StationControl::TemplateLabel:
        return TemplateLabel;
    case StationControl::TemplateEdit:
        return TemplateEdit;
    case StationControl::TemplateButton:
        return TemplateButton;
    case StationControl::ReportLabel:
        return ReportLabel;
    case StationControl::ReportEdit:
        return ReportEdit;
    case StationControl::ReportButton:
        return ReportButton;
    case StationControl::FirmwareCheckBox:
        return FirmwareCheckBox;
    case StationControl::SoundCheckBox:
        return SoundCheckBox;
    case StationControl::ForceCheckBox:
        return ForceCheckBox;
    case StationControl::AgainCheckBox:
        return AgainCheckBox;
    case StationControl::JobsLabel:
        return JobsLabel;
    case StationControl::JobsEdit:
        return JobsEdit;
    case StationControl::StartButton:
        return StartButton;
    case StationControl::PortsView:
        return PortsView;
    case StationControl::StatusLabel:
        return StatusLabel;
    case StationControl::DetailsLabel:
        return DetailsLabel;
    }
    return nullptr;
}

void TStationForm::setTitle(const std::string& text) {
    setWindowTitle(QString::fromStdString(text));
}

void TStationForm::setCaption(StationControl c, const std::string& text) {
    velsa::ui::setCaptionOf(control(c), text);
}

void TStationForm::setColumns(const std::vector<std::string>& captions) {
    QStringList labels;
    for (const auto& c : captions)
        labels << QString::fromStdString(c);
    PortsView->setColumnCount(static_cast<int>(labels.size()));
    PortsView->setHeaderLabels(labels);
    const int widths[] = {kPortColumnWidth, 115, 105, 80};
    for (int i = 0; i < static_cast<int>(std::size(widths)) && i < PortsView->columnCount(); ++i)
        PortsView->setColumnWidth(i, widths[i]);
}

void TStationForm::enable(StationControl c, bool enabled) {
    if (QWidget* w = control(c))
        w->setEnabled(enabled);
}

std::string TStationForm::text(StationControl c) const {
    if (c == StationControl::JobsEdit)
        return JobsEdit->cleanText().toStdString();
    if (auto* e = qobject_cast<QLineEdit*>(control(c)))
        return e->text().toStdString();
    if (auto* b = qobject_cast<QAbstractButton*>(control(c)))
        return b->text().toStdString();
    return {};
}

void TStationForm::setText(StationControl c, const std::string& text) {
    if (c == StationControl::JobsEdit)
        JobsEdit->setValue(QString::fromStdString(text).toInt());
    else if (auto* e = qobject_cast<QLineEdit*>(control(c)))
        e->setText(QString::fromStdString(text));
}

bool TStationForm::checked(StationControl c) const {
    auto* box = qobject_cast<QCheckBox*>(control(c));
    return box && box->isChecked();
}

void TStationForm::setChecked(StationControl c, bool on) {
    if (auto* box = qobject_cast<QCheckBox*>(control(c))) {
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
}

void TStationForm::clearRows() {
    PortsView->clear();
}

void TStationForm::showRow(int index, const velsa::app::station::StationRow& row) {
    QTreeWidgetItem* item = PortsView->topLevelItem(index);
    const bool added = !item;
    if (added)
        item = new QTreeWidgetItem(PortsView);
    const QBrush background = rowBrush(row.state);
    for (int column = 0; column < static_cast<int>(row.cells.size()); ++column) {
        item->setText(column, QString::fromStdString(row.cells[static_cast<std::size_t>(column)]));
        item->setBackground(column, background);
    }
    item->setData(kProgressColumn, Qt::UserRole, row.percent);
    // The whole port name and the whole story, where the cells cut them short.
    item->setToolTip(0, QString::fromStdString(row.cells[0]));
    const QString story = QString::fromStdString(row.details.empty() ? row.cells.back() : row.details);
    for (int column = 1; column < static_cast<int>(row.cells.size()); ++column)
        item->setToolTip(column, story);
    // The port column grows to a port's name, but never past a fifth of the table: the result
    // needs the room.
    const int portWidth = std::min(PortsView->fontMetrics().horizontalAdvance(item->text(0)) + 16,
                                   std::max(kPortColumnWidth, PortsView->viewport()->width() / 5));
    if (added && portWidth > PortsView->columnWidth(0))
        PortsView->setColumnWidth(0, portWidth);
}

void TStationForm::setWaitCursor(bool on) {
    waitCursor_.set(on);
}

void TStationForm::watchPortEvents(velsa::platform::PortEventSource* events) {
    delete portEvents_;
    portEvents_ = nullptr;
    if (events && events->descriptor() >= 0) {
        portEvents_ = new QSocketNotifier(events->descriptor(), QSocketNotifier::Read, this);
        connect(portEvents_, &QSocketNotifier::activated, this, [this] { window_->PortEventsReady(); });
    }
}

void TStationForm::closeWindow() {
    reject();
}

void TStationForm::done(int result) {
    if (window_->FormCloseQuery())
        QDialog::done(result);
}
