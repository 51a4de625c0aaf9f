#include "platform/user_folders.h"

#include <cstdlib>

namespace velsa::platform {

namespace {
std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
} // namespace

// The roaming profile keeps configuration; data that belongs to this machine stays local.
std::string configHome() {
    return environment("APPDATA");
}

std::string dataHome() {
    const std::string local = environment("LOCALAPPDATA");
    return local.empty() ? environment("APPDATA") : local;
}

} // namespace velsa::platform
