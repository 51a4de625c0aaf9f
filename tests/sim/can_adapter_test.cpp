// The CAN adapter mode: the PC's text commands, the frame lines that follow "O", and the framed
// protocol sharing the same line.
#include "port_client.h"
#include "sim/virtual_controller.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <unistd.h>

namespace velsa::sim::test {
namespace {

const std::regex kFrameLine("t[0-9A-F]{3}[0-8][0-9A-F]{16}[0-9A-F]{4}");

struct Line {
    std::uint16_t id;
    int length;
    std::string data;
    int stamp;
};

Line split(const std::string& s) {
    return Line{static_cast<std::uint16_t>(std::stoi(s.substr(1, 3), nullptr, 16)), std::stoi(s.substr(4, 1)),
                s.substr(5, 16), std::stoi(s.substr(21, 4), nullptr, 16)};
}

class TempLog {
public:
    explicit TempLog(const std::string& text) {
        char name[] = "/tmp/velsa-can-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        path_ = name;
        std::ofstream(path_) << text;
    }
    ~TempLog() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class CanAdapter : public ::testing::Test {
protected:
    void start(CanSource source = {.logFile = {}, .realTime = false}) {
        Options o;
        o.can = std::move(source);
        vc = std::make_unique<VirtualController>(o);
        ASSERT_TRUE(vc->start()) << vc->error();
        ASSERT_TRUE(client.open(vc->portPath()));
    }

    // What the monitor does to open the channel; returns the answers.
    std::vector<std::string> openChannel() {
        std::vector<std::string> answers;
        for (const char* command : {"V\r", "V\r", "v\r", "S6\r", "O\r"}) {
            EXPECT_TRUE(client.send(std::string(command)));
            answers.push_back(client.readLine().value_or("<none>"));
        }
        return answers;
    }

    std::string nextLine() {
        auto line = client.readLine();
        EXPECT_TRUE(line.has_value()) << "no line";
        return line.value_or("");
    }

    // Sends "C" and reads up to its answer (a bare CR); returns the frame lines that came before it.
    std::vector<std::string> closeChannel() {
        EXPECT_TRUE(client.send(std::string("C\r")));
        std::vector<std::string> before;
        for (;;) {
            auto line = client.readLine(5000ms);
            if (!line || line->empty())
                break;
            before.push_back(*line);
        }
        return before;
    }

    std::unique_ptr<VirtualController> vc;
    PortClient client;
};

TEST_F(CanAdapter, OpensAndRelaysThePattern) {
    start();
    EXPECT_EQ(openChannel(), (std::vector<std::string>{"V1013", "V1013", "vSTM32", "", ""}));
    EXPECT_TRUE(vc->canChannelOpen());
    EXPECT_EQ(vc->canCommands(), (std::vector<std::string>{"V", "V", "v", "S6", "O"}));

    std::set<std::uint16_t> ids;
    int lastStamp = -1;
    for (int i = 0; i < 50; ++i) {
        const std::string line = nextLine();
        ASSERT_TRUE(std::regex_match(line, kFrameLine)) << line;
        const Line f = split(line);
        ids.insert(f.id);
        EXPECT_EQ(f.stamp, i * 10) << "the pattern runs at one frame every 10 ms";
        EXPECT_GT(f.stamp, lastStamp);
        lastStamp = f.stamp;
        // Bytes past the length are sent as 00.
        EXPECT_EQ(f.data.substr(static_cast<std::size_t>(f.length) * 2),
                  std::string(16 - static_cast<std::size_t>(f.length) * 2, '0'));
    }
    EXPECT_GE(ids.size(), 3u);
}

TEST_F(CanAdapter, DelayedAnswersStayAheadOfTheFrames) {
    start();
    vc->setFaults(Faults{.delay = 30ms});
    EXPECT_EQ(openChannel(), (std::vector<std::string>{"V1013", "V1013", "vSTM32", "", ""}));
    EXPECT_TRUE(std::regex_match(nextLine(), kFrameLine));
}

TEST_F(CanAdapter, CloseStopsTheFrames) {
    start();
    openChannel();
    ASSERT_TRUE(std::regex_match(nextLine(), kFrameLine));
    for (const std::string& line : closeChannel())
        ASSERT_TRUE(std::regex_match(line, kFrameLine)) << line;
    EXPECT_FALSE(vc->canChannelOpen());
    // Nothing comes between the answer to C and the answer to the next command.
    ASSERT_TRUE(client.send(std::string("v\r")));
    EXPECT_EQ(nextLine(), "vSTM32");
    EXPECT_EQ(vc->canCommands().back(), "v");
}

TEST_F(CanAdapter, RelaysALogAsWritten) {
    TempLog log("(1000.000000) can0 123#1122334455667788\n"
                "garbage that is skipped\n"
                "(1000.010000) can0 7FF#AB\n"
                "(1000.020000) can0 1ABCD#00\n"
                "(1000.030000) can0 100#001122334455667788\n"
                "(1000.040000) can0 456#R\n"
                "(1000.250500) vcan1 000#\n");
    start(CanSource{.logFile = log.path(), .realTime = false});
    openChannel();
    EXPECT_EQ(nextLine(), "t12381122334455667788"
                          "0000");
    EXPECT_EQ(nextLine(), "t7FF1AB00000000000000"
                          "000A");
    EXPECT_EQ(nextLine(), "t0000000000000000000000FA");
    // The log has ended: the answer to C is all that follows.
    EXPECT_TRUE(closeChannel().empty());
}

TEST_F(CanAdapter, LoopsALogWithRisingTimeStamps) {
    TempLog log("(7.000000) can0 001#01\n(7.020000) can0 002#02\n");
    start(CanSource{.logFile = log.path(), .realTime = false, .loop = true});
    openChannel();
    int lastStamp = -1;
    for (int i = 0; i < 6; ++i) {
        const Line f = split(nextLine());
        EXPECT_EQ(f.id, i % 2 ? 2 : 1);
        EXPECT_GT(f.stamp, lastStamp);
        lastStamp = f.stamp;
    }
}

TEST_F(CanAdapter, RealTimeLogKeepsItsPace) {
    TempLog log("(1.000000) can0 001#01\n(1.100000) can0 002#02\n(1.200000) can0 003#03\n");
    start(CanSource{.logFile = log.path(), .realTime = true});
    openChannel();
    const auto first = std::chrono::steady_clock::now();
    EXPECT_EQ(split(nextLine()).id, 1);
    EXPECT_EQ(split(nextLine()).id, 2);
    EXPECT_EQ(split(nextLine()).id, 3);
    // The last frame is due 200 ms after the first; it may be late, never early.
    EXPECT_GE(std::chrono::steady_clock::now() - first, 150ms);
}

TEST_F(CanAdapter, AnswersAnUnknownCommandWithBel) {
    start();
    ASSERT_TRUE(client.send(std::string("S9\rX\r")));
    EXPECT_EQ(client.read(2), (Bytes{0x07, 0x07}));
    EXPECT_EQ(vc->canCommands(), (std::vector<std::string>{"S9", "X"}));
    EXPECT_FALSE(vc->canChannelOpen());
}

TEST_F(CanAdapter, SilentControllerIgnoresCommands) {
    start();
    vc->setFaults(Faults{.silent = true});
    ASSERT_TRUE(client.send(std::string("V\r")));
    ASSERT_TRUE(vc->waitFor([&] { return vc->canCommands().size() == 1; }, 2000ms));
    vc->setFaults(Faults{});
    ASSERT_TRUE(client.send(std::string("v\r")));
    EXPECT_EQ(nextLine(), "vSTM32");
}

TEST_F(CanAdapter, CommandsAndFramesShareTheLine) {
    start();
    // Type 100 begins with 'd' (0x64): the zero high byte of its type word marks it as a frame.
    ASSERT_TRUE(client.send(std::string("V\r")));
    ASSERT_TRUE(client.send(frame(100) + bytesOf("v\r") + frame(10)));
    EXPECT_EQ(nextLine(), "V1013");
    auto diag = client.readFrame();
    ASSERT_TRUE(diag.has_value());
    EXPECT_EQ(diag->typeWord, 201);
    EXPECT_EQ(nextLine(), "vSTM32");
    auto id = client.readFrame();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->typeWord, 11);
    EXPECT_EQ(vc->requestCount(), 2u);
    EXPECT_EQ(vc->canCommands(), (std::vector<std::string>{"V", "v"}));
}

TEST_F(CanAdapter, UnreadableLineIsDropped) {
    start();
    // A letter, printable bytes, then a byte no command holds: dropped up to that byte.
    ASSERT_TRUE(client.send(bytesOf("Vxy") + frame(10)));
    auto f = client.readFrame();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->typeWord, 11);
    EXPECT_EQ(vc->discardedBytes(), 3u);
    EXPECT_TRUE(vc->canCommands().empty());
}

TEST_F(CanAdapter, StopsWhileThePcIsNotReading) {
    start(CanSource{.logFile = {}, .realTime = false, .loop = true});
    openChannel();
    ASSERT_TRUE(std::regex_match(nextLine(), kFrameLine));
    // The port fills up; the serving thread must still be free to stop.
    vc->stop();
    EXPECT_FALSE(vc->running());
}

} // namespace
} // namespace velsa::sim::test
