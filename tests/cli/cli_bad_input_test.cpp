// The real velsa program under bad invocations and bad files: each gives its exit code and one
// clear "velsa: ..." line, never a crash or a hang, and sends the controller nothing.
#include "cli_fixture.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>

namespace velsa::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Outcome {
    bool exited = false; // ended by itself, not by a signal or our deadline
    int code = -1;
    std::string err;
};

// How the program runs: as we do, or (for a file without read permission, when we are root) without
// root's power to read any file.
enum class Reader {
    AsWeAre,
    WithoutReadOverride, // root without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, for good
    AsNobody,            // user nobody: the program must lie where every account can reach it
};

// Exit codes of the child before the program runs: it could not become the Reader asked for, or the
// program could not be started.
constexpr int kReaderRefused = 125;
constexpr int kNotStarted = 127;

// Takes away the capabilities with which root reads any file, from this process and from whatever it
// runs (root gets its bounding set back at exec). Only system calls: the child of a threaded process
// may do no more.
bool dropReadOverride() {
    constexpr int caps[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    for (int cap : caps) {
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
            return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : caps) {
        const auto bit = static_cast<std::uint32_t>(CAP_TO_MASK(cap));
        auto& set = data[CAP_TO_INDEX(cap)];
        set.effective &= ~bit;
        set.permitted &= ~bit;
        set.inheritable &= ~bit;
    }
    if (::syscall(SYS_capset, &header, data) != 0)
        return false;
    // Ambient capabilities go with the inheritable ones; older kernels have none to clear.
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return true;
}

// Runs the program with a deadline, as `reader` says.
Outcome runProgram(const std::string& program, const std::vector<std::string>& args, Reader reader,
                   std::chrono::seconds deadline) {
    int errPipe[2];
    if (::pipe(errPipe) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(errPipe[1], STDERR_FILENO);
        int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        const bool ready = reader == Reader::WithoutReadOverride ? dropReadOverride()
                           : reader == Reader::AsNobody ? ::setgid(65534) == 0 && ::setuid(65534) == 0
                                                        : true;
        if (!ready) {
            const char why[] = "cannot give up the rights asked for\n";
            [[maybe_unused]] auto written = ::write(STDERR_FILENO, why, sizeof why - 1);
            ::_exit(kReaderRefused);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(kNotStarted);
    }
    ::close(errPipe[1]);
    Outcome outcome;
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{errPipe[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break; // hung: killed below
        char buf[4096];
        ssize_t n = ::read(errPipe[0], buf, sizeof buf);
        if (n <= 0)
            break; // stderr closed: the program ended
        outcome.err.append(buf, static_cast<std::size_t>(n));
    }
    ::close(errPipe[0]);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        // Still running after stderr closed or the deadline passed: give it until the deadline.
        while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
            ::poll(nullptr, 0, 5);
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return outcome;
        }
    }
    outcome.exited = WIFEXITED(status);
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

struct BadInput {
    const char* name;
    // "{dir}" stands for the test's folder, "{port}" for the virtual controller's port.
    std::vector<std::string> args;
    int code;
    const char* says; // part of the one line
    std::function<void(const fs::path& dir)> setup = {};
    bool unreadable = false; // a file without read permission, which root would read all the same
};

void PrintTo(const BadInput& row, std::ostream* out) {
    *out << row.name;
}

void put(const fs::path& p, const std::string& bytes) {
    writeBytes(p, bytes);
}

const std::vector<BadInput>& badInputs() {
    static const std::vector<BadInput> rows = {
        // Wrong usage.
        {"UnknownOption", {"info", "--bogus"}, 2, "--bogus"},
        {"MissingFileArgument", {"settings", "write"}, 2, "FILE is required"},
        {"NotAnAssignment", {"-p", "{port}", "settings", "set", "MicLevel"}, 2, "expected KEY=VALUE"},

        // Values that cannot be stored.
        {"UnknownKey", {"-p", "{port}", "settings", "set", "NoSuchKey=1"}, 3, "NoSuchKey: unknown key"},
        {"ValueOutsideCp1251", {"-p", "{port}", "settings", "set", "NameBT=中"}, 3, "code page 1251"},
        {"InvalidUtf8Value", {"-p", "{port}", "settings", "set", "NameBT=\xff\xfe"}, 3, "NameBT"},
        {"CodeNotInTheList", {"-p", "{port}", "settings", "set", "CanMode=9"}, 3, "not a code of the list"},

        // Settings files that are not settings files.
        {"BinaryFile",
         {"-p", "{port}", "settings", "write", "{dir}/binary.txt"},
         3,
         "not a settings text",
         [](const fs::path& d) {
             put(d / "binary.txt", std::string("\x7f"
                                               "ELF\x02\x01\x01\0\0\0MicLevel=9\n",
                                               20));
         }},
        {"TenMegabyteFile",
         {"-p", "{port}", "settings", "write", "{dir}/big.txt"},
         3,
         "larger than",
         [](const fs::path& d) { put(d / "big.txt", std::string(10 << 20, 'x')); }},
        {"FolderAsFile",
         {"-p", "{port}", "settings", "write", "{dir}/folder"},
         3,
         "Is a directory",
         [](const fs::path& d) { fs::create_directory(d / "folder"); }},
        {"UnreadableFile",
         {"-p", "{port}", "settings", "write", "{dir}/secret.txt"},
         3,
         "Permission denied",
         [](const fs::path& d) {
             put(d / "secret.txt", "MicLevel=9\r\n");
             fs::permissions(d / "secret.txt", fs::perms::none);
         },
         true},
        {"FifoAsFile",
         {"-p", "{port}", "settings", "show", "{dir}/fifo.txt"},
         3,
         "not a regular file",
         [](const fs::path& d) { ::mkfifo((d / "fifo.txt").c_str(), 0600); }},
        {"EndlessDevice", {"-p", "{port}", "settings", "write", "/dev/zero"}, 3, "not a regular file"},
        {"MissingFile", {"-p", "{port}", "settings", "show", "{dir}/missing.txt"}, 3, "No such file"},
        {"BadValueInFile",
         {"-p", "{port}", "settings", "write", "{dir}/bad.txt"},
         3,
         "MicLevel",
         [](const fs::path& d) { put(d / "bad.txt", "MicLevel=abc\r\n"); }},
        // The update commands add their image rows here (an image of the wrong size, ...).

        // A folder where a file is wanted, at every command that opens one: said to be a folder (a
        // folder opens for reading, and its size then reads as anything).
        {"FolderToShow", {"-p", "{port}", "settings", "show", "{dir}"}, 3, "Is a directory"},
        {"FolderToCompare", {"-p", "{port}", "settings", "diff", "{dir}"}, 3, "Is a directory"},
        {"FolderToRestore", {"-p", "{port}", "settings", "restore", "{dir}"}, 3, "Is a directory"},
        {"FolderToWriteRaw", {"-p", "{port}", "settings", "write", "--raw", "{dir}"}, 3, "Is a directory"},
        {"FolderForTheSettingsRead",
         {"-p", "{port}", "settings", "read", "-o", "{dir}"},
         3,
         "Is a directory"},
        {"FolderForTheRawSettingsRead",
         {"-p", "{port}", "settings", "read", "--raw", "-o", "{dir}"},
         3,
         "Is a directory"},
        {"FolderAsFirmwareImage",
         {"-p", "{port}", "firmware", "update", "--image", "{dir}"},
         3,
         "Is a directory"},
        {"FolderAsSoundImage", {"-p", "{port}", "sound", "update", "--image", "{dir}"}, 3, "Is a directory"},
        {"FolderAsDbc", {"dbc", "show", "{dir}"}, 3, "a DBC file, found a folder"},
        {"FolderAsDbcOfALog",
         {"can", "--dbc", "{dir}", "--log", "{dir}/car.log"},
         3,
         "a DBC file, found a folder"},
        {"FolderAsLog", {"can", "--log", "{dir}"}, 3, "a folder, not a CAN log"},
        {"FolderAsSkeletonLog", {"can", "skeleton", "{dir}"}, 3, "a folder, not a CAN log"},
        {"FolderForTheSkeleton",
         {"can", "skeleton", "{dir}/car.log", "-o", "{dir}"},
         3,
         "Is a directory",
         [](const fs::path& d) { put(d / "car.log", "(1.000000) can0 123#11\n"); }},
        // A FIFO would block the open of a DBC file or a CAN log, and a device never end.
        {"FifoAsDbc",
         {"dbc", "show", "{dir}/fifo.dbc"},
         3,
         "not a regular file",
         [](const fs::path& d) { ::mkfifo((d / "fifo.dbc").c_str(), 0600); }},
        {"FifoAsLog",
         {"can", "--log", "{dir}/fifo.log"},
         3,
         "not a regular file",
         [](const fs::path& d) { ::mkfifo((d / "fifo.log").c_str(), 0600); }},
        {"EndlessDeviceAsDbc", {"dbc", "show", "/dev/zero"}, 3, "not a regular file"},
        {"EndlessDeviceAsLog", {"can", "skeleton", "/dev/zero"}, 3, "not a regular file"},
        {"FolderForTheDiagCsv",
         {"-p", "{port}", "diag", "--count", "1", "--csv", "{dir}"},
         3,
         "Is a directory"},

        // Ports that are no serial port.
        {"PortIsARegularFile",
         {"-p", "{dir}/plain", "info"},
         1,
         "Inappropriate ioctl",
         [](const fs::path& d) { put(d / "plain", "not a port"); }},
        {"PortIsAFifo",
         {"-p", "{dir}/fifo", "info"},
         1,
         "Inappropriate ioctl",
         [](const fs::path& d) { ::mkfifo((d / "fifo").c_str(), 0600); }},
        {"PortIsAFolder", {"-p", "{dir}", "settings", "read"}, 1, "Is a directory"},
        {"PortMissing", {"-p", "{dir}/ttyGONE", "diag", "--count", "1"}, 1, "No such file"},
    };
    return rows;
}

class BadInputs : public CliTest, public ::testing::WithParamInterface<BadInput> {};

// Runs the program where a file without read permission cannot be read: as we are when we are not
// root; as root without its power to read any file; failing that (no CAP_SETPCAP), a copy of the
// program as nobody, from a folder every account can enter (the checkout's may be closed to others).
// An empty reason: the outcome is in *r.
std::string runUnableToRead(const std::vector<std::string>& args, const fs::path& fileFolder, Outcome* r) {
    constexpr auto deadline = std::chrono::seconds(30);
    if (::geteuid() != 0) {
        *r = runProgram(VELSA_CLI_BINARY, args, Reader::AsWeAre, deadline);
        return {};
    }
    *r = runProgram(VELSA_CLI_BINARY, args, Reader::WithoutReadOverride, deadline);
    if (r->code != kReaderRefused && r->code != kNotStarted)
        return {};
    auto said = [](std::string err) {
        while (!err.empty() && err.back() == '\n')
            err.pop_back();
        return err;
    };
    const std::string first = "as root without CAP_DAC_OVERRIDE: " + said(r->err);

    TempFolder shared;
    const fs::path copy = shared.path() / "velsa";
    std::error_code ec;
    fs::copy_file(VELSA_CLI_BINARY, copy, ec);
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(shared.path(), open, ec);
    fs::permissions(copy, open, ec);
    fs::permissions(fileFolder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, ec);
    *r = runProgram(copy.string(), args, Reader::AsNobody, deadline);
    if (r->code != kReaderRefused && r->code != kNotStarted)
        return {};
    return first + "; as nobody from " + shared.path().string() + ": exit " + std::to_string(r->code) + " " +
           said(r->err);
}

TEST_P(BadInputs, GiveTheirExitCodeAndOneClearLine) {
    const BadInput& row = GetParam();
    if (row.setup)
        row.setup(dir.path());
    const fs::path regularBefore = dir.path() / "plain";
    std::vector<std::string> args;
    for (std::string a : row.args) {
        for (auto [key, value] :
             {std::pair<std::string, std::string>{"{dir}", dir.path().string()}, {"{port}", sim.portPath()}})
            if (auto at = a.find(key); at != std::string::npos)
                a.replace(at, key.size(), value);
        args.push_back(a);
    }

    Outcome r;
    if (!row.unreadable) {
        r = runProgram(VELSA_CLI_BINARY, args, Reader::AsWeAre, std::chrono::seconds(30));
    } else if (const std::string why = runUnableToRead(args, dir.path(), &r); !why.empty()) {
        GTEST_SKIP() << "the program cannot be kept from reading the file here: " << why;
    }
    EXPECT_TRUE(r.exited) << "crashed or hung; stderr: " << r.err;
    EXPECT_EQ(r.code, row.code) << r.err;
    EXPECT_THAT(r.err, StartsWith("velsa: "));
    EXPECT_THAT(r.err, HasSubstr(row.says));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(sim.requestCount(), 0u) << "something was sent";
    if (fs::exists(regularBefore)) {
        EXPECT_EQ(readBytes(regularBefore), "not a port")
            << "a regular file given as the port was written to";
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, BadInputs, ::testing::ValuesIn(badInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
} // namespace velsa::testing
