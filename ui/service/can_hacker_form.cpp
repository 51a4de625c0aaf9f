#include "ui/service/can_hacker_form.h"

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

#include "app/common_texts.h"
#include "ui/service/can_views.h"

TCanHackerForm* CanHackerForm = nullptr;

using velsa::app::CanHackerControl;

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, int x, int y) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->move(x, y);
    l->setMinimumWidth(60);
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
    : QDialog(parent) {
    setObjectName("CanHackerForm");
    QFont font("Tahoma");
    font.setPointSize(8);
    setFont(font);
    resize(673, 637);
    move(0, 0);

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    Panel2->setAccessibleName("Panel2");
    Panel2->setFixedHeight(89);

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
    CounterLabel->setMinimumWidth(20);
    CaptureBox = makeCheckBox(Panel2, "CaptureBox", 512, 9);
    RecordBox = makeCheckBox(Panel2, "RecordBox", 512, 30);
    // The DBC row under the adapter's controls.
    auto makeButton = [this](const char* name, int x, int w) {
        auto* b = new QPushButton(Panel2);
        b->setObjectName(name);
        b->setGeometry(x, 58, w, 25);
        return b;
    };
    DbcButton = makeButton("DbcButton", 24, 80);
    SaveDbcButton = makeButton("SaveDbcButton", 110, 120);
    SkeletonButton = makeButton("SkeletonButton", 236, 120);
    HideKnownBox = makeCheckBox(Panel2, "HideKnownBox", 370, 62);

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setAccessibleName("ScrollBox1");
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBox1->verticalScrollBar()->setSingleStep(velsa::ui::kCanRowHeight / 2);
    Panel1 = new velsa::ui::CanPanel;
    Panel1->setObjectName("Panel1");
    Panel1->setAccessibleName("Panel1");
    Panel1->resize(653, 513);
    Panel1->setFixedHeight(513);
    ScrollBox1->setWidget(Panel1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel2);
    layout->addWidget(ScrollBox1, 1);

    hacker_ = std::make_unique<velsa::app::CanHacker>(*this, ui, worker);

    connect(PortButton, &QPushButton::clicked, this, [this] { hacker_->PortButtonClick(); });
    // Clicks by the user, and state changes made from outside, run the handlers as a check box
    // does; the monitor's own changes come through setChecked and are not reported back.
    connect(BitCheckBox, &QCheckBox::toggled, this, [this](bool on) { hacker_->BitCheckBoxClick(on); });
    connect(ByteCheckBox, &QCheckBox::toggled, this, [this](bool on) { hacker_->ByteCheckBoxClick(on); });
    connect(CaptureBox, &QCheckBox::toggled, this, [this](bool on) { hacker_->CaptureBoxClick(on); });
    connect(RecordBox, &QCheckBox::toggled, this, [this](bool on) { hacker_->RecordBoxClick(on); });
    connect(DbcButton, &QPushButton::clicked, this, [this] { hacker_->dbc().DbcButtonClick(); });
    connect(SaveDbcButton, &QPushButton::clicked, this, [this] { hacker_->dbc().SaveDbcButtonClick(); });
    connect(SkeletonButton, &QPushButton::clicked, this, [this] { hacker_->dbc().SkeletonButtonClick(); });
    connect(HideKnownBox, &QCheckBox::toggled, this,
            [this](bool on) { hacker_->dbc().HideKnownBoxClick(on); });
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

TCanHackerForm::~TCanHackerForm() {
    hacker_.reset();
    setWaitCursor(false);
}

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
    case CanHackerControl::DbcButton:
        return DbcButton;
    case CanHackerControl::SaveDbcButton:
        return SaveDbcButton;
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

void TCanHackerForm::setChecked(CanHackerControl c, bool checked) {
    if (auto* box = qobject_cast<QCheckBox*>(control(c))) {
        const QSignalBlocker quiet(box);
        box->setChecked(checked);
    }
}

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
    if (on == waitCursor_)
        return;
    waitCursor_ = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TCanHackerForm::closeWindow() {
    reject();
}

void TCanHackerForm::showRows(const std::vector<velsa::can::CanRecord>& records, velsa::can::CanView view,
                              int panelHeight) {
    Panel1->showRecords(records, panelHeight, view);
}

void TCanHackerForm::setRowNotes(const std::vector<const velsa::app::CanRowNote*>& notes) {
    // Rows with notes need the room right of the bytes: the panel (and the window, once) widen.
    constexpr int kNotesWidth = velsa::app::kRowNoteX + 560;
    if (Panel1->minimumWidth() < kNotesWidth &&
        std::any_of(notes.begin(), notes.end(), [](const auto* n) { return n != nullptr; })) {
        Panel1->setMinimumWidth(kNotesWidth);
        if (width() < 1000)
            resize(1000, height());
    }
    Panel1->setNotes(notes);
}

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

int TCanHackerForm::askMenu(const std::vector<std::string>& items) {
    QMenu menu(this);
    menu.setObjectName("RowMenu");
    for (std::size_t i = 0; i < items.size(); ++i)
        menu.addAction(QString::fromStdString(items[i]))->setData(static_cast<int>(i));
    const QAction* chosen = menu.exec(QCursor::pos());
    return chosen ? chosen->data().toInt() : -1;
}

void TCanHackerForm::done(int result) {
    if (hacker_->FormCloseQuery())
        QDialog::done(result);
}

void TCanHackerForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Not when the window system shows it again (restored from an icon): that is no new showing.
    if (!event->spontaneous())
        hacker_->FormShow();
}
