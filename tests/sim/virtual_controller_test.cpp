// The virtual controller driven over its pseudo-terminal with hand-built frames.
#include "port_client.h"
#include "sim/virtual_controller.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <unistd.h>

namespace velsa::sim::test {
namespace {

// The identity reply carries this serial as four bytes, low byte first; the "State" reply starts
// with it too.
constexpr std::uint32_t kSerial = 0x01020304;
const std::string kVersion = "VelsaR2\n000.047\nApr 17 2020";
// "MicLevel=10", a line with cp1251 text ("Тест"), as the controller holds it.
const std::string kSettings = "MicLevel=10\nName=\xD2\xE5\xF1\xF2\n";

// Shared by the fixture and by the tests that build their own controller, so every byte-level
// expectation can be built from kSerial, kVersion and kSettings.
Options baseOptions() {
    Options o;
    o.serial = kSerial;
    o.versionText = kVersion;
    o.settings = kSettings;
    return o;
}

class ControllerTest : public ::testing::Test {
protected:
    // An ASSERT failing inside startWith only returns from startWith, not from the test, so a test
    // can still run after a failed start.
    void SetUp() override { startWith(baseOptions()); }

    // Closes the client first and replaces the controller, which destroys the old one. A test can
    // call it again to restart with other options.
    void startWith(Options options) {
        client.close();
        vc = std::make_unique<VirtualController>(std::move(options));
        ASSERT_TRUE(vc->start()) << vc->error();
        ASSERT_TRUE(client.open(vc->portPath()));
    }

    // The next reply, which must be complete and well-formed.
    Frame reply(std::chrono::milliseconds timeout = 2000ms) {
        auto f = client.readFrame(timeout);
        EXPECT_TRUE(f.has_value()) << "no reply";
        return f.value_or(Frame{});
    }

    // Proves that nothing was answered so far: a version request sent now must be the first reply.
    void expectNoReplyPending() {
        // A request sent after earlier ones only comes back first if the controller answers in
        // order and had nothing queued. The version request itself is also recorded in received().
        ASSERT_TRUE(client.send(frame(14)));
        Frame f = reply();
        EXPECT_EQ(f.typeWord, 150) << "an earlier request was answered";
    }

