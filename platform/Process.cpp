#include "platform/Process.h"

#include "platform/SystemClock.h"
#include "platform/UniqueFd.h"
#include "platform/WorkerLoop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

struct CProcess::CChild {
    pid_t nPid = 0;
    CUniqueFd pidfd;  // readable once the program has ended; invalid when none could be had
    CUniqueFd output; // the read end of its standard output, when captured and not at end
    size_t nLimit = 0;
    CProcessEnd end;
    std::function<void(const CProcessEnd&)> fnExit;

    std::mutex mutex;
    std::condition_variable reported;
    bool bReported = false;
};

namespace {

constexpr int FirstInheritedFd = 3;
constexpr size_t ReadChunk = 4096;
// A child without a pidfd (the descriptors ran out) is looked at this often instead.
constexpr int NoPidfdPollMs = 100;
// After a failed poll (no memory), before the next.
constexpr auto PollRetryDelay = std::chrono::milliseconds(10);

// The spawn attributes every program gets: its own session, default signal handling and
// an empty signal mask.
class CSpawnAttributes {
public:
    CSpawnAttributes() {
        ::posix_spawnattr_init(&m_attributes);
        sigset_t none;
        ::sigemptyset(&none);
        sigset_t defaults;
        ::sigemptyset(&defaults);
        ::sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setsigmask(&m_attributes, &none);
        ::posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        ::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                      POSIX_SPAWN_SETSIGDEF);
    }
    ~CSpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
    CSpawnAttributes(const CSpawnAttributes&) = delete;
    CSpawnAttributes& operator=(const CSpawnAttributes&) = delete;
    const posix_spawnattr_t* Get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

class CSpawnFileActions {
public:
    CSpawnFileActions() { ::posix_spawn_file_actions_init(&m_actions); }
    ~CSpawnFileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    CSpawnFileActions(const CSpawnFileActions&) = delete;
    CSpawnFileActions& operator=(const CSpawnFileActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

// A descriptor that polls readable once the process has ended; -1 with errno when none can
// be had. (glibc 2.36's pidfd_open is declared without C linkage, so the system call.)
int OpenPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Reads what the child wrote so far, keeping up to its bound; closes the pipe at its end.
void ReadOutput(CProcess::CChild& child) {
    char chunk[ReadChunk];
    while (child.output.IsValid()) {
        const ssize_t got = ::read(child.output.Get(), chunk, sizeof chunk);
        if (got > 0) {
            const size_t room = child.nLimit - std::min(child.nLimit, child.end.strOutput.size());
            child.end.strOutput.append(chunk, std::min(room, size_t(got)));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            if (got == 0 || errno != EAGAIN) {
                child.output.Reset();
            }
            return;
        }
    }
}

// True once the child has been reaped, its status in its end.
bool Reap(CProcess::CChild& child) {
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(child.nPid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped == 0) {
        return false;
    }
    // A child reaped by someone else (ECHILD) reports status 0, as it always has.
    child.end.nStatus = reaped == child.nPid ? status : 0;
    return true;
}

// The one reaper of the process: a worker loop that polls the pidfds and output pipes of
// every started child, reaps each as it ends and calls its callback. Started with the first
// child; stopped and joined when the process exits (children still running then are left
// to init). Its waits are polls on descriptors, never on a time, so the machine's clock
// that its loop is made with only stands in.
class CReaper {
public:
    static CReaper& Process() {
        static CReaper reaper;
        return reaper;
    }

    void Add(std::shared_ptr<CProcess::CChild> child) {
        {
            std::lock_guard lock(m_mutex);
            m_aAdded.push_back(std::move(child));
            if (!m_pLoop) {
                m_pLoop = std::make_unique<CWorkerLoop>(m_clock);
                m_pLoop->Start([this, &loop = *m_pLoop] { Run(loop); });
            }
        }
        Wake();
    }

    ~CReaper() {
        std::unique_ptr<CWorkerLoop> pLoop;
        {
            std::lock_guard lock(m_mutex);
            pLoop = std::move(m_pLoop);
        }
        pLoop.reset(); // its stop request wakes the poll
    }
    CReaper(const CReaper&) = delete;
    CReaper& operator=(const CReaper&) = delete;

private:
    CReaper() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        ::pthread_atfork(&CReaper::BeforeFork, &CReaper::AfterForkInParent,
                         &CReaper::AfterForkInChild);
    }

    void Wake() {
        const uint64_t one = 1;
        while (::write(m_wake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    static void BeforeFork() { Process().m_mutex.lock(); }
    static void AfterForkInParent() { Process().m_mutex.unlock(); }
    static void AfterForkInChild() {
        // A child made by fork() has no reaper thread (only the forking thread goes on) and
        // none of its parent's children: it starts afresh with its first program. The
        // parent's loop is let go without a stop, as there is no thread behind it here.
        CReaper& reaper = Process();
        (void)reaper.m_pLoop.release();
        reaper.m_aAdded.clear();
        reaper.m_wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        reaper.m_mutex.unlock();
    }

    void Run(const CWorkerLoop& loop) {
        const std::stop_callback stop(loop.StopToken(), [this] { Wake(); });
        std::vector<std::shared_ptr<CProcess::CChild>> children;
        std::vector<pollfd> polled;
        std::vector<std::shared_ptr<CProcess::CChild>> ended;
        for (;;) {
            polled.assign(1, pollfd{m_wake.Get(), POLLIN, 0});
            bool anyWithoutPidfd = false;
            for (const auto& child : children) {
                // A negative descriptor is skipped by poll.
                polled.push_back({child->pidfd.IsValid() ? child->pidfd.Get() : -1, POLLIN, 0});
                polled.push_back({child->output.IsValid() ? child->output.Get() : -1, POLLIN, 0});
                anyWithoutPidfd = anyWithoutPidfd || !child->pidfd.IsValid();
            }
            if (::poll(polled.data(), polled.size(), anyWithoutPidfd ? NoPidfdPollMs : -1) < 0) {
                if (errno != EINTR) {
                    std::this_thread::sleep_for(PollRetryDelay);
                }
                continue;
            }
            for (size_t i = 0; i < children.size(); ++i) {
                CProcess::CChild& child = *children[i];
                if (polled[2 + 2 * i].revents != 0) {
                    ReadOutput(child);
                }
                if ((polled[1 + 2 * i].revents != 0 || !child.pidfd.IsValid()) && Reap(child)) {
                    ReadOutput(child); // what is left in the pipe; a grandchild may hold it
                    child.output.Reset();
                    ended.push_back(children[i]);
                }
            }
            std::erase_if(children, [&](const auto& child) {
                return std::find(ended.begin(), ended.end(), child) != ended.end();
            });
            for (const auto& child : ended) {
                Report(*child);
            }
            ended.clear();
            if (polled[0].revents != 0) {
                uint64_t count = 0;
                while (::read(m_wake.Get(), &count, sizeof count) < 0 && errno == EINTR) {
                }
                if (loop.Stopping()) {
                    return;
                }
                std::lock_guard lock(m_mutex);
                for (auto& child : m_aAdded) {
                    children.push_back(std::move(child));
                }
                m_aAdded.clear();
            }
        }
    }

    static void Report(CProcess::CChild& child) {
        if (child.fnExit) {
            child.fnExit(child.end);
        }
        std::lock_guard lock(child.mutex);
        child.bReported = true;
        child.reported.notify_all();
    }

    const CSystemClock m_clock;
    std::mutex m_mutex;
    CUniqueFd m_wake; // an eventfd: new children, or stop
    std::vector<std::shared_ptr<CProcess::CChild>> m_aAdded;
    std::unique_ptr<CWorkerLoop> m_pLoop;
};

} // namespace

bool ExitedCleanly(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

CProcess::CProcess(std::string program, std::vector<std::string> arguments)
    : m_strProgram(std::move(program)), m_aArguments(std::move(arguments)) {}

CProcess::~CProcess() = default;

void CProcess::SetArgumentZero(std::string name) {
    m_strArgumentZero = std::move(name);
}

void CProcess::SetFolder(std::string folder) {
    m_strFolder = std::move(folder);
}

void CProcess::CaptureOutput(size_t limit) {
    m_bCapture = true;
    m_nOutputLimit = limit;
}

void CProcess::OnExit(std::function<void(const CProcessEnd& end)> callback) {
    m_fnExit = std::move(callback);
}

bool CProcess::Start() {
    if (m_pChild) {
        errno = EBUSY;
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(m_strArgumentZero.empty() ? m_strProgram.data() : m_strArgumentZero.data());
    for (std::string& argument : m_aArguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    auto child = std::make_shared<CChild>();
    CUniqueFd writeEnd;
    if (m_bCapture) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        child->output.Reset(ends[0]);
        writeEnd.Reset(ends[1]);
        // Only our end waits for nothing: the program's writes block as usual.
        ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    }
    // posix_spawn starts the program without copying our page tables, and reports a failed
    // exec as its result.
    static const CSpawnAttributes attributes;
    CSpawnFileActions actions;
    ::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (writeEnd.IsValid()) {
        ::posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDOUT_FILENO);
    }
    if (!m_strFolder.empty()) {
        ::posix_spawn_file_actions_addchdir_np(actions.Get(), m_strFolder.c_str());
    }
    ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), FirstInheritedFd);
    const int error = ::posix_spawnp(&child->nPid, m_strProgram.c_str(), actions.Get(),
                                     attributes.Get(), argv.data(), environ);
    if (error != 0) {
        errno = error;
        return false;
    }
    writeEnd.Reset();
    child->pidfd.Reset(OpenPidfd(child->nPid));
    child->nLimit = m_nOutputLimit;
    child->fnExit = m_fnExit;
    m_pChild = child;
    CReaper::Process().Add(std::move(child));
    return true;
}

CProcessEnd CProcess::Wait() {
    if (!m_pChild) {
        return {-1, {}};
    }
    std::unique_lock lock(m_pChild->mutex);
    m_pChild->reported.wait(lock, [this] { return m_pChild->bReported; });
    return m_pChild->end;
}
