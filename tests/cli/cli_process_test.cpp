// The real velsa program: exit codes, and interruption of a running diag.
#include "cli_fixture.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace velsa::testing {
namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;
};

// With withStderr, the child's stderr goes into the same pipe as its stdout.
Child spawn(const std::vector<std::string>& args, bool withStderr = false) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        if (withStderr)
            dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(VELSA_CLI_BINARY));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VELSA_CLI_BINARY, argv.data());
        _exit(127);
    }
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

// Exit status, or -1 when the child did not end before the deadline (it is then killed).
int waitExit(pid_t pid, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        poll(nullptr, 0, 10);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CliTest, InterruptedDiagClosesThePortAndSucceeds) {
    Child c = spawn({"-p", sim.portPath(), "diag", "--interval", "20"});
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(sim.waitFor([&] { return sim.diagnosticPolls() >= 2; }, std::chrono::seconds(10)));
    kill(c.pid, SIGINT);
    EXPECT_EQ(waitExit(c.pid, std::chrono::seconds(10)), 0);
    ::close(c.out);
    // The port was let go: it opens again at once.
    EXPECT_EQ(runOnSim({"info"}).code, 0);
}

std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

TEST_F(CliTest, InterruptedUpdateStopsBetweenFragmentsAndFails) {
    sim.setVersionText("VelsaR2\n000.001\nx");
    Child c = spawn({"-p", sim.portPath(), "sound", "update"}, true);
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(sim.waitFor([&] { return sim.fragmentOffsets().size() >= 5; }, std::chrono::seconds(10)));
    kill(c.pid, SIGINT);
    EXPECT_EQ(waitExit(c.pid, std::chrono::seconds(10)), 1);
    const std::string err = readAll(c.out);
    ::close(c.out);
    EXPECT_THAT(err, ::testing::HasSubstr("velsa: interrupted after "));
    EXPECT_THAT(err, ::testing::HasSubstr(" of 709 fragments; the update is incomplete"));
    // Nothing more went out: no commit, and far from every fragment.
    const auto u = sim.lastUpdate();
    EXPECT_EQ(u.committedSize, 0u);
    EXPECT_LT(sim.fragmentOffsets().size(), 709u);
    EXPECT_EQ(u.bytes.size() % 1024, 0u); // whole fragments only
}

TEST_F(CliTest, InterruptedCanClosesTheChannelAndSucceeds) {
    Child c = spawn({"-p", sim.portPath(), "can"});
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(sim.waitFor([&] { return sim.canChannelOpen(); }, std::chrono::seconds(10)));
    // Wait for the first printed frame, so the tool is in its reading loop.
    pollfd pfd{c.out, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 10000), 1);
    kill(c.pid, SIGINT);
    EXPECT_EQ(waitExit(c.pid, std::chrono::seconds(10)), 0);
    ::close(c.out);
    EXPECT_TRUE(sim.waitFor([&] { return !sim.canChannelOpen(); }, std::chrono::seconds(5)));
    EXPECT_EQ(sim.canCommands().back(), "C");
}

TEST_F(CliTest, InterruptedPortWatchSucceeds) {
    Child c = spawn({"ports", "--watch"}, true);
    ASSERT_GT(c.pid, 0);
    // The list, then the line that says it watches: from then on Ctrl+C ends it cleanly.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find("watching the serial ports") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{c.out, POLLIN, 0};
        char buf[512];
        if (poll(&pfd, 1, 100) == 1) {
            const ssize_t n = read(c.out, buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    ASSERT_THAT(text, ::testing::HasSubstr("watching the serial ports; Ctrl+C ends"));
    kill(c.pid, SIGINT);
    EXPECT_EQ(waitExit(c.pid, std::chrono::seconds(10)), 0);
    ::close(c.out);
}

TEST_F(CliTest, SilentControllerTimesOut) {
    sim.setFaults({.silent = true});
    auto started = std::chrono::steady_clock::now();
    Child c = spawn({"-p", sim.portPath(), "info"});
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(waitExit(c.pid, std::chrono::seconds(20)), 1);
    ::close(c.out);
    // The reply time-out is 4 s; the process must not give up before it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3900));
}

} // namespace
} // namespace velsa::testing
