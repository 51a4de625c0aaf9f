// velsa can: the CAN monitor's channel without a window, frames printed as a candump log.
#include "can/can_channel.h"
#include "can/can_monitor.h"
#include "can/candump.h"
#include "can/dbc/dbc_decoder.h"
#include "cli/commands.h"
#include "cli/device_session.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>

namespace velsa::cli {

namespace {

// The reader's share of the input per pass, as in the monitor window.
constexpr std::size_t kPassBytes = 64 * 1024;
// How long one wait on a quiet port may last, so an interruption is seen quickly.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

} // namespace

int cmdCan(const Options& o, Io& io, const CanArgs& a) {
    const int rateIndex = can::bitRateIndex(a.bitrate);
    if (rateIndex < 0)
        throw Failure(Usage, "--bitrate: " + std::to_string(a.bitrate) + " is not a CAN bit rate");

    // A DBC file that cannot be read is refused before the channel opens.
    std::optional<can::dbc::Database> db;
    if (!a.dbc.empty())
        db = loadDbcArgument(a.dbc);
    can::dbc::SignalTracker signals = db ? can::dbc::SignalTracker(*db) : can::dbc::SignalTracker();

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
            if (!monitor.handleLine(line, &record))
                return;
            std::string decoded;
            if (db) {
                signals.frame(record.id, false, record.data, std::min<std::size_t>(record.length, 8),
                              [&](const can::dbc::Message& m, const can::dbc::Signal& s, std::int64_t raw) {
                                  decoded += "# " + m.name + "." + s.name + " = " +
                                             can::dbc::valueWithUnit(s, raw) + "\n";
                              });
            }
            if (onlyChanges && monitor.Counter == before)
                return;
            io.out << can::formatCandumpLine(record, nowUs) << '\n' << decoded;
            if (a.count > 0 && ++printed >= a.count)
                done = true;
        });
        io.out.flush();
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
    return Success;
}

} // namespace velsa::cli
