#include "diag/diag_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

namespace velsa::diag {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII and cp1251 Cyrillic to lower case (А..Я are 0xC0..0xDF, а..я 0xE0..0xFF).
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 'A' && b <= 'Z')
            c = static_cast<char>(b + 32);
        else if (b >= 0xC0 && b <= 0xDF)
            c = static_cast<char>(b + 32);
    }
    return out;
}

std::optional<double> switchWord(std::string_view word) {
    if (word.size() > 5)
        return std::nullopt;
    const std::string w = lower(word);
    // "вкл" and "выкл" in cp1251.
    if (w == "on" || w == "yes" || w == "true" || w == "\xE2\xEA\xEB")
        return 1.0;
    if (w == "off" || w == "no" || w == "false" || w == "\xE2\xFB\xEA\xEB")
        return 0.0;
    return std::nullopt;
}

// A unit is short and starts like a word ("V", "dBm", "%", "°C"), so that times ("12:30"), versions
// ("1.2.3") and lists ("1,2,3") stay text.
bool isUnit(std::string_view unit) {
    if (unit.empty())
        return true;
    if (unit.size() > kMaxUnit)
        return false;
    const auto first = static_cast<unsigned char>(unit.front());
    return (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first >= 0x80 || first == '%';
}

// "nan", "inf", "infinity" with an optional sign: a field without a value.
std::size_t nonFiniteWord(std::string_view rest) {
    std::size_t i = 0;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-'))
        ++i;
    const std::string w = lower(rest.substr(i, 8));
    for (const std::string_view word : {"infinity", "inf", "nan"}) {
        if (w.compare(0, word.size(), word) == 0) {
            const std::size_t end = i + word.size();
            if (end == rest.size() || isBlank(rest[end]))
                return end;
        }
    }
    return 0;
}

} // namespace

std::optional<Field> readField(std::string_view line) {
    line = trim(line);
    // The first ':' or '=' with a name before it ("=x: 1" is the field "=x").
    std::size_t sep = line.find_first_of(":=");
    while (sep != std::string_view::npos && trim(line.substr(0, sep)).empty())
        sep = line.find_first_of(":=", sep + 1);
    if (sep == std::string_view::npos)
        return std::nullopt;
    const std::string_view name = trim(line.substr(0, sep));
    if (name.empty() || name.size() > kMaxName)
        return std::nullopt;
    const std::string_view rest = trim(line.substr(sep + 1));
    if (rest.empty())
        return std::nullopt;

    Field field;
    field.name = std::string(name);
    if (const auto on = switchWord(rest)) {
        field.value = *on;
        return field;
    }
    if (const std::size_t end = nonFiniteWord(rest)) {
        const std::string_view unit = trim(rest.substr(end));
        if (!isUnit(unit))
            return std::nullopt;
        field.unit = std::string(unit);
        return field;
    }

    std::size_t i = 0;
    if (rest[i] == '+' || rest[i] == '-')
        ++i;
    const std::size_t digits = i;
    while (i < rest.size() && isDigit(rest[i]))
        ++i;
    if (i == digits)
        return std::nullopt;
    const std::size_t whole = i;
    if (i + 1 < rest.size() && (rest[i] == '.' || rest[i] == ',') && isDigit(rest[i + 1])) {
        ++i;
        while (i < rest.size() && isDigit(rest[i]))
            ++i;
    }
    const std::size_t mantissaEnd = i;
    long exponent = 0;
    if (i + 1 < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        std::size_t j = i + 1;
        const bool negative = rest[j] == '-';
        if (rest[j] == '+' || rest[j] == '-')
            ++j;
        if (j < rest.size() && isDigit(rest[j])) {
            while (j < rest.size() && isDigit(rest[j])) {
                exponent = std::min(exponent * 10 + (rest[j] - '0'), 100000L);
                ++j;
            }
            if (negative)
                exponent = -exponent;
            i = j;
        }
    }
    const std::string_view unit = trim(rest.substr(i));
    if (!isUnit(unit))
        return std::nullopt;
    field.unit = std::string(unit);

    // from_chars takes no '+' and only a point, and reads no locale.
    const std::size_t start = rest[0] == '+' ? 1 : 0;
    std::string number(rest.substr(start, i - start));
    if (whole < mantissaEnd)
        number[whole - start] = '.';
    double value = 0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc() && std::isfinite(value)) {
        field.value = value;
    } else if (ec == std::errc::result_out_of_range) {
        // Out of range one way or the other: the number's power of ten tells which. Too small for
        // a double is as good as zero; too large is a gap.
        const std::string_view intPart = rest.substr(digits, whole - digits);
        const std::size_t lead = intPart.find_first_not_of('0');
        long power = 0;
        if (lead != std::string_view::npos) {
            power = static_cast<long>(intPart.size() - lead) - 1;
        } else {
            const std::string_view frac =
                rest.substr(std::min(whole + 1, mantissaEnd), mantissaEnd - std::min(whole + 1, mantissaEnd));
            const std::size_t nz = frac.find_first_not_of('0');
            power = nz == std::string_view::npos ? -1 : -static_cast<long>(nz) - 1;
        }
        if (power + exponent < 0)
            field.value = 0.0;
    }
    // Too large for a double: no value, a gap.
    return field;
}

std::vector<Field> readFields(std::string_view text) {
    std::vector<Field> fields;
    std::unordered_set<std::string> seen;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        auto field = readField(line);
        if (field && seen.insert(field->name).second)
            fields.push_back(std::move(*field));
    }
    return fields;
}

} // namespace velsa::diag
