// velsa can: the CAN monitor's channel without a window, frames printed as a candump log.
#include "can/can_channel.h"
#include "can/can_monitor.h"
#include "can/candump.h"
#include "can/compare.h"
#include "can/dbc/dbc_decoder.h"
#include "can/dbc/dbc_skeleton.h"
#include "can/dbc/signal_csv.h"
#include "can/log/can_log_player.h"
#include "cli/commands.h"
#include "cli/device_session.h"
#include "cli/output.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>

namespace velsa::cli {

namespace {

// The reader's share of the input per pass, as in the monitor window.
constexpr std::size_t kPassBytes = 64 * 1024;
// How long one wait on a quiet port may last, so an interruption is seen quickly.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

// The lines `# MESSAGE.SIGNAL = VALUE[ UNIT]` of the frame's signals that changed since its
// message's previous frame; empty without a DBC.
std::string changedSignals(can::dbc::SignalTracker& signals, const std::optional<can::dbc::Database>& db,
                           const can::CanRecord& record) {
    std::string decoded;
    if (!db)
        return decoded;
    signals.frame(record.id, record.extended, record.data, std::min<std::size_t>(record.length, 8),
                  [&](const can::dbc::Message& m, const can::dbc::Signal& s, std::int64_t raw) {
                      decoded +=
                          "# " + m.name + "." + s.name + " = " + can::dbc::valueWithUnit(s, raw) + "\n";
                  });
    return decoded;
}

// What a log's reading skipped and where it was cut short, said once on stderr.
void saySkipped(const Options& o, Io& io, const can::CanLog& log) {
    if (o.quiet)
        return;
    const std::string text = can::describeSkipped(log.skipped());
    if (!text.empty())
        io.err << "velsa: " << toTerminal(log.path()) << ": " << text << '\n';
    if (!log.cutShort().empty())
        io.err << "velsa: " << toTerminal(log.path()) << ": " << log.cutShort() << '\n';
}

// `--csv OUT`: the decoded signals for a spreadsheet. The columns are settled (an unknown name in
// --signals refused) before a log is read or the channel opened; OUT is made at the first line.
class CsvExport {
public:
    CsvExport(const CanArgs& a, const can::dbc::Database& db) : file_(a.csv) {
        std::string unknown;
        auto columns = can::dbc::chooseSignals(db, a.signals, &unknown);
        if (!columns)
            throw Failure(BadInput, "--signals: " + unknown + " is no MESSAGE.SIGNAL of " + a.dbc);
        // Writing over the log or the DBC being read would lose them.
        for (const std::string* input : {&a.log, &a.dbc}) {
            std::error_code ec;
            if (!input->empty() && std::filesystem::equivalent(fileArgument(a.csv), fileArgument(*input), ec))
                throw Failure(BadInput, a.csv + ": is the file being read");
        }
        csv_.emplace(db, std::move(*columns));
    }

    void frame(const can::CanRecord& r, std::int64_t timeUs) {
        if (!csv_->frame(r.id, r.extended, r.data, std::min<std::size_t>(r.length, 8), timeUs, line_))
            return;
        if (!headed_) {
            pending_ = csv_->header();
            headed_ = true;
        }
        pending_ += line_; // a batch's lines: the caller flushes after each
        line_.clear();
    }

    // Hands the lines so far to the file; Failure(BadInput) when it cannot take them.
    void flush() {
        if (pending_.empty())
            return;
        if (!file_.write(pending_))
            throw Failure(BadInput, file_.error());
        pending_.clear();
    }

