#pragma once

#include "tests/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

// Sets environment variables for one test and restores the old values afterwards.
class CScopedEnvironment {
public:
    CScopedEnvironment() = default;
    CScopedEnvironment(const CScopedEnvironment&) = delete;
    CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;
    ~CScopedEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

    void Set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A private desktop: HOME, the XDG folders and the installation root inside one temporary
// folder, with no desktop environment and no system-wide handlers.
class CPrivateDesktop {
public:
    CPrivateDesktop() {
        m_env.Set("HOME", m_dir.File("home"));
        m_env.Set("XDG_CONFIG_HOME", ConfigHome());
        m_env.Set("XDG_DATA_HOME", DataHome());
        m_env.Set("XDG_CONFIG_DIRS", m_dir.File("etc-xdg"));
        m_env.Set("XDG_DATA_DIRS", m_dir.File("share"));
        m_env.Set("XDG_CURRENT_DESKTOP", std::nullopt);
        m_env.Set("DESKTOP_SESSION", std::nullopt);
        m_env.Set("KDE_FULL_SESSION", std::nullopt);
        m_env.Set("GNOME_DESKTOP_SESSION_ID", std::nullopt);
        m_env.Set("OMBRELIX_INSTALL_ROOT", Root());
        for (const std::string& folder : {ConfigHome(), DataHome() + "/applications", Root()}) {
            std::filesystem::create_directories(folder);
        }
    }

    std::string ConfigHome() const { return m_dir.File("home/.config"); }
    std::string DataHome() const { return m_dir.File("home/.local/share"); }
    std::string Root() const { return m_dir.File("root"); }
    std::string File(const std::string& name) const { return m_dir.File(name); }

    // Makes a program the default handler of a MIME type, with the given Exec line
    // ("@" in it stands for the program's path). Returns the program's path.
    std::string AddHandler(const std::string& mimeType, const std::string& id,
                           const std::string& exec,
                           const std::string& script = "#!/bin/sh\nexit 0\n") {
        const std::string program = m_dir.File(id + "-program");
        WriteWholeFile(program, script);
        ::chmod(program.c_str(), 0755);
        std::string line = exec;
        if (const auto at = line.find('@'); at != std::string::npos) {
            line.replace(at, 1, program);
        }
        WriteWholeFile(DataHome() + "/applications/" + id + ".desktop",
                       "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + line + "\n");
        m_szMimeApps += mimeType + "=" + id + ".desktop\n";
        WriteWholeFile(ConfigHome() + "/mimeapps.list", "[Default Applications]\n" + m_szMimeApps);
        return program;
    }

private:
    CTempDir m_dir;
    CScopedEnvironment m_env;
    std::string m_szMimeApps;
};
