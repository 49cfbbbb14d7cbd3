#include "service/Headless.h"

#include "actions/ActionChain.h"
#include "actions/MqttProcess.h"
#include "cameraset/CameraSet.h"
#include "capture/VideoSourceTable.h"
#include "drivers/CaptureDriver.h"
#include "drivers/NetworkDriver.h"
#include "net/MqttBroker.h"
#include "net/WsDiscovery.h"
#include "platform/AppConfig.h"
#include "platform/ConfigFile.h"
#include "platform/Converter.h"
#include "platform/Diagnostics.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"
#include "platform/SystemPlatform.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int ExitNoCamera = 1;
constexpr int ExitUsage = 2;
constexpr int SignalWaitMs = 1000; // the main thread only waits for signals
// How often the main thread looks whether network cameras it waits for have opened.
constexpr int OpeningPollMs = 50;
constexpr const char* HeadlessOption = "--headless";
constexpr const char* ListSourcesOption = "--list-sources";
constexpr const char* FindCamerasOption = "--find-cameras";
constexpr const char* InstanceOption = "--instance";
constexpr const char* Usage = "Usage: ombrelix --headless [--instance NAME] CAMERA.cam|FOLDER ...\n"
                              "       ombrelix --list-sources\n"
                              "       ombrelix --find-cameras\n";

// SIGTERM, SIGINT and SIGHUP arrive through a descriptor the loop polls; they are blocked
// before any thread starts, so every thread inherits the mask and none is interrupted.
class CSignalQueue {
public:
    CSignalQueue() {
        sigemptyset(&m_set);
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            sigaddset(&m_set, signal);
        }
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
        m_fd.Reset(::signalfd(-1, &m_set, SFD_CLOEXEC | SFD_NONBLOCK));
    }
    ~CSignalQueue() {
        m_fd.Reset();
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    CSignalQueue(const CSignalQueue&) = delete;
    CSignalQueue& operator=(const CSignalQueue&) = delete;

    // Waits up to timeoutMs for a signal; its number, or 0.
    int Wait(int timeoutMs) {
        pollfd entry{m_fd.Get(), POLLIN, 0};
        if (!m_fd.IsValid() || ::poll(&entry, 1, std::max(timeoutMs, 0)) <= 0) {
            return 0;
        }
        signalfd_siginfo info{};
        if (::read(m_fd.Get(), &info, sizeof info) != ssize_t(sizeof info)) {
            return 0;
        }
        return int(info.ssi_signo);
    }

private:
    sigset_t m_set{};
    sigset_t m_old{};
    CUniqueFd m_fd;
};

// A line of the service's own, escaped like a diagnostic: a file name stays on its line.
void Line(const std::string& camera, const std::string& text) {
    std::fprintf(stderr, "ombrelix: %s: %s\n", EscapeControls(camera).c_str(),
                 EscapeControls(text).c_str());
}

void Lines(const std::vector<CFileChange>& changes) {
    for (const CFileChange& change : changes) {
        switch (change.eKind) {
        case CFileChange::EKind::Started:
            Line(change.strName, "started: " + change.strFile);
            break;
        case CFileChange::EKind::Reread:
            Line(change.strName, "settings read again");
            break;
        case CFileChange::EKind::Stopped:
            Line(change.strName, "stopped (camera file gone)");
            break;
        }
    }
}

// The camera files of the service: the paths as given, each folder read again at SIGHUP.
class CHeadlessService {
public:
    CHeadlessService(std::vector<std::string> paths, CCameraSet& cameras,
                     const IDiagnosticSink& diagnostics)
        : m_aPaths(std::move(paths)), m_cameras(cameras), m_diagnostics(diagnostics) {}

    // Starts every camera the paths name; false when none could start and no folder was
    // named. A folder stays watched even while it holds no camera that runs (a unit
    // enabled before its camera files are copied): SIGHUP starts what appears there.
    bool Start() {
        std::string error;
        if (!m_cameras.LoadAppConfig(error)) {
            m_diagnostics.Report(
                CDiagnostic{"", "cannot read settings", m_cameras.ConfigPath(), error, false});
        }
        Lines(m_cameras.StartFiles(CurrentFiles()));
        if (!m_cameras.Cameras().empty()) {
            return true;
        }
        for (const std::string& path : m_aPaths) {
            std::error_code error;
            if (fs::is_directory(path, error)) {
                Line(path, "no camera runs yet; SIGHUP starts the camera files put here");
                return true;
            }
        }
        return false;
    }

