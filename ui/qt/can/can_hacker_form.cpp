/*
 * Builds the CAN monitor's main window and ties it to app::CanHacker, which the window owns and
 * which drives its behaviour. The top panel places its controls at fixed pixel positions in three
 * rows, and the record panel sits in a scroll box below it. Widget events go to the hacker object
 * or its DBC part, and the hacker object updates the window through the CanHackerView overrides.
 * The chart and comparison windows are made on first request, kept, and destroyed before the
 * hacker object. A global window pointer is defined here, starting as null.
 */
#include "ui/qt/can/can_hacker_form.h"

#include <QApplication>

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/common_texts.h"
#include "ui/qt/can/can_chart_form.h"
#include "ui/qt/can/can_compare_form.h"
#include "ui/qt/can/can_views.h"

// Starts as null; nothing in this file assigns it.
TCanHackerForm* CanHackerForm = nullptr;

using velsa::app::CanHackerControl;

namespace {

// Wider than the channel's row alone: the table's timing column.
constexpr int kWidth = 753;
// The top panel's fixed height. Its third row starts at y = 126 and its 25-pixel buttons end at
// 151, leaving a small margin.
constexpr int kPanel2Height = 160;

// Each label is at least 60 wide, because widgets placed by position are not resized when
// setCaption changes a label's text.
QLabel* makeLabel(QWidget* parent, const char* name, int x, int y) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->move(x, y);
    l->setMinimumWidth(60);
    return l;
}

QPushButton* makeButton(QWidget* parent, const char* name, int x, int y, int width) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setGeometry(x, y, width, 25);
    return b;
}

// The height comes from the combo box's own size hint, so it matches the style in use.
QComboBox* makeList(QWidget* parent, const char* name, int x, int y, int width) {
    auto* l = new QComboBox(parent);
    l->setObjectName(name);
    l->setAccessibleName(name);
    l->setGeometry(x, y, width, l->sizeHint().height());
    return l;
}

QCheckBox* makeCheckBox(QWidget* parent, const char* name, int x, int y) {
    auto* b = new QCheckBox(parent);
    b->setObjectName(name);
    b->move(x, y);
    return b;
}

} // namespace

