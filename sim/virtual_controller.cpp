#include "sim/virtual_controller.h"

#include "sim/can_log.h"
#include "sim/frame_codec.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace velsa::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Replies are cut to what the PC's receiver accepts (1016 payload bytes).
constexpr std::size_t kMaxVersionText = kMaxReplyPayload - 2;
constexpr std::size_t kMaxSettingsText = kMaxReplyPayload - 1;
// An update larger than any image the controller could hold is refused (marked broken).
constexpr std::size_t kMaxUpdateBytes = 16u << 20;
// A CAN adapter command is short; a longer "line" is noise.
constexpr std::size_t kMaxCommandLine = 32;
// The frame generator only tops the output up to this, so a PC that stops reading slows it down.
constexpr std::size_t kCanBacklog = 2048;
// Falling further behind the log than this (the PC was not reading) shifts the schedule instead of
// sending the missed frames in a burst.
constexpr auto kCanLateSlack = std::chrono::milliseconds(50);
constexpr std::uint16_t kOversizedLength = kMaxReplyPayload + 1;
const Bytes kGarbage = {0xA5, 0x5A, 0xFF};

bool isLetter(std::uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}
bool isPrintable(std::uint8_t b) {
    return b >= 0x20 && b <= 0x7E;
}

const char* typeName(std::uint16_t c) {
    switch (c) {
    case code::ReqIdInfo:
        return "ReqIdInfo";
    case code::IdSet:
        return "IdSet";
    case code::ReqVersion:
        return "ReqVersion";
    case code::Restart:
        return "Restart";
    case code::DiagnosticModeEnable:
        return "DiagnosticModeEnable";
    case code::CommitUpdate:
        return "CommitUpdate";
    case code::DataFragment:
        return "DataFragment";
    case code::BeginFirmwareUpdate:
        return "BeginFirmwareUpdate";
    case code::BeginWaveUpdate:
        return "BeginWaveUpdate";
    case code::ReqSettings:
        return "ReqSettings";
    case code::Settings:
        return "Settings";
    case code::ReqState:
        return "ReqState";
    default:
        return "unknown";
    }
}

int timeoutMs(Clock::time_point now, Clock::time_point deadline) {
    if (deadline <= now)
        return 0;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    // Round up: waking a little early would only spin until the deadline.
    return static_cast<int>(std::min<long long>((us + 999) / 1000, 24 * 3600 * 1000));
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// What the adapter mode plays while the channel is open: a log (at its pace or flat out) or the pattern.
struct Player {
    bool active = false;
    std::shared_ptr<const std::vector<CanFrame>> log; // null: the built-in pattern
    bool realTime = true;
    bool loop = false;
    bool extended = false;
    std::size_t index = 0;
    std::uint64_t loops = 0;
    std::uint64_t patternIndex = 0;
    std::int64_t loopPeriodUs = 0;
    std::int64_t lastUs = 0;  // logical time of the frame sent last (never goes backwards)
    Clock::time_point base{}; // wall time of logical time 0

    void begin(std::shared_ptr<const std::vector<CanFrame>> source, const CanSource& how,
               Clock::time_point now) {
        *this = Player{};
        log = std::move(source);
        realTime = how.realTime;
        loop = how.loop;
        extended = how.extended;
        base = now;
        active = !log || !log->empty();
        if (log && log->size() > 1) {
            // The next round starts one average frame gap after the last frame.
            const std::int64_t span = std::max<std::int64_t>(0, log->back().timeUs - log->front().timeUs);
            const std::int64_t gap =
                std::max<std::int64_t>(1000, span / static_cast<std::int64_t>(log->size() - 1));
            loopPeriodUs = span + gap;
        } else {
            loopPeriodUs = 100000;
        }
    }

    // The next frame and its logical time (microseconds since the channel opened); nullopt at the end.
    std::optional<std::pair<std::int64_t, CanFrame>> peek() const {
        if (!active)
            return std::nullopt;
        if (!log) {
            CanFrame f = patternFrame(patternIndex, extended);
            return std::make_pair(f.timeUs, f);
        }
        if (index >= log->size())
            return std::nullopt;
        const CanFrame& f = (*log)[index];
        std::int64_t t = f.timeUs - log->front().timeUs + static_cast<std::int64_t>(loops) * loopPeriodUs;
        return std::make_pair(std::max(t, lastUs), f);
    }

    void advance(std::int64_t sentAtUs) {
        lastUs = sentAtUs;
        if (!log) {
            ++patternIndex;
            return;
        }
        if (++index >= log->size()) {
            if (loop) {
                index = 0;
                ++loops;
            } else {
                active = false;
            }
        }
    }
};

struct Pending {
    Clock::time_point due;
    Bytes bytes;
};

} // namespace

