// DBC files read, refused, edited and written back; checked against canmatrix where it is installed.
#include "can/dbc/dbc.h"
#include "can/dbc/dbc_decoder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../../support/temp_folder.h"

namespace velsa::can::dbc {
namespace {

using velsa::testing::readBytes;
using velsa::testing::TempFolder;
using velsa::testing::writeBytes;

const std::string kData = VELSA_DBC_DATA_DIR;

Database load(const std::string& name) {
    DbcError error;
    auto db = loadDbc(kData + "/" + name, &error);
    EXPECT_TRUE(db) << name << ":" << error.line << ": " << error.what;
    return db ? std::move(*db) : Database{};
}

// A file read and written, and what was written read again; empty (the test fails) where either
// read refuses it.
struct RoundTrip {
    std::string written;
    Database again;
};
std::optional<RoundTrip> writtenAndReadAgain(const std::string& file) {
    const auto db = readDbc(file);
    if (!db) {
        ADD_FAILURE() << "refused:\n" << file;
        return std::nullopt;
    }
    RoundTrip r{writeDbc(*db), {}};
    DbcError error;
    auto again = readDbc(r.written, &error);
    if (!again) {
        ADD_FAILURE() << error.line << ": " << error.what << "\n" << r.written;
        return std::nullopt;
    }
    r.again = std::move(*again);
    return r;
}

const Signal& signalOf(const Database& db, std::uint32_t id, bool extended, const std::string& name) {
    const Message* m = db.find(id, extended);
    if (!m)
        throw std::runtime_error("no message " + std::to_string(id));
    const Signal* s = m->findSignal(name);
    if (!s)
        throw std::runtime_error("no signal " + name);
    return *s;
}

// What the fixtures hold, signal by signal.
struct SignalCase {
    const char* file;
    std::uint32_t id;
    bool extended;
    const char* message;
    unsigned messageLength;
    std::optional<std::int64_t> cycleTime;
    const char* signal;
    unsigned start, length;
    ByteOrder order;
    bool isSigned;
    double factor, offset;
    const char* unit;
    const char* comment;
    std::size_t values;
    const char* multiplex; // "", "M" or "mN"
};

class ReadSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ReadSignal, HoldsWhatTheFileSays) {
    const SignalCase& c = GetParam();
    const Database db = load(c.file);
    const Message* m = db.find(c.id, c.extended);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, c.message);
    EXPECT_EQ(m->length, c.messageLength);
    EXPECT_EQ(m->cycleTime, c.cycleTime);
    const Signal& s = signalOf(db, c.id, c.extended, c.signal);
    EXPECT_EQ(s.start, c.start);
    EXPECT_EQ(s.length, c.length);
    EXPECT_EQ(s.order, c.order);
    EXPECT_EQ(s.isSigned, c.isSigned);
    EXPECT_DOUBLE_EQ(s.factor, c.factor);
    EXPECT_DOUBLE_EQ(s.offset, c.offset);
    EXPECT_EQ(s.unit, c.unit);
    EXPECT_EQ(s.comment, c.comment);
    EXPECT_EQ(s.values.size(), c.values);
    std::string mux = s.multiplexValue ? "m" + std::to_string(*s.multiplexValue) : "";
    if (s.multiplexer)
        mux += "M";
    EXPECT_EQ(mux, c.multiplex);
}

