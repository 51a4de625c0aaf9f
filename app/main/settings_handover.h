#pragma once
// Filling the one parameter model from a settings file, for the main window's hand-over and the
// editor's own open: one question, one reading rule, one box.
#include <string>

#include "params/parameter_list.h"

namespace velsa::app {

// The settings files' filter and extension in the file dialogs.
inline constexpr const char* kSettingsFileFilter = "текстовые файлы настроек | *.txt";
inline constexpr const char* kSettingsFileExtension = "txt";

// Asks for a settings file (starting in `directory` when given) and reads it into `list`. False when
// the user cancels, or when the file cannot be read (after the box «path»: reason captioned
// "Ошибка", owned by `owner`; `list` is unchanged then). *chosen (when given) receives the path
// picked, also when it could not be read. UI thread.
bool readSettingsFromFile(params::ParameterList& list, const void* owner, const std::string& directory = {},
                          std::string* chosen = nullptr);

} // namespace velsa::app
