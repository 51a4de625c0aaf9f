// Reading a DBC file: the statements the monitor uses into the model, every other one kept as text.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "can/dbc/dbc.h"
#include "can/dbc/dbc_text.h"
#include "platform/file_check.h"

namespace velsa::can::dbc {

namespace {

// The longest GenMsgCycleTime taken as a period: the attribute is a 32-bit INT.
constexpr double kLongestCycleTime = 2147483647.0;

struct Fault {
    std::size_t pos;
    std::string what;
};

// Where each statement's keyword ranks in a DBC's usual order (new statements go after the last
// one of their rank or below).
int keywordRank(std::string_view k) {
    static const std::pair<std::string_view, int> kRanks[] = {
        {"VERSION", 0},
        {"NS_", 1},
        {"BS_", 2},
        {"BU_", 3},
        {"VAL_TABLE_", 4},
        {"BO_", 5},
        {"BO_TX_BU_", 6},
        {"EV_", 7},
        {"ENVVAR_DATA_", 8},
        {"SGTYPE_", 9},
        {"CM_", 10},
        {"BA_DEF_", 11},
        {"BA_DEF_SGTYPE_", 11},
        {"BA_DEF_REL_", 12},
        {"BA_DEF_DEF_", 13},
        {"BA_DEF_DEF_REL_", 14},
        {"BA_", 15},
        {"BA_REL_", 16},
        {"VAL_", 17},
        {"CAT_DEF_", 18},
        {"CAT_", 18},
        {"FILTER", 18},
        {"SIG_GROUP_", 19},
        {"SIG_VALTYPE_", 20},
        {"SIG_TYPE_REF_", 20},
        {"SG_MUL_VAL_", 21},
    };
    for (const auto& [name, rank] : kRanks) {
        if (name == k)
            return rank;
    }
    return 22;
}

bool isIdentChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80; // names in other scripts are kept as they are
}

// The block's next line is a signal (SG_).
bool startsSignalLineAt(std::string_view s, std::size_t p) {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r'))
        ++p;
    if (s.substr(p, 3) != "SG_")
        return false;
    // A bare SG_ too: the line is the block's (its trailing space is not written back).
    const std::size_t after = p + 3;
    return after >= s.size() || s[after] == ' ' || s[after] == '\t' || s[after] == '\r' || s[after] == '\n';
}

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text), whole_(text) {}

    Database run();
    // What was doubted, by position in the text.
    const std::vector<Fault>& warnings() const { return warnings_; }

