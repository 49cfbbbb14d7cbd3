#include "cameraset/CameraSet.h"

#include "camera/CameraFile.h"
#include "camera/CameraName.h"
#include "camera/OmbrelixDoc.h"
#include "capture/VideoSourceTable.h"
#include "platform/AppConfig.h"
#include "platform/ConfigFile.h"
#include "platform/DiagnosticSink.h"
#include "platform/Diagnostics.h"
#include "platform/WorkerLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr const char* StartFailed = "cannot start camera";
constexpr const char* RereadFailed = "cannot read camera file again";
constexpr const char* ConfigFailed = "cannot read settings";

// Reads a camera file and checks its source; false with the reason (and, for a file that is
// not a camera file, what failed instead of the caller's what). A file that ends early or
// whose naming prefix had to change is read, and that is said through diagnostics under the
// camera's name: running's, or the one it gets as the number'th file.
bool ReadCamera(const std::string& file, const std::string& running, int number,
                COmbrelixDoc& document, std::string& what, std::string& reason,
                const IDiagnosticSink& diagnostics) {
    errno = 0;
    CCameraFileNote note;
    if (!ReadCameraFile(document, file, &note)) {
        if (note.eKind == CCameraFileNote::EKind::NotACameraFile) {
            what = note.strWhat;
            reason = note.strDetail;
        } else {
            reason =
                errno == ENODEV ? "not a regular file" : std::strerror(errno != 0 ? errno : EIO);
        }
        return false;
    }
    const std::string name = running.empty() ? CameraName(document, file, number) : running;
    if (note.eKind == CCameraFileNote::EKind::EndsEarly) {
        diagnostics.Report(CDiagnostic{name, note.strWhat, file, "", false});
    }
    if (!note.strPrefixChange.empty()) {
        diagnostics.Report(CDiagnostic{name, NamePrefixChanged, file, note.strPrefixChange, false});
    }
    if (!document.SourceAccessible()) {
        reason = "video source " + std::to_string(document.m_nVideoSource) + " is not available (" +
                 std::to_string(document.VideoSources()) + " sources)";
        return false;
    }
    return true;
}

} // namespace

// The listeners of the set's events; shared with every camera's tap, so a camera stopped
// late never reaches a set that is gone.
struct CCameraSet::CSubscription::CListeners {
    std::shared_mutex mutex; // shared while events are handed out, unique to change the list
    std::map<int, CameraEventListener> listeners;
    int nLastKey = 0;

    void Notify(const CRunningCamera& camera, const CEvent& event) {
        std::shared_lock lock(mutex);
        for (const auto& [key, listener] : listeners) {
            listener(camera, event);
        }
    }
};

// The last action of every camera's chain: hands the camera's events to the listeners.
class CCameraSet::CEventTap final : public IEventAction {
public:
    explicit CEventTap(std::shared_ptr<CSubscription::CListeners> pListeners)
        : m_pListeners(std::move(pListeners)) {}
    // The camera is made after its chain, so it is known from before its first tick.
    void SetCamera(const CRunningCamera* pCamera) { m_pCamera = pCamera; }

    void OnEvent(CEvent& event) override {
        if (m_pCamera != nullptr) {
            m_pListeners->Notify(*m_pCamera, event);
        }
    }

private:
    const std::shared_ptr<CSubscription::CListeners> m_pListeners;
    const CRunningCamera* m_pCamera = nullptr;
};

CCameraSet::CSubscription::CSubscription(std::shared_ptr<CListeners> pListeners, int key)
    : m_pListeners(std::move(pListeners)), m_nKey(key) {}

CCameraSet::CSubscription::~CSubscription() {
    End();
}

CCameraSet::CSubscription::CSubscription(CSubscription&& other) noexcept
    : m_pListeners(std::move(other.m_pListeners)), m_nKey(other.m_nKey) {}

CCameraSet::CSubscription& CCameraSet::CSubscription::operator=(CSubscription&& other) noexcept {
    if (this != &other) {
        End();
        m_pListeners = std::move(other.m_pListeners);
        m_nKey = other.m_nKey;
    }
    return *this;
}

void CCameraSet::CSubscription::End() {
    if (m_pListeners) {
        std::unique_lock lock(m_pListeners->mutex);
        m_pListeners->listeners.erase(m_nKey);
    }
    m_pListeners.reset();
}

