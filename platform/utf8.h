#pragma once
// UTF-8 helpers shared by the code page converters of every platform.
#include <cstddef>
#include <string>
#include <string_view>

namespace velsa::platform {

// Length of the UTF-8 sequence that starts at s[0], or 0 when it is not a well-formed one.
std::size_t utf8SequenceLength(std::string_view s);

// What to show for the character at the start of s: itself when it is well-formed UTF-8,
// else its first byte written as \xNN so that a message about it stays valid UTF-8.
std::string offendingCharacter(std::string_view s);

} // namespace velsa::platform
