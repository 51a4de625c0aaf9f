#pragma once
// Settings backups: before a firmware update the controller's settings are saved as a settings file
// in a folder of their own, named by the controller's serial number and the local time
// ("12345-2026-12-12T22-41-45.txt", "-2", "-3" ... before ".txt" when that name is taken). A backup
// is never replaced; the folder keeps the newest few per serial number.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "params/parameter_list.h"
#include "params/settings_file.h"

class DeviceInterface;

namespace velsa::safety {

constexpr std::size_t kBackupsKept = 50;

// $XDG_DATA_HOME/velsa/backups (default ~/.local/share/velsa/backups); empty when no home is known.
std::filesystem::path backupFolder();

struct BackupName {
    std::uint32_t serial = 0;
    std::string stamp; // "YYYY-MM-DDTHH-MM-SS"
    unsigned copy = 1; // 1 for the plain name, N for the "-N" suffix
};

std::string backupFileName(std::uint32_t serial, const std::tm& localTime, unsigned copy = 1);
// nullopt for any name that is not exactly of the backups' pattern.
std::optional<BackupName> parseBackupName(std::string_view fileName);

// The backups of this serial number in the folder, newest first (by the time in the name, then by
// the suffix). Other files are never listed.
std::vector<std::filesystem::path> listBackups(const std::filesystem::path& folder, std::uint32_t serial);
std::optional<std::filesystem::path> newestBackup(const std::filesystem::path& folder, std::uint32_t serial);
// Whether the folder holds a backup of any serial number.
bool hasBackups(const std::filesystem::path& folder);
// Removes all but the newest `keep` backups of this serial number; returns how many were removed.
std::size_t pruneBackups(const std::filesystem::path& folder, std::uint32_t serial,
                         std::size_t keep = kBackupsKept);

struct SavedBackup {
    std::filesystem::path path; // the new file (on success)
    params::FileStatus status;
};
// Writes the settings text as a new backup file (lines ended by CR LF, as the editor saves a file),
// creating the folder (private to the user) when needed, then prunes this serial's backups. The file
// appears whole under its name or not at all, and no existing file is replaced.
SavedBackup saveBackup(const std::filesystem::path& folder, std::uint32_t serial, std::string_view text,
                       std::chrono::system_clock::time_point when);

struct BackupOutcome {
    enum class Kind { Saved, ReadFailed, WriteFailed };
    Kind kind = Kind::Saved;
    int result = 1; // the device operation's result when reading failed
    std::uint32_t serial = 0;
    std::filesystem::path path; // the file written
    std::string reason;         // the system's text when writing failed
};
// The step before an update: reads the controller's serial number and settings, reads the settings
// into a copy of `description` and saves the produced text as a backup in `folder`.
BackupOutcome backupSettings(DeviceInterface& device, const params::ParameterList& description,
                             const std::filesystem::path& folder,
                             std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

} // namespace velsa::safety
