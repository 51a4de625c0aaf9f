// Settings files on Windows: the system's reasons, replacement in one step, Cyrillic names.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "params/settings_file.h"
#include "platform/system_error.h"

namespace velsa::params {
namespace {

namespace fs = std::filesystem;

class WindowsSettingsFile : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("velsa-params-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        ASSERT_TRUE(fs::create_directories(dir));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::vector<std::wstring> entries() const {
        std::vector<std::wstring> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().wstring());
        return names;
    }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path dir;
};

TEST_F(WindowsSettingsFile, SavesReplacesAndReadsUnderACyrillicName) {
    const fs::path file = dir / fs::path(u8"настройки.txt");
    ASSERT_TRUE(saveSettingsFile(file, "MicLevel=10\nNoteKick=0"));
    EXPECT_EQ(slurp(file), "MicLevel=10\r\nNoteKick=0\r\n");
    ASSERT_TRUE(saveSettingsFile(file, "MicLevel=12\n"));
    std::string text;
    ASSERT_TRUE(readSettingsFile(file, text));
    EXPECT_EQ(text, "MicLevel=12\r\n");
    EXPECT_EQ(entries(), std::vector<std::wstring>{L"настройки.txt"}) << "no temporary file is left";
}

TEST_F(WindowsSettingsFile, FailuresCarryTheSystemsCodeAndWords) {
    struct Case {
        const char* what;
        fs::path path;
        DWORD error;
    };
    const std::vector<Case> reads = {
        {"missing file", dir / "missing.txt", ERROR_FILE_NOT_FOUND},
        {"missing folder", dir / "none" / "x.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : reads) {
        std::string out = "untouched";
        FileStatus status = readFileBytes(c.path, out);
        EXPECT_EQ(status.error, static_cast<int>(c.error)) << c.what;
        EXPECT_EQ(status.reason, platform::systemErrorText(static_cast<int>(c.error))) << c.what;
        EXPECT_FALSE(status.reason.empty()) << c.what;
        EXPECT_EQ(out, "untouched") << c.what;
    }

    // A folder where the file should be: refused, and the folder is left as it was.
    const fs::path folder = dir / "folder.txt";
    fs::create_directory(folder);
    FileStatus status = replaceFileAtomically(folder, "x");
    EXPECT_FALSE(status);
    EXPECT_TRUE(fs::is_directory(folder));
    // Into a folder that does not exist: nothing is made.
    EXPECT_FALSE(replaceFileAtomically(dir / "none" / "x.txt", "x"));
    EXPECT_EQ(entries(), std::vector<std::wstring>{L"folder.txt"});
}

} // namespace
} // namespace velsa::params