    // SIGHUP: the camera files and ombrelix.conf again. Running cameras keep their
    // numbering; files that went away stop, files that appeared in a folder start once
    // the network cameras newly listed in ombrelix.conf have their rows (StartPending).
    void Reload() {
        Lines(m_cameras.Reload(CurrentFiles()));
        m_bStartPending = true;
        StartPending();
    }

    // After a SIGHUP: starts the camera files that appeared, once no row is still opening,
    // so a camera file naming a newly listed network camera finds its row.
    void StartPending() {
        if (m_bStartPending && !m_cameras.Sources().OpeningRows()) {
            m_bStartPending = false;
            Lines(m_cameras.StartFiles(CurrentFiles()));
        }
    }

    // Every camera at once, each finishing its actions.
    void Stop() {
        for (const std::string& name : m_cameras.StopAll()) {
            Line(name, "stopped");
        }
    }

private:
    std::vector<std::string> CurrentFiles() const {
        std::vector<std::string> files;
        for (const std::string& path : m_aPaths) {
            for (std::string& file : CameraFilesOf(path)) {
                files.push_back(std::move(file));
            }
        }
        return files;
    }

    std::vector<std::string> m_aPaths;
    CCameraSet& m_cameras;
    const IDiagnosticSink& m_diagnostics;
    bool m_bStartPending = false;
};

int ListSources() {
    const CSystemClock clock;
    const CStandardErrorSink diagnostics;
    CVideoSourceTable sources(clock, diagnostics);
    sources.ProbeFormats();
    if (sources.SourceCount() == 0) {
        std::fprintf(stderr, "ombrelix: %s\n", NoVideoSourceHint().c_str());
    }
    for (int s = 0; s < sources.SourceCount(); ++s) {
        std::printf("%d\t%s\t", s, sources.DriverName(s).c_str());
        const char* separator = "";
        for (const SVideoFormat& format : sources.Formats(s)) {
            std::printf("%s%dx%dx%d", separator, format.nWidth, format.nHeight, format.nBitCount);
            separator = " ";
        }
        std::printf("\n");
    }
    return 0;
}

// The ONVIF cameras that answer, one a line: address, name, maker, model, device service,
// tab-separated (what a camera says has no tabs or control characters left).
int FindCameras() {
    COnvifDiscovery found;
    std::string error;
    if (!DiscoverOnvifDevices(found, error)) {
        std::fprintf(stderr, "ombrelix: cannot look for cameras: %s\n", error.c_str());
        return ExitNoCamera;
    }
    if (found.aDevices.empty()) {
        std::fprintf(stderr, "ombrelix: %s\n", NoCameraAnswered(found).c_str());
        return ExitNoCamera;
    }
    for (const COnvifDevice& device : found.aDevices) {
        std::printf("%s\t%s\t%s\t%s\t%s\n", device.strAddress.c_str(), device.strName.c_str(),
                    device.strMaker.c_str(), device.strModel.c_str(), device.strServiceUrl.c_str());
    }
    return 0;
}

// The service's name among the machine's Ombrelix processes, taken before any camera starts
// when a broker is set: a second service of a live one's name is refused, as a second start
// of a camera is. False (said) when it is refused.
bool ClaimProcessName(const std::string& instance) {
    SetMqttProcessName(instance.empty() ? ServiceProcessName : instance);
    std::string error;
    CConfigFile& config = CConfigFile::Machine();
    if (!config.Load(error) || !CMqttBroker::FromConfig(*config.Current()).Enabled()) {
        return true; // without a broker the name is claimed if one is set later
    }
    if (ClaimMqttProcessName(error)) {
        return true;
    }
    std::fprintf(stderr, "ombrelix: %s; give this one another name with %s NAME\n", error.c_str(),
                 InstanceOption);
    return false;
}

