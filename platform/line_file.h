#pragma once
// A file of lines for a spreadsheet or a log: created (or emptied) only when the first bytes come,
// so a recording that never gets a line leaves the user's file as it was, and each write handed to
// the system in one piece, so a killed program leaves whole lines.
#include <string>
#include <string_view>

namespace velsa::platform {

class LineFile {
public:
    // path in UTF-8.
    explicit LineFile(std::string path) : path_(std::move(path)) {}
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Whole lines; false with error() ("PATH: reason") when the file cannot be made or written. A
    // file that could not be made is tried again with the next write.
    bool write(std::string_view bytes);
    // False only when the system's close fails (a full disk may say so only now).
    bool close();
    bool created() const { return created_; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    std::string path_;
    std::string error_;
    int fd_ = -1;
    bool created_ = false;
};

} // namespace velsa::platform