CCameraSet::CCameraSet(CVideoSourceTable& sources, const IClock& clock, const IPlatform& platform,
                       const IDiagnosticSink& diagnostics, EventActionFactory actions,
                       CConfigFile& config)
    : m_sources(sources), m_clock(clock), m_platform(platform), m_diagnostics(diagnostics),
      m_actions(std::move(actions)), m_config(config),
      m_pListeners(std::make_shared<CSubscription::CListeners>()) {}

CCameraSet::~CCameraSet() {
    StopAll();
}

std::string CCameraSet::ConfigPath() const {
    return m_config.Path();
}

bool CCameraSet::LoadAppConfig(std::string& error) {
    if (!m_config.Load(error)) {
        return false;
    }
    ApplyAppConfig(*m_config.Current());
    return true;
}

void CCameraSet::ApplyAppConfig(const CAppConfig& config) {
    CMutexLock lock(m_mutex);
    if (m_pConfig && *m_pConfig == config) {
        return;
    }
    m_pConfig = std::make_shared<const CAppConfig>(config);
    for (const RunningCameraPtr& pCamera : m_aCameras) {
        pCamera->SetAppConfig(m_pConfig);
    }
}

std::shared_ptr<const CAppConfig> CCameraSet::AppConfig() const {
    CMutexLock lock(m_mutex);
    return m_pConfig;
}

std::string CCameraSet::UniqueName(const std::string& name) const {
    std::string unique = name;
    for (int n = 2;; ++n) {
        bool taken = false;
        for (const RunningCameraPtr& pCamera : m_aCameras) {
            taken = taken || pCamera->Name() == unique;
        }
        if (!taken) {
            return unique;
        }
        unique = name + "-" + std::to_string(n);
    }
}

RunningCameraPtr CCameraSet::Start(CCameraStart start, std::string& error) {
    CEventTap* pTap = nullptr;
    const EventActionFactory chain = [this, &pTap](const CActionContext& context) {
        std::vector<std::unique_ptr<IEventAction>> actions;
        if (m_actions) {
            actions = m_actions(context);
        }
        auto tap = std::make_unique<CEventTap>(m_pListeners);
        pTap = tap.get();
        actions.push_back(std::move(tap));
        return actions;
    };
    const IDiagnosticSink& diagnostics = start.pDiagnostics ? *start.pDiagnostics : m_diagnostics;
    RunningCameraPtr pCamera;
    {
        // Named and listed in one step, so no two running cameras share a name.
        CMutexLock lock(m_mutex);
        const std::string name = UniqueName(start.strName);
        auto pWorker = std::make_unique<CCameraWorker>(m_clock, m_platform, diagnostics, &m_sources,
                                                       start.pSettings, name, chain);
        pWorker->SetShowFrames(start.bShowFrames);
        if (start.fnFrame) {
            pWorker->SetFrameCallback(std::move(start.fnFrame));
        }
        if (m_pConfig) {
            pWorker->SetAppConfig(m_pConfig);
        }
        pCamera =
            std::make_shared<CRunningCamera>(++m_nLastId, name, start.strFile, std::move(pWorker));
        pTap->SetCamera(pCamera.get());
        m_aCameras.push_back(pCamera);
    }
    if (!pCamera->Start(error)) {
        CMutexLock lock(m_mutex);
        std::erase(m_aCameras, pCamera);
        return nullptr;
    }
    return pCamera;
}

void CCameraSet::Stop(const RunningCameraPtr& pCamera) {
    if (pCamera == nullptr) {
        return;
    }
    {
        CMutexLock lock(m_mutex);
        std::erase(m_aCameras, pCamera);
    }
    // Also when StopAll has it: returns once the camera has stopped.
    pCamera->Stop();
}

std::vector<CFileChange> CCameraSet::StopCameras(std::vector<RunningCameraPtr> cameras) {
    // Each camera's actions finish on a thread of their own, so a camera whose server hangs
    // delays the end by its own wait, not by the sum of all.
    std::vector<std::unique_ptr<CWorkerLoop>> stopping;
    for (const RunningCameraPtr& pCamera : cameras) {
        stopping.push_back(std::make_unique<CWorkerLoop>(m_clock));
        stopping.back()->Start([pCamera] { pCamera->Stop(); });
    }
    stopping.clear(); // each loop joins its thread
    std::vector<CFileChange> changes;
    for (const RunningCameraPtr& pCamera : cameras) {
        changes.push_back({CFileChange::EKind::Stopped, pCamera->Name(), pCamera->File()});
    }
    return changes;
}

