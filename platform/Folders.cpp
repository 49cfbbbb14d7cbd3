#include "platform/Folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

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

std::string UserStateDirectory() {
    return EnvironmentDirectory("XDG_STATE_HOME", "/.local/state");
}

std::string ApplicationDirectory() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    const size_t end = folder.find_last_not_of('/');
    return (end == std::string::npos ? std::string() : folder.substr(0, end + 1)) + "/" + name;
}
