// Frames, the factory, the piecewise writers, CRC-32, the version split and the port's set-up,
// without a controller.
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hex.h"

#include "device/byte_buffer.h"
#include "device/crc32.h"
#include "device/device.h"
#include "device/messages.h"
#include "device/vcom_port.h"
#include "platform/dialogs.h"
#include "platform/serial_handle.h"

using namespace morvik::kora::messages;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Test names from the case tables.
struct CaseName {
    // Checks the device message layer without a controller. Fixed frames are compared byte for
    // byte, and createMessage is fed a table of type words and payloads. Messages are written
    // through ScriptedOutput, whose room is set for each writeTo call, to show that frames leave
    // in pieces and start over after a failed write. CRC-32 and ByteBuffer get known-value checks.
    // A FakeHandle over a shared FakeHandleState stands in for the OS serial handle so VCOM_Port's
    // open, set-up failures and streams can be scripted, while ScriptedDialogs records the boxes
    // shown. Last come B220_Device's version-text split and its constants, with CaseName and
    // PrintTo naming each table row.
    template <class Case> std::string operator()(const testing::TestParamInfo<Case>& param) const {
        return param.param.name;
    }
};

// An output stream whose room is scripted per writeTo call: `room` bytes at the start of the call,
// less what the call has written (nothing leaves the queue during a call).
class ScriptedOutput : public morvik::io::OutputStream {
public:
    // Must be called before each writeTo: it resets the per-call count, so room() again equals the
    // whole scripted room. For example, startCall(64) after 64 bytes went out gives room 64, not
    // 0.
    void startCall(std::int32_t room) {
        room_ = room;
        writtenInCall_ = 0;
    }
    // The write numbered n (1-based, counted over the stream's life) fails short.
    void failWrite(int n) { failAt_ = n; }

    bool isOpen() const override { return true; }
    void close() override {}
    bool open() override { return true; }
    // Room shrinks while a call writes: with room 8, once the 4-byte header is written a writer
    // sees 4.
    std::int32_t room() override { return room_ - writtenInCall_; }
    bool isDrained() override { return true; }
    std::int32_t write(const void* buffer, std::int32_t n) override {
        // Counts every write, failing or not, so failWrite(n) names the n-th write over the
        // stream's life. The room check below runs before the failure, so even a failing write
        // must fit.
        ++writes_;
        EXPECT_LE(n, room()) << "a writer wrote more than the room";
        // A failing write returns -2 and keeps nothing, so neither bytes nor the per-call count
        // change.
        if (writes_ == failAt_)
            return -2;
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + n);
        writtenInCall_ += n;
        return n;
    }

    Bytes bytes;
    std::int32_t writtenInCall() const { return writtenInCall_; }

private:
    std::int32_t room_ = 0;
    std::int32_t writtenInCall_ = 0;
    int writes_ = 0;
    // 0 never matches because writes_ is at least 1 when compared, so no write fails until
    // failWrite is called.
    int failAt_ = 0;
};

// A single call with room far above any frame here, so the first writeTo must finish; returns
// every byte written.
Bytes wholeFrame(AbstractMessage& m) {
    ScriptedOutput out;
    out.startCall(100000);
    EXPECT_TRUE(m.writeTo(out));
    return out.bytes;
}

std::unique_ptr<AbstractMessage> settings(std::string text) {
    return std::make_unique<SettingsMessage>(text);
}

std::unique_ptr<AbstractMessage> fragment(std::uint32_t offset, Bytes data) {
    auto m = std::make_unique<DataFragmentMessage>();
    m->setOffset(offset);
    m->setData(data.data(), data.size());
    return m;
}

std::unique_ptr<AbstractMessage> commit(std::uint32_t size, std::uint32_t crc) {
    auto m = std::make_unique<CommitUpdateMessage>();
    m->setSize(size);
    m->setCrc(crc);
    return m;
}

// --- frames byte for byte ---

struct FrameCase {
    const char* name;
    std::function<std::unique_ptr<AbstractMessage>()> make;
    const char* frame;
};
// gtest finds PrintTo by argument lookup; printing only the name keeps it from dumping the
// std::function member.
void PrintTo(const FrameCase& c, std::ostream* out) {
    *out << c.name;
}

class Frames : public testing::TestWithParam<FrameCase> {};

TEST_P(Frames, AreWrittenByteForByte) {
    auto message = GetParam().make();
    // Each frame is a 4-byte header (type word, then payload length, both little-endian), the
    // payload and a 4-byte trailer. IdInfo 12345 gives 0B 00, length 04 00, then 0x3039 as 39 30
    // 00 00.
    EXPECT_EQ(hex(wholeFrame(*message)), GetParam().frame);
    // serialize() is the same frame without its trailer.
    Bytes serialized = message->serialize();
    // frameSize() counts header and payload but not the trailer.
    EXPECT_EQ(serialized.size(), message->frameSize());
    // Every expected frame here ends in four zero bytes, so serialize() plus four zeros must
    // rebuild it.
    serialized.insert(serialized.end(), 4, 0);
    EXPECT_EQ(hex(serialized), GetParam().frame);
}

