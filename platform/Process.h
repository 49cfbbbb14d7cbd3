#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// How a child program ended: its wait status (WIFEXITED, WEXITSTATUS...) and, when it was
// captured, what it wrote on its standard output, cut to the bound asked for.
struct CProcessEnd {
    int nStatus = 0;
    std::string strOutput;
};

// True when the status says the program exited with status 0.
bool ExitedCleanly(int status);

// One child program, started directly (never through a shell) with posix_spawn: in a
// session of its own (a terminal's signals do not reach it), with default signal handling,
// standard input from /dev/null and no descriptor of ours past the standard three. Every
// child of the program is reaped by one reaper thread that waits on the children's pidfds,
// so none stays a zombie, nobody has to wait, and the object may go once started: the
// exit callback still comes, on the reaper thread.
class CProcess {
public:
    // program is a path, or a bare name looked for on PATH; arguments follow its name.
    CProcess(std::string program, std::vector<std::string> arguments);
    ~CProcess();
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    // The name the program is given as its own (argv[0]); its path when never set.
    void SetArgumentZero(std::string name);
    // The working folder of the program (ours when never set).
    void SetFolder(std::string folder);
    // Captures the standard output, keeping at most limit bytes (the rest is read and
    // dropped, so the program never blocks on a full pipe); otherwise it writes to ours.
    void CaptureOutput(size_t limit);
    // Called once with how the program ended, on the reaper thread.
    void OnExit(std::function<void(const CProcessEnd& end)> callback);

    // Starts the program; false with errno set when it could not be started.
    bool Start();
    // Waits until the started program has ended and has been reported.
    CProcessEnd Wait();

    // A started program as the reaper keeps it.
    struct CChild;

private:
    std::string m_strProgram;
    std::string m_strArgumentZero;
    std::vector<std::string> m_aArguments;
    std::string m_strFolder;
    bool m_bCapture = false;
    size_t m_nOutputLimit = 0;
    std::function<void(const CProcessEnd&)> m_fnExit;
    std::shared_ptr<CChild> m_pChild; // shared with the reaper once started
};
