#include "can/candump.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/file_check.h"
#include "platform/utf8.h"

namespace velsa::can {

std::string formatCandumpLine(const CanRecord& record, std::int64_t timeUs, const char* interface) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    char head[64];
    const std::int64_t seconds = timeUs / 1000000;
    const std::int64_t micros = timeUs % 1000000;
    std::snprintf(head, sizeof head, "(%lld.%06lld) %s ", static_cast<long long>(seconds),
                  static_cast<long long>(micros < 0 ? -micros : micros), interface);
    std::string line(head);
    // 3 digits for an 11-bit identifier, 8 for a 29-bit one, as candump writes them.
    for (int shift = record.extended ? 28 : 8; shift >= 0; shift -= 4)
        line += kHex[(record.id >> shift) & 0xF];
    line += '#';
    const int n = record.length < 8 ? record.length : 8;
    for (int i = 0; i < n; ++i) {
        line += kHex[record.data[i] >> 4];
        line += kHex[record.data[i] & 0xF];
    }
    return line;
}

std::int64_t candumpNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

CandumpWriter::~CandumpWriter() {
    close();
}

bool CandumpWriter::open(const std::string& path) {
    close();
    error_.clear();
    lines_ = 0;
    path_ = path;
    if (const std::string why = platform::whyNotAFileUtf8(path, platform::FileUse::Write); !why.empty()) {
        error_ = path + ": " + why;
        return false;
    }
#ifdef _WIN32
    // The name is UTF-8; fopen would read it in the ANSI code page.
    file_ = ::_wfopen(platform::pathFromUtf8(path).c_str(), L"ab");
#else
    file_ = std::fopen(path.c_str(), "ab");
#endif
    if (!file_) {
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CandumpWriter::write(const CanRecord& record, std::int64_t timeUs) {
    if (!file_)
        return false;
    std::string line = formatCandumpLine(record, timeUs);
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) {
        error_ = path_ + ": " + std::strerror(errno);
        return false;
    }
    ++lines_;
    return true;
}

bool CandumpWriter::flush() {
    if (!file_)
        return false;
    if (std::fflush(file_) != 0) {
        error_ = path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CandumpWriter::close() {
    if (!file_)
        return true;
    const bool flushed = std::fflush(file_) == 0;
    const int flushErr = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) {
        error_ = path_ + ": " + std::strerror(flushed ? errno : flushErr);
        return false;
    }
    return true;
}

} // namespace velsa::can
