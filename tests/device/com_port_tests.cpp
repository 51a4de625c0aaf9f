// The device object and the Win32 serial handle against the virtual controller on COM names.
// scripts/test-windows serves velsa-sim on pseudo-terminals, maps them to COM names in the Wine
// prefix and names them in VELSA_TEST_COM (a controller that answers), VELSA_TEST_COM_SILENT (one
// that never does), VELSA_TEST_COM_CUT (one that sends half of each reply) and VELSA_TEST_COM_HANGUP
// (one that hangs up at its first request).
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hex.h"

#include "device/crc32.h"
#include "device/device.h"
#include "platform/dialogs.h"
#include "platform/port_store.h"
#include "platform/serial_handle.h"

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kShortTimeoutMs = 150;
const char* const kMissingPort = "COM199";
const char* const kVersionText = "VelsaR2\n000.047\nApr 17 2020";

std::string portFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Wine lets a second handle open a port that Windows keeps to its first opener.
bool underWine() {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

long long msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
        .count();
}

class ComTest : public testing::Test {
protected:
    void SetUp() override {
        port = portFromEnvironment("VELSA_TEST_COM");
        silentPort = portFromEnvironment("VELSA_TEST_COM_SILENT");
        cutPort = portFromEnvironment("VELSA_TEST_COM_CUT");
        ASSERT_FALSE(port.empty() || silentPort.empty() || cutPort.empty())
            << "VELSA_TEST_COM, VELSA_TEST_COM_SILENT and VELSA_TEST_COM_CUT name the controllers' ports "
               "(scripts/test-windows)";
        storedBefore_ = velsa::platform::PortStore::readPort();
        device = std::make_unique<B220_Device>();
        device->setPortName(port);
    }
    void TearDown() override {
        device.reset();
        velsa::platform::PortStore::writePort(storedBefore_);
    }

    std::string port;
    std::string silentPort;
    std::string cutPort;
    std::unique_ptr<B220_Device> device;
    velsa::platform::ScriptedDialogs boxes;
    velsa::platform::ScopedDialogs scopedBoxes{boxes};

private:
    std::string storedBefore_;
};

// --- every operation through the COM port ---

TEST_F(ComTest, IdentityVersionAndStateAreAnswered) {
    std::uint32_t serial = 0;
    EXPECT_EQ(device->readIdInfo(serial), 1);
    EXPECT_EQ(serial, 12345u);

    std::string text;
    ASSERT_EQ(device->readVersion(text), 1);
    EXPECT_EQ(text, kVersionText);

    StateRecord state{{7, 7, 7}};
    EXPECT_EQ(device->readState(state), 1);
    EXPECT_EQ(state.words[0], 12345u);

    std::string poll;
    EXPECT_EQ(device->pollDiagnostics(poll), 1);
    EXPECT_EQ(poll.rfind("Poll: ", 0), 0u) << poll;
    EXPECT_FALSE(device->port->isOpen()) << "every exchange closes the port";
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(ComTest, SettingsGoThereAndBack) {
    std::string original;
    ASSERT_EQ(device->readSettings(original), 1);
    EXPECT_EQ(device->writeSettings("Key=1\n"), 1);
    std::string text;
    EXPECT_EQ(device->readSettings(text), 1);
    EXPECT_EQ(text, "Key=1\n");
    EXPECT_EQ(device->writeSettings(original), 1);
}

TEST_F(ComTest, UpdateIsBegunSentAndConfirmed) {
    const Bytes stream = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'};
    ASSERT_EQ(device->beginFirmwareUpdate(), 1);
    EXPECT_EQ(device->replyTimeout(), B220_Device::kDefaultReplyTimeoutMs);
    ASSERT_EQ(device->sendDataFragment(stream.data(), 0, static_cast<std::uint16_t>(stream.size())), 1);
    EXPECT_EQ(device->commitUpdate(computeCrc32("abc", 3), 3), 1);
    // A wrong checksum is not confirmed.
    ASSERT_EQ(device->beginFirmwareUpdate(), 1);
    ASSERT_EQ(device->sendDataFragment(stream.data(), 0, static_cast<std::uint16_t>(stream.size())), 1);
    EXPECT_LT(device->commitUpdate(computeCrc32("abd", 3), 3), 0);
}

TEST_F(ComTest, DiagnosticModeLeavesThePortOpenAndTheNextExchangeWorks) {
    EXPECT_EQ(device->enableDiagnosticMode(), 0);
    EXPECT_TRUE(device->port->isOpen());
    // The controller's unawaited answer, once there, does not stand in for the next reply.
    ASSERT_TRUE(device->port->waitForInput(3000ms));
    std::uint32_t serial = 0;
    EXPECT_EQ(device->readIdInfo(serial), 1);
    EXPECT_EQ(serial, 12345u);
    EXPECT_FALSE(device->port->isOpen());
}

TEST_F(ComTest, MissingPortFailsAtOnceWithTheSystemsReason) {
    const std::vector<std::function<int(B220_Device&)>> operations = {
        [](B220_Device& d) {
            std::uint32_t s = 0;
            return d.readIdInfo(s);
        },
        [](B220_Device& d) {
            std::string t;
            return d.readVersion(t);
        },
        [](B220_Device& d) { return d.writeSettings("Key=1\n"); },
        [](B220_Device& d) { return d.beginFirmwareUpdate(); },
        [](B220_Device& d) { return d.restart(); },
    };
    device->setPortName(kMissingPort);
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(operations[i](*device), -1) << "operation " << i;
        EXPECT_LT(msSince(start), 1000) << "operation " << i;
        EXPECT_EQ(device->port->lastError(), static_cast<int>(ERROR_FILE_NOT_FOUND)) << "operation " << i;
    }
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(ComTest, SilentControllerCostsOneTimeOut) {
    device->setPortName(silentPort);
    device->setReplyTimeout(kShortTimeoutMs);
    std::uint32_t serial = 7;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->readIdInfo(serial), -2);
    const long long took = msSince(start);
    EXPECT_GE(took, kShortTimeoutMs);
    EXPECT_LT(took, kShortTimeoutMs + 2000);
    EXPECT_EQ(serial, 7u);
}

