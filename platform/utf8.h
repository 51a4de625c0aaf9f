#pragma once
// UTF-8 helpers shared by the code page converters of every platform.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velsa::platform {

// Length of the UTF-8 sequence that starts at s[0], or 0 when it is not a well-formed one.
std::size_t utf8SequenceLength(std::string_view s);

// What to show for the character at the start of s: itself when it is well-formed UTF-8,
// else its first byte written as \xNN so that a message about it stays valid UTF-8.
std::string offendingCharacter(std::string_view s);

// File names as the dialogs, boxes and memo lines carry them (UTF-8) and back. On Windows a path is
// UTF-16 inside, and std::filesystem's own narrow conversions there use the ANSI code page.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8FromPath(const std::filesystem::path& path);

} // namespace velsa::platform
