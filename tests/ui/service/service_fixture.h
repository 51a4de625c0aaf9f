/*
 * Gives the service-window tests a virtual controller reached through a B220_Device on a
 * VCOM_Port, published through the global CurrentDevice. It also installs scripted dialogs for the
 * fixture's lifetime and provides uniquely named temporary files. The wait macros fail the gtest
 * case on timeout while the Qt event loop keeps running. startController must run before a window
 * talks to the device, and TearDown clears the global before the fixture's members are destroyed.
 */
#pragma once
// A virtual controller behind CurrentDevice, and the scripted dialogs, for the service windows.
#include "device/device.h"
#include "platform/dialogs.h"
#include "sim/virtual_controller.h"

#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

// Waits with a deadline while the event loop runs; fails the test (QTRY_* would only fail a QTest).
#define VELSA_WAIT_UNTIL(condition, ms)                                                                      \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, ms)) << #condition " never "   \
                                                                                                 "held"
// The comparison sits inside the waited lambda, so both sides are re-evaluated on every poll.
#define VELSA_WAIT_EQ(actual, expected, ms) VELSA_WAIT_UNTIL((actual) == (expected), ms)

namespace velsa::testing {

// Names combine the process id with a per-process counter, so concurrent test processes and
// several files in one test never share a path. Leftovers are removed at construction, and the
// file is removed at destruction.
class TempFile {
public:
    explicit TempFile(const std::string& name) {
        path_ = std::filesystem::temp_directory_path() / ("velsa-ui-service-" + std::to_string(::getpid()) +
                                                          "-" + std::to_string(counter_++) + "-" + name);
        std::filesystem::remove(path_);
    }
    ~TempFile() { std::filesystem::remove(path_); }
    // Each write truncates the file before writing.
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
    // It replaces any earlier controller and device. An ASSERT failure here returns only from this
    // helper, so the calling test keeps running.
    void startController(sim::Options options = {}) {
        sim = std::make_unique<sim::VirtualController>(std::move(options));
        ASSERT_TRUE(sim->start()) << sim->error();
        device = std::make_unique<B220_Device>(std::make_unique<VCOM_Port>(sim->portPath()));
        CurrentDevice = device.get();
    }

    // Clears the global so later tests do not reach a device that this fixture is about to
    // destroy.
    void TearDown() override { CurrentDevice = nullptr; }

    platform::ScriptedDialogs boxes;
    // Declared after `boxes`, so it is built after the dialogs it installs and destroyed before
    // them.
    platform::ScopedDialogs scoped{boxes};
    std::unique_ptr<sim::VirtualController> sim;
    std::unique_ptr<B220_Device> device;
};

} // namespace velsa::testing
