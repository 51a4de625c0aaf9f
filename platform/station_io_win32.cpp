#include "platform/station_io.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/file_check.h"
#include "platform/port_catalogue.h"
#include "platform/system_error.h"
#include "platform/utf8.h"

namespace velsa::platform {

namespace {

std::string withoutPrefix(std::string name) {
    static const std::string kPrefix = "\\\\.\\";
    if (name.compare(0, kPrefix.size(), kPrefix) == 0)
        name.erase(0, kPrefix.size());
    return name;
}

} // namespace

std::vector<std::string> matchPorts(const std::vector<std::string>& patterns) {
    std::vector<std::string> present;
    for (const auto& p : listSerialPorts()) {
        if (p.present)
            present.push_back(p.path);
    }
    std::vector<std::string> ports;
    auto add = [&ports](const std::string& port) {
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
    };
    for (const auto& pattern : patterns) {
        const std::string name = withoutPrefix(pattern);
        const bool wildcard = name.find_first_of("*?[") != std::string::npos;
        for (const auto& port : present) {
            if (wildcard ? wildcardMatch(name, port, true) : _stricmp(name.c_str(), port.c_str()) == 0)
                add(wildcard ? port : pattern);
        }
    }
    return ports;
}

std::optional<std::string> portInstance(const std::string& port) {
    const std::string name = withoutPrefix(port);
    for (const auto& p : listSerialPorts()) {
        if (p.present && _stricmp(p.path.c_str(), name.c_str()) == 0)
            return p.description;
    }
    return std::nullopt;
}

struct EventWait::Impl {
    std::mutex mutex;
    std::condition_variable woken;
    bool pending = false;
};

EventWait::EventWait() : impl_(std::make_unique<Impl>()) {}
EventWait::~EventWait() = default;

EventWait::Woken EventWait::wait(int, std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->woken.wait_for(lock, limit, [this] { return impl_->pending; }))
        return Woken::Timeout;
    impl_->pending = false;
    return Woken::Wake;
}

void EventWait::wake() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->pending = true;
    }
    impl_->woken.notify_all();
}

struct AppendFile::Impl {
    HANDLE file = INVALID_HANDLE_VALUE;
};

AppendFile::AppendFile() : impl_(std::make_unique<Impl>()) {}

AppendFile::~AppendFile() {
    if (impl_->file != INVALID_HANDLE_VALUE)
        ::CloseHandle(impl_->file);
}

std::string AppendFile::open(const std::string& utf8Path) {
    if (std::string why = whyNotAFileUtf8(utf8Path, FileUse::Write); !why.empty())
        return why;
    HANDLE file = ::CreateFileW(pathFromUtf8(utf8Path).wstring().c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return systemErrorText(static_cast<int>(::GetLastError()));
    LARGE_INTEGER size{};
    ::GetFileSizeEx(file, &size);
    if (impl_->file != INVALID_HANDLE_VALUE)
        ::CloseHandle(impl_->file);
    impl_->file = file;
    wasEmpty_ = size.QuadPart == 0;
    return {};
}

bool AppendFile::isOpen() const {
    return impl_->file != INVALID_HANDLE_VALUE;
}

std::string AppendFile::append(const std::string& bytes) {
    DWORD written = 0;
    if (!::WriteFile(impl_->file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        return systemErrorText(static_cast<int>(::GetLastError()));
    ::FlushFileBuffers(impl_->file);
    return {};
}

} // namespace velsa::platform
