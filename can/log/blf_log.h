#pragma once
// Vector binary logs (.blf): a file header with the start time, then log containers (zlib
// compressed or not) whose data, joined, is a stream of objects; an object may begin in one
// container and end in the next. Channels are "canN", N counted from 0 (the file counts from 1).
#include <memory>

#include "can/log/log_format.h"

namespace velsa::can {

// Reads the CAN message objects (both versions) and the CAN FD objects; the rest are skipped and
// reported. A place is the container's file offset and the offset inside its inflated data, so a
// seek inflates one container. A container is never inflated past the size it states nor past
// kMaxBlfContainer.
std::unique_ptr<LogFormatReader> makeBlfLogReader();
inline constexpr std::uint32_t kMaxBlfContainer = 32u << 20;

// Writes CAN message objects in zlib-compressed containers of 128 KiB, times to the nanosecond
// field (whole microseconds).
std::unique_ptr<LogFormatWriter> makeBlfLogWriter();

} // namespace velsa::can
