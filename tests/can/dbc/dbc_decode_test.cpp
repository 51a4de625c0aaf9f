// Signal values from frame data: both byte orders, sign, scale, value tables, multiplexing, and the
// changes `velsa can --dbc` prints; skeletons made from traffic.
#include "can/dbc/dbc_decoder.h"
#include "can/dbc/dbc_skeleton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velsa::can::dbc {
namespace {

Database parse(const std::string& text) {
    DbcError error;
    auto db = readDbc(text, &error);
    EXPECT_TRUE(db) << error.line << ": " << error.what;
    return db ? std::move(*db) : Database{};
}

struct DecodeCase {
    const char* signal; // an SG_ line's definition after the name
    std::vector<std::uint8_t> data;
    std::int64_t raw;
    const char* shown;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, RawAndShownValue) {
    const DecodeCase& c = GetParam();
    const Database db = parse(std::string("BO_ 1 M: 8 A\n SG_ S : ") + c.signal +
                              "\nVAL_ 1 S 3 \"Three\" -1 \"Minus one\" ;\n");
    ASSERT_EQ(db.messages.size(), 1u);
    const Signal& s = db.messages[0].signalList[0];
    std::vector<unsigned> bits;
    ASSERT_TRUE(s.bits(8, &bits));
    const CompiledSignal compiled = compileSignal(s);
    std::uint64_t little, big;
    loadWords(c.data.data(), c.data.size(), little, big);
    const std::int64_t raw = rawValue(compiled, little, big);
    EXPECT_EQ(raw, c.raw);
    EXPECT_EQ(valueWithUnit(s, raw), c.shown);
    // The slow path agrees: the bits the signal covers, gathered one by one.
    std::uint64_t slow = 0;
    for (std::size_t k = 0; k < bits.size(); ++k) {
        const unsigned b = bits[s.order == ByteOrder::Intel ? k : bits.size() - 1 - k];
        const std::uint8_t byte = b / 8 < c.data.size() ? c.data[b / 8] : 0;
        slow |= std::uint64_t{(byte >> (b % 8)) & 1u} << k;
    }
    if (s.isSigned && s.length < 64 && (slow >> (s.length - 1)) & 1)
        slow |= ~((std::uint64_t{1} << s.length) - 1);
    EXPECT_EQ(static_cast<std::int64_t>(slow), raw);
}

INSTANTIATE_TEST_SUITE_P(Signals, Decode,
                         ::testing::Values(
                             // Intel: the start is the lowest bit.
                             DecodeCase{"3|1@1+ (1,0) [0|1] \"\" A", {0x08}, 1, "1"},
                             DecodeCase{"4|8@1+ (1,0) [0|255] \"\" A", {0xA0, 0x0B}, 0xBA, "186"},
                             DecodeCase{
                                 "0|16@1+ (0.25,0) [0|0] \"rpm\" A", {0x10, 0x27}, 10000, "2500.00 rpm"},
                             DecodeCase{"0|64@1+ (1,0) [0|0] \"\" A",
                                        {1, 2, 3, 4, 5, 6, 7, 0x88},
                                        static_cast<std::int64_t>(0x8807060504030201),
                                        "9801809732607083009"},
                             // Motorola: the start is the highest bit, the signal runs into the next byte.
                             DecodeCase{"7|16@0+ (1,0) [0|0] \"\" A", {0x12, 0x34}, 0x1234, "4660"},
                             DecodeCase{"3|8@0+ (1,0) [0|0] \"\" A", {0x0A, 0xB0}, 0xAB, "171"},
                             DecodeCase{"23|12@0- (0.1,0) [0|0] \"Nm\" A", {0, 0, 0xFF, 0xE0}, -2, "-0.2 Nm"},
                             DecodeCase{"51|4@0+ (1,0) [0|0] \"\" A", {0, 0, 0, 0, 0, 0, 0x03}, 3, "Three"},
                             DecodeCase{"7|64@0+ (1,0) [0|0] \"\" A",
                                        {0x01, 2, 3, 4, 5, 6, 7, 8},
                                        0x0102030405060708,
                                        "72623859790382856"},
                             // Sign, offset and the value table (by raw value).
                             DecodeCase{"16|8@1- (0.5,-10) [0|0] \"\xC2\xB0"
                                        "C\" A",
                                        {0, 0, 0xFE},
                                        -2,
                                        "-11.0 \xC2\xB0"
                                        "C"},
                             DecodeCase{"0|4@1- (1,0) [0|0] \"\" A", {0x0F}, -1, "Minus one"},
                             DecodeCase{"0|4@1- (1,0) [0|0] \"\" A", {0x07}, 7, "7"},
                             DecodeCase{"0|8@1+ (0.01,0.005) [0|0] \"V\" A", {0x64}, 100, "1.005 V"},
                             DecodeCase{"0|8@1+ (0.1,0) [0|0] \"\" A", {0}, 0, "0.0"},
                             // A frame shorter than 8 bytes reads zeros after its data.
                             DecodeCase{"8|8@1+ (1,0) [0|0] \"\" A", {0xFF}, 0, "0"}));

TEST(Decoder, ShortFramesAndMultiplexedSignals) {
    const Database db = parse("BO_ 1536 T: 8 A\n"
                              " SG_ Page M : 0|8@1+ (1,0) [0|0] \"\" A\n"
                              " SG_ Speed m1 : 8|16@1+ (0.01,0) [0|0] \"km/h\" A\n"
                              " SG_ Trip m2 : 8|8@1+ (1,0) [0|0] \"km\" A\n"
                              " SG_ Tail : 56|8@1+ (1,0) [0|0] \"\" A\n");
    const Decoder decoder(db);
    const Decoder::Entry* e = decoder.find(1536, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(decoder.find(1536, true), nullptr);
    auto names = [&](std::vector<std::uint8_t> data) {
        std::string out;
        Decoder::decode(*e, data.data(), data.size(), [&](std::size_t i, std::int64_t raw) {
            out += e->signalList[i].signal->name + "=" + std::to_string(raw) + " ";
        });
        return out;
    };
    EXPECT_EQ(names({1, 0x10, 0x27, 0, 0, 0, 0, 9}), "Page=1 Speed=10000 Tail=9 ");
    EXPECT_EQ(names({2, 0x10, 0x27, 0, 0, 0, 0, 9}), "Page=2 Trip=16 Tail=9 ");
    EXPECT_EQ(names({1, 0x10}), "Page=1 "); // Speed and Tail lie beyond two bytes
}

TEST(SignalTracker, ReportsWhatChangedSinceTheMessagesPreviousFrame) {
    const Database db = parse("BO_ 705 Doors: 8 A\n"
                              " SG_ Driver : 3|1@1+ (1,0) [0|1] \"\" A\n"
                              " SG_ Trunk : 8|2@1+ (1,0) [0|3] \"\" A\n"
                              "BO_ 2566844926 Diag: 8 A\n"
                              " SG_ Counter : 0|8@1+ (1,0) [0|255] \"\" A\n"
                              "VAL_ 705 Driver 1 \"Open\" 0 \"Closed\" ;\n");
    SignalTracker tracker(db);
    std::vector<std::string> lines;
    auto frame = [&](std::uint32_t id, bool ext, std::vector<std::uint8_t> data) {
        lines.clear();
        return tracker.frame(id, ext, data.data(), data.size(),
                             [&](const Message& m, const Signal& s, std::int64_t raw) {
                                 lines.push_back(m.name + "." + s.name + " = " + valueWithUnit(s, raw));
                             });
    };
    EXPECT_TRUE(frame(705, false, {0, 0}));
    EXPECT_EQ(lines, (std::vector<std::string>{"Doors.Driver = Closed", "Doors.Trunk = 0"}));
    EXPECT_TRUE(frame(705, false, {0x08, 0}));
    EXPECT_EQ(lines, (std::vector<std::string>{"Doors.Driver = Open"}));
    EXPECT_TRUE(frame(705, false, {0x08, 0xFC})); // bits beside the signals changed, no signal did
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(frame(0x2C1, true, {1}));
    EXPECT_TRUE(frame(0x18FEF1FE, true, {7}));
    EXPECT_EQ(lines, (std::vector<std::string>{"Diag.Counter = 7"}));
}

TEST(Skeleton, MessagesWithLargestLengthAndMeanPeriod) {
    SkeletonBuilder b;
    for (int i = 0; i < 11; ++i)
        b.add(0x2C1, false, i == 5 ? 8 : 4, 1'000'000 + i * 100'000); // 100 ms apart
    b.add(0x18FEF1FE, true, 8, 5'000);
    b.add(0x18FEF1FE, true, 8, 25'400); // 20.4 ms
    b.add(0x100, false, 2, 0);          // once: no period
    b.add(0x101, false, 99, 0);         // a length above 64 is capped
    const Database db = b.build();
    ASSERT_EQ(db.messages.size(), 4u);
    EXPECT_EQ(db.messages[0].name, "MSG_100");
    EXPECT_EQ(db.messages[0].cycleTime, std::nullopt);
    EXPECT_EQ(db.messages[1].length, 64u);
    EXPECT_EQ(db.messages[2].name, "MSG_2C1");
    EXPECT_EQ(db.messages[2].length, 8u);
    EXPECT_EQ(db.messages[2].cycleTime, 100);
    EXPECT_EQ(db.messages[3].name, "MSG_18FEF1FE");
    EXPECT_TRUE(db.messages[3].extended);
    EXPECT_EQ(db.messages[3].cycleTime, 20);
    // What it writes reads back the same.
    const auto back = readDbc(writeDbc(db));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->messages.size(), 4u);
    EXPECT_EQ(back->find(0x18FEF1FE, true)->cycleTime, 20);
    EXPECT_TRUE(back->messages[0].signalList.empty());
}

} // namespace
} // namespace velsa::can::dbc