constexpr auto I = ByteOrder::Intel;
constexpr auto M = ByteOrder::Motorola;

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReadSignal,
    ::testing::Values(
        // Windows-1252, CR LF: Intel and Motorola, signed, value tables, a unit and a comment in 1252.
        SignalCase{"body.dbc", 0x2C1, false, "Doors", 8, 100, "DriverDoor", 3, 1, I, false, 1, 0, "",
                   "Driver's door (T\xC3\xBCr)", 2, ""},
        SignalCase{"body.dbc", 0x2C1, false, "Doors", 8, 100, "Temperature", 16, 8, I, true, 0.5, -10,
                   "\xC2\xB0"
                   "C",
                   "", 0, ""},
        SignalCase{"body.dbc", 0x420, false, "Engine", 8, 20, "Rpm", 7, 16, M, false, 0.25, 0, "rpm", "", 0,
                   ""},
        SignalCase{"body.dbc", 0x420, false, "Engine", 8, 20, "Torque", 23, 12, M, true, 0.1, 0, "Nm", "", 0,
                   ""},
        SignalCase{"body.dbc", 0x420, false, "Engine", 8, 20, "Gear", 51, 4, M, false, 1, 0, "", "", 3, ""},
        // Extended: with the flag, and an id above 0x7FF without it.
        SignalCase{"body.dbc", 0x18FEF1FE, true, "Diag", 8, std::nullopt, "Counter", 0, 8, I, false, 1, 0, "",
                   "", 0, ""},
        SignalCase{"body.dbc", 0x1234, true, "LooseExtended", 4, std::nullopt, "Level", 0, 32, I, false,
                   0.001, 0, "V", "", 0, ""},
        // UTF-8, LF: multiplexing, a Russian comment, a CAN FD message of 64 bytes.
        SignalCase{"mux.dbc", 0x600, false, "Telemetry", 8, 50, "Page", 0, 8, I, false, 1, 0, "", "", 2, "M"},
        SignalCase{"mux.dbc", 0x600, false, "Telemetry", 8, 50, "Speed", 8, 16, I, false, 0.01, 0, "km/h",
                   "\xD0\xA1\xD0\xBA\xD0\xBE\xD1\x80\xD0\xBE\xD1\x81\xD1\x82\xD1\x8C "
                   "\xD0\xB0\xD0\xB2\xD1\x82\xD0\xBE"
                   "\xD0\xBC\xD0\xBE\xD0\xB1\xD0\xB8\xD0\xBB\xD1\x8F",
                   0, "m1"},
        SignalCase{"mux.dbc", 0x600, false, "Telemetry", 8, 50, "Odometer", 8, 32, I, false, 0.1, 0, "km", "",
                   0, "m2"},
        SignalCase{"mux.dbc", 0x601, false, "FdStatus", 64, std::nullopt, "Tail", 504, 8, I, false, 1, 0, "",
                   "", 0, ""},
        // cp1251, CR LF.
        SignalCase{
            "salon-cp1251.dbc", 0x321, false, "Salon", 2, std::nullopt, "Light", 0, 1, I, false, 1, 0, "",
            "\xD0\xA1\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xB2 \xD1\x81\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xBD\xD0\xB5", 2,
            ""},
        SignalCase{"salon-cp1251.dbc", 0x321, false, "Salon", 2, std::nullopt, "Heater", 1, 3, I, false, 1, 0,
                   "\xD1\x81\xD1\x82\xD1\x83\xD0\xBF\xD0\xB5\xD0\xBD\xD1\x8C", "", 0, ""}));

TEST(DbcFile, EncodingsAndLineEndsAreKept) {
    const struct {
        const char* file;
        TextEncoding encoding;
        bool crlf;
    } cases[] = {{"body.dbc", TextEncoding::Cp1252, true},
                 {"mux.dbc", TextEncoding::Utf8, false},
                 {"salon-cp1251.dbc", TextEncoding::Cp1251, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Database db = load(c.file);
        EXPECT_EQ(db.encoding, c.encoding);
        EXPECT_EQ(db.crlf, c.crlf);
        // Written back, the text is byte for byte what it reads as: same code page, same line ends.
        const std::string written = writeDbc(db);
        EXPECT_EQ(written.find("\r\n") != std::string::npos, c.crlf);
        const auto again = readDbc(written);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->encoding, c.encoding);
        EXPECT_EQ(writeDbc(*again), written);
    }
}

TEST(DbcFile, WrittenBackItKeepsWhatItDoesNotUse) {
    const std::string written = writeDbc(load("body.dbc"));
    for (const char* kept : {"VERSION \"1.2\"", "NS_ : \r\n\tNS_DESC_", "BU_: BCM ECU Dash",
                             "VAL_TABLE_ OnOff 1 \"On\" 0 \"Off\" ;", "BO_TX_BU_ 1056 : ECU,BCM;",
                             "BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\r\n SG_ Orphan",
                             "CM_ \"Body network of a test car\";", "CM_ BU_ BCM \"Body controller\";",
                             "CM_ BO_ 705 \"Door switches; sent on change\r\nand every 100 ms\";",
                             "BA_DEF_  \"BusType\" STRING ;", "BA_ \"GenSigStartValue\" SG_ 1056 Rpm 0;",
                             "SIG_VALTYPE_ 4660 Level : 0;", "BA_ \"GenMsgCycleTime\" BO_ 705 100;",
                             "VAL_ 1056 Gear 0 \"N\" 1 \"First\" 15 \"Invalid\" ;",
                             // the extended id without its flag is written as the file had it
                             "BO_ 4660 LooseExtended: 4 ECU"})
        EXPECT_NE(written.find(kept), std::string::npos) << kept;
    // Nothing defined twice.
    EXPECT_EQ(written.find("BA_DEF_ BO_ \"GenMsgCycleTime\""), std::string::npos);
}