struct VirtualController::Impl {
    explicit Impl(Options o) : opt(std::move(o)) {}

    // --- guarded by m ---
    mutable std::mutex m;
    std::condition_variable cv;
    std::uint64_t changes = 0;
    Options opt;
    std::shared_ptr<const std::vector<CanFrame>> canLog;
    std::vector<ReceivedFrame> frames;
    std::vector<std::string> canCmds;
    bool canOpen = false;
    int diagPolls = 0;
    Update update;
    bool updateActive = false;
    bool updateBroken = false;
    std::vector<std::uint32_t> offsets;
    int fragmentsSeen = 0;
    std::size_t discarded = 0;
    std::size_t outstanding = 0; // answers scheduled or not yet written
    bool isRunning = false;

    // --- set by start(), fixed while the thread runs ---
    std::string path;
    std::string err;
    std::string linkMade;
    int master = -1;
    int slave = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    Clock::time_point startedAt{};

    // --- serving thread only ---
    Bytes in;
    Clock::time_point lastInput{};
    Bytes out;
    std::size_t outHead = 0;
    std::deque<Pending> pending;
    Player player;
    bool hangUp = false;
    std::vector<std::string> logLines;

    void changed() { // with m held
        ++changes;
        cv.notify_all();
    }

    void wake() {
        if (wakeWrite >= 0) {
            const char b = 1;
            [[maybe_unused]] auto n = ::write(wakeWrite, &b, 1);
        }
    }

    void note(std::string line) {
        if (opt.log)
            logLines.push_back(std::move(line));
    }

    // Outside the lock: the callback may call the accessors.
    void flushLog() {
        for (auto& line : logLines)
            opt.log(line);
        logLines.clear();
    }

    void discard(std::size_t n) {
        std::lock_guard lk(m);
        discarded += n;
        changed();
    }

    void serve();
    void readInput();
    void parseInput(Clock::time_point now);
    void handleFrame(std::uint16_t typeWord, const std::uint8_t* payload, std::size_t n,
                     Clock::time_point now);
    void handleCommand(const std::string& command, Clock::time_point now);
    void schedule(Bytes bytes, const Faults& f, Clock::time_point now);
    std::string diagnosticText(int poll, Clock::time_point now) const;
    std::size_t backlog() const { return out.size() - outHead; }
    void publishOutstanding() {
        std::lock_guard lk(m);
        const std::size_t now = pending.size() + backlog();
        if (now != outstanding) {
            outstanding = now;
            changed();
        }
    }
    void releaseDue(Clock::time_point now);
    void playCan(Clock::time_point now);
    std::optional<Clock::time_point> canDue(Clock::time_point now);
    void flush();
};

void VirtualController::Impl::serve() {
    while (!stopping.load()) {
        auto now = Clock::now();
        releaseDue(now);
        playCan(now);
        flush();
        publishOutstanding();

        std::optional<Clock::time_point> deadline;
        auto earliest = [&](Clock::time_point t) {
            if (!deadline || t < *deadline)
                deadline = t;
        };
        if (!pending.empty())
            earliest(pending.front().due);
        if (auto due = canDue(now))
            earliest(*due);
        if (!in.empty())
            earliest(lastInput + opt.frameGap);

        pollfd fds[2] = {{master, static_cast<short>(POLLIN | (backlog() ? POLLOUT : 0)), 0},
                         {wakeRead, POLLIN, 0}};
        int r = ::poll(fds, 2, deadline ? timeoutMs(now, *deadline) : -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            char buf[64];
            while (::read(wakeRead, buf, sizeof buf) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            readInput();
            if (hangUp)
                break;
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Cannot happen while the slave side is held open; stop rather than spin.
            break;
        }
        now = Clock::now();
        if (!in.empty() && now - lastInput >= opt.frameGap) {
            note("dropped " + std::to_string(in.size()) + " bytes of an unfinished frame");
            discard(in.size());
            in.clear();
        }
        flushLog();
    }
    flushLog();
    if (hangUp) {
        // As if the USB cable were pulled: the PC's side of the port hangs up.
        closeFd(master);
        closeFd(slave);
    }
    std::lock_guard lk(m);
    isRunning = false;
    canOpen = false;
    changed();
}

void VirtualController::Impl::readInput() {
    std::uint8_t buf[4096];
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            auto now = Clock::now();
            in.insert(in.end(), buf, buf + n);
            lastInput = now;
            parseInput(now);
            if (hangUp)
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return; // EAGAIN: drained
    }
}

