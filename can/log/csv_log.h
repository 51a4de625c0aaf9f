#pragma once
// CAN logs as CSV: python-can's (timestamp,arbitration_id,extended,remote,error,dlc,data with the
// data in base64, no channel) and SavvyCAN's (Time Stamp,ID,Extended,Dir,Bus,LEN,D1,... with the
// time in microseconds). Columns are found by their names in the first line; fields follow RFC 4180
// (a quoted field may hold commas and doubled quotes), one record a line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "can/log/log_format.h"
#include "can/log/log_lines.h"

namespace velsa::can {

// The fields of one CSV line (its line end already off); false when a quote is not closed.
bool splitCsvLine(std::string_view line, std::vector<std::string>& fields);

class CsvLogReader : public LogFormatReader {
public:
    // A SavvyCAN line of a 64-byte CAN FD frame is some 250 characters.
    static constexpr std::size_t kMaxLine = 4096;
    static constexpr unsigned kMaxBus = 64;

    bool open(std::FILE* file, const std::string& path) override;
    LogPlace place() const override { return {lines_.offset(), 0}; }
    bool seek(const LogPlace& place) override { return lines_.seek(place.offset); }
    LogItem next(LogFrame& frame) override;
    const std::vector<std::string>& channels() const override { return channels_; }
    const std::string& error() const override { return error_; }

protected:
    // Finds the columns in the header's fields; false with error_ when one it needs is missing.
    virtual bool columns(const std::vector<std::string>& header) = 0;
    virtual LogItem record(const std::vector<std::string>& fields, LogFrame& frame) = 0;
    // The frame's channel, "canN" names made up to it.
    LogItem onChannel(LogFrame& frame, unsigned channel);

    std::string error_;

private:
    LogLineSource lines_{kMaxLine};
    std::vector<std::string> fields_;
    std::vector<std::string> channels_;
    std::uint64_t headerEnd_ = 0;
};

class PythonCanCsvReader : public CsvLogReader {
protected:
    bool columns(const std::vector<std::string>& header) override;
    LogItem record(const std::vector<std::string>& fields, LogFrame& frame) override;

private:
    std::size_t time_ = 0, id_ = 0, extended_ = 0, remote_ = 0, errorFlag_ = 0, data_ = 0;
};

class SavvyCsvReader : public CsvLogReader {
protected:
    bool columns(const std::vector<std::string>& header) override;
    LogItem record(const std::vector<std::string>& fields, LogFrame& frame) override;

private:
    static constexpr std::size_t kNone = ~std::size_t{0};
    std::size_t time_ = 0, id_ = 0, extended_ = kNone, bus_ = kNone, length_ = 0, data_ = 0;
};

} // namespace velsa::can
