// Every operation of the device object against every misbehaviour of the virtual controller: the
// result each cell must give, that it comes within its time-out plus a margin, that nothing is
// handed out on failure, and that the next operation on a healthy controller works (no stale bytes,
// no stuck state).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "device/crc32.h"
#include "device/device.h"
#include "platform/dialogs.h"
#include "sim/virtual_controller.h"

using namespace std::chrono_literals;
using velsa::sim::Faults;
using velsa::sim::VirtualController;

namespace {

// Every wait of the matrix, the begin operations' included.
constexpr std::uint32_t kTimeoutMs = 200;
// Allowance for a loaded machine and the sanitizer build, on top of a cell's own time-out.
constexpr auto kMargin = 1000ms;
// A payload that stops half-way blocks in the port's read for up to 1000 ms + 1 ms per byte.
constexpr auto kBlockedRead = 1000ms + 1016ms;

const std::vector<std::uint8_t> kStream = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'};

struct Outs {
    std::uint32_t serial = 0xDEADBEEF;
    std::string text = "preset";
    StateRecord state{{7, 7, 7}};
    VersionRecord version{};
    FoundDevice found{"preset", "t", "v", 9, false};

    bool untouched() const {
        const Outs preset;
        return serial == preset.serial && text == preset.text && state.words[0] == 7 && state.words[1] == 7 &&
               state.words[2] == 7 && found.port == preset.found.port && found.serial == preset.found.serial;
    }
};

enum class Kind {
    Awaits,   // one request, one reply awaited
    SendOnly, // one request, nothing awaited
    Scan,     // discovery: identity, then version
    Local,    // touches no port
};

struct Op {
    const char* name;
    Kind kind;
    int success;       // the result when the controller answers
    bool needsUpdate;  // an update must be under way (begun, first fragment sent)
    bool beginsUpdate; // waits with the begin-update time-out and puts the default back afterwards
    bool answered;     // the controller answers its request (read or not)
    std::function<int(B220_Device&, Outs&, const std::string& port)> call;
};

const std::vector<Op>& ops() {
    static const std::vector<Op> all = {
        {"SetPortName", Kind::Local, 0, false, false, false,
         [](B220_Device& d, Outs&, const std::string& port) {
             d.setPortName(port);
             return 0;
         }},
        {"ReadSettings", Kind::Awaits, 1, false, false, true,
         [](B220_Device& d, Outs& o, const std::string&) { return d.readSettings(o.text); }},
        {"WriteSettings", Kind::Awaits, 1, false, false, true,
         [](B220_Device& d, Outs&, const std::string&) { return d.writeSettings("MicLevel=9\n"); }},
        {"EnableDiagnosticMode", Kind::SendOnly, 0, false, false, true,
         [](B220_Device& d, Outs&, const std::string&) { return d.enableDiagnosticMode(); }},
        {"Close", Kind::Local, 0, false, false, false,
         [](B220_Device& d, Outs&, const std::string&) {
             d.close();
             return 0;
         }},
        {"ReadIdInfo", Kind::Awaits, 1, false, false, true,
         [](B220_Device& d, Outs& o, const std::string&) { return d.readIdInfo(o.serial); }},
        {"SetId", Kind::Awaits, 1, false, false, true,
         [](B220_Device& d, Outs&, const std::string&) { return d.setId(777); }},
        {"ReadVersion", Kind::Awaits, 1, false, false, true,
         [](B220_Device& d, Outs& o, const std::string&) { return d.readVersion(o.text); }},
        {"BeginFirmwareUpdate", Kind::Awaits, 1, false, true, true,
         [](B220_Device& d, Outs&, const std::string&) { return d.beginFirmwareUpdate(); }},
        {"BeginWaveUpdate", Kind::Awaits, 1, false, true, true,
         [](B220_Device& d, Outs&, const std::string&) { return d.beginWaveUpdate(); }},
        {"SendDataFragment", Kind::Awaits, 1, true, false, true,
         [](B220_Device& d, Outs&, const std::string&) {
             const std::uint8_t data[] = {'d', 'e'};
             return d.sendDataFragment(data, static_cast<std::int32_t>(kStream.size()), 2);
         }},
        {"CommitUpdate", Kind::Awaits, 1, true, false, true,
         [](B220_Device& d, Outs&, const std::string&) { return d.commitUpdate(computeCrc32("abc", 3), 3); }},
        {"PollDiagnostics", Kind::Awaits, 1, false, false, true,
         [](B220_Device& d, Outs& o, const std::string&) { return d.pollDiagnostics(o.text); }},
        {"ReadState", Kind::Awaits, 1, false, false, true,
         [](B220_Device& d, Outs& o, const std::string&) { return d.readState(o.state); }},
        {"Restart", Kind::SendOnly, 1, false, false, false,
         [](B220_Device& d, Outs&, const std::string&) { return d.restart(); }},
        {"ParseVersionInfo", Kind::Local, 0, false, false, false,
         [](B220_Device& d, Outs& o, const std::string&) {
             d.parseVersionInfo(o.version, "VelsaR2\n000.047\nApr 17 2020");
             return 0;
         }},
        {"FindDevice", Kind::Scan, 1, false, false, true,
         [](B220_Device& d, Outs& o, const std::string& port) {
             return d.findDeviceAmong({port}, nullptr, &o.found, false) ? 1 : 0;
         }},
    };
    return all;
}

struct FaultCase {
    const char* name;
    // Switches the misbehaviour on, right before the operation.
    std::function<void(VirtualController&, const Op&)> arm;
    int awaitingResult;                 // what an operation awaiting a reply gets
    bool duringUpdate;                  // the operation runs while an update is under way
    bool portGone;                      // the port is gone before the operation opens it
    bool answers;                       // the controller still answers the request
    bool late;                          // ... but only after the exchange gave up
    std::chrono::milliseconds extra{0}; // beyond the time-out: a payload read that blocks
};

const std::vector<FaultCase>& faults() {
    static const std::vector<FaultCase> all = {
        {"Healthy", [](VirtualController&, const Op&) {}, 1, false, false, true, false},
        {"Silent", [](VirtualController& c, const Op&) { c.setFaults({.silent = true}); }, -2, false, false,
         false, false},
        {"WrongType", [](VirtualController& c, const Op&) { c.setFaults({.wrongType = true}); }, -3, false,
         false, true, false},
        {"Garbage", [](VirtualController& c, const Op&) { c.setFaults({.garbageBefore = true}); }, -2, false,
         false, true, false},
        {"Oversized", [](VirtualController& c, const Op&) { c.setFaults({.oversized = true}); }, -2, false,
         false, true, false},
        {"CutShort", [](VirtualController& c, const Op&) { c.setFaults({.cutShort = true}); }, -2, false,
         false, true, false, kBlockedRead},
        {"Late",
         [](VirtualController& c, const Op&) {
             c.setFaults({.lateBy = std::chrono::milliseconds(kTimeoutMs + 150)});
         },
         -2, false, false, true, true},
        {"Drop",
         [](VirtualController& c, const Op&) {
             c.setFaults({.dropNth = static_cast<int>(c.requestCount()) + 1});
         },
         -2, false, false, false, false},
        {"HangUpDuringUpdate",
         [](VirtualController& c, const Op& op) {
             // The fragment that ends it, or whatever request comes next.
             if (std::string(op.name) == "SendDataFragment")
                 c.setFaults({.closeAfterFragments = 2});
             else
                 c.setFaults({.hangUpAtRequest = static_cast<int>(c.requestCount()) + 1});
         },
         -2, true, false, false, false},
        {"PortGoneBeforeOpen", [](VirtualController& c, const Op&) { c.stop(); }, -1, false, true, false,
         false},
    };
    return all;
}

struct Cell {
    const Op* op;
    const FaultCase* fault;
};

void PrintTo(const Cell& cell, std::ostream* out) {
    *out << cell.op->name << " with " << cell.fault->name;
}

std::vector<Cell> cells() {
    std::vector<Cell> all;
    for (const Op& op : ops())
        for (const FaultCase& fault : faults())
            all.push_back({&op, &fault});
    return all;
}

std::string cellName(const testing::TestParamInfo<Cell>& info) {
    return std::string(info.param.op->name) + "_" + info.param.fault->name;
}

// The result the cell must give.
int expectedResult(const Op& op, const FaultCase& fault) {
    switch (op.kind) {
    case Kind::Local:
        return op.success;
    case Kind::SendOnly:
        return fault.portGone ? -1 : op.success;
    case Kind::Scan:
        return fault.awaitingResult == 1 ? 1 : 0;
    case Kind::Awaits:
        break;
    }
    return fault.awaitingResult;
}

class FaultMatrix : public testing::TestWithParam<Cell> {
protected:
    void SetUp() override {
        std::string dir = (std::filesystem::temp_directory_path() / "velsa-matrix-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        configDir_ = dir;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        oldConfig_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", configDir_.c_str(), 1);
        device = std::make_unique<B220_Device>();
    }

