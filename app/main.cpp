#include "app/OmbrelixApp.h"
#include "install/InstallRecord.h"
#include "platform/AppConfig.h"
#include "service/Headless.h"
#include "web/WebCommand.h"

#include <cstring>
#include <iostream>
#include <unistd.h>

int main(int argc, char* argv[]) {
    // Removing an installation needs no window either.
    if (argc == 2 && std::strcmp(argv[1], "--uninstall") == 0) {
        return RunUninstallCommand(std::cout, std::cerr);
    }
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Adding a web user asks on the terminal; no display, no camera.
    const CWebUserCommand webUser = ParseWebUserCommand(arguments);
    if (webUser.bActive) {
        return RunWebUserCommand(webUser, STDIN_FILENO, STDERR_FILENO, CAppConfig::DefaultPath());
    }
    // The headless commands hand over before anything of the window side starts, so they
    // run without a display.
    const CHeadlessCommand headless = ParseHeadlessCommand(arguments);
    if (headless.eMode != HeadlessMode::None) {
        return RunHeadless(headless);
    }
    return RunOmbrelix(argc, argv);
}
