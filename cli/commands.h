#pragma once
// The commands of the velsa tool. Each returns an exit code or throws Failure.
#include "can/dbc/dbc.h"
#include "cli/cli_support.h"
#include "platform/port_monitor.h"

#include <string>
#include <vector>

namespace velsa::cli {

// The port list; with watch, then a line for each port that comes or goes until interrupted.
int cmdPorts(const Options& o, Io& io, bool watch);
// The list as `ports` prints it.
void printPorts(const Options& o, Io& io, const std::vector<platform::PortInfo>& ports);
// "+ PATH<TAB>DESCRIPTION" / "- PATH", or one JSON object a line with "event".
void printPortChanges(const Options& o, Io& io, const std::vector<platform::PortChange>& changes);
int cmdFind(const Options& o, Io& io, const std::vector<std::string>& ports);
int cmdInfo(const Options& o, Io& io);
int cmdDiag(const Options& o, Io& io, int intervalMs, int count, const std::string& csvFile = {});

struct CanArgs {
    int bitrate = 500;     // kbit/s
    int count = 0;         // frames to print; 0: no limit
    double duration = 0;   // seconds; 0: no limit
    std::string changes;   // "", "bit" or "byte"
    std::string log;       // a CAN log to play instead of the channel
    bool logGiven = false; // --log was given (an empty name is refused, not the channel opened)
    double speed = 0;      // with log: times the recorded pace; 0: as fast as possible
    std::string dbc;       // a DBC file whose signals are printed after each frame
    std::string csv;       // with dbc: the decoded signals written for a spreadsheet
    // With csv: the MESSAGE.SIGNAL columns; empty for every signal.
    std::vector<std::string> signals;
};
int cmdCan(const Options& o, Io& io, const CanArgs& a);
// A skeleton DBC of a CAN log: printed, or written to `output`.
int cmdCanSkeleton(const Options& o, Io& io, const std::string& log, const std::string& output);
// The frames of the log `in` that the adapter carries, written to `out` in the format its
// extension names; an existing `out` is replaced only with `force`, never when it is `in`.
int cmdCanConvert(const Options& o, Io& io, const std::string& in, const std::string& out, bool force);
// What changed between two logs: identifiers only in one of them, and the bits ACTION shows in a
// value BASE never had.
int cmdCanCompare(const Options& o, Io& io, const std::string& base, const std::string& action);

int cmdDbcShow(const Options& o, Io& io, const std::string& file);
// Reads a DBC file given on the command line; a refused one throws Failure(BadInput) with
// "FILE:LINE: what was expected". Its warnings go to stderr, "velsa: FILE:LINE: warning: ...".
can::dbc::Database loadDbcArgument(Io& io, const std::string& file);

struct SettingsReadArgs {
    std::string outFile;
    bool raw = false;
};
int cmdSettingsRead(const Options& o, Io& io, const SettingsReadArgs& a);

struct SettingsWriteArgs {
    std::string file; // for restore: empty for the newest backup of the controller's serial number
    bool raw = false;
    bool force = false;
    bool noVerify = false; // skip reading the settings back after the write
};
int cmdSettingsWrite(const Options& o, Io& io, const SettingsWriteArgs& a);
int cmdSettingsRestore(const Options& o, Io& io, const SettingsWriteArgs& a);
int cmdSettingsShow(const Options& o, Io& io, const std::string& file);
int cmdSettingsSet(const Options& o, Io& io, const std::vector<std::string>& assignments, bool noVerify);
int cmdSettingsDiff(const Options& o, Io& io, const std::string& file);

struct FirmwareUpdateArgs {
    std::string image; // a firmware file; empty for the built-in image
    bool force = false;
    bool noBackup = false; // no settings backup before the update
};
int cmdFirmwareUpdate(const Options& o, Io& io, const FirmwareUpdateArgs& a);
int cmdSoundUpdate(const Options& o, Io& io, const std::string& imageFile);

struct StationArgs {
    std::vector<std::string> ports; // paths or patterns; empty: the catalogue
    bool firmware = false;
    bool sound = false;
    bool force = false;
    bool again = false;
    std::string settings; // the template
    std::string report;
    int jobs = 0; // 0: no bound
    int once = 0; // 0: no end
};
int cmdStation(const Options& o, Io& io, const StationArgs& a);

// The whole tool: parses argv and runs one command. Used by main() and by the tests.
int run(int argc, const char* const* argv, Io& io);

} // namespace velsa::cli