// Text carries a 2-byte length before its characters (ABC gives 03 00 41 42 43, payload 5).
// Settings carry the text plus a NUL (ab gives payload 3, empty text gives 1). Commit writes size
// before crc, and 108996 is 0x0001A9C4, sent as C4 A9 01 00.
INSTANTIATE_TEST_SUITE_P(
    Examples, Frames,
    testing::Values(
        FrameCase{"ReqVersion", [] { return std::make_unique<ReqVersionMessage>(); },
                  "0E 00 00 00 00 00 00 00"},
        FrameCase{"ReqIdInfo", [] { return std::make_unique<ReqIdInfoMessage>(); },
                  "0A 00 00 00 00 00 00 00"},
        FrameCase{"FlagSetsBit15",
                  [] {
                      auto m = std::make_unique<ReqVersionMessage>();
                      // The flag is bit 15 of the type word: 0x000E becomes 0x800E, written low
                      // byte first as 0E 80.
                      m->setFlag(true);
                      return m;
                  },
                  "0E 80 00 00 00 00 00 00"},
        FrameCase{"IdInfo", [] { return std::make_unique<IdInfoMessage>(12345); },
                  "0B 00 04 00 39 30 00 00 00 00 00 00"},
        FrameCase{"IdSet", [] { return std::make_unique<IdSetMessage>(0x80000001u); },
                  "0D 00 04 00 01 00 00 80 00 00 00 00"},
        FrameCase{"Text", [] { return std::make_unique<TextMessage>("ABC"); },
                  "96 00 05 00 03 00 41 42 43 00 00 00 00"},
        FrameCase{"SettingsAb", [] { return settings("ab"); }, "C9 00 03 00 61 62 00 00 00 00 00"},
        FrameCase{"SettingsEmpty", [] { return settings(""); }, "C9 00 01 00 00 00 00 00 00"},
        FrameCase{"Fragment",
                  [] {
                      // Payload is offset 0x400 as 00 04 00 00, data length 02 00, then the two
                      // data bytes: 8 in all.
                      return fragment(0x400, {0xAA, 0xBB});
                  },
                  "C0 00 08 00 00 04 00 00 02 00 AA BB 00 00 00 00"},
        FrameCase{"FragmentEmpty", [] { return fragment(7, {}); },
                  "C0 00 06 00 07 00 00 00 00 00 00 00 00 00"},
        FrameCase{"CommitSizeBeforeCrc", [] { return commit(108996, 0x11223344); },
                  "BE 00 08 00 C4 A9 01 00 44 33 22 11 00 00 00 00"},
        FrameCase{"ReqState", [] { return std::make_unique<ReqStateMessage>(); },
                  "CA 00 01 00 00 00 00 00 00"},
        FrameCase{
            "VelsaState",
            [] {
                // Three 32-bit words of 4 bytes each give payload length 12, written 0C 00.
                return std::make_unique<VelsaStateMessage>(VelsaStateMessage::Words{1, 0x0200, 0xFFFFFFFF});
            },
            "CB 00 0C 00 01 00 00 00 00 02 00 00 FF FF FF FF 00 00 00 00"}),
    CaseName());

// --- the factory ---

// A short description of a message's content, so one table can state what each frame decodes to.
std::string describe(const AbstractMessage& m) {
    std::ostringstream out;
    // Type number, then F when the flag is set. The casts below add the fields of whichever
    // subclass m is, so a message that matches none prints only its type.
    out << m.type() << (m.flag() ? "F" : "");
    if (auto* id = dynamic_cast<const IdInfoMessage*>(&m))
        out << " id=" << id->id();
    if (auto* idSet = dynamic_cast<const IdSetMessage*>(&m))
        out << " id=" << idSet->id();
    if (auto* text = dynamic_cast<const TextMessage*>(&m))
        out << " text=" << text->text();
    if (auto* settingsText = dynamic_cast<const SettingsMessage*>(&m))
        out << " text=" << settingsText->text();
    if (auto* commitMessage = dynamic_cast<const CommitUpdateMessage*>(&m))
        out << " size=" << commitMessage->size() << " crc=" << commitMessage->crc();
    if (auto* piece = dynamic_cast<const DataFragmentMessage*>(&m))
        out << " offset=" << piece->offset() << " data=" << hex(piece->data());
    if (auto* request = dynamic_cast<const ReqStateMessage*>(&m))
        out << " request=" << int(request->request());
    if (auto* state = dynamic_cast<const VelsaStateMessage*>(&m))
        out << " words=" << state->stateWords()[0] << "," << state->stateWords()[1] << ","
            << state->stateWords()[2];
    return out.str();
}

// One factory input: a type word that may carry the flag bit, a payload, and the describe() text
// expected back.
struct DecodeCase {
    const char* name;
    std::uint16_t typeWord;
    Bytes payload;
    bool noPayload;       // payload pointer null, length as given by `length`
    int length;           // -1: the payload's size
    const char* expected; // nullptr: no message
};
void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class Factory : public testing::TestWithParam<DecodeCase> {};

TEST_P(Factory, AcceptsOnlyWellFormedFrames) {
    const DecodeCase& c = GetParam();
    // A table length of -1 means the payload's own size; the cast keeps the length in 16 bits.
    const auto length = static_cast<std::uint16_t>(c.length < 0 ? c.payload.size() : c.length);
    // With noPayload the pointer is null even when the length is non-zero, and codes that need
    // payload bytes must refuse that.
    auto message = createMessage(c.typeWord, c.noPayload ? nullptr : c.payload.data(), length);
    if (!c.expected) {
        // gtest builds the streamed message only when the check fails, so describe(*message) runs
        // only on a non-null message.
        EXPECT_EQ(message, nullptr) << describe(*message);
        return;
    }
    // ASSERT stops the test here, so describe never sees a null message.
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(describe(*message), c.expected);
}