// Requests and CAN adapter commands share the line. A frame's second byte is the high byte of its
// type word, 0x00 or 0x80 for every code of the protocol (all are below 256); an adapter command is
// an ASCII letter followed by printable characters and a CR. So, at a frame boundary, a letter
// followed by a printable byte or a CR starts a command line; anything else starts a frame.
// (A frame of a code the controller does not know anyway could be taken for a line; it gets no
// answer either way.) A command line that runs into a non-printable byte or grows past 32 bytes is
// dropped, and reading goes on at the byte where it failed.
void VirtualController::Impl::parseInput(Clock::time_point now) {
    std::size_t pos = 0;
    while (pos < in.size() && !hangUp) {
        const std::size_t avail = in.size() - pos;
        if (isLetter(in[pos])) {
            if (avail < 2)
                break;
            if (in[pos + 1] == '\r' || isPrintable(in[pos + 1])) {
                std::size_t i = pos + 1;
                while (i < in.size() && i - pos < kMaxCommandLine && isPrintable(in[i]))
                    ++i;
                if (i < in.size() && in[i] == '\r') {
                    handleCommand(std::string(in.begin() + static_cast<std::ptrdiff_t>(pos),
                                              in.begin() + static_cast<std::ptrdiff_t>(i)),
                                  now);
                    pos = i + 1;
                    continue;
                }
                if (i == in.size() && i - pos < kMaxCommandLine)
                    break; // the line is still coming
                note("dropped " + std::to_string(i - pos) + " bytes of an unreadable command line");
                discard(i - pos);
                pos = i;
                continue;
            }
        }
        if (avail < kHeaderSize)
            break;
        const std::size_t length = getU16(&in[pos + 2]);
        const std::size_t total = kHeaderSize + length + kTrailerSize;
        if (avail < total)
            break;
        handleFrame(getU16(&in[pos]), &in[pos + kHeaderSize], length, now);
        pos += total;
    }
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(pos));
}

std::string VirtualController::Impl::diagnosticText(int poll, Clock::time_point now) const {
    // A car through a minute's cycle: parked, the starter cranks (the supply sags), the engine
    // runs (the alternator charges), then it stops and the battery settles back. The GSM level
    // drifts as if driven about; small noise from the poll number keeps it from looking drawn.
    const auto ms = static_cast<long long>(
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now - startedAt).count()) *
        opt.diagSpeed);
    const double t = static_cast<double>(ms % 60000) / 1000.0;
    const double noise = static_cast<double>((static_cast<long long>(poll) * 7919) % 23) / 23.0 - 0.5;
    const bool cranking = t >= 20 && t < 22;
    const bool running = t >= 22 && t < 50;
    double supply = 12.55 + 0.03 * noise;
    if (cranking)
        supply = 9.7 + 0.4 * std::sin((t - 20) * 9) + 0.1 * noise;
    else if (running)
        supply = 14.25 - 0.6 * std::exp(-(t - 22) * 1.5) + 0.04 * noise;
    else if (t >= 50)
        supply = 12.6 + 0.5 * std::exp(-(t - 50) / 3) + 0.03 * noise;
    const double uptime = static_cast<double>(ms) / 1000.0;
    const int gsm = static_cast<int>(std::lround(-68 + 12 * std::sin(uptime / 14.0) + 3 * noise));
    const double temperature = 21 + 4 * std::sin(uptime / 40.0) + (running ? (t - 22) * 0.1 : 0);

    char text[512];
    std::snprintf(text, sizeof text,
                  "Poll: %d\n"
                  "Uptime: %lld s\n"
                  "Supply: %.2f V\n"
                  "GSM: %d dBm\n"
                  "Temperature: %.1f C\n"
                  "Ignition: %s\n"
                  "Starter: %s\n"
                  "\xC1\xE0\xEB\xE0\xED\xF1: 153,20 \xF0\xF3\xE1\n", // "Баланс: 153,20 руб" in cp1251
                  poll, static_cast<long long>(ms / 1000), supply, gsm, temperature,
                  cranking || running ? "on" : "off", cranking ? "on" : "off");
    return text;
}