    // Says so when no line was written: there is no file then.
    void finish(Io& io) {
        flush();
        if (!file_.close())
            throw Failure(BadInput, file_.error());
        if (!file_.created())
            io.err << "velsa: " << file_.path() << ": no frame carried a chosen signal, nothing written\n";
    }

private:
    std::optional<can::dbc::SignalCsv> csv_;
    can::dbc::CsvFile file_;
    std::string line_;
    std::string pending_; // whole lines not yet handed to the file
    bool headed_ = false;
};

// A log played through the same monitor as the channel's lines: the log's own times, its pace
// times `speed` or as fast as possible.
int playLog(const Options& o, Io& io, const CanArgs& a) {
    // A DBC file that cannot be read is refused before the log is read.
    std::optional<can::dbc::Database> db;
    if (!a.dbc.empty())
        db = loadDbcArgument(io, a.dbc);
    can::dbc::SignalTracker signals = db ? can::dbc::SignalTracker(*db) : can::dbc::SignalTracker();
    std::optional<CsvExport> csv;
    if (db && !a.csv.empty())
        csv.emplace(a, *db);
    can::CanLogPlayer player;
    if (!player.open(a.log))
        throw Failure(BadInput, player.error());
    saySkipped(o, io, player.log());

    can::CanMonitor monitor;
    monitor.bitFilter = a.changes == "bit";
    monitor.byteFilter = a.changes == "byte";
    const bool onlyChanges = !a.changes.empty();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto wallUs = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    };
    const auto end =
        a.duration > 0
            ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(a.duration))
            : Clock::time_point::max();
    // Any speed X (0.5 too): the player keeps the log's pace on a clock that runs X times as fast.
    const bool paced = a.speed > 0;
    player.setSpeed(paced ? 1 : 0, 0);
    player.play(0);
    int printed = 0;
    bool done = false;
    while (!done && player.playing() && !interrupted() && Clock::now() < end) {
        const std::int64_t now =
            paced ? static_cast<std::int64_t>(static_cast<double>(wallUs()) * a.speed) : 0;
        player.pump(now, 4096, [&](const can::LogFrame& f) {
            if (done)
                return;
            const std::int32_t before = monitor.Counter;
            monitor.handleFrame(f.record, f.timeUs);
            if (csv)
                csv->frame(f.record, f.timeUs);
            const std::string decoded = changedSignals(signals, db, f.record);
            if (onlyChanges && monitor.Counter == before)
                return;
            io.out << can::formatCandumpLine(f.record, f.timeUs, player.log().channelName(f.channel).c_str())
                   << '\n'
                   << decoded;
            if (a.count > 0 && ++printed >= a.count)
                done = true;
        });
        if (csv)
            csv->flush();
        if (!paced || done)
            continue;
        io.out.flush();
        if (const auto due = player.nextDueUs()) {
            const auto waitUs = static_cast<std::int64_t>(static_cast<double>(*due - now) / a.speed);
            if (waitUs > 0)
                sleepInterruptibly(static_cast<int>(std::min<std::int64_t>(waitUs / 1000 + 1, 100)));
        }
    }
    io.out.flush();
    if (csv)
        csv->finish(io);
    if (player.failed())
        throw Failure(BadInput, player.error());
    return Success;
}

} // namespace

int cmdCanSkeleton(const Options& o, Io& io, const std::string& log, const std::string& output) {
    if (!output.empty())
        checkOutputFile(output);
    if (!output.empty() && can::sameLogFile(log, output))
        throw Failure(BadInput, output + ": is the log " + log + " itself; the DBC would overwrite it");
    can::CanLog reader;
    if (!reader.open(log))
        throw Failure(BadInput, reader.error());
    saySkipped(o, io, reader);
    can::dbc::SkeletonBuilder skeleton;
    can::LogFrame f;
    while (reader.next(f))
        skeleton.add(f.record.id, f.record.extended, f.record.length, f.timeUs);
    if (!reader.error().empty())
        throw Failure(BadInput, reader.error());
    const can::dbc::Database db = skeleton.build();
    if (output.empty()) {
        io.out << can::dbc::writeDbc(db);
        io.out.flush();
        return Success;
    }
    std::string why;
    if (!can::dbc::saveDbc(db, output, &why))
        throw Failure(BadInput, output + ": " + why);
    return Success;
}

namespace {

// The bits one log showed, read frame by frame through its index; a log that cannot be read, or
// holds no frame, is refused.
can::BitCensus bitsOfLog(const Options& o, Io& io, const std::string& log) {
    can::CanLog reader;
    if (!reader.open(log))
        throw Failure(BadInput, reader.error());
    saySkipped(o, io, reader);
    can::BitCensus bits = can::census([&](can::LogFrame& f) { return reader.next(f); });
    if (!reader.error().empty())
        throw Failure(BadInput, reader.error());
    return bits;
}

nlohmann::ordered_json idList(const std::vector<can::CanId>& ids) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const can::CanId& id : ids)
        list.push_back(can::canIdText(id));
    return list;
}

} // namespace

