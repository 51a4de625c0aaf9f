#include "updates/images.h"

#include <cstring>

#include "device/crc32.h"
#include "platform/resources.h"

namespace velsa::updates {

std::optional<VersionRecord> readFirmwareInfo(std::span<const std::uint8_t> resource, std::string* error) {
    if (resource.size() < kInfoBlockOffset + kInfoBlockSize) {
        if (error)
            *error = "the firmware image has " + std::to_string(resource.size()) + " bytes, fewer than the " +
                     std::to_string(kInfoBlockOffset + kInfoBlockSize) + " its info block needs";
        return std::nullopt;
    }
    if (resource.size() > UINT32_MAX - kFillerSize) {
        if (error)
            *error = "the firmware image is too large";
        return std::nullopt;
    }
    VersionRecord info{};
    std::memcpy(&info, resource.data() + kInfoBlockOffset, kInfoBlockSize);
    // The fields are shown as C texts; a block without its NULs must not run past them.
    info.type[sizeof info.type - 1] = '\0';
    info.version[sizeof info.version - 1] = '\0';
    info.remainder[sizeof info.remainder - 1] = '\0';
    return info;
}

std::optional<FirmwareImage> makeFirmwareImage(std::span<const std::uint8_t> resource, std::string* error) {
    const auto info = readFirmwareInfo(resource, error);
    if (!info)
        return std::nullopt;
    FirmwareImage f;
    f.size = static_cast<std::uint32_t>(resource.size());
    f.image.assign(kFillerSize, 0xFF);
    f.image.insert(f.image.end(), resource.begin(), resource.end());
    f.info = *info;
    return f;
}

std::optional<SoundHeader> readSoundHeader(std::span<const std::uint8_t> sound) {
    if (sound.size() < kSoundHeaderSize)
        return std::nullopt;
    auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(sound[at]) | static_cast<std::uint32_t>(sound[at + 1]) << 8 |
               static_cast<std::uint32_t>(sound[at + 2]) << 16 |
               static_cast<std::uint32_t>(sound[at + 3]) << 24;
    };
    return SoundHeader{le32(0), le32(4)};
}

std::optional<std::string> checkSoundImage(std::span<const std::uint8_t> sound) {
    const auto header = readSoundHeader(sound);
    if (!header)
        return "the sound image has " + std::to_string(sound.size()) + " bytes, fewer than its 8-byte header";
    const std::size_t dataLength = sound.size() - kSoundHeaderSize;
    if (header->length != dataLength)
        return "the sound image's header gives a length of " + std::to_string(header->length) + ", but " +
               std::to_string(dataLength) + " bytes follow it";
    const std::uint32_t crc = computeCrc32(sound.data() + kSoundHeaderSize, header->length);
    if (crc != header->crc)
        return "the sound image's CRC does not match its data";
    return std::nullopt;
}

namespace {
std::span<const std::uint8_t> resourceBytes(const char* name) {
    const auto r = platform::findResource(name);
    if (!r)
        return {};
    return {r->data, r->size};
}
} // namespace

std::span<const std::uint8_t> builtInFirmware() {
    return resourceBytes("blow");
}

std::span<const std::uint8_t> builtInSound() {
    return resourceBytes("wave_list");
}

int compareVersionText(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x != 0 && *x == *y) {
        ++x;
        ++y;
    }
    return static_cast<int>(*x) - static_cast<int>(*y);
}

bool controllerUpToDate(const VersionRecord& controller, const FirmwareImage& image) {
    return compareVersionText(controller.version, image.info.version) >= 0;
}

} // namespace velsa::updates
