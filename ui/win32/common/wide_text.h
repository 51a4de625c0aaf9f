#pragma once
// The windows speak UTF-16; the window layer speaks UTF-8. Converted here, at the edge.
#include <string>
#include <string_view>

namespace velsa::win32 {

// Malformed UTF-8 shows as U+FFFD rather than vanishing.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

} // namespace velsa::win32