int cmdCanCompare(const Options& o, Io& io, const std::string& base, const std::string& action) {
    const can::BitCensus baseBits = bitsOfLog(o, io, base);
    const can::BitCensus actionBits = bitsOfLog(o, io, action);
    const can::Comparison c = can::compare(baseBits, actionBits);
    if (!o.json) {
        io.out << can::comparisonText(c);
        io.out.flush();
        return Success;
    }
    nlohmann::ordered_json changed = nlohmann::ordered_json::array();
    for (const can::ChangedId& id : c.changed) {
        nlohmann::ordered_json bits = nlohmann::ordered_json::array();
        for (const auto& [byte, bit] : id.list())
            bits.push_back({byte, bit});
        changed.push_back({{"id", can::canIdText(id.id)}, {"bits", std::move(bits)}});
    }
    const nlohmann::ordered_json doc = {{"only_in_action", idList(c.onlyInAction)},
                                        {"only_in_base", idList(c.onlyInBase)},
                                        {"changed", std::move(changed)}};
    io.out << doc.dump(2) << '\n';
    io.out.flush();
    return Success;
}

int cmdCan(const Options& o, Io& io, const CanArgs& a) {
    if (a.logGiven && a.log.empty())
        throw Failure(Usage, "--log: the file name is empty");
    if (a.logGiven)
        return playLog(o, io, a);
    if (a.speed > 0)
        throw Failure(Usage, "--speed goes with --log");
    const int rateIndex = can::bitRateIndex(a.bitrate);
    if (rateIndex < 0)
        throw Failure(Usage, "--bitrate: " + std::to_string(a.bitrate) + " is not a CAN bit rate");

    // A DBC file that cannot be read is refused before the channel opens.
    std::optional<can::dbc::Database> db;
    if (!a.dbc.empty())
        db = loadDbcArgument(io, a.dbc);
    can::dbc::SignalTracker signals = db ? can::dbc::SignalTracker(*db) : can::dbc::SignalTracker();
    std::optional<CsvExport> csv;
    if (db && !a.csv.empty())
        csv.emplace(a, *db);

    DeviceSession session(resolvePort(o));
    B220_Device& device = session.device();
    can::CanChannel channel(device.port.get(), device.input.get(), device.output.get());
    auto versions = channel.openCanChannel(rateIndex);
    if (!versions) {
        if (channel.portFailed())
            throw Failure(DeviceFailed, session.describe(kResultNoPort));
        throw Failure(DeviceFailed, "the CAN adapter on " + session.port() + " did not answer");
    }
    if (!o.quiet)
        io.err << toTerminal(versions->first) << '\n' << toTerminal(versions->second) << '\n';

    can::CanMonitor monitor;
    monitor.bitFilter = a.changes == "bit";
    monitor.byteFilter = a.changes == "byte";
    const bool onlyChanges = !a.changes.empty();

    using Clock = std::chrono::steady_clock;
    const auto end = a.duration > 0 ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(a.duration))
                                    : Clock::time_point::max();
    int printed = 0;
    bool done = false;
    while (!done && !interrupted()) {
        const std::int64_t nowUs = can::candumpNowUs();
        const bool more = channel.drain(kPassBytes, [&](std::string_view line) {
            if (done)
                return;
            can::CanRecord record;
            const std::int32_t before = monitor.Counter;
            if (!monitor.handleLine(line, &record, nowUs))
                return;
            if (csv)
                csv->frame(record, nowUs);
            const std::string decoded = changedSignals(signals, db, record);
            if (onlyChanges && monitor.Counter == before)
                return;
            io.out << can::formatCandumpLine(record, nowUs) << '\n' << decoded;
            if (a.count > 0 && ++printed >= a.count)
                done = true;
        });
        io.out.flush();
        if (csv) {
            try {
                csv->flush();
            } catch (const Failure&) {
                channel.closeCanChannel();
                throw;
            }
        }
        if (done || Clock::now() >= end)
            break;
        if (!device.port->isOpen())
            throw Failure(DeviceFailed, "the port " + session.port() + " was closed");
        if (!more) {
            const auto left = end - Clock::now();
            device.port->waitForInput(
                left < kWaitSlice ? std::chrono::duration_cast<std::chrono::milliseconds>(left) : kWaitSlice);
        }
    }
    channel.closeCanChannel();
    if (csv)
        csv->finish(io);
    return Success;
}

} // namespace velsa::cli