private:
    // Spaces and tabs; with newlines, line ends too.
    void skip(bool newlines) {
        while (p_ < s_.size()) {
            const char c = s_[p_];
            if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || (newlines && (c == '\n' || c == '\r')))
                ++p_;
            else if (newlines &&
                     s_.substr(p_, 3) == "\xEF\xBB\xBF") // a stray byte order mark between statements
                p_ += 3;
            else
                break;
        }
    }
    bool atLineEnd() {
        skip(false);
        return p_ >= s_.size() || s_[p_] == '\n' || s_[p_] == '\r';
    }
    [[noreturn]] void fail(const std::string& what) const { fail(p_, what); }
    // A fault after a string that ran over a line end most likely comes from a string left open.
    [[noreturn]] void fail(std::size_t at, const std::string& what) const {
        if (openString_ != std::string_view::npos && openString_ < at) {
            throw Fault{openString_,
                        "unterminated string: expected a closing '\"' for the string that starts "
                        "here (read on, it ends where " +
                            what + ")"};
        }
        throw Fault{at, what};
    }

    std::string found() const {
        if (p_ >= s_.size())
            return s_.size() < whole_.size() ? "the end of the statement" : "the end of the file";
        if (s_[p_] == '\n' || s_[p_] == '\r')
            return "the end of the line";
        std::size_t n = 0;
        // To the end of the line or of the statement: what follows a ';' may be written on a line of
        // its own.
        while (p_ + n < s_.size() && n < 16 && s_[p_ + n] != '\n' && s_[p_ + n] != '\r' &&
               (n == 0 || s_[p_ + n - 1] != ';'))
            ++n;
        // Not the blanks a line ends with: a statement kept as written is written without them.
        while (n > 0 && (s_[p_ + n - 1] == ' ' || s_[p_ + n - 1] == '\t'))
            --n;
        return "\"" + std::string(s_.substr(p_, n)) + "\"";
    }

    std::string_view ident(bool newlines, const char* what) {
        skip(newlines);
        const std::size_t from = p_;
        while (p_ < s_.size() && isIdentChar(s_[p_]))
            ++p_;
        if (p_ == from)
            fail(std::string("expected ") + what + ", found " + found());
        return s_.substr(from, p_ - from);
    }
    void expect(char c, bool newlines, const char* what) {
        skip(newlines);
        if (p_ >= s_.size() || s_[p_] != c)
            fail(std::string("expected ") + what + ", found " + found());
        ++p_;
    }
    bool accept(char c, bool newlines) {
        skip(newlines);
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    std::string_view numberText(bool newlines) {
        skip(newlines);
        const std::size_t from = p_;
        while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '.' ||
                                  s_[p_] == '-' || s_[p_] == '+'))
            ++p_;
        return s_.substr(from, p_ - from);
    }
    double number(bool newlines, const char* what) {
        const std::size_t from = (skip(newlines), p_);
        std::string_view t = numberText(newlines);
        if (!t.empty() && t[0] == '+')
            t.remove_prefix(1);
        double v = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
            p_ = from;
            fail(std::string("expected ") + what + " (a number), found " + found());
        }
        return v;
    }
    std::uint64_t unsignedNumber(bool newlines, const char* what, std::uint64_t max) {
        const std::size_t from = (skip(newlines), p_);
        std::uint64_t v = 0;
        const auto [end, ec] = std::from_chars(s_.data() + p_, s_.data() + s_.size(), v);
        if (ec != std::errc() || end == s_.data() + p_ ||
            (end < s_.data() + s_.size() && isIdentChar(*end)) || v > max) {
            fail(from, std::string("expected ") + what + " (a whole number up to " + std::to_string(max) +
                           "), found " + found());
        }
        p_ = static_cast<std::size_t>(end - s_.data());
        return v;
    }
    std::int64_t signedNumber(bool newlines, const char* what) {
        const std::size_t from = (skip(newlines), p_);
        std::int64_t v = 0;
        const char* b = s_.data() + p_;
        if (p_ < s_.size() && s_[p_] == '+')
            ++b;
        const auto [end, ec] = std::from_chars(b, s_.data() + s_.size(), v);
        if (ec != std::errc() || end == b || (end < s_.data() + s_.size() && isIdentChar(*end)))
            fail(from, std::string("expected ") + what + " (a whole number), found " + found());
        p_ = static_cast<std::size_t>(end - s_.data());
        return v;
    }
    std::string string(bool newlines, const char* what) {
        skip(newlines);
        if (p_ >= s_.size() || s_[p_] != '"')
            fail(std::string("expected ") + what + " (a quoted string), found " + found());
        const std::size_t from = p_++;
        std::string out;
        while (p_ < s_.size()) {
            const char c = s_[p_++];
            if (c == '"') {
                if (s_.substr(from, p_ - from).find('\n') != std::string_view::npos)
                    openString_ = from;
                return out;
            }
            if (c == '\\' && p_ < s_.size() && (s_[p_] == '"' || s_[p_] == '\\'))
                out += s_[p_++];
            else
                out += c;
        }
        fail(from, "unterminated string: expected a closing '\"' for the string that starts here");
    }
    // Passes a statement that ends with ';' (strings may hold ';' and line ends). A statement
    // that reaches a line whose first word is a keyword without its ';' ends at its own line.
    void skipStatement() {
        while (p_ < s_.size()) {
            const char c = s_[p_];
            if (c == '"') {
                string(false, "a string");
                continue;
            }
            ++p_;
            if (c == ';')
                return;
            // A comment line ends it too: what stood between (a second BU_) may not be written back.
            if (c == '\n' && (startsKeywordLine(p_) || startsCommentLine(p_))) {
                --p_;
                return;
            }
        }
    }
    // Where a line's text begins, past its indent.
    std::size_t afterIndent(std::size_t at) const {
        while (at < s_.size() && (s_[at] == ' ' || s_[at] == '\t'))
            ++at;
        return at;
    }
    bool startsKeywordLine(std::size_t at) const {
        const std::size_t q = afterIndent(at);
        std::size_t e = q;
        while (e < s_.size() && isIdentChar(s_[e]))
            ++e;
        return e > q && keywordRank(s_.substr(q, e - q)) < 22;
    }
    bool startsCommentLine(std::size_t at) const { return s_.substr(afterIndent(at), 2) == "//"; }
    // Ends the statement: an optional ';' and nothing else on its line.
    void endOfLine(bool semicolon) {
        if (semicolon)
            accept(';', false);
        if (!atLineEnd())
            fail("expected the end of the line, found " + found());
    }
    std::string keptText(std::size_t from) const {
        std::string t(s_.substr(from, p_ - from));
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n'))
            t.pop_back();
        return t;
    }
    void keep(std::size_t from, int rank) {
        Statement st;
        st.kind = Statement::Kind::Kept;
        st.text = keptText(from);
        st.rank = rank;
        db_.statements.push_back(std::move(st));
    }
    void add(Statement::Kind kind, int rank, std::uint64_t message = 0, std::uint32_t signal = 0) {
        Statement st;
        st.kind = kind;
        st.rank = rank;
        st.message = message;
        st.signal = signal;
        db_.statements.push_back(std::move(st));
    }
    void restOfLine() {
        while (p_ < s_.size() && s_[p_] != '\n')
            ++p_;
    }

    void warn(std::size_t at, std::string what) { warnings_.push_back({at, std::move(what)}); }
    // A statement that reads but whose parts do not: warned with the fault and kept as written.
    // One that cannot even be told apart from the next (a string left open) refuses the file.
    template <class Read> void tolerant(std::size_t from, int rank, const char* what, Read read) {
        // Its parts are read within where the statement ends, so the statements after it (which a
        // write may change) never change how it reads.
        const std::size_t start = p_;
        skipStatement();
        const std::size_t end = p_;
        p_ = start;
        openString_ = std::string_view::npos;
        const std::string_view whole = s_;
        s_ = s_.substr(0, end);
        try {
            read();
            s_ = whole;
        } catch (const Fault& f) {
            s_ = whole;
            if (f.what.rfind("unterminated string", 0) == 0)
                throw;
            p_ = end;
            keep(from, rank);
            warn(f.pos, std::string(what) + " that cannot be read, kept as written: " + f.what);
        }
    }
    // Blocks of no frame and what names them are kept as text.
    void keepBlock(std::size_t from, std::uint64_t fileId) {
        while (startsSignalLine()) {
            skip(true);
            restOfLine();
        }
        keep(from, keywordRank("BO_"));
        noFrame_.insert(fileId);
    }
    // A statement naming a message or signal that is not there: warned, unless it names a block
    // of no frame (which was warned once, or is Vector's block of loose signals).
    void absent(std::size_t from, std::uint64_t fileId, const std::string& what) {
        if (!noFrame_.count(fileId))
            warn(from, what);
    }
    static std::string absence(std::uint64_t fileId, const Message* m, std::string_view signal) {
        if (!m)
            return "message " + std::to_string(fileId) + " is not in the file";
        return "message " + std::to_string(fileId) + " (" + m->name + ") has no signal " +
               std::string(signal);
    }

    bool startsSignalLine() { return startsSignalLineAt(s_, p_); }
    void message(std::size_t from);
    void signal(Message& m, std::size_t from);
    void comment(std::size_t from);
    void attribute(std::size_t from);
    void attributeDefinition(std::size_t from);
    void values(std::size_t from);
    // The message a statement names by its id as the file writes it; none for an id that is no
    // CAN identifier (over 29 bits).
    Message* messageById(std::uint64_t fileId) {
        const std::uint64_t id = fileId & ~std::uint64_t{kExtendedFlag};
        if (id > kMaxExtendedId)
            return nullptr;
        const bool ext = (fileId & kExtendedFlag) != 0 || id > kMaxStandardId;
        return db_.find(static_cast<std::uint32_t>(id), ext);
    }

    std::string_view s_; // the text, or its part up to where a statement ends
    std::string_view whole_;
    std::size_t p_ = 0;
    std::size_t openString_ = std::string_view::npos; // a string of this statement that spans lines
    Database db_;
    std::unordered_map<std::uint64_t, std::size_t> messageLines_; // key -> position of its BO_
    std::unordered_map<std::uint64_t, bool> commented_;           // message comments written once
    std::unordered_set<std::uint64_t> noFrame_;                   // ids of blocks kept as text
    std::vector<Fault> warnings_;
};

