#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct CDiagnostic;

// The platform services an event reaches: the calendar clock, free disk space, starting
// programs and message boxes. Tests derive from it to pin the clock or the free space.
class CPlatform {
public:
    virtual ~CPlatform() = default;

    // Calendar time, whole seconds since 1970-01-01 00:00 UTC.
    virtual int64_t Now() const;
    // Broken-down local time of a calendar time.
    virtual std::tm LocalTime(int64_t time) const;
    // Free bytes available on the file system that holds path; false when unknown.
    virtual bool FreeSpace(const std::string& path, uint64_t& bytes) const;
    // Starts file with the blank-separated parameters, directly (never through a shell),
    // detached and reaped; a bare name is looked for in the current directory, beside the
    // application, then on PATH. Does not wait. False when nothing could be started.
    virtual bool ShellOpen(const std::string& file, const std::string& parameters) const;
    // Starts file with the given arguments the same way; onExit (may be empty) receives the
    // program's wait status from a thread of its own when the program ends. False (errno
    // set) when nothing could be started.
    virtual bool StartProgram(const std::string& file, const std::vector<std::string>& arguments,
                              std::function<void(int status)> onExit) const;
    // A message box with the stop icon and the application's name as caption.
    virtual void MessageBox(const std::string& text) const;
    // A failure starting or ending (platform/Diagnostics.h). The one hook through which the
    // core reports; nothing in the core prints by itself. Called from any thread (workers,
    // capture threads, uploaders). Default: the diagnostic's line on standard error.
    virtual void Report(const CDiagnostic& diagnostic) const;

    // The real services of this machine.
    static CPlatform& System();
};
