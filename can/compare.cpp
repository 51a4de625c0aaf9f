#include "can/compare.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace velsa::can {

std::string canIdText(const CanId& id) {
    char text[16];
    std::snprintf(text, sizeof text, id.extended ? "%08X" : "%03X", static_cast<unsigned>(id.id));
    return text;
}

namespace {

void record(BitsSeen& seen, const std::uint8_t* data, std::size_t length) {
    const std::size_t n = std::min<std::size_t>(length, 8);
    for (std::size_t i = 0; i < n; ++i) {
        seen.ones[i] |= data[i];
        seen.zeros[i] |= static_cast<std::uint8_t>(~data[i]);
    }
    seen.length = std::max(seen.length, static_cast<std::uint8_t>(n));
}

} // namespace

void BitCensus::add(const CanRecord& r) {
    // A length digit past 8 (the adapter's 9..15) still carries 8 bytes; 255 is no length.
    const std::size_t length = r.length == kInvalidDigit ? 0 : r.length;
    add(CanId{r.id, r.extended}, r.data, length);
}

void BitCensus::add(CanId id, const std::uint8_t* data, std::size_t length) {
    ++frames_;
    if (!id.extended && id.id < kStandardIds) {
        if (standard_.empty()) {
            standard_.resize(kStandardIds);
            standardSeen_.resize(kStandardIds);
        }
        if (!standardSeen_[id.id]) {
            standardSeen_[id.id] = true;
            ++standardCount_;
        }
        record(standard_[id.id], data, length);
        return;
    }
    record(others_[id.key()], data, length);
}

const BitsSeen* BitCensus::find(CanId id) const {
    if (!id.extended && id.id < kStandardIds)
        return !standard_.empty() && standardSeen_[id.id] ? &standard_[id.id] : nullptr;
    const auto it = others_.find(id.key());
    return it == others_.end() ? nullptr : &it->second;
}

std::vector<CanId> BitCensus::ids() const {
    std::vector<CanId> all;
    all.reserve(size());
    for (std::uint32_t i = 0; i < standardSeen_.size(); ++i)
        if (standardSeen_[i])
            all.push_back({i, false});
    // The table's identifiers all order before the map's.
    const std::size_t table = all.size();
    for (const auto& [key, seen] : others_)
        all.push_back({static_cast<std::uint32_t>(key), (key >> 32) != 0});
    std::sort(all.begin() + static_cast<std::ptrdiff_t>(table), all.end());
    return all;
}

std::size_t ChangedId::count() const {
    std::size_t n = 0;
    for (const std::uint8_t b : bits)
        n += static_cast<std::size_t>(std::popcount(b));
    return n;
}

std::vector<std::pair<int, int>> ChangedId::list() const {
    std::vector<std::pair<int, int>> out;
    for (int byte = 0; byte < 8; ++byte)
        for (int bit = 0; bit < 8; ++bit)
            if ((bits[byte] >> bit) & 1)
                out.emplace_back(byte, bit);
    return out;
}

Comparison compare(const BitCensus& base, const BitCensus& action) {
    Comparison c;
    c.baseFrames = base.frames();
    c.actionFrames = action.frames();
    for (const CanId& id : action.ids()) {
        const BitsSeen* b = base.find(id);
        if (!b) {
            c.onlyInAction.push_back(id);
            continue;
        }
        const BitsSeen* a = action.find(id);
        ChangedId changed{id, {}};
        bool any = false;
        for (int i = 0; i < 8; ++i) {
            // Bytes past BASE's longest frame have nothing in b: every value there is new.
            changed.bits[i] =
                static_cast<std::uint8_t>((a->ones[i] & ~b->ones[i]) | (a->zeros[i] & ~b->zeros[i]));
            any = any || changed.bits[i];
        }
        if (any)
            c.changed.push_back(changed);
    }
    for (const CanId& id : base.ids())
        if (!action.find(id))
            c.onlyInBase.push_back(id);
    return c;
}

BitCensus census(const FrameSource& frames) {
    BitCensus seen;
    LogFrame f;
    while (frames(f))
        seen.add(f.record);
    return seen;
}

Comparison compareLogs(const FrameSource& base, const FrameSource& action) {
    const BitCensus b = census(base);
    const BitCensus a = census(action);
    return compare(b, a);
}

std::string comparisonText(const Comparison& c) {
    std::string text = "only in ACTION:";
    for (const CanId& id : c.onlyInAction)
        text += ' ' + canIdText(id);
    text += "\nonly in BASE:";
    for (const CanId& id : c.onlyInBase)
        text += ' ' + canIdText(id);
    text += '\n';
    for (const ChangedId& changed : c.changed) {
        text += canIdText(changed.id);
        char sep = '\t';
        for (const auto& [byte, bit] : changed.list()) {
            text += sep;
            text += static_cast<char>('0' + byte);
            text += '.';
            text += static_cast<char>('0' + bit);
            sep = ' ';
        }
        text += '\n';
    }
    return text;
}

} // namespace velsa::can
