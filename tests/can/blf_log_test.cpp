// Vector binary logs: the header's start time, compressed and stored containers, objects that run
// from one container into the next, the frame objects of every kind, seeking by place, and files
// that lie about their sizes, hold junk or stop short.
#include "can/log/blf_log.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../support/temp_folder.h"
#include "can/log/log_time.h"
#include "log_test_support.h"

namespace velsa::can {
namespace {

using testing::TempFolder;
using testing::writeBytes;

void put(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>(v >> (8 * i) & 0xFF);
}

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

const LocalTime kStart{2024, 5, 6, 7, 8, 9, 250};

std::string fileHeader() {
    std::string h = "LOGG";
    put(h, 144, 4);
    h.resize(40, '\0');
    for (int v : {kStart.year, kStart.month, 1, kStart.day, kStart.hour, kStart.minute, kStart.second,
                  kStart.millisecond})
        put(h, static_cast<std::uint64_t>(v), 2);
    h.resize(144, '\0');
    return h;
}

// An object: base header, the header of `version` (1 or 2) with the time, the body.
std::string object(std::uint32_t type, std::string body, std::uint64_t stamp, int version = 1,
                   std::uint32_t timeFlags = 2) {
    const std::uint32_t headerSize = version == 1 ? 32 : 40;
    std::string o = "LOBJ";
    put(o, headerSize, 2);
    put(o, static_cast<std::uint64_t>(version), 2);
    put(o, headerSize + body.size(), 4);
    put(o, type, 4);
    put(o, timeFlags, 4);
    put(o, 0, 4); // client index / status, object version
    put(o, stamp, 8);
    if (version == 2)
        put(o, 0, 8);
    return o + body;
}

std::string canMessage(int channel, std::uint32_t id, const std::string& data, int flags = 0) {
    std::string b;
    put(b, static_cast<std::uint64_t>(channel), 2);
    put(b, static_cast<std::uint64_t>(flags), 1);
    put(b, data.size(), 1);
    put(b, id, 4);
    b += data;
    b.resize(16, '\0');
    return b;
}

std::string canFd(int channel, std::uint32_t id, const std::string& data, int fdFlags = 1) {
    std::string b;
    put(b, static_cast<std::uint64_t>(channel), 2);
    put(b, 0, 1);
    put(b, data.size() <= 8 ? data.size() : 15, 1);
    put(b, id, 4);
    put(b, 0, 4); // frame length
    put(b, 0, 1); // bit count
    put(b, static_cast<std::uint64_t>(fdFlags), 1);
    put(b, data.size(), 1);
    b.resize(20, '\0');
    b += data;
    b.resize(84, '\0');
    return b;
}

std::string canFd64(int channel, std::uint32_t id, const std::string& data, std::uint32_t flags = 0x1000) {
    std::string b;
    put(b, static_cast<std::uint64_t>(channel), 1);
    put(b, data.size(), 1); // the length code is not looked at
    put(b, data.size(), 1);
    put(b, 0, 1);
    put(b, id, 4);
    put(b, 0, 4);
    put(b, flags, 4);
    b.resize(40, '\0');
    return b + data;
}

std::string deflate(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

struct Container {
    std::string data;
    bool compressed = true;
    int method = -1;            // the method written; -1 for what `compressed` says
    std::int64_t stated = -1;   // the inflated size written; -1 for the real one
    std::int64_t sizeDelta = 0; // added to the object size written
};

std::string container(const Container& c) {
    const std::string stored = c.compressed ? deflate(c.data) : c.data;
    const auto size = static_cast<std::uint32_t>(32 + stored.size() + c.sizeDelta);
    std::string o = "LOBJ";
    put(o, 16, 2);
    put(o, 1, 2);
    put(o, size, 4);
    put(o, 10, 4);
    put(o, static_cast<std::uint64_t>(c.method >= 0 ? c.method : c.compressed ? 2 : 0), 2);
    put(o, 0, 6);
    put(o, static_cast<std::uint64_t>(c.stated >= 0 ? c.stated : static_cast<std::int64_t>(c.data.size())),
        4);
    put(o, 0, 4);
    o += stored;
    o.append(static_cast<std::size_t>(32 + stored.size()) % 4, '\0');
    return o;
}

std::int64_t startUs() {
    return localTimeToUs(kStart).value();
}

std::string at(std::int64_t offsetUs, const std::string& rest) {
    return std::to_string(startUs() + offsetUs) + " " + rest;
}

class BlfLog : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& bytes) {
        const auto p = dir.path() / "log.blf";
        writeBytes(p, bytes);
        return p;
    }
    TempFolder dir;
};

TEST_F(BlfLog, ReadsEveryKindOfFrameObjectThroughContainersOfBothKinds) {
    const std::string spanning = object(1, canMessage(1, 0x123, bytes({1, 2, 3})), 3000000);
    std::string first =
        object(1, canMessage(1, 0x100, bytes({0xAA})), 1000000) +
        object(86,
               canMessage(2, 0x80000000 | 0x18DAF110, bytes({1, 2, 3, 4, 5, 6, 7, 8})) + std::string(8, '\0'),
               200000, 2, 1); // the second version, its time in 10 microseconds
    first += spanning.substr(0, 20);
    std::string second = spanning.substr(20);
    second += object(100, canFd(1, 0x321, bytes({9, 8, 7, 6, 5})), 4000000);
    second += object(100, canFd(2, 0x322, std::string(12, '\x55')), 4100000);
    second += object(101, canFd64(3, 0x80000000 | 0x1234, bytes({0xC0, 0xFF, 0xEE})), 4200000);
    second += object(1, canMessage(1, 0x7FF, "", 0x80), 4300000);
    second += object(73, std::string(32, '\0'), 4400000);
    second += object(65, std::string(20, '\x11'), 4500000);
    const std::string third = object(1, canMessage(4, 0x456, bytes({0x42, 0x43})), 5000000);
    const std::string outside = object(65, std::string(8, '\0'), 0);
    OpenLog log(makeBlfLogReader(), file(fileHeader() + container({first, true}) +
                                         container({second, false}) + outside + container({third, true})));
    ASSERT_TRUE(log.opened()) << log.reader().error();
    EXPECT_EQ(log.readAll(), LogItem::End);
    EXPECT_EQ(log.frames(), (std::vector<std::string>{
                                at(1000, "can0 100 1 AA"),
                                at(2000000, "can1 18DAF110x 8 0102030405060708"),
                                at(3000, "can0 123 3 010203"),
                                at(4000, "can0 321 5 0908070605"),
                                at(4200, "can2 1234x 3 C0FFEE"),
                                at(5000, "can3 456 2 4243"),
                            }));
    std::vector<LogItem> skipped = log.skipped();
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<LogItem>{LogItem::Fd, LogItem::Remote, LogItem::ErrorFrame,
                                             LogItem::Other, LogItem::Other}));
    EXPECT_EQ(log.reader().channels(), (std::vector<std::string>{"can0", "can1", "can2", "can3"}));

    // Each frame again from its place, the one that runs into the next container too.
    for (const ReadItem& item : log.items) {
        if (item.kind != LogItem::Frame)
            continue;
        ASSERT_TRUE(log.reader().seek(item.place)) << log.reader().error();
        LogFrame f;
        ASSERT_EQ(log.reader().next(f), LogItem::Frame);
        EXPECT_EQ(describe(f, log.reader().channels()), describe(item.frame, log.reader().channels()));
    }
}

