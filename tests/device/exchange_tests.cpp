// The device object against the virtual controller over real pseudo-terminals: every operation's
// results, the controller's misbehaviours and what follows them, and discovery.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hex.h"
#include <unistd.h>

#include "device/crc32.h"
#include "device/device.h"
#include "platform/dialogs.h"
#include "platform/port_store.h"
#include "platform/serial_handle.h"
#include "platform/text_codec.h"
#include "sim/virtual_controller.h"

using namespace std::chrono_literals;
using velsa::sim::Faults;
using velsa::sim::Options;
using velsa::sim::VirtualController;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kShortTimeoutMs = 150;
const char* const kMissingPort = "/nonexistent/ttyVELSA9";

Options withFaults(const Faults& faults) {
    Options options;
    options.faults = faults;
    return options;
}

std::string cp1251(const char* utf8) {
    return velsa::platform::utf8ToCp1251(utf8).value();
}

long long msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
        .count();
}

// Controllers on pseudo-terminals, a device object, scripted boxes and a private port store.
class DeviceTest : public testing::Test {
protected:
    void SetUp() override {
        std::string dir = (std::filesystem::temp_directory_path() / "velsa-device-XXXXXX").string();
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

    VirtualController& startController(Options options = {}) {
        controllers_.push_back(std::make_unique<VirtualController>(std::move(options)));
        VirtualController& c = *controllers_.back();
        EXPECT_TRUE(c.start()) << c.error();
        return c;
    }

    // A controller the device object is pointed at.
    VirtualController& connect(Options options = {}) {
        VirtualController& c = startController(std::move(options));
        device->setPortName(c.portPath());
        return c;
    }

    // Waits until the controller's bytes that are still coming have arrived at the port (the late
    // reply of an exchange that gave up), without reading them.
    bool waitForLeftovers() {
        EXPECT_TRUE(device->port->open());
        const bool arrived = device->port->waitForInput(3000ms);
        device->port->close();
        return arrived;
    }

    std::unique_ptr<B220_Device> device;
    velsa::platform::ScriptedDialogs boxes;
    velsa::platform::ScopedDialogs scopedBoxes{boxes};

private:
    std::filesystem::path configDir_;
    std::optional<std::string> oldConfig_;
    std::vector<std::unique_ptr<VirtualController>> controllers_;
};

// --- every operation: 1, -1, -2, -3 ---

struct Outs {
    std::uint32_t serial = 0xDEADBEEF;
    std::string text = "preset";
    StateRecord state{{7, 7, 7}};
};

std::string show(const Outs& o) {
    return "serial=" + std::to_string(o.serial) + " text=" + o.text +
           " state=" + std::to_string(o.state.words[0]) + "," + std::to_string(o.state.words[1]) + "," +
           std::to_string(o.state.words[2]);
}

const Bytes kFirmwareStream = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'};

struct OpCase {
    const char* name;
    std::function<int(B220_Device&, Outs&)> call;
    std::uint16_t request;      // type word the controller must receive
    const char* requestPayload; // hex
    int success;                // result when the controller answers
    bool awaitsReply;
    bool longTimeout; // begin operations: their own time-outs are not waited out here
    std::function<void(B220_Device&)> prepare; // brings the controller into the state the operation needs
    std::function<void(const Outs&, VirtualController&, B220_Device&)> checkSuccess;
};

void PrintTo(const OpCase& op, std::ostream* out) {
    *out << op.name;
}

void beginWithStream(B220_Device& d) {
    ASSERT_EQ(d.beginFirmwareUpdate(), 1);
    ASSERT_EQ(
        d.sendDataFragment(kFirmwareStream.data(), 0, static_cast<std::uint16_t>(kFirmwareStream.size())), 1);
}

const std::vector<OpCase>& operations() {
    static const std::vector<OpCase> ops = {
        {"ReadIdInfo",
         [](B220_Device& d, Outs& o) { return d.readIdInfo(o.serial); },
         10,
         "",
         1,
         true,
         false,
         {},
         [](const Outs& o, VirtualController&, B220_Device&) { EXPECT_EQ(o.serial, 12345u); }},
        {"SetId",
         [](B220_Device& d, Outs&) { return d.setId(0x80000001u); },
         13,
         "01 00 00 80",
         1,
         true,
         false,
         {},
         [](const Outs&, VirtualController&, B220_Device& d) {
             std::uint32_t serial = 0;
             EXPECT_EQ(d.readIdInfo(serial), 1);
             EXPECT_EQ(serial, 0x80000001u);
         }},
        {"ReadVersion",
         [](B220_Device& d, Outs& o) { return d.readVersion(o.text); },
         14,
         "",
         1,
         true,
         false,
         {},
         [](const Outs& o, VirtualController&, B220_Device&) {
             EXPECT_EQ(o.text, "VelsaR2\n000.047\nApr 17 2020");
         }},
        {"ReadSettings",
         [](B220_Device& d, Outs& o) { return d.readSettings(o.text); },
         200,
         "",
         1,
         true,
         false,
         {},
         [](const Outs& o, VirtualController&, B220_Device&) { EXPECT_EQ(o.text, "MicLevel=10\n"); }},
        {"WriteSettings",
         [](B220_Device& d, Outs&) { return d.writeSettings("Key=1\n"); },
         201,
         "4B 65 79 3D 31 0A 00",
         1,
         true,
         false,
         {},
         [](const Outs&, VirtualController& c, B220_Device&) { EXPECT_EQ(c.settings(), "Key=1\n"); }},
        {"EnableDiagnosticMode",
         [](B220_Device& d, Outs&) { return d.enableDiagnosticMode(); },
         100,
         "",
         0,
         false,
         false,
         {},
         [](const Outs&, VirtualController&, B220_Device& d) {
             EXPECT_TRUE(d.port->isOpen()) << "the port stays open";
             // The next operation finds it open and works; the controller's unawaited answer, once
             // there, does not stand in for its reply.
             ASSERT_TRUE(d.port->waitForInput(3000ms));
             Outs next;
             EXPECT_EQ(d.readIdInfo(next.serial), 1);
             EXPECT_FALSE(d.port->isOpen());
         }},
        {"PollDiagnostics",
         [](B220_Device& d, Outs& o) { return d.pollDiagnostics(o.text); },
         100,
         "",
         1,
         true,
         false,
         {},
         [](const Outs& o, VirtualController&, B220_Device&) {
             EXPECT_EQ(o.text.rfind("Poll: 1\n", 0), 0u) << o.text;
         }},
        {"BeginFirmwareUpdate",
         [](B220_Device& d, Outs&) { return d.beginFirmwareUpdate(); },
         195,
         "",
         1,
         true,
         true,
         {},
         [](const Outs&, VirtualController& c, B220_Device&) {
             EXPECT_EQ(c.lastUpdate().kind, velsa::sim::Update::Kind::Firmware);
         }},
        {"BeginWaveUpdate",
         [](B220_Device& d, Outs&) { return d.beginWaveUpdate(); },
         196,
         "",
         1,
         true,
         true,
         {},
         [](const Outs&, VirtualController& c, B220_Device&) {
             EXPECT_EQ(c.lastUpdate().kind, velsa::sim::Update::Kind::Sound);
         }},
        {"SendDataFragment",
         [](B220_Device& d, Outs&) {
             const std::uint8_t data[] = {0xAA, 0xBB};
             return d.sendDataFragment(data, 1024, 2);
         },
         192, "00 04 00 00 02 00 AA BB", 1, true, false,
         [](B220_Device& d) { ASSERT_EQ(d.beginFirmwareUpdate(), 1); },
         [](const Outs&, VirtualController& c, B220_Device&) {
             EXPECT_EQ(c.fragmentOffsets(), std::vector<std::uint32_t>{1024});
         }},
        {"CommitUpdate", [](B220_Device& d, Outs&) { return d.commitUpdate(computeCrc32("abc", 3), 3); }, 190,
         "03 00 00 00 D0 98 65 CA", 1, true, false, beginWithStream,
         [](const Outs&, VirtualController& c, B220_Device&) { EXPECT_TRUE(c.lastUpdate().confirmed); }},
        {"ReadState",
         [](B220_Device& d, Outs& o) { return d.readState(o.state); },
         202,
         "00",
         1,
         true,
         false,
         {},
         [](const Outs& o, VirtualController&, B220_Device&) {
             EXPECT_EQ(o.state.words[0], 12345u);
             EXPECT_EQ(o.state.words[1], 0u);
             EXPECT_EQ(o.state.words[2], 0u);
         }},
        {"Restart",
         [](B220_Device& d, Outs&) { return d.restart(); },
         15,
         "",
         1,
         false,
         false,
         {},
         [](const Outs&, VirtualController&, B220_Device& d) { EXPECT_FALSE(d.port->isOpen()); }},
    };
    return ops;
}

class EveryOperation : public DeviceTest, public testing::WithParamInterface<OpCase> {
protected:
    VirtualController& connectPrepared() {
        Options options;
        options.settings = "MicLevel=10\n";
        VirtualController& c = connect(options);
        if (GetParam().prepare)
            GetParam().prepare(*device);
        return c;
    }

