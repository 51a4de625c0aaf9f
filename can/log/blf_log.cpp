#include "can/log/blf_log.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "can/log/log_time.h"
#include "can/log/log_writer.h"

namespace velsa::can {

namespace {

constexpr std::uint32_t kCanMessage = 1;
constexpr std::uint32_t kCanError = 2;
constexpr std::uint32_t kLogContainer = 10;
constexpr std::uint32_t kCanErrorExt = 73;
constexpr std::uint32_t kCanMessage2 = 86;
constexpr std::uint32_t kCanFdMessage = 100;
constexpr std::uint32_t kCanFdMessage64 = 101;

constexpr std::size_t kFileHeaderSize = 144;
constexpr std::size_t kFileHeaderMin = 72; // through the stop time
constexpr std::size_t kBaseHeader = 16;    // "LOBJ", header size, version, object size, type
constexpr std::size_t kContainerHeader = 16;
// The frame objects are far shorter; a longer one is skipped without being held.
constexpr std::uint32_t kMaxFrameObject = 4096;
constexpr std::size_t kChunk = 64 * 1024;

constexpr std::uint32_t kExtendedFlag = 0x80000000;
constexpr std::uint32_t kTimeTenMicros = 1;
constexpr std::uint32_t kTimeNanos = 2;

std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t u64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

bool isSignature(const std::uint8_t* p) {
    return std::memcmp(p, "LOBJ", 4) == 0;
}

bool allZero(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

class BlfLogReader final : public LogFormatReader {
public:
    BlfLogReader() { std::memset(&zs_, 0, sizeof zs_); }
    ~BlfLogReader() override {
        if (zInit_)
            inflateEnd(&zs_);
    }
    BlfLogReader(const BlfLogReader&) = delete;
    BlfLogReader& operator=(const BlfLogReader&) = delete;

    bool open(std::FILE* file, const std::string& path) override {
        file_ = file;
        path_ = path;
        error_.clear();
        channels_.clear();
        std::uint8_t head[kFileHeaderMin];
        if (!seekFile(0))
            return false;
        const std::size_t got = std::fread(head, 1, sizeof head, file_);
        if (got < 4 || std::memcmp(head, "LOGG", 4) != 0) {
            error_ = std::ferror(file_) ? path_ + ": " + std::strerror(errno)
                                        : path_ + ": not a Vector binary log";
            return false;
        }
        if (got < sizeof head) {
            error_ = path_ + ": cut short inside its header";
            return false;
        }
        const std::uint32_t headerSize = u32(head + 4);
        if (headerSize < kFileHeaderMin || headerSize > (1u << 20)) {
            error_ = path_ + ": a Vector binary log header of " + std::to_string(headerSize) + " bytes";
            return false;
        }
        // The start time: a SYSTEMTIME of the machine's local time.
        const std::uint8_t* st = head + 40;
        LocalTime t;
        t.year = u16(st);
        t.month = u16(st + 2);
        t.day = u16(st + 6);
        t.hour = u16(st + 8);
        t.minute = u16(st + 10);
        t.second = u16(st + 12);
        t.millisecond = u16(st + 14);
        startUs_ = localTimeToUs(t).value_or(0);
        firstObject_ = headerSize;
        return seek(LogPlace{});
    }

    LogPlace place() const override {
        if (pos_ >= data_.size())
            return LogPlace{nextOffset_, 0};
        const Segment* at = &segments_.front();
        for (const Segment& s : segments_) {
            if (s.start <= pos_)
                at = &s;
        }
        return LogPlace{at->offset, at->inner + (pos_ - at->start)};
    }

    bool seek(const LogPlace& place) override {
        data_.clear();
        segments_.clear();
        pos_ = 0;
        pendingOther_ = pendingMalformed_ = 0;
        truncated_ = atEnd_ = done_ = bad_ = false;
        nextOffset_ = std::max<std::uint64_t>(place.offset, firstObject_);
        if (place.inner == 0)
            return true;
        if (loadContainer() != Load::Loaded || segments_.empty() ||
            segments_.front().offset != place.offset || place.inner > data_.size()) {
            error_ = path_ + ": no log container at " + std::to_string(place.offset);
            return false;
        }
        pos_ = static_cast<std::size_t>(place.inner);
        return true;
    }

    LogItem next(LogFrame& frame) override {
        if (pendingMalformed_ > 0) {
            --pendingMalformed_;
            return LogItem::Malformed;
        }
        if (pendingOther_ > 0) {
            --pendingOther_;
            return LogItem::Other;
        }
        if (done_)
            return LogItem::End;
        if (!ensure(kBaseHeader))
            return stop(false);
        if (!isSignature(data_.data() + pos_)) {
            // Padding after the object before: up to 4 bytes.
            for (std::size_t k = 1; k <= 4; ++k) {
                if (!ensure(k + kBaseHeader)) {
                    if (bad_)
                        return stop(false);
                    break;
                }
                if (isSignature(data_.data() + pos_ + k)) {
                    pos_ += k;
                    return object(frame);
                }
            }
            return resync(pos_ + 1);
        }
        return object(frame);
    }

    const std::vector<std::string>& channels() const override { return channels_; }
    const std::string& error() const override { return error_; }

private:
    enum class Load { Loaded, End, Bad };
    struct Segment {
        std::uint64_t offset; // the container's file offset
        std::size_t start;    // where its bytes begin in data_
        std::uint64_t inner;  // the offset inside its inflated data of data_[start]
    };

    bool seekFile(std::uint64_t offset) {
#ifdef _WIN32
        const bool ok = ::_fseeki64(file_, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
        const bool ok = offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
                        ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
        std::clearerr(file_);
        if (!ok)
            error_ = path_ + ": " + std::strerror(errno);
        return ok;
    }

    // What ends a next() that found no whole object: a container that could not be read (skipped,
    // reading goes on after it), the end, or a cut when the file stops inside an object.
    LogItem stop(bool midObject) {
        if (bad_) {
            bad_ = false;
            data_.clear();
            segments_.clear();
            pos_ = 0;
            return LogItem::Malformed;
        }
        if (pendingMalformed_ > 0 || pendingOther_ > 0)
            return next(scratch_);
        if (broken_) {
            done_ = true;
            return LogItem::Broken;
        }
        done_ = true;
        const std::size_t left = data_.size() - pos_;
        if (midObject || truncated_ || (left > 0 && !allZero(data_.data() + pos_, left)))
            return LogItem::Cut;
        return LogItem::End;
    }

    // No object where one should begin: on to the next signature, counted once.
    LogItem resync(std::size_t from) {
        from = std::min(from, data_.size());
        for (;;) {
            static constexpr std::uint8_t kSig[] = {'L', 'O', 'B', 'J'};
            const auto it = std::search(data_.begin() + static_cast<std::ptrdiff_t>(from), data_.end(),
                                        std::begin(kSig), std::end(kSig));
            if (it != data_.end()) {
                pos_ = static_cast<std::size_t>(it - data_.begin());
                return LogItem::Malformed;
            }
            // The last three bytes may begin a signature.
            pos_ = data_.size() > 3 ? std::max(from, data_.size() - 3) : std::max(from, pos_);
            pos_ = std::min(pos_, data_.size());
            if (!ensure(data_.size() - pos_ + 1)) {
                if (bad_) {
                    bad_ = false;
                    data_.clear();
                    segments_.clear();
                    pos_ = 0;
                    ++pendingMalformed_;
                    return LogItem::Malformed;
                }
                pos_ = data_.size();
                return LogItem::Malformed;
            }
            from = pos_;
        }
    }

    LogItem object(LogFrame& frame) {
        const std::uint8_t* p = data_.data() + pos_;
        const std::uint16_t version = u16(p + 6);
        const std::uint32_t size = u32(p + 8);
        const std::uint32_t type = u32(p + 12);
        if (size < kBaseHeader)
            return resync(pos_ + 4);
        const bool frameType =
            type == kCanMessage || type == kCanMessage2 || type == kCanFdMessage || type == kCanFdMessage64;
        if (!frameType || size > kMaxFrameObject) {
            LogItem item = LogItem::Other;
            if (type == kCanError || type == kCanErrorExt)
                item = LogItem::ErrorFrame;
            else if (frameType || type == kLogContainer)
                item = LogItem::Malformed; // a container inside a container is no object either
            return skip(size) ? item : stop(true);
        }
        if (!ensure(size))
            return stop(true);
        p = data_.data() + pos_;
        pos_ += size;
        const std::size_t headerLength = version == 1 ? 32 : version == 2 ? 40 : 0;
        if (headerLength == 0)
            return LogItem::Other;
        if (size < headerLength)
            return LogItem::Malformed;
        const std::uint32_t timeFlags = u32(p + 16);
        const std::uint64_t stamp = u64(p + 24);
        std::int64_t offsetUs = 0;
        if (timeFlags == kTimeTenMicros) {
            if (stamp > (std::uint64_t{1} << 58))
                return LogItem::Malformed;
            offsetUs = static_cast<std::int64_t>(stamp * 10);
        } else {
            (void)kTimeNanos;
            offsetUs = static_cast<std::int64_t>(stamp / 1000 + (stamp % 1000 >= 500 ? 1 : 0));
        }
        const std::uint8_t* body = p + headerLength;
        const std::size_t bodySize = size - headerLength;

        std::uint32_t channel = 0, rawId = 0;
        std::size_t length = 0;
        const std::uint8_t* data = nullptr;
        if (type == kCanMessage || type == kCanMessage2) {
            if (bodySize < 16)
                return LogItem::Malformed;
            channel = u16(body);
            if (body[2] & 0x80)
                return LogItem::Remote;
            length = std::min<std::size_t>(body[3], 8); // a classic length code past 8 is 8 bytes
            rawId = u32(body + 4);
            data = body + 8;
        } else if (type == kCanFdMessage) {
            if (bodySize < 20)
                return LogItem::Malformed;
            channel = u16(body);
            if (body[2] & 0x80)
                return LogItem::Remote;
            const bool fd = (body[13] & 0x01) != 0;
            length = fd ? body[14] : std::min<std::size_t>(body[3], 8);
            rawId = u32(body + 4);
            data = body + 20;
            if (length > 64)
                return LogItem::Malformed;
            if (length > 8)
                return LogItem::Fd;
            if (bodySize < 20 + length)
                return LogItem::Malformed;
        } else {
            if (bodySize < 40)
                return LogItem::Malformed;
            channel = body[0];
            const std::uint32_t fdFlags = u32(body + 12);
            if (fdFlags & 0x0010)
                return LogItem::Remote;
            length = body[2];
            rawId = u32(body + 4);
            data = body + 40;
            if (length > 64)
                return LogItem::Malformed;
            if (length > 8)
                return LogItem::Fd;
            if (bodySize < 40 + length)
                return LogItem::Malformed;
        }
        std::uint32_t id = rawId & 0x1FFFFFFF;
        // Without the flag an identifier past 11 bits can only be a 29-bit one.
        const bool extended = (rawId & kExtendedFlag) != 0 || id > 0x7FF;
        CanRecord& r = frame.record;
        resetCanRecord(r);
        r.id = id;
        r.extended = extended;
        r.length = static_cast<std::uint8_t>(length);
        std::copy(data, data + length, r.data);
        frame.timeUs = startUs_ + offsetUs;
        r.timeStamp = static_cast<std::int32_t>((frame.timeUs / 1000) & 0xFFFF);
        // The file counts channels from 1; 0 is taken as the first too.
        frame.channel = static_cast<std::uint16_t>(channel == 0 ? 0 : channel - 1);
        while (channels_.size() <= frame.channel)
            channels_.push_back("can" + std::to_string(channels_.size()));
        return LogItem::Frame;
    }

    // Passes over an object of `size` bytes that may run through several containers.
    bool skip(std::uint64_t size) {
        for (;;) {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, data_.size() - pos_));
            pos_ += take;
            size -= take;
            if (size == 0)
                return true;
            if (!ensure(1))
                return false;
        }
    }

    // True when `n` bytes from pos_ are at hand, loading containers as needed; false at the end or
    // at a container that cannot be read (bad_).
    bool ensure(std::size_t n) {
        while (data_.size() - pos_ < n) {
            const Load l = loadContainer();
            if (l == Load::Bad)
                bad_ = true;
            if (l != Load::Loaded)
                return false;
        }
        return true;
    }

    // Drops the bytes before pos_.
    void compact() {
        if (pos_ == 0)
            return;
        if (pos_ >= data_.size()) {
            data_.clear();
            segments_.clear();
            pos_ = 0;
            return;
        }
        std::size_t keep = 0;
        for (std::size_t i = 1; i < segments_.size(); ++i) {
            if (segments_[i].start <= pos_)
                keep = i;
        }
        segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(keep));
        for (Segment& s : segments_) {
            if (s.start <= pos_) {
                s.inner += pos_ - s.start;
                s.start = 0;
            } else {
                s.start -= pos_;
            }
        }
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }

