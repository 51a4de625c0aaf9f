#include "params/validation.h"

#include <cstdint>

#include "platform/text_codec.h"

namespace velsa::params {

namespace {

// The messages are the program's own words (spelling included); they are shown as cp1251 text.
struct Messages {
    std::string tooShort = *platform::utf8ToCp1251("Маленькая длинна текста");
    std::string tooLong = *platform::utf8ToCp1251("Превышена длинна текста");
    std::string notWhole = *platform::utf8ToCp1251(" - не является целым цислом");
    std::string tooLittle = *platform::utf8ToCp1251(" - маловато будет.");
    std::string tooMuch = *platform::utf8ToCp1251(" - многовато будет.");
};

const Messages& messages() {
    static const Messages m;
    return m;
}

} // namespace

std::optional<std::int32_t> parseInt32(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Magnitude up to 2^31 fits the negative side; stop as soon as it cannot fit either side.
    const std::int64_t limit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit)
            return std::nullopt;
    }
    std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> checkSettingValue(const ParameterList& list, const Parameter& parameter,
                                             std::string_view value) {
    if (parameter.type == ParameterType::Enum) {
        if (const auto* e = list.findEnumList(parameter.enumName)) {
            for (const auto& item : e->items) {
                if (std::to_string(item.value) == value)
                    return std::nullopt;
            }
        }
        // Appended, not "\"" + value: GCC 12 at -O3 warns falsely (-Wrestrict) about the prepend.
        std::string message = "\"";
        message += value;
        message += "\" is not a code of the list ";
        message += parameter.enumName;
        return message;
    }
    return validateValue(parameter, value);
}

std::optional<std::string> validateValue(const ParameterStruct& parameter, std::string_view text) {
    const Messages& m = messages();
    switch (parameter.type) {
    case ParameterType::String: {
        if (text.empty())
            return std::nullopt;
        auto n = static_cast<double>(text.size());
        if (n < parameter.min)
            return m.tooShort;
        if (n > parameter.max)
            return m.tooLong;
        return std::nullopt;
    }
    case ParameterType::Number: {
        auto number = parseInt32(text);
        if (!number)
            return std::string(text) + m.notWhole;
        // Compared in double: exact for every 32-bit integer and every float bound.
        auto v = static_cast<double>(*number);
        if (v < parameter.min)
            return std::string(text) + m.tooLittle;
        if (v > parameter.max)
            return std::string(text) + m.tooMuch;
        return std::nullopt;
    }
    case ParameterType::Enum:
    case ParameterType::Float:
    case ParameterType::Unknown:
        break;
    }
    return std::nullopt;
}

std::string smsCommandText(std::string_view pin, std::string_view key, std::string_view value) {
    std::string text = "Set";
    text += pin;
    text += ',';
    text += key;
    text += '=';
    text += value;
    return text;
}

std::string smsCommandText(const ParameterList& list, std::string_view key, std::string_view value) {
    return smsCommandText(list.displayValue("PinCod"), key, value);
}

} // namespace velsa::params
