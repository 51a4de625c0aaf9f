// The parameter description loader (RapidXML) on arbitrary XML.
//
// Properties: a document that does not parse leaves every list empty and says why; one that parses
// gives parameters without values, each in a group that exists, enum lists whose lookups answer
// with their first item of a code; when every key can stand in a settings line, set values are
// produced and read back unchanged.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "params/parameter_list.h"
#include "params/validation.h"

using velsa::fuzz::Input;
using velsa::params::ParameterList;

namespace {

bool keysFitALine(const ParameterList& list) {
    std::set<std::string, std::less<>> seen;
    for (const auto& p : list.parameters()) {
        if (p.key.empty() || p.key.find_first_of(std::string_view("=\r\n\0", 4)) != std::string::npos ||
            !seen.insert(p.key).second)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velsa::fuzz::SilentDialogs quiet;
    static velsa::platform::ScopedDialogs scoped(quiet);
    Input in(data, size);
    const int shownBefore = quiet.shown;
    ParameterList list = ParameterList::fromXml(Input::text(in.rest()));

    if (!list.loadError().empty()) {
        FUZZ_CHECK(quiet.shown == shownBefore + 1);
        FUZZ_CHECK(list.groupCount() == 0 && list.parameterCount() == 0 && list.enumLists().empty());
        return 0;
    }
    FUZZ_CHECK(quiet.shown == shownBefore);

    std::set<std::string, std::less<>> groupNames;
    for (const auto& g : list.groups())
        groupNames.insert(g.name);
    for (const auto& p : list.parameters()) {
        FUZZ_CHECK(p.value.empty()); // values come only with a settings text
        FUZZ_CHECK(groupNames.count(p.group) == 1);
        FUZZ_CHECK(!(p.min != p.min) && !(p.max != p.max)); // bounds are never NaN
        (void)velsa::params::validateValue(p, p.defaultValue);
        (void)list.displayValue(p.key);
    }
    for (const auto& e : list.enumLists()) {
        for (const auto& item : e.items) {
            std::string expected;
            for (const auto& other : e.items) {
                if (other.value == item.value) {
                    expected = other.text;
                    break;
                }
            }
            FUZZ_CHECK(e.textOfValue(std::to_string(item.value)) == expected);
        }
    }
    list.resetToDefaults();
    FUZZ_CHECK(list.formatSettingsText().empty());

    if (keysFitALine(list)) {
        int i = 0;
        for (const auto& p : list.parameters())
            list.setValueByKey(p.key, "v" + std::to_string(i++) + "=x");
        std::vector<std::string> values;
        for (const auto& p : list.parameters())
            values.push_back(p.value);
        const std::string produced = list.formatSettingsText();
        list.parseSettingsText(produced);
        for (std::size_t k = 0; k < values.size(); ++k)
            FUZZ_CHECK(list.parameters()[k].value == values[k]);
    }
    return 0;
}
