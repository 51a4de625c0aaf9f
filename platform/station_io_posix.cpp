#include "platform/station_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_check.h"
#include "platform/serial_handle.h"
#include "platform/system_error.h"

namespace velsa::platform {

namespace {

bool isCharacterDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool hasWildcard(const std::string& s) {
    return s.find_first_of("*?[") != std::string::npos;
}

} // namespace

std::vector<std::string> matchPorts(const std::vector<std::string>& patterns) {
    std::vector<std::string> ports;
    auto add = [&ports](const std::string& port) {
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
    };
    for (const auto& pattern : patterns) {
        if (!hasWildcard(pattern)) {
            if (isCharacterDevice(devicePathFor(pattern)))
                add(pattern);
            continue;
        }
        const std::string path = devicePathFor(pattern);
        glob_t found{};
        if (::glob(path.c_str(), 0, nullptr, &found) == 0) {
            for (std::size_t i = 0; i < found.gl_pathc; ++i) {
                if (isCharacterDevice(found.gl_pathv[i]))
                    add(found.gl_pathv[i]);
            }
        }
        ::globfree(&found);
    }
    return ports;
}

std::optional<std::string> portInstance(const std::string& port) {
    const std::string path = devicePathFor(port);
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISCHR(target.st_mode))
        return std::nullopt;
    struct stat name {};
    ::lstat(path.c_str(), &name);
    // A link made again, or a node made anew, gets a new inode or at least a new change time.
    return std::to_string(name.st_ino) + ':' + std::to_string(name.st_ctim.tv_sec) + '.' +
           std::to_string(name.st_ctim.tv_nsec) + '/' + std::to_string(target.st_rdev) + ':' +
           std::to_string(target.st_ino) + ':' + std::to_string(target.st_ctim.tv_sec) + '.' +
           std::to_string(target.st_ctim.tv_nsec);
}

struct EventWait::Impl {
    int pipe[2] = {-1, -1};
};

EventWait::EventWait() : impl_(std::make_unique<Impl>()) {
    if (::pipe2(impl_->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        impl_->pipe[0] = impl_->pipe[1] = -1;
}

EventWait::~EventWait() {
    for (int fd : impl_->pipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

EventWait::Woken EventWait::wait(int fd, std::chrono::milliseconds limit) {
    pollfd fds[2] = {{impl_->pipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = ::poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(limit.count()));
    if (n <= 0)
        return Woken::Timeout;
    if (fds[0].revents) {
        char drain[64];
        while (::read(impl_->pipe[0], drain, sizeof drain) > 0) {
        }
        return Woken::Wake;
    }
    return Woken::Descriptor;
}

void EventWait::wake() {
    const char c = 1;
    [[maybe_unused]] auto written = ::write(impl_->pipe[1], &c, 1);
}

struct AppendFile::Impl {
    int fd = -1;
};

AppendFile::AppendFile() : impl_(std::make_unique<Impl>()) {}

AppendFile::~AppendFile() {
    if (impl_->fd >= 0)
        ::close(impl_->fd);
}

std::string AppendFile::open(const std::string& utf8Path) {
    if (std::string why = whyNotAFileUtf8(utf8Path, FileUse::Write); !why.empty())
        return why;
    const int fd = ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return systemErrorText(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return systemErrorText(err);
    }
    if (impl_->fd >= 0)
        ::close(impl_->fd);
    impl_->fd = fd;
    wasEmpty_ = st.st_size == 0;
    return {};
}

bool AppendFile::isOpen() const {
    return impl_->fd >= 0;
}

std::string AppendFile::append(const std::string& bytes) {
    if (impl_->fd < 0)
        return systemErrorText(EBADF);
    std::size_t done = 0;
    // One write for the whole line; the loop only finishes a write a signal cut short.
    while (done < bytes.size()) {
        const ssize_t n = ::write(impl_->fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemErrorText(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fdatasync(impl_->fd) != 0 && errno != EINVAL)
        return systemErrorText(errno);
    return {};
}

} // namespace velsa::platform