    void expectRequestSent(VirtualController& c) {
        // A request that awaits nothing may still be on its way to the controller.
        ASSERT_TRUE(c.waitFor(
            [&] {
                const auto frames = c.received();
                return !frames.empty() && frames.back().typeWord == GetParam().request;
            },
            3000ms));
        EXPECT_EQ(hex(c.received().back().payload), GetParam().requestPayload);
    }

    // After a fault the controller is well again: the next exchange works. `answered`: the
    // controller replied to a request that awaits nothing; that reply is let arrive first.
    void expectRecovered(VirtualController& c, bool answered = false) {
        c.setFaults({});
        if (answered) {
            ASSERT_TRUE(waitForLeftovers());
        }
        device->port->close();
        device->setReplyTimeout(B220_Device::kDefaultReplyTimeoutMs);
        std::uint32_t serial = 0;
        EXPECT_EQ(device->readIdInfo(serial), 1);
    }
};

TEST_P(EveryOperation, AnsweredReturnsItsResultAndHandsTheReplyOut) {
    VirtualController& c = connectPrepared();
    Outs outs;
    EXPECT_EQ(GetParam().call(*device, outs), GetParam().success);
    expectRequestSent(c);
    GetParam().checkSuccess(outs, c, *device);
}

TEST_P(EveryOperation, MissingPortFailsAtOnceAndSendsNothing) {
    VirtualController& c = connectPrepared();
    const std::size_t before = c.requestCount();
    device->setPortName(kMissingPort);
    device->setReplyTimeout(123);
    Outs outs;
    EXPECT_EQ(GetParam().call(*device, outs), -1);
    EXPECT_EQ(device->port->lastError(), ENOENT);
    EXPECT_EQ(show(outs), show(Outs{}));
    EXPECT_EQ(c.requestCount(), before);
    EXPECT_EQ(device->replyTimeout(), 123u) << "a failed open leaves the time-out alone";
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_P(EveryOperation, PortHeldElsewhereFailsAsBusy) {
    VirtualController& c = connectPrepared();
    const std::size_t before = c.requestCount();
    auto holder = velsa::platform::makeSerialHandle();
    ASSERT_TRUE(holder->open(c.portPath()));
    Outs outs;
    EXPECT_EQ(GetParam().call(*device, outs), -1);
    EXPECT_EQ(device->port->lastError(), EBUSY);
    EXPECT_EQ(show(outs), show(Outs{}));
    EXPECT_EQ(c.requestCount(), before);
    holder->close();
    expectRecovered(c);
}

// The begin operations are left out: they wait 10 s or 20 s by design (their raised time-out is
// checked with a slow reply below).
class SilentController : public EveryOperation {};

TEST_P(SilentController, CostsOneTimeOut) {
    VirtualController& c = connectPrepared();
    c.setFaults(Faults{.silent = true});
    device->setReplyTimeout(kShortTimeoutMs);
    Outs outs;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetParam().call(*device, outs), GetParam().awaitsReply ? -2 : GetParam().success);
    if (GetParam().awaitsReply) {
        EXPECT_GE(msSince(start), kShortTimeoutMs);
        EXPECT_EQ(show(outs), show(Outs{}));
    }
    expectRequestSent(c);
    expectRecovered(c);
}

TEST_P(EveryOperation, ReplyOfAnotherTypeIsRejected) {
    VirtualController& c = connectPrepared();
    c.setFaults(Faults{.wrongType = true});
    Outs outs;
    EXPECT_EQ(GetParam().call(*device, outs), GetParam().awaitsReply ? -3 : GetParam().success);
    EXPECT_EQ(show(outs), show(Outs{}));
    EXPECT_EQ(device->replyTimeout(), B220_Device::kDefaultReplyTimeoutMs);
    expectRecovered(c, GetParam().request == 100 && !GetParam().awaitsReply);
}

std::string opName(const testing::TestParamInfo<OpCase>& op) {
    return op.param.name;
}

std::vector<OpCase> shortTimeoutOperations() {
    std::vector<OpCase> ops;
    for (const OpCase& op : operations())
        if (!op.longTimeout)
            ops.push_back(op);
    return ops;
}

INSTANTIATE_TEST_SUITE_P(Device, EveryOperation, testing::ValuesIn(operations()), opName);
INSTANTIATE_TEST_SUITE_P(Device, SilentController, testing::ValuesIn(shortTimeoutOperations()), opName);

// --- the controller's misbehaviours, one at a time ---

class Faulty : public DeviceTest {};

TEST_F(Faulty, OversizedReplyIsDroppedAfterTheFullTimeOut) {
    VirtualController& c = connect();
    c.setFaults(Faults{.oversized = true});
    device->setReplyTimeout(kShortTimeoutMs);
    std::uint32_t serial = 7;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->readIdInfo(serial), -2);
    EXPECT_GE(msSince(start), kShortTimeoutMs) << "the whole frame was there at once, yet the wait runs out";
    EXPECT_EQ(serial, 7u);
    // The dropped frame's rest is still queued; the next exchange is not misled by it.
    c.setFaults({});
    EXPECT_EQ(device->readIdInfo(serial), 1);
    EXPECT_EQ(serial, 12345u);
}

