#include "ui/qt/console/diagnostic_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "ui/qt/console/diagnostic_chart_view.h"

TDiagnosticForm* DiagnosticForm = nullptr;

using velsa::app::DiagnosticControl;

namespace {

constexpr int kClientWidth = 408;
constexpr int kClientHeight = 481;
constexpr int kMemoTop = 96;
// The chart's side, at the right of the original window.
constexpr int kPanelWidth = 592;
constexpr int kListWidth = 170;
constexpr int kPanelTop = 34;

} // namespace

TDiagnosticForm::TDiagnosticForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker& worker, QWidget* parent)
    : QDialog(parent) {
    setObjectName("DiagnosticForm");
    QFont font("Tahoma");
    font.setPointSize(8);
    setFont(font);
    resize(kClientWidth + kPanelWidth, kClientHeight);

    auto label = [this](const char* name, int y) {
        auto* l = new QLabel(this);
        l->setObjectName(name);
        l->move(104, y);
        return l;
    };
    Label1 = label("Label1", 8);
    Label2 = label("Label2", 27);
    Label3 = label("Label3", 46);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setAccessibleName("Memo1");
    Memo1->setGeometry(0, kMemoTop, kClientWidth, kClientHeight - kMemoTop);
    Memo1->installEventFilter(this);

    RangeBox = new QComboBox(this);
    RangeBox->setObjectName("RangeBox");
    RangeBox->setAccessibleName("RangeBox");
    RecordBox = new QCheckBox(this);
    RecordBox->setObjectName("RecordBox");
    FieldList = new QTreeWidget(this);
    FieldList->setObjectName("FieldList");
    FieldList->setAccessibleName("FieldList");
    FieldList->setColumnCount(2);
    FieldList->setHeaderHidden(true);
    FieldList->setRootIsDecorated(false);
    FieldList->setUniformRowHeights(true);
    FieldList->header()->setStretchLastSection(true);
    FieldList->setColumnWidth(0, 92);
    FieldList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Chart = new DiagnosticChartView(this);
    Chart->setObjectName("Chart");
    Chart->setAccessibleName("Chart");

    console_ = std::make_unique<velsa::app::DiagnosticConsole>(*this, ui, worker);

    auto& c = *console_;
    connect(RangeBox, &QComboBox::currentIndexChanged, this, [&c](int index) { c.RangeBoxChange(index); });
    connect(RecordBox, &QCheckBox::clicked, this, [&c](bool checked) { c.RecordBoxClick(checked); });
    connect(FieldList, &QTreeWidget::itemChanged, this, [this, &c](QTreeWidgetItem* item, int column) {
        if (column == 0)
            c.FieldListClick(FieldList->indexOfTopLevelItem(item), item->checkState(0) == Qt::Checked);
    });
    Chart->onResize = [&c](const velsa::app::ChartSize& size) { c.ChartResize(size); };
    Chart->onMouseMove = [&c](int x, int y) { c.ChartMouseMove(x, y); };
    Chart->onMouseLeave = [&c] { c.ChartMouseLeave(); };
    layoutPanel();
}

TDiagnosticForm::~TDiagnosticForm() {
    console_.reset();
    setWaitCursor(false);
}

void TDiagnosticForm::setTitle(const std::string& text) {
    setWindowTitle(QString::fromStdString(text));
}

void TDiagnosticForm::setCaption(DiagnosticControl control, const std::string& text) {
    if (control == DiagnosticControl::RecordBox) {
        RecordBox->setText(QString::fromStdString(text));
        RecordBox->adjustSize();
        return;
    }
    QLabel* l = control == DiagnosticControl::Label1   ? Label1
                : control == DiagnosticControl::Label2 ? Label2
                                                       : Label3;
    l->setText(QString::fromStdString(text));
    l->adjustSize();
}

void TDiagnosticForm::setChecked(DiagnosticControl control, bool checked) {
    if (control == DiagnosticControl::RecordBox)
        RecordBox->setChecked(checked);
}

void TDiagnosticForm::setRangeItems(const std::vector<std::string>& items, int selected) {
    const QSignalBlocker quiet(RangeBox);
    RangeBox->clear();
    for (const auto& item : items)
        RangeBox->addItem(QString::fromStdString(item));
    RangeBox->setCurrentIndex(selected);
}

void TDiagnosticForm::showFields(const std::vector<velsa::app::DiagnosticFieldRow>& rows) {
    const QSignalBlocker quiet(FieldList);
    while (FieldList->topLevelItemCount() > static_cast<int>(rows.size()))
        delete FieldList->takeTopLevelItem(FieldList->topLevelItemCount() - 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QTreeWidgetItem* item = FieldList->topLevelItem(static_cast<int>(i));
        if (!item) {
            item = new QTreeWidgetItem(FieldList);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        }
        const auto& row = rows[i];
        const QString name = QString::fromStdString(row.name);
        if (item->text(0) != name) {
            item->setText(0, name);
            item->setToolTip(0, name);
            item->setForeground(0, QColor(row.colour.r, row.colour.g, row.colour.b));
        }
        item->setText(1, QString::fromStdString(row.value));
        item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
    }
}

void TDiagnosticForm::showChart(const velsa::app::ChartPicture& picture) {
    Chart->setPicture(picture);
}

void TDiagnosticForm::showReadout(const velsa::app::ChartReadout& readout) {
    Chart->setReadout(readout);
}

void TDiagnosticForm::layoutPanel() {
    // The original controls keep their places; the chart's side takes the rest of the width.
    const int x = kClientWidth + 8;
    RangeBox->setGeometry(x, 6, 80, 22);
    RecordBox->move(x + 92, 8);
    const int listHeight = std::max(40, height() - kPanelTop - 8);
    FieldList->setGeometry(x, kPanelTop, kListWidth, listHeight);
    const int chartX = x + kListWidth + 6;
    Chart->setGeometry(chartX, kPanelTop, std::max(40, width() - chartX - 8), listHeight);
}

void TDiagnosticForm::showText(const std::string& text) {
    Memo1->clear();
    Memo1->appendPlainText(QString::fromStdString(text));
}

void TDiagnosticForm::setWaitCursor(bool on) {
    waitCursor_.set(on);
}

void TDiagnosticForm::closeWindow() {
    reject();
}

void TDiagnosticForm::done(int result) {
    if (console_->FormCloseQuery())
        QDialog::done(result);
}

void TDiagnosticForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Not when the window system shows it again (restored from an icon): that is no new showing.
    if (!event->spontaneous())
        console_->FormShow();
}

void TDiagnosticForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The memo keeps its height along the bottom edge, under the labels.
    const int memoHeight = kClientHeight - kMemoTop;
    Memo1->setGeometry(0, height() - memoHeight, kClientWidth, memoHeight);
    layoutPanel();
}

bool TDiagnosticForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && console_->Memo1KeyPress(velsa::app::DiagnosticConsole::kEscape))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}
