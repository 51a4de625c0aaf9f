// velsa can convert: a CAN log written again in the format its output's extension names.
#include "can/log/asc_log.h"
#include "can/log/blf_log.h"
#include "can/log/candump_log.h"
#include "can/log/log_writer.h"
#include "cli/commands.h"
#include "platform/file_replacement.h"
#include "platform/utf8.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

namespace velsa::cli {

namespace {

namespace fs = std::filesystem;

// candump lines through the reader interface, the interface names kept as channels.
// To be replaced by the indexed log's candump reader when it lands.
class CandumpLines final : public can::LogFormatReader {
public:
    bool open(std::FILE* file, const std::string& path) override {
        file_ = file;
        path_ = path;
        return seek(can::LogPlace{});
    }
    can::LogPlace place() const override { return can::LogPlace{offset_, 0}; }
    bool seek(const can::LogPlace& place) override {
        offset_ = place.offset;
        std::clearerr(file_);
        if (std::fseek(file_, static_cast<long>(place.offset), SEEK_SET) == 0)
            return true;
        error_ = path_ + ": " + std::strerror(errno);
        return false;
    }
    can::LogItem next(can::LogFrame& frame) override {
        char buffer[can::CandumpLogReader::kMaxLine + 2];
        std::string line;
        bool tooLong = false;
        for (;;) {
            if (!std::fgets(buffer, sizeof buffer, file_)) {
                if (std::ferror(file_)) {
                    error_ = path_ + ": " + std::strerror(errno);
                    return can::LogItem::Broken;
                }
                if (line.empty() && !tooLong)
                    return can::LogItem::End;
                break;
            }
            const std::size_t n = std::strlen(buffer);
            offset_ += n;
            if (!tooLong)
                line.append(buffer, n);
            if (line.size() > can::CandumpLogReader::kMaxLine) {
                tooLong = true;
                line.clear();
            }
            if (n > 0 && buffer[n - 1] == '\n')
                break;
        }
        if (tooLong)
            return can::LogItem::Malformed;
        switch (can::parseCandumpLogLine(line, frame)) {
        case can::LogLine::Frame:
            break;
        case can::LogLine::Blank:
            return can::LogItem::Blank;
        case can::LogLine::Fd:
            return can::LogItem::Fd;
        case can::LogLine::Remote:
            return can::LogItem::Remote;
        case can::LogLine::ErrorFrame:
            return can::LogItem::ErrorFrame;
        case can::LogLine::Malformed:
            return line.empty() || line.back() != '\n' ? can::LogItem::Cut : can::LogItem::Malformed;
        }
        // The interface name is the line's second word.
        const std::size_t from = line.find_first_of(" \t");
        const std::size_t begin = line.find_first_not_of(" \t", from);
        const std::string name = line.substr(begin, line.find_first_of(" \t", begin) - begin);
        std::size_t index = 0;
        while (index < channels_.size() && channels_[index] != name)
            ++index;
        if (index == channels_.size())
            channels_.push_back(name);
        frame.channel = static_cast<std::uint16_t>(index);
        return can::LogItem::Frame;
    }
    const std::vector<std::string>& channels() const override { return channels_; }
    const std::string& error() const override { return error_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::uint64_t offset_ = 0;
    std::vector<std::string> channels_;
    std::string error_;
};

// The log IN read through the reader of its format (candump, Vector ASCII or binary, told apart
// by the first bytes): scanned once for its channels and first time, then read again.
// To be replaced by the indexed log (CanLog) when it lands.
class ConvertInput {
public:
    ~ConvertInput() {
        if (file_)
            std::fclose(file_);
    }

    bool open(const std::string& path) {
        path_ = path;
#ifdef _WIN32
        file_ = ::_wfopen(platform::pathFromUtf8(path).c_str(), L"rb");
#else
        file_ = std::fopen(path.c_str(), "rb");
#endif
        if (!file_)
            return fail(std::strerror(errno));
        char head[4096];
        const std::size_t got = std::fread(head, 1, sizeof head, file_);
        const std::string_view start(head, got);
        if (start.substr(0, 4) == "LOGG")
            reader_ = can::makeBlfLogReader();
        else if (start.find("\nbase ") != std::string_view::npos || start.substr(0, 5) == "date " ||
                 start.find("Begin Triggerblock") != std::string_view::npos)
            reader_ = can::makeAscLogReader();
        else
            reader_ = std::make_unique<CandumpLines>();
        if (!reader_->open(file_, path)) {
            error_ = reader_->error(); // names the file
            return false;
        }
        const can::LogPlace begin = reader_->place();
        can::LogFrame frame;
        for (;;) {
            const can::LogItem item = reader_->next(frame);
            if (item == can::LogItem::End)
                break;
            if (item == can::LogItem::Cut) {
                cut_ = true;
                break;
            }
            if (item == can::LogItem::Broken) {
                error_ = reader_->error();
                return false;
            }
            count(item, frame);
        }
        if (frames_ == 0)
            return fail(cut_ ? "cut short before its first frame" : "holds no CAN frame");
        channels_ = reader_->channels();
        if (!reader_->seek(begin)) {
            error_ = reader_->error();
            return false;
        }
        return true;
    }