// Three arbitrary bytes given to payload-less codes, which must ignore them.
const Bytes kJunk = {1, 2, 3};

// Fixed sizes are exact: IdInfo takes 4 bytes and refuses 3 or 5. Text's inner length must equal
// the bytes after it, and a fragment's inner length must match its data. Bit 15 is taken off the
// code and kept as F, so 0x80C1 decodes as 193 with F, while 0xFFFF, which is 0x7FFF without the
// flag, is unknown.
INSTANTIATE_TEST_SUITE_P(
    TypeTable, Factory,
    testing::Values(
        // payload-less codes take any payload and ignore it
        DecodeCase{"ReqIdInfo", 10, kJunk, false, -1, "10"},
        DecodeCase{"ReqVersion", 14, {}, false, -1, "14"}, DecodeCase{"Restart", 15, kJunk, false, -1, "15"},
        DecodeCase{"DiagnosticModeEnable", 100, {}, true, 0, "100"},
        DecodeCase{"CommitUpdateAck", 191, kJunk, false, -1, "191"},
        DecodeCase{"DataFragmentAck", 193, {}, false, -1, "193"},
        DecodeCase{"BeginUpdateAck", 194, kJunk, false, -1, "194"},
        DecodeCase{"BeginFirmwareUpdate", 195, {}, false, -1, "195"},
        DecodeCase{"BeginWaveUpdate", 196, {}, false, -1, "196"},
        DecodeCase{"ReqSettings", 200, kJunk, false, -1, "200"},
        DecodeCase{"SimpleFlagKept", 0x80C1, {}, false, -1, "193F"},
        // identity
        DecodeCase{"IdInfo", 11, {0x39, 0x30, 0, 0}, false, -1, "11 id=12345"},
        DecodeCase{"IdInfoFlag", 0x800B, {0x39, 0x30, 0, 0}, false, -1, "11F id=12345"},
        DecodeCase{"IdInfoShort", 11, {0x39, 0x30, 0}, false, -1, nullptr},
        DecodeCase{"IdInfoLong", 11, {0x39, 0x30, 0, 0, 0}, false, -1, nullptr},
        DecodeCase{"IdInfoNoPayload", 11, {}, true, 4, nullptr},
        DecodeCase{"IdSet", 13, {0xFF, 0xFF, 0xFF, 0xFF}, false, -1, "13 id=4294967295"},
        DecodeCase{"IdSetShort", 13, {1, 2, 3}, false, -1, nullptr},
        // text
        DecodeCase{"TextEmpty", 150, {0, 0}, false, -1, "150 text="},
        DecodeCase{"TextAbc", 150, {3, 0, 'A', 'B', 'C'}, false, -1, "150 text=ABC"},
        DecodeCase{"TextShorterThanItsLength", 150, {3, 0, 'A', 'B'}, false, -1, nullptr},
        DecodeCase{"TextLongerThanItsLength", 150, {1, 0, 'A', 'B'}, false, -1, nullptr},
        DecodeCase{"TextWithoutLength", 150, {3}, false, -1, nullptr},
        DecodeCase{"TextNoPayload", 150, {}, true, 2, nullptr},
        DecodeCase{"TextEndsAtNul", 150, {3, 0, 'A', 0, 'B'}, false, -1, "150 text=A"},
        // commit
        DecodeCase{"Commit",
                   190,
                   {0xC4, 0xA9, 1, 0, 0x44, 0x33, 0x22, 0x11},
                   false,
                   -1,
                   "190 size=108996 crc=287454020"},
        DecodeCase{"CommitShort", 190, {1, 2, 3, 4, 5, 6, 7}, false, -1, nullptr},
        // fragment
        DecodeCase{"Fragment", 192, {0, 4, 0, 0, 2, 0, 0xAA, 0xBB}, false, -1, "192 offset=1024 data=AA BB"},
        DecodeCase{"FragmentEmpty", 192, {1, 0, 0, 0, 0, 0}, false, -1, "192 offset=1 data="},
        DecodeCase{"FragmentInnerLengthDisagrees", 192, {0, 4, 0, 0, 3, 0, 0xAA, 0xBB}, false, -1, nullptr},
        DecodeCase{"FragmentShorterThanItsHeader", 192, {0, 4, 0, 0, 0}, false, -1, nullptr},
        // settings: always accepted, the text ends at the first NUL or at the payload's end
        DecodeCase{"Settings", 201, {'a', '=', '1', 0}, false, -1, "201 text=a=1"},
        DecodeCase{"SettingsBytesAfterNul", 201, {'a', 0, 'b', 'c', 0}, false, -1, "201 text=a"},
        DecodeCase{"SettingsWithoutNul", 201, {'a', 'b'}, false, -1, "201 text=ab"},
        DecodeCase{"SettingsEmpty", 201, {}, true, 0, "201 text="},
        // state
        DecodeCase{"ReqState", 202, {0}, false, -1, "202 request=0"},
        DecodeCase{"ReqStateEmpty", 202, {}, false, -1, nullptr},
        DecodeCase{"ReqStateLong", 202, {0, 0}, false, -1, nullptr},
        DecodeCase{"VelsaState", 203, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, false, -1, "203 words=1,2,3"},
        DecodeCase{"VelsaState11", 203, Bytes(11), false, -1, nullptr},
        DecodeCase{"VelsaState13", 203, Bytes(13), false, -1, nullptr},
        // codes outside the table
        DecodeCase{"Unknown0", 0, {}, false, -1, nullptr},
        DecodeCase{"Unknown12", 12, {}, false, -1, nullptr},
        DecodeCase{"Unknown197", 197, {}, false, -1, nullptr},
        DecodeCase{"Unknown7FFF", 0x7FFF, {}, false, -1, nullptr},
        DecodeCase{"UnknownFFFF", 0xFFFF, {}, false, -1, nullptr}),
    CaseName());

