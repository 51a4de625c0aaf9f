#include "platform/station_io.h"

#include <cctype>

namespace velsa::platform {

namespace {

char folded(char c, bool foldCase) {
    return foldCase ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
}

bool matchFrom(const std::string& p, std::size_t pi, const std::string& t, std::size_t ti, bool foldCase) {
    while (pi < p.size()) {
        const char c = p[pi];
        if (c == '*') {
            for (std::size_t k = ti; k <= t.size(); ++k) {
                if (matchFrom(p, pi + 1, t, k, foldCase))
                    return true;
            }
            return false;
        }
        if (ti >= t.size())
            return false;
        if (c == '?') {
            ++pi;
            ++ti;
            continue;
        }
        if (c == '[') {
            const std::size_t close = p.find(']', pi + 2);
            if (close != std::string::npos) {
                std::size_t i = pi + 1;
                const bool negate = p[i] == '!' || p[i] == '^';
                if (negate)
                    ++i;
                bool hit = false;
                const char x = folded(t[ti], foldCase);
                for (; i < close; ++i) {
                    if (i + 2 < close && p[i + 1] == '-') {
                        hit = hit || (x >= folded(p[i], foldCase) && x <= folded(p[i + 2], foldCase));
                        i += 2;
                    } else {
                        hit = hit || x == folded(p[i], foldCase);
                    }
                }
                if (hit == negate)
                    return false;
                pi = close + 1;
                ++ti;
                continue;
            }
        }
        if (folded(c, foldCase) != folded(t[ti], foldCase))
            return false;
        ++pi;
        ++ti;
    }
    return ti == t.size();
}

} // namespace

bool wildcardMatch(const std::string& pattern, const std::string& text, bool foldCase) {
    return matchFrom(pattern, 0, text, 0, foldCase);
}

} // namespace velsa::platform
