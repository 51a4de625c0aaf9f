// Writing a DBC file: the statements in the order they were read, what the model holds written
// from the model, new statements after the last of their kind.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include "can/dbc/dbc.h"
#include "can/dbc/dbc_text.h"
#include "platform/file_check.h"

namespace velsa::can::dbc {

namespace {

using Kind = Statement::Kind;

constexpr int kRankMessages = 5;
constexpr int kRankComments = 10;
constexpr int kRankDefinitions = 11;
constexpr int kRankDefaults = 13;
constexpr int kRankAttributes = 15;
constexpr int kRankValues = 17;

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

class Writer {
public:
    explicit Writer(const Database& db) : db_(db) {}

    std::string run() {
        // Where each kind of new statement goes: after the last statement of its rank or below.
        const std::array<int, 6> ranks = {kRankMessages, kRankComments,   kRankDefinitions,
                                          kRankDefaults, kRankAttributes, kRankValues};
        std::array<long, 6> after{};
        for (std::size_t r = 0; r < ranks.size(); ++r) {
            after[r] = -1;
            for (std::size_t i = 0; i < db_.statements.size(); ++i) {
                if (db_.statements[i].rank <= ranks[r])
                    after[r] = static_cast<long>(i);
            }
        }
        for (std::size_t r = 0; r < ranks.size(); ++r) {
            if (after[r] == -1)
                newOnes(ranks[r]);
        }
        for (std::size_t i = 0; i < db_.statements.size(); ++i) {
            statement(db_.statements[i]);
            for (std::size_t r = 0; r < ranks.size(); ++r) {
                if (after[r] == static_cast<long>(i))
                    newOnes(ranks[r]);
            }
        }
        return std::move(out_);
    }

private:
    void line(const std::string& text) {
        out_ += text;
        out_ += '\n';
    }
    // Statements of another kind than the one before start after a blank line.
    void at(int rank) {
        if (rank != lastRank_)
            gap();
        lastRank_ = rank;
    }
    void gap() {
        if (!out_.empty() && out_.size() >= 2 && out_.compare(out_.size() - 2, 2, "\n\n") != 0)
            out_ += '\n';
    }

    void statement(const Statement& st) {
        switch (st.kind) {
        case Kind::Kept:
            if (st.rank == kRankMessages && st.text.compare(0, 4, "BO_ ") == 0) {
                // A message block kept as read stands apart as the others do.
                gap();
                line(st.text);
                out_ += '\n';
            } else {
                at(st.rank);
                line(st.text);
            }
            break;
        case Kind::Version:
            line("VERSION " + quoted(db_.version));
            gap();
            break;
        case Kind::Nodes: {
            gap();
            std::string t = "BU_:";
            for (const auto& n : db_.nodes)
                t += " " + n;
            line(t);
            gap();
            break;
        }
        case Kind::Message:
            if (const Message* m = find(st.message))
                message(*m);
            break;
        case Kind::MessageComment:
            if (const Message* m = find(st.message))
                messageComment(*m);
            break;
        case Kind::SignalComment:
            if (const auto [m, s] = findSignal(st.message, st.signal); s)
                signalComment(*m, *s);
            break;
        case Kind::CycleTime:
            if (const Message* m = find(st.message))
                cycleTime(*m);
            break;
        case Kind::Values:
            if (const auto [m, s] = findSignal(st.message, st.signal); s)
                values(*m, *s);
            break;
        }
        if (st.kind != Kind::Kept)
            lastRank_ = st.rank;
    }

    void newOnes(int rank) {
        if (rank == kRankMessages) {
            for (const auto& m : db_.messages) {
                if (!written_.count({Kind::Message, key(m), 0}))
                    message(m);
            }
        } else if (rank == kRankComments) {
            for (const auto& m : db_.messages) {
                messageComment(m);
                for (const auto& s : m.signalList)
                    signalComment(m, s);
            }
        } else if (rank == kRankDefinitions) {
            if (!db_.cycleTimeDefined && anyCycleTime())
                at(kRankDefinitions),
                    line("BA_DEF_ BO_ \"" + std::string(kCycleTimeAttribute) + "\" INT 0 65535;");
        } else if (rank == kRankDefaults) {
            if (!db_.cycleTimeDefined && anyCycleTime())
                at(kRankDefaults), line("BA_DEF_DEF_ \"" + std::string(kCycleTimeAttribute) + "\" 0;");
        } else if (rank == kRankAttributes) {
            for (const auto& m : db_.messages)
                cycleTime(m);
        } else if (rank == kRankValues) {
            for (const auto& m : db_.messages) {
                for (const auto& s : m.signalList)
                    values(m, s);
            }
        }
    }

    bool anyCycleTime() const {
        for (const auto& m : db_.messages) {
            if (m.cycleTime)
                return true;
        }
        return false;
    }

    static std::uint64_t key(const Message& m) { return messageKey(m.id, m.extended); }
    const Message* find(std::uint64_t k) const {
        for (const auto& m : db_.messages) {
            if (key(m) == k)
                return &m;
        }
        return nullptr;
    }
    std::pair<const Message*, const Signal*> findSignal(std::uint64_t k, std::uint32_t signal) const {
        const Message* m = find(k);
        if (m) {
            for (const auto& s : m->signalList) {
                if (s.key == signal)
                    return {m, &s};
            }
        }
        return {m, nullptr};
    }
    // Each statement once, in its first place.
    bool once(Kind kind, std::uint64_t message, std::uint32_t signal = 0) {
        return written_.insert({kind, message, signal}).second;
    }

