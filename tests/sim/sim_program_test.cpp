// The velsa-sim program: port path on the first line, serving, clean exit.
#include "port_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velsa::sim::test {
namespace {

using Clock = std::chrono::steady_clock;

// velsa-sim run with its stdout and stderr on pipes.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int outPipe[2];
        int errPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        args.insert(args.begin(), VELSA_SIM_PROGRAM);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, VELSA_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        out_ = outPipe[0];
        err_ = errPipe[0];
    }

    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
        if (err_ >= 0)
            ::close(err_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    std::optional<std::string> firstLine(std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = Clock::now() + timeout;
        std::string line;
        for (;;) {
            if (!waitReadable(out_, deadline))
                return std::nullopt;
            char c;
            if (::read(out_, &c, 1) != 1)
                return std::nullopt;
            if (c == '\n')
                return line;
            line += c;
        }
    }

    void signal(int sig) { ::kill(pid_, sig); }

    // The exit status once the program has ended by itself within the time-out; nullopt otherwise.
    std::optional<int> exitStatus(std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = Clock::now() + timeout;
        // The program's end closes its stdout: read it to its end.
        for (;;) {
            if (!waitReadable(out_, deadline))
                return std::nullopt;
            char buf[256];
            if (::read(out_, buf, sizeof buf) <= 0)
                break;
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_)
            return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string stderrText() {
        std::string text;
        char buf[4096];
        ssize_t n;
        while (waitReadable(err_, Clock::now() + 1000ms) && (n = ::read(err_, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        return text;
    }

private:
    static bool waitReadable(int fd, Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) > 0;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

TEST(SimProgram, PrintsThePortServesItAndEndsOnSigterm) {
    char dir[] = "/tmp/velsa-sim-prog-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttyVELSA";
    {
        Program sim({"--serial", "4242", "--version-text", "Velsa\\nX1\\nToday", "--link", link, "-v"});
        ASSERT_TRUE(sim.started());
        auto path = sim.firstLine();
        ASSERT_TRUE(path.has_value());
        EXPECT_TRUE(std::filesystem::exists(*path)) << *path;
        EXPECT_EQ(std::filesystem::read_symlink(link), *path);

        PortClient client(*path);
        ASSERT_TRUE(client.send(frame(10) + frame(14)));
        auto id = client.readFrame();
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(id->payload, u32le(4242));
        auto version = client.readFrame();
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(version->payload, (Bytes{14, 0} + bytesOf("Velsa\nX1\nToday")));

        sim.signal(SIGTERM);
        EXPECT_EQ(sim.exitStatus(), 0);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
        EXPECT_NE(sim.stderrText().find("request 14"), std::string::npos) << "-v logs each request";
    }
    std::filesystem::remove_all(dir);
}

TEST(SimProgram, EndsWhenItHangsUpThePort) {
    Program sim({"--close-after-fragments", "1"});
    auto path = sim.firstLine();
    ASSERT_TRUE(path.has_value());
    PortClient client(*path);
    ASSERT_TRUE(client.send(frame(195) + frame(192, u32le(0) + Bytes{1, 0, 0xFF})));
    EXPECT_TRUE(client.waitHangUp());
    EXPECT_EQ(sim.exitStatus(), 0);
}

TEST(SimProgram, DiagWrongAfterFromTheCommandLine) {
    Program sim({"--diag-wrong-after", "1"});
    auto path = sim.firstLine();
    ASSERT_TRUE(path.has_value());
    PortClient client(*path);
    ASSERT_TRUE(client.send(frame(100) + frame(100)));
    auto first = client.readFrame();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->typeWord, 201);
    auto second = client.readFrame();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->typeWord, 150);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.exitStatus(), 0);
}

// The controlling terminal of a process (the tty_nr field of /proc/PID/stat); nullopt when unreadable.
std::optional<unsigned long> controllingTerminal(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name in parentheses may hold blanks: count fields after its closing one.
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, ppid, pgrp, session;
    unsigned long tty = 0;
    if (!(fields >> state >> ppid >> pgrp >> session >> tty))
        return std::nullopt;
    return tty;
}

TEST(SimProgram, SessionLeaderHoldsItsPortAsControllingTerminal) {
    Program sim({"--session-leader"});
    ASSERT_TRUE(sim.started());
    auto path = sim.firstLine();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(::getsid(sim.pid()), sim.pid());
    struct stat port {};
    ASSERT_EQ(::stat(path->c_str(), &port), 0);
    auto tty = controllingTerminal(sim.pid());
    ASSERT_TRUE(tty.has_value());
    // tty_nr packs the device number as the kernel's new_encode_dev does.
    const unsigned long major = ::major(port.st_rdev), minor = ::minor(port.st_rdev);
    EXPECT_EQ(*tty, (minor & 0xFF) | (major << 8) | ((minor & ~0xFFUL) << 12));

    PortClient client(*path);
    ASSERT_TRUE(client.send(frame(10)));
    auto id = client.readFrame();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->payload, u32le(12345));
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.exitStatus(), 0);
}