// --- piecewise writing under a scripted room ---

struct RoomCase {
    const char* name;
    std::function<std::unique_ptr<AbstractMessage>()> make;
    std::vector<std::int32_t> rooms;   // room at the start of each call
    std::vector<std::int32_t> written; // bytes each call writes
};
void PrintTo(const RoomCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<std::int32_t> repeat(std::size_t n, std::int32_t v) {
    return std::vector<std::int32_t>(n, v);
}

class LimitedRoom : public testing::TestWithParam<RoomCase> {};

TEST_P(LimitedRoom, FrameGoesOutInPiecesAndWholeInTheEnd) {
    const RoomCase& c = GetParam();
    auto message = c.make();
    // The reference frame comes from a second object from the same maker, so the object under test
    // starts untouched.
    const Bytes expected = wholeFrame(*c.make());
    ScriptedOutput out;
    for (std::size_t call = 0; call < c.rooms.size(); ++call) {
        out.startCall(c.rooms[call]);
        const bool last = call + 1 == c.rooms.size();
        // writeTo reports true only on the call that finishes the trailer; every earlier call must
        // report false.
        EXPECT_EQ(message->writeTo(out), last) << "call " << call;
        EXPECT_EQ(out.writtenInCall(), c.written[call]) << "call " << call;
        EXPECT_FALSE(message->writeFailed());
    }
    EXPECT_EQ(hex(out.bytes), hex(expected));
    // Back at the header: the same object writes the whole frame again.
    EXPECT_EQ(hex(wholeFrame(*message)), hex(expected));
}

// For "ab" the frame is 11 bytes: 4 header, 3 payload, 4 trailer. With room 3 nothing goes,
// because the header goes whole; after that header, body and trailer go one per call. With room 8,
// header and 3 body bytes go and the 4-byte trailer waits for a room of 4. Fragment data may go
// out a byte at a time, but the trailer never splits.
INSTANTIATE_TEST_SUITE_P(
    Writers, LimitedRoom,
    testing::Values(
        // 100 characters through an empty 64-byte queue: header and 60 bytes, then 41 and the trailer.
        RoomCase{"Settings100", [] { return settings(std::string(100, 'x')); }, {64, 64}, {64, 45}},
        RoomCase{"SettingsNoRoomForHeader", [] { return settings("ab"); }, {3, 4, 3, 4}, {0, 4, 3, 4}},
        RoomCase{"SettingsTrailerWaits", [] { return settings("ab"); }, {8, 3, 4}, {7, 0, 4}},
        // 1015 characters: a 1024-byte frame in sixteen full queues.
        RoomCase{"SettingsLong", [] { return settings(std::string(1015, 's')); }, repeat(16, 64),
                 repeat(16, 64)},
        // The fragment example: the 10-byte lead needs room 10, then the data byte by byte.
        RoomCase{"FragmentExample",
                 [] {
                     return fragment(0x400, {0xAA, 0xBB});
                 },
                 {9, 10, 1, 1, 3, 4},
                 {0, 10, 1, 1, 0, 4}},
        RoomCase{"FragmentEmptyGoesStraightToTrailer", [] { return fragment(0, {}); }, {13, 4}, {10, 4}},
        // 1024 data bytes: a 1038-byte frame, sixteen full queues and 14 bytes.
        RoomCase{"Fragment1024", [] { return fragment(0, Bytes(1024, 0x5A)); }, repeat(17, 64),
                 [] {
                     // 16 × 64 = 1024, plus the last 14, gives the 1038-byte frame: 4 header, 6
                     // lead, 1024 data, 4 trailer.
                     auto w = repeat(16, 64);
                     w.push_back(14);
                     return w;
                 }()},
        // Default writer: all or nothing.
        RoomCase{"SimpleNeedsEight", [] { return std::make_unique<ReqIdInfoMessage>(); }, {7, 8}, {0, 8}},
        RoomCase{"CommitNeedsSixteen", [] { return commit(1, 2); }, {15, 16}, {0, 16}}),
    CaseName());

TEST(LimitedRoom, ShortStreamWriteMarksTheFrameFailedAndStartsOver) {
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        // With room 64, 100 characters take one call for the header and first body piece and a
        // second call for the rest.
        SettingsMessage message(std::string(100, 'x'));
        ScriptedOutput out;
        out.failWrite(failing); // header, first body piece, second body piece
        bool done = false;
        // Stops once the writer reports failure; four calls are more than the two a clean write
        // needs.
        for (int call = 0; call < 4 && !done && !message.writeFailed(); ++call) {
            out.startCall(64);
            done = message.writeTo(out);
        }
        EXPECT_FALSE(done);
        EXPECT_TRUE(message.writeFailed());
        // The next attempt starts from the header and completes.
        out.bytes.clear();
        out.startCall(1000);
        EXPECT_TRUE(message.writeTo(out));
        EXPECT_FALSE(message.writeFailed());
        // Header 4, text 100 plus its NUL, trailer 4.
        EXPECT_EQ(out.bytes.size(), 4u + 101u + 4u);
        EXPECT_EQ(out.bytes[0], 0xC9);
    }
}

