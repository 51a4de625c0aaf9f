// Build-time tool: writes deterministic sample firmware and sound images with the layout the
// controller expects, for builds that are not given the maker's files.
// Usage: velsa-make-images FIRMWARE_OUT SOUND_OUT
#include "device/crc32.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr std::size_t kFirmwareSize = 108996;
constexpr std::size_t kInfoOffset = 256;
constexpr std::size_t kSoundSize = 725590;

// xorshift32: the same bytes on every machine and every run.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed) {}
    std::uint8_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<std::uint8_t>(state_ >> 24);
    }

private:
    std::uint32_t state_;
};

void putText(std::vector<std::uint8_t>& image, std::size_t offset, std::size_t field, const char* text) {
    std::memset(image.data() + offset, 0, field);
    std::memcpy(image.data() + offset, text, std::strlen(text));
}

void putLe32(std::vector<std::uint8_t>& image, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        image[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool write(const char* path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "velsa-make-images: cannot write %s\n", path);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velsa-make-images FIRMWARE_OUT SOUND_OUT\n");
        return 2;
    }

    std::vector<std::uint8_t> firmware(kFirmwareSize);
    Noise code(0x1234567u);
    for (auto& b : firmware)
        b = code.next();
    putText(firmware, kInfoOffset, 48, "VelsaR2");
    putText(firmware, kInfoOffset + 48, 16, "000.047");
    putText(firmware, kInfoOffset + 64, 32, "Apr 17 2020");

    // Sound: 8-bit samples of a slow saw tone with a little noise, after the length and CRC header.
    std::vector<std::uint8_t> sound(kSoundSize);
    Noise hiss(0x89abcdefu);
    for (std::size_t i = 8; i < sound.size(); ++i)
        sound[i] = static_cast<std::uint8_t>(((i * 3) & 0x7F) + (hiss.next() & 0x0F));
    const auto dataLength = static_cast<std::uint32_t>(kSoundSize - 8);
    putLe32(sound, 0, dataLength);
    putLe32(sound, 4, computeCrc32(sound.data() + 8, dataLength));

    return write(argv[1], firmware) && write(argv[2], sound) ? 0 : 1;
}