    // The file offset of the next "LOBJ" from `from`, reading through the file; false when none.
    bool findSignature(std::uint64_t from, std::uint64_t& found) {
        std::vector<std::uint8_t>& chunk = input_;
        chunk.resize(kChunk);
        for (;;) {
            if (!seekFile(from))
                return false;
            const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file_);
            if (got < 4)
                return false;
            for (std::size_t i = 0; i + 4 <= got; ++i) {
                if (isSignature(chunk.data() + i)) {
                    found = from + i;
                    return true;
                }
            }
            from += got - 3;
        }
    }

    Load loadContainer() {
        for (;;) {
            if (atEnd_)
                return Load::End;
            std::uint8_t head[kBaseHeader + kContainerHeader];
            if (!seekFile(nextOffset_)) {
                broken_ = atEnd_ = true;
                return Load::End;
            }
            const std::uint64_t offset = nextOffset_;
            std::size_t got = std::fread(head, 1, kBaseHeader, file_);
            if (got < kBaseHeader || !isSignature(head)) {
                if (std::ferror(file_)) {
                    error_ = path_ + ": " + std::strerror(errno);
                    broken_ = atEnd_ = true;
                    return Load::End;
                }
                if (got < kBaseHeader && allZero(head, got)) {
                    atEnd_ = true; // the end, or padding before it
                    return Load::End;
                }
                std::uint64_t found = 0;
                if (!findSignature(offset + 1, found)) {
                    atEnd_ = true;
                    if (got < kBaseHeader && std::memcmp(head, "LOBJ", std::min<std::size_t>(got, 4)) == 0)
                        truncated_ = true; // a last object's header that stops short
                    else
                        ++pendingMalformed_;
                    return Load::End;
                }
                if (found != offset)
                    ++pendingMalformed_; // bytes that are no object
                nextOffset_ = found;
                continue;
            }
            const std::uint32_t size = u32(head + 8);
            const std::uint32_t type = u32(head + 12);
            if (size < kBaseHeader) {
                ++pendingMalformed_;
                nextOffset_ = offset + 4;
                continue;
            }
            nextOffset_ = offset + size + size % 4;
            if (type != kLogContainer) {
                ++pendingOther_; // an object outside the containers
                continue;
            }
            if (size < kBaseHeader + kContainerHeader)
                return Load::Bad;
            got = std::fread(head + kBaseHeader, 1, kContainerHeader, file_);
            if (got < kContainerHeader) {
                truncated_ = atEnd_ = true;
                return Load::End;
            }
            const std::uint16_t method = u16(head + kBaseHeader);
            const std::uint32_t stated = u32(head + kBaseHeader + 8);
            const std::uint64_t stored = size - kBaseHeader - kContainerHeader;
            compact();
            const std::size_t before = data_.size();
            Load result = Load::Loaded;
            if (method == 0)
                result = stored > kMaxBlfContainer ? Load::Bad : copyStored(stored);
            else if (method == 2)
                result = stated > kMaxBlfContainer ? Load::Bad : inflateStored(offset, stored, stated);
            else
                result = Load::Bad;
            if (result == Load::Bad) {
                data_.resize(before);
                return Load::Bad;
            }
            // A container that says it is longer than its stream: the next object is looked for
            // where the stream ended (or a little after it).
            if (streamEnd_ != 0)
                nextOffset_ = streamEnd_;
            streamEnd_ = 0;
            if (data_.size() > before)
                segments_.push_back(Segment{offset, before, 0});
            if (truncated_)
                atEnd_ = true;
            if (data_.size() == before) {
                if (atEnd_)
                    return Load::End;
                continue; // an empty container
            }
            return Load::Loaded;
        }
    }

