// The CSV log: cells (quoting, the spreadsheet-safe prefix, numbers), the bytes of a recording,
// and the same file as Python's csv module reads it.
#include "diag/diag_csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace velsa::diag {
namespace {

class Utc : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        path_ =
            (std::filesystem::temp_directory_path() / ("velsa-diag-" + std::to_string(::getpid()) + ".csv"))
                .string();
    }
    void TearDown() override { std::filesystem::remove(path_); }
    std::string bytes() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string path_;
};

TEST(CsvCells, TextIsQuotedAndMadeSafeNumbersStayNumbers) {
    struct Cell {
        std::string in, out;
    };
    for (const auto& c :
         {Cell{"Supply (V)", "Supply (V)"}, Cell{"a,b", "\"a,b\""}, Cell{"say \"hi\"", "\"say \"\"hi\"\"\""},
          Cell{"two\nlines", "\"two\nlines\""}, Cell{"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
          Cell{"+1", "'+1"}, Cell{"-x", "'-x"}, Cell{"@SUM(A1)", "'@SUM(A1)"}, Cell{"\tx", "'\tx"},
          Cell{"=1,2", "\"'=1,2\""}, Cell{"Напряжение (В)", "Напряжение (В)"}, Cell{"", ""}})
        EXPECT_EQ(csvText(c.in), c.out) << c.in;
    for (const auto& [v, text] : {std::pair{12.6, "12.6"},
                                  {-71.0, "-71"},
                                  {-0.0, "0"},
                                  {0.1 + 0.2, "0.30000000000000004"},
                                  {1e300, "1e+300"},
                                  {153.2, "153.2"}})
        EXPECT_EQ(csvNumber(v), text);
}

TEST_F(Utc, ARecordingByteForByte) {
    CsvRecorder rec;
    ASSERT_TRUE(rec.open(path_, 5000)) << rec.error();
    // "Напряжение" in cp1251, with its unit "В".
    rec.setColumns({{"\xCD\xE0\xEF\xF0\xFF\xE6\xE5\xED\xE8\xE5", "\xC2"}, {"=cmd", ""}, {"GSM", "dBm"}});
    const std::vector<Field> first{
        {"\xCD\xE0\xEF\xF0\xFF\xE6\xE5\xED\xE8\xE5", "\xC2", 12.6}, {"=cmd", "", 1.0}, {"GSM", "dBm", -71.0}};
    ASSERT_TRUE(rec.write(1'781'352'245'120, 5000, &first));
    ASSERT_TRUE(rec.write(1'781'352'245'620, 5500, nullptr)) << "a failed poll";
    const std::vector<Field> later{
        {"GSM", "dBm", std::nullopt}, {"New, one", "", 2.5}, {"-x", "", -1.0}, {"=cmd", "", 0.0}};
    ASSERT_TRUE(rec.write(1'781'352'246'121, 6001, &later));
    EXPECT_EQ(rec.linesWritten(), 3u);
    ASSERT_TRUE(rec.close());
    EXPECT_EQ(bytes(), "\xEF\xBB\xBFtime,seconds,Напряжение (В),'=cmd,GSM (dBm),other\r\n"
                       "2026-06-13T12:04:05.120,0.000,12.6,1,-71,\r\n"
                       "2026-06-13T12:04:05.620,0.500,,,,\r\n"
                       "2026-06-13T12:04:06.121,1.001,,0,,\"New, one=2.5; -x=-1\"\r\n");
}

TEST_F(Utc, WithoutColumnsTheFirstLineGivesThemAndAnotherRecordingReplacesTheFile) {
    CsvRecorder rec;
    ASSERT_TRUE(rec.open(path_, 0));
    const std::vector<Field> f{{"U", "V", 12.0}};
    ASSERT_TRUE(rec.write(0, 250, &f));
    const std::string first = "\xEF\xBB\xBFtime,seconds,U (V),other\r\n1970-01-01T00:00:00.000,0.250,12,\r\n";
    ASSERT_TRUE(rec.open(path_, 0));
    // A failed poll before any columns are known has no header to go under: the file stays as it was.
    ASSERT_TRUE(rec.write(0, 0, nullptr));
    EXPECT_EQ(bytes(), first);
    ASSERT_TRUE(rec.write(0, 500, &f));
    rec.close();
    EXPECT_EQ(bytes(), "\xEF\xBB\xBFtime,seconds,U (V),other\r\n1970-01-01T00:00:00.000,0.500,12,\r\n");

    CsvRecorder bad;
    EXPECT_FALSE(bad.open("/nonexistent-folder/x.csv", 0));
    EXPECT_NE(bad.error().find("/nonexistent-folder/x.csv"), std::string::npos) << bad.error();
}

// The user's file is made or replaced only with the first line: a recording that ends before it
// (a wrong port, a controller that never answers, the box unticked at once) leaves it as it was.
TEST_F(Utc, NothingIsMadeOrReplacedBeforeTheFirstLine) {
    struct Case {
        const char* name;
        bool existing;
        bool columns;    // set before the first poll, as the console does from what it has seen
        bool failedPoll; // a failed poll comes
        bool replaced;   // the file holds the recording afterwards
    };
    const Case cases[] = {
        {"closed at once, an existing file", true, false, false, false},
        {"closed at once, no file yet", false, false, false, false},
        {"a failed poll, an existing file", true, false, true, false},
        {"a failed poll, no file yet", false, false, true, false},
        {"a failed poll under known columns", true, true, true, true},
    };
    const std::string kept = "the user's own data\n";
    for (const auto& c : cases) {
        std::filesystem::remove(path_);
        if (c.existing)
            std::ofstream(path_, std::ios::binary) << kept;
        CsvRecorder rec;
        ASSERT_TRUE(rec.open(path_, 0)) << c.name << ": " << rec.error();
        EXPECT_TRUE(rec.isOpen()) << c.name;
        if (c.columns)
            rec.setColumns({{"U", "V"}});
        if (c.failedPoll) {
            EXPECT_TRUE(rec.write(0, 0, nullptr)) << c.name;
        }
        EXPECT_TRUE(rec.close()) << c.name;
        if (c.replaced) {
            EXPECT_EQ(bytes(), "\xEF\xBB\xBFtime,seconds,U (V),other\r\n1970-01-01T00:00:00.000,0.000,,\r\n")
                << c.name;
        } else if (c.existing) {
            EXPECT_EQ(bytes(), kept) << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(path_)) << c.name;
        }
    }
}

