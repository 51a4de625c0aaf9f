// A folder named where a file is wanted is said to be a folder before any open words it badly;
// anything else is left to the open.
#include "platform/file_check.h"
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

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

TEST_F(FileCheck, OnlyAFolderIsRefused) {
    const std::string folder = std::generic_category().message(EISDIR);
    struct Row {
        const char* name;
        fs::path path;
        std::string why;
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
    for (const auto& row : rows)
        EXPECT_EQ(whyNotAFile(row.path), row.why) << row.name;
    EXPECT_EQ(whyNotAFileUtf8(utf8FromPath(dir_ / cyrillic())), folder);
    EXPECT_EQ(whyNotAFileUtf8(utf8FromPath(dir_ / "plain.txt")), "");
}

#ifndef _WIN32
TEST_F(FileCheck, ALinkCountsAsWhatItLeadsTo) {
    fs::create_directory_symlink(dir_ / cyrillic(), dir_ / "to-folder");
    fs::create_symlink(dir_ / "plain.txt", dir_ / "to-file");
    EXPECT_EQ(whyNotAFile(dir_ / "to-folder"), std::generic_category().message(EISDIR));
    EXPECT_EQ(whyNotAFile(dir_ / "to-file"), "");
}
#endif

} // namespace
} // namespace velsa::platform