// A controller that hangs up at its first request (VELSA_TEST_COM_HANGUP): the handle says its line
// is lost, as a unit pulled out of a USB port does; once gone, the port is gone to an open as well.
// Before the full scan below, which would ask it first.
TEST(ComHangUp, TheHandleSaysTheLineIsLostAndTheOpenThatTheDeviceIsGone) {
    const std::string hangUpPort = portFromEnvironment("VELSA_TEST_COM_HANGUP");
    ASSERT_FALSE(hangUpPort.empty()) << "VELSA_TEST_COM_HANGUP names a controller that hangs up "
                                        "(scripts/test-windows)";
    velsa::platform::ScriptedDialogs boxes;
    velsa::platform::ScopedDialogs scoped{boxes};
    auto owned = velsa::platform::makeSerialHandle();
    velsa::platform::SerialHandle* handle = owned.get();
    B220_Device device(std::make_unique<VCOM_Port>(hangUpPort, std::move(owned)));
    device.setReplyTimeout(kShortTimeoutMs);
    std::uint32_t serial = 0;
    EXPECT_LT(device.readIdInfo(serial), 0);
    // Lost while open, or gone when the device opened it again for the request.
    EXPECT_TRUE(handle->lineLost() || velsa::platform::portGone(handle->error()))
        << "error " << handle->error();
    auto again = velsa::platform::makeSerialHandle();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (again->open(VCOM_Port(hangUpPort).devicePath()) && std::chrono::steady_clock::now() < deadline) {
        // The pseudo-terminal goes with the controller's program, a moment after the hang-up.
        again->close();
        ::Sleep(20);
    }
    EXPECT_FALSE(again->isOpen());
    EXPECT_TRUE(velsa::platform::portGone(again->error())) << "error " << again->error();
}

TEST_F(ComTest, ReplyCutShortEndsWithinTheTimeOutAndTheReadTimeOut) {
    device->setPortName(cutPort);
    device->setReplyTimeout(kShortTimeoutMs);
    std::string text = "preset";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(device->readVersion(text), 0);
    // Bounded: the reply time-out plus one blocking payload read (1000 ms + 1 ms a byte), with room
    // for a loaded machine.
    EXPECT_LT(msSince(start), kShortTimeoutMs + 1000 + 1016 + 3000);
    EXPECT_EQ(text, "preset");
    EXPECT_FALSE(device->port->isOpen());
}

// --- the port and its handle ---

// The platform's own handle, reachable by the test while the port owns it.
class SharedHandle : public velsa::platform::SerialHandle {
public:
    explicit SharedHandle(velsa::platform::SerialHandle& real) : real_(real) {}
    bool open(const std::string& path) override { return real_.open(path); }
    bool isOpen() const override { return real_.isOpen(); }
    void close() override { real_.close(); }
    bool getLineSettings(velsa::platform::LineSettings& out) override { return real_.getLineSettings(out); }
    bool setLineSettings(const velsa::platform::LineSettings& s) override { return real_.setLineSettings(s); }
    bool getTimeouts(velsa::platform::Timeouts& out) override { return real_.getTimeouts(out); }
    bool setTimeouts(const velsa::platform::Timeouts& t) override { return real_.setTimeouts(t); }
    std::uint32_t pendingInput() override { return real_.pendingInput(); }
    std::uint32_t pendingOutput() override { return real_.pendingOutput(); }
    int write(const void* buffer, int n) override { return real_.write(buffer, n); }
    int read(void* buffer, int n) override { return real_.read(buffer, n); }
    bool waitForInput(std::chrono::milliseconds timeout) override { return real_.waitForInput(timeout); }
    int error() const override { return real_.error(); }

private:
    velsa::platform::SerialHandle& real_;
};