TEST_F(Faulty, PayloadOf1016BytesIsAccepted) {
    const std::string text(1015, 'x');
    Options options;
    options.settings = text;
    connect(options);
    std::string received;
    ASSERT_EQ(device->readSettings(received), 1);
    EXPECT_EQ(received, text);
}

TEST_F(Faulty, JunkBeforeTheReplyFailsThatExchangeOnly) {
    VirtualController& c = connect();
    c.setFaults(Faults{.garbageBefore = true});
    device->setReplyTimeout(kShortTimeoutMs);
    std::string text = "preset";
    EXPECT_LT(device->readVersion(text), 0);
    EXPECT_EQ(text, "preset");
    c.setFaults({});
    EXPECT_EQ(device->readVersion(text), 1);
    EXPECT_EQ(text, "VelsaR2\n000.047\nApr 17 2020");
}

TEST_F(Faulty, ReplyCutShortEndsWithinTheTimeOutAndTheReadTimeOut) {
    VirtualController& c = connect();
    c.setFaults(Faults{.cutShort = true});
    device->setReplyTimeout(kShortTimeoutMs);
    std::string text = "preset";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->readVersion(text), -2);
    // Bounded: the reply time-out plus one blocking payload read (1000 ms + 1 ms a byte), with room
    // for a loaded machine.
    EXPECT_LT(msSince(start), kShortTimeoutMs + 1000 + 1016 + 3000);
    EXPECT_EQ(text, "preset");
    c.setFaults({});
    EXPECT_EQ(device->readVersion(text), 1);
}

