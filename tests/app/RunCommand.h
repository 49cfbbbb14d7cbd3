#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

// A finished command: its exit status (-1 when it did not exit normally) and its output.
struct CCommandRun {
    int nExitCode = -1;
    std::string strOutput;
};

// Runs a shell command line and waits for it, reading its standard output.
inline CCommandRun RunCommand(const std::string& commandLine) {
    CCommandRun run;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) {
        return run;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        run.strOutput += buffer;
    }
    const int status = ::pclose(pipe);
    run.nExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
