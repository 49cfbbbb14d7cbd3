#include "platform/AppConfig.h"

#include "platform/AtomicFile.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string TrimLeft(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first);
}

std::string OneLine(std::string value) {
    std::replace(value.begin(), value.end(), '\n', ' ');
    std::replace(value.begin(), value.end(), '\r', ' ');
    return value;
}

// mkdir -p with mode for the folders it makes.
bool MakeFolders(const std::string& folder, mode_t mode) {
    std::string path;
    std::stringstream parts(folder);
    std::string part;
    if (!folder.empty() && folder[0] == '/') {
        path = "/";
    }
    while (std::getline(parts, part, '/')) {
        if (part.empty()) {
            continue;
        }
        path += part;
        if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
        path += '/';
    }
    return true;
}

} // namespace

std::string CAppConfig::DefaultPath() {
    return UserConfigDirectory() + "/ombrelix/ombrelix.conf";
}

bool CAppConfig::Load(const std::string& path, std::string& error) {
    m_aSections.clear();
    m_aSections.push_back({});
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) {
            return true;
        }
        error = std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string trimmed = Trim(line);
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            m_aSections.push_back({Trim(trimmed.substr(1, trimmed.size() - 2)), {}});
            continue;
        }
        const size_t equals = line.find('=');
        if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#' ||
            equals == std::string::npos) {
            m_aSections.back().aLines.push_back({"", "", line});
            continue;
        }
        m_aSections.back().aLines.push_back(
            {Trim(line.substr(0, equals)), TrimLeft(line.substr(equals + 1)), line});
    }
    return true;
}

bool CAppConfig::Save(const std::string& path, std::string& error) const {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), 0700)) {
        error = std::strerror(errno);
        return false;
    }
    std::string text;
    for (size_t i = 0; i < m_aSections.size(); ++i) {
        const CSection& section = m_aSections[i];
        if (i > 0) {
            text += "[" + section.strName + "]\n";
        }
        for (const CLine& line : section.aLines) {
            // Lines nobody changed are written back exactly as they were read.
            text += !line.strRaw.empty() ? line.strRaw : line.strKey + "=" + line.strValue;
            text += '\n';
        }
    }
    return WriteFileAtomically(path, text, 0600, error);
}

const CAppConfig::CLine* CAppConfig::Find(const std::string& section,
                                          const std::string& key) const {
    for (const CSection& s : m_aSections) {
        if (s.strName != section) {
            continue;
        }
        for (const CLine& line : s.aLines) {
            if (!line.strKey.empty() && line.strKey == key) {
                return &line;
            }
        }
    }
    return nullptr;
}

std::string CAppConfig::Get(const std::string& section, const std::string& key,
                            const std::string& fallback) const {
    const CLine* line = Find(section, key);
    return line != nullptr ? line->strValue : fallback;
}

long long CAppConfig::GetInt(const std::string& section, const std::string& key,
                             long long fallback) const {
    const CLine* line = Find(section, key);
    if (line == nullptr) {
        return fallback;
    }
    const std::string text = Trim(line->strValue);
    long long value = 0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
    return code == std::errc() && end == text.data() + text.size() ? value : fallback;
}

bool CAppConfig::Has(const std::string& section, const std::string& key) const {
    return Find(section, key) != nullptr;
}

void CAppConfig::Set(const std::string& section, const std::string& key, const std::string& value) {
    if (m_aSections.empty()) {
        m_aSections.push_back({});
    }
    const std::string clean = OneLine(value);
    CSection* target = nullptr;
    for (CSection& s : m_aSections) {
        if (&s != &m_aSections.front() && s.strName == section) {
            target = &s;
            for (CLine& line : s.aLines) {
                if (line.strKey == key) {
                    line.strValue = clean;
                    line.strRaw.clear();
                    return;
                }
            }
        }
    }
    if (target == nullptr) {
        m_aSections.push_back({section, {}});
        target = &m_aSections.back();
    }
    target->aLines.push_back({key, clean, ""});
}

void CAppConfig::Remove(const std::string& section, const std::string& key) {
    for (CSection& s : m_aSections) {
        if (s.strName == section) {
            std::erase_if(s.aLines, [&](const CLine& line) { return line.strKey == key; });
        }
    }
}

void CAppConfig::RemovePrefix(const std::string& section, const std::string& prefix) {
    for (CSection& s : m_aSections) {
        if (s.strName == section) {
            std::erase_if(s.aLines, [&](const CLine& line) {
                return !line.strKey.empty() && line.strKey.rfind(prefix, 0) == 0;
            });
        }
    }
}
