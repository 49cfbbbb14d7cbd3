#include "platform/Folders.h"

#include <cstdlib>

namespace {

std::string EnvironmentDirectory(const char* variable, const char* homeRelative) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + homeRelative;
}

} // namespace

std::string UserConfigDirectory() {
    return EnvironmentDirectory("XDG_CONFIG_HOME", "/.config");
}

std::string UserDataDirectory() {
    return EnvironmentDirectory("XDG_DATA_HOME", "/.local/share");
}

std::string UserCacheDirectory() {
    return EnvironmentDirectory("XDG_CACHE_HOME", "/.cache");
}