TEST(Messages, TooLongToFrameAreRefused) {
    SettingsMessage settingsMessage("old");
    // kMaxText characters plus the NUL make the largest payload, 0xFFFF.
    EXPECT_TRUE(settingsMessage.setText(std::string(SettingsMessage::kMaxText, 'a')));
    EXPECT_EQ(settingsMessage.payloadSize(), 0xFFFF);
    // One character more is refused and the earlier text is kept; here that text is kMaxText long.
    EXPECT_FALSE(settingsMessage.setText(std::string(SettingsMessage::kMaxText + 1, 'a')));
    EXPECT_EQ(settingsMessage.text().size(), SettingsMessage::kMaxText);

    DataFragmentMessage fragmentMessage;
    const Bytes big(DataFragmentMessage::kMaxData + 1);
    EXPECT_FALSE(fragmentMessage.setData(big.data(), big.size()));
    // kMaxData plus the 6 bytes of offset and length again fill 0xFFFF.
    EXPECT_TRUE(fragmentMessage.setData(big.data(), big.size() - 1));
    EXPECT_EQ(fragmentMessage.payloadSize(), 0xFFFF);
    // A null pointer with a non-zero size is refused.
    EXPECT_FALSE(fragmentMessage.setData(nullptr, 3));
}

TEST(Messages, SettingsTextEndsAtItsFirstNul) {
    SettingsMessage message(std::string("a=1\0b=2", 7));
    EXPECT_EQ(message.text(), "a=1");
    // The payload keeps only the part before the NUL and adds its own terminator.
    EXPECT_EQ(hex(message.payload()), "61 3D 31 00");
}

// --- CRC-32 and the byte cursor ---

TEST(Crc32, KnownValues) {
    EXPECT_EQ(computeCrc32("abc", 3), 0xCA6598D0u);
    EXPECT_EQ(computeCrc32("", 0), 0u);
    // A null pointer is accepted when the length is zero.
    EXPECT_EQ(computeCrc32(nullptr, 0), 0u);
    // Initial value 0 and no final XOR: not the zlib value (0x352441C2) of "abc".
    EXPECT_NE(computeCrc32("abc", 3), 0x352441C2u);
}

TEST(ByteBuffer, LittleEndianAndBounded) {
    std::uint8_t bytes[7] = {};
    morvik::util::ByteBuffer out(bytes, sizeof bytes);
    out.writeU16(0x1234);
    out.writeU32(0xA1B2C3D4);
    EXPECT_EQ(out.offset(), 6);
    // Needs 2 bytes with 1 left, so nothing is written, the offset stays 6 and byte 6 keeps its
    // zero.
    out.writeU16(0xFFFF); // one byte short: refused
    EXPECT_TRUE(out.overflowed());
    EXPECT_EQ(out.offset(), 6);
    EXPECT_EQ(hex(Bytes(bytes, bytes + 7)), "34 12 D4 C3 B2 A1 00");

    const std::uint8_t* view = bytes;
    // Built from a const pointer over the first 6 bytes, so reads end after the six written above.
    morvik::util::ByteBuffer in(view, 6);
    EXPECT_EQ(in.readU16(), 0x1234);
    EXPECT_EQ(in.readU32(), 0xA1B2C3D4u);
    EXPECT_FALSE(in.overflowed());
    // Reading past the end returns 0 and sets overflowed instead of reading byte 6.
    EXPECT_EQ(in.readU16(), 0);
    EXPECT_TRUE(in.overflowed());
    in.writeU16(1); // read-only view
    EXPECT_EQ(bytes[6], 0);
}

// --- a fake OS handle for the port's own steps ---

struct FakeHandleState {
    bool openResult = true;
    int openErrno = 0;
    bool getLineOk = true;
    bool setLineOk = true;
    bool setTimeoutsOk = true;
    int opens = 0;
    std::string openedPath;
    // These starting values differ from every value open() must write, so a recorded write shows
    // the port chose its own values instead of keeping what it read.
    velsa::platform::LineSettings line{115200, 7, 2, 2, 0};
    std::vector<velsa::platform::LineSettings> lineWrites;
    std::vector<velsa::platform::Timeouts> timeoutWrites;
    std::uint32_t inQueue = 0;
    std::uint32_t outQueue = 0;
    // Kept large so transfers complete; a smaller value makes reads and writes fall short.
    int transferLimit = 1 << 30; // reads and writes move at most this many bytes
    // Every timeout passed to waitForInput, to show whether the port reached the handle.
    std::vector<std::chrono::milliseconds> waits;
};

