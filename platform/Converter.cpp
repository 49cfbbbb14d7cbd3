#include "platform/Converter.h"

#include "platform/Folders.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

// A rename that never replaces an existing target.
bool RenameUnlessPresent(const char* from, const char* to) {
    std::error_code error;
    if (std::filesystem::exists(to, error)) {
        return false;
    }
    std::filesystem::rename(from, to, error);
    return !error;
}

bool IsExecutable(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string ConverterPath() {
    const std::string working = std::string("./") + ConverterRunName;
    if (IsExecutable(working)) {
        return working;
    }
    const std::string application = ApplicationDirectory();
    if (!application.empty()) {
        for (const std::string& candidate :
             {application + "/../libexec/ombrelix/" + ConverterRunName,
              application + "/" + ConverterRunName}) {
            if (IsExecutable(candidate)) {
                return candidate;
            }
        }
    }
    return ConverterRunName;
}

bool MakeConverterRunnable() {
    if (!RenameUnlessPresent(ConverterStoredName, ConverterRunName)) {
        return false;
    }
    std::error_code error;
    std::filesystem::permissions(ConverterRunName, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, error);
    return true;
}

bool StoreConverter() {
    return RenameUnlessPresent(ConverterRunName, ConverterStoredName);
}