int RunCameras(const std::vector<std::string>& paths, const std::string& instance) {
    if (!ClaimProcessName(instance)) {
        return ExitNoCamera;
    }
    CSignalQueue signals;
    // Converter files and exchange files live in the working folder, as in the window.
    MakeConverterRunnable();
    int exitCode = 0;
    // The one clock, platform and diagnostics sink of the service's cameras and sources.
    const CSystemClock clock;
    const CSystemPlatform platform;
    const CStandardErrorSink diagnostics;
    SetNetworkDiagnostics(&diagnostics);
    {
        CVideoSourceTable sources(clock, diagnostics);
        // Network cameras open on their own threads: a SIGTERM while they wait for their
        // first pictures ends the service at once.
        sources.ScanForNewDrivers();
        sources.StartCapture();
        CCameraSet cameras(sources, clock, platform, diagnostics, BuildEventActions,
                           CConfigFile::Machine());
        CHeadlessService service(paths, cameras, diagnostics);
        bool bStarted = false;
        // The cameras tick on their own workers and every source grabs on its own thread;
        // this one waits for signals, and starts cameras once their rows are there.
        for (;;) {
            if (!bStarted && !sources.OpeningRows()) {
                if (sources.SourceCount() == 0) {
                    // Said once; the hot-plug scan still opens a webcam plugged in later.
                    std::fprintf(stderr, "ombrelix: %s\n", NoVideoSourceHint().c_str());
                }
                if (!service.Start()) {
                    std::fputs("ombrelix: no camera could start\n", stderr);
                    exitCode = ExitNoCamera;
                    break;
                }
                bStarted = true;
            }
            service.StartPending();
            const int signal = signals.Wait(sources.OpeningRows() ? OpeningPollMs : SignalWaitMs);
            if (signal == SIGHUP && bStarted) {
                service.Reload();
            } else if (signal == SIGHUP) {
                sources.ScanForNewDrivers(); // the start reads everything else afresh
            } else if (signal == SIGTERM || signal == SIGINT) {
                break;
            }
        }
        service.Stop();
    }
    SetNetworkDiagnostics(nullptr);
    StoreConverter();
    return exitCode;
}

} // namespace

CHeadlessCommand ParseHeadlessCommand(const std::vector<std::string>& arguments) {
    CHeadlessCommand command;
    bool optionsEnded = false;
    bool instanceGiven = false;
    bool instanceNext = false;
    for (const std::string& argument : arguments) {
        const std::string instancePrefix = std::string(InstanceOption) + "=";
        if (instanceNext) {
            instanceNext = false;
            command.strInstance = argument;
        } else if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == InstanceOption) {
            instanceNext = instanceGiven = true;
        } else if (!optionsEnded && argument.rfind(instancePrefix, 0) == 0) {
            instanceGiven = true;
            command.strInstance = argument.substr(instancePrefix.size());
        } else if (!optionsEnded && argument == HeadlessOption) {
            command.eMode = HeadlessMode::Run;
        } else if (!optionsEnded && argument == ListSourcesOption) {
            command.eMode = HeadlessMode::ListSources;
        } else if (!optionsEnded && argument == FindCamerasOption) {
            command.eMode = HeadlessMode::FindCameras;
        } else {
            command.aPaths.push_back(argument);
        }
    }
    if (command.eMode == HeadlessMode::None) {
        return command;
    }
    for (const std::string& path : command.aPaths) {
        if (!optionsEnded && path.size() > 1 && path[0] == '-') {
            command.strError = "unknown option '" + path + "'";
        }
    }
    if (command.eMode == HeadlessMode::Run && command.aPaths.empty()) {
        command.strError = "--headless needs a camera file or a folder";
    }
    if (command.eMode == HeadlessMode::ListSources && !command.aPaths.empty()) {
        command.strError = "--list-sources takes no camera file";
    }
    if (command.eMode == HeadlessMode::FindCameras && !command.aPaths.empty()) {
        command.strError = "--find-cameras takes no camera file";
    }
    if (instanceNext) {
        command.strError = std::string(InstanceOption) + " needs a name";
    } else if (instanceGiven && command.eMode != HeadlessMode::Run) {
        command.strError = std::string(InstanceOption) + " goes with --headless";
    } else if (instanceGiven) {
        if (const std::string problem = MqttProcessNameProblem(command.strInstance);
            !problem.empty()) {
            command.strError = std::string(InstanceOption) + ": " + problem;
        }
    }
    return command;
}

std::vector<std::string> CameraFilesOf(const std::string& path) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        return {path};
    }
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
        if (entry.path().extension() == ".cam") {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

int RunHeadless(const CHeadlessCommand& command) {
    if (!command.strError.empty()) {
        std::fprintf(stderr, "ombrelix: %s\n%s", command.strError.c_str(), Usage);
        return ExitUsage;
    }
    if (command.eMode == HeadlessMode::ListSources) {
        return ListSources();
    }
    if (command.eMode == HeadlessMode::FindCameras) {
        return FindCameras();
    }
    return RunCameras(command.aPaths, command.strInstance);
}
