#pragma once
// Settings text files: cp1251 key=value lines with CR LF line ends, no byte-order mark.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velsa::params {

struct FileStatus {
    int error = 0;      // the system's code for the step that failed (errno; GetLastError() on Windows)
    std::string reason; // the system's text for it
    // The file was read, but its bytes are no settings text (reason says why; error is the system's
    // code for invalid data).
    bool notSettingsText = false;
    explicit operator bool() const { return error == 0; }
};

// A settings file is a few kilobytes; anything larger is not one (and is not read into memory).
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

// Splits at CR LF, lone CR and lone LF (a NUL ends the text) and joins the lines again with CR LF
// after every line, the last one included. "" stays "".
std::string joinLinesCrLf(std::string_view text);

// Reads the whole file as bytes, as they stand. Only a regular file of at most maxBytes is read
// (a FIFO, a device or a folder is refused at once, without waiting). out is written only on success.
FileStatus readFileBytes(const std::filesystem::path& path, std::string& out,
                         std::size_t maxBytes = SIZE_MAX);

// Reads a settings file as the window and the command-line tool both take one: the bytes unconverted,
// their lines joined as above. A file larger than kMaxSettingsFileBytes is refused, and so is one
// holding a NUL byte ("not a settings text (a NUL byte at offset N)"): the text would end there and
// every setting after it would silently fall back to its default. text is written only on success.
FileStatus readSettingsFile(const std::filesystem::path& path, std::string& text);

// Writes the lines of text, each followed by CR LF (an empty text gives an empty file). The old
// file is replaced only once the whole new text is on disk: a temporary file beside it is written,
// flushed and renamed over it. On failure the old file is left whole and no temporary file remains.
FileStatus saveSettingsFile(const std::filesystem::path& path, std::string_view text);

// Writes the bytes as they stand, with the same guarantee: the old file is replaced only once the
// whole new content is on disk.
FileStatus replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace velsa::params
