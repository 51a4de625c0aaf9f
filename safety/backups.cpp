#include "safety/backups.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/device.h"
#include "platform/user_folders.h"

namespace velsa::safety {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".txt";
constexpr std::size_t kStampLength = 19; // YYYY-MM-DDTHH-MM-SS
// Far more than a second can bring; beyond it the save gives up rather than loop for ever.
constexpr unsigned kMaxCopies = 10000;

params::FileStatus failure(int error) {
    return params::FileStatus{error, std::system_category().message(error)};
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isStamp(std::string_view s) {
    // Digits everywhere except the separators.
    static constexpr std::string_view shape = "dddd-dd-ddTdd-dd-dd";
    if (s.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
            return false;
    }
    return true;
}

struct Entry {
    fs::path path;
    BackupName name;
};

// Newest first: the later time, and within one second the higher suffix.
bool newer(const Entry& a, const Entry& b) {
    if (a.name.stamp != b.name.stamp)
        return a.name.stamp > b.name.stamp;
    return a.name.copy > b.name.copy;
}

std::vector<Entry> entries(const fs::path& folder, std::optional<std::uint32_t> serial) {
    std::vector<Entry> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return out;
    for (const fs::directory_entry& e : it) {
        std::error_code statError;
        if (!e.is_regular_file(statError))
            continue;
        auto name = parseBackupName(e.path().filename().string());
        if (name && (!serial || name->serial == *serial))
            out.push_back({e.path(), *name});
    }
    std::sort(out.begin(), out.end(), newer);
    return out;
}

// Creates the missing folders of the path, each readable by the user only (settings carry the PIN).
params::FileStatus makeFolder(const fs::path& folder) {
    fs::path partial;
    for (const fs::path& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return failure(errno);
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return failure(errno);
    if (!S_ISDIR(st.st_mode))
        return failure(ENOTDIR);
    return {};
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes the bytes to a new file in the folder: a hidden temporary file is written and synced, then
// linked under the first free name, so the name never shows a half-written file and link() refuses
// to replace anything. File systems without hard links get an exclusive create instead.
params::FileStatus writeNewFile(const fs::path& folder, std::string_view bytes,
                                const std::function<std::string(unsigned)>& nameOf, fs::path& written) {
    std::string temp = (folder / ".backup-XXXXXX").string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return failure(error);
    }

    params::FileStatus status = failure(EEXIST);
    bool linkable = true;
    for (unsigned copy = 1; copy <= kMaxCopies; ++copy) {
        const fs::path target = folder / nameOf(copy);
        if (linkable) {
            if (::link(temp.c_str(), target.c_str()) == 0) {
                written = target;
                status = {};
                break;
            }
            if (errno == EEXIST)
                continue;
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

} // namespace

fs::path backupFolder() {
    const std::string home = platform::dataHome();
    if (home.empty())
        return {};
    return fs::path(home) / "velsa" / "backups";
}

std::string backupFileName(std::uint32_t serial, const std::tm& t, unsigned copy) {
    char stamp[80]; // room for any int the fields may hold
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::string name = std::to_string(serial) + "-" + stamp;
    if (copy > 1)
        name += "-" + std::to_string(copy);
    return name + std::string(kExtension);
}

std::optional<BackupName> parseBackupName(std::string_view name) {
    if (name.size() <= kExtension.size() || name.substr(name.size() - kExtension.size()) != kExtension)
        return std::nullopt;
    name.remove_suffix(kExtension.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::string_view serialText = name.substr(0, dash);
    // The serial number as the name writes it: plain decimal, no leading zero.
    if (!allDigits(serialText) || (serialText.size() > 1 && serialText[0] == '0'))
        return std::nullopt;
    BackupName out;
    const auto [end, ec] =
        std::from_chars(serialText.data(), serialText.data() + serialText.size(), out.serial);
    if (ec != std::errc() || end != serialText.data() + serialText.size())
        return std::nullopt;
    std::string_view rest = name.substr(dash + 1);
    if (rest.size() < kStampLength || !isStamp(rest.substr(0, kStampLength)))
        return std::nullopt;
    out.stamp = std::string(rest.substr(0, kStampLength));
    rest.remove_prefix(kStampLength);
    if (!rest.empty()) {
        if (rest[0] != '-')
            return std::nullopt;
        rest.remove_prefix(1);
        if (!allDigits(rest) || rest[0] == '0' || rest.size() > 9)
            return std::nullopt;
        const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), out.copy);
        if (parsed.ec != std::errc() || out.copy < 2)
            return std::nullopt;
    }
    return out;
}

std::vector<fs::path> listBackups(const fs::path& folder, std::uint32_t serial) {
    std::vector<fs::path> out;
    for (auto& e : entries(folder, serial))
        out.push_back(std::move(e.path));
    return out;
}

std::optional<fs::path> newestBackup(const fs::path& folder, std::uint32_t serial) {
    auto all = entries(folder, serial);
    if (all.empty())
        return std::nullopt;
    return all.front().path;
}

bool hasBackups(const fs::path& folder) {
    return !folder.empty() && !entries(folder, std::nullopt).empty();
}

std::size_t pruneBackups(const fs::path& folder, std::uint32_t serial, std::size_t keep) {
    const auto all = entries(folder, serial);
    std::size_t removed = 0;
    for (std::size_t i = keep; i < all.size(); ++i) {
        std::error_code ec;
        if (fs::remove(all[i].path, ec))
            ++removed;
    }
    return removed;
}

SavedBackup saveBackup(const fs::path& folder, std::uint32_t serial, std::string_view text,
                       std::chrono::system_clock::time_point when) {
    SavedBackup out;
    if (folder.empty()) {
        out.status = failure(ENOENT);
        return out;
    }
    if (out.status = makeFolder(folder); !out.status)
        return out;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    out.status = writeNewFile(
        folder, params::joinLinesCrLf(text),
        [&](unsigned copy) { return backupFileName(serial, local, copy); }, out.path);
    if (out.status)
        pruneBackups(folder, serial);
    return out;
}

BackupOutcome backupSettings(DeviceInterface& device, const params::ParameterList& description,
                             const fs::path& folder, std::chrono::system_clock::time_point when) {
    BackupOutcome out;
    std::uint32_t serial = 0;
    if (const int r = device.readIdInfo(serial); r <= 0) {
        out.kind = BackupOutcome::Kind::ReadFailed;
        out.result = r;
        return out;
    }
    out.serial = serial;
    std::string text;
    if (const int r = device.readSettings(text); r <= 0) {
        out.kind = BackupOutcome::Kind::ReadFailed;
        out.result = r;
        return out;
    }
    params::ParameterList model = description;
    model.parseSettingsText(text);
    SavedBackup saved = saveBackup(folder, serial, model.formatSettingsText(), when);
    out.path = saved.path;
    if (!saved.status) {
        out.kind = BackupOutcome::Kind::WriteFailed;
        out.reason = saved.status.reason;
        if (out.path.empty())
            out.path = folder;
    }
    return out;
}

} // namespace velsa::safety
