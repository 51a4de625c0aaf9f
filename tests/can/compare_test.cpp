// Comparing a log recorded at rest with one recorded while something was done: identifiers only in
// one of them, and the bits whose value in ACTION was never seen in that place in BASE.
#include "can/compare.h"
#include "can/log/can_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../support/temp_folder.h"

namespace velsa::can {
namespace {

struct Frame {
    std::uint32_t id;
    bool extended;
    std::vector<std::uint8_t> data;
};

// The frames as a source, as a log reader would hand them over.
FrameSource sourceOf(const std::vector<Frame>& frames) {
    return [&frames, i = std::size_t{0}](LogFrame& f) mutable {
        if (i == frames.size())
            return false;
        const Frame& x = frames[i++];
        resetCanRecord(f.record);
        f.record.id = x.id;
        f.record.extended = x.extended;
        f.record.length = static_cast<std::uint8_t>(x.data.size());
        std::copy(x.data.begin(), x.data.end(), f.record.data);
        return true;
    };
}

TEST(CanCompare, FindsTheBitsOfTwoLogsReadThroughTheIndex) {
    velsa::testing::TempFolder dir;
    const auto write = [&](const char* name, const char* text) {
        const auto path = dir.path() / name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs(text, f);
        std::fclose(f);
        return path.string();
    };
    // 100: byte 0 always 0F at rest, byte 1 bit 0 both ways; 200 one byte long at rest.
    const std::string base = write("base.log", "(1.000000) can0 100#0F00\n"
                                               "(1.100000) can0 100#0F01\n"
                                               "(1.200000) can0 200#AA\n"
                                               "(1.300000) can0 18DAF110#01020304\n"
                                               "(1.400000) can0 300#00\n");
    const std::string action = write("action.log", "(2.000000) can0 100#0F01\n"
                                                   "(2.100000) can0 100#1F03\n" // 0.4 and 1.1 set
                                                   "(2.200000) can0 100#0E01\n" // 0.0 cleared
                                                   "(2.300000) can0 200#AA00\n" // byte 1 never at rest
                                                   "(2.400000) can0 18DAF110#01020304\n"
                                                   "(2.500000) can0 400#01\n");
    CanLog b, a;
    ASSERT_TRUE(b.open(base)) << b.error();
    ASSERT_TRUE(a.open(action)) << a.error();
    const Comparison c =
        compareLogs([&](LogFrame& f) { return b.next(f); }, [&](LogFrame& f) { return a.next(f); });
    EXPECT_EQ(c.baseFrames, 5u);
    EXPECT_EQ(c.actionFrames, 6u);
    EXPECT_EQ(comparisonText(c), "only in ACTION: 400\n"
                                 "only in BASE: 300\n"
                                 "100\t0.0 0.4 1.1\n"
                                 "200\t1.0 1.1 1.2 1.3 1.4 1.5 1.6 1.7\n");
    ASSERT_EQ(c.changed.size(), 2u);
    EXPECT_EQ(c.changed[0].count(), 3u);
    EXPECT_EQ(c.changed[1].count(), 8u);
}

TEST(CanCompare, EdgeCases) {
    const std::vector<std::uint8_t> eight = {0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<Frame> base;
        std::vector<Frame> action;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"the same traffic",
         {{0x10, false, {1, 2}}},
         {{0x10, false, {1, 2}}},
         "only in ACTION:\nonly in BASE:\n"},
        {"nothing in common",
         {{0x10, false, {1}}, {0x20, false, {}}},
         {{0x30, false, {1}}, {0x10, true, {1}}},
         "only in ACTION: 030 00000010\nonly in BASE: 010 020\n"},
        {"an empty ACTION",
         {{0x20, false, {1}}, {0x10, false, {1}}},
         {},
         "only in ACTION:\nonly in BASE: 010 020\n"},
        {"an empty BASE", {}, {{0x7FF, false, {1}}}, "only in ACTION: 7FF\nonly in BASE:\n"},
        {"a shorter frame in BASE: the bytes it never reached count",
         {{0x10, false, {0xFF, 0x00}}, {0x10, false, {0x00}}},
         {{0x10, false, {0x01, 0x00, 0x80}}},
         "only in ACTION:\nonly in BASE:\n010\t2.0 2.1 2.2 2.3 2.4 2.5 2.6 2.7\n"},
        {"a shorter frame in ACTION is looked at up to its own length",
         {{0x10, false, eight}},
         {{0x10, false, {0}}, {0x10, false, {}}},
         "only in ACTION:\nonly in BASE:\n"},
        {"an empty frame at rest reaches no byte",
         {{0x10, false, {}}},
         {{0x10, false, {0x00}}},
         "only in ACTION:\nonly in BASE:\n010\t0.0 0.1 0.2 0.3 0.4 0.5 0.6 0.7\n"},
        {"a bit seen both ways at rest never counts",
         {{0x10, false, {0x00}}, {0x10, false, {0x01}}},
         {{0x10, false, {0x03}}, {0x10, false, {0x00}}},
         "only in ACTION:\nonly in BASE:\n010\t0.1\n"},
        {"a bit cleared in ACTION that was always set at rest",
         {{0x10, false, {0x00, 0x80}}},
         {{0x10, false, {0x00, 0x00}}},
         "only in ACTION:\nonly in BASE:\n010\t1.7\n"},
        {"11-bit before 29-bit, each ascending; one number in both kinds is two identifiers",
         {{0x1FFFFFFF, true, {0}}, {0x123, true, {0}}, {0x7FF, false, {0}}, {0x123, false, {0}}},
         {{0x123, true, {1}},
          {0x1, true, {0}},
          {0x123, false, {1}},
          {0x5, false, {}},
          {0x1FFFFFFF, true, {2}}},
         "only in ACTION: 005 00000001\nonly in BASE: 7FF\n123\t0.0\n00000123\t0.0\n1FFFFFFF\t0.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(comparisonText(compareLogs(sourceOf(c.base), sourceOf(c.action))), c.text);
    }
}

// The rule written out plainly, frame against frame, over random traffic.
TEST(CanCompare, AgreesWithAPlainRecomputation) {
    std::mt19937 random(20261214);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const auto makeLog = [&](std::size_t frames) {
            std::vector<Frame> log;
            for (std::size_t i = 0; i < frames; ++i) {
                Frame f;
                f.extended = random() % 4 == 0;
                f.id = f.extended ? 0x18DA0000u + random() % 6 : random() % 6;
                f.data.resize(random() % 9);
                // Mostly quiet bytes, so that some bits never change at rest.
                for (auto& b : f.data)
                    b = static_cast<std::uint8_t>(random() % 3 == 0 ? random()
                                                                    : (random() % 2) << (random() % 8));
                log.push_back(f);
            }
            return log;
        };
        const std::vector<Frame> base = makeLog(random() % 60);
        const std::vector<Frame> action = makeLog(random() % 60);

        using Key = std::pair<bool, std::uint32_t>;
        std::set<Key> baseIds, actionIds;
        for (const Frame& f : base)
            baseIds.insert({f.extended, f.id});
        for (const Frame& f : action)
            actionIds.insert({f.extended, f.id});
        std::map<Key, std::set<std::pair<int, int>>> bits;
        for (const Frame& a : action) {
            if (!baseIds.count({a.extended, a.id}))
                continue;
            for (int byte = 0; byte < static_cast<int>(a.data.size()); ++byte) {
                for (int bit = 0; bit < 8; ++bit) {
                    const int value = (a.data[byte] >> bit) & 1;
                    bool seen = false;
                    for (const Frame& b : base)
                        seen = seen || (b.extended == a.extended && b.id == a.id &&
                                        byte < static_cast<int>(b.data.size()) &&
                                        ((b.data[byte] >> bit) & 1) == value);
                    if (!seen)
                        bits[{a.extended, a.id}].insert({byte, bit});
                }
            }
        }

        const Comparison c = compareLogs(sourceOf(base), sourceOf(action));
        std::vector<Key> onlyInAction, onlyInBase;
        for (const Key& k : actionIds)
            if (!baseIds.count(k))
                onlyInAction.push_back(k);
        for (const Key& k : baseIds)
            if (!actionIds.count(k))
                onlyInBase.push_back(k);
        const auto keys = [](const std::vector<CanId>& ids) {
            std::vector<Key> out;
            for (const CanId& id : ids)
                out.push_back({id.extended, id.id});
            return out;
        };
        EXPECT_EQ(keys(c.onlyInAction), onlyInAction);
        EXPECT_EQ(keys(c.onlyInBase), onlyInBase);
        std::map<Key, std::set<std::pair<int, int>>> got;
        std::vector<Key> order;
        for (const ChangedId& id : c.changed) {
            const auto list = id.list();
            got[{id.id.extended, id.id.id}] = {list.begin(), list.end()};
            order.push_back({id.id.extended, id.id.id});
        }
        EXPECT_EQ(got, bits);
        // std::map orders false before true, then by number: the printed order.
        std::vector<Key> expectedOrder;
        for (const auto& [k, v] : bits)
            expectedOrder.push_back(k);
        EXPECT_EQ(order, expectedOrder);
    }
}

} // namespace
} // namespace velsa::can
