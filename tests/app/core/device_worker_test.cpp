// The device worker: work runs off the UI thread in order, the UI loop keeps going meanwhile, boxes
// asked from the worker are shown on the UI thread, and going away mid-job is safe.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/core/basic_ui_loop.h"
#include "app/core/device_worker.h"
#include "app/core/ui_thread_dialogs.h"
#include "platform/dialogs.h"
#include "sim/virtual_controller.h"

using namespace std::chrono_literals;
using velsa::app::BasicUiLoop;
using velsa::app::DeviceWorker;

namespace {

std::unique_ptr<B220_Device> deviceOn(const std::string& port, std::uint32_t timeoutMs = 4000) {
    auto device = std::make_unique<B220_Device>();
    device->setPortName(port);
    device->setReplyTimeout(timeoutMs);
    return device;
}

class DeviceWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(controller.start()) << controller.error(); }

    velsa::sim::VirtualController controller;
    BasicUiLoop loop;
};

TEST_F(DeviceWorkerTest, RunsJobsOffTheUiThreadInOrderAndHandsResultsBack) {
    DeviceWorker worker(loop, [&] { return deviceOn(controller.portPath()); });
    std::vector<std::string> order;
    const auto uiThread = std::this_thread::get_id();
    std::thread::id jobThread;
    worker.call<int>(
        [&](B220_Device& d) {
            jobThread = std::this_thread::get_id();
            std::uint32_t serial = 0;
            d.readIdInfo(serial);
            return static_cast<int>(serial);
        },
        [&](int serial) {
            EXPECT_EQ(std::this_thread::get_id(), uiThread);
            order.push_back("serial " + std::to_string(serial));
        });
    worker.call<std::string>(
        [](B220_Device& d) {
            std::string text;
            d.readVersion(text);
            return text;
        },
        [&](std::string text) { order.push_back(text.substr(0, 7)); });
    EXPECT_TRUE(worker.busy());
    ASSERT_TRUE(worker.waitIdle(10s));
    EXPECT_NE(jobThread, uiThread);
    EXPECT_EQ(order, (std::vector<std::string>{"serial 12345", "VelsaR2"}));
}

TEST_F(DeviceWorkerTest, WorkAskedDuringALongJobRunsBetweenItsStepsOnTheNewestDevice) {
    int made = 0;
    DeviceWorker worker(loop, [&] {
        ++made;
        return deviceOn(controller.portPath());
    });
    std::vector<std::string> order; // written by the worker only until it is idle
    std::atomic<bool> asked{false};
    std::vector<B220_Device*> stepDevices;
    worker.run([&](B220_Device&) {
        for (int step = 0; step < 3; ++step) {
            stepDevices.push_back(&worker.jobDevice());
            order.push_back("step " + std::to_string(step));
            if (step == 0) {
                // The UI thread asks for more while the job runs.
                while (!asked)
                    std::this_thread::yield();
            }
            worker.runQueued();
        }
    });
    std::vector<std::string> posted;
    worker.run([&](B220_Device&) {
        order.push_back("query");
        worker.postToUi([&] { posted.push_back("from the query"); });
    });
    worker.replaceDevice();
    asked = true;
    ASSERT_TRUE(worker.waitIdle(10s));
    EXPECT_EQ(order, (std::vector<std::string>{"step 0", "query", "step 1", "step 2"}));
    EXPECT_EQ(posted, std::vector<std::string>{"from the query"});
    EXPECT_EQ(made, 2);
    ASSERT_EQ(stepDevices.size(), 3u);
    EXPECT_EQ(stepDevices[1], &worker.idleDevice()); // the steps after it use the new device object
}

