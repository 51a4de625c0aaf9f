#include "device/byte_buffer.h"

#include <cstring>

namespace morvik::util {

ByteBuffer::ByteBuffer(std::uint8_t* start, std::int32_t capacity)
    : start_(start), cursor_(start), capacity_(capacity < 0 ? 0 : capacity), writable_(true) {}

// The cast is safe: writable_ keeps every write away from the caller's const bytes.
ByteBuffer::ByteBuffer(const std::uint8_t* start, std::int32_t capacity)
    : start_(const_cast<std::uint8_t*>(start)), cursor_(start_), capacity_(capacity < 0 ? 0 : capacity),
      writable_(false) {}

bool ByteBuffer::fits(std::int32_t n) {
    if (n < 0 || n > capacity_ - offset()) {
        overflowed_ = true;
        return false;
    }
    return true;
}

std::uint16_t ByteBuffer::readU16() {
    if (!fits(2))
        return 0;
    const std::uint16_t v = static_cast<std::uint16_t>(cursor_[0] | (cursor_[1] << 8));
    cursor_ += 2;
    return v;
}

std::uint32_t ByteBuffer::readU32() {
    if (!fits(4))
        return 0;
    const std::uint32_t v =
        static_cast<std::uint32_t>(cursor_[0]) | (static_cast<std::uint32_t>(cursor_[1]) << 8) |
        (static_cast<std::uint32_t>(cursor_[2]) << 16) | (static_cast<std::uint32_t>(cursor_[3]) << 24);
    cursor_ += 4;
    return v;
}

void ByteBuffer::writeU16(std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    writeBytes(b, 2);
}

void ByteBuffer::writeU32(std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    writeBytes(b, 4);
}

void ByteBuffer::writeBytes(const void* p, std::int32_t n) {
    if (!writable_ || !fits(n)) {
        overflowed_ = true;
        return;
    }
    if (n > 0)
        std::memcpy(cursor_, p, static_cast<std::size_t>(n));
    cursor_ += n;
}

} // namespace morvik::util
