#include "can/dbc/dbc_decoder.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace velsa::can::dbc {

CompiledSignal compileSignal(const Signal& s) {
    CompiledSignal c;
    c.signal = &s;
    c.length = static_cast<std::uint8_t>(s.length);
    c.isSigned = s.isSigned;
    c.motorola = s.order == ByteOrder::Motorola;
    c.mask = s.length >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << s.length) - 1;
    unsigned end; // one past the last bit, in the word's own numbering
    if (!c.motorola) {
        end = s.start + s.length;
        c.shift = static_cast<std::uint8_t>(s.start);
        c.bytes = static_cast<std::uint8_t>((end + 7) / 8);
    } else {
        const unsigned msb = (s.start / 8) * 8 + 7 - s.start % 8;
        end = msb + s.length;
        c.shift = static_cast<std::uint8_t>(end <= 64 ? 64 - end : 0);
        c.bytes = static_cast<std::uint8_t>((end + 7) / 8);
    }
    c.usable = s.length >= 1 && s.length <= 64 && end <= 64;
    return c;
}

void loadWords(const std::uint8_t* data, std::size_t length, std::uint64_t& little, std::uint64_t& big) {
    std::uint8_t b[8] = {};
    if (length > 0) // an empty frame may come without data at all
        std::memcpy(b, data, length < 8 ? length : 8);
    little = 0;
    big = 0;
    for (int i = 0; i < 8; ++i) {
        little |= std::uint64_t{b[i]} << (8 * i);
        big = (big << 8) | b[i];
    }
}

namespace {

// Decimals a number shows in its shortest form ("0.01" -> 2, "1e-05" -> 5).
int decimals(double v) {
    const std::string t = formatNumber(v);
    if (const auto e = t.find('e'); e != std::string::npos) {
        const int exp = std::atoi(t.c_str() + e + 1);
        const auto dot = t.find('.');
        const int mant = dot == std::string::npos || dot > e ? 0 : static_cast<int>(e - dot - 1);
        return std::max(0, mant - exp);
    }
    const auto dot = t.find('.');
    return dot == std::string::npos ? 0 : static_cast<int>(t.size() - dot - 1);
}

} // namespace

std::string valueText(const Signal& s, std::int64_t raw) {
    if (const std::string* text = s.valueText(raw))
        return *text;
    return numberText(s, raw);
}

std::string numberText(const Signal& s, std::int64_t raw) {
    if (s.factor == 1 && s.offset == 0)
        return s.isSigned ? std::to_string(raw) : std::to_string(static_cast<std::uint64_t>(raw));
    const int places = std::min(15, std::max(decimals(s.factor), decimals(s.offset)));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", places, scaled(s, raw));
    std::string t = buf;
    if (t.find_first_not_of("-0.") == std::string::npos)
        return places ? "0." + std::string(static_cast<std::size_t>(places), '0') : "0";
    return t;
}

std::string valueWithUnit(const Signal& s, std::int64_t raw) {
    std::string t = valueText(s, raw);
    if (!s.unit.empty() && !s.valueText(raw))
        t += " " + s.unit;
    return t;
}

Decoder::Decoder(const Database& db) {
    entries_.reserve(db.messages.size());
    for (const auto& m : db.messages) {
        Entry e;
        e.message = &m;
        for (const auto& s : m.signalList) {
            if (s.multiplexer && e.multiplexer < 0)
                e.multiplexer = static_cast<int>(e.signalList.size());
            e.signalList.push_back(compileSignal(s));
        }
        const std::size_t index = entries_.size();
        entries_.push_back(std::move(e));
        if (!m.extended && m.id <= kMaxStandardId)
            standard_[m.id] = static_cast<int>(index);
        else
            extended_[m.id] = index;
    }
}

SignalTracker::SignalTracker(const Database& db) : decoder_(db) {
    forget();
}

void SignalTracker::forget() {
    states_.assign(decoder_.entries().size(), State{});
    for (std::size_t i = 0; i < states_.size(); ++i) {
        states_[i].raw.assign(decoder_.entries()[i].signalList.size(), 0);
        states_[i].seen.assign(decoder_.entries()[i].signalList.size(), false);
    }
}

const SignalTracker::State* SignalTracker::lastValues(std::uint32_t id, bool extended) const {
    const Decoder::Entry* e = decoder_.find(id, extended);
    return e ? &states_[static_cast<std::size_t>(e - decoder_.entries().data())] : nullptr;
}

} // namespace velsa::can::dbc