TEST_F(DeviceWorkerTest, UiTimersKeepTickingWhileTheControllerIsSilent) {
    velsa::sim::Faults silent;
    silent.silent = true;
    controller.setFaults(silent);
    DeviceWorker worker(loop, [&] { return deviceOn(controller.portPath(), 300); });
    int result = 0;
    worker.call<int>(
        [](B220_Device& d) {
            std::uint32_t serial = 0;
            return d.readIdInfo(serial);
        },
        [&](int r) { result = r; });
    int ticks = 0;
    std::unique_ptr<velsa::app::Timer> probe;
    probe = loop.makeTimer([&] {
        ++ticks;
        probe->start(5);
    });
    probe->start(5);
    ASSERT_TRUE(worker.waitIdle(5s));
    EXPECT_EQ(result, kResultTimeout);
    EXPECT_GE(ticks, 10); // 300 ms of waiting at 5 ms a tick, with room for a loaded machine
}

TEST_F(DeviceWorkerTest, BoxesAskedByTheWorkerAreShownOnTheUiThread) {
    velsa::platform::ScriptedDialogs scripted;
    velsa::app::UiThreadDialogs dialogs(loop, scripted);
    velsa::platform::ScopedDialogs use(dialogs);
    DeviceWorker worker(loop, [&] { return deviceOn(controller.portPath()); });
    scripted.answer(velsa::platform::Answer::No);
    velsa::platform::Answer answer = velsa::platform::Answer::Ok;
    worker.call<velsa::platform::Answer>(
        [](B220_Device&) {
            return velsa::platform::dialogs().show("text", "caption", velsa::platform::Buttons::YesNo);
        },
        [&](velsa::platform::Answer a) { answer = a; });
    ASSERT_TRUE(worker.waitIdle(5s));
    EXPECT_EQ(answer, velsa::platform::Answer::No);
    ASSERT_EQ(scripted.shown().size(), 1u);
    EXPECT_EQ(scripted.shown()[0].caption, "caption");
}

TEST_F(DeviceWorkerTest, AJobsExceptionIsThrownOnTheUiThread) {
    DeviceWorker worker(loop, [&] { return deviceOn(controller.portPath()); });
    bool doneRan = false;
    worker.run([](B220_Device&) { throw std::runtime_error("broken"); }, [&] { doneRan = true; });
    EXPECT_THROW(worker.waitIdle(5s), std::runtime_error);
    EXPECT_FALSE(doneRan);
    EXPECT_FALSE(worker.busy());
}

TEST_F(DeviceWorkerTest, ReplacingTheDeviceWaitsForTheWorkAskedBefore) {
    velsa::sim::VirtualController other;
    ASSERT_TRUE(other.start());
    other.setSerial(777);
    std::string port = controller.portPath();
    DeviceWorker worker(loop, [&] { return deviceOn(port); });
    std::vector<std::uint32_t> serials;
    auto ask = [&] {
        worker.call<std::uint32_t>(
            [](B220_Device& d) {
                std::uint32_t serial = 0;
                d.readIdInfo(serial);
                return serial;
            },
            [&](std::uint32_t s) { serials.push_back(s); });
    };
    ask();
    port = other.portPath();
    worker.replaceDevice();
    ask();
    ASSERT_TRUE(worker.waitIdle(10s));
    EXPECT_EQ(serials, (std::vector<std::uint32_t>{12345, 777}));
}

TEST_F(DeviceWorkerTest, GoingAwayMidJobWaitsForItAndDropsItsResult) {
    velsa::platform::ScriptedDialogs scripted;
    velsa::app::UiThreadDialogs dialogs(loop, scripted);
    velsa::platform::ScopedDialogs use(dialogs);
    bool doneRan = false;
    std::atomic<bool> started = false;
    {
        DeviceWorker worker(loop, [&] { return deviceOn(controller.portPath()); });
        // A job that asks a box halfway: only the UI thread can answer it, during the destruction.
        worker.run(
            [&](B220_Device&) {
                started = true;
                velsa::platform::dialogs().show("mid-job", "Внимание", velsa::platform::Buttons::Ok);
            },
            [&] { doneRan = true; });
        worker.run([&](B220_Device&) { ADD_FAILURE() << "a queued job ran after the end"; });
        while (!started)
            std::this_thread::yield();
    }
    loop.runPending();
    EXPECT_FALSE(doneRan);
    EXPECT_EQ(scripted.shown().size(), 1u);
}

} // namespace
