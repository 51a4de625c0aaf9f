#pragma once
// Numbers in the controller's diagnostic text: every line "NAME: VALUE [UNIT]" or "NAME=VALUE[UNIT]"
// whose value is a number (sign, decimal point or comma) or an on/off word is a field; every other
// line is text only. Names and units are the controller's, cp1251 as they arrive.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velsa::diag {

struct Field {
    std::string name; // as written, without the spaces around it (cp1251)
    std::string unit; // what follows the number ("V", "dBm"); empty for on/off words
    // nullopt: the line is a field whose value is no finite number (nan, inf, too large): a gap.
    std::optional<double> value;
    bool operator==(const Field&) const = default;
};

// Names longer than this, and units longer than kMaxUnit, make a line text only: a field's name
// is a caption, not a paragraph.
inline constexpr std::size_t kMaxName = 64;
inline constexpr std::size_t kMaxUnit = 16;

// One line (without its line end); nullopt when it is text only.
std::optional<Field> readField(std::string_view line);

// Every field of a reply in the order written. A name that comes again in the same reply is left
// out: the first one counts.
std::vector<Field> readFields(std::string_view text);

} // namespace velsa::diag