TEST_F(ComTest, OpenAppliesTheLineSettingsAndTimeOuts) {
    auto handle = velsa::platform::makeSerialHandle();
    VCOM_Port vcom(port, std::make_unique<SharedHandle>(*handle));
    ASSERT_TRUE(vcom.open());
    EXPECT_EQ(vcom.devicePath(), "\\\\.\\" + port);

    // What the driver now holds for this handle.
    velsa::platform::LineSettings line;
    ASSERT_TRUE(handle->getLineSettings(line));
    EXPECT_EQ(line.baudRate, 9600u);
    EXPECT_EQ(line.byteSize, 8u);
    EXPECT_EQ(line.parity, 0u);
    EXPECT_EQ(line.stopBits, 0u);
    velsa::platform::Timeouts t;
    ASSERT_TRUE(handle->getTimeouts(t));
    EXPECT_EQ(t.readInterval, 0u);
    EXPECT_EQ(t.readTotalMultiplier, 1u);
    EXPECT_EQ(t.readTotalConstant, 1000u);
    EXPECT_EQ(t.writeTotalMultiplier, 1u);
    EXPECT_EQ(t.writeTotalConstant, 1000u);

    // A wait for input borrows the read time-out and gives it back.
    EXPECT_FALSE(vcom.waitForInput(50ms));
    ASSERT_TRUE(handle->getTimeouts(t));
    EXPECT_EQ(t.readTotalConstant, 1000u);
    EXPECT_EQ(t.readTotalMultiplier, 1u);
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(ComTest, ARequestAndItsReplyOverThePort) {
    VCOM_Port vcom(port);
    VCOMInputStream in(&vcom);
    VCOMOutputStream out(&vcom);
    ASSERT_TRUE(vcom.open());
    EXPECT_EQ(out.room(), 64);
    EXPECT_TRUE(in.isEmpty());

    VCOM_Port other(port);
    if (underWine()) {
        // Wine does not keep a COM port to its first opener.
        other.close();
    } else {
        EXPECT_FALSE(other.open()) << "the port is not shared";
        EXPECT_EQ(other.lastError(), static_cast<int>(ERROR_ACCESS_DENIED));
    }

    const std::uint8_t request[8] = {0x0A, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(out.write(request, 8), 8);
    ASSERT_TRUE(vcom.waitForInput(3000ms));
    // The byte the wait took from the driver still counts and still comes first.
    EXPECT_GE(in.available(), 1);
    std::uint8_t reply[12] = {};
    EXPECT_EQ(in.read(reply, 12), 12);
    EXPECT_EQ(hex(Bytes(reply, reply + 12)), "0B 00 04 00 39 30 00 00 00 00 00 00");
    EXPECT_TRUE(in.isEmpty());
    vcom.close();
    EXPECT_TRUE(other.open());
}

TEST_F(ComTest, WaitingOnASilentPortSleepsTheWholeTime) {
    VCOM_Port vcom(silentPort);
    ASSERT_TRUE(vcom.open());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(vcom.waitForInput(200ms));
    EXPECT_GE(msSince(start), 200);
    // The wait's own time-out is gone again: a read still gives up after its 1000 ms + 1 ms a byte.
    std::uint8_t b[4];
    const auto readStart = std::chrono::steady_clock::now();
    EXPECT_EQ(vcom.readBytes(b, 4), 0);
    EXPECT_GE(msSince(readStart), 1000);
    EXPECT_LT(msSince(readStart), 3000);
}

// --- discovery over COM names ---

TEST_F(ComTest, DiscoveryAnnouncesAndStoresTheBareComName) {
    ASSERT_TRUE(velsa::platform::PortStore::writePort("COM3"));
    device->setReplyTimeout(kShortTimeoutMs);
    const int ownerTag = 0;
    FoundDevice found;
    ASSERT_TRUE(device->findDeviceAmong({kMissingPort, silentPort, port}, &ownerTag, &found));
    EXPECT_EQ(found.port, port);
    EXPECT_EQ(found.serial, 12345u);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].caption, "Устройство найдено");
    EXPECT_EQ(boxes.shown()[0].text, "Порт:\t" + port + "\nТип:\tVelsaR2\nВерсия:\t000.047\nНомер:\t12345\n");
    EXPECT_EQ(velsa::platform::PortStore::readPort(), port);
}

TEST_F(ComTest, DiscoveryThatFindsNothingKeepsTheStoredPort) {
    ASSERT_TRUE(velsa::platform::PortStore::writePort("COM3"));
    device->setReplyTimeout(kShortTimeoutMs);
    EXPECT_FALSE(device->findDeviceAmong({kMissingPort, silentPort}, nullptr, nullptr));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Устройство не найдено");
    EXPECT_EQ(boxes.shown()[0].caption, "Внимание");
    EXPECT_EQ(velsa::platform::PortStore::readPort(), "COM3");
}

TEST_F(ComTest, TheFullScanFindsTheControllerByItsComName) {
    device->setReplyTimeout(kShortTimeoutMs);
    ASSERT_TRUE(device->findDevice(nullptr));
    EXPECT_EQ(velsa::platform::PortStore::readPort(), port);
    EXPECT_EQ(device->port->name(), port);
}

} // namespace
