#pragma once

#include <string>

// Our stand-in for the shell's INF installation: runs one install or uninstall section of
// a setup information file. It knows exactly the directives Ombrelix's own INF uses
// (CopyFiles, DelFiles, AddReg, DelReg, UpdateInis, Uninstall) and the [Strings],
// [DestinationDirs] substitutions; anything else is refused before a single change is made.
//
// Destination ids: 10 = the user's data directory, 17 = InfDirectory(), 24 = the root of
// the installation, "/" unless OMBRELIX_INSTALL_ROOT names another folder (for tests only).
// The program group of UpdateInis becomes an XDG menu entry "<group>.desktop" in the
// user's data directory's "applications" folder; source files come from the INF's folder.

enum class InfResult {
    Done = 0,    // every step succeeded
    Failed = 1,  // a step could not be carried out (error names it); later steps did not run
    Refused = 2, // the file or the section could not be understood; nothing was changed
};

// The folder that destination 24 stands for.
std::string InfInstallRoot();
// The layer's INF folder (destination 17).
std::string InfDirectory();

InfResult RunInfSection(const std::string& infPath, const std::string& section, std::string& error);

// Desktop-entry form of one Exec argument: quoted, with the characters the format
// reserves escaped.
std::string DesktopExecArgument(const std::string& argument);

// Entry of the interpreter program: arguments FILE SECTION. Returns the exit code
// (the InfResult's value; 2 for a wrong command line too).
int RunInfCommandLine(int argc, char* argv[]);
