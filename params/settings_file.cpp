// The settings text's line ends; what every platform's file code shares.
#include "params/settings_file.h"

#include <cerrno>
#include <utility>

namespace velsa::params {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr int kInvalidData = 13; // ERROR_INVALID_DATA
#else
constexpr int kInvalidData = EINVAL;
#endif

} // namespace

std::string joinLinesCrLf(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            out.append(text.substr(pos));
            out += "\r\n";
            break;
        }
        out.append(text.substr(pos, end - pos));
        out += "\r\n";
        bool crLf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        pos = end + (crLf ? 2 : 1);
    }
    return out;
}

FileStatus readSettingsFile(const fs::path& path, std::string& text) {
    std::string bytes;
    if (auto status = readFileBytes(path, bytes, kMaxSettingsFileBytes); !status)
        return status;
    if (auto nul = bytes.find('\0'); nul != std::string::npos) {
        // Appended, not prepended to a temporary: GCC 12 at -O3 warns falsely (-Wrestrict) about that.
        std::string reason = "not a settings text (a NUL byte at offset ";
        reason += std::to_string(nul);
        reason += ")";
        return FileStatus{kInvalidData, std::move(reason), true};
    }
    text = joinLinesCrLf(bytes);
    return {};
}

FileStatus saveSettingsFile(const fs::path& path, std::string_view text) {
    return replaceFileAtomically(path, joinLinesCrLf(text));
}

} // namespace velsa::params
