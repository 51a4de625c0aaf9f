// The log format detector on any bytes: it looks at the first kDetectBytes only, says the same for
// the same start whatever follows, and a file it names opens as that format or is refused with a
// reason, never read as another.
#include "can/log/log_detect.h"
#include "fuzz_log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = velsa::fuzz::Input::text({data, size});
    const auto format = velsa::can::detectLogFormat(text);
    if (text.size() >= velsa::can::kDetectBytes) {
        FUZZ_CHECK(velsa::can::detectLogFormat(text.substr(0, velsa::can::kDetectBytes)) == format);
        const std::string longer = std::string(text) + "\n(1.0) can0 123#00\n";
        FUZZ_CHECK(velsa::can::detectLogFormat(longer) == format);
    }
    if (text.substr(0, 4) == "LOGG")
        FUZZ_CHECK(format == velsa::can::LogFormat::VectorBlf);
    if (format && velsa::can::makeLogFormatReader(*format))
        velsa::fuzz::checkLogReader(*format, text, static_cast<std::uint32_t>(size));
    return 0;
}
