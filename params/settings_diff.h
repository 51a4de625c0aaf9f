#pragma once
// Value-by-value comparison of two sets of settings through the parameter model: what a write must
// have left on the controller, and how a settings file differs from the controller's settings.
#include <string>
#include <string_view>
#include <vector>

#include "params/parameter_list.h"

namespace velsa::params {

struct ValueDifference {
    int index = -1;    // in the list's parameters
    std::string key;   // cp1251
    std::string left;  // the value on the left side (cp1251)
    std::string right; // the value on the right side (cp1251)
};

// Whether two value texts mean the same value of this parameter: equal bytes, or for a Number or
// an Enum parameter the same whole number ("08" and "8", as a controller may give back either).
bool sameValue(const ParameterStruct& parameter, std::string_view a, std::string_view b);

// The parameters whose values differ, in list order. Both lists come from the same description
// (the same parameters in the same order); parameters beyond the shorter list are not compared.
std::vector<ValueDifference> differingValues(const ParameterList& left, const ParameterList& right);

// The same for two settings texts, each read into a copy of `description` (its values are not used).
std::vector<ValueDifference> differingValues(const ParameterList& description, std::string_view left,
                                             std::string_view right);

// A value as a person reads it: for an Enum parameter the code and, when the list has it, the
// item's text in parentheses ("24 (Каждые 24 часа)"); otherwise the value as it stands. cp1251.
std::string shownValue(const ParameterList& list, const ParameterStruct& parameter, std::string_view value);

} // namespace velsa::params
