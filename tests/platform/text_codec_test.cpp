#include "platform/text_codec.h"

#include <gtest/gtest.h>

namespace velsa::platform {
namespace {

TEST(TextCodec, EveryAssignedCp1251ByteRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b) {
        if (b != 0x98)
            all += static_cast<char>(b);
    }
    std::string utf8 = cp1251ToUtf8(all);
    EXPECT_NE(utf8.find("\xD0\x90"), std::string::npos); // А
    std::string bad = "untouched";
    auto back = utf8ToCp1251(utf8, &bad);
    ASSERT_TRUE(back.has_value()) << bad;
    EXPECT_TRUE(*back == all);
    EXPECT_EQ(bad, "untouched");
}

TEST(TextCodec, MapsKnownCharacters) {
    struct Case {
        std::string cp1251;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"Port=1\r\n", "Port=1\r\n"},
        {"\xCF\xE0\xF0\xE0\xEC\xE5\xF2\xF0", "Параметр"},
        {"\xA8\xB8", "Ёё"},
        {"\x88", "€"},
        {"\xB9", "№"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp1251ToUtf8(c.cp1251), c.utf8);
        EXPECT_EQ(utf8ToCp1251(c.utf8), std::optional<std::string>(c.cp1251)) << c.utf8;
    }
}

TEST(TextCodec, UnassignedByteBecomesTheReplacementCharacter) {
    EXPECT_EQ(cp1251ToUtf8("a\x98"
                           "b\x98"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

TEST(TextCodec, RefusesWhatCp1251CannotHold) {
    struct Case {
        std::string utf8;
        std::string bad;
    };
    const std::vector<Case> cases = {
        {"中", "中"},
        {"abc😀def", "😀"},
        {"Привет, 中国", "中"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"}, // U+FFFD itself has no cp1251 code
        {"ok\xFF", "\\xFF"},              // not UTF-8 at all
        {"ok\xD0", "\\xD0"},              // cut short
        {"\xC0\xAF", "\\xC0"},            // overlong
        {"\xED\xA0\x80", "\\xED"},        // a lone surrogate
    };
    for (const auto& c : cases) {
        std::string bad;
        auto out = utf8ToCp1251(c.utf8, &bad);
        EXPECT_FALSE(out.has_value()) << c.utf8;
        EXPECT_EQ(bad, c.bad) << c.utf8;
    }
    EXPECT_FALSE(utf8ToCp1251("中").has_value()); // no place for the character: still refused
}

} // namespace
} // namespace velsa::platform
