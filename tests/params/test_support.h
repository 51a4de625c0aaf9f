#pragma once
// Helpers shared by the parameter model tests.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "params/parameter_list.h"
#include "platform/dialogs.h"
#include "platform/text_codec.h"

namespace velsa::params::test {

// The model holds cp1251; the test sources are UTF-8.
inline std::string cp(std::string_view utf8) {
    auto converted = platform::utf8ToCp1251(utf8);
    EXPECT_TRUE(converted.has_value()) << utf8;
    return converted.value_or(std::string());
}

inline std::string fixturePath(std::string_view name) {
    return std::string(VELSA_PARAMS_TEST_DATA) + "/" + std::string(name);
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads a fixture with the dialogs recorded, so a test can see what the user would be told.
struct LoadedFixture {
    platform::ScriptedDialogs dialogs;
    ParameterList list;

    explicit LoadedFixture(std::string_view name) : list(load(dialogs, name)) {}

private:
    static ParameterList load(platform::ScriptedDialogs& d, std::string_view name) {
        platform::ScopedDialogs scope(d);
        return ParameterList::fromXml(readBytes(fixturePath(name)));
    }
};

// The one embedded description, loaded once per test program.
inline const ParameterList& embedded() {
    static const ParameterList list;
    return list;
}

} // namespace velsa::params::test