    Load copyStored(std::uint64_t stored) {
        while (stored > 0) {
            const std::size_t before = data_.size();
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(stored, kChunk));
            data_.resize(before + want);
            const std::size_t got = std::fread(data_.data() + before, 1, want, file_);
            data_.resize(before + got);
            stored -= got;
            if (got < want) {
                truncated_ = true; // the file stops inside the container
                break;
            }
        }
        return Load::Loaded;
    }

    // Inflates `stored` bytes of the file into data_, never more than `stated` bytes out: a stream
    // that would give more is no container of this file (nor a reason to take the memory).
    Load inflateStored(std::uint64_t offset, std::uint64_t stored, std::uint32_t stated) {
        if (!zInit_) {
            if (inflateInit(&zs_) != Z_OK)
                return Load::Bad;
            zInit_ = true;
        } else if (inflateReset(&zs_) != Z_OK) {
            return Load::Bad;
        }
        input_.resize(kChunk);
        const std::size_t before = data_.size();
        std::size_t capacity = std::min<std::size_t>(stated, 256 * 1024);
        data_.resize(before + capacity);
        std::uint64_t left = stored;
        std::uint64_t consumed = 0;
        std::uint8_t probe[1];
        zs_.avail_in = 0;
        std::size_t produced = 0;
        for (;;) {
            if (zs_.avail_in == 0) {
                if (left == 0) {
                    data_.resize(before + produced);
                    return Load::Bad; // the stream goes on past the container
                }
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
                const std::size_t got = std::fread(input_.data(), 1, want, file_);
                if (got == 0) {
                    data_.resize(before + produced);
                    truncated_ = true;
                    return Load::Loaded;
                }
                left -= got;
                zs_.next_in = input_.data();
                zs_.avail_in = static_cast<uInt>(got);
            }
            if (produced == capacity && capacity < stated) {
                capacity = std::min<std::size_t>(stated, capacity * 2 + 1);
                data_.resize(before + capacity);
            }
            const bool full = produced == stated;
            zs_.next_out = full ? probe : data_.data() + before + produced;
            zs_.avail_out = full ? 1 : static_cast<uInt>(capacity - produced);
            const uInt inBefore = zs_.avail_in;
            const uInt outBefore = zs_.avail_out;
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            consumed += inBefore - zs_.avail_in;
            const std::size_t out = outBefore - zs_.avail_out;
            if (full && out > 0)
                return Load::Bad; // more than it says it holds
            produced += full ? 0 : out;
            if (rc == Z_STREAM_END) {
                data_.resize(before + produced);
                if (left > 0 || zs_.avail_in > 0)
                    streamEnd_ = offset + kBaseHeader + kContainerHeader + consumed;
                return Load::Loaded;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                data_.resize(before + produced);
                return Load::Bad;
            }
        }
    }

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string error_;
    std::vector<std::string> channels_;
    std::int64_t startUs_ = 0;
    std::uint64_t firstObject_ = kFileHeaderSize;
    std::uint64_t nextOffset_ = kFileHeaderSize; // the next object outside the containers
    std::uint64_t streamEnd_ = 0;    // where the last container's stream really ended, when before its end
    std::vector<std::uint8_t> data_; // inflated bytes of the containers at hand
    std::size_t pos_ = 0;            // the next unread byte of data_
    std::vector<Segment> segments_;
    std::vector<std::uint8_t> input_;
    std::uint64_t pendingOther_ = 0;
    std::uint64_t pendingMalformed_ = 0;
    bool truncated_ = false; // the file ends inside a container
    bool atEnd_ = false;     // no container after data_
    bool bad_ = false;       // the container just met could not be read
    bool broken_ = false;
    bool done_ = false;
    z_stream zs_;
    bool zInit_ = false;
    LogFrame scratch_;
};

