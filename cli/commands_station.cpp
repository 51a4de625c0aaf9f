// velsa station: the station layer with a loop that prints its events, as a live table on a
// terminal, as tab-separated lines otherwise, or as JSON lines.
#include "cli/commands.h"

#include "app/core/basic_ui_loop.h"
#include "app/station/station.h"
#include "platform/port_monitor.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ostream>

namespace velsa::cli {

namespace {

namespace st = app::station;

// How often the live table is drawn again at most, for progress alone.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// How often the loop looks at Ctrl+C while nothing happens.
constexpr auto kInterruptCheck = std::chrono::milliseconds(100);

class PrintingView : public st::StationView {
public:
    PrintingView(const Options& o, Io& io, bool table) : o_(o), io_(io), table_(table) {}

    void attach(const st::Station& station) { station_ = &station; }

    void stationEvent(const st::StationEvent& e) override {
        if (o_.json) {
            printJson(e);
        } else if (table_) {
            dirty_ = true;
            if (e.kind != st::StationEvent::Kind::Progress)
                draw();
            else
                flush();
        } else {
            printLine(e);
        }
    }

    void reportFailed(const st::Reason& reason) override { io_.err << "velsa: " << reason.en << std::endl; }

    // Draws what changed since the last drawing, at most every kRedrawInterval.
    void flush() {
        const auto now = std::chrono::steady_clock::now();
        if (dirty_ && now - lastDraw_ >= kRedrawInterval)
            draw();
    }

    void finish() {
        if (table_ && !o_.json)
            draw();
    }

    // Something else was written to the terminal: the table starts again below it.
    void interrupted() {
        if (table_ && !o_.json) {
            drawn_ = 0;
            draw();
        }
    }

private:
    void printLine(const st::StationEvent& e) {
        if (e.kind == st::StationEvent::Kind::Progress)
            return;
        io_.out << e.port << '\t' << e.serial << '\t' << st::eventWord(e.kind) << '\t';
        if (e.kind == st::StationEvent::Kind::Step) {
            io_.out << st::stepWord(e.step);
        } else if (e.kind == st::StationEvent::Kind::Finished) {
            io_.out << st::resultWord(e.result);
            if (e.result == st::Result::Failed)
                io_.out << ": " << st::stepWord(e.step) << ": " << e.reason;
        }
        io_.out << std::endl;
    }

    void printJson(const st::StationEvent& e) {
        using json = nlohmann::ordered_json;
        const bool finished = e.kind == st::StationEvent::Kind::Finished;
        const bool hasStep = e.kind == st::StationEvent::Kind::Step ||
                             e.kind == st::StationEvent::Kind::Progress ||
                             (finished && e.result == st::Result::Failed);
        json line = {{"time", st::localTimeText(e.time)},
                     {"port", e.port},
                     {"serial", e.serial.empty() ? json() : json(std::stoull(e.serial))},
                     {"event", st::eventWord(e.kind)},
                     {"step", hasStep ? json(st::stepWord(e.step)) : json()},
                     {"percent", e.percent >= 0 ? json(e.percent) : json()},
                     {"result", finished ? json(st::resultWord(e.result)) : json()},
                     {"reason", finished && e.result == st::Result::Failed ? json(e.reason) : json()}};
        io_.out << line.dump() << std::endl;
    }

    // One line per port, drawn over the previous drawing.
    void draw() {
        if (!station_)
            return;
        const auto rows = station_->rows();
        std::string text;
        if (drawn_ > 0)
            text += "\x1b[" + std::to_string(drawn_) + "F";
        std::size_t width = 4;
        for (const auto& r : rows)
            width = std::max(width, r.port.size());
        auto cell = [](std::string s, std::size_t w) {
            if (s.size() < w)
                s.append(w - s.size(), ' ');
            return s;
        };
        for (const auto& r : rows) {
            std::string state;
            if (r.running) {
                state = stepOf(r);
                if (r.percent >= 0) {
                    state += ' ';
                    state += std::to_string(r.percent);
                    state += '%';
                }
            } else {
                state = r.resultWord;
                if (!r.reasonText.empty())
                    state += ": " + r.reasonText;
            }
            text += "\x1b[2K" + fitted(cell(r.port, width) + "  " + cell(r.serial, 10) + "  " + state) + "\n";
        }
        drawn_ = static_cast<int>(rows.size());
        dirty_ = false;
        lastDraw_ = std::chrono::steady_clock::now();
        io_.out << text << std::flush;
    }

    // A line longer than the terminal would wrap, and the next drawing would go up too few lines.
    std::string fitted(std::string line) const {
        const int columns = io_.outIsTerminal ? terminalColumns() : 0;
        if (columns <= 1)
            return line;
        const std::size_t limit = static_cast<std::size_t>(columns - 1);
        std::size_t shown = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Columns are counted per character, not per byte of UTF-8.
            if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80)
                continue;
            if (shown == limit)
                return line.substr(0, i);
            ++shown;
        }
        return line;
    }

    static std::string stepOf(const st::PortRow& r) { return r.stepWord.empty() ? "waiting" : r.stepWord; }

    const Options& o_;
    Io& io_;
    bool table_;
    const st::Station* station_ = nullptr;
    int drawn_ = 0;
    bool dirty_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

} // namespace

int cmdStation(const Options& o, Io& io, const StationArgs& a) {
    st::StationOptions options;
    options.patterns = a.ports;
    options.firmware = a.firmware;
    options.sound = a.sound;
    options.force = a.force;
    options.again = a.again;
    options.settingsTemplate = a.settings;
    options.report = a.report;
    options.jobs = a.jobs;
    options.once = a.once;

    installInterruptHandler();
    app::BasicUiLoop loop;
    PrintingView view(o, io, io.outIsTerminal);
    st::Station station(loop, view);
    view.attach(station);
    if (auto error = station.start(options)) {
        for (const auto& line : error->lines)
            io.err << "velsa: " << line << '\n';
        return error->kind == st::StartError::Kind::Usage ? Usage : BadInput;
    }
    if (!o.quiet)
        io.err << "station: watching "
               << (a.ports.empty() ? std::string("the USB serial ports")
                                   : std::to_string(a.ports.size()) + " pattern(s)")
               << "; Ctrl+C ends" << std::endl;

    int interrupts = interruptCount();
    int stops = 0;
    while (!station.ended()) {
        loop.runUntil([&] { return station.ended() || interruptCount() != interrupts; }, kInterruptCheck);
        if (io.outIsTerminal && !o.json)
            view.flush();
        // Each Ctrl+C counts, even two that came before the loop looked.
        const int now = interruptCount();
        if (now == interrupts)
            continue;
        for (; interrupts < now; ++interrupts) {
            station.stop();
            if (++stops == 1)
                io.err << "velsa: stopping: no new run starts; updates already sending finish (Ctrl+C again "
                          "stops "
                          "them, which may leave a unit without firmware)"
                       << std::endl;
            else if (stops == 2)
                io.err << "velsa: stopping the updates now: a unit may be left without firmware" << std::endl;
        }
        view.interrupted();
    }
    view.finish();
    const st::StationSummary s = station.summary();
    io.err << "done: " << s.done << ", failed: " << s.failed << ", already done: " << s.alreadyDone
           << std::endl;
    return s.allSucceeded() ? Success : DeviceFailed;
}

} // namespace velsa::cli
