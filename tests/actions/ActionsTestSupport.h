#pragma once

#include "actions/EventLog.h"
#include "actions/ImageStore.h"
#include "actions/ProgramLauncher.h"
#include "capture/FrameSource.h"
#include "engine/CameraEngine.h"
#include "platform/DiagnosticSink.h"
#include "platform/Diagnostics.h"
#include "platform/FrameFormat.h"
#include "platform/RunOwner.h"
#include "platform/SystemClock.h"
#include "platform/SystemPlatform.h"
#include "tests/TempDir.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

// The real platform with a pinned calendar (monotonic time is the machine's) and free
// space; it notes every program start before handing it on to the real one, and keeps
// the diagnostics reported to it.
class CTestPlatform : public CSystemPlatform, public CSystemClock, public IDiagnosticSink {
public:
    int64_t Now() const override { return m_now; }
    std::tm LocalTime(int64_t time) const override {
        const std::time_t t = static_cast<std::time_t>(time);
        std::tm result{};
        gmtime_r(&t, &result);
        return result;
    }
    bool FreeSpace(const std::string& path, uint64_t& bytes) const override {
        m_freeSpacePaths.push_back(path);
        bytes = m_freeBytes;
        return m_bFreeSpaceKnown;
    }
    bool ShellOpen(const std::string& file, const std::string& parameters) const override {
        m_starts.emplace_back(file, parameters);
        return CSystemPlatform::ShellOpen(file, parameters);
    }
    // Every program start (the user's program and the converter), its arguments joined.
    bool StartProgram(const std::string& file, const std::vector<std::string>& arguments,
                      std::function<void(int)> onExit) const override {
        std::string joined;
        for (const std::string& argument : arguments) {
            joined += (joined.empty() ? "" : " ") + argument;
        }
        m_programs.emplace_back(file, joined);
        return CSystemPlatform::StartProgram(file, arguments, std::move(onExit));
    }
    void Report(const CDiagnostic& diagnostic) const override {
        std::lock_guard lock(m_reportMutex);
        m_reports.push_back(diagnostic.Line());
    }
    std::vector<std::string> Reports() const {
        std::lock_guard lock(m_reportMutex);
        return m_reports;
    }

    int64_t m_now = 983541909; // 2001-03-02 14:05:09 UTC
    uint64_t m_freeBytes = 1000000000000ull;
    bool m_bFreeSpaceKnown = true;
    mutable std::vector<std::string> m_freeSpacePaths;
    mutable std::vector<std::pair<std::string, std::string>> m_starts;
    mutable std::vector<std::pair<std::string, std::string>> m_programs;
    mutable std::mutex m_reportMutex;
    mutable std::vector<std::string> m_reports;
};

// The lock file the test's own run keeps in every folder it stores into while it lives.
inline std::string OwnLockFile() {
    return "." + CRunOwner::Process().Tag() + "." + std::string(RunLockKind);
}

// The names of a folder's entries, but the lock file of the test's own run.
inline std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    names.erase(OwnLockFile());
    return names;
}

// Makes a directory the current one for the life of the object.
class CCurrentDirectory {
public:
    explicit CCurrentDirectory(const std::string& path)
        : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~CCurrentDirectory() {
        std::error_code error;
        std::filesystem::current_path(m_previous, error);
    }
    CCurrentDirectory(const CCurrentDirectory&) = delete;
    CCurrentDirectory& operator=(const CCurrentDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

inline std::string JcvPath() {
    return OMBRELIX_BINARY_DIR "/bin/jcv.exe";
}

// Polls until the predicate holds, at most a few seconds; true when it did.
template <typename Predicate> bool WaitUntil(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline bool WaitForFile(const std::string& path) {
    return WaitUntil([&] { return std::filesystem::exists(path); });
}

// Inode of a file, 0 when it does not exist: a renamed-in replacement has a new one.
inline ino_t FileInode(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The lines of a text, each ended by a line break.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// Writes an executable shell script.
inline void WriteScript(const std::string& path, const std::string& body) {
    WriteWholeFile(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A script that records its arguments, one a line, in the file out (written whole, then
// renamed, so a reader never sees half of it).
inline void WriteArgumentRecorder(const std::string& path, const std::string& out) {
    WriteScript(path, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + ".part'\nmv '" +
                          out + ".part' '" + out + "'\n");
}

// Runs a program to its end and returns its exit status, -1 when it did not start.
inline int RunProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The image store, log and program launcher of one camera over a frame of the test,
// storing into a fresh directory that is also the current directory (where the converter
// files lie). Settings are edited in m_settings; each event takes a snapshot of them.
class EngineTest : public ::testing::Test {
protected:
    EngineTest()
        : m_cwd(m_dir.Path()), m_failures(m_platform, "cam"),
          m_store(m_platform, m_failures, "cam"), m_log(m_platform, m_failures),
          m_launcher(m_platform, m_failures) {
        FillNewCameraDefaults(m_settings, m_dir.Path());
        m_settings.m_nVideoSource = 0;
        m_settings.m_bStoreLog = 0;
        SetFrame(32, 16, 24);
    }

    void SetFrame(int width, int height, int bitCount) {
        m_info = MakeFrameHeader(width, height, bitCount);
        m_bits.assign(m_info.biSizeImage, 0);
        for (size_t i = 0; i < m_bits.size(); ++i) {
            m_bits[i] = static_cast<uint8_t>(i * 7 + 3);
        }
    }

    // Fills the frame's 24-bit pixels with one colour.
    void Paint(uint8_t blue, uint8_t green, uint8_t red) {
        for (uint32_t i = 0; i + 2 < m_info.biSizeImage; i += 3) {
            m_bits[i] = blue;
            m_bits[i + 1] = green;
            m_bits[i + 2] = red;
        }
    }

    CEvent MakeEvent(ECause cause) const {
        CEvent event;
        event.eCause = cause;
        event.nTime = m_platform.m_now;
        event.pInfo = &m_info;
        event.pBits = m_bits.data();
        return event;
    }

    // Runs one event through the store, the program launcher and the log, in that order.
    CEvent Event(ECause cause = ECause::Motion) {
        const auto snapshot = std::make_shared<const CCameraSettings>(m_settings);
        CEvent event = MakeEvent(cause);
        for (IEventAction* action :
             std::initializer_list<IEventAction*>{&m_store, &m_launcher, &m_log}) {
            action->OnSettings(snapshot);
            action->OnEvent(event);
        }
        return event;
    }

    // The names of the files in the store directory.
    std::set<std::string> StoredFiles() const { return FolderEntries(m_dir.Path()); }

    void StoreEvents(int count, ECause cause = ECause::Motion) {
        for (int i = 0; i < count; ++i) {
            Event(cause);
        }
    }

    CTempDir m_dir;
    CCurrentDirectory m_cwd;
    CCameraSettings m_settings;
    CTestPlatform m_platform;
    CFailureTracker m_failures;
    BITMAPINFOHEADER m_info{};
    std::vector<uint8_t> m_bits;
    CImageStore m_store;
    CEventLog m_log;
    CProgramLauncher m_launcher;
};