TEST(SimProgram, RefusesBadOptions) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--fault", "sleepy"}, std::vector<std::string>{"--drop", "0"},
          std::vector<std::string>{"--diag-wrong-after", "0"},
          std::vector<std::string>{"--can-log", "/nonexistent/can.log"}}) {
        Program sim(args);
        auto status = sim.exitStatus();
        ASSERT_TRUE(status.has_value()) << args[0];
        EXPECT_NE(*status, 0) << args[0];
    }
}

} // namespace
} // namespace velsa::sim::test

namespace velsa::sim::test {
namespace {

// Polls the file system until the link is there (or gone), within the deadline.
bool linkBecomes(const std::filesystem::path& link, bool present,
                 std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::error_code ec;
        if (std::filesystem::is_symlink(link, ec) == present)
            return true;
        if (Clock::now() >= deadline)
            return false;
        ::poll(nullptr, 0, 5);
    }
}

// Several units under stable links, unplugged and plugged again by the control FIFO and by signals.
TEST(SimProgram, UnitsArePluggedAndUnplugged) {
    char pattern[] = "/tmp/velsa-rack-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const auto link = [&](int i) { return dir / ("tty" + std::to_string(i)); };
    Program sim({"--count", "2", "--serial", "700", "--link", (dir / "tty").string(), "--control",
                 (dir / "control").string()});
    EXPECT_EQ(sim.firstLine(), link(0).string());
    ASSERT_TRUE(linkBecomes(link(1), true));

    // Unit 1 answers with its own serial number.
    auto serialOf = [&](int i) -> std::optional<std::uint32_t> {
        PortClient client(link(i).string());
        if (!client.isOpen() || !client.send(frame(10)))
            return std::nullopt;
        auto reply = client.readFrame();
        if (!reply || reply->payload.size() < 4)
            return std::nullopt;
        return reply->payload[0] | reply->payload[1] << 8 | reply->payload[2] << 16 |
               static_cast<std::uint32_t>(reply->payload[3]) << 24;
    };
    EXPECT_EQ(serialOf(1), 701u);

    {
        std::ofstream control(dir / "control");
        control << "unplug 1\n" << std::flush;
    }
    EXPECT_TRUE(linkBecomes(link(1), false));
    EXPECT_TRUE(std::filesystem::is_symlink(link(0)));
    {
        std::ofstream control(dir / "control");
        control << "plug 1\n" << std::flush;
    }
    EXPECT_TRUE(linkBecomes(link(1), true));
    EXPECT_EQ(serialOf(1), 701u);

    sim.signal(SIGUSR1);
    EXPECT_TRUE(linkBecomes(link(0), false));
    EXPECT_TRUE(linkBecomes(link(1), false));
    sim.signal(SIGUSR2);
    EXPECT_TRUE(linkBecomes(link(0), true));
    EXPECT_TRUE(linkBecomes(link(1), true));

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.exitStatus(), 0);
    EXPECT_FALSE(std::filesystem::exists(link(0)));
    EXPECT_FALSE(std::filesystem::exists(dir / "control"));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace velsa::sim::test
