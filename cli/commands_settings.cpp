// Settings commands that go through the parameter model: the same loading, rules and file format as the
// parameter editor, so a file or value accepted here is one the editor accepts.
#include "cli/commands.h"
#include "cli/device_session.h"
#include "cli/output.h"

#include "params/parameter_list.h"
#include "params/settings_diff.h"
#include "params/settings_file.h"
#include "params/validation.h"
#include "platform/file_check.h"
#include "safety/backups.h"
#include "safety/verify.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <ostream>

namespace velsa::cli {

using params::Parameter;
using params::ParameterList;
using params::ParameterType;

namespace {

// Maximum text a Settings message can carry (its 16-bit length counts the NUL too).
constexpr std::size_t kMaxSendableText = 65534;

const char* typeWord(ParameterType t) {
    switch (t) {
    case ParameterType::Number:
        return "number";
    case ParameterType::Enum:
        return "enum";
    case ParameterType::String:
        return "string";
    case ParameterType::Float:
        return "float";
    default:
        return "unknown";
    }
}

// The check every written value passes, for the terminal. UTF-8 message, or nullopt when accepted.
std::optional<std::string> checkValue(const ParameterList& list, const Parameter& p,
                                      const std::string& value) {
    if (auto message = params::checkSettingValue(list, p, value))
        return toTerminal(*message);
    return std::nullopt;
}

ParameterList loadModel() {
    ParameterList list;
    if (!list.loadError().empty())
        throw Failure(BadInput, "the parameter description could not be loaded: " + list.loadError());
    return list;
}

// The window's reading rule: the same size limit, and a NUL byte refuses the file.
std::string readSettingsFileOrFail(const std::string& path) {
    std::string text;
    if (auto status = params::readSettingsFile(fileArgument(path), text); !status) {
        std::string message = status.notSettingsText ? path : "cannot read " + path;
        message += ": ";
        message += status.reason;
        throw Failure(BadInput, message);
    }
    return text;
}

void saveSettingsFileOrFail(const std::string& path, const std::string& text) {
    if (auto status = params::saveSettingsFile(fileArgument(path), text); !status)
        throw Failure(BadInput, "cannot write " + path + ": " + status.reason);
}

} // namespace

std::string readWholeFile(const std::string& path) {
    std::string bytes;
    if (auto status = params::readFileBytes(fileArgument(path), bytes); !status)
        throw Failure(BadInput, "cannot read " + path + ": " + status.reason);
    return bytes;
}

void writeFileAtomically(const std::string& path, const std::string& bytes) {
    if (auto status = params::replaceFileAtomically(fileArgument(path), bytes); !status)
        throw Failure(BadInput, "cannot write " + path + ": " + status.reason);
}

void checkOutputFile(const std::string& path) {
    if (const std::string why = platform::whyNotAFile(fileArgument(path), platform::FileUse::Write);
        !why.empty())
        throw Failure(BadInput, "cannot write " + path + ": " + why);
}

void checkSendable(const std::string& text) {
    if (text.size() > kMaxSendableText)
        throw Failure(BadInput, "the settings text is " + std::to_string(text.size()) +
                                    " bytes long; at most " + std::to_string(kMaxSendableText) +
                                    " can be sent");
}

int cmdSettingsReadParsed(const Options& o, Io& io, const SettingsReadArgs& a) {
    ParameterList list = loadModel();
    if (!a.outFile.empty())
        checkOutputFile(a.outFile);
    DeviceSession session(resolvePort(o));
    list.parseSettingsText(session.readSettings());
    std::string text = list.formatSettingsText();
    if (!a.outFile.empty()) {
        saveSettingsFileOrFail(a.outFile, text);
        return Success;
    }
    io.out << toTerminal(text);
    return Success;
}

namespace {

// Loads FILE as the window opens a settings file, checks every value as the editor would, writes the
// produced text and checks what the controller kept.
// restoring: "restoring FILE" is said once the file is read, so a file that cannot be read is said
// in the one line of the failure.
int writeCheckedFile(DeviceSession& session, Io& io, const std::string& file, bool force, bool verify,
                     bool restoring = false) {
    ParameterList list = loadModel();
    list.parseSettingsText(readSettingsFileOrFail(file));
    if (restoring)
        io.err << "restoring " << file << '\n';
    bool rejected = false;
    for (const auto& p : list.parameters()) {
        if (auto message = checkValue(list, p, p.value)) {
            io.err << "velsa: " << toTerminal(p.key) << ": " << *message << '\n';
            rejected = true;
        }
    }
    if (rejected && !force)
        return BadInput;
    std::string text = list.formatSettingsText();
    checkSendable(text);
    session.writeSettings(text);
    if (verify) {
        if (const int code = verifyAfterWrite(session, io, text); code != Success)
            return code;
    }
    io.err << "settings written\n";
    return Success;
}

// A value for the terminal: an enum code with its item's text.
std::string shown(const ParameterList& list, const Parameter& p, const std::string& value) {
    return toTerminal(params::shownValue(list, p, value));
}

} // namespace

int verifyAfterWrite(DeviceSession& session, Io& io, const std::string& written) {
    ParameterList list = loadModel();
    const safety::VerifyOutcome check = safety::verifyWrittenSettings(session.device(), list, written);
    if (check.readFailed())
        throw Failure(DeviceFailed,
                      "the controller acknowledged the settings, but reading them back to check "
                      "them failed: " +
                          session.describe(check.readResult));
    for (const auto& d : check.differences) {
        const Parameter& p = *list.parameterAt(d.index);
        io.err << "velsa: " << toTerminal(d.key) << ": written \"" << shown(list, p, d.left)
               << "\", the controller has \"" << shown(list, p, d.right) << "\"\n";
    }
    return check.differences.empty() ? Success : DeviceFailed;
}

void backupBeforeUpdate(DeviceSession& session, Io& io) {
    const std::filesystem::path folder = safety::backupFolder();
    if (folder.empty()) {
        io.err << "velsa: warning: the settings were not backed up (no home folder to keep them in); "
                  "updating anyway\n";
        return;
    }
    ParameterList list;
    const auto outcome = safety::backupSettings(session.device(), list, folder);
    switch (outcome.kind) {
    case safety::BackupOutcome::Kind::Saved:
        io.err << "settings saved to " << outcome.path.string() << '\n';
        break;
    case safety::BackupOutcome::Kind::ReadFailed:
        io.err << "velsa: warning: the settings were not backed up: reading them failed: "
               << session.describe(outcome.result) << "; updating anyway\n";
        break;
    case safety::BackupOutcome::Kind::WriteFailed:
        io.err << "velsa: warning: the settings were not backed up: cannot write in " << outcome.path.string()
               << ": " << outcome.reason << "; updating anyway\n";
        break;
    }
}

int cmdSettingsWriteParsed(const Options& o, Io& io, const SettingsWriteArgs& a) {
    DeviceSession session(resolvePort(o));
    return writeCheckedFile(session, io, a.file, a.force, !a.noVerify);
}

int cmdSettingsRestore(const Options& o, Io& io, const SettingsWriteArgs& a) {
    DeviceSession session(resolvePort(o));
    std::string file = a.file;
    if (file.empty()) {
        const std::uint32_t serial = session.readSerial();
        const std::filesystem::path folder = safety::backupFolder();
        const auto newest = folder.empty() ? std::nullopt : safety::newestBackup(folder, serial);
        if (!newest)
            throw Failure(BadInput,
                          "no settings backup of the controller " + std::to_string(serial) + " in " +
                              (folder.empty() ? std::string("the backups folder") : folder.string()));
        file = newest->string();
    }
    return writeCheckedFile(session, io, file, a.force, !a.noVerify, true);
}

int cmdSettingsShow(const Options& o, Io& io, const std::string& file) {
    ParameterList list = loadModel();
    if (!file.empty()) {
        list.parseSettingsText(readSettingsFileOrFail(file));
    } else {
        DeviceSession session(resolvePort(o));
        list.parseSettingsText(session.readSettings());
    }
    if (o.json) {
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (const auto& p : list.parameters()) {
            all.push_back({{"group", toTerminal(p.group)},
                           {"key", toTerminal(p.key)},
                           {"name", toTerminal(p.name)},
                           {"type", typeWord(p.type)},
                           {"value", toTerminal(p.value)},
                           {"default", toTerminal(p.defaultValue)},
                           {"text", toTerminal(list.displayValue(p.key))},
                           {"modified", !p.isDefault()}});
        }
        io.out << all.dump(2) << '\n';
        return Success;
    }
    for (const auto& p : list.parameters()) {
        io.out << toTerminal(p.group) << '\t' << toTerminal(p.key) << '\t'
               << toTerminal(list.displayValue(p.key)) << '\t' << toTerminal(p.defaultValue) << '\t'
               << (p.isDefault() ? "" : "*") << '\n';
    }
    return Success;
}

int cmdSettingsSet(const Options& o, Io& io, const std::vector<std::string>& assignments, bool noVerify) {
    ParameterList list = loadModel();
    struct Change {
        std::string key;
        std::string value;
    };
    std::vector<Change> changes;
    bool rejected = false;
    // Every value is checked before the controller is asked anything: a bad argument sends nothing.
    for (const auto& assignment : assignments) {
        auto eq = assignment.find('=');
        if (eq == std::string::npos || eq == 0)
            throw Failure(Usage, "expected KEY=VALUE, got \"" + assignment + "\"");
        std::string key = fromTerminal(assignment.substr(0, eq), assignment.substr(0, eq));
        std::string value =
            fromTerminal(assignment.substr(eq + 1), key.empty() ? assignment : assignment.substr(0, eq));
        const Parameter* p = list.parameterAt(list.indexOfKey(key));
        if (!p) {
            io.err << "velsa: " << toTerminal(key) << ": unknown key\n";
            rejected = true;
            continue;
        }
        if (auto message = checkValue(list, *p, value)) {
            io.err << "velsa: " << toTerminal(key) << ": " << *message << '\n';
            rejected = true;
            continue;
        }
        changes.push_back({key, value});
    }
    if (rejected)
        return BadInput;

    DeviceSession session(resolvePort(o));
    list.parseSettingsText(session.readSettings());
    // The SMS commands carry the PIN the controller has now, as the editor shows them.
    std::string pin = list.displayValue("PinCod");
    std::vector<std::string> sms;
    for (const auto& c : changes) {
        const Parameter* p = list.parameterAt(list.indexOfKey(c.key));
        if (p->value == c.value)
            continue;
        list.setValueByKey(c.key, c.value);
        sms.push_back(params::smsCommandText(pin, c.key, c.value));
    }
    std::string text = list.formatSettingsText();
    checkSendable(text);
    session.writeSettings(text);
    if (!noVerify) {
        if (const int code = verifyAfterWrite(session, io, text); code != Success)
            return code;
    }
    for (const auto& line : sms)
        io.out << toTerminal(line) << '\n';
    return Success;
}

int cmdSettingsDiff(const Options& o, Io& io, const std::string& file) {
    ParameterList fromFile = loadModel();
    fromFile.parseSettingsText(readSettingsFileOrFail(file));
    ParameterList fromController = loadModel();
    DeviceSession session(resolvePort(o));
    fromController.parseSettingsText(session.readSettings());
    const auto differences = params::differingValues(fromController, fromFile);
    if (o.json) {
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (const auto& d : differences) {
            const Parameter& p = *fromFile.parameterAt(d.index);
            nlohmann::ordered_json entry = {{"key", toTerminal(d.key)},
                                            {"name", toTerminal(p.name)},
                                            {"device", toTerminal(d.left)},
                                            {"file", toTerminal(d.right)}};
            if (p.type == ParameterType::Enum) {
                const auto* items = fromFile.findEnumList(p.enumName);
                entry["device_text"] = items ? toTerminal(items->textOfValue(d.left)) : std::string();
                entry["file_text"] = items ? toTerminal(items->textOfValue(d.right)) : std::string();
            }
            all.push_back(std::move(entry));
        }
        io.out << all.dump(2) << '\n';
    } else {
        for (const auto& d : differences) {
            const Parameter& p = *fromFile.parameterAt(d.index);
            io.out << toTerminal(d.key) << '\t' << shown(fromFile, p, d.left) << '\t'
                   << shown(fromFile, p, d.right) << '\n';
        }
    }
    return differences.empty() ? Success : DeviceFailed;
}

} // namespace velsa::cli
