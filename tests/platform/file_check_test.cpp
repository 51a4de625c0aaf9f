// A folder named where a file is wanted is said to be a folder before any open words it badly; for
// a file read whole, anything else that is no file is refused too. The rest is left to the open.
#include "platform/file_check.h"
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velsa::platform {
namespace {

namespace fs = std::filesystem;

// Made from UTF-8: a narrow literal would be read in the ANSI code page on Windows.
fs::path cyrillic() {
    return fs::path(u8"Папка");
}

class FileCheck : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("velsa-file-check-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir_ / cyrillic());
        std::ofstream(dir_ / "plain.txt") << "x";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(FileCheck, AFolderIsRefusedForEitherUseAndAFileOrNothingYetForNeither) {
    const std::string folder = std::generic_category().message(EISDIR);
    struct Row {
        const char* name;
        fs::path path;
        std::string why; // for reading and for writing alike
    };
    const Row rows[] = {
        {"a folder", dir_, folder},
        {"a folder named in Cyrillic", dir_ / cyrillic(), folder},
        {"a folder with a slash after it", dir_ / cyrillic() / "", folder},
        {"a file", dir_ / "plain.txt", ""},
        {"nothing there yet", dir_ / "new.csv", ""},
        {"under a missing folder", dir_ / "gone" / "new.csv", ""},
        {"no name", fs::path(), ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(whyNotAFile(row.path, FileUse::Read), row.why) << row.name;
        EXPECT_EQ(whyNotAFile(row.path, FileUse::Write), row.why) << row.name;
    }
    EXPECT_EQ(whyNotAFileUtf8(utf8FromPath(dir_ / cyrillic()), FileUse::Read), folder);
    EXPECT_EQ(whyNotAFileUtf8(utf8FromPath(dir_ / "plain.txt"), FileUse::Read), "");
}

#ifndef _WIN32
// A link counts as what it leads to. A FIFO would block a reader's open and a device never end, so
// neither is read whole; either takes what is written to it.
TEST_F(FileCheck, LinksFifosAndDevices) {
    fs::create_directory_symlink(dir_ / cyrillic(), dir_ / "to-folder");
    fs::create_symlink(dir_ / "plain.txt", dir_ / "to-file");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    struct Row {
        fs::path path;
        std::string read, write;
    };
    const std::string folder = std::generic_category().message(EISDIR);
    const Row rows[] = {
        {dir_ / "to-folder", folder, folder},
        {dir_ / "to-file", "", ""},
        {dir_ / "fifo", "not a regular file", ""},
        {"/dev/null", "not a regular file", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(whyNotAFile(row.path, FileUse::Read), row.read) << row.path;
        EXPECT_EQ(whyNotAFile(row.path, FileUse::Write), row.write) << row.path;
    }
}
#endif

} // namespace
} // namespace velsa::platform
