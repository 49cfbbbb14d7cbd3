#include "install/Registry.h"

#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

constexpr mode_t RegistryFileMode = 0644;

struct RegKey {
    std::string m_szName;
    std::vector<std::pair<std::string, std::string>> m_aValues;
};

bool SameName(const std::string& a, const std::string& b) {
    return AsciiLower(a) == AsciiLower(b);
}

std::string KeyPath(const std::string& root, const std::string& key) {
    std::string path = root;
    if (!key.empty()) {
        path += key.front() == '\\' ? key : "\\" + key;
    }
    while (path.size() > 1 && path.back() == '\\') {
        path.pop_back();
    }
    return path;
}

std::vector<RegKey> Load() {
    std::vector<RegKey> keys;
    std::ifstream in(RegistryFilePath());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            keys.push_back({line.substr(1, line.size() - 2), {}});
        } else if (const auto equals = line.find('=');
                   equals != std::string::npos && !keys.empty()) {
            keys.back().m_aValues.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return keys;
}

// Writes the whole file through the atomic writer, so a failed write leaves the old file.
bool Save(const std::vector<RegKey>& keys) {
    const std::filesystem::path path = RegistryFilePath();
    std::error_code code;
    std::filesystem::create_directories(path.parent_path(), code);
    std::string text;
    for (const RegKey& key : keys) {
        text += '[' + key.m_szName + "]\n";
        for (const auto& [name, value] : key.m_aValues) {
            text += name + '=' + value + '\n';
        }
    }
    std::string error;
    return WriteFileAtomically(path.string(), text, RegistryFileMode, error);
}

RegKey* FindKey(std::vector<RegKey>& keys, const std::string& path) {
    const auto found = std::find_if(
        keys.begin(), keys.end(), [&](const RegKey& key) { return SameName(key.m_szName, path); });
    return found == keys.end() ? nullptr : &*found;
}

bool IsPlainText(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

} // namespace

std::string RegistryFilePath() {
    return UserConfigDirectory() + "/ombrelix/registry.ini";
}

bool RegSetValue(const std::string& root, const std::string& key, const std::string& name,
                 const std::string& value) {
    const std::string path = KeyPath(root, key);
    if (!IsPlainText(path) || path.find(']') != std::string::npos || !IsPlainText(name) ||
        name.find('=') != std::string::npos || !IsPlainText(value)) {
        return false;
    }
    std::vector<RegKey> keys = Load();
    RegKey* target = FindKey(keys, path);
    if (target == nullptr) {
        keys.push_back({path, {}});
        target = &keys.back();
    }
    auto& values = target->m_aValues;
    const auto found = std::find_if(values.begin(), values.end(),
                                    [&](const auto& entry) { return SameName(entry.first, name); });
    if (found != values.end()) {
        found->second = value;
    } else {
        values.emplace_back(name, value);
    }
    return Save(keys);
}

bool RegQueryValue(const std::string& root, const std::string& key, const std::string& name,
                   std::string& value) {
    std::vector<RegKey> keys = Load();
    const RegKey* found = FindKey(keys, KeyPath(root, key));
    if (found == nullptr) {
        return false;
    }
    for (const auto& [entryName, entryValue] : found->m_aValues) {
        if (SameName(entryName, name)) {
            value = entryValue;
            return true;
        }
    }
    return false;
}

bool RegKeyExists(const std::string& root, const std::string& key) {
    std::vector<RegKey> keys = Load();
    return FindKey(keys, KeyPath(root, key)) != nullptr;
}

bool RegDeleteKey(const std::string& root, const std::string& key) {
    const std::string path = AsciiLower(KeyPath(root, key));
    std::vector<RegKey> keys = Load();
    const auto size = keys.size();
    std::erase_if(keys, [&](const RegKey& entry) {
        const std::string name = AsciiLower(entry.m_szName);
        return name == path || name.starts_with(path + "\\");
    });
    return keys.size() == size || Save(keys);
}

bool RegDeleteValue(const std::string& root, const std::string& key, const std::string& name) {
    std::vector<RegKey> keys = Load();
    RegKey* found = FindKey(keys, KeyPath(root, key));
    if (found == nullptr) {
        return true;
    }
    const auto size = found->m_aValues.size();
    std::erase_if(found->m_aValues, [&](const auto& entry) { return SameName(entry.first, name); });
    return found->m_aValues.size() == size || Save(keys);
}
