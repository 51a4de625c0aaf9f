#include "can/can_monitor.h"

#include <algorithm>

namespace velsa::can {

namespace {

bool idLess(const CanRecord& r, std::uint16_t id) {
    return r.id < id;
}

} // namespace

bool CanTable::processFrame(const CanRecord& received, FilterMode mode, std::vector<CanRecord>* captured,
                            const std::uint8_t* ignored) {
    // Binary search: the table is kept sorted with unique ids, so this finds what a scan from the
    // start would, in log time.
    auto it = std::lower_bound(records_.begin(), records_.end(), received.id, idLess);
    if (it != records_.end() && it->id == received.id) {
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
    return true;
}

const CanRecord* CanTable::find(std::uint16_t id) const {
    auto it = std::lower_bound(records_.begin(), records_.end(), id, idLess);
    return it != records_.end() && it->id == id ? &*it : nullptr;
}

void trimCaptured(std::vector<CanRecord>& captured, std::size_t keep) {
    if (captured.size() > keep)
        captured.erase(captured.begin(), captured.end() - static_cast<std::ptrdiff_t>(keep));
}

bool CanMonitor::handleLine(std::string_view line, CanRecord* parsed) {
    CanRecord record;
    resetCanRecord(record);
    if (!parseCanLine(record, line))
        return false;
    increment(MessageCounter);
    const std::uint8_t* ignored = ignoredBits ? ignoredBits(record) : nullptr;
    if (Records.processFrame(record, mode(), capture ? &Captured : nullptr, ignored) &&
        (bitFilter || byteFilter))
        increment(Counter);
    if (parsed)
        *parsed = record;
    return true;
}

void CanMonitor::reset() {
    Records.clear();
    Captured.clear();
    Counter = 0;
    MessageCounter = 0;
}

} // namespace velsa::can
