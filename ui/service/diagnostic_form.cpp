/*
 * Qt dialog for a diagnostic console. It builds three labels and a plain-text memo, then hands
 * itself as the view to a DiagnosticConsole, which drives it through setTitle, setCaption,
 * showText, setWaitCursor and closeWindow. Showing, closing and Escape in the memo are routed back
 * to the console, which can refuse to close.
 */
#include "ui/service/diagnostic_form.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShowEvent>

// Starts null; nothing in this file assigns it.
TDiagnosticForm* DiagnosticForm = nullptr;

using velsa::app::DiagnosticControl;

namespace {

constexpr int kClientWidth = 408;
constexpr int kClientHeight = 481;
constexpr int kMemoTop = 96;

} // namespace

TDiagnosticForm::TDiagnosticForm(velsa::app::UiLoop& ui, velsa::app::DeviceWorker& worker, QWidget* parent)
    : QDialog(parent) {
    setObjectName("DiagnosticForm");
    QFont font("Tahoma");
    font.setPointSize(8);
    setFont(font);
    resize(kClientWidth, kClientHeight);
    move(0, 0);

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

    // Made last, once the labels and memo it will address as its view exist.
    console_ = std::make_unique<velsa::app::DiagnosticConsole>(*this, ui, worker);
}

TDiagnosticForm::~TDiagnosticForm() {
    // The console goes first, so it cannot reach the view during teardown; then any override
    // cursor still pushed is popped.
    console_.reset();
    setWaitCursor(false);
}

void TDiagnosticForm::setTitle(const std::string& text) {
    setWindowTitle(QString::fromStdString(text));
}

void TDiagnosticForm::setCaption(DiagnosticControl control, const std::string& text) {
    // Any control other than Label1 and Label2 goes to Label3.
    QLabel* l = control == DiagnosticControl::Label1   ? Label1
                : control == DiagnosticControl::Label2 ? Label2
                                                       : Label3;
    l->setText(QString::fromStdString(text));
    // The labels get no size of their own, so each is resized to fit its new text.
    l->adjustSize();
}

void TDiagnosticForm::showText(const std::string& text) {
    Memo1->clear();
    Memo1->appendPlainText(QString::fromStdString(text));
}

void TDiagnosticForm::setWaitCursor(bool on) {
    // The override cursor is a stack (set pushes, restore pops), so a repeated call with the same
    // state would unbalance it.
    if (on == waitCursor_)
        return;
    waitCursor_ = on;
    // Over the memo too, whose own cursor would win over the window's.
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TDiagnosticForm::closeWindow() {
    reject();
}

void TDiagnosticForm::done(int result) {
    // When FormCloseQuery says no, the dialog stays open and the result is dropped. closeWindow's
    // reject() also ends up here.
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
    // The memo keeps its height along the bottom edge, over the whole width.
    const int memoHeight = kClientHeight - kMemoTop;
    // The memo height is 481 - 96 = 385; a 600-pixel-high window puts its top at 215.
    Memo1->setGeometry(0, height() - memoHeight, width(), memoHeight);
}

bool TDiagnosticForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Escape is swallowed only when the console handles it; otherwise it goes on to normal
        // handling.
        if (key->key() == Qt::Key_Escape && console_->Memo1KeyPress(velsa::app::DiagnosticConsole::kEscape))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}
