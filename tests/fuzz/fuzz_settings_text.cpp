// The settings text against the embedded parameter description: parseSettingsText, then
// formatSettingsText, and the value rules on whatever was read.
//
// Properties: the produced text reads back to the same values and is produced again byte for byte;
// it lists only parameters away from their defaults, in description order, one key=value line each
// with LF; every value read is exactly the last line's value for its key; the same text with CR LF
// line ends (as files are saved) reads the same.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "params/parameter_list.h"
#include "params/settings_file.h"
#include "params/validation.h"

using velsa::fuzz::Input;
using velsa::params::ParameterList;

namespace {

std::vector<std::string> valuesOf(const ParameterList& list) {
    std::vector<std::string> values;
    for (const auto& p : list.parameters())
        values.push_back(p.value);
    return values;
}

// The value each known key must end with: its last line's, else its default.
std::map<std::string, std::string, std::less<>> lastValues(const ParameterList& list, std::string_view text) {
    std::map<std::string, std::string, std::less<>> last;
    text = text.substr(0, text.find('\0'));
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos && list.indexOfKey(line.substr(0, eq)) >= 0)
            last[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
        pos = end + 1;
    }
    return last;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velsa::fuzz::SilentDialogs quiet;
    static velsa::platform::ScopedDialogs scoped(quiet);
    static ParameterList list;
    FUZZ_CHECK(list.loadError().empty() && list.parameterCount() > 0);

    Input in(data, size);
    const std::string_view text = Input::text(in.rest());
    list.parseSettingsText(text);

    // The first parameter of a key takes the value; a later one of the same key keeps its default.
    static const std::vector<bool> firstOfKey = [] {
        std::vector<bool> first;
        for (const auto& p : list.parameters())
            first.push_back(&list.parameters()[static_cast<std::size_t>(list.indexOfKey(p.key))] == &p);
        return first;
    }();
    const auto last = lastValues(list, text);
    for (std::size_t i = 0; i < list.parameters().size(); ++i) {
        const auto& p = list.parameters()[i];
        const auto it = last.find(p.key);
        FUZZ_CHECK(p.value == (it != last.end() && firstOfKey[i] ? it->second : p.defaultValue));
        FUZZ_CHECK(p.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        // The rules answer for any value, without throwing.
        (void)velsa::params::validateValue(p, p.value);
    }

    const std::vector<std::string> values = valuesOf(list);
    const std::string produced = list.formatSettingsText();
    std::size_t lines = 0;
    for (const auto& p : list.parameters())
        lines += p.isDefault() ? 0 : 1;
    FUZZ_CHECK(static_cast<std::size_t>(std::count(produced.begin(), produced.end(), '\n')) == lines);
    FUZZ_CHECK(produced.empty() || produced.back() == '\n');

    list.parseSettingsText(produced);
    FUZZ_CHECK(valuesOf(list) == values);
    FUZZ_CHECK(list.formatSettingsText() == produced);

    // The same text saved to a file (CR LF) and loaded again: the same values.
    list.parseSettingsText(velsa::params::joinLinesCrLf(text));
    FUZZ_CHECK(valuesOf(list) == values);
    return 0;
}
