/*
 * Both base folders come from baseFolder, which tries an absolute XDG variable, then $HOME plus a
 * fixed tail, then the home in the password database for the real user id.
 */
#include "platform/user_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace velsa::platform {

namespace {

std::string baseFolder(const char* variable, const char* underHome) {
    const char* xdg = std::getenv(variable);
    // Only a leading slash counts, so XDG_DATA_HOME=data or an empty value falls through to
    // $HOME/.local/share.
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::string(home) + underHome;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] != '\0')
        return std::string(pw->pw_dir) + underHome;
    return {};
}

} // namespace

std::string configHome() {
    return baseFolder("XDG_CONFIG_HOME", "/.config");
}

std::string dataHome() {
    return baseFolder("XDG_DATA_HOME", "/.local/share");
}

} // namespace velsa::platform
