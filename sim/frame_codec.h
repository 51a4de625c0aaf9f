#pragma once
// The controller's own view of the framed protocol: building reply frames and the CRC-32 it checks
// updates with. Kept apart from the PC side's codec on purpose, so that a fault there is not mirrored here.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velsa::sim {

// Type codes the controller knows (bits 0 to 14 of the type word).
namespace code {
inline constexpr std::uint16_t ReqIdInfo = 10;
inline constexpr std::uint16_t IdInfo = 11;
inline constexpr std::uint16_t IdSet = 13;
inline constexpr std::uint16_t ReqVersion = 14;
inline constexpr std::uint16_t Restart = 15;
inline constexpr std::uint16_t DiagnosticModeEnable = 100;
inline constexpr std::uint16_t Text = 150;
inline constexpr std::uint16_t CommitUpdate = 190;
inline constexpr std::uint16_t CommitUpdateAck = 191;
inline constexpr std::uint16_t DataFragment = 192;
inline constexpr std::uint16_t DataFragmentAck = 193;
inline constexpr std::uint16_t BeginUpdateAck = 194;
inline constexpr std::uint16_t BeginFirmwareUpdate = 195;
inline constexpr std::uint16_t BeginWaveUpdate = 196;
inline constexpr std::uint16_t ReqSettings = 200;
inline constexpr std::uint16_t Settings = 201;
inline constexpr std::uint16_t ReqState = 202;
inline constexpr std::uint16_t VelsaState = 203;
} // namespace code

inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kTrailerSize = 4;
// The PC's receiver takes at most this many payload bytes in one reply.
inline constexpr std::size_t kMaxReplyPayload = 1016;

using Bytes = std::vector<std::uint8_t>;

void putU16(Bytes& out, std::uint16_t v);
void putU32(Bytes& out, std::uint32_t v);
std::uint16_t getU16(const std::uint8_t* p);
std::uint32_t getU32(const std::uint8_t* p);

// Header (type word, payload length), payload, four zero trailer bytes.
Bytes buildFrame(std::uint16_t typeWord, std::span<const std::uint8_t> payload);
// As buildFrame, but the header announces `announced` bytes; the payload is cut or zero-padded to it.
Bytes buildFrameAnnouncing(std::uint16_t typeWord, std::span<const std::uint8_t> payload,
                           std::uint16_t announced);

// Payload of a text reply (150): 16-bit length, then the bytes, no NUL.
Bytes textPayload(std::string_view text);
// Payload of a settings frame (201): the text, then one NUL.
Bytes settingsPayload(std::string_view text);

// Reflected polynomial 0xEDB88320, initial value 0, no final XOR.
std::uint32_t crc32(std::span<const std::uint8_t> data);

} // namespace velsa::sim
