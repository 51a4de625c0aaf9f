// The adapter exchange against the virtual controller over a real pseudo-terminal.
#include "can/can_channel.h"
#include "can/can_monitor.h"
#include "device/device.h"
#include "platform/dialogs.h"
#include "sim/virtual_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace velsa::can {
namespace {

using namespace std::chrono_literals;

class TempLog {
public:
    explicit TempLog(const std::string& text) {
        path_ = std::filesystem::temp_directory_path() /
                ("velsa-can-channel-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::ofstream(path_) << text;
    }
    ~TempLog() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

class CanChannelTest : public ::testing::Test {
protected:
    void start(sim::Options o = {}) {
        vc = std::make_unique<sim::VirtualController>(std::move(o));
        ASSERT_TRUE(vc->start()) << vc->error();
        device = std::make_unique<B220_Device>(std::make_unique<VCOM_Port>(vc->portPath()));
        channel = std::make_unique<CanChannel>(device->port.get(), device->input.get(), device->output.get());
    }

    static sim::Options fast(const std::string& logFile = {}) {
        sim::Options o;
        o.can = sim::CanSource{.logFile = logFile, .realTime = false};
        return o;
    }

    // Reader passes until `lines` frame lines have been handled or the deadline passes.
    std::vector<std::string> readFrames(std::size_t lines, std::chrono::milliseconds deadline = 5000ms) {
        std::vector<std::string> got;
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (got.size() < lines && std::chrono::steady_clock::now() < end) {
            if (!channel->drain(64 * 1024, [&](std::string_view line) {
                    if (monitor.handleLine(line))
                        got.emplace_back(line);
                }))
                device->port->waitForInput(50ms);
        }
        return got;
    }

    platform::ScriptedDialogs boxes;
    platform::ScopedDialogs scoped{boxes};
    std::unique_ptr<sim::VirtualController> vc;
    std::unique_ptr<B220_Device> device;
    std::unique_ptr<CanChannel> channel;
    CanMonitor monitor;
};

TEST_F(CanChannelTest, OpensWithTheAnswersAndCloses) {
    start(fast());
    auto versions = channel->openCanChannel(kDefaultRateIndex);
    ASSERT_TRUE(versions.has_value());
    EXPECT_EQ(versions->caption(), "V1013 vSTM32 Close");
    EXPECT_TRUE(device->port->isOpen());
    EXPECT_TRUE(vc->canChannelOpen());
    EXPECT_EQ(vc->canCommands(), (std::vector<std::string>{"V", "V", "v", "S6", "O"}));

    // Frames follow at once; none is eaten by the waits for the answer to "O".
    const auto frames = readFrames(20);
    ASSERT_GE(frames.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        CanRecord r;
        resetCanRecord(r);
        ASSERT_TRUE(parseCanLine(r, frames[i]));
        EXPECT_EQ(r.timeStamp, static_cast<int>(i) * 10) << "frame " << i << " of the pattern";
    }

    channel->closeCanChannel();
    EXPECT_FALSE(device->port->isOpen());
    ASSERT_TRUE(vc->waitFor([&] { return !vc->canChannelOpen(); }, 2000ms));
    EXPECT_EQ(vc->canCommands().back(), "C");
}

TEST_F(CanChannelTest, SendsTheChosenRate) {
    start(fast());
    for (int index : {0, 8}) {
        auto versions = channel->openCanChannel(index);
        ASSERT_TRUE(versions);
        // Nothing left over from the first session is taken for the answers.
        EXPECT_EQ(versions->caption(), "V1013 vSTM32 Close");
        readFrames(5);
        channel->closeCanChannel();
    }
    ASSERT_TRUE(vc->waitFor(
        [&] {
            const auto cmds = vc->canCommands();
            return std::count(cmds.begin(), cmds.end(), "C") == 2;
        },
        2000ms));
    EXPECT_EQ(vc->canCommands(),
              (std::vector<std::string>{"V", "V", "v", "S0", "O", "C", "V", "V", "v", "S8", "O", "C"}));
}

TEST_F(CanChannelTest, MissingAnswersCloseTheChannelAgain) {
    // The Nth adapter command goes unanswered: 1 is the first V (not needed), 2, 3 and 4 are needed.
    struct Case {
        int mute;
        bool opens;
        std::size_t commands; // sent before giving up, "C" included
    };
    for (const Case c :
         {Case{1, true, 6}, Case{2, false, 3}, Case{3, false, 4}, Case{4, false, 5}, Case{5, true, 6}}) {
        SCOPED_TRACE("mute " + std::to_string(c.mute));
        sim::Options o = fast();
        o.faults.canMuteNth = c.mute;
        start(o);
        EXPECT_EQ(channel->openCanChannel(kDefaultRateIndex).has_value(), c.opens);
        EXPECT_FALSE(channel->portFailed());
        if (c.opens) {
            channel->closeCanChannel();
        } else {
            EXPECT_FALSE(device->port->isOpen());
        }
        ASSERT_TRUE(vc->waitFor([&] { return vc->canCommands().size() == c.commands; }, 2000ms));
        EXPECT_EQ(vc->canCommands().back(), "C");
    }
}

TEST_F(CanChannelTest, APortThatCannotBeOpenedIsReported) {
    start(fast());
    device->port->setName("/nonexistent/tty");
    EXPECT_FALSE(channel->openCanChannel(kDefaultRateIndex));
    EXPECT_TRUE(channel->portFailed());
    EXPECT_FALSE(device->port->isOpen());
}

TEST_F(CanChannelTest, EveryFrameOfALogOnceInOrder) {
    // A burst larger than one reader pass; the lines arrive split over many reads.
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "(%d.%06d) can0 %03X#%02X%02X\n", 1000 + i / 1000, (i % 1000) * 1000,
                      (i * 37) % 2048, i & 0xFF, (i >> 8) & 0xFF);
        text += line;
        char frame[40];
        std::snprintf(frame, sizeof frame, "t%03X2%02X%02X000000000000%04X\r", (i * 37) % 2048, i & 0xFF,
                      (i >> 8) & 0xFF, i % 65536);
        expected.emplace_back(frame);
    }
    TempLog log(text);
    start(fast(log.path()));
    ASSERT_TRUE(channel->openCanChannel(kDefaultRateIndex));
    const auto frames = readFrames(expected.size());
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(frames[i], expected[i]) << i;
    EXPECT_EQ(monitor.MessageCounter, 3000);
    EXPECT_EQ(monitor.Records.size(), 2048u);
    channel->closeCanChannel();
}

} // namespace
} // namespace velsa::can
