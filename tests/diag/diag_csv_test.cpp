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
    ASSERT_TRUE(rec.open(path_, 0));
    ASSERT_TRUE(rec.write(0, 0, nullptr));
    rec.close();
    EXPECT_EQ(bytes(), "\xEF\xBB\xBFtime,seconds,other\r\n1970-01-01T00:00:00.000,0.000,\r\n");

    CsvRecorder bad;
    EXPECT_FALSE(bad.open("/nonexistent-folder/x.csv", 0));
    EXPECT_NE(bad.error().find("/nonexistent-folder/x.csv"), std::string::npos) << bad.error();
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
