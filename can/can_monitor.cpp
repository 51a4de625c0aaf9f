/*
 * Files parsed frames into a table with one record per identifier, sorted by kind and then id, so
 * lookups and inserts use binary search. Each record has a timing entry at the same index.
 * CanMonitor parses a line, picks the filter mode from its switches and hands the frame, the
 * capture list and any ignored bits to the table. It counts every frame, and counts each new
 * identifier or watched change while a filter is on.
 */
#include "can/can_monitor.h"

#include "can/can_ext_line.h"

#include <algorithm>

namespace velsa::can {

namespace {

struct Key {
    bool extended;
    std::uint32_t id;
};

// 11-bit identifiers first, then 29-bit ones, each kind by id.
bool keyLess(const CanRecord& r, const Key& k) {
    // When the kinds differ, r sorts first only if k is extended, so the 11-bit id 0x7FF sorts
    // before the 29-bit id 0.
    return r.extended != k.extended ? k.extended : r.id < k.id;
}

} // namespace

bool CanTable::processFrame(const CanRecord& received, FilterMode mode, std::vector<CanRecord>* captured,
                            std::int64_t timeUs, const std::uint8_t* ignored) {
    // Binary search: the table is kept sorted with unique ids, so this finds what a scan from the
    // start would, in log time.
    auto it =
        std::lower_bound(records_.begin(), records_.end(), Key{received.extended, received.id}, keyLess);
    const auto at = it - records_.begin();
    // Both id and kind must match, since the same number can be an 11-bit and a 29-bit identifier.
    if (it != records_.end() && it->id == received.id && it->extended == received.extended) {
        timing_[static_cast<std::size_t>(at)].add(timeUs);
        // Ignored bits are taken out of the watch for this comparison only, and put back as they were.
        std::uint8_t kept[8] = {};
        for (int k = 0; ignored && k < 8; ++k) {
            kept[k] = static_cast<std::uint8_t>(it->mask[k] & ignored[k]);
            it->mask[k] = static_cast<std::uint8_t>(it->mask[k] & ~ignored[k]);
        }
        const bool changed = detectChanges(*it, received, mode);
        for (int k = 0; ignored && k < 8; ++k)
            it->mask[k] = static_cast<std::uint8_t>(it->mask[k] | kept[k]);
        if (!changed)
            return false;
        if (captured)
            captured->push_back(*it);
        return true;
    }
    records_.insert(it, received);
    // Inserted at the record's index so timing_ stays parallel to records_.
    timing_.insert(timing_.begin() + at, CanTiming{})->add(timeUs);
    return true;
}

void CanTable::resetTiming(std::int64_t nowUs) {
    for (CanTiming& t : timing_)
        t.reset(nowUs);
}

const CanRecord* CanTable::find(std::uint32_t id, bool extended) const {
    auto it = std::lower_bound(records_.begin(), records_.end(), Key{extended, id}, keyLess);
    return it != records_.end() && it->id == id && it->extended == extended ? &*it : nullptr;
}

void trimCaptured(std::vector<CanRecord>& captured, std::size_t keep) {
    // With 35 captured and keep at 30, the first 5 are erased.
    if (captured.size() > keep)
        captured.erase(captured.begin(), captured.end() - static_cast<std::ptrdiff_t>(keep));
}

bool CanMonitor::handleLine(std::string_view line, CanRecord* parsed, std::int64_t timeUs) {
    CanRecord record;
    resetCanRecord(record);
    if (!parseFrameLine(record, line))
        return false;
    handleFrame(record, timeUs);
    if (parsed)
        *parsed = record;
    return true;
}

void CanMonitor::handleFrame(const CanRecord& record, std::int64_t timeUs) {
    increment(MessageCounter);
    const std::uint8_t* ignored = ignoredBits ? ignoredBits(record) : nullptr;
    if (Records.processFrame(record, mode(), capture ? &Captured : nullptr, timeUs, ignored) &&
        (bitFilter || byteFilter))
        increment(Counter);
}

void CanMonitor::reset() {
    Records.clear();
    Captured.clear();
    Counter = 0;
    MessageCounter = 0;
}

} // namespace velsa::can
