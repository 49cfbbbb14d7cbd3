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
// $XDG_STATE_HOME, else $HOME/.local/state.
std::string UserStateDirectory();

// The folder of the running program (from /proc/self/exe); empty when unknown.
std::string ApplicationDirectory();

// A file of a folder as the program shows and hands it on: the folder's trailing '/'
// characters give way to one separator, so a folder typed as "images/" gives
// "images/name", never "images//name" (the same file). An empty folder is the root, "/name".
std::string JoinPath(const std::string& folder, const std::string& name);