void VirtualController::Impl::handleFrame(std::uint16_t typeWord, const std::uint8_t* p, std::size_t n,
                                          Clock::time_point now) {
    std::lock_guard lk(m);
    frames.push_back(ReceivedFrame{typeWord, Bytes(p, p + n)});
    const int index = static_cast<int>(frames.size());
    const std::uint16_t c = typeWord & 0x7FFF;
    const Faults f = opt.faults;
    note("request " + std::to_string(c) + " " + typeName(c) + ", " + std::to_string(n) + " payload bytes");

    bool answer = false;
    std::uint16_t replyType = 0;
    Bytes payload;
    switch (c) {
    case code::ReqIdInfo:
        answer = true;
        replyType = code::IdInfo;
        putU32(payload, opt.serial);
        break;
    case code::IdSet:
        if (n == 4) {
            opt.serial = getU32(p);
            answer = true;
            replyType = code::IdInfo;
            putU32(payload, opt.serial);
        }
        break;
    case code::ReqVersion:
        answer = true;
        replyType = code::Text;
        payload = textPayload(std::string_view(opt.versionText).substr(0, kMaxVersionText));
        break;
    case code::ReqSettings:
        answer = true;
        replyType = code::Settings;
        payload = settingsPayload(std::string_view(opt.settings).substr(0, kMaxSettingsText));
        break;
    case code::Settings: {
        // The text ends at its NUL, or at the end of the payload when the PC sent none.
        const auto* end = std::find(p, p + n, std::uint8_t{0});
        if (!f.keepsOldSettings)
            opt.settings.assign(p, end);
        answer = true;
        replyType = code::Settings;
        payload = settingsPayload(std::string_view(opt.settings).substr(0, kMaxSettingsText));
        break;
    }
    case code::DiagnosticModeEnable:
        ++diagPolls;
        answer = true;
        replyType = code::Settings;
        payload = settingsPayload(diagnosticText(diagPolls, now));
        break;
    case code::BeginFirmwareUpdate:
    case code::BeginWaveUpdate:
        update = Update{};
        update.kind = c == code::BeginFirmwareUpdate ? Update::Kind::Firmware : Update::Kind::Sound;
        updateActive = true;
        updateBroken = false;
        offsets.clear();
        answer = true;
        replyType = code::BeginUpdateAck;
        break;
    case code::DataFragment: {
        ++fragmentsSeen;
        if (f.closeAfterFragments > 0 && fragmentsSeen >= f.closeAfterFragments) {
            note("hanging up after " + std::to_string(fragmentsSeen) + " data fragments");
            hangUp = true;
        }
        if (!updateActive)
            break; // no update begun: nothing to add to
        if (n < 6 || getU16(p + 4) + std::size_t{6} != n) {
            if (n >= 4)
                offsets.push_back(getU32(p));
            updateBroken = true;
            break;
        }
        const std::uint32_t offset = getU32(p);
        const std::size_t length = n - 6;
        offsets.push_back(offset);
        if (offset != update.bytes.size() || update.bytes.size() + length > kMaxUpdateBytes) {
            note("fragment at offset " + std::to_string(offset) + " while " +
                 std::to_string(update.bytes.size()) + " bytes were received: update broken");
            updateBroken = true;
        } else {
            update.bytes.insert(update.bytes.end(), p + 6, p + n);
        }
        answer = true;
        replyType = code::DataFragmentAck;
        break;
    }
    case code::CommitUpdate:
        if (!updateActive || n != 8)
            break;
        updateActive = false;
        update.committedSize = getU32(p);
        update.committedCrc = getU32(p + 4);
        update.confirmed = !updateBroken && update.bytes.size() >= 8 &&
                           update.committedSize == update.bytes.size() - 8 &&
                           crc32(std::span(update.bytes).subspan(8)) == update.committedCrc;
        if (f.refuseCommit)
            update.confirmed = false;
        // A failed check gets no answer: the PC reports the confirmation as failed.
        answer = update.confirmed;
        replyType = code::CommitUpdateAck;
        break;
    case code::ReqState:
        if (n != 1)
            break;
        // Nothing on the PC reads these; they mirror the simulation so that they are reproducible.
        answer = true;
        replyType = code::VelsaState;
        putU32(payload, opt.serial);
        putU32(payload, (updateActive ? 0x1u : 0u) | (canOpen ? 0x2u : 0u));
        putU32(payload, static_cast<std::uint32_t>(diagPolls));
        break;
    case code::Restart:
        // Nothing in progress survives a restart.
        updateActive = false;
        canOpen = false;
        player.active = false;
        break;
    default:
        break;
    }

    if (f.hangUpAtRequest > 0 && index >= f.hangUpAtRequest && !hangUp) {
        note("hanging up at request " + std::to_string(index));
        hangUp = true;
    }
    const bool dropped = f.dropNth > 0 && index == f.dropNth;
    const bool wrongType = f.wrongType || (c == code::DiagnosticModeEnable && f.diagWrongAfter > 0 &&
                                           diagPolls > f.diagWrongAfter);
    if (answer && !f.silent && !dropped && !hangUp) {
        if (wrongType) {
            if (c == code::ReqVersion) {
                replyType = code::IdInfo;
                payload.clear();
                putU32(payload, opt.serial);
            } else {
                replyType = code::Text;
                payload = textPayload("?");
            }
        }
        Bytes frame = f.oversized ? buildFrameAnnouncing(replyType, payload, kOversizedLength)
                                  : buildFrame(replyType, payload);
        if (f.cutShort)
            frame.resize(frame.size() / 2);
        if (f.garbageBefore)
            frame.insert(frame.begin(), kGarbage.begin(), kGarbage.end());
        schedule(std::move(frame), f, now);
    }
    changed();
}

