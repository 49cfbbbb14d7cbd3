// ombrelix-infinstall FILE SECTION: runs one section of a setup information file, the
// way the installer has the shell carry out an INF installation.
#include "install/InfInstall.h"

int main(int argc, char* argv[]) {
    return RunInfCommandLine(argc, argv);
}
