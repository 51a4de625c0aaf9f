#pragma once
// The layer's surroundings without a toolkit: the loop a window would run, the scripted boxes as the
// UI thread shows them, and a device worker whose device talks to the virtual controller.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/core/basic_ui_loop.h"
#include "app/core/device_worker.h"
#include "app/core/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "sim/virtual_controller.h"

namespace velsa::testing {

class LayerTest : public ::testing::Test {
protected:
    // A controller with these options, and a fresh device object on its port.
    void startController(sim::Options options = {}) {
        sim = std::make_unique<sim::VirtualController>(std::move(options));
        ASSERT_TRUE(sim->start()) << sim->error();
        port = sim->portPath();
        if (worker)
            worker->replaceDevice();
        else
            worker = std::make_unique<app::DeviceWorker>(loop, [this] { return makeDevice(); });
    }

    // Keeps the loop going until the condition holds; false when the time passed first.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        return loop.runUntil(condition, limit);
    }

    // The device object's port, once the worker has nothing left to do.
    bool portOpen() {
        EXPECT_TRUE(worker->waitIdle(std::chrono::seconds(5)));
        return worker->idleDevice().port->isOpen();
    }

    virtual std::unique_ptr<B220_Device> makeDevice() {
        auto device = std::make_unique<B220_Device>(std::make_unique<VCOM_Port>(port));
        device->setReplyTimeout(replyTimeoutMs);
        return device;
    }

    app::BasicUiLoop loop;
    platform::ScriptedDialogs boxes;
    app::UiThreadDialogs threadedBoxes{loop, boxes};
    platform::ScopedDialogs useBoxes{threadedBoxes};
    std::unique_ptr<sim::VirtualController> sim;
    std::string port; // read by the worker's factory
    std::uint32_t replyTimeoutMs = 4000;
    std::unique_ptr<app::DeviceWorker> worker;
};

} // namespace velsa::testing
