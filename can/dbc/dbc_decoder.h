#pragma once
// Signal values from frame data: each signal turned once into a shift and a mask over the first 8
// data bytes read as one word, so a frame's signals cost a few instructions each.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "can/dbc/dbc.h"

namespace velsa::can::dbc {

struct CompiledSignal {
    const Signal* signal = nullptr;
    std::uint64_t mask = 0;
    std::uint8_t shift = 0;
    std::uint8_t bytes = 0; // data bytes the signal needs
    bool motorola = false;
    bool isSigned = false;
    bool usable = false; // within the first 8 bytes
    std::uint8_t length = 0;
};

// The raw value of a compiled signal in `word` (the data bytes read as little-endian, or big-endian
// for Motorola signals).
inline std::int64_t rawValue(const CompiledSignal& c, std::uint64_t little, std::uint64_t big) {
    const std::uint64_t v = ((c.motorola ? big : little) >> c.shift) & c.mask;
    if (c.isSigned && c.length < 64 && (v >> (c.length - 1)) & 1)
        return static_cast<std::int64_t>(v | ~c.mask);
    return static_cast<std::int64_t>(v);
}

CompiledSignal compileSignal(const Signal& signal);

// The first 8 bytes (zeros past `length`) as little- and big-endian words.
void loadWords(const std::uint8_t* data, std::size_t length, std::uint64_t& little, std::uint64_t& big);

// raw * factor + offset.
inline double scaled(const Signal& s, std::int64_t raw) {
    return static_cast<double>(raw) * s.factor + s.offset;
}
// The value as shown: the value table's text, else the scaled number with the factor's decimals.
std::string valueText(const Signal& s, std::int64_t raw);
// The scaled number with the factor's decimals, whatever the value table says.
std::string numberText(const Signal& s, std::int64_t raw);
// `VALUE` or `VALUE UNIT`.
std::string valueWithUnit(const Signal& s, std::int64_t raw);

// A database's messages by identifier, compiled. The database must outlive it and stay unchanged
// (make a new one after an edit).
class Decoder {
public:
    struct Entry {
        const Message* message = nullptr;
        std::vector<CompiledSignal> signalList;
        int multiplexer = -1; // index of the M signal
    };

    Decoder() = default;
    explicit Decoder(const Database& db);

    const Entry* find(std::uint32_t id, bool extended) const {
        if (!extended && id <= kMaxStandardId) {
            const int i = standard_[id];
            return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)];
        }
        const auto it = extended_.find(id);
        return it == extended_.end() ? nullptr : &entries_[it->second];
    }
    const std::vector<Entry>& entries() const { return entries_; }

    // Calls f(index, raw) for each signal of the entry that the frame carries: within its data and,
    // for a multiplexed signal, the multiplexer's value its own.
    template <class F>
    static void decode(const Entry& e, const std::uint8_t* data, std::size_t length, F&& f) {
        std::uint64_t little, big;
        loadWords(data, length, little, big);
        std::int64_t mux = -1;
        if (e.multiplexer >= 0) {
            const CompiledSignal& m = e.signalList[static_cast<std::size_t>(e.multiplexer)];
            if (m.usable && m.bytes <= length)
                mux = rawValue(m, little, big);
        }
        for (std::size_t i = 0; i < e.signalList.size(); ++i) {
            const CompiledSignal& c = e.signalList[i];
            if (!c.usable || c.bytes > length)
                continue;
            if (c.signal->multiplexValue && static_cast<std::int64_t>(*c.signal->multiplexValue) != mux)
                continue;
            f(i, rawValue(c, little, big));
        }
    }

private:
    std::vector<Entry> entries_;
    std::vector<int> standard_ = std::vector<int>(kMaxStandardId + 1, -1);
    std::unordered_map<std::uint32_t, std::size_t> extended_;
};

// Which signals changed since a message's previous frame (all of them at its first): what
// `velsa can --dbc` prints after each frame and what the monitor's rows show.
class SignalTracker {
public:
    SignalTracker() = default;
    explicit SignalTracker(const Database& db);

    // Calls changed(message, signal, raw) for each signal of the frame whose raw value differs from
    // the one this message's previous frame gave (or that it did not carry). False when the database
    // does not know the identifier.
    template <class F>
    bool frame(std::uint32_t id, bool extended, const std::uint8_t* data, std::size_t length, F&& changed) {
        const Decoder::Entry* e = decoder_.find(id, extended);
        if (!e)
            return false;
        State& st = state(*e);
        Decoder::decode(*e, data, length, [&](std::size_t i, std::int64_t raw) {
            if (st.seen[i] && st.raw[i] == raw)
                return;
            st.seen[i] = true;
            st.raw[i] = raw;
            changed(*e->message, *e->signalList[i].signal, raw);
        });
        st.frames++;
        return true;
    }

    // The last raw value of each signal of a message, unseen ones empty.
    struct State {
        std::vector<std::int64_t> raw;
        std::vector<bool> seen;
        std::uint64_t frames = 0;
    };
    const State* lastValues(std::uint32_t id, bool extended) const;
    const Decoder& decoder() const { return decoder_; }
    // Every message unseen again.
    void forget();

private:
    State& state(const Decoder::Entry& e) {
        return states_[static_cast<std::size_t>(&e - decoder_.entries().data())];
    }

    Decoder decoder_;
    std::vector<State> states_; // by entry
};

} // namespace velsa::can::dbc
