#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velsa::platform {

namespace {

namespace fs = std::filesystem;

std::atomic<ReplaceHook> hook{nullptr};

void step(ReplaceStep s) {
    if (ReplaceHook h = hook.load())
        h(s);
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

bool writeAll(int fd, std::string_view bytes, bool reportHalf) {
    while (!bytes.empty()) {
        // In two pieces when a test watches, so that it can stop the process half-way.
        std::size_t n = reportHalf && bytes.size() > 1 ? bytes.size() / 2 : bytes.size();
        ssize_t k = ::write(fd, bytes.data(), n);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(k));
        if (reportHalf) {
            step(ReplaceStep::PartWritten);
            reportHalf = false;
        }
    }
    return true;
}

// ".NAME.tmp-PID-": the temporaries of one target; the pid tells whether their writer still runs.
std::string temporaryPrefix(const fs::path& target) {
    // Appended, not "." + name: GCC 12 at -O3 warns falsely (-Wrestrict) about the prepend.
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += ".tmp-";
    return prefix;
}

// A name beside the target that no other writer picks: our pid, a counter and the clock.
fs::path temporaryPath(const fs::path& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = temporaryPrefix(target) + std::to_string(::getpid()) + "-" +
                       std::to_string(counter++) + "-" + std::to_string(stamp % 1000000) + "-" +
                       std::to_string(attempt);
    return target.parent_path() / name;
}

// Removes the temporaries of this target whose writer is gone (killed, crashed, power lost before
// the rename). Those of a running writer, ours included, are left alone.
void removeAbandonedTemporaries(const fs::path& target) {
    const std::string prefix = temporaryPrefix(target);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = name.substr(prefix.size());
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        if (digits == 0 || digits > 9 || digits >= rest.size() || rest[digits] != '-')
            continue;
        const auto pid = static_cast<pid_t>(std::stol(rest.substr(0, digits)));
        if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(entry.path().c_str());
    }
}

} // namespace

void setReplaceHook(ReplaceHook h) {
    hook.store(h);
}

int replaceFileAtomically(const fs::path& path, std::string_view bytes) {
    // A symbolic link stays a link: the file it points to is the one replaced.
    fs::path target = path;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::path resolved = fs::canonical(path, ec);
        if (!ec)
            target = resolved;
    }
    // Before anything is written: the rename would only refuse a folder at the end.
    if (target.filename().empty() || fs::is_directory(target, ec))
        return EISDIR;
    if (target.parent_path().empty())
        target = fs::path(".") / target;

    removeAbandonedTemporaries(target);

    fs::path temp;
    int raw = -1;
    for (unsigned attempt = 0; raw < 0 && attempt < 100; ++attempt) {
        temp = temporaryPath(target, attempt);
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST)
            return errno;
    }
    if (raw < 0)
        return EEXIST;
    Fd fd(raw);
    step(ReplaceStep::TemporaryCreated);

    auto abandon = [&](int error) {
        if (fd.get() >= 0)
            fd.close();
        ::unlink(temp.c_str());
        return error;
    };

    // The replacement keeps the permissions of the file it replaces.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd.get(), old.st_mode & 07777);

    if (!writeAll(fd.get(), bytes, hook.load() != nullptr))
        return abandon(errno);
    step(ReplaceStep::Written);
    if (::fsync(fd.get()) != 0)
        return abandon(errno);
    step(ReplaceStep::Flushed);
    if (fd.close() != 0)
        return abandon(errno);
    step(ReplaceStep::Closed);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return abandon(errno);
    step(ReplaceStep::Renamed);

    // Make the rename itself durable; the new file is in place whatever this answers.
    Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return 0;
}

} // namespace velsa::platform
