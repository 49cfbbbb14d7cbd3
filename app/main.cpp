#include "app/OmbrelixApp.h"
#include "install/InstallRecord.h"
#include "platform/AppConfig.h"
#include "service/Headless.h"
#include "web/WebCommand.h"

#include <cstring>
#include <iostream>
#include <unistd.h>

namespace {

constexpr int ExitUsage = 2;

} // namespace

int main(int argc, char* argv[]) {
    // Removing an installation needs no window either.
    if (argc == 2 && std::strcmp(argv[1], "--uninstall") == 0) {
        return RunUninstallCommand(std::cout, std::cerr);
    }
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // --web-listen is for the service and the window alike: taken out before either reads
    // the rest.
    std::string webListen;
    std::string listenError;
    TakeWebListenOption(arguments, webListen, listenError);
    if (!listenError.empty()) {
        std::cerr << "ombrelix: " << listenError << "\n";
        return ExitUsage;
    }
    // Adding a web user asks on the terminal; no display, no camera.
    const CWebUserCommand webUser = ParseWebUserCommand(arguments);
    if (webUser.bActive) {
        return RunWebUserCommand(webUser, STDIN_FILENO, STDERR_FILENO, CAppConfig::DefaultPath());
    }
    // The headless commands hand over before anything of the window side starts, so they
    // run without a display.
    CHeadlessCommand headless = ParseHeadlessCommand(arguments);
    if (headless.eMode != HeadlessMode::None) {
        headless.strWebListen = webListen;
        return RunHeadless(headless);
    }
    std::vector<char*> rest = {argv[0]};
    for (std::string& argument : arguments) {
        rest.push_back(argument.data());
    }
    rest.push_back(nullptr);
    return RunOmbrelix(int(rest.size()) - 1, rest.data(), webListen);
}