Database Parser::run() {
    db_.statements.reserve(64);
    int lastRank = 0;
    while (true) {
        skip(true);
        if (p_ >= s_.size())
            break;
        const std::size_t from = p_;
        openString_ = std::string_view::npos;
        if (s_.substr(p_, 2) == "//") {
            restOfLine();
            keep(from, lastRank);
            continue;
        }
        const std::string_view k = ident(false, "a keyword (VERSION, NS_, BU_, BO_, CM_, BA_, VAL_...)");
        const int rank = keywordRank(k);
        lastRank = rank;
        if (k == "VERSION") {
            db_.version = string(false, "the version text");
            endOfLine(false);
            add(Statement::Kind::Version, rank);
        } else if (k == "NS_") {
            // The list of new symbols: indented lines under it.
            accept(':', false);
            restOfLine();
            while (p_ < s_.size()) {
                std::size_t q = p_ + 1;
                if (q >= s_.size() || (s_[q] != ' ' && s_[q] != '\t'))
                    break;
                q = afterIndent(q);
                if (q >= s_.size() || s_[q] == '\n')
                    break;
                p_ = q;
                restOfLine();
            }
            keep(from, rank);
        } else if (k == "BS_") {
            restOfLine();
            keep(from, rank);
        } else if (k == "BU_") {
            expect(':', false, "':' after BU_");
            while (!atLineEnd())
                db_.nodes.emplace_back(ident(false, "a node name"));
            // A second BU_ adds its nodes to the first one's line.
            if (std::none_of(db_.statements.begin(), db_.statements.end(),
                             [](const Statement& st) { return st.kind == Statement::Kind::Nodes; }))
                add(Statement::Kind::Nodes, rank);
        } else if (k == "BO_") {
            message(from);
        } else if (k == "SG_") {
            fail(from, "expected BO_ before a signal: SG_ belongs under its message");
        } else if (k == "CM_") {
            tolerant(from, rank, "a comment", [&] { comment(from); });
        } else if (k == "BA_DEF_") {
            tolerant(from, rank, "an attribute definition", [&] { attributeDefinition(from); });
        } else if (k == "BA_") {
            tolerant(from, rank, "an attribute", [&] { attribute(from); });
        } else if (k == "VAL_") {
            tolerant(from, rank, "a value table", [&] { values(from); });
        } else {
            skipStatement();
            keep(from, rank);
        }
    }
    return std::move(db_);
}