// Frames 1 to `n` of 0x100 + i, one a millisecond, as one object stream.
std::string messages(int from, int n) {
    std::string s;
    for (int i = from; i < from + n; ++i)
        s += object(1, canMessage(1, static_cast<std::uint32_t>(0x100 + i), bytes({i & 0xFF})),
                    static_cast<std::uint64_t>(i) * 1000000);
    return s;
}

std::vector<std::string> expected(int from, int n) {
    std::vector<std::string> out;
    for (int i = from; i < from + n; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "can0 %X 1 %02X", 0x100 + i, i & 0xFF);
        out.push_back(at(i * 1000, text));
    }
    return out;
}

struct DamageCase {
    const char* name;
    std::function<std::string()> file;
    std::vector<std::string> frames;
    LogItem last;
    int malformed;       // at least this many counted
    bool prefix = false; // the frames read may stop anywhere in `frames` (a cut)
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class BlfDamage : public BlfLog, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(BlfDamage, SkipsWhatCannotBeReadAndReadsOnOrStops) {
    const DamageCase& c = GetParam();
    OpenLog log(makeBlfLogReader(), file(c.file()));
    ASSERT_TRUE(log.opened()) << log.reader().error();
    EXPECT_EQ(log.readAll(), c.last);
    const std::vector<std::string> frames = log.frames();
    if (c.prefix) {
        ASSERT_LE(frames.size(), c.frames.size());
        EXPECT_TRUE(std::equal(frames.begin(), frames.end(), c.frames.begin()));
        EXPECT_GE(frames.size(), 3u) << "the containers before the cut";
    } else {
        EXPECT_EQ(frames, c.frames);
    }
    const std::vector<LogItem> skipped = log.skipped();
    EXPECT_GE(std::count(skipped.begin(), skipped.end(), LogItem::Malformed), c.malformed);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BlfDamage,
    ::testing::Values(
        DamageCase{"CompressedLengthTooShort",
                   [] {
                       return fileHeader() + container({messages(0, 3)}) +
                              container({messages(3, 3), true, -1, -1, -7}) + container({messages(6, 3)});
                   },
                   join(expected(0, 3), expected(6, 3)), LogItem::End, 1},
        DamageCase{"CompressedLengthTooLong",
                   [] {
                       return fileHeader() + container({messages(0, 3)}) +
                              container({messages(3, 3), true, -1, -1, 40}) + container({messages(6, 3)});
                   },
                   expected(0, 9), LogItem::End, 0},
        DamageCase{"InflatesPastItsStatedSize",
                   [] {
                       return fileHeader() + container({messages(0, 3)}) +
                              container({messages(3, 3), true, -1, 100}) + container({messages(6, 3)});
                   },
                   join(expected(0, 3), expected(6, 3)), LogItem::End, 1},
        DamageCase{"DecompressionBomb",
                   [] {
                       return fileHeader() + container({messages(0, 3)}) +
                              container({std::string(64 << 20, '\0'), true, -1, 4096}) +
                              container({messages(6, 3)});
                   },
                   join(expected(0, 3), expected(6, 3)), LogItem::End, 1},
        DamageCase{"StatesMoreThanAContainerHolds",
                   [] {
                       return fileHeader() + container({messages(0, 3)}) +
                              container({messages(3, 3), true, -1, std::int64_t{kMaxBlfContainer} + 1}) +
                              container({messages(6, 3)});
                   },
                   join(expected(0, 3), expected(6, 3)), LogItem::End, 1},
        DamageCase{"UnknownCompression",
                   [] {
                       return fileHeader() + container({messages(0, 3)}) +
                              container({messages(3, 3), true, 7}) + container({messages(6, 3)});
                   },
                   join(expected(0, 3), expected(6, 3)), LogItem::End, 1},
        DamageCase{"ZlibDataDamaged",
                   [] {
                       std::string broken = container({messages(3, 3)});
                       for (std::size_t i = 40; i < 60; ++i)
                           broken[i] = '\x5A';
                       return fileHeader() + container({messages(0, 3)}) + broken +
                              container({messages(6, 3)});
                   },
                   join(expected(0, 3), expected(6, 3)), LogItem::End, 1},
        DamageCase{"JunkBetweenContainers",
                   [] {
                       return fileHeader() + container({messages(0, 3)}) + std::string(1001, '\x7E') +
                              container({messages(3, 3)});
                   },
                   expected(0, 6), LogItem::End, 1},
        DamageCase{"JunkAmongObjects",
                   [] {
                       return fileHeader() +
                              container({messages(0, 3) + std::string(37, '\x33') + messages(3, 3), false});
                   },
                   expected(0, 6), LogItem::End, 1},
        DamageCase{"ObjectSizeBelowItsHeader",
                   [] {
                       std::string bad = object(1, canMessage(1, 0x999, "x"), 0);
                       bad[8] = 8;
                       return fileHeader() + container({messages(0, 3) + bad + messages(3, 3)});
                   },
                   expected(0, 6), LogItem::End, 1},
        DamageCase{"FrameObjectOfAHugeSize",
                   [] {
                       std::string bad = object(1, canMessage(1, 0x999, "x"), 0);
                       bad[10] = 0x10; // a megabyte
                       return fileHeader() + container({messages(0, 3) + bad}) + container({messages(3, 3)});
                   },
                   expected(0, 3), LogItem::Cut, 0},
        DamageCase{"CutInsideACompressedContainer",
                   [] {
                       const std::string whole =
                           fileHeader() + container({messages(0, 3)}) + container({messages(3, 200)});
                       return whole.substr(0, whole.size() - 300);
                   },
                   expected(0, 203), LogItem::Cut, 0, true},
        DamageCase{"CutInsideAStoredContainer",
                   [] {
                       const std::string whole =
                           fileHeader() + container({messages(0, 3)}) + container({messages(3, 10), false});
                       return whole.substr(0, whole.size() - 70);
                   },
                   expected(0, 13), LogItem::Cut, 0, true},
        DamageCase{"ObjectRunsIntoAContainerNeverWritten",
                   [] {
                       const std::string stream = messages(0, 4);
                       return fileHeader() + container({stream.substr(0, stream.size() - 10)});
                   },
                   expected(0, 3), LogItem::Cut, 0},
        DamageCase{"CutInsideAContainerHeader",
                   [] {
                       const std::string second = container({messages(3, 3)});
                       return fileHeader() + container({messages(0, 3)}) + second.substr(0, 9);
                   },
                   expected(0, 3), LogItem::Cut, 0},
        DamageCase{"TrailingZeros",
                   [] { return fileHeader() + container({messages(0, 3)}) + std::string(7, '\0'); },
                   expected(0, 3), LogItem::End, 0}));

TEST_F(BlfLog, FilesWithoutAWholeHeaderAreRefused) {
    for (const std::string& bytes : {std::string("LOGX") + std::string(200, '\0'), fileHeader().substr(0, 50),
                                     std::string("date Mon Dec 14 01:19:18.123 am 2026\n"), std::string()}) {
        OpenLog log(makeBlfLogReader(), file(bytes));
        EXPECT_FALSE(log.opened());
        EXPECT_FALSE(log.reader().error().empty());
    }
}

} // namespace
} // namespace velsa::can
