#include "install/InstallRecord.h"

#include "install/InfInstall.h"
#include "platform/AppConfig.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* Section = "install";
constexpr char ListSeparator = ';';
constexpr mode_t EntryMode = 0644;
constexpr const char* ProgramName = "ombrelix.exe";
constexpr const char* IconName = "ombrelix.png";
constexpr const char* LinkName = "ombrelix";

std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : std::string(1, ListSeparator)) + item;
    }
    return text;
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ListSeparator)) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

bool Present(const std::string& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// ~/.local/bin when PATH names it, else empty.
std::string LinkFolderOnPath() {
    const char* home = std::getenv("HOME");
    const char* path = std::getenv("PATH");
    if (home == nullptr || path == nullptr) {
        return {};
    }
    const fs::path wanted = fs::path(home) / ".local" / "bin";
    std::stringstream stream(path);
    std::string entry;
    while (std::getline(stream, entry, ':')) {
        if (!entry.empty() && fs::path(entry).lexically_normal() == wanted.lexically_normal()) {
            return wanted.string();
        }
    }
    return {};
}

// Links the program on PATH unless the name holds something else already.
std::string LinkProgram(const std::string& program) {
    const std::string folder = LinkFolderOnPath();
    if (folder.empty()) {
        return {};
    }
    const std::string link = folder + "/" + LinkName;
    std::error_code error;
    if (Present(link)) {
        if (!fs::is_symlink(link, error) || fs::read_symlink(link, error) != program) {
            return {};
        }
        return link;
    }
    fs::create_directories(folder, error);
    fs::create_symlink(program, link, error);
    return error ? std::string() : link;
}

std::string UninstallEntry(const std::string& folder) {
    const std::string program = folder + "/" + ProgramName;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Uninstall Ombrelix\n"
           "Comment=Remove the Ombrelix installed in " +
           folder +
           "\n"
           "Exec=" +
           DesktopExecArgument(program) +
           " --uninstall\n"
           "Icon=" +
           folder + "/" + IconName +
           "\n"
           "Terminal=true\n"
           "Categories=AudioVideo;Video;\n";
}

} // namespace

std::string CInstallRecord::DefaultPath() {
    return UserConfigDirectory() + "/ombrelix/installed.conf";
}

std::string DefaultInstallFolder() {
    return UserDataDirectory() + "/ombrelix";
}

bool CInstallRecord::Load(const std::string& path, std::string& error) {
    if (!Present(path)) {
        error = "Ombrelix was not installed by its own installer (" + path + " is missing)";
        return false;
    }
    CAppConfig config;
    if (!config.Load(path, error)) {
        return false;
    }
    strFolder = config.Get(Section, "folder");
    aFiles = Split(config.Get(Section, "files"));
    strLink = config.Get(Section, "link");
    aMenuEntries = Split(config.Get(Section, "menu_entry"));
    return true;
}

bool CInstallRecord::Save(const std::string& path, std::string& error) const {
    CAppConfig config;
    config.Set(Section, "folder", strFolder);
    config.Set(Section, "files", Join(aFiles));
    if (!strLink.empty()) {
        config.Set(Section, "link", strLink);
    }
    config.Set(Section, "menu_entry", Join(aMenuEntries));
    return config.Save(path, error);
}

bool RecordInstallation(const std::string& folder, const std::vector<std::string>& files,
                        const std::string& infMenuEntry, std::string& error) {
    CInstallRecord record;
    record.strFolder = folder;
    record.aFiles = files;
    record.aMenuEntries.push_back(infMenuEntry);
    const std::string entry = UserDataDirectory() + "/applications/" + UninstallEntryName;
    std::string reason;
    std::error_code code;
    fs::create_directories(fs::path(entry).parent_path(), code);
    if (WriteFileAtomically(entry, UninstallEntry(folder), EntryMode, reason)) {
        record.aMenuEntries.push_back(entry);
    }
    record.strLink = LinkProgram(folder + "/" + ProgramName);
    return record.Save(CInstallRecord::DefaultPath(), error);
}

bool UninstallRecorded(std::vector<std::string>& removed, std::string& error) {
    CInstallRecord record;
    const std::string recordPath = CInstallRecord::DefaultPath();
    if (!record.Load(recordPath, error)) {
        return false;
    }
    std::vector<std::string> paths;
    for (const std::string& name : record.aFiles) {
        paths.push_back(record.strFolder + "/" + name);
    }
    paths.insert(paths.end(), record.aMenuEntries.begin(), record.aMenuEntries.end());
    if (!record.strLink.empty()) {
        paths.push_back(record.strLink);
    }
    std::vector<std::string> present;
    for (const std::string& path : paths) {
        if (Present(path)) {
            present.push_back(path);
        }
    }
    // The INF's own uninstall first: it also takes its registry entry and its menu group.
    const std::string inf = InfDirectory() + "/ombrelix.inf";
    if (Present(inf)) {
        std::string infError;
        RunInfSection(inf, "DefaultUninstall", infError);
    }
    std::error_code code;
    for (const std::string& path : present) {
        if (Present(path)) {
            fs::remove(path, code);
        }
        if (!Present(path)) {
            removed.push_back(path);
        }
    }
    if (!record.strFolder.empty() && fs::is_directory(record.strFolder, code) &&
        fs::is_empty(record.strFolder, code) && fs::remove(record.strFolder, code)) {
        removed.push_back(record.strFolder);
    }
    if (fs::remove(recordPath, code)) {
        removed.push_back(recordPath);
    }
    return true;
}

int RunUninstallCommand(std::ostream& out, std::ostream& err) {
    std::vector<std::string> removed;
    std::string error;
    if (!UninstallRecorded(removed, error)) {
        err << "ombrelix: " << error << "\n";
        return 1;
    }
    for (const std::string& path : removed) {
        out << "removed " << path << "\n";
    }
    return 0;
}
