// python-can's and SavvyCAN's CSV of any bytes (the first byte picks which reader): the reader's
// properties in fuzz_log_reader.h.
#include "fuzz_log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velsa::fuzz::Input in(data, size);
    const auto format =
        in.byte() % 2 == 0 ? velsa::can::LogFormat::PythonCanCsv : velsa::can::LogFormat::SavvyCsv;
    const std::uint32_t seekTo = in.u16();
    velsa::fuzz::checkLogReader(format, velsa::fuzz::Input::text(in.rest()), seekTo);
    return 0;
}