    std::unique_ptr<VirtualController> vc;
    PortClient client;
};

// ---- requests and their replies, byte for byte ------------------------------------------------

// Names the instances of a table after its cases' `name` field.
struct CaseName {
    // Info is the TestParamInfo that gtest hands in; the generated test name is the case's name
    // string.
    template <class Info> std::string operator()(const Info& i) const { return i.param.name; }
};
constexpr CaseName caseName;

// ctest lists a case by its name rather than by a dump of its bytes.
template <class Case>
requires requires(const Case& c) {
    c.name;
}
// Constrained to any parameter type with a `name` member. Because the case structs live in this
// namespace, argument-dependent lookup finds it for them.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

struct Exchange {
    const char* name;
    Bytes request;
    Bytes reply;
};

Bytes versionReply() {
    // A two-byte length, low byte first, precedes the text. The single-byte cast covers it only
    // while kVersion stays under 256 bytes.
    Bytes payload = {static_cast<std::uint8_t>(kVersion.size()), 0};
    return frame(150, payload + bytesOf(kVersion));
}

class RequestReply : public ControllerTest, public ::testing::WithParamInterface<Exchange> {};

TEST_P(RequestReply, AnswersByteForByte) {
    ASSERT_TRUE(client.send(GetParam().request));
    // Reads exactly the expected length. Anything sent beyond it would arrive ahead of the version
    // reply in expectNoReplyPending and fail there.
    auto got = client.read(GetParam().reply.size());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, GetParam().reply);
    expectNoReplyPending(); // nothing more than that one frame
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestReply,
    ::testing::Values(Exchange{"IdInfo", frame(10), frame(11, u32le(kSerial))},
                      Exchange{"IdInfoWithFlagBit", frame(0x800A), frame(11, u32le(kSerial))},
                      Exchange{"IdInfoIgnoresPayload", frame(10, {1, 2, 3}), frame(11, u32le(kSerial))},
                      Exchange{"Version", frame(14), versionReply()},
                      Exchange{"ReadSettings", frame(200), frame(201, bytesOf(kSettings) + Bytes{0})},
                      Exchange{"SetId", frame(13, u32le(0xFEDCBA98)), frame(11, u32le(0xFEDCBA98))},
                      Exchange{"WriteSettingsEchoes", frame(201, bytesOf("A=1\n") + Bytes{0}),
                               frame(201, bytesOf("A=1\n") + Bytes{0})},
                      Exchange{"BeginFirmware", frame(195), frame(194)},
                      Exchange{"BeginWave", frame(196), frame(194)},
                      Exchange{"State", frame(202, {0}), frame(203, u32le(kSerial) + u32le(0) + u32le(0))}),
    caseName);

struct Unanswered {
    const char* name;
    Bytes request;
};

class NoReply : public ControllerTest, public ::testing::WithParamInterface<Unanswered> {};

TEST_P(NoReply, ReadsTheFrameAndAnswersNothing) {
    ASSERT_TRUE(client.send(GetParam().request));
    expectNoReplyPending();
    auto frames = vc->received();
    // Two frames: the unanswered request plus the version request sent by expectNoReplyPending.
    ASSERT_EQ(frames.size(), 2u) << "the request was not read as one frame";
}

INSTANTIATE_TEST_SUITE_P(
    Requests, NoReply,
    ::testing::Values(Unanswered{"Restart", frame(15)}, Unanswered{"Unknown12", frame(12)},
                      Unanswered{"Unknown197", frame(197, {1, 2})}, Unanswered{"Unknown7FFF", frame(0x7FFF)},
                      Unanswered{"SetIdShortPayload", frame(13, {1, 2, 3})},
                      Unanswered{"StateWithoutRequestByte", frame(202)},
                      Unanswered{"FragmentWithoutUpdate", frame(192, u32le(0) + Bytes{1, 0, 0xAA})},
                      Unanswered{"CommitWithoutUpdate", frame(190, u32le(0) + u32le(0))}),
    caseName);

TEST_F(ControllerTest, KeepsEveryRequestInOrder) {
    // Three frames in one write; the parser must split them at their length fields.
    ASSERT_TRUE(client.send(frame(10) + frame(0x800E) + frame(13, u32le(7))));
    for (int i = 0; i < 3; ++i)
        reply();
    auto frames = vc->received();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].typeWord, 10);
    // received() keeps the raw type word, flag bit included, even though 0x800E is answered like
    // 14.
    EXPECT_EQ(frames[1].typeWord, 0x800E);
    EXPECT_EQ(frames[2].typeWord, 13);
    EXPECT_EQ(frames[2].payload, u32le(7));
    // requestCount counts frames read, answered or not.
    EXPECT_EQ(vc->requestCount(), 3u);
}

TEST_F(ControllerTest, RequestSplitIntoSingleBytesIsStillOneFrame) {
    // Each byte goes out as its own write, so the controller has to accumulate partial frames
    // across reads.
    for (std::uint8_t b : frame(13, u32le(99))) {
        ASSERT_TRUE(client.send(Bytes{b}));
    }
    Frame f = reply();
    EXPECT_EQ(f.typeWord, 11);
    EXPECT_EQ(f.payload, u32le(99));
}

TEST_F(ControllerTest, RepliesWrittenWhileThePortIsClosedWaitForTheNextOpen) {
    ASSERT_TRUE(client.send(frame(10)));
    // Waiting until the controller has counted the request puts the close after the request was
    // taken, so only the reply has to survive the close.
    ASSERT_TRUE(vc->waitFor([&] { return vc->requestCount() == 1; }, 2000ms));
    client.close();
    ASSERT_TRUE(client.open(vc->portPath()));
    Frame f = reply();
    EXPECT_EQ(f.typeWord, 11);
    EXPECT_EQ(f.payload, u32le(kSerial));
    // The PC's close was no hang-up for the controller: it goes on serving.
    ASSERT_TRUE(client.send(frame(14)));
    EXPECT_EQ(reply().typeWord, 150);
    EXPECT_TRUE(vc->running());
}

// ---- settings and diagnostics ---------------------------------------------------------------

TEST_F(ControllerTest, SettingsWrittenAreReadBack) {
    const std::string text = "MicLevel=3\nName=\xCF\xF0\xE8\xE2\xE5\xF2\n"; // "Привет"
    ASSERT_TRUE(client.send(frame(201, bytesOf(text) + Bytes{0} + bytesOf("junk after the NUL"))));
    EXPECT_EQ(reply().typeWord, 201);
    EXPECT_EQ(vc->settings(), text);
    ASSERT_TRUE(client.send(frame(200)));
    EXPECT_EQ(reply().payload, bytesOf(text) + Bytes{0});
}

