#include "app/OmbrelixApp.h"

int main(int argc, char* argv[]) {
    return RunOmbrelix(argc, argv);
}
