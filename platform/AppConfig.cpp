#include "platform/AppConfig.h"

#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace {

std::string OneLine(std::string value) {
    std::replace(value.begin(), value.end(), '\n', ' ');
    std::replace(value.begin(), value.end(), '\r', ' ');
    return value;
}

// The line end of a line as read: CR LF, LF or none (a last line without one); a new
// line gets LF.
std::string LineEndOf(const std::string& raw) {
    if (raw.empty()) {
        return "\n";
    }
    if (raw.ends_with("\r\n")) {
        return "\r\n";
    }
    return raw.back() == '\n' ? "\n" : "";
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
    // A folder opens as a stream too, and reads as nothing: say what it is.
    std::error_code kind;
    if (!std::filesystem::is_regular_file(path, kind)) {
        error = std::filesystem::is_directory(path, kind) ? std::strerror(EISDIR)
                                                          : "not a regular file";
        return false;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        error = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    for (size_t start = 0; start < text.size();) {
        const size_t newline = text.find('\n', start);
        const size_t end = newline == std::string::npos ? text.size() : newline + 1;
        std::string raw = text.substr(start, end - start);
        start = end;
        // What the line says: without its line end, LF or CR LF.
        std::string line = raw;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
        }
        const std::string trimmed = Trim(line, LineBlanks);
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            m_aSections.push_back(
                {Trim(trimmed.substr(1, trimmed.size() - 2), LineBlanks), raw, {}});
            continue;
        }
        const size_t equals = line.find('=');
        if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#' ||
            equals == std::string::npos) {
            m_aSections.back().aLines.push_back({"", "", std::move(raw)});
            continue;
        }
        m_aSections.back().aLines.push_back({Trim(line.substr(0, equals), LineBlanks),
                                             TrimLeft(line.substr(equals + 1), LineBlanks),
                                             std::move(raw)});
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
    // A last line read without a line end gets one only when something follows it, and one
    // that reads back to the same line: a CR at its end stays part of it (CR LF would take
    // it, and "[mail]\r" would become a section).
    const auto append = [&text](const std::string& piece) {
        if (!text.empty() && text.back() != '\n') {
            text += text.back() == '\r' ? "\r\n" : "\n";
        }
        text += piece;
    };
    for (size_t i = 0; i < m_aSections.size(); ++i) {
        const CSection& section = m_aSections[i];
        if (i > 0) {
            append(!section.strHeader.empty() ? section.strHeader : "[" + section.strName + "]\n");
        }
        for (const CLine& line : section.aLines) {
            // A changed line keeps the line end it had.
            append(line.bEdited ? line.strKey + "=" + line.strValue + LineEndOf(line.strRaw)
                                : line.strRaw);
        }
    }
    return WriteFileAtomically(path, text, 0600, error, EFileMode::Always);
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
    const std::string text = Trim(line->strValue, LineBlanks);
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
                    line.bEdited = true;
                    return;
                }
            }
        }
    }
    if (target == nullptr) {
        m_aSections.push_back({section, "", {}});
        target = &m_aSections.back();
    }
    target->aLines.push_back({key, clean, "", true});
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
