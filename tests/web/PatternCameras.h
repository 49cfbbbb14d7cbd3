#pragma once

#include "actions/ActionChain.h"
#include "capture/VideoSourceTable.h"
#include "drivers/VirtualDrivers.h"
#include "engine/CameraWorker.h"
#include "platform/DiagnosticSink.h"
#include "platform/Diagnostics.h"
#include "platform/SystemClock.h"
#include "platform/SystemPlatform.h"
#include "tests/support/FakeCaptureDriver.h"
#include "web/WebCameraSet.h"
#include "web/WebCameras.h"
#include "web/WebFeed.h"

#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The diagnostics sink as a shell sets it up for the web view: failures go to the feed
// too (and are kept as lines for the test).
class CFeedSink : public IDiagnosticSink {
public:
    explicit CFeedSink(CWebFeed& feed) : m_feed(feed) {}
    void Report(const CDiagnostic& diagnostic) const override {
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(diagnostic.Line());
        }
        m_feed.OnDiagnostic(diagnostic, std::time(nullptr));
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    CWebFeed& m_feed;
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_lines;
};

// Names in start order as the camera set gives them: each name once, the second and later
// of one name "NAME-2", "NAME-3", ... (past a name another camera has).
inline std::vector<std::string> UniqueCameraNames(const std::vector<std::string>& names) {
    const std::unordered_set<std::string> taken(names.begin(), names.end());
    std::unordered_set<std::string> given;
    std::unordered_map<std::string, int> next;
    std::vector<std::string> unique;
    for (const std::string& name : names) {
        std::string candidate = name;
        if (given.contains(name)) {
            int& number = next.try_emplace(name, 2).first->second;
            do {
                candidate = name + "-" + std::to_string(number++);
            } while (taken.contains(candidate) || given.contains(candidate));
        }
        given.insert(candidate);
        unique.push_back(std::move(candidate));
    }
    return unique;
}

// The cameras of a process as the web server sees them, on camera workers of their own
// ticking faster than the camera set's (tests and benchmarks wait less): real workers on
// real capture threads, source 0 the built-in pattern (and, when given, source 1
// a scriptable device that can be unplugged), each camera's chain the real one with the web
// view's action last. Frames are kept only while the web view watches, as a headless
// camera does.
class CPatternCameras : public IWebCameras {
public:
    explicit CPatternCameras(CWebFeed& feed,
                             SFrameSize size = {VirtualStartWidth, VirtualStartHeight},
                             std::shared_ptr<CFakeCaptureDriver> second = nullptr)
        : m_feed(feed), m_sink(feed) {
        std::vector<std::shared_ptr<ICaptureDriver>> drivers{
            std::make_shared<CPatternDriver>(size)};
        if (second) {
            drivers.push_back(second);
        }
        m_pDrivers = std::make_unique<CScopedCaptureDrivers>(std::move(drivers));
        m_pTable = std::make_unique<CVideoSourceTable>(m_clock, m_sink);
        m_pTable->ProbeFormats();
        m_pTable->SetCurrentFormat(0, {size.nWidth, size.nHeight, 24, 0});
        m_pTable->ApplyCurrentFormat(0);
        StartCapture();
    }
    // The sources OMBRELIX_VIDEO_DRIVERS names (a benchmark on a network camera's stream).
    struct CFromEnvironment {};
    CPatternCameras(CWebFeed& feed, CFromEnvironment) : m_feed(feed), m_sink(feed) {
        m_pTable = std::make_unique<CVideoSourceTable>(m_clock, m_sink);
        m_pTable->ProbeFormats();
        StartCapture();
    }
    ~CPatternCameras() override {
        StopAll();
        m_pTable->StopCapture();
    }

