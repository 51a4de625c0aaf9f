// What every platform's catalogue shares.
#include "platform/port_catalogue.h"

#include <cstdio>
#include <string_view>

namespace velsa::platform {

std::string usbDescription(const std::string& manufacturer, const std::string& product,
                           const std::string& serial) {
    // Empty parts are skipped along with their separators: ("Maker", "", "42") gives "Maker, S/N
    // 42", and ("", "", "42") gives "S/N 42".
    std::string text = manufacturer;
    if (!product.empty())
        text += (text.empty() ? "" : " ") + product;
    if (!serial.empty())
        text += (text.empty() ? "S/N " : ", S/N ") + serial;
    return text;
}

std::string usbIdText(std::uint16_t id) {
    // A uint16_t is at most four hex digits, so eight bytes always hold the text and its
    // terminator.
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
    return text;
}

bool naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            // Compare by value: drop leading zeros, then the longer run is the larger number.
            std::size_t zi = i, zj = j;
            // The test zi + 1 < ei keeps the last digit, so a run of zeros such as "000" becomes
            // "0" and is never empty.
            while (zi + 1 < ei && a[zi] == '0')
                ++zi;
            while (zj + 1 < ej && b[zj] == '0')
                ++zj;
            std::string_view na(a.data() + zi, ei - zi), nb(b.data() + zj, ej - zj);
            // "ttyACM2" against "ttyACM10": the runs "2" and "10" have lengths 1 and 2, so the
            // shorter one and its name come first.
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        // The cast to unsigned char makes bytes above 127 sort after ASCII instead of before it.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // One name ran out: the shorter remainder comes first, so a name sorts before any longer name
    // it starts.
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    // For "tty01" against "tty1", '0' < '1', so "tty01" comes first; this keeps the order strict.
    return a < b; // equal by value ("tty01" and "tty1"): any fixed order
}

} // namespace velsa::platform
