#include "platform/file_replacement.h"

#include <system_error>

namespace velsa::platform {

namespace fs = std::filesystem;

FileReplacement::~FileReplacement() {
    discard();
}

fs::path FileReplacement::resolvedTarget(const fs::path& target) {
    fs::path resolved = target;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path linked = fs::canonical(target, ec);
        if (!ec)
            resolved = std::move(linked);
    }
    if (resolved.parent_path().empty())
        resolved = fs::path(".") / resolved;
    return resolved;
}

} // namespace velsa::platform
