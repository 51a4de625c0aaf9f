#pragma once
// The per-user base folders of the XDG rules: configuration (the stored port) and data (settings
// backups). Absolute values of the variables win; relative ones are ignored, as the rules say.
#include <string>

namespace velsa::platform {

// $XDG_CONFIG_HOME, else $HOME/.config, else the password database's home + /.config; empty when
// no home is known.
std::string configHome();
// $XDG_DATA_HOME, else $HOME/.local/share, else the password database's home + /.local/share; empty
// when no home is known.
std::string dataHome();

} // namespace velsa::platform