TCanHackerForm::TCanHackerForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker& worker, QWidget* parent)
    : QDialog(parent), ui_(&ui) {
    setObjectName("CanHackerForm");
    QFont font("Tahoma");
    font.setPointSize(8);
    setFont(font);
    resize(kWidth, 665);

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    Panel2->setAccessibleName("Panel2");
    Panel2->setFixedHeight(kPanel2Height);

    SpeedList = new QComboBox(Panel2);
    SpeedList->setObjectName("SpeedList");
    SpeedList->setAccessibleName("SpeedList");
    SpeedList->setGeometry(24, 12, 145, SpeedList->sizeHint().height());

    PortButton = new QPushButton(Panel2);
    PortButton->setObjectName("PortButton");
    PortButton->setGeometry(192, 10, 137, 25);

    MessageCounterLabel = makeLabel(Panel2, "MessageCounterLabel", 335, 10);
    UnicumCounterLabel = makeLabel(Panel2, "UnicumCounterLabel", 335, 25);
    BitCheckBox = makeCheckBox(Panel2, "BitCheckBox", 408, 10);
    ByteCheckBox = makeCheckBox(Panel2, "ByteCheckBox", 408, 30);
    CounterLabel = makeLabel(Panel2, "CounterLabel", 488, 11);
    // Narrower than the default 60, so the label ends at 508, before CaptureBox at x = 512.
    CounterLabel->setMinimumWidth(20);
    CaptureBox = makeCheckBox(Panel2, "CaptureBox", 512, 9);
    RecordBox = makeCheckBox(Panel2, "RecordBox", 512, 30);
    // Logs and timing: a second row under the channel's.
    LogButton = makeButton(Panel2, "LogButton", 24, 62, 110);
    PlayButton = makeButton(Panel2, "PlayButton", 140, 62, 70);
    PlaySpeedList = makeList(Panel2, "PlaySpeedList", 216, 63, 90);
    StepButton = makeButton(Panel2, "StepButton", 312, 62, 60);
    RewindButton = makeButton(Panel2, "RewindButton", 378, 62, 80);
    ResetButton = makeButton(Panel2, "ResetButton", 464, 62, 80);
    FadeList = makeList(Panel2, "FadeList", 550, 63, 170);
    // Under it, the channel played, and the position with what was skipped beside it.
    ChannelList = makeList(Panel2, "ChannelList", 24, 94, 100);
    PositionLabel = makeLabel(Panel2, "PositionLabel", 130, 92);
    // 610 wide reaches x = 740, inside the 753-wide window.
    PositionLabel->setMinimumWidth(610);
    LogNoteLabel = makeLabel(Panel2, "LogNoteLabel", 130, 107);
    LogNoteLabel->setMinimumWidth(610);
    // DBC files: a third row.
    DbcButton = makeButton(Panel2, "DbcButton", 24, 126, 80);
    SaveDbcButton = makeButton(Panel2, "SaveDbcButton", 110, 126, 120);
    SkeletonButton = makeButton(Panel2, "SkeletonButton", 236, 126, 120);
    HideKnownBox = makeCheckBox(Panel2, "HideKnownBox", 370, 130);
    ChartButton = makeButton(Panel2, "ChartButton", 560, 126, 90);
    CompareButton = makeButton(Panel2, "CompareButton", 656, 126, 90);

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setAccessibleName("ScrollBox1");
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // One wheel or arrow step scrolls half a record row.
    ScrollBox1->verticalScrollBar()->setSingleStep(velsa::ui::kCanRowHeight / 2);
    // Made without a parent; setWidget hands ownership to the scroll area.
    Panel1 = new velsa::ui::CanPanel;
    Panel1->setObjectName("Panel1");
    Panel1->setAccessibleName("Panel1");
    Panel1->resize(velsa::can::kCanPanelWidth, 513);
    // The minimum width makes the scroll box show a horizontal bar when the window is narrower
    // than the panel.
    Panel1->setMinimumWidth(velsa::can::kCanPanelWidth);
    Panel1->setFixedHeight(513);
    ScrollBox1->setWidget(Panel1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel2);
    layout->addWidget(ScrollBox1, 1);

    // Made after every widget exists, because it is handed this window as its view.
    hacker_ = std::make_unique<velsa::app::CanHacker>(*this, ui, worker);

    connect(PortButton, &QPushButton::clicked, this, [this] { hacker_->PortButtonClick(); });
    // Clicks by the user, and state changes made from outside, run the handlers as a check box
    // does; the monitor's own changes come through setChecked and are not reported back.
    connect(BitCheckBox, &QCheckBox::toggled, this, [this](bool on) { hacker_->BitCheckBoxClick(on); });
    connect(ByteCheckBox, &QCheckBox::toggled, this, [this](bool on) { hacker_->ByteCheckBoxClick(on); });
    connect(CaptureBox, &QCheckBox::toggled, this, [this](bool on) { hacker_->CaptureBoxClick(on); });
    connect(RecordBox, &QCheckBox::toggled, this, [this](bool on) { hacker_->RecordBoxClick(on); });
    connect(LogButton, &QPushButton::clicked, this, [this] { hacker_->LogButtonClick(); });
    connect(PlayButton, &QPushButton::clicked, this, [this] { hacker_->PlayButtonClick(); });
    connect(StepButton, &QPushButton::clicked, this, [this] { hacker_->StepButtonClick(); });
    connect(RewindButton, &QPushButton::clicked, this, [this] { hacker_->RewindButtonClick(); });
    connect(ResetButton, &QPushButton::clicked, this, [this] { hacker_->ResetButtonClick(); });
    // activated fires only on a user's choice, not on setCurrentIndex, so the lists refilled by
    // setListItems do not report back.
    connect(PlaySpeedList, &QComboBox::activated, this, [this](int i) { hacker_->PlaySpeedListChange(i); });
    connect(FadeList, &QComboBox::activated, this, [this](int i) { hacker_->FadeListChange(i); });
    connect(ChannelList, &QComboBox::activated, this, [this](int i) { hacker_->ChannelListChange(i); });
    connect(DbcButton, &QPushButton::clicked, this, [this] { hacker_->dbc().DbcButtonClick(); });
    connect(SaveDbcButton, &QPushButton::clicked, this, [this] { hacker_->dbc().SaveDbcButtonClick(); });
    connect(SkeletonButton, &QPushButton::clicked, this, [this] { hacker_->dbc().SkeletonButtonClick(); });
    connect(ChartButton, &QPushButton::clicked, this, [this] { ChartButtonClick(); });
    connect(CompareButton, &QPushButton::clicked, this, [this] { CompareButtonClick(); });
    connect(HideKnownBox, &QCheckBox::toggled, this,
            [this](bool on) { hacker_->dbc().HideKnownBoxClick(on); });
    // A bit selection or a row menu changes DBC state the rows display, so each is followed by an
    // immediate redraw.
    Panel1->onBitsSelected = [this](std::size_t row, int first, int last) {
        hacker_->dbc().BitsSelected(row, first, last);
        hacker_->redraw();
    };
    Panel1->onRowMenu = [this](std::size_t row) {
        hacker_->dbc().RowMenu(row);
        hacker_->redraw();
    };
    // Rows scrolled into view are drawn at once, not at the next redraw tick.
    connect(ScrollBox1->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { hacker_->redraw(); });
}