void Parser::message(std::size_t from) {
    const std::uint64_t fileId = unsignedNumber(false, "the message id", 0xFFFFFFFFu);
    const std::string_view name = ident(false, "the message name");
    expect(':', false, "':' after the message name");
    const auto length = static_cast<unsigned>(unsignedNumber(false, "the message length", kMaxMessageLength));
    std::string_view transmitter = kNoNode;
    if (!atLineEnd())
        transmitter = ident(false, "the transmitting node");
    endOfLine(false);

    // Vector's VECTOR__INDEPENDENT_SIG_MSG (0xC0000000, or 0x80000000 from some writers) holds
    // signals of no frame: the block is kept as it stands.
    const bool flagged = (fileId & kExtendedFlag) != 0;
    const auto id = static_cast<std::uint32_t>(fileId & ~std::uint64_t{kExtendedFlag});
    if (name == "VECTOR__INDEPENDENT_SIG_MSG") {
        keepBlock(from, fileId);
        return;
    }
    if (id > kMaxExtendedId) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(fileId));
        warn(from, "a message id of 29 bits at most: " + std::string(name) + " has " +
                       std::to_string(fileId) + " (0x" + hex +
                       "), no CAN identifier; kept as written, not decoded");
        keepBlock(from, fileId);
        return;
    }
    const bool extended = flagged || id > kMaxStandardId;
    const std::uint64_t key = messageKey(id, extended);
    if (const auto it = messageLines_.find(key); it != messageLines_.end()) {
        warn(from, "a message id used once: " + std::to_string(fileId) + " (" + std::string(name) +
                       ") is already message " + db_.find(id, extended)->name +
                       "; kept as written, not decoded");
        keepBlock(from, fileId);
        return;
    }
    messageLines_.emplace(key, from);
    Message& m = db_.messages.emplace_back();
    m.id = id;
    m.extended = extended;
    m.flagless = extended && !flagged;
    m.name = name;
    m.length = length;
    m.transmitter = transmitter;
    add(Statement::Kind::Message, keywordRank("BO_"), key);
    while (startsSignalLine()) {
        skip(true);
        const std::size_t at = p_;
        ident(false, "SG_");
        signal(db_.messages.back(), at);
    }
}