TEST_F(ControllerTest, SettingsWithoutNulEndAtThePayloadEnd) {
    ASSERT_TRUE(client.send(frame(201, bytesOf("A=1"))));
    // With no NUL in the payload, the whole payload is the text, and the echo adds the terminator.
    EXPECT_EQ(reply().payload, bytesOf("A=1") + Bytes{0});
    EXPECT_EQ(vc->settings(), "A=1");
}

TEST_F(ControllerTest, SettingsReplyIsCutToWhatThePcAccepts) {
    const std::string longText(3000, 'x');
    vc->setSettings(longText);
    ASSERT_TRUE(client.send(frame(200)));
    Frame f = reply();
    // 1016 bytes are 1015 characters of the 3000 plus the NUL, the same limit the Oversized fault
    // exceeds by one.
    ASSERT_EQ(f.payload.size(), 1016u);
    EXPECT_EQ(f.payload.back(), 0);
    EXPECT_EQ(vc->settings(), longText) << "the stored text itself is kept whole";
}

TEST_F(ControllerTest, DiagnosticTextChangesWithEveryPoll) {
    std::vector<Bytes> texts;
    for (int i = 0; i < 3; ++i) {
        // A diagnostic poll (100) is answered with a 201 frame, like a settings read.
        ASSERT_TRUE(client.send(frame(100)));
        Frame f = reply();
        ASSERT_EQ(f.typeWord, 201);
        ASSERT_FALSE(f.payload.empty());
        EXPECT_EQ(f.payload.back(), 0);
        EXPECT_LE(f.payload.size(), 1016u);
        for (const Bytes& earlier : texts)
            EXPECT_NE(f.payload, earlier);
        texts.push_back(f.payload);
    }
    // Counts all three polls.
    EXPECT_EQ(vc->diagnosticPolls(), 3);
}

// ---- updates ----------------------------------------------------------------------------------

