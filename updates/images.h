#pragma once
// The firmware and sound images the controller is updated with: the built-in resources BLOW and
// WAVE_LIST, or files of the same layout, and the checks made before anything is sent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/device.h"

namespace velsa::updates {

constexpr std::size_t kInfoBlockOffset = 256; // in the firmware resource
constexpr std::size_t kInfoBlockSize = sizeof(VersionRecord);
constexpr std::size_t kFillerSize = 8; // 0xFF bytes sent ahead of the firmware
constexpr std::size_t kSoundHeaderSize = 8;

// The firmware as it is sent: 8 bytes 0xFF, then the N bytes of the resource.
struct FirmwareImage {
    std::vector<std::uint8_t> image;
    std::uint32_t size = 0; // N
    VersionRecord info{};   // the info block: type, version, build date (cp1251)
};

// The info block alone, with the checks makeFirmwareImage makes: what a window shows before it
// needs the image itself.
std::optional<VersionRecord> readFirmwareInfo(std::span<const std::uint8_t> resource,
                                              std::string* error = nullptr);

// nullopt when the bytes are too short to hold the info block; *error (English) says so.
std::optional<FirmwareImage> makeFirmwareImage(std::span<const std::uint8_t> resource,
                                               std::string* error = nullptr);

struct SoundHeader {
    std::uint32_t length = 0; // of the sound data, bytes 8 onward
    std::uint32_t crc = 0;    // CRC-32 of the sound data
};

// The first 8 bytes, little-endian; nullopt when there are fewer.
std::optional<SoundHeader> readSoundHeader(std::span<const std::uint8_t> sound);

// A sound file handed in by the user must be whole: its header's length is its size minus 8 and its
// CRC matches the data. nullopt when it is; otherwise what is wrong (English).
std::optional<std::string> checkSoundImage(std::span<const std::uint8_t> sound);

// The images built into the program; empty when the program was linked without them.
std::span<const std::uint8_t> builtInFirmware();
std::span<const std::uint8_t> builtInSound();

// The version texts compared byte by byte as unsigned bytes up to the NUL; a text that is a prefix
// of the other is smaller. Negative, zero or positive, as strcmp.
int compareVersionText(const char* a, const char* b);

// The controller already holds this version or a newer one: the window asks before updating, the
// command-line tool declines.
bool controllerUpToDate(const VersionRecord& controller, const FirmwareImage& image);

} // namespace velsa::updates
