// Decoding of every received frame type (createMessage) and the split of the version text
// (parseVersionInfo).
//
// Input: a type selector (a code of the protocol, or any 16-bit word), then the payload.
// Properties: a decoded message keeps the code and the flag bit it came with, is never larger than
// what came, and encodes to a frame that decodes to the same message again; the version record's
// fields always end with NUL inside their size, carry the text's parts when they fit, and are zero
// after it.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/device.h"
#include "device/messages.h"
#include "fuzz_support.h"

using namespace morvik::kora::messages;
using velsa::fuzz::Input;

namespace {

constexpr std::uint16_t kCodes[] = {kReqIdInfo,
                                    kIdInfo,
                                    kIdSet,
                                    kReqVersion,
                                    kRestart,
                                    kDiagnosticModeEnable,
                                    kText,
                                    kCommitUpdate,
                                    kCommitUpdateAck,
                                    kDataFragment,
                                    kDataFragmentAck,
                                    kBeginUpdateAck,
                                    kBeginFirmwareUpdate,
                                    kBeginWaveUpdate,
                                    kReqSettings,
                                    kSettings,
                                    kReqState,
                                    kVelsaState};

// The field is its part cut to size - 1, then NUL, then zeros.
void checkField(const char* field, std::size_t size, std::string_view part) {
    const std::size_t n = std::min(part.size(), size - 1);
    FUZZ_CHECK(n == 0 || std::memcmp(field, part.data(), n) == 0);
    for (std::size_t i = n; i < size; ++i)
        FUZZ_CHECK(field[i] == '\0');
}

void checkVersionSplit(std::string_view text) {
    static B220_Device device(std::make_unique<VCOM_Port>("unused"));
    VersionRecord record;
    std::memset(&record, 0x5A, sizeof record);
    device.parseVersionInfo(record, text);

    text = text.substr(0, text.find('\0'));
    const std::size_t first = text.find('\n');
    checkField(record.type, sizeof record.type, text.substr(0, first));
    if (first == std::string_view::npos) {
        checkField(record.version, sizeof record.version, {});
        checkField(record.remainder, sizeof record.remainder, {});
        return;
    }
    const std::string_view rest = text.substr(first + 1);
    const std::size_t second = rest.find('\n');
    checkField(record.version, sizeof record.version, rest.substr(0, second));
    checkField(record.remainder, sizeof record.remainder,
               second == std::string_view::npos ? std::string_view() : rest.substr(second + 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t selector = in.byte();
    std::uint16_t rawType = 0;
    if (selector < 2 * std::size(kCodes))
        rawType =
            static_cast<std::uint16_t>(kCodes[selector % std::size(kCodes)] | (selector & 1 ? kFlagBit : 0));
    else
        rawType = in.u16();
    const auto payload = in.rest();
    // The receiver never hands over more than its buffer holds.
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(payload.size(), 0xFFFF));
    // An exact-size copy, so that a read past the payload's end is seen.
    const std::vector<std::uint8_t> copy(payload.begin(), payload.begin() + length);

    auto message = createMessage(rawType, copy.empty() ? nullptr : copy.data(), length);
    if (message) {
        FUZZ_CHECK(message->type() == static_cast<std::int16_t>(rawType & 0x7FFF));
        FUZZ_CHECK(message->flag() == ((rawType & kFlagBit) != 0));
        // Only the settings text gains its NUL when it came without one.
        FUZZ_CHECK(message->payloadSize() <= length + 1u);
        const std::vector<std::uint8_t> frame = message->serialize();
        FUZZ_CHECK(frame.size() == kHeaderSize + message->payloadSize());
        FUZZ_CHECK((frame[0] | (frame[1] << 8)) == message->typeWord());
        auto again = createMessage(message->typeWord(), frame.data() + kHeaderSize,
                                   static_cast<std::uint16_t>(frame.size() - kHeaderSize));
        FUZZ_CHECK(again != nullptr);
        FUZZ_CHECK(again->serialize() == frame);
    }

    checkVersionSplit(Input::text(payload));
    return 0;
}