std::uint32_t referenceCrc(const Bytes& data, std::size_t from) {
    // Bitwise reflected CRC with polynomial 0xEDB88320, starting at 0 and without a final
    // inversion. It covers data[from..end), so passing 8 skips the stream's first eight bytes.
    std::uint32_t crc = 0;
    for (std::size_t i = from; i < data.size(); ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

Bytes sampleStream(std::size_t n) {
    Bytes s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = i < 8 ? 0xFF : static_cast<std::uint8_t>((i * 7 + 3) ^ (i >> 8));
    return s;
}

Bytes fragment(std::uint32_t offset, const Bytes& stream, std::size_t from, std::size_t n) {
    // Fragment payload: the offset as four bytes, the data length as two bytes (both low byte
    // first), then the data. n must stay below 65536, and from + n within the stream.
    Bytes payload =
        u32le(offset) + Bytes{static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8)};
    payload.insert(payload.end(), stream.begin() + static_cast<std::ptrdiff_t>(from),
                   stream.begin() + static_cast<std::ptrdiff_t>(from + n));
    return frame(192, payload);
}

struct UpdateCase {
    const char* name;
    std::uint16_t begin;
    // Fragments as (offset sent, position of the data in the stream, length).
    std::vector<std::array<std::size_t, 3>> fragments;
    // Added to the committed size of 2592 (kStream minus the eight leading bytes); e.g. -1 commits
    // 2591.
    std::int64_t sizeSkew = 0;
    // XORed into the reference CRC; 0x1 flips its lowest bit.
    std::uint32_t crcXor = 0;
    // True when a 191 confirmation is expected after the commit.
    bool confirmed;
};

class UpdateTest : public ControllerTest, public ::testing::WithParamInterface<UpdateCase> {};

// 2600 bytes take three fragments of about 1 KiB, e.g. 1024 + 1024 + 552.
constexpr std::size_t kStream = 2600;

TEST_P(UpdateTest, ConfirmsOnlyAnIntactUpdate) {
    const UpdateCase& c = GetParam();
    const Bytes stream = sampleStream(kStream);
    ASSERT_TRUE(client.send(frame(c.begin)));
    // Both begin types (195 and 196) are acknowledged with 194.
    EXPECT_EQ(reply().typeWord, 194);
    for (const auto& [offset, from, n] : c.fragments) {
        ASSERT_TRUE(client.send(fragment(static_cast<std::uint32_t>(offset), stream, from, n)));
        // Every fragment is acknowledged with 193, even out of order or repeated; only the commit
        // decides.
        EXPECT_EQ(reply().typeWord, 193);
    }
    // Computed in 64 bits so a negative skew is added before narrowing: 2592 + (-552) = 2040.
    const auto size = static_cast<std::uint32_t>(static_cast<std::int64_t>(kStream - 8) + c.sizeSkew);
    const std::uint32_t crc = referenceCrc(stream, 8) ^ c.crcXor;
    ASSERT_TRUE(client.send(frame(190, u32le(size) + u32le(crc))));
    if (c.confirmed) {
        EXPECT_EQ(reply().typeWord, 191);
    } else {
        expectNoReplyPending();
    }

    Update u = vc->lastUpdate();
    EXPECT_EQ(u.kind, c.begin == 195 ? Update::Kind::Firmware : Update::Kind::Sound);
    EXPECT_EQ(u.confirmed, c.confirmed);
    // The committed size and CRC are recorded whether or not the update was confirmed.
    EXPECT_EQ(u.committedSize, size);
    EXPECT_EQ(u.committedCrc, crc);
    std::vector<std::uint32_t> offsets;
    for (const auto& f : c.fragments)
        offsets.push_back(static_cast<std::uint32_t>(f[0]));
    // Every offset as sent, in order, repeats included.
    EXPECT_EQ(vc->fragmentOffsets(), offsets);
    if (c.confirmed) {
        // A confirmed update holds the whole stream, the eight leading bytes included, although
        // size and CRC exclude them.
        EXPECT_EQ(u.bytes, stream);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Updates, UpdateTest,
    ::testing::Values(
        UpdateCase{"FirmwareInOrder", 195, {{0, 0, 1024}, {1024, 1024, 1024}, {2048, 2048, 552}}, 0, 0, true},
        UpdateCase{"SoundInOrder", 196, {{0, 0, 1030}, {1030, 1030, 1030}, {2060, 2060, 540}}, 0, 0, true},
        UpdateCase{"WrongCrc", 195, {{0, 0, 1024}, {1024, 1024, 1024}, {2048, 2048, 552}}, 0, 0x1, false},
        UpdateCase{"SizeOneShort", 195, {{0, 0, 1024}, {1024, 1024, 1024}, {2048, 2048, 552}}, -1, 0, false},
        UpdateCase{"SizeWithHeader", 195, {{0, 0, 1024}, {1024, 1024, 1024}, {2048, 2048, 552}}, 8, 0, false},
        UpdateCase{"OutOfOrder", 195, {{0, 0, 1024}, {2048, 2048, 552}, {1024, 1024, 1024}}, 0, 0, false},
        UpdateCase{"RepeatedFragment",
                   195,
                   {{0, 0, 1024}, {0, 0, 1024}, {1024, 1024, 1024}, {2048, 2048, 552}},
                   0,
                   0,
                   false},
        UpdateCase{"MissingLastFragment", 196, {{0, 0, 1024}, {1024, 1024, 1024}}, -552, 0, false}),
    caseName);

TEST_F(ControllerTest, MalformedFragmentBreaksTheUpdate) {
    const Bytes stream = sampleStream(100);
    ASSERT_TRUE(client.send(frame(195)));
    EXPECT_EQ(reply().typeWord, 194);
    // The inner length says 100 data bytes, the frame carries 99.
    Bytes bad = fragment(0, stream, 0, 100);
    // The frame ends in four trailing bytes, so end() - 5 is the last data byte. Lowering bad[2]
    // takes the frame's own length from 106 to 105, so only the inner length of 100 disagrees with
    // the data.
    bad.erase(bad.end() - 5);
    bad[2] = static_cast<std::uint8_t>(bad[2] - 1);
    ASSERT_TRUE(client.send(bad));
    ASSERT_TRUE(
        client.send(fragment(0, stream, 0, 100) + frame(190, u32le(92) + u32le(referenceCrc(stream, 8)))));
    EXPECT_EQ(reply().typeWord, 193) << "the well-formed fragment is acknowledged, the malformed one is not";
    expectNoReplyPending();
    // The malformed fragment spoiled the update, so even a complete, correct one after it is not
    // confirmed.
    EXPECT_FALSE(vc->lastUpdate().confirmed);
}

TEST_F(ControllerTest, RestartForgetsTheUpdateInProgress) {
    const Bytes stream = sampleStream(100);
    ASSERT_TRUE(client.send(frame(195)));
    EXPECT_EQ(reply().typeWord, 194);
    // The restart request is itself unanswered, so no reply is read here.
    ASSERT_TRUE(client.send(frame(15)));
    ASSERT_TRUE(client.send(fragment(0, stream, 0, 100)));
    ASSERT_TRUE(client.send(frame(190, u32le(92) + u32le(referenceCrc(stream, 8)))));
    expectNoReplyPending(); // neither the fragment nor the commit is taken any more
    EXPECT_FALSE(vc->lastUpdate().confirmed);
}

TEST_F(ControllerTest, NewBeginStartsAFreshUpdate) {
    const Bytes stream = sampleStream(100);
    ASSERT_TRUE(client.send(frame(195) + fragment(0, stream, 0, 50)));
    EXPECT_EQ(reply().typeWord, 194);
    EXPECT_EQ(reply().typeWord, 193);
    // A second begin, now for sound, discards the half-sent firmware update.
    ASSERT_TRUE(client.send(frame(196) + fragment(0, stream, 0, 100) +
                            frame(190, u32le(92) + u32le(referenceCrc(stream, 8)))));
    EXPECT_EQ(reply().typeWord, 194);
    EXPECT_EQ(reply().typeWord, 193);
    EXPECT_EQ(reply().typeWord, 191);
    EXPECT_EQ(vc->lastUpdate().kind, Update::Kind::Sound);
    // Only the fragments of the current update are listed; the earlier 50-byte one is gone.
    EXPECT_EQ(vc->fragmentOffsets(), std::vector<std::uint32_t>{0});
}

// ---- framing and resynchronisation ---------------------------------------------------------

TEST_F(ControllerTest, LargeFrameIsReadWhole) {
    // Longer than any reply may be: the PC is not bound by the receive limit.
    Bytes big(60000, 0x0A);
    // Type 197 is unanswered, so the only reply is the 11 for the identity request behind the big
    // frame.
    ASSERT_TRUE(client.send(frame(197, big) + frame(10)));
    // A longer timeout, since 60000 bytes must pass the terminal first.
    Frame f = reply(5000ms);
    EXPECT_EQ(f.typeWord, 11);
    auto frames = vc->received();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload.size(), 60000u);
}

TEST(ControllerResync, UnfinishedFrameIsDroppedAfterTheGap) {
    Options o = baseOptions();
    // A short gap lets the test see the unfinished frame dropped within its 2000 ms wait.
    o.frameGap = 50ms;
    VirtualController vc(o);
    ASSERT_TRUE(vc.start()) << vc.error();
    PortClient client(vc.portPath());
    // A header announcing 60000 bytes, and then only a few of them.
    ASSERT_TRUE(client.send(Bytes{0xC0, 0x00, 0x60, 0xEA, 1, 2, 3}));
    ASSERT_TRUE(vc.waitFor([&] { return vc.discardedBytes() == 7; }, 2000ms));
    ASSERT_TRUE(client.send(frame(10)));
    auto f = client.readFrame();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->typeWord, 11);
    // The dropped bytes count as no request; only the identity request does.
    EXPECT_EQ(vc.requestCount(), 1u);
}

