#pragma once
// What changed when something was done: two logs, BASE recorded while nothing was done and ACTION
// while it was. Neither log is held: each identifier keeps only which bits were seen 0 and which
// seen 1 in each of its first 8 bytes, and its longest length, so a log of any size costs a few
// bytes per identifier.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "can/log/log_format.h"

namespace velsa::can {

// An identifier as the comparison orders it: 11-bit before 29-bit, then by value.
struct CanId {
    std::uint32_t id = 0;
    bool extended = false;

    std::uint64_t key() const { return (std::uint64_t{extended} << 32) | id; }
    bool operator==(const CanId& o) const { return key() == o.key(); }
    bool operator<(const CanId& o) const { return key() < o.key(); }
};

// As candump writes it: 3 upper-case hex digits for 11-bit, 8 for 29-bit.
std::string canIdText(const CanId& id);

// The bit values one identifier showed in a log.
struct BitsSeen {
    std::uint8_t zeros[8] = {}; // bit k of zeros[B]: bit k of byte B was 0 in some frame
    std::uint8_t ones[8] = {};
    std::uint8_t length = 0; // the longest frame (at most 8)
};

// Every identifier of a log with its bits seen.
class BitCensus {
public:
    void add(const CanRecord& record);
    void add(CanId id, const std::uint8_t* data, std::size_t length);

    const BitsSeen* find(CanId id) const;
    // Identifiers in the comparison's order.
    std::vector<CanId> ids() const;
    std::size_t size() const { return standardCount_ + others_.size(); }
    std::uint64_t frames() const { return frames_; }

private:
    // 11-bit identifiers (up to 0xFFF, as the adapter's lines allow) in a table, the rest in a map
    // by CanId::key().
    static constexpr std::size_t kStandardIds = 0x1000;
    std::vector<BitsSeen> standard_;
    std::vector<bool> standardSeen_;
    std::size_t standardCount_ = 0;
    std::unordered_map<std::uint64_t, BitsSeen> others_;
    std::uint64_t frames_ = 0;
};

// An identifier of both logs whose ACTION frames hold bit values BASE never showed in that place.
struct ChangedId {
    CanId id;
    std::uint8_t bits[8] = {}; // bit k of bits[B]: bit k of byte B

    std::size_t count() const;
    // (byte, bit) pairs in ascending order.
    std::vector<std::pair<int, int>> list() const;
};

struct Comparison {
    std::vector<CanId> onlyInAction;
    std::vector<CanId> onlyInBase;
    std::vector<ChangedId> changed;
    std::uint64_t baseFrames = 0;
    std::uint64_t actionFrames = 0;
};

// A bit counts when ACTION had it 0 or 1 where BASE never had that value in that place; a byte no
// BASE frame of the identifier reaches holds no value seen, so each ACTION bit there counts.
Comparison compare(const BitCensus& base, const BitCensus& action);

// Where the frames come from: each call fills the next frame and returns true, or returns false at
// the end. Any log reader fits behind it.
using FrameSource = std::function<bool(LogFrame&)>;

BitCensus census(const FrameSource& frames);
Comparison compareLogs(const FrameSource& base, const FrameSource& action);

// The text `velsa can compare` prints: "only in ACTION: ...", "only in BASE: ...", then
// "ID<TAB>B.b B.b ..." per changed identifier; LF line ends.
std::string comparisonText(const Comparison& c);

} // namespace velsa::can