void VirtualController::Impl::handleCommand(const std::string& command, Clock::time_point now) {
    std::lock_guard lk(m);
    canCmds.push_back(command);
    note("can command " + command);
    const Faults f = opt.faults;
    std::string answer = "\a"; // SLCAN's error answer
    if (command == "V") {
        answer = "V1013\r";
    } else if (command == "v") {
        answer = "vSTM32\r";
    } else if (command.size() == 2 && command[0] == 'S' && command[1] >= '0' && command[1] <= '8') {
        answer = "\r";
    } else if (command == "O") {
        answer = "\r";
        if (!canOpen) {
            canOpen = true;
            player.begin(opt.can.logFile.empty() ? nullptr : canLog, opt.can, now);
            if (!opt.can.logFile.empty() && !canLog)
                player.active = false; // the log could not be read: nothing to relay
        }
    } else if (command == "C") {
        answer = "\r";
        canOpen = false;
        player.active = false;
    }
    const bool muted = f.canMuteNth > 0 && canCmds.size() == static_cast<std::size_t>(f.canMuteNth);
    if (!f.silent && !muted)
        schedule(Bytes(answer.begin(), answer.end()), f, now);
    changed();
}

// Called with m held.
void VirtualController::Impl::schedule(Bytes bytes, const Faults& f, Clock::time_point now) {
    pending.push_back(Pending{now + f.delay + f.lateBy, std::move(bytes)});
    outstanding = pending.size() + backlog();
}

void VirtualController::Impl::releaseDue(Clock::time_point now) {
    // In order: a reply never overtakes an earlier one.
    while (!pending.empty() && pending.front().due <= now) {
        out.insert(out.end(), pending.front().bytes.begin(), pending.front().bytes.end());
        pending.pop_front();
    }
}

std::optional<Clock::time_point> VirtualController::Impl::canDue(Clock::time_point now) {
    // Nothing to send, waiting for the PC to read (POLLOUT), or behind a delayed answer.
    if (!player.active || backlog() >= kCanBacklog || !pending.empty())
        return std::nullopt;
    {
        std::lock_guard lk(m);
        if (opt.faults.silent)
            return std::nullopt; // setFaults wakes us
    }
    auto next = player.peek();
    if (!next)
        return std::nullopt;
    if (!player.realTime)
        return now;
    return player.base + std::chrono::microseconds(next->first);
}

