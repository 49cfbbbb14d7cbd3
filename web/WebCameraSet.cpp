#include "web/WebCameraSet.h"

#include "cameraset/CameraSet.h"
#include "platform/Clock.h"
#include "web/WebFeed.h"

CWebCameraSet::CWebCameraSet(CCameraSet& cameras, bool framesAlwaysKept)
    : m_cameras(cameras), m_bFramesAlwaysKept(framesAlwaysKept) {}

std::vector<CWebCamera> CWebCameraSet::Cameras() const {
    std::vector<CWebCamera> cameras;
    for (const RunningCameraPtr& camera : m_cameras.Cameras()) {
        const std::shared_ptr<const CCameraSettings> settings = camera->Settings();
        if (!camera->Running() || !settings) {
            continue;
        }
        cameras.push_back({camera->Name(), settings->m_szStoreDir, settings->m_szNamePrefix,
                           settings->m_nVideoSource});
    }
    return cameras;
}

ShownFramePtr CWebCameraSet::LatestFrame(const std::string& name) const {
    for (const RunningCameraPtr& camera : m_cameras.Cameras()) {
        if (camera->Name() == name) {
            return camera->LastFrame();
        }
    }
    return nullptr;
}

void CWebCameraSet::SetWatched(const std::string& name, bool watched) {
    if (m_bFramesAlwaysKept) {
        return;
    }
    for (const RunningCameraPtr& camera : m_cameras.Cameras()) {
        if (camera->Name() == name) {
            camera->SetShowFrames(watched);
        }
    }
}

EventActionFactory WithWebAction(EventActionFactory actions, CWebFeed& feed) {
    return [actions = std::move(actions), &feed](const CActionContext& context) {
        std::vector<std::unique_ptr<IEventAction>> chain = actions(context);
        chain.push_back(feed.MakeAction());
        return chain;
    };
}

CWebFeedSink::CWebFeedSink(const IDiagnosticSink& next, CWebFeed& feed, const IClock& clock)
    : m_next(next), m_feed(feed), m_clock(clock) {}

void CWebFeedSink::Report(const CDiagnostic& diagnostic) const {
    m_next.Report(diagnostic);
    m_feed.OnDiagnostic(diagnostic, m_clock.Now());
}
