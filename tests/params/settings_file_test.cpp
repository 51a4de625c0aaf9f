// Settings files: line ends on reading, bytes on saving, and a save that fails losing nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "params/parameter_list.h"
#include "params/settings_file.h"
#include "test_support.h"

namespace velsa::params::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(JoinLines, EveryLineEndsInCrLf) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"a", "a\r\n"},
        {"a\n", "a\r\n"},
        {"a\r\n", "a\r\n"},
        {"a\r", "a\r\n"},
        {"a\nb", "a\r\nb\r\n"},
        {"a\rb\r\nc\nd", "a\r\nb\r\nc\r\nd\r\n"},
        {"\n", "\r\n"},
        {"a\n\nb\n", "a\r\n\r\nb\r\n"},
        {"a\r\r\n", "a\r\n\r\n"},
        {"a\n\r", "a\r\n\r\n"},
        {"a\nb\0c\n"s, "a\r\nb\r\n"},
        {"\0a"s, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        EXPECT_EQ(joinLinesCrLf(c.in), c.out);
    }
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "params-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::all, ec);
        fs::remove_all(dir, ec);
    }

    void writeBytes(const fs::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good());
    }

    // Every name in the folder (a left-over temporary file shows up here).
    std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> result;
        for (const auto& e : fs::directory_iterator(folder))
            result.push_back(e.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

    fs::path dir;
};