// ---- faults -----------------------------------------------------------------------------------

TEST_F(ControllerTest, SilentReadsButAnswersNothing) {
    vc->setFaults(Faults{.silent = true});
    ASSERT_TRUE(client.send(frame(10) + frame(200)));
    // Both requests are read and counted while silent.
    ASSERT_TRUE(vc->waitFor([&] { return vc->requestCount() == 2; }, 2000ms));
    vc->setFaults(Faults{});
    // Passes only if neither silent request left a reply queued.
    expectNoReplyPending();
}

TEST_F(ControllerTest, WrongTypeAnswersWithAnotherFrame) {
    vc->setFaults(Faults{.wrongType = true});
    ASSERT_TRUE(client.send(frame(10)));
    Frame f = reply();
    EXPECT_EQ(f.typeWord, 150);
    // A 150 frame with length 1 and the text "?".
    EXPECT_EQ(f.payload, (Bytes{1, 0, '?'}));
    ASSERT_TRUE(client.send(frame(14)));
    f = reply();
    // The fault is still set, so the version request draws an identity frame.
    EXPECT_EQ(f.typeWord, 11);
    EXPECT_EQ(f.payload, u32le(kSerial));
}

TEST_F(ControllerTest, DropNthSkipsExactlyThatRequest) {
    vc->setFaults(Faults{.dropNth = 2});
    // dropNth = 2 counts from one: the first version request is skipped, and the later one is
    // answered.
    ASSERT_TRUE(client.send(frame(10) + frame(14) + frame(200) + frame(14)));
    EXPECT_EQ(reply().typeWord, 11);
    EXPECT_EQ(reply().typeWord, 201);
    EXPECT_EQ(reply().typeWord, 150);
}

