// Comparing settings value by value through the model, on the embedded description.
#include "params/settings_diff.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace velsa::params::test {
namespace {

const ParameterStruct& parameter(const char* key) {
    return *embedded().parameterAt(embedded().indexOfKey(key));
}

struct SameCase {
    const char* key;
    const char* a;
    const char* b;
    bool same;
};

class SameValue : public ::testing::TestWithParam<SameCase> {};

TEST_P(SameValue, ComparesAsTheParameterTypeReads) {
    const auto& c = GetParam();
    EXPECT_EQ(sameValue(parameter(c.key), c.a, c.b), c.same) << c.key << " " << c.a << " / " << c.b;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SameValue,
    ::testing::Values(
        // Numbers and enum codes are whole numbers: a controller may give back either spelling.
        SameCase{"MicLevel", "08", "8", true}, SameCase{"MicLevel", "8", "9", false},
        SameCase{"TempSens", "-5", "-05", true}, SameCase{"AutoStart", "024", "24", true},
        SameCase{"AutoStart", "24", "2", false},
        // Text that is no number is compared as it stands.
        SameCase{"MicLevel", "abc", "abc", true}, SameCase{"MicLevel", "abc", "ABC", false},
        SameCase{"MicLevel", "", "0", false},
        // Strings are bytes: case, blanks and leading zeros all count.
        SameCase{"PinCod", "0123", "123", false}, SameCase{"NameBT", "Car", "car", false},
        SameCase{"NameBT", "Car", "Car", true}));

TEST(SettingsDiff, ListsDifferingParametersInListOrderWithBothValues) {
    const std::string before = embedded().formatSettingsText();
    const auto d = differingValues(embedded(), "AutoStart=24\nMicLevel=12\nTempSens=3\nNameBT=Car\n",
                                   "MicLevel=10\nTempSens=03\nNameBT=Car\nPinCod=1234\n");
    std::vector<std::string> keys;
    for (const auto& x : d)
        keys.push_back(x.key);
    // AutoStart against its default, MicLevel changed, PinCod only on the right; TempSens is equal.
    std::vector<std::string> expected;
    for (const auto& p : embedded().parameters()) {
        if (p.key == "AutoStart" || p.key == "MicLevel" || p.key == "PinCod")
            expected.push_back(p.key);
    }
    EXPECT_EQ(keys, expected);
    for (const auto& x : d) {
        EXPECT_EQ(embedded().parameterAt(x.index)->key, x.key);
        if (x.key == "MicLevel") {
            EXPECT_EQ(x.left, "12");
            EXPECT_EQ(x.right, "10");
        }
        if (x.key == "PinCod") {
            EXPECT_EQ(x.left, "");
            EXPECT_EQ(x.right, "1234");
        }
    }
    // The description's own values are not touched.
    EXPECT_EQ(embedded().formatSettingsText(), before);
}

TEST(SettingsDiff, EqualTextsInAnotherOrderOrWithUnknownKeysHaveNoDifferences) {
    EXPECT_TRUE(differingValues(embedded(), "MicLevel=12\r\nNoSuchKey=1\r\nAutoStart=24\r\n",
                                "AutoStart=24\nMicLevel=12\n")
                    .empty());
}

TEST(SettingsDiff, EnumValuesAreShownWithTheirItemText) {
    EXPECT_EQ(shownValue(embedded(), parameter("AutoStart"), "24"), "24 (" + cp("Каждые 24 часа") + ")");
    EXPECT_EQ(shownValue(embedded(), parameter("AutoStart"), "77"), "77"); // not in the list
    EXPECT_EQ(shownValue(embedded(), parameter("MicLevel"), "12"), "12");
}

} // namespace
} // namespace velsa::params::test
