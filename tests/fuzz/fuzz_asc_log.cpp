// The Vector ASCII log reader: a file of any bytes, read through the file (see fuzz_log_reader.h).
#include <sys/mman.h>

#include "can/log/asc_log.h"
#include "fuzz_log_format_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("velsa-fuzz-asc-log", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    FUZZ_CHECK(fd >= 0);
    velsa::fuzz::Input in(data, size);
    const std::uint32_t pick = in.u16();
    velsa::fuzz::checkLogReader(fd, path, velsa::fuzz::Input::text(in.rest()), velsa::can::makeAscLogReader(),
                                pick);
    return 0;
}
