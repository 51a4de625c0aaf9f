#include "can/dbc/dbc_skeleton.h"

#include <algorithm>
#include <cstdio>

namespace velsa::can::dbc {

void SkeletonBuilder::add(std::uint32_t id, bool extended, unsigned length, std::int64_t timeUs) {
    auto [it, inserted] = seen_.try_emplace(messageKey(id, extended));
    Seen& s = it->second;
    if (inserted)
        s.first = timeUs;
    s.last = timeUs;
    s.length = std::max(s.length, std::min(length, kMaxMessageLength));
    ++s.frames;
}

std::optional<std::int64_t> SkeletonBuilder::periodMs(std::uint32_t id, bool extended) const {
    const auto it = seen_.find(messageKey(id, extended));
    if (it == seen_.end() || it->second.frames < 2 || it->second.last <= it->second.first)
        return std::nullopt;
    const Seen& s = it->second;
    const double us = static_cast<double>(s.last - s.first) / static_cast<double>(s.frames - 1);
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(us / 1000.0 + 0.5));
}

Database SkeletonBuilder::build() const {
    Database db = makeDatabase();
    for (const auto& [key, s] : seen_) {
        Message& m = db.messages.emplace_back();
        m.id = static_cast<std::uint32_t>(key & 0xFFFFFFFFu);
        m.extended = (key >> 32) != 0;
        char name[24];
        std::snprintf(name, sizeof name, m.extended ? "MSG_%08X" : "MSG_%03X", static_cast<unsigned>(m.id));
        m.name = name;
        m.length = s.length;
        m.cycleTime = periodMs(m.id, m.extended);
    }
    return db;
}

} // namespace velsa::can::dbc
