// Settings files on POSIX: plain descriptors, a temporary file, fsync and rename.
#include "params/settings_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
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

// Closes a descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now so that a failing close (delayed write error) can be reported.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A name beside the target that no other writer picks: our pid, a counter and the clock.
fs::path temporaryPath(const fs::path& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter++) + "-" + std::to_string(stamp % 1000000) + "-" +
                       std::to_string(attempt);
    return target.parent_path() / name;
}

} // namespace

FileStatus readFileBytes(const fs::path& path, std::string& out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return failure(errno);
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(errno);
        }
        if (n == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    out = std::move(bytes);
    return {};
}

FileStatus replaceFileAtomically(const fs::path& path, std::string_view bytes) {
    // A symbolic link stays a link: the file it points to is the one replaced.
    fs::path target = path;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::path resolved = fs::canonical(path, ec);
        if (!ec)
            target = resolved;
    }
    if (target.filename().empty())
        return failure(EISDIR);
    if (target.parent_path().empty())
        target = fs::path(".") / target;

    fs::path temp;
    int raw = -1;
    for (unsigned attempt = 0; raw < 0 && attempt < 100; ++attempt) {
        temp = temporaryPath(target, attempt);
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST)
            return failure(errno);
    }
    if (raw < 0)
        return failure(EEXIST);
    Fd fd(raw);

    auto abandon = [&](int error) {
        if (fd.get() >= 0)
            fd.close();
        ::unlink(temp.c_str());
        return failure(error);
    };

    // The replacement keeps the permissions of the file it replaces.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd.get(), old.st_mode & 07777);

    if (!writeAll(fd.get(), bytes))
        return abandon(errno);
    if (::fsync(fd.get()) != 0)
        return abandon(errno);
    if (fd.close() != 0)
        return abandon(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return abandon(errno);

    // Make the rename itself durable; the new file is in place whatever this answers.
    Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return {};
}

} // namespace velsa::params
