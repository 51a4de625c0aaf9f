#include "ui/qt/main/main_form.h"
#include "ui/qt/common/window_place.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QVBoxLayout>

#include "ui/qt/editor/parameters_edit_form.h"
#include "ui/qt/main/port_box.h"

using velsa::app::MainControl;

TMainForm::TMainForm(velsa::app::UiLoop& ui, PortCatalogue catalogue,
                     velsa::app::MainWindow::DeviceFactory factory, QWidget* parent)
    : QWidget(parent) {
    buildControls();
    {
        // The construction fills the list: no change of the port is reported for that.
        const QSignalBlocker quiet(PortComboBox);
        window_ =
            std::make_unique<velsa::app::MainWindow>(*this, ui, std::move(catalogue), std::move(factory));
    }
    connect(PortComboBox, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { window_->PortComboBoxChange(text.toStdString()); });
    static_cast<PortBox*>(PortComboBox)->onPopup = [this] { window_->PortComboBoxDropDown(); };
}

TMainForm::~TMainForm() {
    // The controls go after the layer (with the QWidget): a combo box that loses the focus then
    // reports a text change, which must not reach the layer.
    PortComboBox->blockSignals(true);
}

void TMainForm::buildControls() {
    setObjectName("MainForm");

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    PortComboBox = new PortBox(GroupBox1);
    PortComboBox->setObjectName("PortComboBox");
    PortComboBox->setAccessibleName("PortComboBox");
    PortComboBox->setEditable(true);
    PortComboBox->setMaxVisibleItems(25);
    PortComboBox->setInsertPolicy(QComboBox::NoInsert);
    PortComboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    FindPortButton = new QPushButton(GroupBox1);
    FindPortButton->setObjectName("FindPortButton");
    auto* portRow = new QHBoxLayout(GroupBox1);
    portRow->addWidget(PortComboBox, 1);
    portRow->addWidget(FindPortButton);

    auto makeButton = [this](const char* name) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        return b;
    };
    BlowUpdateButton = makeButton("BlowUpdateButton");
    WaveUpdateButton = makeButton("WaveUpdateButton");
    ReadButton = makeButton("ReadButton");
    OpenFileButton = makeButton("OpenFileButton");
    GetSerialButton = makeButton("GetSerialButton");
    GetVersionButton = makeButton("GetVersionButton");

    auto* buttons = new QGridLayout;
    buttons->addWidget(BlowUpdateButton, 0, 0);
    buttons->addWidget(WaveUpdateButton, 0, 1);
    buttons->addWidget(ReadButton, 1, 0);
    buttons->addWidget(OpenFileButton, 1, 1);
    buttons->addWidget(GetSerialButton, 2, 0);
    buttons->addWidget(GetVersionButton, 2, 1);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setAccessibleName("Memo1");
    Memo1->setReadOnly(true);

    SaveProgress = new QProgressBar(this);
    SaveProgress->setObjectName("SaveProgress");
    SaveProgress->setAccessibleName("SaveProgress");
    SaveProgress->setTextVisible(false);
    SaveProgress->setRange(0, 100);
    SaveProgress->setValue(0);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addLayout(buttons);
    layout->addWidget(Memo1, 1);
    layout->addWidget(SaveProgress);
    resize(520, 420);

    // The about box, without changing the window's layout: F1, or the log's context menu.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { window_->AboutBox(); });
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = Memo1->createStandardContextMenu(at);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addSeparator();
        menu->addAction(aboutItemText, this, [this] { window_->AboutBox(); });
        menu->addAction(stationItemText, this, [this] { window_->StationItemClick(); });
        menu->popup(Memo1->viewport()->mapToGlobal(at));
    });

    connect(FindPortButton, &QPushButton::clicked, this, [this] { window_->FindPortButtonClick(); });
    connect(GetSerialButton, &QPushButton::clicked, this, [this] { window_->GetSerialButtonClick(); });
    connect(GetVersionButton, &QPushButton::clicked, this, [this] { window_->GetVersionButtonClick(); });
    connect(ReadButton, &QPushButton::clicked, this, [this] { window_->ReadButtonClick(); });
    connect(OpenFileButton, &QPushButton::clicked, this, [this] { window_->OpenFileButtonClick(); });
    connect(BlowUpdateButton, &QPushButton::clicked, this, [this] { window_->BlowUpdateButtonClick(); });
    connect(WaveUpdateButton, &QPushButton::clicked, this, [this] { window_->WaveUpdateButtonClick(); });
    GroupBox1->installEventFilter(this);
    Memo1->viewport()->installEventFilter(this);
}

