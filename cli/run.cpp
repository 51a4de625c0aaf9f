#include "cli/commands.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <sstream>

namespace velsa::cli {

namespace {

// What was wrong with the command line. A word that names no command is only "A subcommand is
// required" to the parser, as the requirements are checked before what is left over.
std::string usageError(const CLI::App& app, const CLI::ParseError& e) {
    if (!dynamic_cast<const CLI::RequiredError*>(&e))
        return e.what();
    const CLI::App* at = &app;
    std::string path;
    while (!at->get_subcommands().empty()) {
        at = at->get_subcommands().front();
        path += at->get_name() + " ";
    }
    if (at->get_require_subcommand_min() == 0)
        return e.what();
    // Whatever a command did not take ends up with the top, the commands falling through to it.
    const std::vector<std::string> left = app.remaining(true);
    for (const auto& word : left) {
        if (!word.empty() && word.front() != '-')
            return "unknown command: " + path + word;
    }
    if (!left.empty())
        return CLI::ExtrasError(left).what();
    return e.what();
}

// A number from `low` to `high`, refused in a short message (CLI11's own ranges print the limits
// of a double in all their digits).
CLI::Validator within(double low, double high) {
    const auto text = [](double v) {
        std::ostringstream s;
        s.precision(15);
        s << v;
        return s.str();
    };
    const std::string range = text(low) + " to " + text(high);
    return CLI::Validator(
        [low, high, range](std::string& input) -> std::string {
            double v = 0;
            if (!CLI::detail::lexical_cast(input, v) || !(v >= low && v <= high))
                return input + " is not a number from " + range;
            return std::string();
        },
        "NUMBER " + range);
}

} // namespace

int run(int argc, const char* const* argv, Io& io) {
    CLI::App app{"Service tool for the Velsa GSM car-alarm and engine-start controller", "velsa"};
    app.require_subcommand(1);
    // Options a command does not know go up to the command above it, so the global ones may stand
    // before or after the command at any depth. Subcommands take this over as they are added.
    app.fallthrough();
    app.set_version_flag("--version", std::string("velsa ") + VELSA_VERSION);

    Options o;
    app.add_option("-p,--port", o.port, "Port: a device path or a port name (ttyACM0, COM5)");
    app.add_flag(
        "--json", o.json,
        "Machine-readable output (ports, find, info, settings show, settings diff, dbc show, can compare; "
        "JSON "
        "lines for ports --watch and station)");
    app.add_flag("-q,--quiet", o.quiet, "No progress output");

    auto* ports = app.add_subcommand("ports", "List the serial ports the utility offers");
    bool watchPorts = false;
    ports->add_flag("--watch", watchPorts,
                    "Then print a line for each port that comes or goes, until Ctrl+C");

    std::vector<std::string> findPorts;
    auto* find =
        app.add_subcommand("find", "Find the controller on the given ports or on every port, and store it");
    find->add_option("PORT", findPorts, "Ports to try, in order");

    auto* info = app.add_subcommand("info", "Show the controller's serial number, type, version and build");

    int diagInterval = 500;
    int diagCount = 0;
    auto* diag = app.add_subcommand("diag", "Poll the controller's diagnostic text");
    diag->add_option("--interval", diagInterval, "Milliseconds between polls")->check(CLI::Range(1, 3600000));
    diag->add_option("--count", diagCount, "Stop after N polls, answered or not")
        ->check(CLI::Range(1, 1 << 30));
    std::string diagCsv;
    diag->add_option("--csv", diagCsv, "Also record every poll to a CSV file (UTF-8, for a spreadsheet)");

    CanArgs canArgs;
    auto* can = app.add_subcommand("can", "Open the CAN channel and print the frames as a candump log");
    can->add_option("--bitrate", canArgs.bitrate, "Bit rate in kbit/s (default 500)")
        ->check(CLI::IsMember({10, 20, 50, 100, 125, 250, 500, 800, 1000}));
    can->add_option("--count", canArgs.count, "Stop after N frames")->check(within(1, 1 << 30));
    // A year at most: the end of the run is a time point that must not overflow.
    can->add_option("--duration", canArgs.duration, "Stop after S seconds")->check(within(0.001, 31536000));
    can->add_option("--changes", canArgs.changes, "Only frames that change a watched bit under this filter")
        ->check(CLI::IsMember({"bit", "byte"}));
    can->add_option_function<std::string>(
        "--log",
        [&canArgs](const std::string& file) {
            canArgs.log = file;
            canArgs.logGiven = true;
        },
        "Play a CAN log (candump, PCAN-View, Vector, python-can or SavvyCAN CSV) instead of opening the "
        "channel");
    can->add_option("--speed", canArgs.speed,
                    "With --log: X times the recorded pace (default: as fast as possible)")
        ->check(within(0.001, 1000));
    auto* canDbc =
        can->add_option("--dbc", canArgs.dbc, "After each frame, the signals of this DBC file that changed");
    auto* canCsv = can->add_option("--csv", canArgs.csv,
                                   "With --dbc: also write the decoded signals to a CSV file (UTF-8, for a "
                                   "spreadsheet)");
    canCsv->needs(canDbc);
    can->add_option("--signals", canArgs.signals,
                    "With --csv: the columns, MESSAGE.SIGNAL,... (default: all)")
        ->delimiter(',')
        ->needs(canCsv);
    std::string skeletonLog;
    std::string skeletonOutput;
    auto* canSkeleton =
        can->add_subcommand("skeleton", "A skeleton DBC of a CAN log: every identifier as a "
                                        "message with its length and mean period, no signals");
    canSkeleton->add_option("LOG", skeletonLog, "CAN log (any format --log reads)")->required();
    canSkeleton->add_option("-o,--output", skeletonOutput,
                            "Write the DBC to this file instead of printing it");

    std::string convertIn;
    std::string convertOut;
    bool convertForce = false;
    auto* canConvert = can->add_subcommand(
        "convert", "Write a CAN log again in the format of OUT's extension (.log, .trc, .asc, .blf, .csv)");
    canConvert->add_option("IN", convertIn, "CAN log")->required();
    canConvert->add_option("OUT", convertOut, "The log to write")->required();
    canConvert->add_flag("--force", convertForce, "Replace OUT when it exists");

    std::string compareBase;
    std::string compareAction;
    auto* canCompare = can->add_subcommand(
        "compare", "What changed when something was done: identifiers only in one log, and the bits "
                   "whose value in ACTION was never seen in BASE");
    canCompare->add_option("BASE", compareBase, "Log recorded while nothing was done")->required();
    canCompare->add_option("ACTION", compareAction, "Log recorded while it was done")->required();

    std::string dbcFile;
    auto* dbc = app.add_subcommand("dbc", "Read DBC files (CAN messages and signals)");
    dbc->require_subcommand(1);
    auto* dbcShow = dbc->add_subcommand("show", "List the messages and signals of a DBC file");
    dbcShow->add_option("FILE", dbcFile, "DBC file")->required();

    auto* settings = app.add_subcommand("settings", "Read, write, show and change the controller's settings");
    settings->require_subcommand(1);

    SettingsReadArgs readArgs;
    auto* sRead = settings->add_subcommand("read", "Read the controller's settings");
    sRead->add_option("-o", readArgs.outFile, "Write a settings file (as the parameter editor saves one)");
    sRead->add_flag("--raw", readArgs.raw, "The controller's text byte for byte, unparsed");

    SettingsWriteArgs writeArgs;
    auto* sWrite = settings->add_subcommand("write", "Write a settings file to the controller");
    sWrite->add_option("FILE", writeArgs.file, "Settings file (code page 1251)")->required();
    sWrite->add_flag("--raw", writeArgs.raw, "Send the file's text as it stands");
    sWrite->add_flag("--force", writeArgs.force, "Send even values that break their rules");
    sWrite->add_flag("--no-verify", writeArgs.noVerify, "Do not read the settings back to check them");

    SettingsWriteArgs restoreArgs;
    auto* sRestore = settings->add_subcommand(
        "restore", "Write a settings backup back to the controller (the newest of its serial number)");
    sRestore->add_option("FILE", restoreArgs.file,
                         "Backup file; without it the newest backup of the controller");
    sRestore->add_flag("--force", restoreArgs.force, "Send even values that break their rules");
    sRestore->add_flag("--no-verify", restoreArgs.noVerify, "Do not read the settings back to check them");

    std::string diffFile;
    auto* sDiff = settings->add_subcommand(
        "diff", "Show the parameters whose value in FILE differs from the controller's (exit 1 when any)");
    sDiff->add_option("FILE", diffFile, "Settings file (code page 1251)")->required();

    std::string showFile;
    auto* sShow =
        settings->add_subcommand("show", "Show every parameter of a settings file or of the controller");
    sShow->add_option("FILE", showFile, "Settings file; without it the controller's settings");

    std::vector<std::string> assignments;
    auto* sSet = settings->add_subcommand("set", "Change settings on the controller");
    sSet->add_option("KEY=VALUE", assignments, "Values to set (enum values by code)")->required();
    bool setNoVerify = false;
    sSet->add_flag("--no-verify", setNoVerify, "Do not read the settings back to check them");

    FirmwareUpdateArgs firmwareArgs;
    auto* firmware = app.add_subcommand("firmware", "Update the controller's firmware");
    firmware->require_subcommand(1);
    auto* fUpdate = firmware->add_subcommand("update", "Upload the built-in firmware (or --image FILE)");
    fUpdate->add_option("--image", firmwareArgs.image, "A firmware file of the same layout");
    fUpdate->add_flag("--force", firmwareArgs.force, "Update even when the controller is not older");
    fUpdate->add_flag("--no-backup", firmwareArgs.noBackup, "Do not save the settings before the update");

    std::string soundImage;
    auto* sound = app.add_subcommand("sound", "Update the controller's sound data");
    sound->require_subcommand(1);
    auto* wUpdate = sound->add_subcommand("update", "Upload the built-in sound image (or --image FILE)");
    wUpdate->add_option("--image", soundImage, "A sound file with its 8-byte header");

    StationArgs stationArgs;
    auto* station = app.add_subcommand(
        "station", "Serve every controller plugged in: backup, updates, a settings template, a report");
    station->add_option("--ports", stationArgs.ports,
                        "Ports to watch: paths or glob patterns (default: every port)");
    station->add_flag("--firmware", stationArgs.firmware, "Update the firmware when older than the image");
    station->add_flag("--sound", stationArgs.sound, "Update the sound data");
    station->add_option("--settings", stationArgs.settings,
                        "A settings template: its keys are written, every other key keeps its value");
    station->add_flag("--force", stationArgs.force, "Update the firmware whatever the controller's version");
    station->add_flag("--again", stationArgs.again, "Serve again a controller already done in this session");
    station->add_option("--jobs", stationArgs.jobs, "At most N runs at once")->check(CLI::Range(1, 1 << 20));
    station->add_option("--report", stationArgs.report, "Append one CSV line per finished run to FILE");
    station->add_option("--once", stationArgs.once, "End after N finished runs")
        ->check(CLI::Range(1, 1 << 30));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        int code = app.exit(e, out, err);
        // --help and --version end successfully; anything else is wrong usage, said in one line.
        if (code == 0) {
            io.out << out.str();
            io.err << err.str();
            return Success;
        }
        io.err << "velsa: " << usageError(app, e) << " (velsa --help shows the usage)\n";
        return Usage;
    }

