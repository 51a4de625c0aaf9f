// The Vector binary log reader: a file of any bytes, or (an odd first byte) any object stream put
// into a file in two containers, stored or compressed, cut where the input says, so that the
// objects are reached without the fuzzer having to make zlib streams (see fuzz_log_reader.h).
#include <sys/mman.h>
#include <zlib.h>

#include "can/log/blf_log.h"
#include "fuzz_log_format_reader.h"

namespace {

void put(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>(v >> (8 * i) & 0xFF);
}

std::string container(std::string_view data, bool compress) {
    std::string stored(data);
    if (compress) {
        uLongf size = compressBound(static_cast<uLong>(data.size()));
        stored.assign(size, '\0');
        compress2(reinterpret_cast<Bytef*>(stored.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 1);
        stored.resize(size);
    }
    std::string o = "LOBJ";
    put(o, 16, 2);
    put(o, 1, 2);
    put(o, 32 + stored.size(), 4);
    put(o, 10, 4);
    put(o, compress ? 2 : 0, 2);
    put(o, 0, 6);
    put(o, data.size(), 4);
    put(o, 0, 4);
    o += stored;
    o.append((32 + stored.size()) % 4, '\0');
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("velsa-fuzz-blf-log", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    FUZZ_CHECK(fd >= 0);
    velsa::fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const std::uint32_t pick = in.u16();
    std::string file;
    if (mode & 1) {
        const std::uint16_t split = in.u16();
        const std::string_view stream = velsa::fuzz::Input::text(in.rest());
        const std::size_t at = std::min<std::size_t>(split, stream.size());
        file = "LOGG";
        put(file, 144, 4);
        file.resize(40, '\0');
        for (int v : {2024, 5, 1, 6, 7, 8, 9, 250})
            put(file, static_cast<std::uint64_t>(v), 2);
        file.resize(144, '\0');
        file += container(stream.substr(0, at), mode & 2);
        file += container(stream.substr(at), mode & 4);
    } else {
        file = velsa::fuzz::Input::text(in.rest());
    }
    velsa::fuzz::checkLogReader(fd, path, file, velsa::can::makeBlfLogReader(), pick);
    return 0;
}