    void message(const Message& m) {
        if (!once(Kind::Message, key(m)))
            return;
        gap();
        lastRank_ = kRankMessages;
        line("BO_ " + std::to_string(m.fileId()) + " " + m.name + ": " + std::to_string(m.length) + " " +
             (m.transmitter.empty() ? std::string(kNoNode) : m.transmitter));
        for (const auto& s : m.signalList) {
            std::string mux;
            if (s.multiplexValue)
                mux = "m" + std::to_string(*s.multiplexValue);
            if (s.multiplexer)
                mux += "M";
            if (!s.unreadMark.empty())
                mux = s.unreadMark;
            std::string t =
                " SG_ " + s.name + " " + (mux.empty() ? "" : mux + " ") + ": " + std::to_string(s.start) +
                "|" + std::to_string(s.length) + "@" + (s.order == ByteOrder::Intel ? "1" : "0") +
                (s.isSigned ? "-" : "+") + " (" + formatNumber(s.factor) + "," + formatNumber(s.offset) +
                ") [" + formatNumber(s.minimum) + "|" + formatNumber(s.maximum) + "] " + quoted(s.unit) + " ";
            if (s.receivers.empty()) {
                t += kNoNode;
            } else {
                for (std::size_t i = 0; i < s.receivers.size(); ++i)
                    t += (i ? "," : "") + s.receivers[i];
            }
            line(t);
        }
        out_ += '\n';
    }
    void messageComment(const Message& m) {
        if (!m.comment.empty() && once(Kind::MessageComment, key(m)))
            at(kRankComments), line("CM_ BO_ " + std::to_string(m.fileId()) + " " + quoted(m.comment) + ";");
    }
    void signalComment(const Message& m, const Signal& s) {
        if (!s.comment.empty() && once(Kind::SignalComment, key(m), s.key))
            at(kRankComments),
                line("CM_ SG_ " + std::to_string(m.fileId()) + " " + s.name + " " + quoted(s.comment) + ";");
    }
    void cycleTime(const Message& m) {
        if (m.cycleTime && once(Kind::CycleTime, key(m)))
            at(kRankAttributes), line("BA_ \"" + std::string(kCycleTimeAttribute) + "\" BO_ " +
                                      std::to_string(m.fileId()) + " " + std::to_string(*m.cycleTime) + ";");
    }
    void values(const Message& m, const Signal& s) {
        if (s.values.empty() || !once(Kind::Values, key(m), s.key))
            return;
        at(kRankValues);
        std::string t = "VAL_ " + std::to_string(m.fileId()) + " " + s.name;
        for (const auto& v : s.values) {
            // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about " " + a temporary.
            t += ' ';
            t += std::to_string(v.value);
            t += ' ';
            t += quoted(v.text);
        }
        line(t + " ;");
    }

    struct Done {
        Kind kind;
        std::uint64_t message;
        std::uint32_t signal;
        bool operator<(const Done& o) const {
            return std::tie(kind, message, signal) < std::tie(o.kind, o.message, o.signal);
        }
    };

    const Database& db_;
    std::string out_;
    std::set<Done> written_;
    int lastRank_ = -1;
};

} // namespace

Database makeDatabase() {
    Database db;
    auto add = [&](Statement::Kind kind, int rank, std::string text = {}) {
        Statement st;
        st.kind = kind;
        st.rank = rank;
        st.text = std::move(text);
        db.statements.push_back(std::move(st));
    };
    add(Statement::Kind::Version, 0);
    add(Statement::Kind::Kept, 1,
        "NS_ "
        ":\n\tNS_DESC_\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\tCAT_DEF_\n\tCAT_\n\tFILTER\n\tBA_DEF_DEF_\n\tEV_"
        "DATA_\n"
        "\tENVVAR_DATA_\n\tSGTYPE_\n\tSGTYPE_VAL_\n\tBA_DEF_SGTYPE_\n\tBA_SGTYPE_\n\tSIG_TYPE_REF_\n\tVAL_"
        "TABLE_\n"
        "\tSIG_GROUP_\n\tSIG_VALTYPE_\n\tSIGTYPE_VALTYPE_\n\tBO_TX_BU_\n\tBA_DEF_REL_\n\tBA_REL_\n\tBA_DEF_"
        "DEF_REL_\n"
        "\tBU_SG_REL_\n\tBU_EV_REL_\n\tBU_BO_REL_\n\tSG_MUL_VAL_");
    add(Statement::Kind::Kept, 2, "BS_:");
    add(Statement::Kind::Nodes, 3);
    return db;
}

std::string writeDbc(const Database& db) {
    std::string text = Writer(db).run();
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0)
        text.pop_back();
    auto encoded = fromUtf8(text, db.encoding);
    if (!encoded)
        encoded = std::move(text); // the file's code page cannot hold a new name or comment
    // Text whose first bytes spell a byte order mark (an unknown statement starting "ï»¿" in
    // Windows-1252) would lose them when read again: a blank line first keeps them.
    if (encoded->compare(0, 3, "\xEF\xBB\xBF") == 0)
        encoded->insert(0, 1, '\n');
    if (!db.crlf)
        return *encoded;
    std::string crlf;
    crlf.reserve(encoded->size() + encoded->size() / 32);
    for (const char c : *encoded) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
}

bool saveDbc(const Database& db, const std::string& path, std::string* why) {
    const std::string text = writeDbc(db);
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    if (std::string folder = platform::whyNotAFile(file, platform::FileUse::Write); !folder.empty()) {
        if (why)
            *why = std::move(folder);
        return false;
    }
    std::filesystem::path temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (out)
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            if (why)
                *why = std::strerror(errno);
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        if (why)
            *why = ec.message();
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

} // namespace velsa::can::dbc