void putU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void putU32(std::uint8_t* p, std::uint32_t v) {
    putU16(p, v & 0xFFFF);
    putU16(p + 2, v >> 16);
}
void putU64(std::uint8_t* p, std::uint64_t v) {
    putU32(p, static_cast<std::uint32_t>(v));
    putU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

void putSystemTime(std::uint8_t* p, std::int64_t us) {
    const LocalTime t = localTimeOfUs(us);
    const int fields[] = {t.year, t.month, t.weekday, t.day, t.hour, t.minute, t.second, t.millisecond};
    for (int i = 0; i < 8; ++i)
        putU16(p + 2 * i, static_cast<std::uint32_t>(fields[i]));
}

class BlfLogWriter final : public LogFormatWriter {
public:
    static constexpr std::size_t kContainer = 128 * 1024;
    static constexpr std::size_t kObject = 48;

    bool begin(std::FILE* out, std::int64_t startUs, const std::vector<std::string>& channels) override {
        out_ = out;
        numbers_ = logChannelNumbers(channels);
        startUs_ = floorToMs(startUs); // the header keeps milliseconds; the objects the rest
        lastUs_ = startUs_;
        objects_ = 0;
        uncompressed_ = kFileHeaderSize;
        pending_.clear();
        pending_.reserve(kContainer + kObject);
        return writeHeader(kFileHeaderSize);
    }

    bool write(const LogFrame& f) override {
        std::uint8_t o[kObject] = {};
        std::memcpy(o, "LOBJ", 4);
        putU16(o + 4, 32);
        putU16(o + 6, 1);
        putU32(o + 8, kObject);
        putU32(o + 12, kCanMessage);
        putU32(o + 16, kTimeNanos);
        // Times before the start cannot be written (the field has no sign): they become the start.
        const std::int64_t offsetUs = std::max<std::int64_t>(f.timeUs - startUs_, 0);
        putU64(o + 24, static_cast<std::uint64_t>(offsetUs) * 1000);
        const unsigned channel = (f.channel < numbers_.size() ? numbers_[f.channel] : f.channel) + 1u;
        putU16(o + 32, channel);
        o[34] = 0; // received
        const int n = std::min<int>(f.record.length, 8);
        o[35] = static_cast<std::uint8_t>(n);
        putU32(o + 36, f.record.id | (f.record.extended ? kExtendedFlag : 0));
        std::copy(f.record.data, f.record.data + n, o + 40);
        pending_.insert(pending_.end(), o, o + kObject);
        lastUs_ = std::max(lastUs_, f.timeUs);
        ++objects_;
        // Containers are cut at their size, so an object may run on into the next one.
        if (pending_.size() >= kContainer && !writeContainer(kContainer))
            return false;
        return true;
    }

    bool finish() override {
        while (!pending_.empty()) {
            if (!writeContainer(std::min(pending_.size(), kContainer)))
                return false;
        }
#ifdef _WIN32
        const std::int64_t end = ::_ftelli64(out_);
#else
        const std::int64_t end = ::ftello(out_);
#endif
        if (end < 0 || std::fseek(out_, 0, SEEK_SET) != 0 || !writeHeader(static_cast<std::uint64_t>(end)) ||
            std::fseek(out_, 0, SEEK_END) != 0)
            return false;
        return std::fflush(out_) == 0;
    }

private:
    bool writeHeader(std::uint64_t fileSize) {
        std::uint8_t h[kFileHeaderSize] = {};
        std::memcpy(h, "LOGG", 4);
        putU32(h + 4, kFileHeaderSize);
        // The binary log library's version that python-can's files name too.
        h[12] = 2;
        h[13] = 6;
        h[14] = 8;
        h[15] = 1;
        putU64(h + 16, fileSize);
        putU64(h + 24, uncompressed_);
        putU32(h + 32, static_cast<std::uint32_t>(std::min<std::uint64_t>(objects_, 0xFFFFFFFF)));
        putSystemTime(h + 40, startUs_);
        putSystemTime(h + 56, lastUs_);
        return std::fwrite(h, 1, sizeof h, out_) == sizeof h;
    }

    bool writeContainer(std::size_t n) {
        uLongf packedSize = compressBound(static_cast<uLong>(n));
        packed_.resize(packedSize);
        if (compress2(packed_.data(), &packedSize, pending_.data(), static_cast<uLong>(n),
                      Z_DEFAULT_COMPRESSION) != Z_OK)
            return false;
        const std::uint32_t size = static_cast<std::uint32_t>(kBaseHeader + kContainerHeader + packedSize);
        std::uint8_t head[kBaseHeader + kContainerHeader] = {};
        std::memcpy(head, "LOBJ", 4);
        putU16(head + 4, kBaseHeader);
        putU16(head + 6, 1);
        putU32(head + 8, size);
        putU32(head + 12, kLogContainer);
        putU16(head + 16, 2); // zlib
        putU32(head + 24, static_cast<std::uint32_t>(n));
        static constexpr std::uint8_t kPadding[4] = {};
        const std::size_t padding = size % 4;
        if (std::fwrite(head, 1, sizeof head, out_) != sizeof head ||
            std::fwrite(packed_.data(), 1, packedSize, out_) != packedSize ||
            std::fwrite(kPadding, 1, padding, out_) != padding)
            return false;
        uncompressed_ += kBaseHeader + kContainerHeader + n;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        return true;
    }

    std::FILE* out_ = nullptr;
    std::vector<std::uint16_t> numbers_;
    std::int64_t startUs_ = 0;
    std::int64_t lastUs_ = 0;
    std::uint64_t objects_ = 0;
    std::uint64_t uncompressed_ = 0;
    std::vector<std::uint8_t> pending_;
    std::vector<std::uint8_t> packed_;
};

} // namespace

std::unique_ptr<LogFormatReader> makeBlfLogReader() {
    return std::make_unique<BlfLogReader>();
}

std::unique_ptr<LogFormatWriter> makeBlfLogWriter() {
    return std::make_unique<BlfLogWriter>();
}

} // namespace velsa::can
