#include "params/settings_file.h"

#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velsa::params {

namespace {

namespace fs = std::filesystem;

FileStatus failure(int error) {
    return FileStatus{error, std::system_category().message(error)};
}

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

FileStatus readFileBytes(const fs::path& path, std::string& out, std::size_t maxBytes) {
    // Non-blocking, so that a FIFO without a writer cannot hang the open; only regular files are read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failure(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failure(errno);
    if (S_ISDIR(st.st_mode))
        return failure(EISDIR);
    if (!S_ISREG(st.st_mode))
        return FileStatus{EINVAL, "not a regular file"};
    auto tooLarge = [&] { return FileStatus{EFBIG, "larger than " + std::to_string(maxBytes) + " bytes"}; };
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
        return tooLarge();
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(errno);
        }
        if (n == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() > maxBytes) // grew while being read
            return tooLarge();
    }
    out = std::move(bytes);
    return {};
}

FileStatus readSettingsFile(const fs::path& path, std::string& text) {
    std::string bytes;
    if (auto status = readFileBytes(path, bytes); !status)
        return status;
    text = joinLinesCrLf(bytes);
    return {};
}

FileStatus saveSettingsFile(const fs::path& path, std::string_view text) {
    return replaceFileAtomically(path, joinLinesCrLf(text));
}

FileStatus replaceFileAtomically(const fs::path& path, std::string_view bytes) {
    if (int error = platform::replaceFileAtomically(path, bytes))
        return failure(error);
    return {};
}

} // namespace velsa::params
