#include "app/console/diagnostic_history.h"

#include <algorithm>

#include "platform/text_codec.h"

namespace velsa::app {

DiagnosticHistory::DiagnosticHistory() : times_(kCapacity, 0), runStarts_(kCapacity, 0) {}

int DiagnosticHistory::find(const std::string& name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].info.name == name)
            return static_cast<int>(i);
    return -1;
}

void DiagnosticHistory::addPoll(std::int64_t unixMs, const std::vector<diag::Field>* fields, bool startsRun) {
    // Times never go back (a clock set back), so that the chart can search them.
    if (count_ > 0)
        unixMs = std::max(unixMs, time(count_ - 1));
    const std::size_t at = head_;
    head_ = (head_ + 1) % kCapacity;
    count_ = std::min(count_ + 1, kCapacity);
    times_[at] = unixMs;
    runStarts_[at] = startsRun ? 1 : 0;
    for (auto& ring : fields_) {
        ring.present[at] = 0;
        ring.info.inLatestPoll = false;
    }
    if (!fields)
        return;
    for (const auto& f : *fields) {
        int index = find(f.name);
        if (index < 0) {
            if (fields_.size() >= kMaxFields)
                continue;
            Ring ring;
            ring.info.name = f.name;
            ring.info.nameUtf8 = platform::cp1251ToUtf8(f.name);
            ring.values.assign(kCapacity, 0.0);
            ring.present.assign(kCapacity, 0);
            fields_.push_back(std::move(ring));
            index = static_cast<int>(fields_.size() - 1);
        }
        Ring& ring = fields_[static_cast<std::size_t>(index)];
        if (ring.info.unit != f.unit) {
            ring.info.unit = f.unit;
            ring.info.unitUtf8 = platform::cp1251ToUtf8(f.unit);
        }
        ring.info.latest = f.value;
        ring.info.inLatestPoll = true;
        if (f.value) {
            ring.values[at] = *f.value;
            ring.present[at] = 1;
        }
    }
}

std::size_t DiagnosticHistory::lowerBound(std::int64_t unixMs) const {
    std::size_t lo = 0, hi = count_;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (time(mid) < unixMs)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::size_t DiagnosticHistory::memoryBytes() const {
    std::size_t bytes = sizeof *this + times_.capacity() * sizeof(std::int64_t) + runStarts_.capacity();
    for (const auto& ring : fields_) {
        bytes += sizeof ring + ring.values.capacity() * sizeof(double) + ring.present.capacity();
        bytes += ring.info.name.capacity() + ring.info.unit.capacity() + ring.info.nameUtf8.capacity() +
                 ring.info.unitUtf8.capacity();
    }
    return bytes;
}

} // namespace velsa::app
