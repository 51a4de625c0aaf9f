/*
 * Checks UTF-8 one sequence at a time and turns UTF-8 text into paths and back through char8_t
 * strings, so the path reads the bytes as UTF-8 and not in the narrow encoding.
 */
#include "platform/utf8.h"

#include <cstdio>

namespace velsa::platform {

std::size_t utf8SequenceLength(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    if (s.empty())
        return 0;
    unsigned char c = b(0);
    if (c < 0x80)
        return 1;
    // C0 and C1 could only start overlong two-byte forms, so the range starts at C2; lead bytes F5
    // and above reach the final return 0.
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        // For example E0 9F BF would spell U+07FF, which already fits in two bytes, so it is
        // refused.
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) // overlong, surrogate
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) // overlong, beyond U+10FFFF
            return 0;
        return 4;
    }
    return 0;
}

std::string offendingCharacter(std::string_view s) {
    if (std::size_t n = utf8SequenceLength(s))
        return std::string(s.substr(0, n));
    char text[8];
    // The fallback always fits: a backslash, x, two hex digits and the terminator take five of the
    // eight bytes; empty input gives \x00.
    std::snprintf(text, sizeof text, "\\x%02X", s.empty() ? 0u : static_cast<unsigned char>(s[0]));
    return text;
}

std::filesystem::path pathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

} // namespace velsa::platform
