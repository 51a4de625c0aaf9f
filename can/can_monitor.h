#pragma once
// The CAN monitor's bookkeeping without a window: the identifier table, the capture list, the
// counters and the filter and capture switches, fed one frame line at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "can/can_record.h"
#include "can/can_timing.h"

namespace velsa::can {

// One record per identifier: the 11-bit ones in ascending id order, then the 29-bit ones.
class CanTable {
public:
    // Files a received record (made with resetCanRecord): a known identifier goes through
    // detectChanges (a change is copied to *captured when given); a new one is inserted in order.
    // True for a new identifier or a change of a watched bit. Every frame is counted and timed
    // (at timeUs, when given) in its identifier's timing. Bits set in `ignored` (8 bytes, or null)
    // neither count as changes nor leave the watch.
    bool processFrame(const CanRecord& received, FilterMode mode, std::vector<CanRecord>* captured = nullptr,
                      std::int64_t timeUs = kNoTime, const std::uint8_t* ignored = nullptr);

    const std::vector<CanRecord>& records() const { return records_; }
    // One per record, in the same order.
    const std::vector<CanTiming>& timing() const { return timing_; }
    std::size_t size() const { return records_.size(); }
    void clear() {
        records_.clear();
        timing_.clear();
    }
    // Counts and periods start afresh and nothing is faded; the rows stay.
    void resetTiming(std::int64_t nowUs);
    // The record of an identifier, or null.
    const CanRecord* find(std::uint32_t id, bool extended = false) const;

private:
    std::vector<CanRecord> records_;
    std::vector<CanTiming> timing_;
};

inline constexpr std::size_t kCaptureRows = 30;

// Removes records from the front until at most `keep` remain.
void trimCaptured(std::vector<CanRecord>& captured, std::size_t keep = kCaptureRows);

class CanMonitor {
public:
    // Filters and capture as the window's check boxes set them.
    bool bitFilter = false;
    bool byteFilter = false;
    bool capture = false;
    // The bits of a frame's identifier that change nothing (those a DBC explains), or null.
    std::function<const std::uint8_t*(const CanRecord&)> ignoredBits;

    CanTable Records;
    std::vector<CanRecord> Captured;
    std::int32_t Counter = 0;        // new identifiers and watched changes while a filter is on
    std::int32_t MessageCounter = 0; // frame lines read

    // The byte filter wins when both are on.
    FilterMode mode() const {
        return byteFilter ? FilterMode::Byte : bitFilter ? FilterMode::Bit : FilterMode::None;
    }

    // One line from the reader. False for a line that is not a frame line (counted nowhere);
    // otherwise the parsed record is left in *parsed when given.
    // A t or T line; timeUs is when it came (kNoTime: counted, not timed).
    bool handleLine(std::string_view line, CanRecord* parsed = nullptr, std::int64_t timeUs = kNoTime);
    // A frame read elsewhere (a log), made with resetCanRecord: filed as a line's would be.
    void handleFrame(const CanRecord& record, std::int64_t timeUs);

    // Empties both lists and zeroes both counters (the window being shown again).
    void reset();

private:
    static void increment(std::int32_t& counter) {
        counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u);
    }
};

} // namespace velsa::can