// A cycle time that is no period in whole milliseconds is not used, and is written back as it was.
TEST(DbcFile, ACycleTimeThatIsNoPeriodStaysAsTheFileHasIt) {
    for (const char* value : {"2.07778e+32", "-5", "100.5"}) {
        const std::string statement = std::string("BA_ \"GenMsgCycleTime\" BO_ 256 ") + value + ";";
        const std::string file = "VERSION \"\"\n\nBU_: ECU\n\nBO_ 256 Ping: 1 ECU\n SG_ Level : 0|8@1+ (1,0) "
                                 "[0|255] \"\" Vector__XXX\n\n" +
                                 statement + "\n";
        const auto db = readDbc(file);
        ASSERT_TRUE(db) << value;
        EXPECT_FALSE(db->find(0x100, false)->cycleTime) << value;
        const std::string written = writeDbc(*db);
        EXPECT_NE(written.find(statement), std::string::npos) << value << "\n" << written;
        const auto again = readDbc(written);
        ASSERT_TRUE(again) << value;
        EXPECT_EQ(writeDbc(*again), written) << value;
    }
}

// Kept as it stands, a block of no frame loses the space after a bare SG_ when written: it is
// still the block's line when read again.
TEST(DbcFile, ABareSignalLineStaysInTheBlockOfNoFrame) {
    const std::string file =
        "VERSION \"\"\r\n\r\nBO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\r\n"
        " SG_ Orphan : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\r\n SG_ \n\r\n";
    const auto r = writtenAndReadAgain(file);
    ASSERT_TRUE(r);
    EXPECT_EQ(writeDbc(r->again), r->written);
}

// A second BU_ is written into the first one's line; the statement of no known keyword before it
// still ends where the comment after it begins.
TEST(DbcFile, AStatementOfNoKnownKeywordEndsAtACommentLine) {
    const std::string file = "VERSION \"\"\r\n\r\nBU_: A\r\n\r\nFOO_ x\r\nBU_: B\r\n// say \"hi\r\n";
    const auto r = writtenAndReadAgain(file);
    ASSERT_TRUE(r);
    EXPECT_NE(writeDbc(r->again).find("FOO_ x\r\n"), std::string::npos);
    EXPECT_NE(writeDbc(r->again).find("// say \"hi\r\n"), std::string::npos);
}

TEST(DbcFile, EditsAreWrittenWhereTheyBelong) {
    Database db = load("body.dbc");
    Message& doors = *db.find(0x2C1, false);
    // A signal named in Russian: an identifier for the name, the words kept as its comment (UTF-8
    // from then on, as Windows-1252 cannot hold them).
    Signal light;
    light.name = dbcIdentifierFor("\xD0\x9F\xD0\xBE\xD0\xB4\xD1\x81\xD0\xB2\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB0");
    light.comment = "\xD0\x9F\xD0\xBE\xD0\xB4\xD1\x81\xD0\xB2\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB0";
    light.start = 5;
    light.values = {{0, "Off"}, {1, "On"}};
    db.addSignal(doors, light);
    EXPECT_EQ(doors.signalList.back().name, "Podsvetka");
    ASSERT_TRUE(db.removeSignal(doors, "Trunk"));
    doors.name = "DoorSwitches";
    Message& added = db.addMessage(0x1ABCDEF0, true, "Climate", 6);
    added.cycleTime = 500;

    const std::string written = writeDbc(db);
    const auto back = readDbc(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->encoding, TextEncoding::Utf8);
    const Message* m = back->find(0x2C1, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "DoorSwitches");
    EXPECT_EQ(m->findSignal("Trunk"), nullptr);
    EXPECT_EQ(written.find("VAL_ 705 Trunk"), std::string::npos); // its value table went with it
    EXPECT_EQ(signalOf(*back, 0x2C1, false, "Podsvetka").comment, light.comment);
    EXPECT_EQ(signalOf(*back, 0x2C1, false, "Podsvetka").values.size(), 2u);
    ASSERT_NE(back->find(0x1ABCDEF0, true), nullptr);
    EXPECT_EQ(back->find(0x1ABCDEF0, true)->cycleTime, 500);
    // The new message follows the others, before the statements that come after messages.
    EXPECT_LT(written.find("BO_ 2596069104 Climate"), written.find("BO_TX_BU_ 1056"));
}