class FakeHandle : public velsa::platform::SerialHandle {
public:
    explicit FakeHandle(FakeHandleState& s) : s_(s) {}
    bool open(const std::string& path) override {
        ++s_.opens;
        s_.openedPath = path;
        // error() gives openErrno only after a failed open.
        error_ = s_.openResult ? 0 : s_.openErrno;
        open_ = s_.openResult;
        return open_;
    }
    bool isOpen() const override { return open_; }
    void close() override { open_ = false; }
    bool getLineSettings(velsa::platform::LineSettings& out) override {
        if (!s_.getLineOk)
            return fail(EIO);
        out = s_.line;
        return true;
    }
    bool setLineSettings(const velsa::platform::LineSettings& in) override {
        // Records the settings even when this step then fails.
        s_.lineWrites.push_back(in);
        // fail() stores the code for error() and returns false, so the result is success or
        // EINVAL.
        return s_.setLineOk || fail(EINVAL);
    }
    bool getTimeouts(velsa::platform::Timeouts& out) override {
        out = velsa::platform::Timeouts{5, 5, 5, 5, 5};
        return true;
    }
    bool setTimeouts(const velsa::platform::Timeouts& in) override {
        s_.timeoutWrites.push_back(in);
        return s_.setTimeoutsOk || fail(EINVAL);
    }
    // A closed handle reports empty queues whatever the state holds.
    std::uint32_t pendingInput() override { return open_ ? s_.inQueue : 0; }
    std::uint32_t pendingOutput() override { return open_ ? s_.outQueue : 0; }
    // The data is dropped; only the count matters, capped by transferLimit.
    int write(const void*, int n) override { return std::min(n, s_.transferLimit); }
    int read(void* buffer, int n) override {
        const int k = std::min(n, s_.transferLimit);
        // Fills what it reads with 0x77, so a buffer still holding its own bytes shows no read
        // reached the handle.
        std::memset(buffer, 0x77, static_cast<std::size_t>(k));
        return k;
    }
    bool waitForInput(std::chrono::milliseconds timeout) override {
        s_.waits.push_back(timeout);
        // Input is ready exactly when inQueue is non-zero.
        return s_.inQueue > 0;
    }
    int error() const override { return error_; }

private:
    bool fail(int e) {
        error_ = e;
        return false;
    }
    FakeHandleState& s_;
    bool open_ = false;
    int error_ = 0;
};

class PortSetUp : public testing::Test {
protected:
    std::unique_ptr<VCOM_Port> makePort(const std::string& name = "ttyACM7") {
        // Each port gets a new FakeHandle over the fixture's single state, so all ports in a test
        // share its counts and settings.
        return std::make_unique<VCOM_Port>(name, std::make_unique<FakeHandle>(state));
    }
    FakeHandleState state;
    velsa::platform::ScriptedDialogs boxes;
    // scoped takes boxes by reference, so boxes must be declared above it; members are built in
    // declaration order.
    velsa::platform::ScopedDialogs scoped{boxes};
};

TEST_F(PortSetUp, OpenAppliesTheFixedLineSettingsAndTimeouts) {
    // The literal is \\.\ttyACM7, yet open() still reaches the platform's path for the bare name.
    auto port = makePort("\\\\.\\ttyACM7");
    ASSERT_TRUE(port->open());
    EXPECT_EQ(state.openedPath, velsa::platform::devicePathFor("ttyACM7"));
    ASSERT_EQ(state.lineWrites.size(), 1u);
    const auto& line = state.lineWrites[0];
    // None of these fixed values match the 115200/7/2/2/0 the fake reports first.
    EXPECT_EQ(line.baudRate, 9600u);
    EXPECT_EQ(line.byteSize, 8);
    EXPECT_EQ(line.parity, 0);
    EXPECT_EQ(line.stopBits, 0);
    EXPECT_EQ(line.rtsControl, 1);
    ASSERT_EQ(state.timeoutWrites.size(), 1u);
    const auto& t = state.timeoutWrites[0];
    EXPECT_EQ(t.readInterval, 0u);
    EXPECT_EQ(t.readTotalMultiplier, 1u);
    EXPECT_EQ(t.readTotalConstant, 1000u);
    EXPECT_EQ(t.writeTotalMultiplier, 1u);
    EXPECT_EQ(t.writeTotalConstant, 1000u);
    // A successful open shows no box.
    EXPECT_TRUE(boxes.shown().empty());

    // Already open: nothing is done again.
    EXPECT_TRUE(port->open());
    // The handle was opened once and the line settings written once.
    EXPECT_EQ(state.opens, 1);
    EXPECT_EQ(state.lineWrites.size(), 1u);
}

TEST_F(PortSetUp, NamesOfEveryFormReachTheSamePath) {
    // The platform's device path for a bare name: /dev/ttyACM7 on POSIX, \\.\ttyACM7 on Windows.
    const std::string path = velsa::platform::devicePathFor("ttyACM7");
    for (const std::string& name : {std::string("ttyACM7"), std::string("\\\\.\\ttyACM7"), path}) {
        auto port = makePort(name);
        ASSERT_TRUE(port->open());
        EXPECT_EQ(state.openedPath, path) << name;
    }
    // A new name takes effect at the next open after a close.
    auto port = makePort("ttyACM7");
    ASSERT_TRUE(port->open());
    port->setName("ttyUSB1");
    // A rename while open does nothing yet: open() returns true and the path stays.
    EXPECT_TRUE(port->open());
    EXPECT_EQ(state.openedPath, path);
    port->close();
    // After the close, the new name is used.
    ASSERT_TRUE(port->open());
    EXPECT_EQ(state.openedPath, velsa::platform::devicePathFor("ttyUSB1"));
}

