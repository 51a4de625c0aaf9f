// Settings backups: the folder, the names, never replacing a file, pruning and the newest lookup.
#include "safety/backups.h"
#include "safety_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "params/parameter_list.h"

namespace velsa::safety::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> fileNames(const std::vector<fs::path>& paths) {
    std::vector<std::string> names;
    for (const auto& p : paths)
        names.push_back(p.filename().string());
    return names;
}

std::chrono::system_clock::time_point localTime(int year, int month, int day, int h, int m, int s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST(BackupFolder, FollowsTheDataHomeRules) {
    TempDir tmp;
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        fs::path expected;
    } cases[] = {
        {tmp.path().string(), "/home/x", tmp.path() / "velsa" / "backups"},
        {std::nullopt, "/home/x", "/home/x/.local/share/velsa/backups"},
        {"", "/home/x", "/home/x/.local/share/velsa/backups"},
        {"relative/data", "/home/x", "/home/x/.local/share/velsa/backups"}, // relative: ignored
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(backupFolder(), c.expected) << c.xdg.value_or("(unset)");
    }
}

TEST(BackupNames, OnlyTheExactPatternIsABackup) {
    struct Case {
        const char* name;
        bool backup;
        std::uint32_t serial;
        unsigned copy;
    } cases[] = {
        {"12345-2026-12-12T22-41-45.txt", true, 12345, 1},
        {"12345-2026-12-12T22-41-45-2.txt", true, 12345, 2},
        {"4294967295-2026-01-01T00-00-00-17.txt", true, 4294967295u, 17},
        {"0-2026-01-01T00-00-00.txt", true, 0, 1},
        // Someone else's files in the folder, and near misses.
        {"12345-2026-12-12T22-41-45.txt.bak", false, 0, 0},
        {"12345-2026-12-12T22-41-45.TXT", false, 0, 0},
        {"12345-2026-12-12 22-41-45.txt", false, 0, 0},
        {"12345-2026-12-12T22-41.txt", false, 0, 0},
        {"12345-2026-12-12T22-41-45-1.txt", false, 0, 0},
        {"12345-2026-12-12T22-41-45-02.txt", false, 0, 0},
        {"12345-2026-12-12T22-41-45-x.txt", false, 0, 0},
        {"012345-2026-12-12T22-41-45.txt", false, 0, 0},
        {"4294967296-2026-12-12T22-41-45.txt", false, 0, 0}, // beyond 32 bits
        {"my-settings.txt", false, 0, 0},
        {".backup-abc123", false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto parsed = parseBackupName(c.name);
        ASSERT_EQ(parsed.has_value(), c.backup) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->serial, c.serial) << c.name;
            EXPECT_EQ(parsed->copy, c.copy) << c.name;
        }
    }
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    EXPECT_EQ(backupFileName(12345, t), "12345-2026-12-02T03-04-05.txt");
    EXPECT_EQ(backupFileName(12345, t, 3), "12345-2026-12-02T03-04-05-3.txt");
    EXPECT_TRUE(parseBackupName(backupFileName(7, t, 12)));
}

TEST(Backups, NamesNeverCollideAndNothingIsReplaced) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "data" / "velsa" / "backups";
    const auto when = localTime(2026, 12, 12, 22, 41, 45);
    // Someone's own file that happens to carry the second copy's name.
    fs::create_directories(folder);
    writeBytes(folder / "12345-2026-12-12T22-41-45-2.txt", "mine");

    std::vector<std::string> written;
    for (const char* text : {"MicLevel=1\n", "MicLevel=2\n", "MicLevel=3\n"}) {
        const SavedBackup saved = saveBackup(folder, 12345, text, when);
        ASSERT_TRUE(saved.status) << saved.status.reason;
        written.push_back(saved.path.filename().string());
        // The editor's file format: CR LF line ends.
        std::string expected = text;
        expected.insert(expected.size() - 1, "\r");
        EXPECT_EQ(readBytes(saved.path), expected);
    }
    EXPECT_EQ(written,
              (std::vector<std::string>{"12345-2026-12-12T22-41-45.txt", "12345-2026-12-12T22-41-45-3.txt",
                                        "12345-2026-12-12T22-41-45-4.txt"}));
    EXPECT_EQ(readBytes(folder / "12345-2026-12-12T22-41-45-2.txt"), "mine");
    // No temporary file is left behind.
    EXPECT_EQ(namesIn(folder).size(), 4u);
}