TEST_F(Faulty, DroppedReplyCostsOneTimeOut) {
    VirtualController& c = connect();
    c.setFaults(Faults{.dropNth = 1});
    device->setReplyTimeout(kShortTimeoutMs);
    std::uint32_t serial = 0;
    EXPECT_EQ(device->readIdInfo(serial), -2);
    EXPECT_EQ(device->readIdInfo(serial), 1);
    EXPECT_EQ(c.requestCount(), 2u);
}

TEST_F(Faulty, SlowReplyWithinTheTimeOutIsTaken) {
    VirtualController& c = connect();
    c.setFaults(Faults{.delay = 100ms});
    device->setReplyTimeout(2000);
    std::uint32_t serial = 0;
    EXPECT_EQ(device->readIdInfo(serial), 1);
    EXPECT_EQ(serial, 12345u);
}

TEST_F(Faulty, LateReplyThatArrivedMeanwhileIsNotTakenForTheNextOne) {
    VirtualController& c = connect();
    c.setFaults(Faults{.lateBy = 400ms});
    device->setReplyTimeout(kShortTimeoutMs);
    std::uint32_t serial = 0;
    EXPECT_EQ(device->readIdInfo(serial), -2);
    c.setFaults({});
    ASSERT_TRUE(waitForLeftovers());
    std::string text;
    device->setReplyTimeout(B220_Device::kDefaultReplyTimeoutMs);
    EXPECT_EQ(device->readVersion(text), 1);
    EXPECT_EQ(text, "VelsaR2\n000.047\nApr 17 2020");
}

