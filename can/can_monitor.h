#pragma once
// The CAN monitor's bookkeeping without a window: the identifier table, the capture list, the
// counters and the filter and capture switches, fed one frame line at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "can/can_record.h"

namespace velsa::can {

// One record per identifier, in ascending id order.
class CanTable {
public:
    // Files a received record (made with resetCanRecord): a known identifier goes through
    // detectChanges (a change is copied to *captured when given); a new one is inserted in order.
    // True for a new identifier or a change of a watched bit.
    // Bits set in `ignored` (8 bytes, or null) neither count as changes nor leave the watch.
    bool processFrame(const CanRecord& received, FilterMode mode, std::vector<CanRecord>* captured = nullptr,
                      const std::uint8_t* ignored = nullptr);

    const std::vector<CanRecord>& records() const { return records_; }
    std::size_t size() const { return records_.size(); }
    void clear() { records_.clear(); }
    // The record of an identifier, or null.
    const CanRecord* find(std::uint16_t id) const;

private:
    std::vector<CanRecord> records_;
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
    bool handleLine(std::string_view line, CanRecord* parsed = nullptr);

    // Empties both lists and zeroes both counters (the window being shown again).
    void reset();

private:
    static void increment(std::int32_t& counter) {
        counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u);
    }
};

} // namespace velsa::can
