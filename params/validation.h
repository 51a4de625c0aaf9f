#pragma once
// The rules by which a value typed by the user is accepted, and the SMS command shown for a value.
// Shared by the parameter editor and the command-line tool so both accept exactly the same texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "params/parameter_list.h"

namespace velsa::params {

// Plain decimal: optional leading blanks (space, tab), an optional sign, digits and nothing after
// them; nullopt when that is not the whole text or the number does not fit 32 bits.
std::optional<std::int32_t> parseInt32(std::string_view text);

// nullopt when the text is accepted for this parameter; otherwise the message for the user
// (cp1251). Only type, min and max are consulted; the stored value is not.
std::optional<std::string> validateValue(const ParameterStruct& parameter, std::string_view text);

// The check every written value passes (the parameter editor's, the tool's settings commands',
// the station's template): the editor's rule for the value and, for an enum parameter, that the
// value is one of its list's codes (the editor offers nothing else). nullopt when accepted;
// otherwise the message (cp1251).
std::optional<std::string> checkSettingValue(const ParameterList& list, const Parameter& parameter,
                                             std::string_view value);

// "Set" + pin + "," + key + "=" + value, with no blanks added.
std::string smsCommandText(std::string_view pin, std::string_view key, std::string_view value);
// The same with the PIN as stored in the list (the value of PinCod).
std::string smsCommandText(const ParameterList& list, std::string_view key, std::string_view value);

} // namespace velsa::params