TEST_F(Faulty, LateReplyArrivingDuringTheNextExchangeFailsThatOneOnly) {
    VirtualController& c = connect();
    c.setFaults(Faults{.lateBy = 600ms});
    device->setReplyTimeout(kShortTimeoutMs);
    std::uint32_t serial = 0;
    EXPECT_EQ(device->readIdInfo(serial), -2);
    c.setFaults({});
    // The late identity reply comes while this exchange waits: it is read first, and is not a text.
    device->setReplyTimeout(3000);
    std::string text = "preset";
    EXPECT_EQ(device->readVersion(text), -3);
    EXPECT_EQ(text, "preset");
    // The version reply queued behind it does not shift the exchanges that follow.
    ASSERT_TRUE(waitForLeftovers());
    EXPECT_EQ(device->readIdInfo(serial), 1);
    EXPECT_EQ(serial, 12345u);
    EXPECT_EQ(device->readVersion(text), 1);
    EXPECT_EQ(text, "VelsaR2\n000.047\nApr 17 2020");
}

TEST_F(Faulty, BeginOperationsWaitLongerAndRestoreTheDefault) {
    VirtualController& c = connect();
    // A reply slower than the time-out set here, but well within the begin operations' own.
    c.setFaults(Faults{.delay = 400ms});
    for (auto begin : {&B220_Device::beginFirmwareUpdate, &B220_Device::beginWaveUpdate}) {
        device->setReplyTimeout(100);
        EXPECT_EQ((device.get()->*begin)(), 1);
        EXPECT_EQ(device->replyTimeout(), B220_Device::kDefaultReplyTimeoutMs);
    }
    // The same slow reply misses an ordinary exchange with that time-out.
    device->setReplyTimeout(100);
    std::uint32_t serial = 0;
    EXPECT_EQ(device->readIdInfo(serial), -2);
}

TEST_F(Faulty, ControllerThatHangsUpMidUpdate) {
    VirtualController& c = connect(withFaults(Faults{.closeAfterFragments = 2}));
    ASSERT_EQ(device->beginFirmwareUpdate(), 1);
    device->setReplyTimeout(kShortTimeoutMs);
    const std::uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(device->sendDataFragment(data, 0, 4), 1);
    EXPECT_LT(device->sendDataFragment(data, 4, 4), 0);
    ASSERT_TRUE(c.waitFor([&] { return !c.running(); }, 3000ms));
    // The port is gone with the controller: the device says so and does not hang.
    EXPECT_EQ(device->sendDataFragment(data, 8, 4), -1);
    EXPECT_FALSE(device->port->isOpen());
}

// --- the port itself over a pseudo-terminal ---