TEST_F(ControllerTest, DiagWrongAfterAnswersOnlyTheFirstPolls) {
    vc->setFaults(Faults{.diagWrongAfter = 2});
    // The first two polls are answered normally, and from the third on the wrong-type frame comes
    // instead.
    ASSERT_TRUE(client.send(frame(100) + frame(100) + frame(14) + frame(100) + frame(100)));
    EXPECT_EQ(reply().typeWord, 201);
    EXPECT_EQ(reply().typeWord, 201);
    EXPECT_EQ(reply().typeWord, 150) << "other requests are answered as usual";
    Frame f = reply();
    EXPECT_EQ(f.typeWord, 150);
    EXPECT_EQ(f.payload, (Bytes{1, 0, '?'}));
    EXPECT_EQ(reply().typeWord, 150);
    // The poll count includes the two polls answered with the wrong frame.
    EXPECT_EQ(vc->diagnosticPolls(), 4);
}

struct LateCase {
    const char* name;
    Faults faults;
    // The least time expected between sending and the reply.
    std::chrono::milliseconds lateness;
};

class LateReply : public ControllerTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateReply, ComesAfterTheCallerGaveUp) {
    vc->setFaults(GetParam().faults);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send(frame(10)));
    // A PC with a reply time-out shorter than the lateness sees nothing...
    EXPECT_TRUE(client.readFor(50ms).empty());
    // ...and the reply turns up afterwards, whole.
    Frame f = reply(5000ms);
    EXPECT_EQ(f.typeWord, 11);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, GetParam().lateness);
}

INSTANTIATE_TEST_SUITE_P(Faults, LateReply,
                         ::testing::Values(LateCase{"Delay", Faults{.delay = 200ms}, 200ms},
                                           LateCase{"LateBy", Faults{.lateBy = 200ms}, 200ms},
                                           LateCase{"Both", Faults{.delay = 100ms, .lateBy = 150ms}, 250ms}),
                         caseName);

TEST_F(ControllerTest, GarbageComesBeforeTheReply) {
    vc->setFaults(Faults{.garbageBefore = true});
    ASSERT_TRUE(client.send(frame(10)));
    // Three extra bytes, then the 12-byte identity frame: a 4-byte header, a 4-byte payload and 4
    // trailing bytes.
    auto got = client.read(3 + 12);
    ASSERT_TRUE(got.has_value());
    const Bytes full = frame(11, u32le(kSerial));
    EXPECT_EQ(Bytes(got->begin() + 3, got->end()), full);
    // The extra bytes differ from the frame's start, so a reader cannot take them for a header.
    EXPECT_NE(Bytes(got->begin(), got->begin() + 3), Bytes(full.begin(), full.begin() + 3));
}

TEST_F(ControllerTest, OversizedAnnouncesOneByteMoreThanThePcTakes) {
    vc->setFaults(Faults{.oversized = true});
    ASSERT_TRUE(client.send(frame(10)));
    // 4 header bytes + 1017 payload bytes + 4 trailing bytes = 1025.
    auto got = client.read(4 + 1017 + 4);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)[0], 11);
    // Bytes 2 and 3 hold the payload length, low byte first.
    EXPECT_EQ((*got)[2] | ((*got)[3] << 8), 1017);
    EXPECT_EQ(Bytes(got->begin() + 4, got->begin() + 8), u32le(kSerial));
    vc->setFaults(Faults{});
    expectNoReplyPending(); // exactly 1025 bytes went out
}