void Parser::signal(Message& m, std::size_t from) {
    Signal sg;
    sg.name = ident(false, "the signal name");
    skip(false);
    if (p_ < s_.size() && s_[p_] != ':') {
        const std::string_view mux = ident(false, "a multiplexer mark (M or mN) or ':'");
        std::string_view rest = mux;
        bool read = true;
        if (rest.front() == 'm' && rest.size() > 1) {
            rest.remove_prefix(1);
            unsigned v = 0;
            const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
            read = ec == std::errc() && end != rest.data();
            if (read) {
                sg.multiplexValue = v;
                rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
            }
        }
        if (read && rest == "M")
            sg.multiplexer = true;
        else if (!read || !rest.empty()) {
            // A word where the mark stands: the signal is kept with it, undecoded.
            sg.multiplexer = false;
            sg.multiplexValue.reset();
            sg.unreadMark = mux;
            warn(from, "a multiplexer mark (M or mN): " + sg.name + " has \"" + sg.unreadMark +
                           "\"; kept as written, not decoded");
        }
    }
    expect(':', false, "':' after the signal name");
    sg.start = static_cast<unsigned>(unsignedNumber(false, "the start bit", 0xFFFFFFFFu));
    expect('|', false, "'|' after the start bit");
    sg.length = static_cast<unsigned>(unsignedNumber(false, "the signal length", 0xFFFFFFFFu));
    expect('@', false, "'@' and the byte order");
    skip(false);
    if (p_ < s_.size() && (s_[p_] == '0' || s_[p_] == '1'))
        sg.order = s_[p_++] == '1' ? ByteOrder::Intel : ByteOrder::Motorola;
    else
        fail("expected the byte order 0 (Motorola) or 1 (Intel) after '@', found " + found());
    if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-'))
        sg.isSigned = s_[p_++] == '-';
    else
        fail("expected '+' (unsigned) or '-' (signed) after the byte order, found " + found());
    expect('(', false, "'(' and the factor");
    sg.factor = number(false, "the factor");
    expect(',', false, "',' after the factor");
    sg.offset = number(false, "the offset");
    expect(')', false, "')' after the offset");
    expect('[', false, "'[' and the minimum");
    sg.minimum = number(false, "the minimum");
    expect('|', false, "'|' after the minimum");
    sg.maximum = number(false, "the maximum");
    expect(']', false, "']' after the maximum");
    sg.unit = string(false, "the unit");
    while (!atLineEnd()) {
        if (accept(',', false))
            continue;
        sg.receivers.emplace_back(ident(false, "a receiving node"));
    }
    if (sg.length == 0 || sg.length > kMaxSignalLength)
        warn(from, "a signal length of 1 to 64 bits: " + sg.name + " has " + std::to_string(sg.length) +
                       "; kept as written, not decoded");
    else if (!sg.bits(m.length))
        warn(from, "a signal within its message: " + sg.name + " (bits from " + std::to_string(sg.start) +
                       ", " + std::to_string(sg.length) + " long) runs past the " + std::to_string(m.length) +
                       " bytes of " + m.name + "; kept, decoded only from frames that hold all its bits");
    if (m.findSignal(sg.name))
        warn(from, "a signal name used once in a message: " + sg.name + " is already in " + m.name +
                       "; kept, and comments and value tables name the first");
    db_.addSignal(m, std::move(sg));
}

