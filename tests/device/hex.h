#pragma once
// Byte strings as "0A 00 04 00" for readable failure messages.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::ostringstream out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out << ' ';
        out << digits[bytes[i] >> 4] << digits[bytes[i] & 15];
    }
    return out.str();
}