TEST_F(DeviceTest, PortOverAPseudoTerminal) {
    VirtualController& c = startController();
    VCOM_Port port(c.portPath());
    VCOMInputStream in(&port);
    VCOMOutputStream out(&port);
    ASSERT_TRUE(port.open());
    EXPECT_EQ(out.room(), 64);
    EXPECT_TRUE(in.isEmpty());

    // A second holder is refused while the first has it.
    VCOM_Port other(c.portPath());
    EXPECT_FALSE(other.open());
    EXPECT_EQ(other.lastError(), EBUSY);

    const std::uint8_t request[8] = {0x0A, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(out.write(request, 8), 8);
    ASSERT_TRUE(c.waitFor([&] { return c.requestCount() == 1; }, 3000ms));
    ASSERT_TRUE(port.waitForInput(3000ms));
    std::uint8_t reply[12] = {};
    EXPECT_EQ(in.read(reply, 12), 12);
    EXPECT_EQ(hex(Bytes(reply, reply + 12)), "0B 00 04 00 39 30 00 00 00 00 00 00");

    port.close();
    EXPECT_TRUE(other.open());
    EXPECT_TRUE(boxes.shown().empty());
}

// --- discovery ---

class Discovery : public DeviceTest {
protected:
    Options controller(std::uint32_t serial, std::string versionText = "VelsaR2\n000.047\nApr 17 2020") {
        Options o;
        o.serial = serial;
        o.versionText = std::move(versionText);
        return o;
    }
    const int owner_ = 0;
    const void* owner = &owner_;
};

TEST_F(Discovery, FirstAnsweringCandidateWinsOverLaterOnes) {
    VirtualController& silent = startController(withFaults(Faults{.silent = true}));
    VirtualController& first = startController(
        controller(0x80000001u, cp1251("Велса R2") + "\n" + cp1251("001.002") + "\nMay 1 2021"));
    VirtualController& second = startController(controller(222));
    device->setReplyTimeout(kShortTimeoutMs);

    FoundDevice found;
    ASSERT_TRUE(device->findDeviceAmong(
        {kMissingPort, silent.portPath(), first.portPath(), second.portPath()}, owner, &found));
    EXPECT_EQ(found.port, first.portPath());
    EXPECT_EQ(found.serial, 0x80000001u);
    EXPECT_EQ(found.type, cp1251("Велса R2"));
    EXPECT_EQ(found.version, "001.002");
    EXPECT_TRUE(found.stored);

    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Устройство найдено");
    EXPECT_EQ(boxes.shown()[0].text,
              "Порт:\t" + first.portPath() + "\nТип:\tВелса R2\nВерсия:\t001.002\nНомер:\t2147483649\n");
    EXPECT_EQ(boxes.shown()[0].buttons, velsa::platform::Buttons::Ok);
    EXPECT_EQ(boxes.shown()[0].owner, owner);

    EXPECT_EQ(velsa::platform::PortStore::readPort(), first.portPath());
    EXPECT_EQ(device->port->name(), first.portPath());
    EXPECT_EQ(silent.requestCount(), 1u) << "one identity request, one time-out";
    // Asked at the same time as the others, but neither announced nor stored.
    EXPECT_LE(second.requestCount(), 2u);
}

TEST_F(Discovery, IdentityWithoutVersionCostsASecondTimeOutAndIsSkipped) {
    VirtualController& halfway = startController(withFaults(Faults{.dropNth = 2}));
    VirtualController& good = startController(controller(5));
    device->setReplyTimeout(kShortTimeoutMs);
    FoundDevice found;
    ASSERT_TRUE(device->findDeviceAmong({halfway.portPath(), good.portPath()}, owner, &found));
    EXPECT_EQ(found.port, good.portPath());
    EXPECT_EQ(found.serial, 5u);
    EXPECT_EQ(halfway.requestCount(), 2u);
}

TEST_F(Discovery, NoneFoundSaysSoAndChangesNothing) {
    ASSERT_TRUE(velsa::platform::PortStore::writePort("ttyACM3"));
    device->setPortName("ttyACM3");
    VirtualController& silent = startController(withFaults(Faults{.silent = true}));
    auto holder = velsa::platform::makeSerialHandle();
    VirtualController& held = startController(controller(9));
    ASSERT_TRUE(holder->open(held.portPath()));
    device->setReplyTimeout(kShortTimeoutMs);

    FoundDevice found{"x", "y", "z", 1, false};
    EXPECT_FALSE(device->findDeviceAmong({kMissingPort, held.portPath(), silent.portPath()}, owner, &found));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Устройство не найдено");
    EXPECT_EQ(boxes.shown()[0].caption, "Внимание");
    EXPECT_EQ(boxes.shown()[0].owner, owner);
    EXPECT_EQ(found.port, "x");
    EXPECT_EQ(velsa::platform::PortStore::readPort(), "ttyACM3");
    EXPECT_EQ(device->port->name(), "ttyACM3") << "the device keeps the port its owner still shows";
    EXPECT_EQ(held.requestCount(), 0u) << "a port held elsewhere fails the probe";
}

TEST_F(Discovery, QuietScanShowsNoBoxButStoresThePort) {
    VirtualController& c = startController(controller(77));
    FoundDevice found;
    ASSERT_TRUE(device->findDeviceAmong({c.portPath()}, nullptr, &found, false));
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_EQ(velsa::platform::PortStore::readPort(), c.portPath());
    EXPECT_EQ(found.serial, 77u);

    boxes.clear();
    EXPECT_FALSE(device->findDeviceAmong({kMissingPort}, nullptr, nullptr, false));
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(Discovery, PortLeftOpenDoesNotAnswerForTheCandidates) {
    VirtualController& old = connect(controller(1));
    VirtualController& fresh = startController(controller(2));
    ASSERT_EQ(device->enableDiagnosticMode(), 0);
    ASSERT_TRUE(device->port->isOpen());
    // The request is only sent: it has arrived once the old controller counts it.
    ASSERT_TRUE(old.waitFor([&] { return old.requestCount() == 1; }, 2000ms));
    FoundDevice found;
    ASSERT_TRUE(device->findDeviceAmong({fresh.portPath()}, owner, &found));
    EXPECT_EQ(found.serial, 2u);
    EXPECT_EQ(old.requestCount(), 1u) << "nothing asked of the port left open";
}

// --- detection at once gives what the scan in order gives ---

// What sits behind one candidate.
enum class Behind {
    Nothing,
    Silent,
    Answers,
    AnswersSlowly,
    IdentityOnly,
    WrongType,
    CutShort,
    HeldElsewhere
};

struct OrderCase {
    const char* name;
    std::vector<Behind> ports;
    std::vector<int> repeats = {}; // candidates listed once more at the end, by index (the same path)
    bool linkFirst = false;        // the first answering controller is listed by a symbolic link first
};

class DiscoveryOrder : public Discovery, public testing::WithParamInterface<OrderCase> {
protected:
    static constexpr std::uint32_t kTimeoutMs = 300;

    struct Scene {
        std::vector<std::string> candidates;
        std::vector<VirtualController*> controllers; // by candidate; null where there is none
    };

    // A fresh set of controllers for each scan: what one scan asked must not change the other's.
    Scene build(const OrderCase& c, int round) {
        Scene scene;
        std::uint32_t serial = 100;
        bool linked = false;
        for (Behind b : c.ports) {
            if (b == Behind::Nothing) {
                scene.candidates.push_back(kMissingPort);
                scene.controllers.push_back(nullptr);
                continue;
            }
            Options o = controller(++serial);
            o.faults.silent = b == Behind::Silent;
            o.faults.delay = b == Behind::AnswersSlowly ? 150ms : 0ms;
            o.faults.dropNth = b == Behind::IdentityOnly ? 2 : 0;
            o.faults.wrongType = b == Behind::WrongType;
            o.faults.cutShort = b == Behind::CutShort;
            const bool link = c.linkFirst && !linked && (b == Behind::Answers || b == Behind::AnswersSlowly);
            if (link) {
                linked = true;
                o.symlink = (configDir() / ("link-" + std::to_string(round))).string();
            }
            VirtualController& v = startController(std::move(o));
            if (b == Behind::HeldElsewhere) {
                holders_.push_back(velsa::platform::makeSerialHandle());
                EXPECT_TRUE(holders_.back()->open(v.portPath()));
            }
            if (link) {
                scene.candidates.push_back((configDir() / ("link-" + std::to_string(round))).string());
                scene.controllers.push_back(&v);
            }
            scene.candidates.push_back(v.portPath());
            scene.controllers.push_back(&v);
        }
        for (int i : c.repeats) {
            scene.candidates.push_back(scene.candidates[static_cast<std::size_t>(i)]);
            scene.controllers.push_back(scene.controllers[static_cast<std::size_t>(i)]);
        }
        return scene;
    }

    // The scan in order, one candidate after another, as it always was.
    static std::optional<FoundDevice> oneByOne(const std::vector<std::string>& candidates) {
        for (const auto& candidate : candidates) {
            if (!velsa::platform::probeSerialPort(velsa::platform::devicePathFor(candidate)))
                continue;
            B220_Device d(std::make_unique<VCOM_Port>(candidate));
            d.setReplyTimeout(kTimeoutMs);
            std::uint32_t serial = 0;
            std::string text;
            if (d.readIdInfo(serial) < 0 || d.readVersion(text) < 0)
                continue;
            VersionRecord r;
            d.parseVersionInfo(r, text);
            return FoundDevice{candidate, r.type, r.version, serial, true};
        }
        return std::nullopt;
    }

    static int indexOf(const std::vector<std::string>& candidates, const std::string& port) {
        auto it = std::find(candidates.begin(), candidates.end(), port);
        return it == candidates.end() ? -1 : static_cast<int>(it - candidates.begin());
    }

    std::filesystem::path configDir() const { return std::getenv("XDG_CONFIG_HOME"); }

    std::vector<std::unique_ptr<velsa::platform::SerialHandle>> holders_;
};

TEST_P(DiscoveryOrder, SameAnswerAsTheScanInOrder) {
    const OrderCase& c = GetParam();
    const Scene before = build(c, 0);
    const auto expected = oneByOne(before.candidates);

    const Scene scene = build(c, 1);
    ASSERT_TRUE(velsa::platform::PortStore::writePort("ttyACM3"));
    device->setPortName("ttyACM3");
    device->setReplyTimeout(kTimeoutMs);
    FoundDevice found{"none", "", "", 0, false};
    const bool ok = device->findDeviceAmong(scene.candidates, owner, &found);

    ASSERT_EQ(ok, expected.has_value());
    ASSERT_EQ(boxes.shown().size(), 1u) << "no box but the last one";
    if (!ok) {
        EXPECT_EQ(boxes.shown()[0].caption, "Внимание");
        EXPECT_EQ(found.port, "none");
        EXPECT_EQ(velsa::platform::PortStore::readPort(), "ttyACM3");
        EXPECT_EQ(device->port->name(), "ttyACM3");
    } else {
        const int at = indexOf(scene.candidates, found.port);
        EXPECT_EQ(at, indexOf(before.candidates, expected->port)) << "the same place in the order";
        EXPECT_EQ(found.serial, expected->serial);
        EXPECT_EQ(found.version, expected->version);
        EXPECT_EQ(boxes.shown()[0].caption, "Устройство найдено");
        EXPECT_EQ(boxes.shown()[0].text.substr(0, boxes.shown()[0].text.find('\n')), "Порт:\t" + found.port);
        EXPECT_EQ(velsa::platform::PortStore::readPort(), found.port);
        EXPECT_EQ(device->port->name(), found.port);
    }
    // Each candidate is asked once, as in order: no second identity request anywhere.
    for (VirtualController* v : scene.controllers) {
        if (v) {
            EXPECT_LE(v->requestCount(), 2u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, DiscoveryOrder,
    testing::Values(
        OrderCase{"FourSilentThenOne",
                  {Behind::Silent, Behind::Silent, Behind::Silent, Behind::Silent, Behind::Answers}},
        OrderCase{"OneThenFourSilent",
                  {Behind::Answers, Behind::Silent, Behind::Silent, Behind::Silent, Behind::Silent}},
        OrderCase{"SlowFirstBeatsFastSecond", {Behind::AnswersSlowly, Behind::Answers}},
        OrderCase{"SilentSlowFast", {Behind::Silent, Behind::AnswersSlowly, Behind::Answers}},
        OrderCase{"IdentityOnlyBeforeAnswering", {Behind::IdentityOnly, Behind::Answers, Behind::Silent}},
        OrderCase{"WrongTypeAndCutShortAreSkipped",
                  {Behind::WrongType, Behind::CutShort, Behind::Silent, Behind::AnswersSlowly}},
        OrderCase{"MissingAndHeldAreSkippedQuietly",
                  {Behind::Nothing, Behind::HeldElsewhere, Behind::Answers}},
        OrderCase{"NoneAnswers",
                  {Behind::Silent, Behind::Nothing, Behind::CutShort, Behind::HeldElsewhere, Behind::Silent}},
        OrderCase{"NoCandidates", {}},
        OrderCase{"APortListedTwice", {Behind::Silent, Behind::Answers}, {1, 0}},
        OrderCase{"ALinkBeforeItsNode", {Behind::Silent, Behind::AnswersSlowly, Behind::Answers}, {}, true}),
    [](const testing::TestParamInfo<OrderCase>& p) { return std::string(p.param.name); });

} // namespace