TEST_F(PortSetUp, FailedOpenShowsNothingAndKeepsTheReason) {
    state.openResult = false;
    state.openErrno = ENOENT;
    auto port = makePort();
    EXPECT_FALSE(port->open());
    EXPECT_FALSE(port->isOpen());
    // lastError keeps the handle's code from the failed open.
    EXPECT_EQ(port->lastError(), ENOENT);
    EXPECT_TRUE(boxes.shown().empty());
}

struct SetUpFailure {
    const char* name;
    // Turns off one step of the fake before the port is made.
    void (*breakIt)(FakeHandleState&);
    const char* text;
    const char* caption;
};
void PrintTo(const SetUpFailure& c, std::ostream* out) {
    *out << c.name;
}

class PortSetUpFailures : public PortSetUp, public testing::WithParamInterface<SetUpFailure> {};

TEST_P(PortSetUpFailures, ShowTheirBoxAndLeaveThePortClosed) {
    GetParam().breakIt(state);
    auto port = makePort();
    EXPECT_FALSE(port->open());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, GetParam().text);
    EXPECT_EQ(boxes.shown()[0].caption, GetParam().caption);
    EXPECT_EQ(boxes.shown()[0].buttons, velsa::platform::Buttons::Ok);
    // Each box has only an OK button and no owner window.
    EXPECT_EQ(boxes.shown()[0].owner, nullptr);
    EXPECT_NE(port->lastError(), 0);
    // Not left open unconfigured: the next open tries again (and says so again) instead of reporting
    // success on a port without its settings.
    EXPECT_FALSE(port->isOpen());
    EXPECT_FALSE(port->open());
    // opens counts handle opens: one for each port open, both failing after the handle itself
    // opened.
    EXPECT_EQ(state.opens, 2);
    EXPECT_EQ(boxes.shown().size(), 2u);
}

// The three cases fail reading the line state, writing the line settings and writing the timeouts;
// each has its own box text and caption.
INSTANTIATE_TEST_SUITE_P(
    Steps, PortSetUpFailures,
    testing::Values(SetUpFailure{"LineState", [](FakeHandleState& s) { s.getLineOk = false; },
                                 "Статус порта не досупен", "Error"},
                    SetUpFailure{"LineSettings", [](FakeHandleState& s) { s.setLineOk = false; },
                                 "Параметры порта 9600, 8, Parity 0, StopBits 1",
                                 "Параметры порта не устанавливаются"},
                    SetUpFailure{"Timeouts", [](FakeHandleState& s) { s.setTimeoutsOk = false; },
                                 "Параметры порта 9600, 8, Parity 0, StopBits 1",
                                 "Параметры таймаута не устанавливаются"}),
    CaseName());

TEST_F(PortSetUp, StreamsOnAClosedPort) {
    auto port = makePort();
    VCOMInputStream in(port.get());
    VCOMOutputStream out(port.get());
    // Non-zero queues that a closed port must still report as empty.
    state.inQueue = 5;
    state.outQueue = 5;
    EXPECT_EQ(in.available(), 0);
    EXPECT_TRUE(in.isEmpty());
    EXPECT_EQ(out.room(), 0);
    EXPECT_TRUE(out.isDrained());
    EXPECT_EQ(port->pendingOutput(), 0u);
    std::uint8_t buffer[4] = {1, 2, 3, 4};
    // Read and write on a closed port return -1 and leave the buffer as it was.
    EXPECT_EQ(in.read(buffer, 4), -1);
    EXPECT_EQ(out.write(buffer, 4), -1);
    EXPECT_EQ(hex(Bytes(buffer, buffer + 4)), "01 02 03 04");
    EXPECT_FALSE(port->waitForInput(std::chrono::milliseconds(50)));
    // waitForInput returns false without reaching the handle.
    EXPECT_TRUE(state.waits.empty());
    port->close();
    // Closing a port that is already closed is allowed and leaves it closed.
    port->close();
    EXPECT_FALSE(port->isOpen());
}

TEST_F(PortSetUp, StreamsOnAnOpenPort) {
    auto port = makePort();
    VCOMInputStream in(port.get());
    VCOMOutputStream out(port.get());
    // Opening through the output stream opens the shared port, which the input stream then sees as
    // open.
    ASSERT_TRUE(out.open());
    EXPECT_TRUE(in.isOpen());

    struct QueueCase {
        std::uint32_t queued;
        std::int32_t room;
    };
    // Room is 64 less the queued bytes, floored at 0, so 10 queued leaves 54 and a queue of
    // 0xFFFFFFFF still gives 0.
    for (auto [queued, room] : {QueueCase{0, 64}, QueueCase{10, 54}, QueueCase{63, 1}, QueueCase{64, 0},
                                QueueCase{70, 0}, QueueCase{0xFFFFFFFF, 0}}) {
        state.outQueue = queued;
        EXPECT_EQ(out.room(), room) << queued;
    }
    state.outQueue = 0;
    EXPECT_TRUE(out.isDrained());
    state.inQueue = 3;
    EXPECT_EQ(in.available(), 3);
    EXPECT_FALSE(in.isEmpty());

    std::uint8_t buffer[8] = {};
    // A zero-length write returns 0.
    EXPECT_EQ(out.write(buffer, 0), 0);
    EXPECT_EQ(out.write(buffer, 8), 8);
    EXPECT_EQ(in.read(buffer, 8), 8);
    state.transferLimit = 5;
    // When the handle moves only 5 of 8 bytes, both streams return -2 for the short transfer.
    EXPECT_EQ(out.write(buffer, 8), -2);
    EXPECT_EQ(in.read(buffer, 8), -2);

    EXPECT_TRUE(port->waitForInput(std::chrono::milliseconds(30)));
    ASSERT_EQ(state.waits.size(), 1u);
    EXPECT_EQ(state.waits[0], std::chrono::milliseconds(30));

    in.close();
    // Closing the input stream closes the port the output stream shares.
    EXPECT_FALSE(out.isOpen());
}

