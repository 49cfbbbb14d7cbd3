#include "app/OmbrelixApp.h"
#include "service/Headless.h"

int main(int argc, char* argv[]) {
    // The headless commands hand over before anything of the window side starts, so they
    // run without a display.
    const CHeadlessCommand headless =
        ParseHeadlessCommand(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (headless.eMode != HeadlessMode::None) {
        return RunHeadless(headless);
    }
    return RunOmbrelix(argc, argv);
}