void TMainForm::watchPorts(std::unique_ptr<velsa::platform::PortEventSource> events) {
    delete portEvents;
    portEvents = nullptr;
    window_->watchPorts(std::move(events));
    if (window_->portEventDescriptor() >= 0) {
        portEvents = new QSocketNotifier(window_->portEventDescriptor(), QSocketNotifier::Read, this);
        connect(portEvents, &QSocketNotifier::activated, this, [this] { window_->PortEventsReady(); });
    }
}

bool TMainForm::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Its controls paint in the same pass; what the layer does after the first comes after it.
    if (event->type() == QEvent::Paint)
        window_->FormPaint();
    return handled;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == GroupBox1) {
            window_->GroupBox1DblClick();
            return true;
        }
        if (watched == Memo1->viewport()) {
            window_->Memo1DblClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!centred) {
        centred = true;
        velsa::ui::placeOnScreen(*this, nullptr);
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (window_->FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

QWidget* TMainForm::control(MainControl c) const {
    switch (c) {
    case MainControl::GroupBox1:
        return GroupBox1;
    case MainControl::AboutItem:
    case MainControl::StationItem:
        return nullptr;
    case MainControl::PortComboBox:
        return PortComboBox;
    case MainControl::FindPortButton:
        return FindPortButton;
    case MainControl::BlowUpdateButton:
        return BlowUpdateButton;
    case MainControl::WaveUpdateButton:
        return WaveUpdateButton;
    case MainControl::ReadButton:
        return ReadButton;
    case MainControl::OpenFileButton:
        return OpenFileButton;
    case MainControl::GetSerialButton:
        return GetSerialButton;
    case MainControl::GetVersionButton:
        return GetVersionButton;
    }
    return nullptr;
}

void TMainForm::setTitle(const std::string& text) {
    setWindowTitle(QString::fromStdString(text));
}

void TMainForm::setCaption(MainControl c, const std::string& text) {
    if (c == MainControl::AboutItem)
        aboutItemText = QString::fromStdString(text);
    else if (c == MainControl::StationItem)
        stationItemText = QString::fromStdString(text);
    else if (c == MainControl::GroupBox1)
        GroupBox1->setTitle(QString::fromStdString(text));
    else if (auto* button = qobject_cast<QPushButton*>(control(c)))
        button->setText(QString::fromStdString(text));
}

void TMainForm::enable(MainControl c, bool enabled) {
    if (QWidget* w = control(c))
        w->setEnabled(enabled);
}

void TMainForm::focus(MainControl c) {
    if (QWidget* w = control(c))
        w->setFocus();
}

void TMainForm::clearLog() {
    Memo1->clear();
}

void TMainForm::appendLog(const std::string& line) {
    Memo1->appendPlainText(QString::fromStdString(line));
}

void TMainForm::setProgressRange(int minimum, int maximum) {
    SaveProgress->setRange(minimum, maximum);
}

void TMainForm::setProgress(int value) {
    SaveProgress->setValue(value);
}

void TMainForm::showPortItems(const std::vector<velsa::app::PortItem>& items, int selected,
                              const std::string& text) {
    static_cast<PortBox*>(PortComboBox)->showPortItems(items, selected, text);
}

void TMainForm::showPort(const std::string& port) {
    const QSignalBlocker quiet(PortComboBox);
    const int index =
        PortComboBox->findText(QString::fromStdString(port), Qt::MatchExactly | Qt::MatchCaseSensitive);
    PortComboBox->setCurrentIndex(index);
    // On this platform a port outside the list (a typed path) is normal: show it as the text.
    if (index < 0)
        PortComboBox->setEditText(QString::fromStdString(port));
}

std::string TMainForm::portText() const {
    return static_cast<PortBox*>(PortComboBox)->portText();
}

void TMainForm::setWaitCursor(bool on) {
    // On this window only: a box that comes up meanwhile keeps the normal cursor.
    if (on)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void TMainForm::showParametersEditor() {
    TParametersEditForm* editor = windows_.parametersEditor ? windows_.parametersEditor() : nullptr;
    if (!editor)
        return;
    editor->setParameterList(&window_->parameters());
    velsa::ui::placeOnScreen(*editor, this);
    editor->exec();
}

void TMainForm::showDiagnosticConsole() {
    if (QDialog* console = windows_.diagnosticConsole ? windows_.diagnosticConsole() : nullptr) {
        velsa::ui::placeOnScreen(*console, this);
        console->exec();
    }
}

void TMainForm::showCanHacker() {
    if (QDialog* hacker = windows_.canHacker ? windows_.canHacker() : nullptr) {
        velsa::ui::placeOnScreen(*hacker, this);
        hacker->exec();
    }
}

void TMainForm::showStationWindow() {
    if (showStation)
        showStation();
}
