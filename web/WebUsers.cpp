#include "web/WebUsers.h"

#include "platform/AppConfig.h"
#include "platform/Text.h"

#include <algorithm>
#include <argon2.h>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace {

constexpr size_t SaltBytes = 16;
constexpr size_t HashBytes = 32;
constexpr size_t MaxNameLength = 64;
constexpr const char* Argon2idPrefix = "$argon2id$";
constexpr const char* AdminRole = "admin";
constexpr const char* ViewerRole = "viewer";

bool FillRandom(void* buffer, size_t size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
        if (got < 0 && errno != EINTR) {
            return false;
        }
        filled += got > 0 ? size_t(got) : 0;
    }
    return true;
}

} // namespace

bool CWebUser::MaySee(const std::string& camera) const {
    return eRole == EWebRole::Admin ||
           std::find(aCameras.begin(), aCameras.end(), camera) != aCameras.end();
}

std::vector<std::string> SplitCameraList(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        std::string name = Trim(list.substr(start, end - start), LineBlanks);
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
        start = end + 1;
    }
    return names;
}

std::vector<CWebUser> ReadWebUsers(const CAppConfig& config) {
    std::vector<CWebUser> users;
    const std::string prefix = WebUserSectionPrefix;
    for (const std::string& section : config.Sections()) {
        if (section.rfind(prefix, 0) != 0) {
            continue;
        }
        CWebUser user;
        user.strName = Trim(section.substr(prefix.size()), LineBlanks);
        if (!ValidWebUserName(user.strName)) {
            continue;
        }
        user.strHash = Trim(config.Get(section, "hash"), LineBlanks);
        user.eRole = Trim(config.Get(section, "role"), LineBlanks) == AdminRole ? EWebRole::Admin
                                                                                : EWebRole::Viewer;
        user.aCameras = SplitCameraList(config.Get(section, "cameras"));
        users.push_back(std::move(user));
    }
    return users;
}

void WriteWebUser(CAppConfig& config, const CWebUser& user) {
    const std::string section = WebUserSectionPrefix + user.strName;
    config.Set(section, "hash", user.strHash);
    config.Set(section, "role", user.eRole == EWebRole::Admin ? AdminRole : ViewerRole);
    if (user.eRole == EWebRole::Viewer) {
        std::string list;
        for (const std::string& camera : user.aCameras) {
            list += (list.empty() ? "" : ",") + camera;
        }
        config.Set(section, "cameras", list);
    } else {
        config.Remove(section, "cameras");
    }
}

bool RemoveWebUser(CAppConfig& config, const std::string& name) {
    const std::string section = WebUserSectionPrefix + name;
    const std::vector<std::string> sections = config.Sections();
    if (std::find(sections.begin(), sections.end(), section) == sections.end()) {
        return false;
    }
    config.RemoveSection(section);
    return true;
}

bool ValidWebUserName(const std::string& name) {
    if (name.empty() || name.size() > MaxNameLength) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || c == '@';
    });
}

bool HashWebPassword(const std::string& password, std::string& encoded, std::string& error) {
    if (password.empty()) {
        error = "the password is empty";
        return false;
    }
    if (password.size() > MaxWebPasswordBytes) {
        error = "the password is longer than " + std::to_string(MaxWebPasswordBytes) + " bytes";
        return false;
    }
    uint8_t salt[SaltBytes];
    if (!FillRandom(salt, sizeof salt)) {
        error = std::string("no random numbers: ") + std::strerror(errno);
        return false;
    }
    const size_t length = argon2_encodedlen(WebHashPasses, WebHashMemoryKiB, WebHashLanes,
                                            SaltBytes, HashBytes, Argon2_id);
    std::string text(length, '\0');
    const int result = argon2id_hash_encoded(WebHashPasses, WebHashMemoryKiB, WebHashLanes,
                                             password.data(), password.size(), salt, SaltBytes,
                                             HashBytes, text.data(), text.size());
    if (result != ARGON2_OK) {
        error = argon2_error_message(result);
        return false;
    }
    text.resize(std::strlen(text.c_str()));
    encoded = std::move(text);
    return true;
}

bool VerifyWebPassword(const std::string& encoded, const std::string& password) {
    if (encoded.rfind(Argon2idPrefix, 0) != 0 || password.empty() ||
        password.size() > MaxWebPasswordBytes) {
        return false;
    }
    return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}
