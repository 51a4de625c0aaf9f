#pragma once
// The code pages DBC files come in: detection and conversion to and from UTF-8.
#include <optional>
#include <string>
#include <string_view>

#include "can/dbc/dbc.h"

namespace velsa::can::dbc {

bool isValidUtf8(std::string_view bytes);
// UTF-8 stays; other text is cp1251 when its letters come in runs of high bytes (Russian words),
// else Windows-1252.
TextEncoding detectEncoding(std::string_view bytes);
std::string toUtf8(std::string_view bytes, TextEncoding encoding);
// nullopt when the encoding cannot hold a character of the text.
std::optional<std::string> fromUtf8(std::string_view utf8, TextEncoding encoding);

} // namespace velsa::can::dbc
