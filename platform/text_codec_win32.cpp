// cp1251 <-> UTF-8 through UTF-16 with the system's converters (Windows has no iconv).
// Never lossy in silence: what cp1251 cannot hold is refused, never turned into "?".
#include "platform/text_codec.h"
#include "platform/utf8.h"

#include <windows.h>

#include <climits>
#include <string>

namespace velsa::platform {

namespace {

constexpr UINT kCp1251 = 1251;
constexpr wchar_t kReplacement = 0xFFFD;
constexpr unsigned char kUnassigned = 0x98; // the one code cp1251 leaves empty

// Texts of more than INT_MAX bytes do not fit the converters' int counts; none of ours comes near.
bool fits(std::size_t n) {
    return n <= static_cast<std::size_t>(INT_MAX);
}

std::string wideToUtf8(const std::wstring& wide) {
    if (wide.empty())
        return {};
    const int n = static_cast<int>(wide.size());
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), size, nullptr, nullptr);
    return out;
}

// Strict UTF-8 to UTF-16; nullopt on any malformed sequence.
std::optional<std::wstring> utf8ToWide(std::string_view utf8) {
    if (utf8.empty())
        return std::wstring();
    if (!fits(utf8.size()))
        return std::nullopt;
    const int n = static_cast<int>(utf8.size());
    int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), n, nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), n, wide.data(), size) != size)
        return std::nullopt;
    return wide;
}

// UTF-16 to cp1251 without best-fit guesses; nullopt when a character has no cp1251 code.
std::optional<std::string> wideToCp1251(const std::wstring& wide) {
    if (wide.empty())
        return std::string();
    // U+0098 would come back as the unassigned code: cp1251 has no such character.
    if (wide.find(static_cast<wchar_t>(kUnassigned)) != std::wstring::npos)
        return std::nullopt;
    const int n = static_cast<int>(wide.size());
    BOOL usedDefault = FALSE;
    int size = ::WideCharToMultiByte(kCp1251, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0, nullptr,
                                     &usedDefault);
    if (size <= 0 || usedDefault)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    usedDefault = FALSE;
    if (::WideCharToMultiByte(kCp1251, WC_NO_BEST_FIT_CHARS, wide.data(), n, out.data(), size, nullptr,
                              &usedDefault) != size ||
        usedDefault)
        return std::nullopt;
    return out;
}

} // namespace

std::string cp1251ToUtf8(std::string_view cp1251) {
    if (cp1251.empty() || !fits(cp1251.size()))
        return {};
    const int n = static_cast<int>(cp1251.size());
    // A single-byte code page: one UTF-16 unit per byte, in the same order.
    std::wstring wide(cp1251.size(), L'\0');
    if (::MultiByteToWideChar(kCp1251, 0, cp1251.data(), n, wide.data(), n) != n) {
        // No converter for the code page: keep ASCII, never drop a byte silently.
        for (std::size_t i = 0; i < cp1251.size(); ++i) {
            const auto b = static_cast<unsigned char>(cp1251[i]);
            wide[i] = b < 0x80 ? static_cast<wchar_t>(b) : kReplacement;
        }
    }
    for (std::size_t i = 0; i < cp1251.size(); ++i) {
        if (static_cast<unsigned char>(cp1251[i]) == kUnassigned)
            wide[i] = kReplacement;
    }
    return wideToUtf8(wide);
}

std::optional<std::string> utf8ToCp1251(std::string_view utf8, std::string* bad) {
    if (auto wide = utf8ToWide(utf8)) {
        if (auto out = wideToCp1251(*wide))
            return out;
    }
    // Find the first character that failed, one character at a time, for the message.
    if (bad) {
        bad->clear();
        std::string_view rest = utf8;
        while (!rest.empty()) {
            const std::size_t len = utf8SequenceLength(rest);
            if (len == 0) {
                *bad = offendingCharacter(rest);
                break;
            }
            auto wide = utf8ToWide(rest.substr(0, len));
            if (!wide || !wideToCp1251(*wide)) {
                *bad = offendingCharacter(rest);
                break;
            }
            rest.remove_prefix(len);
        }
    }
    return std::nullopt;
}

} // namespace velsa::platform