    void TearDown() override {
        device.reset();
        controllers_.clear();
        if (oldConfig_)
            ::setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(configDir_);
    }

    VirtualController& startController() {
        velsa::sim::Options options;
        options.settings = "MicLevel=10\n";
        controllers_.push_back(std::make_unique<VirtualController>(options));
        EXPECT_TRUE(controllers_.back()->start()) << controllers_.back()->error();
        return *controllers_.back();
    }

    std::unique_ptr<B220_Device> device;
    velsa::platform::ScriptedDialogs boxes;
    velsa::platform::ScopedDialogs scopedBoxes{boxes};

private:
    std::filesystem::path configDir_;
    std::optional<std::string> oldConfig_;
    std::vector<std::unique_ptr<VirtualController>> controllers_;
};

TEST_P(FaultMatrix, GivesItsResultInTimeAndLeavesNothingBehind) {
    const Op& op = *GetParam().op;
    const FaultCase& fault = *GetParam().fault;
    VirtualController& c = startController();
    const std::string port = c.portPath();
    device->setPortName(port);
    device->setReplyTimeout(kTimeoutMs);
    device->setBeginUpdateTimeouts(kTimeoutMs, kTimeoutMs);

    if (op.needsUpdate || fault.duringUpdate) {
        ASSERT_EQ(device->beginFirmwareUpdate(), 1);
        device->setReplyTimeout(kTimeoutMs);
        ASSERT_EQ(device->sendDataFragment(kStream.data(), 0, static_cast<std::uint16_t>(kStream.size())), 1);
    }
    fault.arm(c, op);
    const std::size_t requestsBefore = c.requestCount();

    Outs outs;
    const auto start = std::chrono::steady_clock::now();
    const int result = op.call(*device, outs, port);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const int expected = expectedResult(op, fault);
    EXPECT_EQ(result, expected);
    if (result != 1 || op.kind == Kind::Local) {
        EXPECT_TRUE(outs.untouched()) << "an out-parameter was written without a reply";
    }

    // In time: a time-out is waited out in full, and nothing takes longer than its time-out(s).
    const auto timeout = std::chrono::milliseconds(kTimeoutMs * (op.kind == Kind::Scan ? 2 : 1));
    if (fault.portGone || op.kind == Kind::Local) {
        EXPECT_LT(elapsed, kMargin);
    } else {
        if (expected == -2) {
            EXPECT_GE(elapsed, std::chrono::milliseconds(kTimeoutMs));
        }
        EXPECT_LT(elapsed, timeout + fault.extra + kMargin);
    }
    if (fault.portGone || op.kind == Kind::Local) {
        EXPECT_EQ(c.requestCount(), requestsBefore) << "nothing may be sent";
    }
    // The begin operations put the default back, unless the port never opened.
    EXPECT_EQ(device->replyTimeout(),
              op.beginsUpdate && !fault.portGone ? B220_Device::kDefaultReplyTimeoutMs : kTimeoutMs);
    if (op.kind != Kind::SendOnly || op.success != 0 || fault.portGone) {
        EXPECT_FALSE(device->port->isOpen());
    }
    EXPECT_TRUE(boxes.shown().empty());

    // The next operation on a healthy controller works.
    if (op.kind != Kind::Local && !fault.portGone) {
        // A request that awaits nothing may still be on its way: it meets the fault, not the cure.
        ASSERT_TRUE(c.waitFor([&] { return c.requestCount() > requestsBefore; }, 5s));
        if (fault.duringUpdate) {
            ASSERT_TRUE(c.waitFor([&] { return !c.running(); }, 5s));
        }
    }
    if (!c.running()) {
        device->close();
        device->setPortName(startController().portPath());
    } else {
        c.setFaults({});
        const bool leftOver = op.answered && (fault.late || (fault.answers && op.kind == Kind::SendOnly));
        if (leftOver) {
            // The answer nobody read reaches the port before the next request goes out.
            ASSERT_TRUE(c.waitFor([&] { return c.quiet(); }, 5s));
            ASSERT_TRUE(device->port->open());
            ASSERT_TRUE(device->port->waitForInput(5s));
        }
    }
    device->setReplyTimeout(kTimeoutMs);
    std::uint32_t serial = 0;
    EXPECT_EQ(device->readIdInfo(serial), 1);
    std::string text;
    EXPECT_EQ(device->readVersion(text), 1);
    EXPECT_EQ(text, "VelsaR2\n000.047\nApr 17 2020");
}

INSTANTIATE_TEST_SUITE_P(Device, FaultMatrix, testing::ValuesIn(cells()), cellName);

} // namespace
