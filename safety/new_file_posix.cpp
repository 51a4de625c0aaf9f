/*
 * Makes folders private to the user and writes files that never replace an existing one.
 * makePrivateFolder creates the path one part at a time with mode 0700. writeNewFile first writes
 * and syncs a hidden temporary file in the target folder, then tries the names from nameOf in
 * order. It hard-links the temporary file to the first free name or, where links are refused,
 * creates that name exclusively and writes the bytes again. Once made, the temporary file is
 * removed on every path out, and after a success the folder is synced so the new name lasts.
 */
#include "safety/new_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velsa::safety {

namespace fs = std::filesystem;

namespace {

params::FileStatus failure(int error) {
    return params::FileStatus{error, std::system_category().message(error)};
}

} // namespace

params::FileStatus makePrivateFolder(const fs::path& folder) {
    fs::path partial;
    // Each prefix of the path is made in turn and one that already exists is accepted, so an
    // existing folder keeps its own mode; the umask can narrow 0700 further.
    for (const fs::path& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return failure(errno);
    }
    struct stat st {};
    // This stat catches a last part that exists as something other than a folder, which mkdir
    // reports only as EEXIST.
    if (::stat(folder.c_str(), &st) != 0)
        return failure(errno);
    if (!S_ISDIR(st.st_mode))
        return failure(ENOTDIR);
    return {};
}

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // An interrupted write is retried, and a short write only advances the view before the
        // loop writes the rest.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

// A hidden temporary file is written and synced, then linked under the first free name, so the name
// never shows a half-written file and link() refuses to replace anything. File systems without hard
// links get an exclusive create instead.
params::FileStatus writeNewFile(const fs::path& folder, std::string_view bytes,
                                const std::function<std::string(unsigned)>& nameOf, fs::path& written) {
    std::string temp = (folder / ".backup-XXXXXX").string();
    // mkostemp fills in the XXXXXX in place and creates the file exclusively, so temp holds the
    // real name afterwards.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // errno is saved before close can change it; a failed close replaces the error only when every
    // earlier step succeeded.
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return failure(error);
    }

    // If every name up to kMaxNewFileCopies is taken, the loop ends with this EEXIST.
    params::FileStatus status = failure(EEXIST);
    bool linkable = true;
    for (unsigned copy = 1; copy <= kMaxNewFileCopies; ++copy) {
        const fs::path target = folder / nameOf(copy);
        if (linkable) {
            if (::link(temp.c_str(), target.c_str()) == 0) {
                written = target;
                status = {};
                break;
            }
            if (errno == EEXIST)
                continue;
            // These errors mean the file system will not make a hard link here, so this name and
            // every later one use an exclusive create instead.
            if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EXDEV) {
                status = failure(errno);
                break;
            }
            linkable = false;
        }
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0) {
            if (errno == EEXIST)
                continue;
            status = failure(errno);
            break;
        }
        bool done = writeAll(out, bytes) && ::fsync(out) == 0;
        int outError = done ? 0 : errno;
        if (::close(out) != 0 && done) {
            done = false;
            outError = errno;
        }
        if (!done) {
            ::unlink(target.c_str());
            status = failure(outError);
            break;
        }
        written = target;
        status = {};
        break;
    }
    ::unlink(temp.c_str());
    if (status) {
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return status;
}

std::tm localCalendarTime(std::time_t seconds) {
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

} // namespace velsa::safety
