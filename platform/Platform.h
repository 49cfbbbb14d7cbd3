#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The operating system's services an event reaches: free disk space and starting
// programs. The shells hand the machine's (CSystemPlatform) to whatever needs them; tests
// derive from that to pin the free space or record the programs started.
class IPlatform {
public:
    virtual ~IPlatform() = default;

    // Free bytes available on the file system that holds path; false when unknown.
    virtual bool FreeSpace(const std::string& path, uint64_t& bytes) const = 0;
    // Starts file with the blank-separated parameters, directly (never through a shell),
    // in a session of its own and reaped; a bare name is looked for in the current folder, beside
    // the application, then on PATH. Does not wait. False when nothing could be started.
    virtual bool ShellOpen(const std::string& file, const std::string& parameters) const = 0;
    // Starts file with the given arguments the same way; onExit (may be empty) receives the
    // program's wait status on the program reaper's thread (CProcess) when the program ends.
    // False (errno set) when nothing could be started.
    virtual bool StartProgram(const std::string& file, const std::vector<std::string>& arguments,
                              std::function<void(int status)> onExit) const = 0;
};
