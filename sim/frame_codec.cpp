#include "sim/frame_codec.h"

#include <algorithm>
#include <array>

namespace velsa::sim {

void putU16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

std::uint16_t getU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t getU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Bytes buildFrameAnnouncing(std::uint16_t typeWord, std::span<const std::uint8_t> payload,
                           std::uint16_t announced) {
    Bytes out;
    out.reserve(kHeaderSize + announced + kTrailerSize);
    putU16(out, typeWord);
    putU16(out, announced);
    const std::size_t n = std::min<std::size_t>(payload.size(), announced);
    out.insert(out.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
    out.resize(kHeaderSize + announced, 0);
    out.resize(out.size() + kTrailerSize, 0);
    return out;
}

Bytes buildFrame(std::uint16_t typeWord, std::span<const std::uint8_t> payload) {
    return buildFrameAnnouncing(typeWord, payload, static_cast<std::uint16_t>(payload.size()));
}

Bytes textPayload(std::string_view text) {
    // Sized up front: GCC 12 at -O2 misreads an insert after the length bytes as out of bounds.
    Bytes out(2 + text.size());
    out[0] = static_cast<std::uint8_t>(text.size() & 0xFF);
    out[1] = static_cast<std::uint8_t>((text.size() >> 8) & 0xFF);
    std::copy(text.begin(), text.end(), out.begin() + 2);
    return out;
}

Bytes settingsPayload(std::string_view text) {
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr auto kCrcTable = makeCrcTable();

} // namespace

std::uint32_t crc32(std::span<const std::uint8_t> data) {
    std::uint32_t crc = 0;
    for (std::uint8_t b : data)
        crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc;
}

} // namespace velsa::sim