    try {
        if (*ports)
            return cmdPorts(o, io, watchPorts);
        if (*find)
            return cmdFind(o, io, findPorts);
        if (*info)
            return cmdInfo(o, io);
        if (*diag)
            return cmdDiag(o, io, diagInterval, diagCount, diagCsv);
        if (*canConvert)
            return cmdCanConvert(o, io, convertIn, convertOut, convertForce);
        if (*canSkeleton)
            return cmdCanSkeleton(o, io, skeletonLog, skeletonOutput);
        if (*canCompare)
            return cmdCanCompare(o, io, compareBase, compareAction);
        if (*can)
            return cmdCan(o, io, canArgs);
        if (*dbcShow)
            return cmdDbcShow(o, io, dbcFile);
        if (*sRead)
            return cmdSettingsRead(o, io, readArgs);
        if (*sWrite)
            return cmdSettingsWrite(o, io, writeArgs);
        if (*sRestore)
            return cmdSettingsRestore(o, io, restoreArgs);
        if (*sShow)
            return cmdSettingsShow(o, io, showFile);
        if (*sSet)
            return cmdSettingsSet(o, io, assignments, setNoVerify);
        if (*sDiff)
            return cmdSettingsDiff(o, io, diffFile);
        if (*fUpdate)
            return cmdFirmwareUpdate(o, io, firmwareArgs);
        if (*wUpdate)
            return cmdSoundUpdate(o, io, soundImage);
        if (*station)
            return cmdStation(o, io, stationArgs);
    } catch (const Failure& f) {
        io.err << "velsa: " << f.what() << '\n';
        return f.code();
    }
    return Usage;
}

} // namespace velsa::cli
