#include "ui/service/can_hacker_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include "device/device.h"
#include "platform/dialogs.h"
#include "platform/text_codec.h"
#include "ui/service/can_views.h"

TCanHackerForm* CanHackerForm = nullptr;

using velsa::can::CanRecord;

namespace {

// A notifier that keeps firing with nothing to read means the port is gone.
constexpr int kHungUpWakeups = 100;

QLabel* makeLabel(QWidget* parent, const char* name, int x, int y) {
    auto* l = new QLabel("0", parent);
    l->setObjectName(name);
    l->move(x, y);
    l->setMinimumWidth(60);
    return l;
}

QCheckBox* makeCheckBox(QWidget* parent, const char* name, const char* caption, int x, int y) {
    auto* b = new QCheckBox(caption, parent);
    b->setObjectName(name);
    b->move(x, y);
    b->adjustSize();
    return b;
}

} // namespace

TCanHackerForm::TCanHackerForm(QWidget* parent) : QDialog(parent) {
    setObjectName("CanHackerForm");
    setWindowTitle("CanHacker");
    QFont font("Tahoma");
    font.setPointSize(8);
    setFont(font);
    resize(673, 637);
    move(0, 0);

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    Panel2->setFixedHeight(59);

    SpeedList = new QComboBox(Panel2);
    SpeedList->setObjectName("SpeedList");
    SpeedList->setAccessibleName("SpeedList");
    SpeedList->setGeometry(24, 12, 145, SpeedList->sizeHint().height());

    PortButton = new QPushButton("Open CAN", Panel2);
    PortButton->setObjectName("PortButton");
    PortButton->setGeometry(192, 10, 137, 25);
    connect(PortButton, &QPushButton::clicked, this, &TCanHackerForm::PortButtonClick);

    MessageCounterLabel = makeLabel(Panel2, "MessageCounterLabel", 335, 10);
    UnicumCounterLabel = makeLabel(Panel2, "UnicumCounterLabel", 335, 25);
    BitCheckBox = makeCheckBox(Panel2, "BitCheckBox", "Bit filter", 408, 10);
    ByteCheckBox = makeCheckBox(Panel2, "ByteCheckBox", "Byte fiter", 408, 30);
    CounterLabel = makeLabel(Panel2, "CounterLabel", 488, 11);
    CounterLabel->setMinimumWidth(20);
    CaptureBox = makeCheckBox(Panel2, "CaptureBox", "CaptureBox", 512, 9);
    RecordBox = makeCheckBox(Panel2, "RecordBox", "Record…", 512, 30);
    RecordBox->setToolTip("Append every received frame to a candump log file");
    // Clicks by the user, and state changes made by the code, run the handlers as a check box does.
    connect(BitCheckBox, &QCheckBox::toggled, this, &TCanHackerForm::BitCheckBoxClick);
    connect(ByteCheckBox, &QCheckBox::toggled, this, &TCanHackerForm::ByteCheckBoxClick);
    connect(CaptureBox, &QCheckBox::toggled, this, &TCanHackerForm::CaptureBoxClick);
    connect(RecordBox, &QCheckBox::toggled, this, &TCanHackerForm::RecordBoxClick);

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBox1->verticalScrollBar()->setSingleStep(velsa::ui::kCanRowHeight / 2);
    Panel1 = new velsa::ui::CanPanel;
    Panel1->setObjectName("Panel1");
    Panel1->resize(653, 513);
    Panel1->setFixedHeight(513);
    ScrollBox1->setWidget(Panel1);
    // Rows scrolled into view are drawn at once, not at the next redraw tick.
    connect(ScrollBox1->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { redraw(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel2);
    layout->addWidget(ScrollBox1, 1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1);
    connect(Timer1, &QTimer::timeout, this, &TCanHackerForm::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(100);
    connect(Timer2, &QTimer::timeout, this, &TCanHackerForm::Timer2Timer);
    Timer2->start();
}

TCanHackerForm::~TCanHackerForm() {
    stopRecording();
}

void TCanHackerForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TCanHackerForm::FormShow() {
    if (!CurrentDevice) {
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
        return;
    }
    SpeedList->clear();
    for (int rate : velsa::can::kBitRates)
        SpeedList->addItem(QString::number(rate));
    SpeedList->setCurrentIndex(velsa::can::kDefaultRateIndex);
    monitor_.reset();
    CounterLabel->setText("0");
}

void TCanHackerForm::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TCanHackerForm::FormClose() {
    closeCanChannel();
}

void TCanHackerForm::sendCanCommand(std::string_view text) {
    channel_.sendCanCommand(text);
}

void TCanHackerForm::PortButtonClick() {
    if (CurrentDevice && CurrentDevice->port->isOpen())
        closeCanChannel();
    else
        openCanChannel();
}

void TCanHackerForm::openCanChannel() {
    if (!CurrentDevice)
        return;
    channel_.attach(CurrentDevice->port.get(), CurrentDevice->input.get(), CurrentDevice->output.get());
    auto versions = channel_.openCanChannel(SpeedList->currentIndex() < 0 ? velsa::can::kDefaultRateIndex
                                                                          : SpeedList->currentIndex());
    if (!versions) {
        closeCanChannel();
        return;
    }
    PortButton->setText(QString::fromStdString(velsa::platform::cp1251ToUtf8(versions->caption())));
    monitor_.MessageCounter = 0;
    emptyWakeups_ = 0;
    const int fd = CurrentDevice->port->nativeHandle();
    if (fd >= 0) {
        // Woken by the port itself: a quiet bus costs nothing.
        notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &TCanHackerForm::Timer1Timer);
        // A frame that came with the answers is waiting already.
        QTimer::singleShot(0, this, &TCanHackerForm::Timer1Timer);
    } else {
        Timer1->start();
    }
}

void TCanHackerForm::closeCanChannel() {
    // Lines that came before the close are still counted and recorded.
    if (readerActive() && CurrentDevice)
        readLines();
    delete notifier_;
    notifier_ = nullptr;
    Timer1->stop();
    if (CurrentDevice) {
        channel_.attach(CurrentDevice->port.get(), CurrentDevice->input.get(), CurrentDevice->output.get());
        channel_.closeCanChannel();
    }
    PortButton->setText("Open CAN");
    if (RecordBox->isChecked())
        RecordBox->setChecked(false); // closes the file
}

bool TCanHackerForm::readerActive() const {
    return notifier_ != nullptr || Timer1->isActive();
}

void TCanHackerForm::Timer1Timer() {
    if (!readerActive() || !CurrentDevice)
        return;
    const bool any = readLines();
    if (notifier_ && !any && !CurrentDevice->port->isOpen()) {
        closeCanChannel();
    } else if (notifier_ && !any && CurrentDevice->input->available() == 0) {
        if (++emptyWakeups_ >= kHungUpWakeups)
            closeCanChannel();
    } else if (any) {
        emptyWakeups_ = 0;
    }
}

bool TCanHackerForm::readLines() {
    const std::int64_t now = velsa::can::candumpNowUs();
    bool any = false;
    bool writeFailed = false;
    channel_.drain(kReaderPassBytes, [&](std::string_view line) {
        any = true;
        CanRecord record;
        if (!monitor_.handleLine(line, &record))
            return;
        if (recorder_.isOpen() && !writeFailed)
            writeFailed = !recorder_.write(record, now);
    });
    if (recorder_.isOpen() && !writeFailed)
        writeFailed = !recorder_.flush();
    if (writeFailed) {
        const std::string why = recorder_.error();
        RecordBox->setChecked(false);
        velsa::platform::dialogs().show("The CAN log cannot be written: " + why, "Ошибка",
                                        velsa::platform::Buttons::Ok, this);
    }
    return any;
}

void TCanHackerForm::Timer2Timer() {
    MessageCounterLabel->setText(QString::number(monitor_.MessageCounter));
    UnicumCounterLabel->setText(QString::number(static_cast<qulonglong>(monitor_.Records.size())));
    if (BitCheckBox->isChecked() || ByteCheckBox->isChecked())
        CounterLabel->setText(QString::number(monitor_.Counter));
    redraw();
}

void TCanHackerForm::redraw() {
    if (CaptureBox->isChecked())
        velsa::ui::drawCaptureList(monitor_.Captured, Panel1);
    else
        velsa::ui::drawRecordTable(monitor_.Records.records(), Panel1);
}

void TCanHackerForm::filterBoxClick(QCheckBox* box, QCheckBox* other) {
    monitor_.bitFilter = BitCheckBox->isChecked();
    monitor_.byteFilter = ByteCheckBox->isChecked();
    if (box->isChecked()) {
        CaptureBox->setChecked(false); // runs CaptureBoxClick when it was ticked
        CaptureBox->setEnabled(false);
        monitor_.Counter = 0;
        CounterLabel->setText("0");
    } else if (!other->isChecked()) {
        CaptureBox->setEnabled(true);
    }
}

void TCanHackerForm::BitCheckBoxClick() {
    filterBoxClick(BitCheckBox, ByteCheckBox);
}

void TCanHackerForm::ByteCheckBoxClick() {
    filterBoxClick(ByteCheckBox, BitCheckBox);
}

void TCanHackerForm::CaptureBoxClick() {
    monitor_.capture = CaptureBox->isChecked();
    monitor_.Captured.clear();
    velsa::ui::drawCaptureList(monitor_.Captured, Panel1);
}

void TCanHackerForm::RecordBoxClick() {
    if (!RecordBox->isChecked()) {
        stopRecording();
        return;
    }
    velsa::platform::FileRequest request;
    request.filter = "candump logs|*.log|all files|*";
    request.defaultExtension = "log";
    auto path = velsa::platform::dialogs().saveFile(request, this);
    if (path && recorder_.open(*path))
        return;
    const QSignalBlocker block(RecordBox);
    RecordBox->setChecked(false);
    if (path) {
        velsa::platform::dialogs().show("The CAN log cannot be opened: " + recorder_.error(), "Ошибка",
                                        velsa::platform::Buttons::Ok, this);
    }
}

void TCanHackerForm::stopRecording() {
    if (!recorder_.isOpen())
        return;
    if (!recorder_.close()) {
        velsa::platform::dialogs().show("The CAN log was not completely written: " + recorder_.error(),
                                        "Ошибка", velsa::platform::Buttons::Ok, this);
    }
}
