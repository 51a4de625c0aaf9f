// Settings files on POSIX: reading with a size limit, and replacing through the crash-safe writer.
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

namespace fs = std::filesystem;

namespace {

FileStatus failure(int error) {
    return FileStatus{error, std::system_category().message(error)};
}

} // namespace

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

FileStatus replaceFileAtomically(const fs::path& path, std::string_view bytes) {
    if (int error = platform::replaceFileAtomically(path, bytes))
        return failure(error);
    return {};
}

} // namespace velsa::params
