#pragma once

#include <string>

// The user's folders under the XDG base-directory rules: the variable when it holds an
// absolute path, else the default under $HOME. No trailing separator.

// $XDG_CONFIG_HOME, else $HOME/.config.
std::string UserConfigDirectory();
// $XDG_DATA_HOME, else $HOME/.local/share.
std::string UserDataDirectory();
// $XDG_CACHE_HOME, else $HOME/.cache.
std::string UserCacheDirectory();

// The folder of the running program (from /proc/self/exe); empty when unknown.
std::string ApplicationDirectory();
