// Commands that talk to the controller through the device object, without the parameter model.
#include "cli/commands.h"
#include "cli/device_session.h"
#include "cli/output.h"

#include "platform/port_catalogue.h"
#include "platform/port_monitor.h"
#include "platform/port_store.h"

#include "diag/diag_csv.h"
#include "diag/diag_fields.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ostream>

namespace velsa::cli {

namespace {

nlohmann::ordered_json portJson(const platform::PortInfo& p) {
    auto orNull = [](const std::string& text) {
        return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
    };
    auto id = [](const std::optional<std::uint16_t>& v) {
        return v ? nlohmann::ordered_json(platform::usbIdText(*v)) : nlohmann::ordered_json();
    };
    return {{"path", p.path},      {"description", p.description}, {"vid", id(p.vid)},
            {"pid", id(p.pid)},    {"serial", orNull(p.serial)},   {"by_id", orNull(p.by_id)},
            {"present", p.present}};
}

} // namespace

void printPorts(const Options& o, Io& io, const std::vector<platform::PortInfo>& ports) {
    if (o.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& p : ports)
            list.push_back(portJson(p));
        io.out << list.dump(2) << '\n';
        return;
    }
    for (const auto& p : ports)
        io.out << p.path << '\t' << p.description << '\n';
}

void printPortChanges(const Options& o, Io& io, const std::vector<platform::PortChange>& changes) {
    for (const auto& c : changes) {
        const bool added = c.kind == platform::PortChange::Kind::Added;
        if (o.json) {
            nlohmann::ordered_json j = {{"event", added ? "added" : "removed"}};
            j.update(portJson(c.port));
            io.out << j.dump() << '\n';
        } else if (added) {
            io.out << "+ " << c.port.path << '\t' << c.port.description << '\n';
        } else {
            io.out << "- " << c.port.path << '\n';
        }
    }
    io.out.flush();
}

int cmdPorts(const Options& o, Io& io, bool watch) {
    if (!watch) {
        printPorts(o, io, platform::listSerialPorts());
        return Success;
    }
    platform::PortMonitor monitor(platform::makeSystemPortEvents());
    if (o.json) {
        // Every line one JSON object: the ports already there come as added.
        std::vector<platform::PortChange> present;
        for (const auto& p : monitor.ports())
            if (p.present)
                present.push_back({platform::PortChange::Kind::Added, p});
        printPortChanges(o, io, present);
    } else {
        printPorts(o, io, monitor.ports());
    }
    io.out.flush();
    monitor.setListener(
        [&](const std::vector<platform::PortChange>& changes) { printPortChanges(o, io, changes); });
    if (!o.quiet)
        io.err << "watching the serial ports; Ctrl+C ends" << std::endl;
    followPortEvents(monitor);
    return Success;
}

int cmdFind(const Options& o, Io& io, const std::vector<std::string>& given) {
    const std::vector<std::string> candidates = given.empty() ? platform::scanCandidates() : given;
    DeviceSession session(resolvePort(o));
    auto found = session.find(candidates);
    if (!found)
        throw Failure(DeviceFailed, "device not found");
    if (!found->stored)
        io.err << "velsa: warning: could not store the port in " << platform::PortStore::location() << '\n';
    if (o.json) {
        nlohmann::ordered_json j = {{"port", found->port},
                                    {"type", toTerminal(found->type)},
                                    {"version", toTerminal(found->version)},
                                    {"serial", found->serial}};
        io.out << j.dump(2) << '\n';
    } else {
        io.out << found->port << '\t' << toTerminal(shownDeviceType(found->type)) << '\t'
               << toTerminal(found->version) << '\t' << found->serial << '\n';
    }
    return Success;
}

int cmdInfo(const Options& o, Io& io) {
    DeviceSession session(resolvePort(o));
    std::uint32_t serial = session.readSerial();
    VersionParts v = session.readVersion();
    if (o.json) {
        nlohmann::ordered_json j = {{"port", session.port()},
                                    {"serial", serial},
                                    {"type", toTerminal(v.type)},
                                    {"version", toTerminal(v.version)},
                                    {"build", toTerminal(v.remainder)}};
        io.out << j.dump(2) << '\n';
        return Success;
    }
    io.out << "port: " << session.port() << '\n'
           << "serial: " << serial << '\n'
           << "type: " << toTerminal(shownDeviceType(v.type)) << '\n'
           << "version: " << toTerminal(v.version) << '\n'
           << "build: " << toTerminal(v.remainder) << '\n';
    return Success;
}

namespace {

std::int64_t unixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int cmdDiag(const Options& o, Io& io, int intervalMs, int count, const std::string& csvFile) {
    // The log is opened first: a file that cannot be written costs the controller nothing.
    diag::CsvRecorder csv;
    if (!csvFile.empty() && !csv.open(csvFile, steadyMs()))
        throw Failure(BadInput, csv.error());
    auto record = [&](bool answered, const std::string& text) {
        if (!csv.isOpen())
            return;
        const auto fields = answered ? diag::readFields(text) : std::vector<diag::Field>();
        if (!csv.write(unixMs(), steadyMs(), answered ? &fields : nullptr)) {
            io.err << "velsa: " << csv.error() << " (recording stopped)\n";
            csv.close();
        }
    };
    DeviceSession session(resolvePort(o));
    // Polls are counted whether answered or not (as ping -c counts what it sends), so that a
    // controller that stops answering cannot make a counted run endless.
    int polls = 0;
    bool anyFailed = false;
    while (!interrupted()) {
        std::string text;
        const int result = session.pollDiagnostics(text);
        ++polls;
        record(result == kResultOk, text);
        if (result == kResultOk) {
            io.out << toTerminal(text) << '\n';
            io.out.flush();
        } else if (polls == 1) {
            // Nothing heard yet: a wrong port or no controller, not a moment's silence.
            session.close();
            throw Failure(DeviceFailed, session.describe(result));
        } else if (!interrupted()) {
            io.err << "velsa: " << session.describe(result) << '\n';
            anyFailed = true;
        }
        if (count > 0 && polls >= count)
            break;
        if (sleepInterruptibly(intervalMs))
            break;
    }
    session.close();
    if (csv.isOpen() && !csv.close())
        io.err << "velsa: " << csv.error() << '\n';
    return anyFailed ? DeviceFailed : Success;
}

int cmdSettingsRead(const Options& o, Io& io, const SettingsReadArgs& a) {
    if (!a.raw)
        return cmdSettingsReadParsed(o, io, a);
    if (!a.outFile.empty())
        checkOutputFile(a.outFile);
    DeviceSession session(resolvePort(o));
    std::string text = session.readSettings();
    if (!a.outFile.empty()) {
        writeFileAtomically(a.outFile, text);
        return Success;
    }
    io.out << text;
    return Success;
}

int cmdSettingsWrite(const Options& o, Io& io, const SettingsWriteArgs& a) {
    if (!a.raw)
        return cmdSettingsWriteParsed(o, io, a);
    std::string text = readWholeFile(a.file);
    // The text travels NUL-terminated: it ends at a NUL, as it would on the controller.
    if (auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    checkSendable(text);
    DeviceSession session(resolvePort(o));
    session.writeSettings(text);
    if (!a.noVerify) {
        if (const int code = verifyAfterWrite(session, io, text); code != Success)
            return code;
    }
    io.err << "settings written\n";
    return Success;
}

} // namespace velsa::cli