// --- splitting the version text ---

struct VersionCase {
    const char* name;
    std::string text;
    std::string type, version, remainder;
};
void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << c.name;
}

class VersionSplit : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionSplit, FillsEachFieldWithinItsSize) {
    FakeHandleState state;
    B220_Device device(std::make_unique<VCOM_Port>("x", std::make_unique<FakeHandle>(state)));
    VersionRecord record;
    // Filled with 0xEE so any byte parseVersionInfo leaves unset shows up in the checks below.
    std::memset(&record, 0xEE, sizeof record);
    device.parseVersionInfo(record, GetParam().text);

    auto field = [](const char* f, std::size_t size) {
        // Every field ends with its NUL, and every byte after the text is zero.
        const std::size_t n = strnlen(f, size);
        // n < size: the text must leave room for its NUL.
        EXPECT_LT(n, size);
        for (std::size_t i = n; i < size; ++i)
            EXPECT_EQ(f[i], '\0') << "byte " << i;
        return std::string(f, n);
    };
    EXPECT_EQ(field(record.type, sizeof record.type), GetParam().type);
    EXPECT_EQ(field(record.version, sizeof record.version), GetParam().version);
    EXPECT_EQ(field(record.remainder, sizeof record.remainder), GetParam().remainder);
}

// The text splits at its first two line feeds into type, version and remainder, and a NUL ends the
// text. The fields hold 47, 15 and 31 characters before their NUL, so longer parts are cut to
// those lengths.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionSplit,
    testing::Values(
        VersionCase{"ThreeParts", "VelsaR2\n000.047\nApr 17 2020", "VelsaR2", "000.047", "Apr 17 2020"},
        VersionCase{"RemainderKeepsLaterLineFeeds", "T\nV\nR1\nR2", "T", "V", "R1\nR2"},
        VersionCase{"EmptyParts", "\n\n", "", "", ""}, VersionCase{"Empty", "", "", "", ""},
        VersionCase{"NoLineFeed", "VelsaR2", "VelsaR2", "", ""},
        VersionCase{"OneLineFeed", "VelsaR2\n000.047", "VelsaR2", "000.047", ""},
        VersionCase{"EndsAtNul", std::string("T\nV\nR\0junk", 10), "T", "V", "R"},
        VersionCase{"LongestThatFit",
                    std::string(47, 't') + "\n" + std::string(15, 'v') + "\n" + std::string(31, 'r'),
                    std::string(47, 't'), std::string(15, 'v'), std::string(31, 'r')},
        VersionCase{"TooLongPartsAreCut",
                    std::string(60, 't') + "\n" + std::string(20, 'v') + "\n" + std::string(40, 'r'),
                    std::string(47, 't'), std::string(15, 'v'), std::string(31, 'r')},
        VersionCase{"TooLongWithoutLineFeed", std::string(200, 't'), std::string(47, 't'), "", ""}),
    CaseName());

TEST(DeviceConstants, ReplyTimeouts) {
    EXPECT_EQ(B220_Device::kDefaultReplyTimeoutMs, 4000u);
    EXPECT_EQ(B220_Device::kFirmwareBeginTimeoutMs, 10000u);
    EXPECT_EQ(B220_Device::kWaveBeginTimeoutMs, 20000u);
    // 1016 payload bytes plus the 4-byte header and 4-byte trailer make 1024, the frame size
    // SettingsLong fills.
    EXPECT_EQ(kMaxReceivedPayload, 1016);
    FakeHandleState state;
    B220_Device device(std::make_unique<VCOM_Port>("x", std::make_unique<FakeHandle>(state)));
    // A new device starts with the default reply timeout.
    EXPECT_EQ(device.replyTimeout(), 4000u);
}

TEST(DeviceRequests, TooLongToFrameSendNothing) {
    FakeHandleState state;
    B220_Device device(std::make_unique<VCOM_Port>("x", std::make_unique<FakeHandle>(state)));
    // Refused before anything is sent.
    EXPECT_EQ(device.writeSettings(std::string(SettingsMessage::kMaxText + 1, 'a')), kResultBadRequest);
    const Bytes big(0xFFFF);
    // 0xFFFF data bytes exceed kMaxData, which leaves 6 bytes of the 0xFFFF payload for offset and
    // length.
    EXPECT_EQ(device.sendDataFragment(big.data(), 0, 0xFFFF), kResultBadRequest);
    // opens stays 0: neither refused request reached the handle.
    EXPECT_EQ(state.opens, 0);
}

} // namespace
