#include "app/console/chart_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velsa::app {

double niceStep(double rough) {
    if (!(rough > 0) || !std::isfinite(rough))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double m = rough / power;
    return (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * power;
}

ChartRange niceRange(double lo, double hi) {
    ChartRange r;
    r.any = true;
    if (lo == hi) {
        const double pad = std::max(std::fabs(lo) * 0.05, 0.5);
        lo -= pad;
        hi += pad;
    }
    const double step = niceStep(halfSpan(lo, hi) / 2);
    const double niceLo = std::floor(lo / step) * step;
    const double niceHi = std::ceil(hi / step) * step;
    if (std::isfinite(niceLo) && std::isfinite(niceHi) && niceLo < niceHi) {
        r.lo = niceLo;
        r.hi = niceHi;
    } else {
        r.lo = lo;
        r.hi = hi;
    }
    r.step = step;
    if (!(r.lo < r.hi)) {
        // Too large to pad: keep it flat in the middle.
        r.lo = lo - std::fabs(lo);
        r.hi = hi + std::fabs(hi);
        if (!(r.lo < r.hi)) {
            r.lo = -1;
            r.hi = 1;
        }
    }
    return r;
}

std::string axisNumber(double v, double step) {
    char text[64];
    if (std::fabs(v) >= 1e9 || (v != 0 && std::fabs(v) < 1e-6)) {
        std::snprintf(text, sizeof text, "%.4g", v);
    } else {
        const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
        std::snprintf(text, sizeof text, "%.*f", decimals, v);
    }
    // Built without a temporary on either side: GCC 12 at -O3 warns (-Wrestrict) about those.
    std::string s(text);
    if (s == "-0" || s.find_first_not_of("-0.") == std::string::npos) {
        // A zero: without its minus sign, with the decimals of the other labels.
        if (s.find('.') == std::string::npos)
            s.assign(1, '0');
        else if (s[0] == '-')
            s.erase(0, 1);
    }
    return s;
}

std::string withUnit(std::string number, const std::string& unit) {
    if (!unit.empty()) {
        number += ' ';
        number += unit;
    }
    return number;
}

} // namespace velsa::app
