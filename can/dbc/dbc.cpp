#include "can/dbc/dbc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace velsa::can::dbc {

bool Signal::bits(unsigned bytes, std::vector<unsigned>* positions) const {
    // In 64 bits: a start bit read from a file may be near the top of its type.
    const std::uint64_t total = std::uint64_t{bytes} * 8;
    if (length == 0 || length > kMaxSignalLength)
        return false;
    if (order == ByteOrder::Intel) {
        if (std::uint64_t{start} + length > total)
            return false;
        if (positions) {
            for (unsigned i = 0; i < length; ++i)
                positions->push_back(start + i);
        }
        return true;
    }
    // Motorola: the start is the highest bit; the signal runs on towards bit 0 of the next byte.
    const std::uint64_t msb = std::uint64_t{start / 8} * 8 + 7 - start % 8; // from the first byte's top bit
    if (msb + length > total)
        return false;
    if (positions) {
        for (unsigned k = 0; k < length; ++k) {
            const auto be = static_cast<unsigned>(msb + k);
            positions->push_back((be / 8) * 8 + 7 - be % 8);
        }
    }
    return true;
}

const std::string* Signal::valueText(std::int64_t raw) const {
    for (const auto& v : values) {
        if (v.value == raw)
            return &v.text;
    }
    return nullptr;
}

Signal* Message::findSignal(std::string_view n) {
    for (auto& s : signalList) {
        if (s.name == n)
            return &s;
    }
    return nullptr;
}

const Signal* Message::findSignal(std::string_view n) const {
    return const_cast<Message*>(this)->findSignal(n);
}

Message* Database::find(std::uint32_t id, bool extended) {
    for (auto& m : messages) {
        if (m.id == id && m.extended == extended)
            return &m;
    }
    return nullptr;
}

const Message* Database::find(std::uint32_t id, bool extended) const {
    return const_cast<Database*>(this)->find(id, extended);
}

Message& Database::addMessage(std::uint32_t id, bool extended, std::string name, unsigned length) {
    if (Message* m = find(id, extended))
        return *m;
    Message& m = messages.emplace_back();
    m.id = id;
    m.extended = extended;
    m.name = std::move(name);
    m.length = length;
    return m;
}

bool Database::removeMessage(std::uint32_t id, bool extended) {
    const auto it = std::find_if(messages.begin(), messages.end(),
                                 [&](const Message& m) { return m.id == id && m.extended == extended; });
    if (it == messages.end())
        return false;
    messages.erase(it);
    return true;
}

Signal& Database::addSignal(Message& message, Signal signal) {
    signal.key = nextKey++;
    return message.signalList.emplace_back(std::move(signal));
}

bool Database::removeSignal(Message& message, std::string_view name) {
    const auto it = std::find_if(message.signalList.begin(), message.signalList.end(),
                                 [&](const Signal& s) { return s.name == name; });
    if (it == message.signalList.end())
        return false;
    message.signalList.erase(it);
    return true;
}

std::size_t Database::signalCount() const {
    std::size_t n = 0;
    for (const auto& m : messages)
        n += m.signalList.size();
    return n;
}

bool isDbcIdentifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

std::string dbcIdentifierFor(std::string_view utf8) {
    // Russian letters а..я, then ё.
    static const char* const kLatin[33] = {"a",  "b",  "v",  "g",    "d", "e", "zh", "z", "i",  "y",  "k",
                                           "l",  "m",  "n",  "o",    "p", "r", "s",  "t", "u",  "f",  "kh",
                                           "ts", "ch", "sh", "shch", "",  "y", "",   "e", "yu", "ya", "e"};
    std::string out;
    bool underscore = false;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char32_t c = b;
        std::size_t n = 1;
        if (b >= 0xC0 && b < 0xE0 && i + 1 < utf8.size()) {
            c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
            n = 2;
        } else if (b >= 0xE0) {
            n = b < 0xF0 ? 3 : 4;
            c = 0xFFFD;
        }
        i += n;
        int letter = -1;
        bool upper = false;
        if (c >= 0x410 && c <= 0x42F)
            letter = static_cast<int>(c - 0x410), upper = true;
        else if (c >= 0x430 && c <= 0x44F)
            letter = static_cast<int>(c - 0x430);
        else if (c == 0x401)
            letter = 32, upper = true;
        else if (c == 0x451)
            letter = 32;
        if (letter >= 0) {
            std::string t = kLatin[letter];
            if (upper && !t.empty())
                t[0] = static_cast<char>(t[0] - 'a' + 'A');
            out += t;
            underscore = false;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
            underscore = false;
        } else if (!underscore && !out.empty()) {
            out += '_';
            underscore = true;
        }
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    if (out.empty())
        return "_";
    if (out[0] >= '0' && out[0] <= '9')
        out.insert(out.begin(), '_');
    return out;
}

std::string formatNumber(double value) {
    if (value == 0)
        return "0";
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc())
        return "0";
    return std::string(buf, end);
}

} // namespace velsa::can::dbc