TEST(DbcFile, ANewFileDefinesTheCycleTimeAttribute) {
    Database db = makeDatabase();
    db.addMessage(0x100, false, "Ping", 2).cycleTime = 10;
    const std::string written = writeDbc(db);
    const auto back = readDbc(written);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->cycleTimeDefined);
    EXPECT_EQ(back->find(0x100, false)->cycleTime, 10);
    EXPECT_LT(written.find("BA_DEF_ BO_ \"GenMsgCycleTime\""), written.find("BA_ \"GenMsgCycleTime\""));
}

// Files refused: the line of the fault and what was expected.
struct Refusal {
    const char* name;
    std::string text;
    std::size_t line;
    const char* expected; // part of the message
};

class Refuse : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refuse, SaysTheLineAndWhatWasExpected) {
    const Refusal& c = GetParam();
    DbcError error;
    EXPECT_FALSE(readDbc(c.text, &error));
    EXPECT_EQ(error.line, c.line) << error.what;
    EXPECT_NE(error.what.find(c.expected), std::string::npos) << error.what;
}

const std::string kHead = "VERSION \"\"\n\nBS_:\n\nBU_: A\n\n";                         // 6 lines
const std::string kDoor = "BO_ 100 Door: 2 A\n SG_ Open : 0|1@1+ (1,0) [0|1] \"\" A\n"; // lines 7, 8

INSTANTIATE_TEST_SUITE_P(
    Faults, Refuse,
    ::testing::Values(
        Refusal{"UnterminatedString",
                kHead + kDoor + "CM_ SG_ 100 Open \"the door;\nVAL_ 100 Open 1 \"x\";\n", 9,
                "unterminated string"},
        // A malformed value table is kept as written, but not one whose string never ends.
        Refusal{"UnterminatedValueText", kHead + kDoor + "VAL_ 100 Open 0 \"shut ;\nBA_ x;\n", 9,
                "unterminated string"},
        Refusal{"UnterminatedUnit", kHead + "BO_ 1 M: 8 A\n SG_ S : 0|8@1+ (1,0) [0|1] \"km A\n", 8,
                "unterminated string"},
        Refusal{"StartBitOver32Bits", kHead + "BO_ 1 M: 8 A\n SG_ S : 4294967296|8@1+ (1,0) [0|1] \"\" A\n",
                8, "the start bit"},
        Refusal{"MessageLength65", kHead + "BO_ 1 M: 65 A\n", 7, "message length"},
        Refusal{"IdOver32Bits", kHead + "BO_ 4294967296 M: 8 A\n", 7, "the message id"},
        Refusal{"SignalOutsideMessage", kHead + " SG_ Open : 0|1@1+ (1,0) [0|1] \"\" A\n", 7, "BO_ before"},
        Refusal{"ByteOrderMissing", kHead + "BO_ 1 M: 8 A\n SG_ S : 0|8@+ (1,0) [0|1] \"\" A\n", 8,
                "byte order"},
        Refusal{"FactorNotANumber", kHead + "BO_ 1 M: 8 A\n SG_ S : 0|8@1+ (x,0) [0|1] \"\" A\n", 8,
                "the factor (a number)"},
        Refusal{"Junk", kHead + kDoor + "\n%%% ###\n", 10, "expected a keyword"},
        Refusal{"Binary", kHead + std::string("BO_ 1 M: 8 A\n\x01\x02\0\x03", 18), 8, "binary data"}),
    [](const auto& row) { return std::string(row.param.name); });

// Statements that read but are doubtful: the file is read, the statement warned with its line and
// kept, and the text written reads again with the same warnings.
class Warn : public ::testing::TestWithParam<Refusal> {};

