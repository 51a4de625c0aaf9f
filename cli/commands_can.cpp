// velsa can: the CAN monitor's channel without a window, frames printed as a candump log.
#include "can/can_channel.h"
#include "can/can_monitor.h"
#include "can/candump.h"
#include "can/log/can_log_player.h"
#include "cli/commands.h"
#include "cli/device_session.h"

#include <chrono>
#include <ostream>

namespace velsa::cli {

namespace {

// The reader's share of the input per pass, as in the monitor window.
constexpr std::size_t kPassBytes = 64 * 1024;
// How long one wait on a quiet port may last, so an interruption is seen quickly.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

// A log played through the same monitor as the channel's lines: the log's own times, its pace
// times `speed` or as fast as possible.
int playLog(const Options& o, Io& io, const CanArgs& a) {
    can::CanLogPlayer player;
    if (!player.open(a.log))
        throw Failure(BadInput, player.error());
    const std::string skipped = can::describeSkipped(player.log().skipped());
    if (!skipped.empty() && !o.quiet)
        io.err << "velsa: " << toTerminal(a.log) << ": " << skipped << '\n';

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
            if (onlyChanges && monitor.Counter == before)
                return;
            io.out << can::formatCandumpLine(f.record, f.timeUs) << '\n';
            if (a.count > 0 && ++printed >= a.count)
                done = true;
        });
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
    if (player.failed())
        throw Failure(BadInput, player.error());
    return Success;
}

} // namespace

int cmdCan(const Options& o, Io& io, const CanArgs& a) {
    if (!a.log.empty())
        return playLog(o, io, a);
    if (a.speed > 0)
        throw Failure(Usage, "--speed goes with --log");
    const int rateIndex = can::bitRateIndex(a.bitrate);
    if (rateIndex < 0)
        throw Failure(Usage, "--bitrate: " + std::to_string(a.bitrate) + " is not a CAN bit rate");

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
            if (onlyChanges && monitor.Counter == before)
                return;
            io.out << can::formatCandumpLine(record, nowUs) << '\n';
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
