#include "platform/line_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "platform/utf8.h"

namespace velsa::platform {

LineFile::~LineFile() {
    close();
}

bool LineFile::write(std::string_view bytes) {
    if (created_ && fd_ < 0)
        return false; // closed: never made again, which would empty it
    if (fd_ < 0) {
#ifdef _WIN32
        // The name is UTF-8; the narrow calls would read it in the ANSI code page.
        fd_ = ::_wopen(pathFromUtf8(path_).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
#else
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
        if (fd_ < 0) {
            error_ = path_ + ": " + std::strerror(errno);
            return false;
        }
        created_ = true;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
#ifdef _WIN32
        const int n = ::_write(fd_, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
#endif
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = path_ + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool LineFile::close() {
    if (fd_ < 0)
        return true;
#ifdef _WIN32
    const int result = ::_close(fd_);
#else
    const int result = ::close(fd_);
#endif
    fd_ = -1;
    if (result != 0) {
        error_ = path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace velsa::platform
