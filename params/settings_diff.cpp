#include "params/settings_diff.h"

#include <algorithm>

#include "params/validation.h"

namespace velsa::params {

bool sameValue(const ParameterStruct& parameter, std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    if (parameter.type != ParameterType::Number && parameter.type != ParameterType::Enum)
        return false;
    const auto x = parseInt32(a);
    const auto y = parseInt32(b);
    return x && y && *x == *y;
}

std::vector<ValueDifference> differingValues(const ParameterList& left, const ParameterList& right) {
    std::vector<ValueDifference> out;
    const int count = std::min(left.parameterCount(), right.parameterCount());
    for (int i = 0; i < count; ++i) {
        const Parameter& a = *left.parameterAt(i);
        const Parameter& b = *right.parameterAt(i);
        if (!sameValue(a, a.value, b.value))
            out.push_back({i, a.key, a.value, b.value});
    }
    return out;
}

std::vector<ValueDifference> differingValues(const ParameterList& description, std::string_view left,
                                             std::string_view right) {
    ParameterList a = description;
    ParameterList b = description;
    a.parseSettingsText(left);
    b.parseSettingsText(right);
    return differingValues(a, b);
}

std::string shownValue(const ParameterList& list, const ParameterStruct& parameter, std::string_view value) {
    std::string out(value);
    if (parameter.type != ParameterType::Enum)
        return out;
    if (const EnumValueList* items = list.findEnumList(parameter.enumName)) {
        if (std::string text = items->textOfValue(value); !text.empty())
            out += " (" + text + ")";
    }
    return out;
}

} // namespace velsa::params