TEST(Backups, TheFolderIsCreatedForTheUserOnly) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "data" / "velsa" / "backups";
    const SavedBackup saved = saveBackup(folder, 1, "PinCod=1234\n", std::chrono::system_clock::now());
    ASSERT_TRUE(saved.status) << saved.status.reason;
    for (const fs::path& p : {tmp.path() / "data", tmp.path() / "data" / "velsa", folder}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    struct stat st {};
    ASSERT_EQ(::stat(saved.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u); // the PIN is not for other users to read
}

TEST(Backups, AFolderThatCannotBeMadeIsReported) {
    TempDir tmp;
    writeBytes(tmp.path() / "file", "x");
    const SavedBackup saved =
        saveBackup(tmp.path() / "file" / "backups", 1, "", std::chrono::system_clock::now());
    EXPECT_FALSE(saved.status);
    EXPECT_FALSE(saved.status.reason.empty());
    EXPECT_FALSE(saveBackup({}, 1, "", std::chrono::system_clock::now()).status);
}

TEST(Backups, PruningKeepsTheNewestFiftyOfThatSerialNumberOnly) {
    TempDir tmp;
    const fs::path folder = tmp.path();
    // 55 backups of 12345 over 55 minutes, two of them within one second; three of other serial
    // numbers (one whose digits start the same); files that only look alike.
    std::set<std::string> ours;
    for (int i = 0; i < 54; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "12345-2026-11-01T10-%02d-00.txt", i);
        ours.insert(name);
    }
    ours.insert("12345-2026-11-01T10-53-00-2.txt");
    for (const auto& n : ours)
        writeBytes(folder / n, "x");
    const std::vector<std::string> others{"123456-2020-01-01T00-00-00.txt", "1234-2020-01-01T00-00-00.txt",
                                          "777-2020-01-01T00-00-00.txt",    "12345-notes.txt",
                                          "12345-2020-01-01T00-00-00.txt~", "12345-2020-01-01T00-00-00.bak"};
    for (const auto& n : others)
        writeBytes(folder / n, "other");
    fs::create_directory(folder / "12345-2019-01-01T00-00-00.txt"); // a folder is not a backup

    EXPECT_EQ(pruneBackups(folder, 12345), 5u);
    const auto kept = fileNames(listBackups(folder, 12345));
    ASSERT_EQ(kept.size(), 50u);
    EXPECT_EQ(kept.front(), "12345-2026-11-01T10-53-00-2.txt");
    EXPECT_EQ(kept[1], "12345-2026-11-01T10-53-00.txt");
    EXPECT_EQ(kept.back(), "12345-2026-11-01T10-05-00.txt"); // 00 to 04 went
    for (const auto& n : others)
        EXPECT_EQ(readBytes(folder / n), "other") << n;
    EXPECT_TRUE(fs::is_directory(folder / "12345-2019-01-01T00-00-00.txt"));

    // Saving prunes too: still fifty, the new one among them.
    const SavedBackup saved = saveBackup(folder, 12345, "MicLevel=9\n", localTime(2026, 11, 2, 9, 0, 0));
    ASSERT_TRUE(saved.status);
    const auto after = listBackups(folder, 12345);
    EXPECT_EQ(after.size(), 50u);
    EXPECT_EQ(after.front(), saved.path);
}

TEST(Backups, NewestIsTheLatestOfTheRightSerialNumber) {
    TempDir tmp;
    const fs::path folder = tmp.path();
    for (const char* n : {"12345-2026-03-01T09-00-00.txt", "12345-2026-03-01T09-00-00-2.txt",
                          "12345-2026-02-28T23-59-59.txt", "123456-2026-05-01T00-00-00.txt",
                          "2345-2026-05-01T00-00-00.txt", "12345-2027-01-01T00-00-00.txt.bak"})
        writeBytes(folder / n, "x");
    EXPECT_EQ(newestBackup(folder, 12345), folder / "12345-2026-03-01T09-00-00-2.txt");
    EXPECT_EQ(newestBackup(folder, 123456), folder / "123456-2026-05-01T00-00-00.txt");
    EXPECT_EQ(newestBackup(folder, 99), std::nullopt);
    EXPECT_EQ(newestBackup(folder / "missing", 12345), std::nullopt);
    EXPECT_TRUE(hasBackups(folder));
    EXPECT_FALSE(hasBackups(folder / "missing"));
}

class BackupOnController : public OnController {};

TEST_F(BackupOnController, SavesTheControllersSettingsInTheEditorsFormat) {
    // Keys the description does not know are dropped, as everywhere the model reads a text.
    sim.setSettings("MicLevel=12\nNoSuchKey=1\nAutoStart=24\n");
    sim.setSerial(4000000000u);
    const params::ParameterList description;
    const auto outcome = backupSettings(*device, description, dir.path() / "backups");
    ASSERT_EQ(outcome.kind, BackupOutcome::Kind::Saved) << outcome.reason;
    EXPECT_EQ(outcome.serial, 4000000000u);
    EXPECT_EQ(outcome.path.parent_path(), dir.path() / "backups");
    EXPECT_THAT(outcome.path.filename().string(), ::testing::StartsWith("4000000000-"));
    std::vector<std::string> lines;
    for (const auto& p : description.parameters()) {
        if (p.key == "MicLevel")
            lines.push_back("MicLevel=12\r\n");
        if (p.key == "AutoStart")
            lines.push_back("AutoStart=24\r\n");
    }
    EXPECT_EQ(readBytes(outcome.path), lines[0] + lines[1]);
    EXPECT_EQ(requestTypes(), (std::vector<std::uint16_t>{10, 200})); // identity, then settings
}

TEST_F(BackupOnController, AControllerThatDoesNotAnswerLeavesNoFile) {
    sim.setFaults({.silent = true});
    device->setReplyTimeout(100);
    const params::ParameterList description;
    const auto outcome = backupSettings(*device, description, dir.path() / "backups");
    EXPECT_EQ(outcome.kind, BackupOutcome::Kind::ReadFailed);
    EXPECT_EQ(outcome.result, -2);
    EXPECT_FALSE(fs::exists(dir.path() / "backups"));
}

} // namespace
} // namespace velsa::safety::test
