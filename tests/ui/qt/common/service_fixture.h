#pragma once
// The service windows with their device work on a worker whose device talks to the virtual
// controller, and the scripted dialogs shown by the UI thread.
#include "app/core/device_worker.h"
#include "app/core/ui_thread_dialogs.h"
#include "device/device.h"
#include "platform/dialogs.h"
#include "sim/virtual_controller.h"
#include "ui/qt/common/qt_ui_loop.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

// Waits with a deadline while the event loop runs; fails the test (QTRY_* would only fail a QTest).
#define VELSA_WAIT_UNTIL(condition, ms)                                                                      \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, ms)) << #condition " never "   \
                                                                                                 "held"
#define VELSA_WAIT_EQ(actual, expected, ms) VELSA_WAIT_UNTIL((actual) == (expected), ms)

namespace velsa::testing {

class TempFile {
public:
    explicit TempFile(const std::string& name) {
        path_ = std::filesystem::temp_directory_path() / ("velsa-ui-service-" + std::to_string(::getpid()) +
                                                          "-" + std::to_string(counter_++) + "-" + name);
        std::filesystem::remove(path_);
    }
    ~TempFile() { std::filesystem::remove(path_); }
    void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string path() const { return path_.string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

class ServiceWindowTest : public ::testing::Test {
protected:
    // A controller with these options, and a fresh device object on its port.
    void startController(sim::Options options = {}) {
        sim = std::make_unique<sim::VirtualController>(std::move(options));
        ASSERT_TRUE(sim->start()) << sim->error();
        port = sim->portPath();
        worker.replaceDevice();
    }

    // The device object's port, once the worker has nothing left to do.
    bool portOpen() {
        EXPECT_TRUE(worker.waitIdle(std::chrono::seconds(5)));
        return worker.idleDevice().port->isOpen();
    }

    static bool waitCursorShown() {
        const QCursor* cursor = QApplication::overrideCursor();
        return cursor && cursor->shape() == Qt::WaitCursor;
    }

    ui::QtUiLoop ui;
    platform::ScriptedDialogs boxes;
    app::UiThreadDialogs threadedBoxes{ui, boxes};
    platform::ScopedDialogs scoped{threadedBoxes};
    std::unique_ptr<sim::VirtualController> sim;
    std::string port = "/nonexistent/velsa-port"; // read by the worker's factory
    std::uint32_t replyTimeoutMs = 4000;
    app::DeviceWorker worker{ui, [this] {
                                 auto device =
                                     std::make_unique<B220_Device>(std::make_unique<VCOM_Port>(port));
                                 device->setReplyTimeout(replyTimeoutMs);
                                 return device;
                             }};
};

} // namespace velsa::testing