// The child windows go first because each was given the hacker object. The hacker object goes
// next, and the wait cursor is switched off last.
TCanHackerForm::~TCanHackerForm() {
    compare_.reset();
    chart_.reset();
    hacker_.reset();
    setWaitCursor(false);
}

// Maps each control value to its widget. A value not listed gives null.
QWidget* TCanHackerForm::control(CanHackerControl c) const {
    switch (c) {
    case CanHackerControl::SpeedList:
        return SpeedList;
    case CanHackerControl::PortButton:
        return PortButton;
    case CanHackerControl::MessageCounterLabel:
        return MessageCounterLabel;
    case CanHackerControl::UnicumCounterLabel:
        return UnicumCounterLabel;
    case CanHackerControl::BitCheckBox:
        return BitCheckBox;
    case CanHackerControl::ByteCheckBox:
        return ByteCheckBox;
    case CanHackerControl::CounterLabel:
        return CounterLabel;
    case CanHackerControl::CaptureBox:
        return CaptureBox;
    case CanHackerControl::RecordBox:
        return RecordBox;
    case CanHackerControl::LogButton:
        return LogButton;
    case CanHackerControl::PlayButton:
        return PlayButton;
    case CanHackerControl::PlaySpeedList:
        return PlaySpeedList;
    case CanHackerControl::StepButton:
        return StepButton;
    case CanHackerControl::RewindButton:
        return RewindButton;
    case CanHackerControl::PositionLabel:
        return PositionLabel;
    case CanHackerControl::ResetButton:
        return ResetButton;
    case CanHackerControl::FadeList:
        return FadeList;
    case CanHackerControl::ChannelList:
        return ChannelList;
    case CanHackerControl::LogNoteLabel:
        return LogNoteLabel;
    case CanHackerControl::DbcButton:
        return DbcButton;
    case CanHackerControl::SaveDbcButton:
        return SaveDbcButton;
    case CanHackerControl::ChartButton:
        return ChartButton;
    case CanHackerControl::CompareButton:
        return CompareButton;
    case CanHackerControl::SkeletonButton:
        return SkeletonButton;
    case CanHackerControl::HideKnownBox:
        return HideKnownBox;
    }
    return nullptr;
}

void TCanHackerForm::setTitle(const std::string& text) {
    setWindowTitle(QString::fromStdString(text));
}

