/*
 * Resets, parses and compares 11-bit records. resetCanRecord opens every bit of the watch mask.
 * parseCanLine reads a t line at fixed positions. detectChanges copies a newer frame onto the
 * stored one, reports changed bits and, by filter mode, drops them from the watch.
 */
#include "can/can_record.h"

namespace velsa::can {

void resetCanRecord(CanRecord& record) {
    record.id = 0;
    record.extended = false;
    for (int i = 0; i < 8; ++i) {
        record.data[i] = 0;
        record.changed[i] = 0;
        record.mask[i] = 0xFF;
    }
}

bool parseCanLine(CanRecord& record, std::string_view line) {
    if (line.empty() || line[0] != 't')
        return false;
    auto v = [&](std::size_t p) -> unsigned {
        return p < line.size() ? hexDigitValue(line[p]) : kInvalidDigit;
    };
    unsigned id = v(1);
    // The mask keeps the id within 16 bits even when a digit is missing or not hex.
    id = (id * 16 + v(2)) & 0xFFFF;
    id = (id * 16 + v(3)) & 0xFFFF;
    record.id = id;
    record.extended = false;
    record.length = static_cast<std::uint8_t>(v(4));
    for (std::size_t i = 0; i < 8; ++i)
        record.data[i] = static_cast<std::uint8_t>((v(5 + 2 * i) * 16 + v(6 + 2 * i)) & 0xFF);
    record.timeStamp = static_cast<std::int32_t>(((v(21) * 16 + v(22)) * 16 + v(23)) * 16 + v(24));
    return true;
}

bool detectChanges(CanRecord& stored, const CanRecord& received, FilterMode mode) {
    if (received.id != stored.id || received.extended != stored.extended)
        return false;
    bool result = false;
    stored.timeStamp = received.timeStamp;
    for (int i = 0; i < 8; ++i) {
        auto x = static_cast<std::uint8_t>(received.data[i] ^ stored.data[i]);
        stored.data[i] = received.data[i];
        // Only watched bits count: 0x0F becoming 0x0B gives x 0x04, which Bit mode then unwatches
        // for good.
        x = static_cast<std::uint8_t>(x & stored.mask[i]);
        stored.changed[i] = x;
        if (x != 0) {
            result = true;
            if (mode == FilterMode::Bit)
                stored.mask[i] = static_cast<std::uint8_t>(stored.mask[i] & ~x);
            else if (mode == FilterMode::Byte)
                stored.mask[i] = 0;
        }
    }
    return result;
}

} // namespace velsa::can
