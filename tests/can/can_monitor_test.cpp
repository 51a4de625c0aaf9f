// The line reader, the identifier table with its counters, and candump log lines.
#include "can/can_line_reader.h"
#include "can/can_monitor.h"
#include "can/candump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace velsa::can {
namespace {

std::vector<std::string> feed(CanLineReader& reader, const std::string& bytes) {
    std::vector<std::string> lines;
    for (char c : bytes) {
        if (reader.put(c))
            lines.emplace_back(reader.line());
    }
    return lines;
}

std::string frameLine(std::uint16_t id, int length, const std::vector<int>& data, int stamp) {
    char buf[32];
    std::string line = "t";
    std::snprintf(buf, sizeof buf, "%03X%X", id, length);
    line += buf;
    for (int i = 0; i < 8; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", i < static_cast<int>(data.size()) ? data[i] : 0);
        line += buf;
    }
    std::snprintf(buf, sizeof buf, "%04X\r", stamp);
    return line + buf;
}

TEST(CanLineReader, SplitJoinedAndOverlongLines) {
    CanLineReader reader;
    const std::string a = frameLine(0x123, 8, {1, 2, 3}, 7);
    const std::string b = frameLine(0x456, 2, {9}, 8);

    // Split over three reads: complete only at the read that brings its carriage return.
    EXPECT_TRUE(feed(reader, a.substr(0, 5)).empty());
    EXPECT_TRUE(feed(reader, a.substr(5, 10)).empty());
    EXPECT_EQ(feed(reader, a.substr(15)), std::vector<std::string>{a});

    // Joined in one read, with a bare answer between them.
    EXPECT_EQ(feed(reader, a + "\r" + b), (std::vector<std::string>{a, "\r", b}));

    // 70 characters without a carriage return wrap around the 65-character buffer: the line handed
    // out is what the buffer holds from its start to the carriage return.
    const std::string longLine = std::string(70, 'x') + "\r";
    const auto lines = feed(reader, longLine);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(5, 'x') + "\r");

    // A carriage return in the last slot: the terminating zero lands on the first character.
    const auto edge = feed(reader, std::string(64, 'y') + "\r");
    ASSERT_EQ(edge.size(), 1u);
    EXPECT_EQ(edge[0].size(), 65u);
    EXPECT_EQ(edge[0][0], '\0');
    EXPECT_EQ(edge[0].back(), '\r');

    // And it goes on reading normal lines afterwards.
    EXPECT_EQ(feed(reader, b), std::vector<std::string>{b});
}

TEST(CanMonitor, TableStaysSortedAndCountsIdentifiersAndLines) {
    CanMonitor m;
    for (std::uint16_t id : {0x300, 0x100, 0x200, 0x100, 0x7FF, 0x000, 0x250})
        EXPECT_TRUE(m.handleLine(frameLine(id, 8, {}, 0)));
    EXPECT_FALSE(m.handleLine("V1013\r"));
    EXPECT_FALSE(m.handleLine("\r"));
    std::vector<std::uint16_t> ids;
    for (const auto& r : m.Records.records())
        ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{0x000, 0x100, 0x200, 0x250, 0x300, 0x7FF}));
    EXPECT_EQ(m.MessageCounter, 7) << "frame lines only";
    EXPECT_EQ(m.Counter, 0) << "no filter on";
    EXPECT_EQ(m.Records.find(0x250)->length, 8);
    EXPECT_EQ(m.Records.find(0x251), nullptr);
}

TEST(CanMonitor, FiltersCountNewIdentifiersAndWatchedChanges) {
    CanMonitor m;
    m.bitFilter = true;
    EXPECT_TRUE(m.handleLine(frameLine(0x100, 8, {0x00}, 0))); // new: counts
    EXPECT_TRUE(m.handleLine(frameLine(0x100, 8, {0x01}, 1))); // bit 0 changes: counts, then dropped
    EXPECT_TRUE(m.handleLine(frameLine(0x100, 8, {0x00}, 2))); // bit 0 again: not watched
    EXPECT_TRUE(m.handleLine(frameLine(0x100, 8, {0x02}, 3))); // bit 1: counts
    EXPECT_EQ(m.Counter, 3);
    EXPECT_EQ(m.Records.find(0x100)->mask[0], 0xFC);

    // Both filters: the byte filter wins.
    m.byteFilter = true;
    EXPECT_EQ(m.mode(), FilterMode::Byte);
    EXPECT_TRUE(m.handleLine(frameLine(0x100, 8, {0x02, 0x10}, 4)));
    EXPECT_EQ(m.Records.find(0x100)->mask[1], 0x00);
    EXPECT_EQ(m.Counter, 4);

    // Masks stay narrowed after the filters go off; only a reset restores them.
    m.bitFilter = m.byteFilter = false;
    EXPECT_TRUE(m.handleLine(frameLine(0x100, 8, {0x02, 0x20}, 5)));
    EXPECT_EQ(m.Records.find(0x100)->mask[1], 0x00);
    EXPECT_EQ(m.Counter, 4) << "no filter, no count";
    m.reset();
    EXPECT_EQ(m.Records.size(), 0u);
    EXPECT_EQ(m.MessageCounter, 0);
    m.handleLine(frameLine(0x100, 8, {}, 0));
    EXPECT_EQ(m.Records.find(0x100)->mask[1], 0xFF);
}

