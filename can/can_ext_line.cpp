/*
 * Parses one 29-bit T frame line into a CanRecord. Every character after the T must be a hex digit
 * before any field is read, and the caller's record is written only after every check has passed.
 */
#include "can/can_ext_line.h"

#include <cstdint>

namespace velsa::can {

bool parseExtendedCanLine(CanRecord& record, std::string_view line) {
    if (line.empty() || line[0] != 'T')
        return false;
    if (line.back() == '\r')
        line.remove_suffix(1);
    // T, 8 id digits, the length digit, the data, 4 stamp digits.
    if (line.size() < 14)
        return false;
    for (const char c : line.substr(1)) {
        if (hexDigitValue(c) == kInvalidDigit)
            return false;
    }
    auto v = [&](std::size_t p) -> std::uint32_t { return hexDigitValue(line[p]); };
    std::uint32_t id = 0;
    for (std::size_t p = 1; p <= 8; ++p)
        id = id * 16 + v(p);
    const std::uint32_t length = v(9);
    if (id > 0x1FFFFFFF || length > 8)
        return false;
    // A 3-byte frame sent as a 20-character line gives 6 data digits, which matches 2 * length.
    // Sixteen digits are accepted whatever the length.
    const std::size_t dataDigits = line.size() - 14;
    if (dataDigits != 16 && dataDigits != 2 * length)
        return false;
    CanRecord parsed = record;
    parsed.id = id;
    parsed.extended = true;
    parsed.length = static_cast<std::uint8_t>(length);
    // Bytes past the digits sent are zero: with 6 digits, bytes 3 to 7 are 0.
    for (std::size_t i = 0; i < 8; ++i)
        parsed.data[i] =
            2 * i < dataDigits ? static_cast<std::uint8_t>(v(10 + 2 * i) * 16 + v(11 + 2 * i)) : 0;
    const std::size_t s = 10 + dataDigits;
    parsed.timeStamp = static_cast<std::int32_t>(((v(s) * 16 + v(s + 1)) * 16 + v(s + 2)) * 16 + v(s + 3));
    record = parsed;
    return true;
}

} // namespace velsa::can
