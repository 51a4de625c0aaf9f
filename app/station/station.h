#pragma once
// The service station: every controller plugged into a watched port gets one run on a thread of its
// own (identify, settings backup, firmware, sound, settings template, read-back check), many at
// once, with a report. The station tells a view what happens through events on the UI loop; the
// command-line tool prints them, the station window shows them as rows.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/ui_loop.h"
#include "platform/port_catalogue.h"
#include "platform/port_monitor.h"

namespace velsa::app::station {

// The steps of a run, in their order.
enum class Step { Identify, Backup, Firmware, Sound, Settings, Verify };
// "identify", "backup", "firmware", "sound", "settings", "verify": the words of the tool's output
// and of the report.
const char* stepWord(Step step);

enum class Result { Done, AlreadyDone, Failed };
// "done", "already done", "failed".
const char* resultWord(Result result);

// What became of one part of a run, as the report's columns say it.
enum class Part { Skipped, Updated, Failed };
// "skipped", "updated", "failed".
const char* partWord(Part part);

struct StationOptions {
    // Paths or glob patterns of the ports to watch; empty: every USB port of the catalogue (one with a
    // USB vendor id: a PC's built-in serial ports are no controllers).
    std::vector<std::string> patterns;
    bool firmware = false;        // update the firmware when the controller's version is older than the image
    bool sound = false;           // update the sound data
    bool force = false;           // update the firmware whatever the controller's version
    bool again = false;           // serve a serial number that already finished in this session
    std::string settingsTemplate; // a settings file (UTF-8 path); empty: no settings step
    std::string report;           // the CSV report (UTF-8 path); empty: none
    int jobs = 0;                 // runs at once; 0: no bound
    int once = 0;                 // the station ends after this many finished runs; 0: never

    // Images other than the built-in ones (tests, or files of the same layout); empty: built-in.
    std::vector<std::uint8_t> firmwareImage;
    std::vector<std::uint8_t> soundImage;
    // Where the backups go; empty: the user's backup folder.
    std::filesystem::path backupFolder;
    // The reply time-out of each run's device object (the device's default unless set).
    std::optional<std::chrono::milliseconds> replyTimeout;
    // How often the ports are listed again.
    std::chrono::milliseconds relistInterval{1000};
    // The pause between firmware and sound fragments (the window's pace).
    std::chrono::milliseconds firmwarePace{1};
    std::chrono::milliseconds soundPace{10};
};

// Why a run failed or the station could not start: in the tool's words (English, for the output and
// the report) and in the window's (Russian: whole, and a few words for a table cell). UTF-8.
struct Reason {
    std::string en;
    std::string ru;
    std::string brief; // Russian, short ("нет ответа", "отключён"); ru when empty
};

// The reason of a unit pulled out during its run (the line hung up or the device went).
inline constexpr const char* kUnplugged = "unplugged";

// Something that happened at a port. Texts are UTF-8.
struct StationEvent {
    enum class Kind {
        Started,  // a run began at the port
        Step,     // the run went on to `step`
        Progress, // percent of the step's transfer (at most 5 a second per port, and its end)
        Finished, // the run ended with `result` (and, when it failed, `step` and `reason`)
    };
    Kind kind = Kind::Started;
    std::chrono::system_clock::time_point time;
    std::string port;   // as the pattern or the catalogue names it (a link stays a link)
    std::string serial; // unsigned decimal; empty until known
    Step step = Step::Identify;
    int percent = -1; // Progress: 0..100; else -1
    Result result = Result::Done;
    std::string reason;      // Finished with Failed: why (the tool's words)
    std::string reasonRu;    // the same for the window
    std::string reasonBrief; // and its few words
};

// "started", "step", "progress", "finished".
const char* eventWord(StationEvent::Kind kind);

// What one finished run amounts to: one line of the report.
struct RunRecord {
    std::chrono::system_clock::time_point time; // when it finished
    std::string port;
    std::string serial; // empty when never known
    std::string type;   // UTF-8; empty when never known
    std::string versionBefore;
    std::string versionAfter;
    Part firmware = Part::Skipped;
    Part sound = Part::Skipped;
    Part settings = Part::Skipped;
    Result result = Result::Done;
    std::optional<Step> failedStep; // set when result is Failed
    std::string reason;
    double seconds = 0;
    std::string backup; // the backup file written; empty when none
};

struct StationSummary {
    int done = 0;
    int failed = 0;
    int alreadyDone = 0;
    bool allSucceeded() const { return failed == 0; }
};

// One row of the station window's table: the latest state of a port.
struct PortRow {
    std::string port;
    std::string serial;
    std::string step;    // the step's caption (Russian) while a run goes on; empty otherwise
    int percent = -1;    // -1: no transfer going on
    std::string result;  // the result's caption (Russian) once finished, with the step and the brief reason
    std::string details; // a failed run's step and whole reason (Russian); empty otherwise
    bool running = false;
    // The same in the tool's words: "firmware"; "failed", "done", "already done"; for a failed
    // run the step and the reason ("firmware: fragment 5 of 107 ...").
    std::string stepWord;
    std::string resultWord;
    std::string reasonText;
};

// The view of the station: the tool's printing loop, the station window, a test's recorder. Every
// call comes on the UI thread.
class StationView {
public:
    virtual ~StationView() = default;
    virtual void stationEvent(const StationEvent& event) = 0;
    // A finished run, as the report has it (after its Finished event).
    virtual void runRecorded(const RunRecord&) {}
    // The station ended (stopped and every run over, or --once reached).
    virtual void stationEnded(const StationSummary&) {}
    // A report line could not be written (the runs go on).
    virtual void reportFailed(const Reason& /*reason*/) {}
};

// Why the station cannot start; nothing was touched.
struct StartError {
    enum class Kind { Usage, BadInput } kind = Kind::BadInput;
    std::vector<std::string> lines;   // one line per problem, UTF-8, without a "velsa:" prefix
    std::vector<std::string> linesRu; // the same lines for the window
};

class Station {
public:
    // catalogue: the ports when no pattern is given; events: the system's port events (may be null:
    // then only the re-listing finds ports).
    Station(UiLoop& loop, StationView& view,
            platform::PortMonitor::Catalogue catalogue = platform::listSerialPorts,
            std::unique_ptr<platform::PortEventSource> events = platform::makeSystemPortEvents());
    ~Station(); // stops every run at once (as a second stop()) and waits for them
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Checks the options (jobs, the template and each of its values, the report file) and starts
    // watching the ports. UI thread. nullopt when started.
    std::optional<StartError> start(const StationOptions& options);
    // First call: no new run starts; runs already sending an update finish it. Second call: the
    // updates stop between two fragments too (the unit may be left without firmware). UI thread.
    void stop();
    bool stopping() const;
    // Started and not yet ended.
    bool running() const;
    bool ended() const;
    StationSummary summary() const;
    const StationOptions& options() const;
    // The rows of the ports seen so far, in port order (the natural order of their names, as the
    // catalogue lists them: ttyACM2 before ttyACM10), whatever order their runs report in.
    std::vector<PortRow> rows() const;

    // The port events' descriptor for a loop to watch (-1: none), and a window's way to hand the
    // station its device messages (Windows); the station re-lists the ports either way.
    platform::PortEventSource* events() const;
    void eventsReady();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Local time as ISO 8601 with the offset ("2026-12-13T14:05:09+03:00"): the report's and the
// tool's time.
std::string localTimeText(std::chrono::system_clock::time_point when);

// Reports: the CSV header and one record as a line (RFC 4180, CR LF line end).
std::string reportHeader();
std::string reportLine(const RunRecord& record);

} // namespace velsa::app::station