// What cannot become the log is refused when the recording starts, before any poll, and the place
// is left as it was.
TEST_F(Utc, APlaceThatCannotTakeTheLogIsRefusedAtOnce) {
    const std::filesystem::path dir = path_ + ".d";
    std::filesystem::create_directories(dir / "folder.csv");
    std::ofstream(dir / "locked.csv") << "kept";
    std::filesystem::permissions(dir / "locked.csv", std::filesystem::perms::owner_read);
    struct Case {
        std::filesystem::path path;
        const char* says;
        bool rootWrites; // root would write it all the same
    };
    const Case cases[] = {
        {dir / "folder.csv", "Is a directory", false},
        {dir / "none" / "x.csv", "No such file", false},
        {dir / "locked.csv", "Permission denied", true},
    };
    for (const auto& c : cases) {
        if (c.rootWrites && ::geteuid() == 0)
            continue;
        CsvRecorder rec;
        EXPECT_FALSE(rec.open(c.path.string(), 0)) << c.path;
        EXPECT_FALSE(rec.isOpen());
        EXPECT_EQ(rec.error().rfind(c.path.string() + ": ", 0), 0u) << rec.error();
        EXPECT_NE(rec.error().find(c.says), std::string::npos) << rec.error();
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "folder.csv"), {}), 0);
    std::filesystem::remove_all(dir);
}

TEST_F(Utc, PythonsCsvModuleReadsTheColumns) {
    if (!std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no /usr/bin/python3";
    CsvRecorder rec;
    ASSERT_TRUE(rec.open(path_, 0));
    rec.setColumns({{"\xCD\xE0\xEF\xF0\xFF\xE6\xE5\xED\xE8\xE5", "\xC2"}, {"say \"hi\", twice", ""}});
    const std::vector<Field> a{{"\xCD\xE0\xEF\xF0\xFF\xE6\xE5\xED\xE8\xE5", "\xC2", 12.25},
                               {"say \"hi\", twice", "", 3.0}};
    const std::vector<Field> b{{"late\nname", "", 7.0}, {"@x", "", -4.5}};
    ASSERT_TRUE(rec.write(0, 0, &a));
    ASSERT_TRUE(rec.write(500, 500, nullptr));
    ASSERT_TRUE(rec.write(1000, 1000, &b));
    rec.close();

    const std::string script = "import csv,sys\n"
                               "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline='')))\n"
                               "for r in rows: print('|'.join(c.replace('\\n','\\\\n') for c in r))\n"
                               "float(rows[1][2]); float(rows[1][3])\n";
    const std::string out = path_ + ".out";
    const std::string cmd = "/usr/bin/python3 -c \"$VELSA_SCRIPT\" '" + path_ + "' > '" + out + "' 2>&1";
    setenv("VELSA_SCRIPT", script.c_str(), 1);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    EXPECT_EQ(got, "time|seconds|Напряжение (В)|say \"hi\", twice|other\n"
                   "1970-01-01T00:00:00.000|0.000|12.25|3|\n"
                   "1970-01-01T00:00:00.500|0.500|||\n"
                   "1970-01-01T00:00:01.000|1.000|||late\\nname=7; @x=-4.5\n");
}

} // namespace
} // namespace velsa::diag
