// The port store file: whatever a user or another program left in it.
//
// Input: a length byte and a port name, then the file's bytes.
// Properties: storing a name (one without a line break, as the store takes it) and reading the
// result gives that name; storing it again changes nothing; every line of the file outside our
// value is kept, in order.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/port_store.h"

using velsa::fuzz::Input;
using velsa::platform::PortStore;

namespace {

std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
        std::string line(text.substr(start, stop - start));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = stop + 1;
    }
    return lines;
}

bool isValueLine(const std::string& line) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    std::string key = line.substr(0, eq);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back())))
        key.pop_back();
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front())))
        key.erase(0, 1);
    return key.size() == 4 && (key[0] | 0x20) == 'p' && (key[1] | 0x20) == 'o' && (key[2] | 0x20) == 'r' &&
           (key[3] | 0x20) == 't';
}

// `inner` appears in `outer` in order, not necessarily side by side.
bool keptInOrder(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
    std::size_t j = 0;
    for (const auto& line : inner) {
        while (j < outer.size() && outer[j] != line)
            ++j;
        if (j == outer.size())
            return false;
        ++j;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::string name(Input::text(in.bytes(in.byte() % 40)));
    const std::string_view file = Input::text(in.rest());

    (void)PortStore::portInText(file);
    if (name.find_first_of("\r\n") != std::string::npos)
        return 0; // refused by writePort

    const std::string stored = PortStore::textWithPort(file, name);
    FUZZ_CHECK(PortStore::portInText(stored) == name);
    FUZZ_CHECK(PortStore::textWithPort(stored, name) == stored);

    auto withoutBom = [](std::string_view text) {
        return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
    };
    std::vector<std::string> others;
    for (auto& line : linesOf(withoutBom(file)))
        if (!isValueLine(line))
            others.push_back(std::move(line));
    FUZZ_CHECK(keptInOrder(others, linesOf(withoutBom(stored))));
    return 0;
}
