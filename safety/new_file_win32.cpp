/*
 * Windows forms of the private-folder and new-file routines. Folders come from create_directories.
 * Each name from nameOf is opened with CREATE_NEW, written in pieces, flushed and closed, so a
 * name that is taken only moves on to the next copy number.
 */
#include "safety/new_file.h"

#include <algorithm>
#include <system_error>

#include <windows.h>

namespace velsa::safety {

namespace fs = std::filesystem;

namespace {

params::FileStatus failure(DWORD error) {
    return params::FileStatus{static_cast<int>(error),
                              std::system_category().message(static_cast<int>(error))};
}

} // namespace

// The folders under the user's own profile are private to the user already.
params::FileStatus makePrivateFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return params::FileStatus{ec.value(), ec.message()};
    // is_directory confirms that the path ended up as a folder and reports ERROR_DIRECTORY
    // otherwise.
    if (!fs::is_directory(folder, ec))
        return failure(ERROR_DIRECTORY);
    return {};
}

// CREATE_NEW refuses a name that exists, so nothing is ever replaced.
params::FileStatus writeNewFile(const fs::path& folder, std::string_view bytes,
                                const std::function<std::string(unsigned)>& nameOf, fs::path& written) {
    for (unsigned copy = 1; copy <= kMaxNewFileCopies; ++copy) {
        const fs::path target = folder / nameOf(copy);
        // Share mode 0 keeps other handles from opening the file while it is being written.
        HANDLE h = ::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            return failure(error);
        }
        bool ok = true;
        for (std::string_view rest = bytes; ok && !rest.empty();) {
            DWORD n = 0;
            // Each WriteFile call takes at most 1 MiB (1u << 20), so the count always fits a
            // DWORD; n advances the view by what was actually written.
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
            ok = ::WriteFile(h, rest.data(), chunk, &n, nullptr) != 0;
            rest.remove_prefix(n);
        }
        ok = ok && ::FlushFileBuffers(h) != 0;
        // The error is read before CloseHandle, which could change the last error.
        const DWORD error = ok ? 0 : ::GetLastError();
        ::CloseHandle(h);
        if (!ok) {
            ::DeleteFileW(target.c_str());
            return failure(error);
        }
        written = target;
        return {};
    }
    // Reached only when every name up to kMaxNewFileCopies already exists.
    return failure(ERROR_FILE_EXISTS);
}

std::tm localCalendarTime(std::time_t seconds) {
    std::tm local{};
    ::localtime_s(&local, &seconds);
    return local;
}

} // namespace velsa::safety
