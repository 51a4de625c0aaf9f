#pragma once
// A DBC file held in memory: the messages and signals the CAN monitor uses, with every statement
// it does not use kept as it was read, so a person's file is written back whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velsa::can::dbc {

inline constexpr std::uint32_t kExtendedFlag = 0x80000000u;
inline constexpr std::uint32_t kMaxStandardId = 0x7FF;
inline constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;
inline constexpr unsigned kMaxMessageLength = 64; // CAN FD
inline constexpr unsigned kMaxSignalLength = 64;
inline constexpr const char* kCycleTimeAttribute = "GenMsgCycleTime";
inline constexpr const char* kNoNode = "Vector__XXX";

enum class ByteOrder : std::uint8_t { Motorola = 0, Intel = 1 }; // @0 and @1

struct ValueText {
    std::int64_t value = 0;
    std::string text;
    bool operator==(const ValueText&) const = default;
};

struct Signal {
    std::string name;
    unsigned start = 0; // as the file writes it: Intel the lowest bit, Motorola the highest
    unsigned length = 1;
    ByteOrder order = ByteOrder::Intel;
    bool isSigned = false;
    double factor = 1;
    double offset = 0;
    double minimum = 0;
    double maximum = 0;
    std::string unit;
    std::vector<std::string> receivers;
    bool multiplexer = false;               // M
    std::optional<unsigned> multiplexValue; // mN: shown only while the multiplexer reads N
    // A mark where M or mN stands that says neither (a lone m): written back as read; which frames
    // carry the signal is unknown, so it is not decoded.
    std::string unreadMark;
    std::string comment;
    std::vector<ValueText> values; // VAL_, in the file's order
    std::uint32_t key = 0;         // stable within a Database, for rename and removal

    // The bits of the frame it covers (bit i of byte i / 8 as bit i % 8), up to 64 bytes.
    // False when a bit falls outside `bytes` bytes, or the length is not 1 to 64 bits.
    bool bits(unsigned bytes, std::vector<unsigned>* positions = nullptr) const;
    const std::string* valueText(std::int64_t raw) const;
};

struct Message {
    std::uint32_t id = 0; // without the extended flag
    bool extended = false;
    bool flagless = false; // an extended id the file wrote without the flag, and is written back so
    std::string name;
    unsigned length = 8;
    std::string transmitter = kNoNode;
    std::vector<Signal> signalList;
    std::string comment;
    std::optional<std::int64_t> cycleTime; // ms, GenMsgCycleTime

    // The id as a DBC writes it: with the flag for extended ids, unless the file had it without
    // (its other statements name the message so).
    std::uint32_t fileId() const { return extended && !flagless ? (id | kExtendedFlag) : id; }
    Signal* findSignal(std::string_view name);
    const Signal* findSignal(std::string_view name) const;
};

enum class TextEncoding : std::uint8_t { Utf8, Cp1252, Cp1251 };

// A statement of the file in its place: kept text, or a reference to what the model writes there.
struct Statement {
    enum class Kind : std::uint8_t {
        Kept,           // written back as read
        Version,        // VERSION
        Nodes,          // BU_
        Message,        // a BO_ block with its SG_ lines
        MessageComment, // CM_ BO_
        SignalComment,  // CM_ SG_
        CycleTime,      // BA_ "GenMsgCycleTime" BO_
        Values,         // VAL_
    };
    Kind kind = Kind::Kept;
    std::string text;          // Kept: the statement's text, line ends as LF
    std::uint64_t message = 0; // messageKey() of the message
    std::uint32_t signal = 0;  // Signal::key
    // The order rank of the statement's keyword (for placing new statements).
    int rank = 0;
};

inline std::uint64_t messageKey(std::uint32_t id, bool extended) {
    return (std::uint64_t{extended} << 32) | id;
}

struct Database {
    std::string version;
    std::vector<std::string> nodes;
    std::vector<Message> messages; // in the file's order; new ones at the end
    std::vector<Statement> statements;
    TextEncoding encoding = TextEncoding::Cp1252;
    bool crlf = true;
    bool cycleTimeDefined = false; // BA_DEF_ BO_ "GenMsgCycleTime" is in the file
    std::uint32_t nextKey = 1;

    Message* find(std::uint32_t id, bool extended);
    const Message* find(std::uint32_t id, bool extended) const;
    // Adds a message (or returns the existing one).
    Message& addMessage(std::uint32_t id, bool extended, std::string name, unsigned length);
    bool removeMessage(std::uint32_t id, bool extended);
    // Adds a signal with a fresh key; the name is not checked here.
    Signal& addSignal(Message& message, Signal signal);
    bool removeSignal(Message& message, std::string_view name);
    std::size_t signalCount() const;
};

// A new file: VERSION, the usual NS_ list, BS_ and BU_; CR LF, Windows-1252 unless a name needs UTF-8.
Database makeDatabase();

// A fault in a file: the line (1-based; 0 for the file as a whole) and what was expected. A
// warning is one too: a statement read but doubtful.
struct DbcError {
    std::size_t line = 0;
    std::string what;
    bool operator==(const DbcError&) const = default;
};

// Reads a DBC file's bytes: UTF-8 (with or without a BOM), Windows-1252 or cp1251 text, LF or CR LF.
// Text that cannot be read is refused whole: *error says where and the result is empty. A statement
// that reads but is doubtful (a signal past its message, a duplicate name or id, an id over 29 bits,
// a value table or comment for what the file does not hold, a malformed comment, value table or
// attribute, a multiplexer mark that is none) is a warning in *warnings, in the order of the file,
// and is kept: in the model where it can be, else as text, written back as read.
std::optional<Database> readDbc(std::string_view bytes, DbcError* error = nullptr,
                                std::vector<DbcError>* warnings = nullptr);
inline constexpr std::size_t kMaxDbcFileBytes = 64u << 20;
// Reads a file (UTF-8 path); a file above kMaxDbcFileBytes, or no file at all, is refused unread.
std::optional<Database> loadDbc(const std::string& path, DbcError* error = nullptr,
                                std::vector<DbcError>* warnings = nullptr);

// The file's text in its encoding (UTF-8 when it cannot hold a name or comment) and line ends.
std::string writeDbc(const Database& db);
// Written whole to a temporary file and renamed over `path`; false with the reason in *why.
bool saveDbc(const Database& db, const std::string& path, std::string* why = nullptr);

// A name every DBC tool accepts: a letter or underscore, then letters, digits or underscores (ASCII).
bool isDbcIdentifier(std::string_view name);
// A DBC name for any text: Cyrillic transliterated, other characters as underscores.
std::string dbcIdentifierFor(std::string_view utf8);

// Numbers as the writer and `velsa dbc show` print them: the shortest form that reads back the same.
std::string formatNumber(double value);

} // namespace velsa::can::dbc
