#pragma once
// File helpers and the model-backed settings commands shared by the command files.
#include "cli/cli_support.h"
#include "cli/commands.h"

#include <string>

namespace velsa::cli {

// Whole file as bytes; Failure(BadInput) with the system's reason when it cannot be read.
std::string readWholeFile(const std::string& path);
// Replaces the file only once the whole content is on disk; Failure(BadInput) with the reason otherwise.
void writeFileAtomically(const std::string& path, const std::string& bytes);
// A file to be written, looked at before any work is done for it: Failure(BadInput) for a folder.
void checkOutputFile(const std::string& path);
// A settings text must fit one Settings message with its NUL.
void checkSendable(const std::string& text);

class DeviceSession;

int cmdSettingsReadParsed(const Options& o, Io& io, const SettingsReadArgs& a);

// Reads the settings back after a write and compares them with the written text. Success, or
// DeviceFailed after one line per differing key; Failure(DeviceFailed) when they cannot be read.
int verifyAfterWrite(DeviceSession& session, Io& io, const std::string& written);

// The settings backup before a firmware update: says on stderr where it went, or plainly why there
// is none. Never stops the update.
void backupBeforeUpdate(DeviceSession& session, Io& io);
int cmdSettingsWriteParsed(const Options& o, Io& io, const SettingsWriteArgs& a);

} // namespace velsa::cli
