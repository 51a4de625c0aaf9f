#include "ui/qt/common/cp1251_text.h"

#include <gtest/gtest.h>

namespace {

using velsa::ui::fromCp1251;
using velsa::ui::toCp1251;

// A value read from a file or the controller is shown and taken back unchanged, whatever its bytes.
TEST(Cp1251Text, EveryByteRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    const QString shown = fromCp1251(all);
    EXPECT_EQ(shown.size(), 255);
    EXPECT_EQ(toCp1251(shown), all);
}

TEST(Cp1251Text, CyrillicAndSymbolsOfThePage) {
    EXPECT_EQ(fromCp1251("\xcc\xe0\xf8\xe8\xed\xe0 \xb9\x31 \x88"), QStringLiteral("Машина №1 €"));
    EXPECT_EQ(toCp1251(QStringLiteral("Ёё°")), std::string("\xa8\xb8\xb0"));
}

struct BadCase {
    const char* text;
    const char* bad;
};

TEST(Cp1251Text, TheFirstCharacterOutsideThePageIsNamed) {
    for (const BadCase c :
         {BadCase{"☃", "☃"}, BadCase{"ab☃c✓", "☃"}, BadCase{"x😀", "😀"}, BadCase{"ǅ", "ǅ"}}) {
        SCOPED_TRACE(c.text);
        QString bad;
        EXPECT_EQ(toCp1251(QString::fromUtf8(c.text), &bad), std::nullopt);
        EXPECT_EQ(bad, QString::fromUtf8(c.bad));
    }
}

} // namespace