TEST_F(ControllerTest, CutShortSendsHalfAFrame) {
    vc->setFaults(Faults{.cutShort = true});
    ASSERT_TRUE(client.send(frame(10)));
    ASSERT_TRUE(vc->waitFor([&] { return vc->requestCount() == 1; }, 2000ms));
    vc->setFaults(Faults{});
    ASSERT_TRUE(client.send(frame(195)));
    // Six bytes of the twelve of the identity reply, then the next reply whole.
    const Bytes full = frame(11, u32le(kSerial));
    // Half of the 12-byte identity frame plus the 8-byte begin acknowledgement.
    auto got = client.read(6 + 8);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Bytes(full.begin(), full.begin() + 6) + frame(194));
}

TEST_F(ControllerTest, KeepsOldSettingsAcknowledgesAWriteButKeepsWhatItHad) {
    vc->setFaults(Faults{.keepsOldSettings = true});
    const Bytes old = frame(201, bytesOf(kSettings) + Bytes{0});
    ASSERT_TRUE(client.send(frame(201, bytesOf("MicLevel=3\n") + Bytes{0})));
    EXPECT_EQ(reply().typeWord, 201); // the write is acknowledged as usual
    ASSERT_TRUE(client.send(frame(200)));
    // The read reply is byte for byte the frame of the original settings.
    EXPECT_EQ(client.read(old.size()), old);
    EXPECT_EQ(vc->settings(), kSettings);
}

TEST_F(ControllerTest, CloseAfterFragmentsHangsUpThePort) {
    // The second fragment is the one after which the port is closed, without a 193 for it.
    vc->setFaults(Faults{.closeAfterFragments = 2});
    const Bytes stream = sampleStream(300);
    ASSERT_TRUE(client.send(frame(195) + fragment(0, stream, 0, 100)));
    EXPECT_EQ(reply().typeWord, 194);
    EXPECT_EQ(reply().typeWord, 193);
    ASSERT_TRUE(client.send(fragment(100, stream, 100, 100)));
    EXPECT_TRUE(client.waitHangUp());
    ASSERT_TRUE(vc->waitFor([&] { return !vc->running(); }, 2000ms));
    // Both fragments were taken before the hang-up.
    EXPECT_EQ(vc->fragmentOffsets(), (std::vector<std::uint32_t>{0, 100}));
}

// ---- life cycle -------------------------------------------------------------------------------

TEST(ControllerLife, SymlinkPointsAtThePortUntilStop) {
    // mkdtemp fills in the trailing X's and creates the directory, so parallel runs do not share a
    // link path.
    char dir[] = "/tmp/velsa-sim-link-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttyVELSA";
    {
        Options o;
        o.symlink = link;
        VirtualController vc(o);
        ASSERT_TRUE(vc.start()) << vc.error();
        // The link points at the pseudo-terminal's path.
        EXPECT_EQ(std::filesystem::read_symlink(link), vc.portPath());
        PortClient client(link);
        ASSERT_TRUE(client.isOpen());
        ASSERT_TRUE(client.send(frame(10)));
        EXPECT_TRUE(client.readFrame().has_value());
        vc.stop();
        // symlink_status looks at the link itself, so a dangling link left behind would still
        // count as existing.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    }
    // Removes the temporary directory even if the link was left behind.
    std::filesystem::remove_all(dir);
}

TEST(ControllerLife, StartFailsOnAnUnreadableLogAndStopIsHarmlessTwice) {
    Options o;
    // A log file in a directory that does not exist, so opening it fails during start.
    o.can.logFile = "/nonexistent/velsa.log";
    VirtualController vc(o);
    EXPECT_FALSE(vc.start());
    // The error names the path that failed.
    EXPECT_NE(vc.error().find("/nonexistent/velsa.log"), std::string::npos);
    EXPECT_FALSE(vc.running());
    vc.stop();
    // stop on a controller that never started, called twice, must do no harm.
    vc.stop();
}

TEST(ControllerLife, WaitForGivesUpAtItsDeadline) {
    VirtualController vc;
    ASSERT_TRUE(vc.start());
    // Returns true as soon as the predicate holds, well before the 10 ms deadline.
    EXPECT_TRUE(vc.waitFor([&] { return vc.running(); }, 10ms));
    // Nothing is sent, so the predicate never holds and waitFor returns false after 30 ms.
    EXPECT_FALSE(vc.waitFor([&] { return vc.requestCount() > 0; }, 30ms));
}

} // namespace
} // namespace velsa::sim::test
