#pragma once
// New files that never replace an old one, in folders private to the user (settings carry the PIN).
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "params/settings_file.h"

namespace velsa::safety {

// Far more than a second can bring; beyond it a save gives up rather than loop for ever.
constexpr unsigned kMaxNewFileCopies = 10000;

// Creates the missing folders of the path, readable by the user only where the system has such rights.
params::FileStatus makePrivateFolder(const std::filesystem::path& folder);

// Writes the bytes to a new file in the folder under the first free name of nameOf(1), nameOf(2), ...
// and says which in `written`. An existing file is never replaced, and the bytes are on disk when
// it returns success.
params::FileStatus writeNewFile(const std::filesystem::path& folder, std::string_view bytes,
                                const std::function<std::string(unsigned)>& nameOf,
                                std::filesystem::path& written);

// The local calendar time of the moment, as the names of new files give it.
std::tm localCalendarTime(std::time_t seconds);

} // namespace velsa::safety