TEST_F(SettingsFile, SavedBytesAndReadBack) {
    const struct {
        const char* name;
        std::string text;
        std::string bytes;
    } cases[] = {
        {"empty text gives an empty file", "", ""},
        {"LF lines become CR LF lines", "MicLevel=10\nNoteKick=0\n", "MicLevel=10\r\nNoteKick=0\r\n"},
        {"cp1251 passes unchanged", "NameBT=\xcc\xee\xe9\n", "NameBT=\xcc\xee\xe9\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "settings.txt";
        FileStatus saved = saveSettingsFile(file, c.text);
        ASSERT_TRUE(saved) << saved.reason;
        EXPECT_EQ(readBytes(file.string()), c.bytes);
        std::string text = "untouched";
        ASSERT_TRUE(readSettingsFile(file, text));
        EXPECT_EQ(text, c.bytes);
        EXPECT_EQ(names(dir), std::vector<std::string>{"settings.txt"});
    }
}

TEST_F(SettingsFile, ModelRoundTripByteForByte) {
    ParameterList list = embedded();
    list.parseSettingsText("PinCod=1234\nNameBT=\xcc\xee\xe9 1\nMicLevel=08\nAutoStart=99\nOut2=5\n");
    fs::path file = dir / "a.txt";
    ASSERT_TRUE(saveSettingsFile(file, list.formatSettingsText()));
    const std::string first = readBytes(file.string());

    std::string text;
    ASSERT_TRUE(readSettingsFile(file, text));
    ParameterList other = embedded();
    other.parseSettingsText(text);
    fs::path again = dir / "b.txt";
    ASSERT_TRUE(saveSettingsFile(again, other.formatSettingsText()));
    EXPECT_EQ(readBytes(again.string()), first);
    EXPECT_EQ(other.formatSettingsText(), list.formatSettingsText());
}

TEST_F(SettingsFile, ReadingJoinsAnyLineEnds) {
    fs::path file = dir / "in.txt";
    writeBytes(file, "MicLevel=3\nKickSens=2\rMoveSens=1\r\nSlopeSens=4"s);
    std::string text;
    ASSERT_TRUE(readSettingsFile(file, text));
    EXPECT_EQ(text, "MicLevel=3\r\nKickSens=2\r\nMoveSens=1\r\nSlopeSens=4\r\n");
}

// What the window and the command-line tool both refuse: a NUL would end the text there and put every
// setting after it back to its default without a word; a file past the limit is no settings file.
TEST_F(SettingsFile, ReadingRefusesWhatIsNoSettingsText) {
    const struct {
        const char* name;
        std::string bytes;
        int error;
        bool notSettingsText;
        const char* reason; // nullptr: any
    } cases[] = {
        {"a NUL between two lines", "KickSens=3\0MicLevel=5\r\n"s, EINVAL, true,
         "not a settings text (a NUL byte at offset 10)"},
        {"a NUL first", "\0MicLevel=5\r\n"s, EINVAL, true, "not a settings text (a NUL byte at offset 0)"},
        {"a NUL last", "MicLevel=5\r\n\0"s, EINVAL, true, "not a settings text (a NUL byte at offset 12)"},
        {"one byte past the limit", std::string(kMaxSettingsFileBytes + 1, '\n'), EFBIG, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "in.txt";
        writeBytes(file, c.bytes);
        std::string text = "untouched";
        const FileStatus status = readSettingsFile(file, text);
        EXPECT_FALSE(status);
        EXPECT_EQ(status.error, c.error);
        EXPECT_EQ(status.notSettingsText, c.notSettingsText);
        if (c.reason) {
            EXPECT_EQ(status.reason, c.reason);
        }
        EXPECT_FALSE(status.reason.empty());
        EXPECT_EQ(text, "untouched");
    }

    // At the limit it is still read.
    const fs::path file = dir / "full.txt";
    writeBytes(file, std::string(kMaxSettingsFileBytes, '\n'));
    std::string text;
    EXPECT_TRUE(readSettingsFile(file, text));
    EXPECT_EQ(text.size(), 2 * kMaxSettingsFileBytes);
}

TEST_F(SettingsFile, ReadFailureGivesTheSystemReason) {
    const struct {
        const char* name;
        fs::path path;
        int error;
    } cases[] = {
        {"missing file", dir / "missing.txt", ENOENT},
        {"a folder", dir, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "untouched";
        FileStatus status = readSettingsFile(c.path, text);
        EXPECT_FALSE(status);
        EXPECT_EQ(status.error, c.error);
        EXPECT_EQ(status.reason, std::system_category().message(c.error));
        EXPECT_EQ(text, "untouched");
    }
}

TEST_F(SettingsFile, ReplacingKeepsThePermissionsOfTheOldFile) {
    fs::path file = dir / "settings.txt";
    writeBytes(file, "old\r\n");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(saveSettingsFile(file, "MicLevel=3\n"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readBytes(file.string()), "MicLevel=3\r\n");
}

TEST_F(SettingsFile, SymbolicLinkStaysALink) {
    fs::path real = dir / "real.txt";
    fs::path link = dir / "link.txt";
    writeBytes(real, "old\r\n");
    fs::create_symlink(real, link);
    ASSERT_TRUE(saveSettingsFile(link, "MicLevel=3\n"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(readBytes(real.string()), "MicLevel=3\r\n");
}

TEST_F(SettingsFile, FailedSaveLeavesWhatWasThere) {
    // Tests run as root, so a read-only folder would not stop us; these fail for everyone.
    fs::path notAFolder = dir / "plain";
    writeBytes(notAFolder, "plain file\r\n");
    fs::path folderInPlace = dir / "settings.txt";
    fs::create_directory(folderInPlace);
    writeBytes(folderInPlace / "inside", "kept\r\n");

    const struct {
        const char* name;
        fs::path target;
        int error;
    } cases[] = {
        {"parent is a regular file", notAFolder / "settings.txt", ENOTDIR},
        {"a folder in place of the file", folderInPlace, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileStatus status = saveSettingsFile(c.target, "MicLevel=3\n");
        EXPECT_FALSE(status);
        EXPECT_EQ(status.error, c.error);
        EXPECT_EQ(status.reason, std::system_category().message(c.error));
        EXPECT_EQ(readBytes(notAFolder.string()), "plain file\r\n");
        EXPECT_EQ(names(folderInPlace), std::vector<std::string>{"inside"});
        EXPECT_EQ(readBytes((folderInPlace / "inside").string()), "kept\r\n");
        EXPECT_EQ(names(dir), (std::vector<std::string>{"plain", "settings.txt"}));
    }
}

// The file size limit makes the write itself fail half-way, as a full disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool ok_ = false;
};

TEST_F(SettingsFile, WriteFailureKeepsTheOldFileWhole) {
    fs::path file = dir / "settings.txt";
    const std::string old = "MicLevel=3\r\nKickSens=2\r\n";
    writeBytes(file, old);
    std::string big;
    for (int i = 0; i < 2000; ++i)
        big += "NameBT=" + std::to_string(i) + "\n";

    FileStatus status;
    {
        FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.ok());
        status = saveSettingsFile(file, big);
    }
    EXPECT_FALSE(status);
    EXPECT_EQ(status.error, EFBIG);
    EXPECT_FALSE(status.reason.empty());
    EXPECT_EQ(readBytes(file.string()), old);
    EXPECT_EQ(names(dir), std::vector<std::string>{"settings.txt"});
}

TEST_F(SettingsFile, OnlyRegularFilesAreReadAndNothingWaits) {
    // A FIFO without a writer used to block the open for ever.
    const fs::path fifo = dir / "fifo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = dir / "big.txt";
    writeBytes(big, std::string(4096, 'x'));
    const struct {
        fs::path path;
        std::size_t limit;
        int error;
    } cases[] = {
        {fifo, SIZE_MAX, EINVAL}, {"/dev/null", SIZE_MAX, EINVAL},         {dir, SIZE_MAX, EISDIR},
        {big, 4095, EFBIG},       {dir / "missing.txt", SIZE_MAX, ENOENT},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        FileStatus status = readFileBytes(c.path, out, c.limit);
        EXPECT_EQ(status.error, c.error) << c.path;
        EXPECT_FALSE(status.reason.empty());
        EXPECT_EQ(out, "untouched");
    }
    std::string out;
    EXPECT_TRUE(readFileBytes(big, out, 4096));
    EXPECT_EQ(out.size(), 4096u);
}

} // namespace
} // namespace velsa::params::test
