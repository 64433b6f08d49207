#pragma once
// Per-user folders as Linux defines them.

#include <string>

namespace plyra::platform {

// The per-user configuration folder, the counterpart of the roaming
// application-data folder: $XDG_CONFIG_HOME when it is an absolute path,
// else $HOME/.config. The folder is created when missing. False when
// neither variable gives a usable absolute path or the folder cannot be
// created.
bool GetRoamingConfigDir(std::string* out);

}  // namespace plyra::platform
