#include "ui/service/diagnostic_form.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

#include "device/device.h"
#include "platform/text_codec.h"

TDiagnosticForm* DiagnosticForm = nullptr;

namespace {

constexpr int kClientWidth = 408;
constexpr int kClientHeight = 481;
constexpr int kMemoTop = 96;

} // namespace

TDiagnosticForm::TDiagnosticForm(QWidget* parent) : QDialog(parent) {
    setObjectName("DiagnosticForm");
    setWindowTitle("DiagnosticForm");
    QFont font("Tahoma");
    font.setPointSize(8);
    setFont(font);
    resize(kClientWidth, kClientHeight);
    move(0, 0);

    auto label = [this](const char* name, int y) {
        auto* l = new QLabel(name, this);
        l->setObjectName(name);
        l->move(104, y);
        l->adjustSize();
        return l;
    };
    Label1 = label("Label1", 8);
    Label2 = label("Label2", 27);
    Label3 = label("Label3", 46);

    Memo1 = new QPlainTextEdit("Memo1", this);
    Memo1->setObjectName("Memo1");
    Memo1->setAccessibleName("Memo1");
    Memo1->setGeometry(0, kMemoTop, kClientWidth, kClientHeight - kMemoTop);
    Memo1->installEventFilter(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kPollIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TDiagnosticForm::Timer1Timer);
}

void TDiagnosticForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TDiagnosticForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The memo keeps its height along the bottom edge, over the whole width.
    const int memoHeight = kClientHeight - kMemoTop;
    Memo1->setGeometry(0, height() - memoHeight, width(), memoHeight);
}

bool TDiagnosticForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && Memo1KeyPress(27))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TDiagnosticForm::FormShow() {
    Timer1->start();
}

void TDiagnosticForm::Timer1Timer() {
    // A message box of the port's open runs an event loop inside a poll: a tick that falls due
    // then is served once, right after the poll, never inside it.
    if (polling_) {
        tickDue_ = true;
        return;
    }
    pollOnce();
    while (tickDue_ && Timer1->isActive()) {
        tickDue_ = false;
        pollOnce();
    }
    tickDue_ = false;
}

void TDiagnosticForm::pollOnce() {
    polling_ = true;
    std::string text;
    if (CurrentDevice)
        CurrentDevice->pollDiagnostics(text);
    ++polls_;
    polling_ = false;
    Memo1->clear();
    Memo1->appendPlainText(QString::fromStdString(velsa::platform::cp1251ToUtf8(text)));
}

bool TDiagnosticForm::Memo1KeyPress(char key) {
    if (key != 27)
        return false;
    close();
    return true;
}

void TDiagnosticForm::FormClose() {
    Timer1->stop();
    tickDue_ = false;
    if (CurrentDevice)
        CurrentDevice->close();
}

void TDiagnosticForm::done(int result) {
    FormClose();
    QDialog::done(result);
}