std::vector<std::string> CCameraSet::StopAll() {
    std::vector<RunningCameraPtr> cameras;
    {
        CMutexLock lock(m_mutex);
        cameras.swap(m_aCameras);
    }
    std::vector<std::string> names;
    for (const CFileChange& change : StopCameras(std::move(cameras))) {
        names.push_back(change.strName);
    }
    return names;
}

RunningCameraPtr CCameraSet::StartFile(const std::string& file) {
    int number = 0;
    {
        CMutexLock lock(m_mutex);
        number = ++m_nFilesStarted;
    }
    COmbrelixDoc document(m_sources.SourceCount());
    std::string what = StartFailed;
    std::string reason;
    const bool bRead = ReadCamera(file, "", number, document, what, reason, m_diagnostics);
    const std::string name = CameraName(document, file, number);
    if (!bRead) {
        m_diagnostics.Report(CDiagnostic{name, what, file, reason, false});
        return nullptr;
    }
    CCameraStart start;
    start.pSettings = std::make_shared<const CCameraSettings>(document);
    start.strFile = file;
    start.strName = name;
    RunningCameraPtr pCamera = Start(std::move(start), reason);
    if (!pCamera) {
        m_diagnostics.Report(CDiagnostic{name, StartFailed, file, reason, false});
    }
    return pCamera;
}

std::vector<CFileChange> CCameraSet::StartFiles(const std::vector<std::string>& files) {
    std::vector<CFileChange> changes;
    for (const std::string& file : files) {
        bool running = false;
        {
            CMutexLock lock(m_mutex);
            running = std::any_of(m_aCameras.begin(), m_aCameras.end(),
                                  [&](const RunningCameraPtr& p) { return p->File() == file; });
        }
        if (running) {
            continue;
        }
        if (const RunningCameraPtr pCamera = StartFile(file)) {
            changes.push_back({CFileChange::EKind::Started, pCamera->Name(), file});
        }
    }
    return changes;
}

std::vector<CFileChange> CCameraSet::Reload(const std::vector<std::string>& files) {
    std::string error;
    if (!LoadAppConfig(error)) {
        m_diagnostics.Report(CDiagnostic{"", ConfigFailed, ConfigPath(), error, false});
    }
    // Never waits: newly listed network cameras open on their own threads.
    m_sources.ScanForNewDrivers();

    std::vector<RunningCameraPtr> gone;
    std::vector<RunningCameraPtr> kept;
    {
        CMutexLock lock(m_mutex);
        for (const RunningCameraPtr& pCamera : m_aCameras) {
            if (pCamera->File().empty()) {
                continue;
            }
            const bool listed =
                std::find(files.begin(), files.end(), pCamera->File()) != files.end();
            (listed ? kept : gone).push_back(pCamera);
        }
        for (const RunningCameraPtr& pCamera : gone) {
            std::erase(m_aCameras, pCamera);
        }
    }
    std::vector<CFileChange> changes = StopCameras(std::move(gone));
    for (const RunningCameraPtr& pCamera : kept) {
        COmbrelixDoc document(m_sources.SourceCount());
        std::string what = RereadFailed;
        std::string reason;
        if (!ReadCamera(pCamera->File(), pCamera->Name(), 0, document, what, reason,
                        m_diagnostics)) {
            m_diagnostics.Report(
                CDiagnostic{pCamera->Name(), what, pCamera->File(), reason, false});
            continue;
        }
        pCamera->SetSettings(std::make_shared<const CCameraSettings>(document));
        changes.push_back({CFileChange::EKind::Reread, pCamera->Name(), pCamera->File()});
    }
    return changes;
}

std::vector<RunningCameraPtr> CCameraSet::Cameras() const {
    CMutexLock lock(m_mutex);
    return m_aCameras;
}

RunningCameraPtr CCameraSet::Camera(int id) const {
    CMutexLock lock(m_mutex);
    const auto found = std::find_if(m_aCameras.begin(), m_aCameras.end(),
                                    [id](const RunningCameraPtr& p) { return p->Id() == id; });
    return found != m_aCameras.end() ? *found : nullptr;
}

CCameraSet::CSubscription CCameraSet::Subscribe(CameraEventListener listener) {
    std::unique_lock lock(m_pListeners->mutex);
    const int key = ++m_pListeners->nLastKey;
    m_pListeners->listeners.emplace(key, std::move(listener));
    return CSubscription(m_pListeners, key);
}
