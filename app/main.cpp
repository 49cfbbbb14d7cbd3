#include "app/OmbrelixApp.h"
#include "install/InstallRecord.h"
#include "service/Headless.h"

#include <cstring>
#include <iostream>

int main(int argc, char* argv[]) {
    // Removing an installation needs no window either.
    if (argc == 2 && std::strcmp(argv[1], "--uninstall") == 0) {
        return RunUninstallCommand(std::cout, std::cerr);
    }
    // The headless commands hand over before anything of the window side starts, so they
    // run without a display.
    const CHeadlessCommand headless =
        ParseHeadlessCommand(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (headless.eMode != HeadlessMode::None) {
        return RunHeadless(headless);
    }
    return RunOmbrelix(argc, argv);
}
