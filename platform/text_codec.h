#pragma once
// Conversions between code page 1251 (the model, files, the wire) and UTF-8 (terminals, dialogs).
#include <optional>
#include <string>
#include <string_view>

namespace velsa::platform {

// Every cp1251 byte has a UTF-8 form (the one unassigned code, 0x98, becomes U+FFFD).
std::string cp1251ToUtf8(std::string_view cp1251);

// nullopt when the text holds a character that cp1251 cannot hold or is not valid UTF-8;
// *bad then receives that character (UTF-8) for the message. Never substitutes "?".
std::optional<std::string> utf8ToCp1251(std::string_view utf8, std::string* bad = nullptr);

} // namespace velsa::platform
