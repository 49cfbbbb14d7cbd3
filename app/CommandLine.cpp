#include "app/CommandLine.h"

namespace {
constexpr const char* HelpFileOption = "--help-file";
} // namespace

bool ParseCommandLine(const std::vector<std::string>& arguments, CCommandLineInfo& info) {
    info = CCommandLineInfo();
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            info.m_files.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-h" || argument == "--help") {
            info.m_bShowUsage = true;
        } else if (argument == "-V" || argument == "--version") {
            info.m_bShowVersion = true;
        } else if (argument == HelpFileOption && i + 1 < arguments.size()) {
            info.m_strHelpFile = arguments[++i];
        } else if (argument == HelpFileOption) {
            info.m_strError = "option '" + argument + "' needs a file";
            return false;
        } else {
            info.m_strError = "unknown option '" + argument + "'";
            return false;
        }
    }
    return true;
}

std::string UsageText(const std::string& program) {
    return "Usage: " + program +
           " [OPTION] [CAMERA-FILE.cam ...]\n"
           "Starts Ombrelix and opens the camera files named.\n"
           "\n"
           "  -h, --help         show this help and exit\n"
           "  -V, --version      show the version and exit\n"
           "      --help-file F  show the help file F\n"
           "\n"
           "Without a window (no display needed):\n"
           "  " +
           program +
           " --headless CAMERA.cam|FOLDER ...  run the cameras as a service\n"
           "      [--instance NAME]                      the service's name on an MQTT broker\n"
           "  " +
           program +
           " --list-sources                   print the video sources\n"
           "  " +
           program +
           " --find-cameras                   list the ONVIF cameras that answer\n"
           "  " +
           program +
           " --uninstall                      remove what Ombrelix's own installer put in place\n"
           "  " +
           program +
           " --web-user NAME [--viewer CAMERA,...]\n"
           "                                   add a user of the web view (asks for the password)\n"
           "\n"
           "With the window or --headless:\n"
           "      --web-listen ADDRESS:PORT  serve the web view there instead of ombrelix.conf's\n"
           "                                 [web] listen= (another process has that one)\n"
           "\n"
           "Environment:\n"
           "  OMBRELIX_VIDEO_DRIVERS  virtual sources, ';'-separated: pattern, images:DIR, "
           "url:URL\n"
           "  OMBRELIX_NO_INSTALL=1   skip the installation check\n"
           "  XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME  where the files below live\n"
           "\n"
           "Files:\n"
           "  ~/.config/ombrelix/ombrelix.conf  mail server, MQTT broker, network cameras, web "
           "view\n"
           "  ~/.config/ombrelix/cameras/       the camera files of the systemd user units\n"
           "  ~/.config/ombrelix/installed.conf what the program's own installer put where\n"
           "  temp.cam, jcv.exe                 in the working folder: the settings exchange\n"
           "                                    file and the JPEG converter\n"
           "\n"
           "See ombrelix(1) for the signals of the service and more.\n";
}

std::string VersionText() {
    return std::string("ombrelix ") + OMBRELIX_VERSION + "\n";
}
