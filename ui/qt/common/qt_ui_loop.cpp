#include "ui/qt/common/qt_ui_loop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace velsa::ui {

namespace {

class QtTimer : public app::Timer {
public:
    explicit QtTimer(app::Task task) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [task = std::move(task)] { task(); });
    }
    void start(int ms) override { timer_.start(ms); }
    void stop() override { timer_.stop(); }
    bool active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

} // namespace

QtUiLoop::QtUiLoop() : context_(new QObject) {}

QtUiLoop::~QtUiLoop() {
    delete context_;
}

void QtUiLoop::post(app::Task task) {
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

std::unique_ptr<app::Timer> QtUiLoop::makeTimer(app::Task task) {
    return std::make_unique<QtTimer>(std::move(task));
}

bool QtUiLoop::onUiThread() const {
    return QThread::currentThread() == context_->thread();
}

bool QtUiLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit.count(), Qt::PreciseTimer);
    QTimer wake; // ends a wait for events at the deadline
    wake.setSingleShot(true);
    wake.start(static_cast<int>(limit.count()));
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

} // namespace velsa::ui
