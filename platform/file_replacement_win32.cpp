#include "platform/file_replacement.h"

#include <windows.h>

#include <atomic>
#include <fcntl.h>
#include <io.h>
#include <system_error>

#include "platform/system_error.h"

namespace velsa::platform {

namespace fs = std::filesystem;

void FileReplacement::discard() {
    if (stream_)
        std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty())
        ::DeleteFileW(temporary_.c_str());
    temporary_.clear();
}

bool FileReplacement::open(const fs::path& target) {
    discard();
    error_.clear();
    target_ = resolvedTarget(target);
    static std::atomic<unsigned> counter{0};
    DWORD error = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const fs::path name = target_.parent_path() /
                              (L"." + target_.filename().wstring() + L".tmp-" +
                               std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++));
        HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            break;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        stream_ = fd >= 0 ? ::_fdopen(fd, "wb") : nullptr;
        if (!stream_) {
            error = ERROR_TOO_MANY_OPEN_FILES;
            if (fd >= 0)
                ::_close(fd);
            else
                ::CloseHandle(h);
            ::DeleteFileW(name.c_str());
            break;
        }
        temporary_ = name;
        return true;
    }
    error_ = systemErrorText(static_cast<int>(error));
    return false;
}

bool FileReplacement::commit(bool replace) {
    if (!stream_) {
        error_ = systemErrorText(ERROR_INVALID_HANDLE);
        return false;
    }
    bool ok = std::fflush(stream_) == 0 && ::_commit(::_fileno(stream_)) == 0;
    DWORD error = ok ? 0 : ERROR_WRITE_FAULT;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (ok && !closed) {
        ok = false;
        error = ERROR_WRITE_FAULT;
    }
    if (ok) {
        // Without MOVEFILE_REPLACE_EXISTING a file that appeared since the check is kept.
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        ok = ::MoveFileExW(temporary_.c_str(), target_.c_str(), flags) != 0;
        if (!ok)
            error = ::GetLastError();
    }
    if (!ok) {
        error_ = systemErrorText(static_cast<int>(error));
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

} // namespace velsa::platform