void VirtualController::Impl::playCan(Clock::time_point now) {
    // One output line: frames never overtake an answer that is still held back (Faults::delay).
    if (!player.active || !pending.empty())
        return;
    {
        std::lock_guard lk(m);
        if (opt.faults.silent || !canOpen)
            return;
    }
    while (backlog() < kCanBacklog) {
        auto next = player.peek();
        if (!next) {
            player.active = false;
            break;
        }
        if (player.realTime) {
            const auto due = player.base + std::chrono::microseconds(next->first);
            if (due > now)
                break;
            if (now - due > kCanLateSlack)
                player.base += now - due;
        }
        const auto stamp = static_cast<std::uint16_t>((next->first / 1000) & 0xFFFF);
        const std::string line = formatFrameLine(next->second, stamp);
        out.insert(out.end(), line.begin(), line.end());
        player.advance(next->first);
    }
}

void VirtualController::Impl::flush() {
    while (outHead < out.size()) {
        ssize_t n = ::write(master, out.data() + outHead, out.size() - outHead);
        if (n > 0) {
            outHead += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // full (EAGAIN): poll for POLLOUT
    }
    if (outHead == out.size()) {
        out.clear();
        outHead = 0;
    } else if (outHead > 65536) {
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outHead));
        outHead = 0;
    }
}

// ---------------------------------------------------------------------------------------------