TEST(CanMonitor, CaptureKeepsCopiesOfChangesAndTrimsToThirty) {
    CanMonitor m;
    m.capture = true;
    m.handleLine(frameLine(0x100, 8, {0}, 0)); // a new identifier is not a capture
    EXPECT_TRUE(m.Captured.empty());
    for (int i = 1; i <= 45; ++i)
        m.handleLine(frameLine(0x100, 8, {i}, i));
    m.handleLine(frameLine(0x100, 8, {45}, 46)); // no change: nothing captured
    ASSERT_EQ(m.Captured.size(), 45u);
    EXPECT_EQ(m.Captured.front().data[0], 1);
    EXPECT_EQ(m.Captured.front().timeStamp, 1) << "a copy, not the live record";
    trimCaptured(m.Captured);
    ASSERT_EQ(m.Captured.size(), 30u);
    EXPECT_EQ(m.Captured.front().data[0], 16);
    EXPECT_EQ(m.Captured.back().data[0], 45);
}

// The lookup must file exactly as a scan from the start of the table would.
TEST(CanTable, FilesLikeALinearScan) {
    std::mt19937 rng(42);
    CanTable table;
    std::vector<CanRecord> reference;
    for (int n = 0; n < 20000; ++n) {
        CanRecord r;
        resetCanRecord(r);
        r.id = static_cast<std::uint16_t>(rng() % 2048);
        r.length = 8;
        r.data[rng() % 8] = static_cast<std::uint8_t>(rng());
        const FilterMode mode = static_cast<FilterMode>(rng() % 3);

        bool expected = true;
        auto it = reference.begin();
        while (it != reference.end() && it->id != r.id)
            ++it;
        if (it != reference.end()) {
            expected = detectChanges(*it, r, mode);
        } else if (reference.empty() || reference.back().id < r.id) {
            reference.push_back(r);
        } else {
            auto at = reference.begin();
            while (at->id <= r.id)
                ++at;
            reference.insert(at, r);
        }
        ASSERT_EQ(table.processFrame(r, mode), expected) << n;
    }
    ASSERT_EQ(table.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const auto& a = table.records()[i];
        const auto& b = reference[i];
        ASSERT_EQ(a.id, b.id);
        ASSERT_EQ(0, std::memcmp(a.data, b.data, 8));
        ASSERT_EQ(0, std::memcmp(a.mask, b.mask, 8));
        ASSERT_EQ(0, std::memcmp(a.changed, b.changed, 8));
    }
}

TEST(Candump, FormatsTheLogLine) {
    struct Case {
        std::uint16_t id;
        std::uint8_t length;
        std::int64_t timeUs;
        const char* expected;
    };
    const Case cases[] = {
        {0x123, 8, 1742338991450113, "(1742338991.450113) can0 123#0102030405060708"},
        {0x07F, 2, 5, "(0.000005) can0 07F#0102"},
        {0x000, 0, 1000000, "(1.000000) can0 000#"},
        // A length digit above 8 (or invalid) shows the record's 8 bytes.
        {0xFEF, 255, 1, "(0.000001) can0 FEF#0102030405060708"},
        {0x7FF, 12, 1, "(0.000001) can0 7FF#0102030405060708"},
    };
    for (const Case& c : cases) {
        CanRecord r;
        resetCanRecord(r);
        r.id = c.id;
        r.length = c.length;
        for (int i = 0; i < 8; ++i)
            r.data[i] = static_cast<std::uint8_t>(i + 1);
        EXPECT_EQ(formatCandumpLine(r, c.timeUs), c.expected);
    }
}

TEST(CandumpWriter, AppendsLinesAndReportsAnUnwritablePath) {
    const auto path =
        std::filesystem::temp_directory_path() / ("velsa-can-writer-" + std::to_string(::getpid()));
    std::filesystem::remove(path);
    CanRecord r;
    resetCanRecord(r);
    r.id = 0x2C1;
    r.length = 1;
    r.data[0] = 0xAB;
    {
        CandumpWriter w;
        ASSERT_TRUE(w.open(path.string())) << w.error();
        EXPECT_TRUE(w.write(r, 1000001));
        EXPECT_TRUE(w.close());
        ASSERT_TRUE(w.open(path.string()));
        EXPECT_TRUE(w.write(r, 2000002));
        EXPECT_TRUE(w.flush());
        // The destructor closes.
    }
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "(1.000001) can0 2C1#AB\n(2.000002) can0 2C1#AB\n");
    std::filesystem::remove(path);

    CandumpWriter bad;
    EXPECT_FALSE(bad.open("/nonexistent-folder/x.log"));
    EXPECT_NE(bad.error().find("/nonexistent-folder/x.log"), std::string::npos);
    EXPECT_FALSE(bad.write(r, 0));
}

} // namespace
} // namespace velsa::can
