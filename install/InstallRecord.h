#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// What the program's own installer put where, in $XDG_CONFIG_HOME/ombrelix/installed.conf:
// section [install] with the folder, the files copied into it, the link on PATH and the
// menu entries, so that `ombrelix --uninstall` and the menu's "Uninstall Ombrelix" can
// remove exactly that. (The registry layer still holds the INF's uninstall entry; this is
// the file a user can read.)
struct CInstallRecord {
    std::string strFolder;
    std::vector<std::string> aFiles;       // names inside the folder
    std::string strLink;                   // the program's link on PATH; empty without one
    std::vector<std::string> aMenuEntries; // desktop entries, full paths

    static std::string DefaultPath();
    bool Load(const std::string& path, std::string& error);
    bool Save(const std::string& path, std::string& error) const;
};

// The file name of the uninstall menu entry, beside the INF's own "ombrelix.desktop".
constexpr const char* UninstallEntryName = "ombrelix-uninstall.desktop";
// The folder the installer offers: a folder of its own in the user's data folder.
std::string DefaultInstallFolder();

// After the INF installed the program into folder (its files named by files): adds the
// "Uninstall Ombrelix" menu entry, links the program as ~/.local/bin/ombrelix when that
// folder is on PATH (never over a file of the user's), and writes the record. False with the
// reason in error when the record cannot be written.
bool RecordInstallation(const std::string& folder, const std::vector<std::string>& files,
                        const std::string& infMenuEntry, std::string& error);

// Removes what the record names: the INF's own uninstall section first (files, menu entry,
// uninstall key), then what is left of the recorded files, link and menu entries, the folder
// when nothing else is in it, and the record. removed lists every path that went. False when
// there is no record (nothing was installed), with the reason in error.
bool UninstallRecorded(std::vector<std::string>& removed, std::string& error);

// "ombrelix --uninstall": prints every path removed and returns 0, or says that Ombrelix was
// not installed by its own installer and returns 1.
int RunUninstallCommand(std::ostream& out, std::ostream& err);
