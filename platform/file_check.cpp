#include "platform/file_check.h"

#include "platform/utf8.h"

#include <cerrno>
#include <system_error>

namespace velsa::platform {

std::string whyNotAFile(const std::filesystem::path& path, FileUse use) {
    if (path.empty())
        return {};
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec)
        return {};
    if (std::filesystem::is_directory(status))
        return std::generic_category().message(EISDIR);
    if (use == FileUse::Read && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return "not a regular file";
    return {};
}

std::string whyNotAFileUtf8(const std::string& utf8Path, FileUse use) {
    return whyNotAFile(pathFromUtf8(utf8Path), use);
}

} // namespace velsa::platform
