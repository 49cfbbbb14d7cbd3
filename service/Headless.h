#pragma once

#include <string>
#include <vector>

// The program without a window: "ombrelix --headless CAMERA.cam|DIR ..." runs cameras with
// every action and no display; "ombrelix --list-sources" prints the source table,
// "ombrelix --find-cameras" the ONVIF cameras that answer on the local network. Uses
// the core only, so no GUI library is ever initialised on this path.

enum class HeadlessMode { None, Run, ListSources, FindCameras };

struct CHeadlessCommand {
    HeadlessMode eMode = HeadlessMode::None;
    std::vector<std::string> aPaths; // camera files and folders, as given
    std::string strInstance;         // "--instance NAME": the service's process name
    std::string strWebListen;        // "--web-listen ADDRESS:PORT": in place of [web] listen=
    std::string strError;            // set when the command line is refused
};

// Reads the arguments (without the program name). eMode stays None when neither option
// is present: the window starts instead.
CHeadlessCommand ParseHeadlessCommand(const std::vector<std::string>& arguments);

// Runs the headless command; the program's exit code.
int RunHeadless(const CHeadlessCommand& command);

// The camera files a path stands for: the path itself, or every ".cam" of a folder in
// name order.
std::vector<std::string> CameraFilesOf(const std::string& path);