    // A camera of the new-camera defaults storing DIB files and its log into folder, acting on
    // every tick of motion; adjust changes its settings before it starts. Its name is made
    // unique as the web view lists it.
    std::string Add(const std::string& name, const std::string& folder, int source = 0,
                    const std::function<void(CCameraSettings&)>& adjust = {},
                    std::chrono::milliseconds tick = std::chrono::milliseconds(100)) {
        auto pSettings = std::make_shared<CCameraSettings>();
        FillNewCameraDefaults(*pSettings, folder);
        pSettings->m_nVideoSource = source;
        pSettings->m_nDetectionLevel = 0;
        pSettings->m_dDetectionTime = 0.0;
        pSettings->m_bMotionEmail = 0;
        if (adjust) {
            adjust(*pSettings);
        }
        std::vector<std::string> names;
        for (const auto& entry : m_entries) {
            names.push_back(entry->strGivenName);
        }
        names.push_back(name);
        auto entry = std::make_unique<CEntry>();
        entry->camera.strName = UniqueCameraNames(names).back();
        entry->strGivenName = name;
        entry->camera.strStoreFolder = pSettings->m_szStoreDir;
        entry->camera.strPrefix = pSettings->m_szNamePrefix;
        entry->camera.nSource = source;
        // Named as the camera set names it, so its diagnostics carry the name the web view
        // shows; its chain ends with the web view's action, as the shells give the set.
        entry->pWorker = std::make_unique<CCameraWorker>(
            m_clock, m_platform, m_sink, m_pTable.get(), pSettings, entry->camera.strName,
            WithWebAction(BuildEventActions, m_feed), tick);
        entry->pWorker->SetShowFrames(false);
        std::string error;
        entry->pWorker->Start("", error);
        const std::string unique = entry->camera.strName;
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
        return unique;
    }

    void StopAll() {
        std::vector<std::unique_ptr<CEntry>> entries;
        {
            std::lock_guard lock(m_mutex);
            entries.swap(m_entries);
        }
        for (auto& entry : entries) {
            entry->pWorker->Stop();
        }
    }

    std::vector<CWebCamera> Cameras() const override {
        std::lock_guard lock(m_mutex);
        std::vector<CWebCamera> cameras;
        for (const auto& entry : m_entries) {
            cameras.push_back(entry->camera);
        }
        return cameras;
    }
    ShownFramePtr LatestFrame(const std::string& name) const override {
        std::lock_guard lock(m_mutex);
        const CEntry* entry = Find(name);
        return entry ? entry->pWorker->LastFrame() : nullptr;
    }
    void SetWatched(const std::string& name, bool watched) override {
        std::lock_guard lock(m_mutex);
        if (CEntry* entry = Find(name)) {
            entry->pWorker->SetShowFrames(watched);
            entry->nWatchChanges += 1;
            entry->bWatched = watched;
        }
    }

    bool Watched(const std::string& name) const {
        std::lock_guard lock(m_mutex);
        const CEntry* entry = Find(name);
        return entry && entry->bWatched;
    }
    int32_t Sequence(const std::string& name) const {
        std::lock_guard lock(m_mutex);
        const CEntry* entry = Find(name);
        return entry ? entry->pWorker->Sequence() : 0;
    }
    const CFeedSink& Sink() const { return m_sink; }
    int SourceCount() const { return m_pTable->SourceCount(); }

private:
    void StartCapture() {
        SCaptureTiming timing;
        timing.scan = std::chrono::milliseconds(50);
        timing.retry = std::chrono::milliseconds(50);
        m_pTable->StartCapture(timing);
    }

    struct CEntry {
        CWebCamera camera;
        std::string strGivenName; // before it was made unique
        std::unique_ptr<CCameraWorker> pWorker;
        int nWatchChanges = 0;
        bool bWatched = false;
    };
    CEntry* Find(const std::string& name) const {
        for (const auto& entry : m_entries) {
            if (entry->camera.strName == name) {
                return entry.get();
            }
        }
        return nullptr;
    }

    CWebFeed& m_feed;
    CFeedSink m_sink;
    CSystemClock m_clock;
    CSystemPlatform m_platform;
    std::unique_ptr<CScopedCaptureDrivers> m_pDrivers; // none: the environment's sources
    std::unique_ptr<CVideoSourceTable> m_pTable;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<CEntry>> m_entries;
};
