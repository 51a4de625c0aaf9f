// The DBC reader: a file of any bytes.
//
// Properties: a file is read whole or refused with a line inside it, its warnings with lines inside
// it; a file read is written back to text that reads again to the same messages and signals and
// the same warnings (a warning never loses a statement), and writing that again changes nothing but
// blank lines; a frame of any length decodes only the signals whose bits it holds, reading nothing
// past its data.
#include <algorithm>
#include <cstring>
#include <vector>

#include "can/dbc/dbc.h"
#include "can/dbc/dbc_decoder.h"
#include "fuzz_support.h"

using namespace velsa::can::dbc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DbcError error;
    std::vector<DbcError> warnings;
    const auto db = readDbc(text, &error, &warnings);
    const std::size_t lineCount = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
                                  static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r'));
    if (!db) {
        FUZZ_CHECK(error.line >= 1);
        FUZZ_CHECK(error.line <= lineCount);
        FUZZ_CHECK(!error.what.empty());
        return 0;
    }
    for (const DbcError& w : warnings) {
        FUZZ_CHECK(w.line >= 1 && w.line <= lineCount);
        FUZZ_CHECK(!w.what.empty());
    }
    const std::string written = writeDbc(*db);
    std::vector<DbcError> warnedAgain;
    const auto again = readDbc(written, &error, &warnedAgain);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->messages.size() == db->messages.size());
    // Which 8-bit code page a file is in is guessed from its letters: a file with a few high bytes
    // may be guessed the other way once written, so texts are compared where the guess cannot differ.
    const bool sameText = db->encoding == TextEncoding::Utf8 && again->encoding == TextEncoding::Utf8;
    for (std::size_t i = 0; i < db->messages.size(); ++i) {
        const Message& a = db->messages[i];
        const Message& b = again->messages[i];
        FUZZ_CHECK(a.id == b.id && a.extended == b.extended && a.length == b.length);
        FUZZ_CHECK(!sameText || a.name == b.name);
        FUZZ_CHECK(a.cycleTime == b.cycleTime);
        FUZZ_CHECK(a.signalList.size() == b.signalList.size());
        for (std::size_t k = 0; k < a.signalList.size(); ++k) {
            const Signal& s = a.signalList[k];
            const Signal& t = b.signalList[k];
            FUZZ_CHECK(s.start == t.start && s.length == t.length && s.order == t.order &&
                       s.isSigned == t.isSigned);
            FUZZ_CHECK(s.values.size() == t.values.size());
            FUZZ_CHECK(!sameText || (s.name == t.name && s.values == t.values && s.unit == t.unit));
            FUZZ_CHECK(s.unreadMark.empty() == t.unreadMark.empty());
        }
    }
    // The same warnings about messages and signals (their lines may move with the blank lines the
    // writer puts between kinds). A statement that cannot be read ends where the next keyword line
    // begins, and the writer may move that line (a second BU_ joins the first): what the kept text
    // takes in, and so what it is warned of, can change once; from then on it stays.
    auto doubts = [](const std::vector<DbcError>& all) {
        std::vector<std::string> out;
        for (const DbcError& w : all) {
            if (w.what.find("that cannot be read") == std::string::npos)
                out.push_back(w.what);
        }
        return out;
    };
    FUZZ_CHECK(doubts(warnedAgain).size() == doubts(warnings).size());
    FUZZ_CHECK(!sameText || doubts(warnedAgain) == doubts(warnings));
    const std::string writtenAgain = writeDbc(*again);
    std::vector<DbcError> warnedThird;
    FUZZ_CHECK(readDbc(writtenAgain, &error, &warnedThird));
    FUZZ_CHECK(warnedThird.size() == warnedAgain.size());
    for (std::size_t i = 0; sameText && i < warnedAgain.size(); ++i)
        FUZZ_CHECK(warnedThird[i].what == warnedAgain[i].what);
    // Written again it is the same text, but for the blank lines that space statements (around
    // unknown statements full of control characters they can differ).
    auto lines = [](const std::string& t) {
        std::string out;
        std::size_t at = 0;
        while (at < t.size()) {
            std::size_t end = t.find('\n', at);
            end = end == std::string::npos ? t.size() : end + 1;
            const std::string_view line(t.data() + at, end - at);
            if (line.find_first_not_of(" \t\r\n") != std::string_view::npos)
                out.append(line);
            at = end;
        }
        return out;
    };
    FUZZ_CHECK(!sameText || lines(writtenAgain) == lines(written));

    // A frame of 0 to 8 bytes, held in exactly that many (ASan sees a read past them).
    const std::size_t length = size % 9;
    std::vector<std::uint8_t> bytes(data, data + std::min(size, length));
    bytes.resize(length);
    bytes.shrink_to_fit();
    const Decoder decoder(*db);
    for (const auto& e : decoder.entries()) {
        Decoder::decode(e, bytes.data(), bytes.size(), [&](std::size_t i, std::int64_t raw) {
            const CompiledSignal& c = e.signalList[i];
            FUZZ_CHECK(c.signal->bits(static_cast<unsigned>(length)));
            if (!c.isSigned && c.length < 64)
                FUZZ_CHECK(static_cast<std::uint64_t>(raw) <= c.mask);
            (void)valueWithUnit(*c.signal, raw);
        });
    }
    return 0;
}
