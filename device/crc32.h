#pragma once
// CRC-32 of the update images: reflected polynomial 0xEDB88320, initial value 0, no final XOR.
#include <cstddef>
#include <cstdint>

std::uint32_t computeCrc32(const void* data, std::uint32_t length);
