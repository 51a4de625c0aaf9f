#pragma once
// Vector ASCII logs (.asc): the header (`date`, `base hex|dec`, `timestamps absolute|relative`),
// trigger blocks, the classic frame lines (`TIME CH ID[x] Rx|Tx d DLC BYTES ...`) and the CANFD
// lines of newer tools. Channels are "canN", N counted from 0 (the file counts from 1).
#include <memory>

#include "can/log/log_format.h"

namespace velsa::can {

// Reads a file item by item. Error frames, remote frames, statistics and other events are
// reported as such and skipped. A place's `inner` carries the time the next line's stamp counts
// from (the trigger block's start, or the previous event's time with relative stamps).
std::unique_ptr<LogFormatReader> makeAscLogReader();

// Writes `date`, `base hex  timestamps absolute`, one trigger block and a classic line per frame;
// times to the microsecond, CR LF ended.
std::unique_ptr<LogFormatWriter> makeAscLogWriter();

} // namespace velsa::can
