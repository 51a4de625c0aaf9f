#pragma once
// A cursor over a caller-owned byte array for the little-endian fields of message payloads.
#include <cstdint>

namespace morvik::util {

class ByteBuffer {
public:
    ByteBuffer(std::uint8_t* start, std::int32_t capacity);
    // Read-only view: writes through it are refused.
    ByteBuffer(const std::uint8_t* start, std::int32_t capacity);
    virtual ~ByteBuffer() = default;

    std::uint16_t readU16();
    std::uint32_t readU32();
    void writeU16(std::uint16_t v);
    void writeU32(std::uint32_t v);
    void writeBytes(const void* p, std::int32_t n);

    std::uint8_t* position() const { return cursor_; }
    std::int32_t capacity() const { return capacity_; }
    std::int32_t offset() const { return static_cast<std::int32_t>(cursor_ - start_); }
    // True once an access would have gone past the capacity; such an access reads 0 or writes nothing
    // and leaves the cursor where it was.
    bool overflowed() const { return overflowed_; }

private:
    bool fits(std::int32_t n);

    std::uint8_t* start_;
    std::uint8_t* cursor_;
    std::int32_t capacity_;
    bool writable_;
    bool overflowed_ = false;
};

} // namespace morvik::util
