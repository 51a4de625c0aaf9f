#pragma once
// A name the user gave for a file, checked before it is opened. The opens word a folder badly: on
// POSIX a folder opens for reading and its size then reads as anything (a reader speaks of
// terabytes), and on Windows opening one fails as "access denied".
#include <filesystem>
#include <string>

namespace velsa::platform {

enum class FileUse {
    Write, // a log, a report, an output: a device or a pipe (/dev/null, a FIFO) takes it
    Read,  // read whole, with its size or by seeking: a FIFO would block the open, a device never end
};

// Why the path cannot be opened as a file for that use where the open would not say it well: the C
// library's words for EISDIR ("Is a directory") for a folder or a link to one; for reading, "not a
// regular file" for anything else that is no file (as the settings reader says). Empty otherwise:
// whatever else is wrong (missing, no permission) is the open's to say.
std::string whyNotAFile(const std::filesystem::path& path, FileUse use);
// The same for a name as the command line, the dialogs and the boxes carry it (UTF-8).
std::string whyNotAFileUtf8(const std::string& utf8Path, FileUse use);

} // namespace velsa::platform