VirtualController::VirtualController(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

VirtualController::~VirtualController() {
    stop();
}

bool VirtualController::start() {
    Impl& d = *impl_;
    if (d.thread.joinable()) {
        d.err = "already running";
        return false;
    }
    d.err.clear();
    auto fail = [&](const std::string& what) {
        d.err = what;
        closeFd(d.master);
        closeFd(d.slave);
        closeFd(d.wakeRead);
        closeFd(d.wakeWrite);
        return false;
    };

    if (!d.opt.can.logFile.empty()) {
        std::string why;
        auto log = loadCandumpLog(d.opt.can.logFile, &why);
        if (!log)
            return fail("cannot read the CAN log " + why);
        std::lock_guard lk(d.m);
        d.canLog = std::make_shared<const std::vector<CanFrame>>(std::move(*log));
    }

    d.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (d.master < 0)
        return fail(std::string("posix_openpt: ") + std::strerror(errno));
    ::fcntl(d.master, F_SETFD, FD_CLOEXEC);
    if (::grantpt(d.master) != 0 || ::unlockpt(d.master) != 0)
        return fail(std::string("grantpt/unlockpt: ") + std::strerror(errno));
    char name[256];
    if (::ptsname_r(d.master, name, sizeof name) != 0)
        return fail(std::string("ptsname: ") + std::strerror(errno));
    d.path = name;

    // Held for the controller's life: the master never sees a hang-up between the PC's opens, and
    // replies written while the PC has the port closed wait in the queue, as on a real port.
    d.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d.slave < 0)
        return fail(d.path + ": " + std::strerror(errno));
    termios tio{};
    if (::tcgetattr(d.slave, &tio) != 0)
        return fail(std::string("tcgetattr: ") + std::strerror(errno));
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(d.slave, TCSANOW, &tio) != 0)
        return fail(std::string("tcsetattr: ") + std::strerror(errno));

    int flags = ::fcntl(d.master, F_GETFL);
    if (flags < 0 || ::fcntl(d.master, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(std::string("fcntl: ") + std::strerror(errno));

    int pipeFds[2];
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    d.wakeRead = pipeFds[0];
    d.wakeWrite = pipeFds[1];

    if (!d.opt.symlink.empty()) {
        struct stat st {};
        if (::lstat(d.opt.symlink.c_str(), &st) == 0) {
            // A link left behind by an earlier run is replaced; anything else is not ours to remove.
            if (!S_ISLNK(st.st_mode))
                return fail(d.opt.symlink + ": exists and is not a symbolic link");
            ::unlink(d.opt.symlink.c_str());
        }
        if (::symlink(d.path.c_str(), d.opt.symlink.c_str()) != 0)
            return fail(d.opt.symlink + ": " + std::strerror(errno));
        d.linkMade = d.opt.symlink;
    }

    d.in.clear();
    d.out.clear();
    d.outHead = 0;
    d.pending.clear();
    d.player = Player{};
    d.hangUp = false;
    d.stopping = false;
    d.startedAt = Clock::now();
    {
        std::lock_guard lk(d.m);
        d.isRunning = true;
        d.canOpen = false;
        d.changed();
    }
    d.thread = std::thread([&d] { d.serve(); });
    return true;
}

void VirtualController::stop() {
    Impl& d = *impl_;
    if (d.thread.joinable()) {
        d.stopping = true;
        d.wake();
        d.thread.join();
    }
    closeFd(d.master);
    closeFd(d.slave);
    closeFd(d.wakeRead);
    closeFd(d.wakeWrite);
    if (!d.linkMade.empty()) {
        // Only our own link: someone may have pointed the name elsewhere meanwhile.
        char target[512];
        ssize_t n = ::readlink(d.linkMade.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == d.path)
            ::unlink(d.linkMade.c_str());
        d.linkMade.clear();
    }
    std::lock_guard lk(d.m);
    if (d.isRunning || d.canOpen) {
        d.isRunning = false;
        d.canOpen = false;
        d.changed();
    }
}

bool VirtualController::running() const {
    std::lock_guard lk(impl_->m);
    return impl_->isRunning;
}

const std::string& VirtualController::portPath() const {
    return impl_->path;
}
const std::string& VirtualController::error() const {
    return impl_->err;
}

void VirtualController::setSerial(std::uint32_t serial) {
    std::lock_guard lk(impl_->m);
    impl_->opt.serial = serial;
    impl_->changed();
}

void VirtualController::setVersionText(const std::string& text) {
    std::lock_guard lk(impl_->m);
    impl_->opt.versionText = text;
    impl_->changed();
}

void VirtualController::setSettings(const std::string& text) {
    std::lock_guard lk(impl_->m);
    impl_->opt.settings = text;
    impl_->changed();
}

std::string VirtualController::settings() const {
    std::lock_guard lk(impl_->m);
    return impl_->opt.settings;
}

void VirtualController::setFaults(const Faults& faults) {
    {
        std::lock_guard lk(impl_->m);
        impl_->opt.faults = faults;
        impl_->changed();
    }
    impl_->wake(); // a CAN stream paused by `silent` may go on
}

void VirtualController::setCanSource(const CanSource& source) {
    std::shared_ptr<const std::vector<CanFrame>> log;
    if (!source.logFile.empty()) {
        // Read outside the lock; an unreadable log leaves the channel with nothing to relay.
        if (auto frames = loadCandumpLog(source.logFile))
            log = std::make_shared<const std::vector<CanFrame>>(std::move(*frames));
    }
    std::lock_guard lk(impl_->m);
    impl_->opt.can = source;
    impl_->canLog = std::move(log);
    impl_->changed();
}

std::vector<ReceivedFrame> VirtualController::received() const {
    std::lock_guard lk(impl_->m);
    return impl_->frames;
}

std::size_t VirtualController::requestCount() const {
    std::lock_guard lk(impl_->m);
    return impl_->frames.size();
}

std::vector<std::string> VirtualController::canCommands() const {
    std::lock_guard lk(impl_->m);
    return impl_->canCmds;
}

bool VirtualController::canChannelOpen() const {
    std::lock_guard lk(impl_->m);
    return impl_->canOpen;
}

int VirtualController::diagnosticPolls() const {
    std::lock_guard lk(impl_->m);
    return impl_->diagPolls;
}

Update VirtualController::lastUpdate() const {
    std::lock_guard lk(impl_->m);
    return impl_->update;
}

std::vector<std::uint32_t> VirtualController::fragmentOffsets() const {
    std::lock_guard lk(impl_->m);
    return impl_->offsets;
}

std::size_t VirtualController::discardedBytes() const {
    std::lock_guard lk(impl_->m);
    return impl_->discarded;
}

bool VirtualController::quiet() const {
    std::lock_guard lk(impl_->m);
    return impl_->outstanding == 0;
}

bool VirtualController::waitForImpl(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lk(impl_->m);
    for (;;) {
        const std::uint64_t seen = impl_->changes;
        // pred may call the accessors, which take the lock themselves.
        lk.unlock();
        if (pred())
            return true;
        lk.lock();
        if (!impl_->cv.wait_until(lk, deadline, [&] { return impl_->changes != seen; })) {
            lk.unlock();
            return pred();
        }
    }
}

} // namespace velsa::sim
