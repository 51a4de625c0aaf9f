#include "platform/serial_handle.h"
#include "test_support.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>

namespace velsa::platform {
namespace {

using namespace std::chrono_literals;
using test::PseudoTerminal;
using test::TempDir;

constexpr LineSettings k9600_8N1{9600, 8, 0, 0, 1};

Timeouts totalTimeouts(std::uint32_t constantMs, std::uint32_t multiplierMs = 0) {
    Timeouts t;
    t.readTotalConstant = constantMs;
    t.readTotalMultiplier = multiplierMs;
    t.writeTotalConstant = constantMs;
    t.writeTotalMultiplier = multiplierMs;
    return t;
}

termios masterTermios(const PseudoTerminal& pty) {
    termios t{};
    EXPECT_EQ(::tcgetattr(pty.master(), &t), 0); // a pty master reports its slave's settings
    return t;
}

bool sameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

double threadCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

class SerialHandleTest : public ::testing::Test {
protected:
    // Opens the slave raw at 9600 8N1 with the given total time-outs.
    void openRaw(Timeouts timeouts = totalTimeouts(1000, 1)) {
        ASSERT_TRUE(port->open(pty.slavePath())) << port->error();
        ASSERT_TRUE(port->setLineSettings(k9600_8N1)) << port->error();
        ASSERT_TRUE(port->setTimeouts(timeouts));
    }

