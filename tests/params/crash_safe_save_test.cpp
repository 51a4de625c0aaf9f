// Saves that a kill cannot break: a process stopped at every step of saving a settings file or
// storing the port, and at random moments of a loop of saves, leaves the old file or the new one,
// whole; a later save removes the temporaries the killed process left.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "params/settings_file.h"
#include "platform/atomic_file.h"
#include "platform/port_store.h"

namespace velsa::params::test {
namespace {

namespace fs = std::filesystem;
using platform::ReplaceStep;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two contents of different sizes, large enough that writing them takes a while.
std::string content(char fill, std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text += "Key" + std::to_string(i) + "=" + std::string(40, fill) + "\n";
    return text;
}

// One kind of file that is saved atomically.
struct Saver {
    const char* name;
    fs::path (*file)(const fs::path& dir);
    // Saves `value`; true on success.
    bool (*save)(const fs::path& dir, const std::string& value);
    // The file's bytes after a successful save of `value` over `before`.
    std::string (*bytesAfter)(const std::string& before, const std::string& value);
};

void PrintTo(const Saver& saver, std::ostream* out) {
    *out << saver.name;
}

const Saver kSavers[] = {
    {"SettingsFile", [](const fs::path& dir) { return dir / "settings.txt"; },
     [](const fs::path& dir, const std::string& value) {
         return static_cast<bool>(saveSettingsFile(dir / "settings.txt", value));
     },
     [](const std::string&, const std::string& value) { return joinLinesCrLf(value); }},
    {"PortStore", [](const fs::path& dir) { return dir / "velsa" / "port.ini"; },
     [](const fs::path& dir, const std::string& value) {
         ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
         // A port name as long as a settings text: the store takes any name without a line break.
         std::string name = value;
         for (char& c : name)
             if (c == '\n')
                 c = ';';
         return platform::PortStore::writePort(name);
     },
     [](const std::string& before, const std::string& value) {
         std::string name = value;
         for (char& c : name)
             if (c == '\n')
                 c = ';';
         return platform::PortStore::textWithPort(before, name);
     }},
};

class CrashSafeSave : public testing::TestWithParam<Saver> {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "velsa-crash-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        oldConfig_ = old ? std::optional<std::string>(old) : std::nullopt;
    }
    void TearDown() override {
        if (oldConfig_)
            ::setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path file() const { return GetParam().file(dir_); }
    bool save(const std::string& value) const { return GetParam().save(dir_, value); }

    // Temporaries beside the file.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(file().parent_path(), ec))
            if (e.path() != file())
                names.push_back(e.path().filename().string());
        return names;
    }

    // Runs `work` in a child process and waits for it to end; its exit status or signal.
    static int inChild(const std::function<void()>& work) {
        pid_t pid = ::fork();
        if (pid == 0) {
            work();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    fs::path dir_;
    std::optional<std::string> oldConfig_;
};

ReplaceStep killAt = ReplaceStep::Renamed;

TEST_P(CrashSafeSave, KilledAtEveryStepLeavesTheOldFileOrTheNewOne) {
    const std::string oldValue = content('o', 3000);
    const std::string newValue = content('n', 2000);
    ASSERT_TRUE(save(oldValue));
    const std::string oldBytes = slurp(file());
    const std::string newBytes = GetParam().bytesAfter(oldBytes, newValue);

    for (ReplaceStep step : {ReplaceStep::TemporaryCreated, ReplaceStep::PartWritten, ReplaceStep::Written,
                             ReplaceStep::Flushed, ReplaceStep::Closed, ReplaceStep::Renamed}) {
        SCOPED_TRACE(static_cast<int>(step));
        killAt = step;
        const int status = inChild([&] {
            platform::setReplaceHook([](ReplaceStep s) {
                if (s == killAt)
                    ::raise(SIGKILL);
            });
            save(newValue);
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the hook did not run";
        const std::string now = slurp(file());
        EXPECT_TRUE(now == (step == ReplaceStep::Renamed ? newBytes : oldBytes)) << now.size() << " bytes";

        // The next save goes through and tidies up after the killed one.
        ASSERT_TRUE(save(oldValue));
        EXPECT_EQ(slurp(file()), oldBytes);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

TEST_P(CrashSafeSave, KilledAtRandomMomentsLeavesAWholeFile) {
    const std::string a = content('a', 3000);
    const std::string b = content('b', 1000);
    ASSERT_TRUE(save(a));
    const std::string aBytes = slurp(file());
    const std::string bBytes = GetParam().bytesAfter(aBytes, b);

    std::mt19937 random(12345);
    constexpr int kRounds = 60;
    int killed = 0;
    int oldOnes = 0;
    for (int round = 0; round < kRounds; ++round) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(progress[0]);
            // Saves b and a by turns, telling the parent before each.
            for (unsigned i = 0;; ++i) {
                const char tick = 1;
                if (::write(progress[1], &tick, 1) != 1 || !save(i % 2 ? a : b))
                    ::_exit(1);
            }
        }
        ::close(progress[1]);
        // Let it start one to three saves, then kill it somewhere within the last one.
        const int saves = 1 + static_cast<int>(random() % 3);
        for (int got = 0; got < saves;) {
            pollfd p{progress[0], POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the saving process stopped answering";
            char tick;
            ASSERT_EQ(::read(progress[0], &tick, 1), 1);
            ++got;
        }
        const auto spin = std::chrono::microseconds(random() % 3000);
        for (auto until = std::chrono::steady_clock::now() + spin;
             std::chrono::steady_clock::now() < until;) {
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(progress[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended by itself";
        ++killed;

        const std::string now = slurp(file());
        ASSERT_TRUE(now == aBytes || now == bBytes) << "round " << round << ": " << now.size() << " bytes";
        oldOnes += now == aBytes ? 1 : 0;
    }
    ASSERT_TRUE(save(a));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    RecordProperty("killed_saves", killed);
    std::printf("%s: %d saves killed at random moments, every file whole (%d a, %d b)\n", GetParam().name,
                killed, oldOnes, killed - oldOnes);
}

INSTANTIATE_TEST_SUITE_P(Files, CrashSafeSave, testing::ValuesIn(kSavers),
                         [](const testing::TestParamInfo<Saver>& p) { return std::string(p.param.name); });

} // namespace
} // namespace velsa::params::test
