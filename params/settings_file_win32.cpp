// Settings files on Windows: wide-character paths, a temporary file beside the target, flushed,
// then moved over it in one step.
#include "params/settings_file.h"

#include "platform/file_check.h"
#include "platform/system_error.h"
#include <cerrno>
#include <cstdint>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

namespace velsa::params {

namespace {

namespace fs = std::filesystem;

FileStatus failure(DWORD error) {
    return FileStatus{static_cast<int>(error), velsa::platform::systemErrorText(static_cast<int>(error))};
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    // Closes now so that a failing close can be reported.
    bool close() {
        if (!valid())
            return true;
        BOOL ok = ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok != FALSE;
    }

private:
    HANDLE h_;
};

fs::path temporaryPath(const fs::path& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::wstring name = L"." + target.filename().wstring() + L".tmp-" +
                        std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L"-" +
                        std::to_wstring(stamp % 1000000) + L"-" + std::to_wstring(attempt);
    return target.parent_path() / name;
}

} // namespace

FileStatus readFileBytes(const fs::path& path, std::string& out, std::size_t maxBytes) {
    // Opening a folder would fail as "access denied".
    if (std::string why = platform::whyNotAFile(path, platform::FileUse::Read); !why.empty())
        return FileStatus{ERROR_DIRECTORY, std::move(why)};
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return failure(::GetLastError());
    // Only a file on disk is read: a pipe or a device could block or never end.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        return FileStatus{ERROR_BAD_FILE_TYPE, "not a regular file"};
    auto tooLarge = [&] {
        return FileStatus{ERROR_FILE_TOO_LARGE, "larger than " + std::to_string(maxBytes) + " bytes"};
    };
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && static_cast<std::uint64_t>(size.QuadPart) > maxBytes)
        return tooLarge();
    std::string bytes;
    char chunk[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr))
            return failure(::GetLastError());
        if (n == 0)
            break;
        bytes.append(chunk, n);
        if (bytes.size() > maxBytes) // grew while being read
            return tooLarge();
    }
    out = std::move(bytes);
    return {};
}

FileStatus replaceFileAtomically(const fs::path& path, std::string_view bytes) {
    fs::path target = path;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::path resolved = fs::canonical(path, ec);
        if (!ec)
            target = resolved;
    }
    if (target.filename().empty() || fs::is_directory(target, ec))
        return FileStatus{ERROR_DIRECTORY, std::generic_category().message(EISDIR)};
    if (target.parent_path().empty())
        target = fs::path(".") / target;

    fs::path temp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; raw == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        temp = temporaryPath(target, attempt);
        raw = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
        if (raw == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            return failure(::GetLastError());
    }
    if (raw == INVALID_HANDLE_VALUE)
        return failure(ERROR_FILE_EXISTS);
    Handle file(raw);

    auto abandon = [&](DWORD error) {
        file.close();
        ::DeleteFileW(temp.c_str());
        return failure(error);
    };

    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr))
            return abandon(::GetLastError());
        bytes.remove_prefix(written);
    }
    if (!::FlushFileBuffers(file.get()))
        return abandon(::GetLastError());
    if (!file.close())
        return abandon(::GetLastError());
    if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return abandon(::GetLastError());
    return {};
}

} // namespace velsa::params
