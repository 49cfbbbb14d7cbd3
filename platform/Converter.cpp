#include "platform/Converter.h"

#include <filesystem>
#include <system_error>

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

} // namespace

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
