#pragma once

#include <string>
#include <vector>

class CAppConfig;

// The accounts of the web view: one "[web user NAME]" section of ombrelix.conf each, with
// hash= (an argon2id encoded string), role=admin|viewer and, for a viewer, cameras= (the
// camera names it may see, comma-separated). Passwords are never stored, only their hashes.
enum class EWebRole { Admin, Viewer };

struct CWebUser {
    std::string strName;
    std::string strHash;
    EWebRole eRole = EWebRole::Viewer;
    std::vector<std::string> aCameras; // a viewer's cameras, as the web view names them

    // An admin sees every camera, a viewer those of its list.
    bool MaySee(const std::string& camera) const;
    bool operator==(const CWebUser&) const = default;
};

constexpr const char* WebUserSectionPrefix = "web user ";
// argon2id with 64 MiB, three passes, one lane; a 16-byte salt and a 32-byte hash.
constexpr unsigned WebHashMemoryKiB = 64 * 1024;
constexpr unsigned WebHashPasses = 3;
constexpr unsigned WebHashLanes = 1;
constexpr size_t MaxWebPasswordBytes = 1024;

// The users of config in file order. A role other than "admin" is a viewer's, so a typing
// error never gives more rights.
std::vector<CWebUser> ReadWebUsers(const CAppConfig& config);
// Adds the user's section or replaces its keys.
void WriteWebUser(CAppConfig& config, const CWebUser& user);
// Removes the user's section; false when there is none.
bool RemoveWebUser(CAppConfig& config, const std::string& name);
// 1 to 64 letters, digits, '.', '_', '-' or '@': a name that fits a section header, a log
// line and a JSON string unchanged.
bool ValidWebUserName(const std::string& name);
// "a, b,c" as {"a", "b", "c"}; blanks around names are dropped, empty names left out.
std::vector<std::string> SplitCameraList(const std::string& list);

// The argon2id encoded string of password with a fresh random salt; false (error set) when
// the password is empty or too long, or hashing fails (not enough memory).
bool HashWebPassword(const std::string& password, std::string& encoded, std::string& error);
// True when password matches an argon2id encoded string; false for any other hash.
bool VerifyWebPassword(const std::string& encoded, const std::string& password);