void Parser::comment(std::size_t from) {
    skip(true);
    if (p_ < s_.size() && s_[p_] == '"') {
        skipStatement();
        keep(from, keywordRank("CM_"));
        return;
    }
    const std::string_view what = ident(true, "BU_, BO_, SG_, EV_ or a string after CM_");
    if (what == "BO_" || what == "SG_") {
        const std::uint64_t fileId = unsignedNumber(true, "the message id", 0xFFFFFFFFu);
        Message* m = messageById(fileId);
        Signal* sg = nullptr;
        std::string_view sgName;
        if (what == "SG_") {
            sgName = ident(true, "the signal name");
            sg = m ? m->findSignal(sgName) : nullptr;
        }
        std::string text = string(true, "the comment");
        expect(';', true, "';' after the comment");
        if (what == "BO_" && m) {
            const std::uint64_t key = messageKey(m->id, m->extended);
            m->comment = std::move(text);
            if (!commented_[key]) {
                commented_[key] = true;
                add(Statement::Kind::MessageComment, keywordRank("CM_"), key);
            }
            return;
        }
        if (sg) {
            const bool first = sg->comment.empty();
            sg->comment = std::move(text);
            if (first)
                add(Statement::Kind::SignalComment, keywordRank("CM_"), messageKey(m->id, m->extended),
                    sg->key);
            return;
        }
        // A comment on something the file does not hold stays as it is.
        absent(from, fileId, "a comment on what the file holds: " + absence(fileId, m, sgName));
        keep(from, keywordRank("CM_"));
        return;
    }
    skipStatement();
    keep(from, keywordRank("CM_"));
}

void Parser::attributeDefinition(std::size_t from) {
    skip(false);
    const std::size_t at = p_;
    if (s_.substr(p_, 3) == "BO_") {
        ident(false, "BO_");
        skip(true);
        if (p_ < s_.size() && s_[p_] == '"' && string(true, "the attribute name") == kCycleTimeAttribute)
            db_.cycleTimeDefined = true;
    }
    p_ = std::max(p_, at);
    skipStatement();
    keep(from, keywordRank("BA_DEF_"));
}

void Parser::attribute(std::size_t from) {
    const std::string name = string(true, "the attribute name");
    skip(true);
    if (name == kCycleTimeAttribute && s_.substr(p_, 3) == "BO_") {
        ident(true, "BO_");
        const std::uint64_t fileId = unsignedNumber(true, "the message id", 0xFFFFFFFFu);
        const double value = number(true, "the cycle time");
        expect(';', true, "';' after the attribute value");
        // A period in whole milliseconds is ours to use; any other value stays as the file has it.
        const bool period = value >= 0 && value <= kLongestCycleTime && value == std::floor(value);
        Message* m = messageById(fileId);
        if (m && period) {
            const bool first = !m->cycleTime;
            m->cycleTime = static_cast<std::int64_t>(value);
            if (first)
                add(Statement::Kind::CycleTime, keywordRank("BA_"), messageKey(m->id, m->extended));
            return;
        }
        if (!m)
            absent(from, fileId, "a cycle time of a message of the file: " + absence(fileId, m, {}));
        keep(from, keywordRank("BA_"));
        return;
    }
    skipStatement();
    keep(from, keywordRank("BA_"));
}