TEST_P(Warn, SaysTheLineAndKeepsTheStatement) {
    const Refusal& c = GetParam();
    DbcError error;
    std::vector<DbcError> warnings;
    const auto db = readDbc(c.text, &error, &warnings);
    ASSERT_TRUE(db) << error.line << ": " << error.what;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].line, c.line) << warnings[0].what;
    EXPECT_NE(warnings[0].what.find(c.expected), std::string::npos) << warnings[0].what;
    const std::string written = writeDbc(*db);
    std::vector<DbcError> again;
    ASSERT_TRUE(readDbc(written, nullptr, &again)) << written;
    ASSERT_EQ(again.size(), 1u) << written;
    EXPECT_EQ(again[0].what, warnings[0].what);
    // Each line of the file but the head is written back.
    for (std::size_t at = kHead.size(); at < c.text.size();) {
        const std::size_t end = c.text.find('\n', at);
        const std::string line = c.text.substr(at, end - at);
        if (!line.empty()) {
            EXPECT_NE(written.find(line + "\n"), std::string::npos) << line << "\n" << written;
        }
        at = end + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Doubts, Warn,
    ::testing::Values(
        Refusal{"SignalPastIntelEnd", kHead + "BO_ 1 M: 2 A\n SG_ S : 12|8@1+ (1,0) [0|1] \"\" A\n", 8,
                "S (bits from 12, 8 long) runs past the 2 bytes of M"},
        Refusal{"SignalPastMotorolaEnd",
                kHead + "BO_ 1 M: 2 A\n SG_ S : 7|16@0+ (1,0) [0|1] \"\" A\n"
                        " SG_ T : 15|8@0+ (1,0) [0|1] \"\" A\n SG_ U : 8|2@0+ (1,0) [0|1] \"\" A\n",
                10, "U (bits from 8, 2 long) runs past"},
        Refusal{"StartBitPastAnyFrame",
                kHead + "BO_ 1 M: 8 A\n SG_ S : 4294967295|64@0+ (1,0) [0|1] \"\" A\n", 8, "runs past"},
        Refusal{"SignalLengthZero", kHead + "BO_ 1 M: 8 A\n SG_ S : 0|0@1+ (1,0) [0|1] \"\" A\n", 8,
                "signal length of 1 to 64 bits: S has 0"},
        Refusal{"SignalLength65", kHead + "BO_ 1 M: 64 A\n SG_ S : 0|65@1+ (1,0) [0|1] \"\" A\n", 8,
                "S has 65"},
        Refusal{"DuplicateId", kHead + kDoor + "\nBO_ 100 Again: 8 A\n", 10, "already message Door"},
        Refusal{"DuplicateExtendedId", kHead + "BO_ 2147485696 A: 8 A\n\nBO_ 2048 B: 8 A\n", 9,
                "already message A"},
        Refusal{"DuplicateSignal", kHead + kDoor + " SG_ Open : 1|1@1+ (1,0) [0|1] \"\" A\n", 9,
                "Open is already in Door"},
        Refusal{"ValuesForUnknownSignal", kHead + kDoor + "\nVAL_ 100 Closed 0 \"no\" ;\n", 10,
                "has no signal Closed"},
        Refusal{"ValuesForUnknownMessage", kHead + kDoor + "\nVAL_ 101 Open 0 \"no\" ;\n", 10,
                "message 101 is not in the file"},
        Refusal{"IdOver29Bits", kHead + "BO_ 536870912 M: 8 A\n", 7, "29 bits"},
        Refusal{"LoneMultiplexMark", kHead + "BO_ 1 M: 8 A\n SG_ S m : 0|8@1+ (1,0) [0|1] \"\" A\n", 8,
                "a multiplexer mark (M or mN): S has \"m\""},
        Refusal{"CommentOfTwoStrings", kHead + kDoor + "\nCM_ SG_ 100 Open \"a \"b\" c\";\n", 10,
                "a comment that cannot be read"},
        Refusal{"ValueWithoutText", kHead + kDoor + "\nVAL_ 100 Open 0 \"no\" 1 ;\n", 10,
                "a value table that cannot be read"},
        Refusal{"AttributeWithoutValue", kHead + kDoor + "\nBA_ \"GenMsgCycleTime\" BO_ 100 ;\n", 10,
                "an attribute that cannot be read"}),
    [](const auto& row) { return std::string(row.param.name); });

// Files as they are shared, each with doubtful statements of one kind (fixtures warn-*.dbc).
struct Doubt {
    std::size_t line;
    const char* what; // part of the warning
};
struct Frame {
    std::uint32_t id;
    std::vector<std::uint8_t> data;
    std::vector<std::string> decoded; // "MESSAGE.SIGNAL = VALUE" as `velsa can --dbc` prints them
};
struct DoubtfulFile {
    const char* file;
    std::vector<Doubt> warnings;
    std::vector<Frame> frames;
    // Messages and signals canmatrix reads otherwise: drops, or reads the warned statement its way.
    std::set<std::string> canmatrixOtherwise;
};

