// What the station asks of the system: ports matching the user's patterns, a port made anew seen
// as new, the report file that grows by whole lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/station_io.h"

namespace velsa::platform {
namespace {

struct WildcardCase {
    const char* pattern;
    const char* text;
    bool foldCase;
    bool matches;
};

class Wildcards : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(Wildcards, MatchAsTheShellDoes) {
    const auto& c = GetParam();
    EXPECT_EQ(wildcardMatch(c.pattern, c.text, c.foldCase), c.matches) << c.pattern << " " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Station, Wildcards,
    ::testing::Values(
        // Stars and question marks.
        WildcardCase{"COM*", "COM12", false, true}, WildcardCase{"COM?", "COM12", false, false},
        WildcardCase{"COM??", "COM12", false, true}, WildcardCase{"*", "", false, true},
        WildcardCase{"a*b*c", "axxbyyc", false, true}, WildcardCase{"a*b*c", "axxbyy", false, false},
        // Sets and ranges, negated too.
        WildcardCase{"COM[1-3]", "COM2", false, true}, WildcardCase{"COM[1-3]", "COM4", false, false},
        WildcardCase{"COM[!1-3]", "COM4", false, true},
        // Windows names are compared without case.
        WildcardCase{"com*", "COM7", true, true}, WildcardCase{"com*", "COM7", false, false}));

class PtyLinks : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velsa-ports-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        pty = ::ptsname(master);
    }
    void TearDown() override {
        ::close(master);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    int master = -1;
    std::string pty;
};

TEST_F(PtyLinks, PatternsGiveCharacterDevicesOnlyInTheirOrder) {
    std::filesystem::create_symlink(pty, dir / "tty1");
    std::filesystem::create_symlink(pty, dir / "tty0");
    std::filesystem::create_symlink(dir / "gone", dir / "tty2"); // dangling: nothing there
    std::ofstream(dir / "tty3") << "a file";
    const std::string plain = (dir / "tty1").string();
    // Sorted matches, a plain path as written, each port once; a pattern matching nothing adds nothing.
    EXPECT_EQ(matchPorts({(dir / "tty*").string(), plain, (dir / "none*").string()}),
              (std::vector<std::string>{(dir / "tty0").string(), plain}));
    EXPECT_EQ(matchPorts({(dir / "tty2").string(), (dir / "tty3").string()}), std::vector<std::string>{});
}

TEST_F(PtyLinks, ALinkMadeAgainIsAnotherInstance) {
    const auto link = dir / "tty0";
    EXPECT_FALSE(portInstance(link.string()));
    std::filesystem::create_symlink(pty, link);
    const auto first = portInstance(link.string());
    ASSERT_TRUE(first);
    EXPECT_EQ(portInstance(link.string()), first);
    std::filesystem::remove(link);
    std::filesystem::create_symlink(pty, link);
    EXPECT_NE(portInstance(link.string()), first);
}

TEST(AppendFile, HeaderOnANewFileAndWholeLines) {
    char pattern[] = "/tmp/velsa-report-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const std::string path = (dir / "r.csv").string();
    {
        AppendFile f;
        ASSERT_EQ(f.open(path), "");
        EXPECT_TRUE(f.wasEmpty());
        EXPECT_EQ(f.append("a,b\r\n"), "");
    }
    {
        AppendFile f;
        ASSERT_EQ(f.open(path), "");
        EXPECT_FALSE(f.wasEmpty());
        EXPECT_EQ(f.append("1,2\r\n"), "");
    }
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a,b\r\n1,2\r\n");
    AppendFile folder;
    EXPECT_NE(folder.open(dir.string()), "");
    EXPECT_NE(AppendFile().open((dir / "no" / "r.csv").string()), "");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace velsa::platform