void Parser::values(std::size_t from) {
    skip(true);
    if (p_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[p_]))) {
        // A value table of an environment variable.
        skipStatement();
        keep(from, keywordRank("VAL_"));
        return;
    }
    const std::uint64_t fileId = unsignedNumber(true, "the message id", 0xFFFFFFFFu);
    const std::string_view name = ident(true, "the signal name");
    Message* m = messageById(fileId);
    Signal* sg = m ? m->findSignal(name) : nullptr;
    std::vector<ValueText> table;
    while (!accept(';', true)) {
        if (p_ >= s_.size())
            fail("expected ';' at the end of the value table, found " + found());
        ValueText v;
        v.value = signedNumber(true, "a raw value or ';'");
        v.text = string(true, "the value's text");
        table.push_back(std::move(v));
    }
    if (!sg) {
        absent(from, fileId, "VAL_ for a signal of the file: " + absence(fileId, m, name));
        keep(from, keywordRank("VAL_"));
        return;
    }
    const bool first = sg->values.empty();
    sg->values = std::move(table);
    if (first)
        add(Statement::Kind::Values, keywordRank("VAL_"), messageKey(m->id, m->extended), sg->key);
}

std::size_t lineOf(std::string_view text, std::size_t pos) {
    pos = std::min(pos, text.size());
    return static_cast<std::size_t>(
               std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n')) +
           1;
}

} // namespace

std::optional<Database> readDbc(std::string_view bytes, DbcError* error, std::vector<DbcError>* warnings) {
    auto refuse = [&](std::size_t line, std::string what) -> std::optional<Database> {
        if (error)
            *error = {line, std::move(what)};
        return std::nullopt;
    };
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos)
        return refuse(lineOf(bytes, nul), "text, found binary data (a NUL byte)");
    const TextEncoding encoding = detectEncoding(bytes);
    std::string text = toUtf8(bytes, encoding);
    // One kind of line end inside: LF.
    const bool crlf = text.find("\r\n") != std::string::npos;
    if (text.find('\r') != std::string::npos) {
        std::string lf;
        lf.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                if (i + 1 < text.size() && text[i + 1] == '\n')
                    continue;
                lf += '\n';
            } else {
                lf += text[i];
            }
        }
        text = std::move(lf);
    }
    try {
        Parser parser(text);
        Database db = parser.run();
        db.encoding = encoding;
        db.crlf = crlf;
        if (warnings) {
            std::vector<Fault> doubts = parser.warnings();
            std::stable_sort(doubts.begin(), doubts.end(),
                             [](const Fault& a, const Fault& b) { return a.pos < b.pos; });
            // Lines counted once through the text, not from its start for each warning.
            std::size_t line = 1, at = 0;
            for (auto& d : doubts) {
                const std::size_t to = std::min(d.pos, text.size());
                line += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(at),
                                                            text.begin() + static_cast<std::ptrdiff_t>(to),
                                                            '\n'));
                at = to;
                warnings->push_back({line, std::move(d.what)});
            }
        }
        return db;
    } catch (const Fault& f) {
        return refuse(lineOf(text, f.pos), f.what);
    }
}

std::optional<Database> loadDbc(const std::string& path, DbcError* error, std::vector<DbcError>* warnings) {
    auto refuse = [&](std::string what) -> std::optional<Database> {
        if (error)
            *error = {0, std::move(what)};
        return std::nullopt;
    };
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec))
        return refuse("a DBC file, found a folder");
    if (const std::string why = platform::whyNotAFile(file, platform::FileUse::Read); !why.empty())
        return refuse("cannot be opened: " + why);
    const auto tooLarge = [&](const std::string& found) {
        return refuse("a DBC file of at most 64 MiB, found " + found);
    };
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && size > kMaxDbcFileBytes)
        return tooLarge(std::to_string(size >> 20) + " MiB");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return refuse("cannot be opened: " + std::string(std::strerror(errno)));
    // Up to one byte past the bound, whatever the size said (a pipe or a device says none).
    std::string bytes;
    std::vector<char> chunk(1 << 16);
    while (bytes.size() <= kMaxDbcFileBytes &&
           in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())).gcount() > 0)
        bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        return refuse("cannot be read: " + std::string(std::strerror(errno)));
    if (bytes.size() > kMaxDbcFileBytes)
        return tooLarge("more");
    return readDbc(bytes, error, warnings);
}

} // namespace velsa::can::dbc
