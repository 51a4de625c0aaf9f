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
// A settings text must fit one Settings message with its NUL.
void checkSendable(const std::string& text);

int cmdSettingsReadParsed(const Options& o, Io& io, const SettingsReadArgs& a);
int cmdSettingsWriteParsed(const Options& o, Io& io, const SettingsWriteArgs& a);

} // namespace velsa::cli
