#pragma once

#include <string>
#include <vector>

// What the command line asks for. Qt-free, so it is read before any window system is
// touched: "--help" and "--version" answer without a display.
struct CCommandLineInfo {
    std::vector<std::string> m_files; // camera files to open
    std::string m_strHelpFile;        // "--help-file PATH": show that help file only
    bool m_bShowUsage = false;
    bool m_bShowVersion = false;
    std::string m_strError; // set when the command line is refused
};

// Reads the program's arguments (without the program name). False, with m_strError set,
// for an unknown option or an option without its value.
bool ParseCommandLine(const std::vector<std::string>& arguments, CCommandLineInfo& info);
// The usage text printed for --help and for a refused command line.
std::string UsageText(const std::string& program);
// "ombrelix <version>" with the build's project version, the one About shows.
std::string VersionText();
