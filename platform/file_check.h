#pragma once
// A name the user gave for a file, checked before it is opened. The opens word a folder badly: on
// POSIX a folder opens for reading and its size then reads as anything (a reader speaks of
// terabytes), and on Windows opening one fails as "access denied".
#include <filesystem>
#include <string>

namespace velsa::platform {

// Why the path cannot be opened as a file where the open would not say it well: the C library's
// words for EISDIR ("Is a directory") for a folder or a link to one. Empty otherwise: whatever else
// is wrong (missing, no permission) is the open's to say.
std::string whyNotAFile(const std::filesystem::path& path);
// The same for a name as the command line, the dialogs and the boxes carry it (UTF-8).
std::string whyNotAFileUtf8(const std::string& utf8Path);

} // namespace velsa::platform