// Only labels, check boxes and push buttons take a caption; other kinds are left as they are.
// Check boxes are resized to their new text because they are placed by position, not by a layout.
void TCanHackerForm::setCaption(CanHackerControl c, const std::string& text) {
    const QString caption = QString::fromStdString(text);
    QWidget* w = control(c);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(caption);
    } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
        box->setText(caption);
        box->adjustSize();
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        button->setText(caption);
    }
}

void TCanHackerForm::setHint(CanHackerControl c, const std::string& text) {
    control(c)->setToolTip(QString::fromStdString(text));
}

void TCanHackerForm::enable(CanHackerControl c, bool enabled) {
    control(c)->setEnabled(enabled);
}

// Signals are blocked so the monitor's own change does not run the toggled handler set up in the
// constructor. Controls that are not check boxes are ignored.
void TCanHackerForm::setChecked(CanHackerControl c, bool checked) {
    if (auto* box = qobject_cast<QCheckBox*>(control(c))) {
        const QSignalBlocker quiet(box);
        box->setChecked(checked);
    }
}

// A `selected` of -1 leaves no item current.
void TCanHackerForm::setSpeedItems(const std::vector<std::string>& items, int selected) {
    SpeedList->clear();
    for (const auto& item : items)
        SpeedList->addItem(QString::fromStdString(item));
    SpeedList->setCurrentIndex(selected);
}

int TCanHackerForm::speedIndex() const {
    return SpeedList->currentIndex();
}

void TCanHackerForm::setWaitCursor(bool on) {
    waitCursor_.set(on);
}

void TCanHackerForm::closeWindow() {
    reject();
}

void TCanHackerForm::showRows(const std::vector<velsa::can::CanRecord>& records, velsa::can::CanView view,
                              int panelHeight) {
    Panel1->showRecords(records, panelHeight, view);
}

// Refills a combo box with signals blocked; controls that are not combo boxes are ignored. A
// `selected` of -1 leaves no item current.
void TCanHackerForm::setListItems(CanHackerControl c, const std::vector<std::string>& items, int selected) {
    auto* list = qobject_cast<QComboBox*>(control(c));
    if (!list)
        return;
    const QSignalBlocker quiet(list);
    list->clear();
    for (const auto& item : items)
        list->addItem(QString::fromStdString(item));
    list->setCurrentIndex(selected);
}

void TCanHackerForm::setRowTiming(const std::vector<velsa::can::CanRowTiming>& timing) {
    Panel1->setTiming(timing);
}

// Widening happens once. After the panel's minimum reaches the notes width, the first test fails
// and later calls only pass the notes on. The window grows to the notes width plus 20 only when it
// is narrower than that.
void TCanHackerForm::setRowNotes(const std::vector<const velsa::app::CanRowNote*>& notes) {
    // Rows with notes need the room right of the bytes: the panel (and the window, once) widen.
    constexpr int kNotesWidth = velsa::app::kRowsWithNotesWidth;
    if (Panel1->minimumWidth() < kNotesWidth && velsa::app::anyNote(notes)) {
        Panel1->setMinimumWidth(kNotesWidth);
        if (width() < kNotesWidth + 20)
            resize(kNotesWidth + 20, height());
    }
    Panel1->setNotes(notes);
}