    bool next(can::LogFrame& frame) {
        for (;;) {
            const can::LogItem item = reader_->next(frame);
            if (item == can::LogItem::Frame)
                return true;
            if (item == can::LogItem::Broken)
                error_ = reader_->error();
            if (item == can::LogItem::End || item == can::LogItem::Cut || item == can::LogItem::Broken)
                return false;
        }
    }

    const std::string& error() const {
        return error_;
    }
    const std::vector<std::string>& channels() const {
        return channels_;
    }
    const can::LogSkipped& skipped() const {
        return skipped_;
    }
    bool cut() const {
        return cut_;
    }
    std::uint64_t frames() const {
        return frames_;
    }
    std::int64_t firstUs() const {
        return firstUs_;
    }

private:
    bool fail(const std::string& why) {
        error_ = path_ + ": " + why;
        return false;
    }

    void count(can::LogItem item, const can::LogFrame& frame) {
        switch (item) {
        case can::LogItem::Frame:
            if (frames_++ == 0)
                firstUs_ = frame.timeUs;
            else if (frame.timeUs < lastUs_)
                ++skipped_.backwards;
            lastUs_ = frame.timeUs;
            break;
        case can::LogItem::Fd:
            ++skipped_.fd;
            break;
        case can::LogItem::Remote:
            ++skipped_.remote;
            break;
        case can::LogItem::ErrorFrame:
            ++skipped_.errorFrames;
            break;
        case can::LogItem::Malformed:
        case can::LogItem::Other:
            ++skipped_.malformed;
            break;
        default:
            break;
        }
    }

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    std::unique_ptr<can::LogFormatReader> reader_;
    std::vector<std::string> channels_;
    can::LogSkipped skipped_;
    std::uint64_t frames_ = 0;
    std::int64_t firstUs_ = 0;
    std::int64_t lastUs_ = 0;
    bool cut_ = false;
};

} // namespace

int cmdCanConvert(const Options& o, Io& io, const std::string& in, const std::string& out, bool force) {
    const auto format = can::logFormatOfOutput(out);
    if (!format)
        throw Failure(BadInput,
                      out + ": no log format has that extension (" + can::kLogOutputExtensions + ")");
    const fs::path inPath = fileArgument(in);
    const fs::path outPath = fileArgument(out);
    std::error_code ec;
    // The same file under any spelling: a link, a hard link, "sub/../IN".
    if (fs::exists(outPath, ec) && fs::equivalent(inPath, outPath, ec))
        throw Failure(BadInput, out + ": is the log being converted");
    if (fs::is_directory(outPath, ec))
        throw Failure(BadInput, out + ": is a folder");
    if (fs::exists(fs::symlink_status(outPath, ec)) && !force)
        throw Failure(BadInput, out + ": exists (--force replaces it)");

    ConvertInput log;
    if (!log.open(in))
        throw Failure(BadInput, log.error());
    const std::string skipped = can::describeSkipped(log.skipped());
    if (!skipped.empty() && !o.quiet)
        io.err << "velsa: " << in << ": " << skipped << '\n';

    platform::FileReplacement file;
    if (!file.open(outPath))
        throw Failure(BadInput, out + ": " + file.error());
    const auto writer = can::makeLogFormatWriter(*format);
    const auto writeFailed = [&] { return Failure(BadInput, out + ": " + std::strerror(errno)); };
    if (!writer->begin(file.stream(), log.firstUs(), log.channels()))
        throw writeFailed();
    std::uint64_t written = 0;
    can::LogFrame frame;
    while (log.next(frame)) {
        if (!writer->write(frame))
            throw writeFailed();
        ++written;
    }
    if (!log.error().empty())
        throw Failure(BadInput, log.error());
    if (!writer->finish())
        throw writeFailed();
    if (!file.commit(force))
        throw Failure(BadInput, out + ": " + file.error());
    if (log.cut())
        io.err << "velsa: " << in << ": cut short: the frames before the cut are written\n";
    io.err << written << " frames written to " << out << '\n';
    return Success;
}

} // namespace velsa::cli
