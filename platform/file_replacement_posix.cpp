#include "platform/file_replacement.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace velsa::platform {

namespace fs = std::filesystem;

void FileReplacement::discard() {
    if (stream_)
        std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool FileReplacement::open(const fs::path& target) {
    discard();
    error_.clear();
    target_ = resolvedTarget(target);
    static std::atomic<unsigned> counter{0};
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about "." + a temporary.
        std::string leaf = ".";
        leaf += target_.filename().string();
        leaf += ".tmp-";
        leaf += std::to_string(::getpid());
        leaf += '-';
        leaf += std::to_string(counter++);
        const fs::path name = target_.parent_path() / leaf;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            break;
        stream_ = ::fdopen(fd, "wb");
        if (!stream_) {
            const int error = errno;
            ::close(fd);
            ::unlink(name.c_str());
            errno = error;
            break;
        }
        temporary_ = name;
        // The replacement keeps the permissions of the file it replaces.
        struct stat old {};
        if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode))
            ::fchmod(fd, old.st_mode & 07777);
        return true;
    }
    error_ = systemErrorText(errno);
    return false;
}

bool FileReplacement::commit(bool replace) {
    if (!stream_) {
        error_ = systemErrorText(EBADF);
        return false;
    }
    bool ok = std::fflush(stream_) == 0 && ::fsync(::fileno(stream_)) == 0;
    int error = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (ok && !closed) {
        ok = false;
        error = errno;
    }
    if (ok && replace) {
        ok = ::rename(temporary_.c_str(), target_.c_str()) == 0;
        error = errno;
    } else if (ok) {
        // A hard link never replaces a file that appeared since the check.
        ok = ::link(temporary_.c_str(), target_.c_str()) == 0;
        error = errno;
        if (!ok && error != EEXIST) {
            struct stat st {};
            if (::lstat(target_.c_str(), &st) != 0 && errno == ENOENT) {
                ok = ::rename(temporary_.c_str(), target_.c_str()) == 0;
                error = errno;
            }
        }
    }
    if (!ok) {
        error_ = systemErrorText(error);
        discard();
        return false;
    }
    ::unlink(temporary_.c_str()); // gone already after a rename
    temporary_.clear();
    const int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace velsa::platform
