#pragma once

#include "cameraset/RunningCamera.h"
#include "platform/DiagnosticSink.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CCameraRuns;
class CCameraSet;
class COmbrelixDoc;
class COmbrelixView;

// One running camera and the windows that show it. Every window of a camera document
// shares the one camera of the set (a second one would number the same files again); the
// run ends with its last window. It is the camera's diagnostics sink: diagnostics go to
// standard error once, to every window of the camera and to the runs' tap.
class CCameraRun final : public IDiagnosticSink {
public:
    // Stops the camera (unless the set has stopped it already).
    ~CCameraRun() override;
    CCameraRun(const CCameraRun&) = delete;
    CCameraRun& operator=(const CCameraRun&) = delete;

    // The window leaves: it gets no more repaints or diagnostics from the camera.
    void Leave(COmbrelixView* pView);
    const RunningCameraPtr& Camera() const { return m_pCamera; }

    void Report(const CDiagnostic& diagnostic) const override;

private:
    friend class CCameraRuns;
    CCameraRun(CCameraRuns& runs, const COmbrelixDoc* pDocument);
    void OnFrame() const;

    CCameraRuns& m_runs;
    const COmbrelixDoc* m_pDocument;
    mutable std::mutex m_mutex;
    std::vector<COmbrelixView*> m_aViews;
    RunningCameraPtr m_pCamera; // stopped first in the destructor, while the views list stays
};

// The runs of the main window's open camera documents, on the application's camera set.
// User-interface thread only; it outlives every run.
class CCameraRuns {
public:
    // Every camera's diagnostics also go to tap (the web view's feed) when given; it
    // outlives the runs.
    explicit CCameraRuns(CCameraSet& cameras, const IDiagnosticSink* pTap = nullptr)
        : m_cameras(cameras), m_pTap(pTap) {}
    CCameraRuns(const CCameraRuns&) = delete;
    CCameraRuns& operator=(const CCameraRuns&) = delete;

    // The run of the document's camera, started for its first window; the running one for
    // a later window. Null (after the message) when the camera file is run elsewhere.
    std::shared_ptr<CCameraRun> Join(const std::shared_ptr<COmbrelixDoc>& pDocument,
                                     COmbrelixView* pView);

private:
    friend class CCameraRun;
    CCameraSet& m_cameras;
    const IDiagnosticSink* m_pTap;
    std::map<const COmbrelixDoc*, std::weak_ptr<CCameraRun>> m_runs;
};

// The camera's name; an unsaved camera is numbered as its window title ("capture<N>").
std::string RunCameraName(const COmbrelixDoc& doc);