    PseudoTerminal pty;
    std::unique_ptr<SerialHandle> port = makeSerialHandle();
};

TEST_F(SerialHandleTest, OpensClosesAndReopens) {
    ASSERT_TRUE(port->open(pty.slavePath()));
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(port->error(), 0);
    // Opening an open handle lets go of the old port first: it does not lock itself out.
    EXPECT_TRUE(port->open(pty.slavePath())) << port->error();
    port->close();
    EXPECT_FALSE(port->isOpen());
    port->close();
    EXPECT_FALSE(port->isOpen());
    EXPECT_TRUE(port->open(pty.slavePath()));
}

TEST(SerialHandleOpen, FailsWithTheSystemsReason) {
    TempDir dir;
    const auto regular = (dir.path() / "not-a-port").string();
    std::ofstream(regular) << "x";
    struct Case {
        std::string path;
        int error;
    };
    const std::vector<Case> cases = {
        {(dir.path() / "missing").string(), ENOENT},
        {regular, ENOTTY},
        {devicePathFor(""), ENOENT},
        {"/dev/null", ENOTTY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto port = makeSerialHandle();
        EXPECT_FALSE(port->open(c.path));
        EXPECT_FALSE(port->isOpen());
        EXPECT_EQ(port->error(), c.error);
    }
}

TEST(PortOpenProblem, NamesTheRemedyForPermissionAndBusyPorts) {
    // Root opens any port, so the permission case cannot come from a real open here.
    for (int err : {EACCES, EPERM}) {
        EXPECT_THAT(
            velsa::platform::portOpenProblem(err),
            ::testing::EndsWith("; add your user to the group dialout (sudo usermod -aG dialout $USER) "
                                "and log in again"));
        EXPECT_THAT(velsa::platform::portOpenProblemRu(err),
                    ::testing::HasSubstr("группу dialout (sudo usermod -aG dialout $USER)"));
    }
    EXPECT_THAT(velsa::platform::portOpenProblem(EBUSY), ::testing::HasSubstr("ModemManager"));
    EXPECT_EQ(velsa::platform::portOpenProblem(ENOENT), "No such file or directory");
}

TEST_F(SerialHandleTest, HoldsThePortExclusivelyUntilClosed) {
    ASSERT_TRUE(port->open(pty.slavePath()));

    auto second = makeSerialHandle();
    EXPECT_FALSE(second->open(pty.slavePath()));
    EXPECT_FALSE(second->isOpen());
    EXPECT_EQ(second->error(), EBUSY);

    // Another process is refused the same way.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto other = makeSerialHandle();
        bool opened = other->open(pty.slavePath());
        ::_exit(opened ? 0 : (other->error() == EBUSY ? 1 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);

    port->close();
    EXPECT_TRUE(second->open(pty.slavePath())) << second->error();
    second.reset(); // the destructor lets go of the port too
    EXPECT_TRUE(port->open(pty.slavePath())) << port->error();
}

TEST_F(SerialHandleTest, AppliesLineSettingsInRawMode) {
    struct Case {
        LineSettings settings;
        speed_t speed;
        tcflag_t size;
    };
    // A pty carries only 8 bits without parity; other frames are refused below.
    const std::vector<Case> cases = {
        {k9600_8N1, B9600, CS8},
        {{19200, 8, 0, 2, 0}, B19200, CS8},
        {{115200, 8, 0, 0, 1}, B115200, CS8},
        {{1200, 8, 0, 2, 1}, B1200, CS8},
    };
    ASSERT_TRUE(port->open(pty.slavePath()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.baudRate);
        ASSERT_TRUE(port->setLineSettings(c.settings)) << port->error();

        termios t = masterTermios(pty);
        EXPECT_EQ(::cfgetospeed(&t), c.speed);
        EXPECT_EQ(::cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.settings.parity != 0);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.settings.parity == 1);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.settings.stopBits == 2);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);

        LineSettings back;
        ASSERT_TRUE(port->getLineSettings(back));
        EXPECT_EQ(back.baudRate, c.settings.baudRate);
        EXPECT_EQ(back.byteSize, c.settings.byteSize);
        EXPECT_EQ(back.parity, c.settings.parity);
        EXPECT_EQ(back.stopBits, c.settings.stopBits);
        EXPECT_EQ(back.rtsControl, c.settings.rtsControl); // a pty has no RTS line: the mode asked for
    }
}

TEST_F(SerialHandleTest, RefusesSettingsItCannotApplyAndChangesNothing) {
    const std::vector<LineSettings> cases = {
        {12345, 8, 0, 0, 1},                                                             // no such rate
        {0, 8, 0, 0, 1},     {9600, 9, 0, 0, 1}, {9600, 4, 0, 0, 1}, {9600, 8, 3, 0, 1}, // mark parity
        {9600, 8, 0, 1, 1},  // one and a half stop bits
        {9600, 8, 0, 0, 2},  // RTS handshake
        {19200, 7, 2, 0, 1}, // valid, but a pty keeps only 8 bits without parity: no false success
        {19200, 8, 1, 0, 1},
    };
    ASSERT_TRUE(port->open(pty.slavePath()));
    const termios before = masterTermios(pty);
    for (const auto& s : cases) {
        SCOPED_TRACE(testing::Message() << s.baudRate << " " << int(s.byteSize) << " " << int(s.parity) << " "
                                        << int(s.stopBits) << " " << int(s.rtsControl));
        EXPECT_FALSE(port->setLineSettings(s));
        EXPECT_EQ(port->error(), EINVAL);
        EXPECT_TRUE(sameTermios(masterTermios(pty), before));
    }
}

TEST_F(SerialHandleTest, ClosedHandleRefusesEverything) {
    LineSettings s;
    Timeouts t;
    EXPECT_FALSE(port->getLineSettings(s));
    EXPECT_EQ(port->error(), EBADF);
    EXPECT_FALSE(port->setLineSettings(k9600_8N1));
    EXPECT_FALSE(port->getTimeouts(t));
    EXPECT_FALSE(port->setTimeouts(t));
    EXPECT_EQ(port->pendingInput(), 0u);
    EXPECT_EQ(port->pendingOutput(), 0u);

    char buf[4] = {'k', 'e', 'e', 'p'};
    EXPECT_EQ(port->write(buf, 4), 0);
    EXPECT_EQ(port->read(buf, 4), 0);
    EXPECT_EQ(std::string(buf, 4), "keep");
    EXPECT_EQ(port->error(), EBADF);
    EXPECT_FALSE(port->waitForInput(1ms));
}

TEST_F(SerialHandleTest, StoresTimeouts) {
    ASSERT_TRUE(port->open(pty.slavePath()));
    Timeouts t;
    ASSERT_TRUE(port->getTimeouts(t));
    EXPECT_EQ(t.readTotalConstant, 0u); // a fresh open starts without time-outs
    const Timeouts wanted{0, 1, 1000, 1, 1000};
    ASSERT_TRUE(port->setTimeouts(wanted));
    ASSERT_TRUE(port->getTimeouts(t));
    EXPECT_EQ(t.readInterval, wanted.readInterval);
    EXPECT_EQ(t.readTotalMultiplier, wanted.readTotalMultiplier);
    EXPECT_EQ(t.readTotalConstant, wanted.readTotalConstant);
    EXPECT_EQ(t.writeTotalMultiplier, wanted.writeTotalMultiplier);
    EXPECT_EQ(t.writeTotalConstant, wanted.writeTotalConstant);
}

TEST_F(SerialHandleTest, MovesBinaryBytesUnchangedBothWays) {
    openRaw();
    // Line ends, XON/XOFF, NUL and interrupt characters must all pass untouched.
    const std::string out("\x0e\x00\x00\x00\r\n\x11\x13\x03\x7f\xff", 11);
    EXPECT_EQ(port->write(out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
    EXPECT_EQ(pty.receive(out.size()), out);

    const std::string in("\r\n\x11\x13\x04\x1a\x00\xfe", 8);
    pty.send(in);
    std::string got(in.size(), '\0');
    EXPECT_EQ(port->read(got.data(), static_cast<int>(got.size())), static_cast<int>(in.size()));
    EXPECT_EQ(got, in);
    EXPECT_EQ(port->write(out.data(), 0), 0);
}

TEST_F(SerialHandleTest, LargeWriteWaitsForRoom) {
    openRaw();
    // Far more than a pty buffers: the write has to wait for the reader again and again.
    std::string data(256 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread reader([&] { received = pty.receive(data.size(), 20s); });
    int written = port->write(data.data(), static_cast<int>(data.size()));
    reader.join();
    EXPECT_EQ(written, static_cast<int>(data.size()));
    EXPECT_TRUE(received == data);
}

TEST_F(SerialHandleTest, WriteGivesUpAfterTheTotalTimeout) {
    openRaw(totalTimeouts(50));
    std::string data(1024 * 1024, 'w'); // nobody reads the master
    int written = port->write(data.data(), static_cast<int>(data.size()));
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<int>(data.size()));
    EXPECT_EQ(port->error(), ETIMEDOUT);
}

TEST_F(SerialHandleTest, ReadReturnsAShortCountAfterTheTotalTimeout) {
    struct Case {
        const char* name;
        Timeouts timeouts;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"part of the bytes", totalTimeouts(50), "abc"},
        {"silent port", totalTimeouts(50), ""},
        {"no time-out set: no wait", Timeouts{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port->close();
        openRaw(c.timeouts);
        if (!c.sent.empty()) {
            pty.send(c.sent);
            ASSERT_TRUE(port->waitForInput(5s));
            ASSERT_TRUE(test::eventually([&] { return port->pendingInput() == c.sent.size(); }));
        }
        char buf[10] = {};
        EXPECT_EQ(port->read(buf, 10), static_cast<int>(c.sent.size()));
        EXPECT_EQ(std::string(buf, c.sent.size()), c.sent);
        EXPECT_EQ(port->error(), ETIMEDOUT);
    }
}

TEST_F(SerialHandleTest, ReadIntervalEndsTheReadAfterAGap) {
    Timeouts t = totalTimeouts(60000);
    t.readInterval = 20;
    openRaw(t);
    pty.send("abc");
    char buf[10];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->read(buf, 10), 3);
    // Without the interval the read would sit out the whole minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(SerialHandleTest, CountsQueuedInput) {
    openRaw();
    EXPECT_EQ(port->pendingInput(), 0u);
    pty.send("12345");
    EXPECT_TRUE(test::eventually([&] { return port->pendingInput() == 5u; }));
    char buf[5];
    ASSERT_EQ(port->read(buf, 5), 5);
    EXPECT_EQ(port->pendingInput(), 0u);
    // A pty hands written bytes straight to the other side: no driver output queue.
    ASSERT_EQ(port->write("xy", 2), 2);
    EXPECT_EQ(port->pendingOutput(), 0u);
    EXPECT_EQ(port->error(), 0);
}

TEST_F(SerialHandleTest, WaitForInputWakesWhenBytesArrive) {
    openRaw();
    EXPECT_FALSE(port->waitForInput(30ms));

    std::thread writer([&] { pty.send("!"); });
    bool woke = port->waitForInput(10s);
    writer.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(port->pendingInput(), 1u);
    EXPECT_TRUE(port->waitForInput(0ms)); // already waiting: true at once
}

TEST_F(SerialHandleTest, HangUpEndsTransfersWithoutSpinning) {
    openRaw(totalTimeouts(10000));
    pty.closeMaster();

    char buf[8];
    EXPECT_EQ(port->read(buf, 8), 0);
    EXPECT_EQ(port->error(), EIO); // ended by the hang-up, not by the ten-second time-out
    EXPECT_EQ(port->write("x", 1), 0);
    EXPECT_EQ(port->error(), EIO);

    // poll reports the hang-up at once, forever: the wait must still take its time, asleep.
    const auto timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    double cpuBefore = threadCpuMs();
    EXPECT_FALSE(port->waitForInput(timeout));
    double cpuUsed = threadCpuMs() - cpuBefore;
    EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
    EXPECT_LT(cpuUsed, 100.0);

    port->close();
    EXPECT_FALSE(port->isOpen());
}

// A unit pulled out: whichever call meets the hang-up first says the line is lost, and it stays so
// until the handle is opened again. A plain time-out is no lost line.
TEST(SerialHandleLineLost, EachCallThatMeetsAHangUpSaysSo) {
    struct Case {
        const char* call;
        std::function<void(SerialHandle&)> run;
    };
    const std::vector<Case> cases = {
        {"waitForInput", [](SerialHandle& h) { EXPECT_FALSE(h.waitForInput(50ms)); }},
        {"read",
         [](SerialHandle& h) {
             char buf[4];
             EXPECT_EQ(h.read(buf, 4), 0);
         }},
        {"write", [](SerialHandle& h) { EXPECT_EQ(h.write("x", 1), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        PseudoTerminal pty;
        auto port = makeSerialHandle();
        ASSERT_TRUE(port->open(pty.slavePath())) << port->error();
        ASSERT_TRUE(port->setLineSettings(k9600_8N1));
        ASSERT_TRUE(port->setTimeouts(totalTimeouts(10000)));
        EXPECT_FALSE(port->lineLost());
        pty.closeMaster();
        c.run(*port);
        EXPECT_TRUE(port->lineLost());
        EXPECT_EQ(port->error(), EIO);
        port->close();
        EXPECT_TRUE(port->lineLost()) << "said until the next open";
    }
}

TEST_F(SerialHandleTest, ATimeOutIsNoLostLineAndAnOpenForgetsOne) {
    openRaw(totalTimeouts(30));
    char buf[4];
    EXPECT_EQ(port->read(buf, 4), 0);
    EXPECT_EQ(port->error(), ETIMEDOUT);
    EXPECT_FALSE(port->waitForInput(30ms));
    EXPECT_FALSE(port->lineLost());

    PseudoTerminal gone;
    ASSERT_TRUE(port->open(gone.slavePath()));
    gone.closeMaster();
    EXPECT_FALSE(port->waitForInput(50ms));
    ASSERT_TRUE(port->lineLost());
    ASSERT_TRUE(port->open(pty.slavePath())) << port->error();
    EXPECT_FALSE(port->lineLost());
}

TEST(PortGone, OnlyAnOpenThatFindsNothingThereSaysTheDeviceWent) {
    for (int err : {ENOENT, ENODEV, ENXIO, EIO})
        EXPECT_TRUE(portGone(err)) << err;
    for (int err : {0, EBUSY, EACCES, EPERM, ENOTTY, EINVAL})
        EXPECT_FALSE(portGone(err)) << err;
}

TEST_F(SerialHandleTest, ProbeReadsTheLineStateAndLeavesThePortAsFound) {
    ASSERT_TRUE(port->open(pty.slavePath()));
    ASSERT_TRUE(port->setLineSettings({19200, 8, 0, 2, 0}));
    port->close();
    const termios before = masterTermios(pty);

    EXPECT_TRUE(probeSerialPort(pty.slavePath()));
    EXPECT_TRUE(sameTermios(masterTermios(pty), before));
    ASSERT_TRUE(port->open(pty.slavePath())); // the probe let go of it

    TempDir dir;
    const auto regular = (dir.path() / "file").string();
    std::ofstream(regular) << "x";
    EXPECT_FALSE(probeSerialPort(pty.slavePath())); // held by us
    EXPECT_FALSE(probeSerialPort((dir.path() / "missing").string()));
    EXPECT_FALSE(probeSerialPort(regular));
}

TEST(DevicePathFor, MapsPortNamesToDevicePaths) {
    struct Case {
        std::string name;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"ttyACM0", "/dev/ttyACM0"},
        {"/dev/ttyUSB1", "/dev/ttyUSB1"},
        {"\\\\.\\ttyACM0", "/dev/ttyACM0"},
        {"\\\\.\\/dev/ttyS0", "/dev/ttyS0"},
        {"\\\\.\\COM12", "/dev/COM12"},
        {"pts/3", "/dev/pts/3"},
        {"/tmp/port link", "/tmp/port link"},
        {"\\\\ttyACM0", "/dev/\\\\ttyACM0"}, // only the whole prefix is dropped
        {"", ""},
        {"\\\\.\\", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devicePathFor(c.name), c.path) << c.name;
}

} // namespace
} // namespace velsa::platform
