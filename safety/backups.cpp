/*
 * Names, finds, orders, prunes and writes settings backups. backupFileName builds the names and
 * parseBackupName reads them back, refusing any other file, so unrelated files in the folder are
 * never listed or removed. entries() lists a folder through that parser, sorted newest first, and
 * the list, newest, presence and prune calls all build on it. saveBackup hands the naming to
 * writeNewFile as a callback, so a taken name moves on to the next copy number, and prunes
 * afterwards. backupSettings reads the serial number and settings from the device, passes the text
 * through the parameter model and saves the result.
 */
#include "safety/backups.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <system_error>

#include "device/device.h"
#include "platform/user_folders.h"
#include "safety/new_file.h"

namespace velsa::safety {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".txt";
constexpr std::size_t kStampLength = 19; // YYYY-MM-DDTHH-MM-SS

params::FileStatus failure(int error) {
    return params::FileStatus{error, std::system_category().message(error)};
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isStamp(std::string_view s) {
    // Digits everywhere except the separators.
    static constexpr std::string_view shape = "dddd-dd-ddTdd-dd-dd";
    // For example 2026-12-12T22-41-45 passes, while a colon or slash in place of a dash fails at
    // that position.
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
    // Comparing stamps as strings orders them by time because every field has a fixed zero-padded
    // width, with the year first.
    if (a.name.stamp != b.name.stamp)
        return a.name.stamp > b.name.stamp;
    return a.name.copy > b.name.copy;
}

std::vector<Entry> entries(const fs::path& folder, std::optional<std::uint32_t> serial) {
    std::vector<Entry> out;
    std::error_code ec;
    // A missing or unreadable folder gives an empty list rather than an error, so callers treat it
    // as holding no backups.
    fs::directory_iterator it(folder, ec);
    if (ec)
        return out;
    for (const fs::directory_entry& e : it) {
        std::error_code statError;
        // A failed stat counts as not a regular file, so that entry is skipped instead of
        // throwing.
        if (!e.is_regular_file(statError))
            continue;
        auto name = parseBackupName(e.path().filename().string());
        // With no serial number given every backup matches, which is what hasBackups relies on.
        if (name && (!serial || name->serial == *serial))
            out.push_back({e.path(), *name});
    }
    std::sort(out.begin(), out.end(), newer);
    return out;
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
    // tm_year counts from 1900 and tm_mon from 0, so for example tm_year 126 and tm_mon 11 give
    // 2026-12.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::string name = std::to_string(serial) + "-" + stamp;
    // Copy 1 gets no suffix, and parseBackupName refuses a suffix below 2, so each copy number
    // maps to exactly one name.
    if (copy > 1) {
        name += '-'; // not "-" + number: GCC 12 at -O3 warns falsely (-Wrestrict) about the prepend
        name += std::to_string(copy);
    }
    return name + std::string(kExtension);
}

std::optional<BackupName> parseBackupName(std::string_view name) {
    // A name that is only .txt, or anything shorter, fails here.
    if (name.size() <= kExtension.size() || name.substr(name.size() - kExtension.size()) != kExtension)
        return std::nullopt;
    name.remove_suffix(kExtension.size());
    // The serial number holds no dash, so the first dash ends it; the dashes of the stamp all come
    // after it.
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
    // from_chars reports out of range for a serial above 4294967295, such as 5000000000, and the
    // name is refused.
    if (ec != std::errc() || end != serialText.data() + serialText.size())
        return std::nullopt;
    std::string_view rest = name.substr(dash + 1);
    // Example: 12345-2026-12-12T22-41-45-2.txt gives serial 12345, the 19-character stamp, and a
    // rest of -2 that is handled below.
    if (rest.size() < kStampLength || !isStamp(rest.substr(0, kStampLength)))
        return std::nullopt;
    out.stamp = std::string(rest.substr(0, kStampLength));
    rest.remove_prefix(kStampLength);
    if (!rest.empty()) {
        if (rest[0] != '-')
            return std::nullopt;
        rest.remove_prefix(1);
        // allDigits refuses an empty suffix before rest[0] is read, so a trailing dash fails. A
        // leading zero is refused so that -02 never stands for -2, and at most nine digits keep
        // the value at or below 999999999, so it fits even a 32-bit unsigned.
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
    // The entries are newest first, so the indices from keep onward are the oldest. A keep of 0
    // removes them all, and a removal that fails is not counted while the rest go on.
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
    // An empty folder, as backupFolder returns when no home is known, is reported as ENOENT
    // without touching the disk.
    if (folder.empty()) {
        out.status = failure(ENOENT);
        return out;
    }
    if (out.status = makePrivateFolder(folder); !out.status)
        return out;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // The time is converted once, so every copy number that writeNewFile tries carries the same
    // stamp and only the suffix changes.
    const std::tm local = localCalendarTime(seconds);
    out.status = writeNewFile(
        folder, params::joinLinesCrLf(text),
        [&](unsigned copy) { return backupFileName(serial, local, copy); }, out.path);
    // Pruning runs only after a successful write, so a failed save never removes an existing
    // backup; the count removed is not reported.
    if (out.status)
        pruneBackups(folder, serial);
    return out;
}

BackupOutcome backupSettings(DeviceInterface& device, const params::ParameterList& description,
                             const fs::path& folder, std::chrono::system_clock::time_point when) {
    BackupOutcome out;
    std::uint32_t serial = 0;
    // A result of zero or below is a failure and is passed on unchanged in result; nothing is
    // written.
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
    // The text is parsed into a copy so the caller's description stays as it was. What gets saved
    // is the model's formatting of what the device sent, not the raw text.
    params::ParameterList model = description;
    model.parseSettingsText(text);
    SavedBackup saved = saveBackup(folder, serial, model.formatSettingsText(), when);
    out.path = saved.path;
    if (!saved.status) {
        out.kind = BackupOutcome::Kind::WriteFailed;
        out.reason = saved.status.reason;
        // When no file path came back, the folder takes its place so a message can still name
        // where the write was tried.
        if (out.path.empty())
            out.path = folder;
    }
    return out;
}

} // namespace velsa::safety