const DoubtfulFile kDoubtfulFiles[] = {
    {"warn-signal-bits.dbc",
     {{13, "NEW_SIGNAL_4 (bits from 56, 5 long) runs past the 8 bytes of Steering"},
      {14, "Spill (bits from 60, 8 long) runs past the 8 bytes"},
      {18, "Beyond (bits from 12, 8 long) runs past the 2 bytes of Short"},
      {22, "Track (bits from 200, 8 long) runs past the 24 bytes of FdRadar"},
      {25, "Empty has 0"},
      {26, "Wide has 65"}},
     {{0x500, {0x12, 0x34, 0, 0, 0, 0, 0, 0xFF}, {"Steering.Angle = 466.0 deg"}},
      // A frame longer than its message holds the signal that runs past it.
      {0x501, {0x05, 0xF0, 0x0F}, {"Short.Level = 5", "Short.Beyond = 127.5 V"}},
      {0x501, {0x05, 0xF0}, {"Short.Level = 5"}},
      {0x502, {0x10, 0x27, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {"FdRadar.Range = 100.00 m"}},
      {0x503, {0xFF, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {"Lengths.Byte = 7"}}},
     {}},
    {"warn-absent.dbc",
     {{17, "a comment on what the file holds: message 768 (Lights) has no signal Rear"},
      {18, "message 769 is not in the file"},
      {23, "a cycle time of a message of the file: message 770 is not in the file"},
      {26, "VAL_ for a signal of the file: message 768 (Lights) has no signal Rear"},
      {27, "message 771 is not in the file"}},
     {{0x300, {0x01}, {"Lights.Head = On", "Lights.Fog = 0"}}},
     {}},
    // The statements naming a block kept as text are kept with it, unwarned.
    {"warn-id-over-29-bits.dbc",
     {{11, "a message id of 29 bits at most: Diagnostic has 1075054137 (0x40140639)"},
      {14, "Flagged has 2684354560 (0xA0000000)"}},
     {{0x510, {0x02}, {"Wipers.Speed = Fast"}}},
     {"Flagged"}},
    {"warn-mux-mark.dbc",
     {{14, "a multiplexer mark (M or mN): Outside has \"m\"; kept as written, not decoded"},
      {15, "Fan has \"Mx\""}},
     {{0x520,
       {0x01, 0x14, 0x28, 0x35},
       {"Climate.Page = 1", "Climate.Inside = 10.0 C", "Climate.Blower = 3"}}},
     {"Outside", "Fan"}},
    {"warn-duplicates.dbc",
     {{13, "a signal name used once in a message: Heat is already in Seats"},
      {18, "a message id used once: 1025 (MirrorsAgain) is already message Mirrors"}},
     {{0x400, {0x03, 0x02}, {"Seats.Heat = High", "Seats.Heat = 2"}}, {0x401, {0x03}, {"Mirrors.Fold = 1"}}},
     {"MirrorsAgain"}},
    {"warn-malformed.dbc",
     {{16, "a comment that cannot be read, kept as written: expected ';' after the comment, found "
           "\"central\""},
      {17, "a comment that cannot be read, kept as written: expected the signal name"},
      {22, "an attribute that cannot be read, kept as written: expected the cycle time"},
      {24, "a value table that cannot be read, kept as written: expected the value's text"}},
     {{0x410, {0x07}, {"Doors.Lock = 1", "Doors.Window = Open"}}},
     {"Lock"}},
};

class Doubtful : public ::testing::TestWithParam<DoubtfulFile> {};

TEST_P(Doubtful, IsReadWarnedDecodedAndWrittenBackAsItWas) {
    const DoubtfulFile& c = GetParam();
    const std::string path = kData + "/" + c.file;
    DbcError error;
    std::vector<DbcError> warnings;
    const auto db = loadDbc(path, &error, &warnings);
    ASSERT_TRUE(db) << error.line << ": " << error.what;
    ASSERT_EQ(warnings.size(), c.warnings.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(warnings[i].line, c.warnings[i].line) << warnings[i].what;
        EXPECT_NE(warnings[i].what.find(c.warnings[i].what), std::string::npos) << warnings[i].what;
    }
    EXPECT_EQ(writeDbc(*db), readBytes(path));

    for (const Frame& f : c.frames) {
        SignalTracker tracker(*db);
        std::vector<std::string> decoded;
        EXPECT_TRUE(tracker.frame(f.id, false, f.data.data(), f.data.size(),
                                  [&](const Message& m, const Signal& s, std::int64_t raw) {
                                      decoded.push_back(m.name + "." + s.name + " = " +
                                                        valueWithUnit(s, raw));
                                  }));
        EXPECT_EQ(decoded, f.decoded) << std::hex << f.id;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Doubtful, ::testing::ValuesIn(kDoubtfulFiles), [](const auto& row) {
    std::string name;
    for (const char* p = row.param.file; *p && *p != '.'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
    }
    return name;
});

TEST(DbcFile, AFolderIsNoFile) {
    TempFolder dir;
    DbcError error;
    EXPECT_FALSE(loadDbc(dir.path().string(), &error));
    EXPECT_EQ(error.what, "a DBC file, found a folder");
}

TEST(DbcFile, ARefusedFileLeavesNothingLoaded) {
    DbcError error;
    EXPECT_FALSE(loadDbc(kData + "/does-not-exist.dbc", &error));
    EXPECT_EQ(error.line, 0u);
    EXPECT_NE(error.what.find("cannot be opened"), std::string::npos);
    // A file far larger than any DBC (sparse here) is refused unread.
    TempFolder dir;
    const auto huge = dir.path() / "huge.dbc";
    writeBytes(huge, "VERSION \"\"\n");
    std::filesystem::resize_file(huge, 100u << 20);
    EXPECT_FALSE(loadDbc(huge.string(), &error));
    EXPECT_NE(error.what.find("at most 64 MiB, found 100 MiB"), std::string::npos) << error.what;
}

struct IdentifierCase {
    const char* text;
    const char* identifier;
};

TEST(DbcNames, CyrillicIsTransliterated) {
    const IdentifierCase cases[] = {
        {"DriverDoor", "DriverDoor"},
        {"\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C "
         "\xD0\xB2\xD0\xBE\xD0\xB4\xD0\xB8\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8F",
         "Dver_voditelya"},                                       // Дверь водителя
        {"\xD0\xA9\xD1\x91\xD1\x82\xD0\xBA\xD0\xB0", "Shchetka"}, // Щётка
        {"2 \xD1\x81\xD0\xBA\xD0\xBE\xD1\x80\xD0\xBE\xD1\x81\xD1\x82\xD1\x8C", "_2_skorost"},
        {"  ", "_"},
        {"a-b.c", "a_b_c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dbcIdentifierFor(c.text), c.identifier) << c.text;
        EXPECT_TRUE(isDbcIdentifier(dbcIdentifierFor(c.text)));
    }
    EXPECT_FALSE(isDbcIdentifier("9lives"));
    EXPECT_FALSE(isDbcIdentifier("\xD0\x94"));
}

// canmatrix, written by others, reads our files as we do and writes files we read the same.
class Canmatrix : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system(("/usr/bin/python3 " + std::string(VELSA_CANMATRIX_SCRIPT) + " check >/dev/null 2>&1")
                            .c_str()) != 0)
            GTEST_SKIP() << "python3-canmatrix is not installed (scripts/setup-deps installs it)";
    }

    nlohmann::json dump(const std::string& path, const char* encoding) {
        const auto out = dir.path() / "dump.json";
        const std::string cmd = "/usr/bin/python3 " + std::string(VELSA_CANMATRIX_SCRIPT) + " dump '" + path +
                                "' " + encoding + " > '" + out.string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return nlohmann::json::parse(readBytes(out));
    }

    // Our reading of a file against canmatrix's, message by message and signal by signal in the
    // file's order, but for the messages and signals named in `otherwise`.
    void expectSame(const Database& ours, const nlohmann::json& theirs,
                    const std::set<std::string>& otherwise = {}) {
        std::size_t messages = 0;
        for (const auto& tm : theirs) {
            if (otherwise.count(tm["name"]))
                continue;
            const Message* m = ours.find(tm["id"], tm["extended"]);
            ASSERT_NE(m, nullptr) << tm["name"];
            ++messages;
            SCOPED_TRACE(m->name);
            EXPECT_EQ(m->name, tm["name"]);
            EXPECT_EQ(m->length, tm["length"]);
            EXPECT_EQ(m->cycleTime ? nlohmann::json(*m->cycleTime) : nlohmann::json(), tm["cycle_time"]);
            std::vector<const Signal*> ourSignals;
            for (const auto& s : m->signalList) {
                if (!otherwise.count(s.name))
                    ourSignals.push_back(&s);
            }
            std::vector<nlohmann::json> theirSignals;
            for (const auto& ts : tm["signals"]) {
                if (!otherwise.count(ts["name"]))
                    theirSignals.push_back(ts);
            }
            ASSERT_EQ(ourSignals.size(), theirSignals.size());
            for (std::size_t i = 0; i < ourSignals.size(); ++i) {
                const Signal* s = ourSignals[i];
                const nlohmann::json& ts = theirSignals[i];
                EXPECT_EQ(s->name, ts["name"]);
                EXPECT_EQ(s->start, ts["start"]) << s->name;
                EXPECT_EQ(s->length, ts["length"]) << s->name;
                EXPECT_EQ(s->order == ByteOrder::Intel ? "intel" : "motorola", ts["byte_order"]) << s->name;
                EXPECT_EQ(s->isSigned, ts["signed"]) << s->name;
                EXPECT_DOUBLE_EQ(s->factor, ts["factor"]) << s->name;
                EXPECT_DOUBLE_EQ(s->offset, ts["offset"]) << s->name;
                EXPECT_EQ(s->unit, ts["unit"]) << s->name;
                EXPECT_EQ(s->comment, ts["comment"]) << s->name;
                nlohmann::json values = nlohmann::json::object();
                for (const auto& v : s->values)
                    values[std::to_string(v.value)] = v.text;
                EXPECT_EQ(values, ts["values"]) << s->name;
                if (s->multiplexer)
                    EXPECT_EQ(ts["multiplex"], "Multiplexor") << s->name;
                else if (s->multiplexValue)
                    EXPECT_EQ(ts["multiplex"], *s->multiplexValue) << s->name;
                else
                    EXPECT_TRUE(ts["multiplex"].is_null()) << s->name;
            }
        }
        EXPECT_EQ(messages, static_cast<std::size_t>(
                                std::count_if(ours.messages.begin(), ours.messages.end(),
                                              [&](const Message& m) { return !otherwise.count(m.name); })));
    }

    TempFolder dir;
};

TEST_F(Canmatrix, ReadsOurFilesAsWeDo) {
    for (const char* name : {"body.dbc", "mux.dbc", "salon-cp1251.dbc"}) {
        SCOPED_TRACE(name);
        Database db = load(name);
        // Written as UTF-8, the code page canmatrix is then told; canmatrix reads extended ids only
        // with their flag.
        db.encoding = TextEncoding::Utf8;
        for (auto& m : db.messages)
            m.flagless = false;
        const auto path = dir.path() / "ours.dbc";
        std::string why;
        ASSERT_TRUE(saveDbc(db, path.string(), &why)) << why;
        expectSame(db, dump(path.string(), "utf-8"));
    }
}

// The doubtful files as canmatrix reads them, but for what it drops or reads its own way.
TEST_F(Canmatrix, ReadsTheDoubtfulFilesAsWeDo) {
    for (const DoubtfulFile& c : kDoubtfulFiles) {
        SCOPED_TRACE(c.file);
        const std::string path = kData + "/" + c.file;
        expectSame(load(c.file), dump(path, "utf-8"), c.canmatrixOtherwise);
    }
}

TEST_F(Canmatrix, WeReadItsFilesAsItDoes) {
    for (const char* name : {"body.dbc", "mux.dbc"}) {
        SCOPED_TRACE(name);
        Database db = load(name);
        db.encoding = TextEncoding::Utf8;
        for (auto& m : db.messages)
            m.flagless = false;
        const auto ours = dir.path() / "ours.dbc";
        const auto theirs = dir.path() / "theirs.dbc";
        ASSERT_TRUE(saveDbc(db, ours.string()));
        const std::string cmd = "/usr/bin/python3 " + std::string(VELSA_CANMATRIX_SCRIPT) + " convert '" +
                                ours.string() + "' '" + theirs.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        DbcError error;
        const auto back = loadDbc(theirs.string(), &error);
        ASSERT_TRUE(back) << error.line << ": " << error.what;
        expectSame(*back, dump(ours.string(), "utf-8"));
        EXPECT_EQ(back->messages.size(), db.messages.size());
    }
}

} // namespace
} // namespace velsa::can::dbc
