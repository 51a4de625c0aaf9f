#pragma once
// A skeleton DBC from traffic: every identifier seen as a message with its largest length and its
// mean period as GenMsgCycleTime, no signals. Fed one frame at a time (live, from the monitor's
// table, or from a log).
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "can/dbc/dbc.h"

namespace velsa::can::dbc {

class SkeletonBuilder {
public:
    // timeUs: when the frame came (any origin, microseconds, not decreasing per identifier).
    void add(std::uint32_t id, bool extended, unsigned length, std::int64_t timeUs);
    void clear() { seen_.clear(); }
    std::size_t size() const { return seen_.size(); }

    // The mean period in ms (rounded, at least 1), or none with a single frame.
    std::optional<std::int64_t> periodMs(std::uint32_t id, bool extended) const;

    // Messages named MSG_<hex id> (ascending id, standard first), lengths capped at 64.
    Database build() const;

private:
    struct Seen {
        unsigned length = 0;
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::uint64_t frames = 0;
    };
    std::map<std::uint64_t, Seen> seen_; // by messageKey
};

} // namespace velsa::can::dbc
