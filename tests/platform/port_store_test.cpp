/*
 * Checks the file-backed PortStore under a temporary XDG_CONFIG_HOME: location resolves to
 * velsa/port.ini there, and writePort stores Port= in the [SOFTWARE\ZV\QN_USB_PORT] section for
 * readPort to read back. Tests seed the file with put and compare raw bytes with slurp. This shows
 * that a write replaces just the Port line, keeps every other line with its own line end, and
 * leaves no extra file. The section matches regardless of case or a trailing backslash, and keys
 * are trimmed.
 */
#include "platform/port_store.h"
#include "test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace velsa::platform {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

// Binary mode keeps CR bytes, so line ends compare exactly.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class PortStoreTest : public ::testing::Test {
protected:
    fs::path file() const { return tmp.path() / "velsa" / "port.ini"; }

    void put(const std::string& content) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << content;
    }

    // Lists the config folder, so a test can see whether a temporary file survived a write.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(file().parent_path()))
            names.push_back(e.path().filename().string());
        return names;
    }

    test::TempDir tmp;
    // Declared after tmp, so it is built once the folder exists and restored before tmp is
    // destroyed.
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp.path().string()};
};

TEST_F(PortStoreTest, MissingFileGivesAnEmptyName) {
    EXPECT_EQ(PortStore::location(), file().string());
    EXPECT_EQ(PortStore::readPort(), "");
}

// A fresh file gets the section header and the key, each ending in LF. Values are stored verbatim,
// spaces, an equals sign and brackets included.
TEST_F(PortStoreTest, WritesTheKeyAndValueAndReadsThemBack) {
    ASSERT_TRUE(PortStore::writePort("/dev/ttyACM3"));
    EXPECT_EQ(slurp(file()), "[SOFTWARE\\ZV\\QN_USB_PORT]\nPort=/dev/ttyACM3\n");
    EXPECT_EQ(PortStore::readPort(), "/dev/ttyACM3");

    // Any text is stored as it stands.
    for (const std::string name : {"", " ttyUSB0 ", "a=b", "[x]", "\xCF\xEE\xF0\xF2 1", "ttyACM1"}) {
        ASSERT_TRUE(PortStore::writePort(name)) << name;
        EXPECT_EQ(PortStore::readPort(), name);
    }
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"port.ini"}); // no temporary files left
}

// The Port key in [Other] is ignored. The matching section's Port line is replaced in place by
// "Port=" plus the value, ending in that line's CRLF, while Extra and [Last] stay as they were.
TEST_F(PortStoreTest, ReadsCrLfAndKeepsTheRestOfTheFile) {
    put("[Other]\r\nPort=not ours\r\n\r\n[software\\zv\\qn_usb_port\\]\r\nExtra=5\r\n port =ttyS1\r\n"
        "[Last]\r\nKey=1\r\n");
    EXPECT_EQ(PortStore::readPort(), "ttyS1");
    ASSERT_TRUE(PortStore::writePort("ttyACM0"));
    EXPECT_EQ(slurp(file()), "[Other]\r\nPort=not ours\r\n\r\n[software\\zv\\qn_usb_port\\]\r\nExtra=5\r\n"
                             "Port=ttyACM0\r\n[Last]\r\nKey=1\r\n");
    EXPECT_EQ(PortStore::readPort(), "ttyACM0");
}

// With the section present but no Port key, the key goes right after the header. With no section,
// the unterminated last line gets an LF and the section is appended.
TEST_F(PortStoreTest, AddsTheValueOrTheSectionWhereMissing) {
    put("[SOFTWARE\\ZV\\QN_USB_PORT]\nOther=1\n");
    EXPECT_EQ(PortStore::readPort(), "");
    ASSERT_TRUE(PortStore::writePort("a"));
    EXPECT_EQ(slurp(file()), "[SOFTWARE\\ZV\\QN_USB_PORT]\nPort=a\nOther=1\n");

    put("[Other]\nKey=1"); // no final line end
    ASSERT_TRUE(PortStore::writePort("b"));
    EXPECT_EQ(slurp(file()), "[Other]\nKey=1\n[SOFTWARE\\ZV\\QN_USB_PORT]\nPort=b\n");
}

TEST_F(PortStoreTest, OtherLinesKeepTheirOwnLineEnds) {
    // A line of stray CRs in an LF file used to lose one CR at every write, so the file changed
    // each time the same port was stored.
    const std::string rest = "[A]\nx=1\r\n\r\r\n\r\n[B]\ny=2";
    put("[SOFTWARE\\ZV\\QN_USB_PORT]\nPort=old\n" + rest);
    ASSERT_TRUE(PortStore::writePort("new"));
    EXPECT_EQ(slurp(file()), "[SOFTWARE\\ZV\\QN_USB_PORT]\nPort=new\n" + rest);
    ASSERT_TRUE(PortStore::writePort("new"));
    EXPECT_EQ(slurp(file()), "[SOFTWARE\\ZV\\QN_USB_PORT]\nPort=new\n" + rest);
    EXPECT_EQ(PortStore::readPort(), "new");
}

// Any CR or LF in the value, even a single trailing one, makes writePort fail, and the file stays
// byte for byte as it was.
TEST_F(PortStoreTest, RefusesALineBreakAndKeepsTheOldFile) {
    ASSERT_TRUE(PortStore::writePort("ttyACM0"));
    const std::string before = slurp(file());
    for (const std::string name : {"a\nb", "a\rb", "ttyACM1\n"}) {
        EXPECT_FALSE(PortStore::writePort(name));
        EXPECT_EQ(slurp(file()), before);
    }
    EXPECT_EQ(PortStore::readPort(), "ttyACM0");
}

TEST_F(PortStoreTest, FailedWriteLeavesNoTrace) {
    // The file's place is taken by a folder: nothing can be written, nothing is left behind.
    fs::create_directories(file() / "sub");
    EXPECT_FALSE(PortStore::writePort("ttyACM0"));
    // The one entry is the blocking folder itself, so the failed write left no temporary file
    // beside it.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"port.ini"});
    EXPECT_EQ(PortStore::readPort(), "");
}

TEST_F(PortStoreTest, UnwritableFolderIsReported) {
    std::ofstream(tmp.path() / "plain") << "x";
    // XDG_CONFIG_HOME now names a regular file, so no velsa folder can be made below it.
    ScopedEnv blocked{"XDG_CONFIG_HOME", (tmp.path() / "plain").string()};
    EXPECT_FALSE(PortStore::writePort("ttyACM0"));
    EXPECT_EQ(PortStore::readPort(), "");
}

// An unset, empty or relative XDG_CONFIG_HOME falls back to HOME/.config. Each loop's ScopedEnv is
// undone before the next one, and the last one leaves it unset for the write.
TEST(PortStoreLocation, FallsBackToHomeConfig) {
    test::TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    const std::string expected = (home.path() / ".config" / "velsa" / "port.ini").string();
    for (const std::optional<std::string>& xdg :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"relative/dir"}}) {
        ScopedEnv xdgEnv{"XDG_CONFIG_HOME", xdg};
        EXPECT_EQ(PortStore::location(), expected) << xdg.value_or("(unset)");
    }
    ScopedEnv xdgEnv{"XDG_CONFIG_HOME", std::nullopt};
    ASSERT_TRUE(PortStore::writePort("ttyUSB2"));
    EXPECT_EQ(PortStore::readPort(), "ttyUSB2");
}

} // namespace
} // namespace velsa::platform
