#pragma once

#include "event/EventAction.h"
#include "platform/DiagnosticSink.h"
#include "web/WebCameras.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class CCameraSet;
class CWebFeed;
class IClock;

// The camera set as the web server sees it: its running cameras by name, their last frames,
// and frames kept while someone watches a camera that keeps none otherwise (the service's).
class CWebCameraSet final : public IWebCameras {
public:
    // framesAlwaysKept: the shell keeps every camera's frames anyway (the window shows
    // them), so watching changes nothing; else a camera keeps frames only while watched.
    CWebCameraSet(CCameraSet& cameras, bool framesAlwaysKept);

    std::vector<CWebCamera> Cameras() const override;
    ShownFramePtr LatestFrame(const std::string& name) const override;
    void SetWatched(const std::string& name, bool watched) override;

private:
    CCameraSet& m_cameras;
    const bool m_bFramesAlwaysKept;
};

// A camera's chain as actions makes it, with the web view's action at its end, which tells
// feed of the camera's events and motion: the chain the shells hand the camera set.
EventActionFactory WithWebAction(EventActionFactory actions, CWebFeed& feed);

// The shell's diagnostics sink that also tells the web view's feed (a camera's source lost
// and back, its actions failing), so the pages show each camera's health.
class CWebFeedSink final : public IDiagnosticSink {
public:
    // next, feed and clock outlive the sink.
    CWebFeedSink(const IDiagnosticSink& next, CWebFeed& feed, const IClock& clock);
    void Report(const CDiagnostic& diagnostic) const override;

private:
    const IDiagnosticSink& m_next;
    CWebFeed& m_feed;
    const IClock& m_clock;
};