// Builds a modal form from the request. The note is hidden when empty. A field without choices
// gets a line edit, and a field with choices gets a combo box; each editor is named after its
// field. On OK, each field's value is written back from its editor and true is returned. On cancel
// or close, the request stays unchanged and the answer is false.
bool TCanHackerForm::askForm(velsa::app::FormRequest& request) {
    QDialog dialog(this);
    dialog.setObjectName(QString::fromStdString(request.name));
    dialog.setWindowTitle(QString::fromStdString(request.title));
    auto* layout = new QFormLayout(&dialog);
    auto* note = new QLabel(QString::fromStdString(request.note), &dialog);
    note->setObjectName("NoteLabel");
    note->setWordWrap(true);
    note->setVisible(!request.note.empty());
    layout->addRow(note);
    // Kept in field order, so editors[i] belongs to request.fields[i] when the values are written
    // back.
    std::vector<QWidget*> editors;
    for (const auto& field : request.fields) {
        QWidget* editor;
        if (field.choices.empty()) {
            auto* edit = new QLineEdit(QString::fromStdString(field.value), &dialog);
            edit->setMinimumWidth(260);
            editor = edit;
        } else {
            auto* list = new QComboBox(&dialog);
            for (const auto& choice : field.choices)
                list->addItem(QString::fromStdString(choice));
            // A value that is not among the choices leaves the first choice current, since
            // setCurrentText selects only a matching item.
            list->setCurrentText(QString::fromStdString(field.value));
            editor = list;
        }
        editor->setObjectName(QString::fromStdString(field.name));
        editor->setAccessibleName(QString::fromStdString(field.label));
        layout->addRow(QString::fromStdString(field.label), editor);
        editors.push_back(editor);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(velsa::app::buttonText(velsa::platform::Answer::Ok));
    buttons->button(QDialogButtonBox::Cancel)
        ->setText(velsa::app::buttonText(velsa::platform::Answer::Cancel));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    for (std::size_t i = 0; i < editors.size(); ++i) {
        if (auto* edit = qobject_cast<QLineEdit*>(editors[i]))
            request.fields[i].value = edit->text().toStdString();
        else if (auto* list = qobject_cast<QComboBox*>(editors[i]))
            request.fields[i].value = list->currentText().toStdString();
    }
    return true;
}

// Blocks until the menu closes. Returns the chosen entry's index in `items`, or -1 when the menu
// is dismissed.
int TCanHackerForm::askMenu(const std::vector<std::string>& items) {
    QMenu menu(this);
    menu.setObjectName("RowMenu");
    for (std::size_t i = 0; i < items.size(); ++i)
        menu.addAction(QString::fromStdString(items[i]))->setData(static_cast<int>(i));
    const QAction* chosen = menu.exec(QCursor::pos());
    return chosen ? chosen->data().toInt() : -1;
}

// Made on the first click and kept; later clicks only bring it forward. Its small forms open
// through this window's askForm.
void TCanHackerForm::ChartButtonClick() {
    if (!chart_)
        chart_ = std::make_unique<TCanChartForm>(
            *ui_, *hacker_, [this](velsa::app::FormRequest& form) { return askForm(form); }, this);
    chart_->show();
    chart_->raise();
    chart_->activateWindow();
}

void TCanHackerForm::CompareButtonClick() {
    // Made hidden: the layer shows it once there is something to compare.
    if (!compare_)
        compare_ = std::make_unique<TCanCompareForm>(*ui_, *hacker_, this);
    // Every click, the first and any later one, is passed on to the comparison object.
    compare_->compare().CompareButtonClick();
}

void TCanHackerForm::setRowMarks(const std::vector<const std::uint8_t*>& marks) {
    Panel1->setMarks(marks);
}

// Example: with a row height h and a 300-pixel viewport, row 10 starts at 10h. If that is out of
// sight, the bar moves to 10h − 100, clamped at 0. A row already fully visible leaves the bar
// where it is.
void TCanHackerForm::scrollToRow(std::size_t row) {
    // The row a third down the box, when it is not in sight already.
    QScrollBar* bar = ScrollBox1->verticalScrollBar();
    const int top = static_cast<int>(row) * velsa::ui::kCanRowHeight;
    const int height = ScrollBox1->viewport()->height();
    if (top < bar->value() || top + velsa::ui::kCanRowHeight > bar->value() + height)
        bar->setValue(std::max(0, top - height / 3));
}

// The hacker object may refuse the close, and then the window stays open. Otherwise the chart
// window is only hidden and kept, while the comparison window is closed.
void TCanHackerForm::done(int result) {
    if (!hacker_->FormCloseQuery())
        return;
    if (chart_)
        chart_->hide();
    if (compare_)
        compare_->close();
    QDialog::done(result);
}

void TCanHackerForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Not when the window system shows it again (restored from an icon): that is no new showing.
    if (!event->spontaneous())
        hacker_->FormShow();
}
