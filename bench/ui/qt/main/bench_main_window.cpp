// The main window's figures: start to first paint and resident memory, CPU while idle, the update
// flows against a bare loop of the same device calls plus the controller's waits, and how long the
// UI thread goes without handling events while the controller is slow or an update runs. Prints
// figures; passes or fails nothing.
// Runs offscreen unless a platform is asked for.
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>

#include "app/core/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "platform/port_store.h"
#include "platform/precise_wait.h"
#include "sim/virtual_controller.h"
#include "ui/qt/common/qt_ui_loop.h"
#include "ui/qt/main/main_form.h"
#include "ui/qt/main/program_windows.h"
#include "updates/upload.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point processStart = Clock::now();

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

bool runUntil(const std::function<bool()>& pred, int ms) {
    QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.start(5);
    while (!pred() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return pred();
}

class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// The longest gap between two ticks of a 5 ms timer on the UI thread while `start` sets work going
// and until `done` holds.
double longestGapMs(const std::function<void()>& start, const std::function<bool()>& done) {
    Clock::time_point last = Clock::now();
    double longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    probe.start(5);
    QTimer::singleShot(0, [&] {
        last = Clock::now();
        start();
    });
    runUntil([&] { return longest > 0 && done(); }, 60000);
    const auto now = Clock::now();
    return std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
}

// The device calls of an upload after its begin, in a plain loop: with no waits, or with the
// controller's wait after each acknowledgement as a plain thread keeps it.
double bareLoop(velsa::sim::VirtualController& sim, bool firmware, const velsa::updates::FirmwareImage& image,
                std::chrono::milliseconds wait) {
    B220_Device device;
    device.setPortName(sim.portPath());
    auto upload = firmware ? velsa::updates::Upload::firmware(image)
                           : velsa::updates::Upload::sound(velsa::updates::builtInSound());
    firmware ? device.beginFirmwareUpdate() : device.beginWaveUpdate();
    const auto t0 = Clock::now();
    while (!upload.finished()) {
        upload.step(device);
        if (wait.count() > 0 && !upload.finished())
            velsa::platform::sleepUntil(Clock::now() + wait);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Flow {
    double wholeMs = 0;    // click to the commit's answer handled
    double transferMs = 0; // the transfer's start (its memo line) to the commit's answer handled
    double longestGapMs = 0;
};

// The window's update flow, clicked; the UI thread's longest gap meanwhile, by a 5 ms timer.
Flow windowFlow(TMainForm& form, QPushButton* button, const QString& transferLine) {
    Flow f;
    Clock::time_point transferStart{};
    const auto watch = QObject::connect(form.Memo1, &QPlainTextEdit::textChanged, [&] {
        if (transferStart == Clock::time_point{} &&
            form.Memo1->document()->lastBlock().text() == transferLine)
            transferStart = Clock::now();
    });
    Clock::time_point t0;
    f.longestGapMs = longestGapMs(
        [&] {
            t0 = Clock::now();
            button->click(); // the begin and the fragments follow on the worker
        },
        [&] { return !form.layer().busy(); });
    const auto t1 = Clock::now();
    QObject::disconnect(watch);
    f.wholeMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    f.transferMs = std::chrono::duration<double, std::milli>(t1 - transferStart).count();
    return f;
}

void reportUpdate(const char* what, int fragments, int waitMs, double goal, double bare, double paced,
                  const Flow& flow) {
    const double limit = bare + fragments * waitMs;
    std::printf("%s upload, %d fragments, %d ms after each acknowledgement:\n", what, fragments, waitMs);
    std::printf("  bare loop of the device calls            %9.1f ms  %6.3f ms/fragment\n", bare,
                bare / fragments);
    std::printf("  the limit: bare + %d x %d ms            %9.1f ms\n", fragments, waitMs, limit);
    std::printf("  bare loop keeping the waits itself       %9.1f ms  ratio %.3f\n", paced, paced / limit);
    std::printf("  window: transfer, first fragment to end  %9.1f ms  ratio %.3f (goal <= %.2f)\n",
                flow.transferMs, flow.transferMs / limit, goal);
    std::printf("  window: click to end (version, backup, begin too) %.1f ms\n", flow.wholeMs);
    std::printf("  UI thread's longest gap meanwhile        %9.1f ms (goal <= 20)\n", flow.longestGapMs);
}

void responsiveness(TMainForm& form, velsa::sim::VirtualController& sim) {
    std::printf("longest gap between ticks of a 5 ms timer on the UI thread (goal <= 20 ms):\n");
    const auto idle = [&] { return !form.layer().busy(); };
    velsa::sim::Faults silent;
    silent.silent = true;
    sim.setFaults(silent);
    const double serialBlocking = longestGapMs(
        [&] {
            B220_Device device;
            device.setPortName(sim.portPath());
            std::uint32_t serial = 0;
            device.readIdInfo(serial); // as the window did it: on the UI thread
        },
        [] { return true; });
    std::printf(
        "  serial number, silent controller:  on the UI thread %8.1f ms, through the worker %6.1f ms\n",
        serialBlocking, longestGapMs([&] { form.GetSerialButton->click(); }, idle));
    form.PortComboBox->setEditText(QString::fromStdString(sim.portPath()));
    const double detectBlocking = longestGapMs(
        [&] {
            B220_Device device;
            device.findDeviceAmong({sim.portPath()}, nullptr, nullptr, false);
        },
        [] { return true; });
    std::printf(
        "  detection over a silent port:      on the UI thread %8.1f ms, through the worker %6.1f ms\n",
        detectBlocking, longestGapMs([&] { form.FindPortButton->click(); }, idle));
    sim.setFaults({});
    sim.setVersionText("VelsaR2\n000.001\nx");
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string config = (std::filesystem::temp_directory_path() / "velsa-bench-XXXXXX").string();
    std::string dir = config;
    if (!::mkdtemp(dir.data()))
        return 1;
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1); // the settings backups of the update runs

    velsa::sim::Options options;
    options.versionText = "VelsaR2\n000.001\nx";
    velsa::sim::VirtualController sim(options);
    if (!sim.start())
        return 1;
    velsa::platform::PortStore::writePort(sim.portPath());
    velsa::platform::ScriptedDialogs boxes;

    QApplication app(argc, argv);
    velsa::ui::QtUiLoop loop;
    velsa::app::UiThreadDialogs marshalled(loop, boxes);
    velsa::platform::ScopedDialogs scoped(marshalled);
    // As velsa-gui makes its windows: the main one now, the others when first shown.
    ProgramWindows windows(loop);
    TMainForm& form = windows.mainForm();
    PaintWatch watch;
    form.installEventFilter(&watch);
    form.show();
    runUntil([&] { return watch.painted; }, 10000);
    const double startMs = std::chrono::duration<double, std::milli>(Clock::now() - processStart).count();
    std::printf("start to first painted main window: %.1f ms (goal <= 50)\n", startMs);
    std::printf("resident memory after the first paint: %.1f MB (goal <= 60)\n", residentKb() / 1024.0);

    const double cpu0 = cpuSeconds();
    QEventLoop idle;
    QTimer::singleShot(10000, &idle, &QEventLoop::quit);
    idle.exec();
    std::printf("CPU of the idle window over 10 s: %.3f s (goal ~0)\n", cpuSeconds() - cpu0);

    const auto image = *velsa::updates::makeFirmwareImage(velsa::updates::builtInFirmware());
    using std::chrono::milliseconds;
    const double firmwareBare = bareLoop(sim, true, image, milliseconds(0));
    const double firmwarePaced = bareLoop(sim, true, image, milliseconds(1));
    const Flow firmware =
        windowFlow(form, form.BlowUpdateButton, QStringLiteral("Загрузка новой версии программы ..."));
    reportUpdate("firmware", 107, 1, 1.10, firmwareBare, firmwarePaced, firmware);
    const double soundBare = bareLoop(sim, false, image, milliseconds(0));
    const double soundPaced = bareLoop(sim, false, image, milliseconds(10));
    const Flow sound =
        windowFlow(form, form.WaveUpdateButton, QStringLiteral("Идет запись звуковых данных..."));
    reportUpdate("sound", 709, 10, 1.02, soundBare, soundPaced, sound);
    responsiveness(form, sim);

    std::filesystem::remove_all(dir);
    return 0;
}
