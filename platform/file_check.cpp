#include "platform/file_check.h"

#include "platform/utf8.h"

#include <cerrno>
#include <system_error>

namespace velsa::platform {

std::string whyNotAFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_directory(path, ec))
        return std::generic_category().message(EISDIR);
    return {};
}

std::string whyNotAFileUtf8(const std::string& utf8Path) {
    return whyNotAFile(pathFromUtf8(utf8Path));
}

} // namespace velsa::platform
