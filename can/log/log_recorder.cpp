#include "can/log/log_recorder.h"

#include <cerrno>
#include <cstring>

#include "can/candump.h"
#include "can/log/log_writer.h"
#include "platform/utf8.h"

namespace velsa::can {

namespace {

const std::vector<std::string> kChannels = {"can0"};

} // namespace

LogRecorder::~LogRecorder() {
    close();
}

bool LogRecorder::failed() {
    error_ = path_ + ": " + std::strerror(errno ? errno : EIO);
    return false;
}

bool LogRecorder::open(const std::string& path) {
    close();
    error_.clear();
    path_ = path;
    format_ = logFormatOfOutput(path).value_or(LogFormat::Candump);
    const bool append = format_ == LogFormat::Candump;
#ifdef _WIN32
    // The name is UTF-8; fopen would read it in the ANSI code page.
    file_ = ::_wfopen(platform::pathFromUtf8(path).c_str(), append ? L"ab" : L"wb");
#else
    file_ = std::fopen(path.c_str(), append ? "ab" : "wb");
#endif
    if (!file_)
        return failed();
    writer_ = makeLogFormatWriter(format_);
    begun_ = false;
    return true;
}

bool LogRecorder::write(const CanRecord& record, std::int64_t timeUs) {
    if (!file_)
        return false;
    errno = 0;
    // The header carries the first frame's time.
    if (!begun_ && !(begun_ = writer_->begin(file_, timeUs, kChannels)))
        return failed();
    LogFrame frame;
    frame.record = record;
    frame.timeUs = timeUs;
    frame.channel = 0;
    return writer_->write(frame) || failed();
}

bool LogRecorder::flush() {
    if (!file_)
        return false;
    return std::fflush(file_) == 0 || failed();
}

bool LogRecorder::close() {
    if (!file_)
        return true;
    errno = 0;
    // A recording without frames is still a whole (empty) log of its format.
    bool ok = begun_ || writer_->begin(file_, candumpNowUs(), kChannels);
    ok = writer_->finish() && ok;
    const int error = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    writer_.reset();
    if (!ok || !closed) {
        errno = ok ? errno : error;
        return failed();
    }
    return true;
}

} // namespace velsa::can
