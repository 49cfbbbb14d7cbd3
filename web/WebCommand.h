#pragma once

#include <string>
#include <vector>

// The web view's command-line options:
//   ombrelix --web-user NAME [--viewer CAMERA,...]   adds a user or sets its password
//   ombrelix --web-listen ADDRESS:PORT ...           this process listens there instead
struct CWebUserCommand {
    bool bActive = false; // --web-user was given
    std::string strName;
    bool bViewer = false;
    std::vector<std::string> aCameras; // a viewer's cameras
    std::string strError;              // set when the options are refused
};

// Reads --web-user and --viewer from the arguments (without the program name); bActive
// stays false without --web-user.
CWebUserCommand ParseWebUserCommand(const std::vector<std::string>& arguments);

// Asks for the password twice on the terminal in (echo off; prompts and messages on err),
// then saves the user's hash into the ombrelix.conf at configPath (made 0600). The
// program's exit code: 0 when saved, 1 when not (refused options, no terminal, empty
// password, the two differ, the file cannot be written).
int RunWebUserCommand(const CWebUserCommand& command, int in, int err,
                      const std::string& configPath);

// Reads one line from the terminal fd with echo off, after writing prompt to promptFd.
// False when fd is no terminal or the input ends first; the line break is not kept.
bool ReadSecretLine(int fd, int promptFd, const std::string& prompt, std::string& line);

// Takes "--web-listen ADDRESS:PORT" (or "--web-listen=ADDRESS:PORT") out of arguments, so
// the rest reads as before; listen gets the address (checked), error is set when it is
// missing or not an address. True when the option was there.
bool TakeWebListenOption(std::vector<std::string>& arguments, std::string& listen,
                         std::string& error);
