// PCAN-View traces of any bytes: the reader's properties in fuzz_log_reader.h.
#include "fuzz_log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velsa::fuzz::Input in(data, size);
    const std::uint32_t seekTo = in.u16();
    velsa::fuzz::checkLogReader(velsa::can::LogFormat::PcanTrc, velsa::fuzz::Input::text(in.rest()), seekTo);
    return 0;
}
