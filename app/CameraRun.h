#pragma once

#include "engine/CameraWorker.h"
#include "platform/DiagnosticSink.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CAppConfig;
class COmbrelixDoc;
class COmbrelixView;
class CMainFrame;

// One running camera and the windows that show it. Every window of a camera document
// shares the one worker (a second worker would number the same files again); the run ends
// with its last window. It is the worker's diagnostics sink: diagnostics go to standard
// error once and to every window of the camera.
class CCameraRun final : public IDiagnosticSink {
public:
    // The run of the document's camera, started for its first window; the running one for
    // a later window. Null (after the message) when the camera file is run elsewhere.
    static std::shared_ptr<CCameraRun> Join(const std::shared_ptr<COmbrelixDoc>& pDocument,
                                            CMainFrame* pMainFrame, COmbrelixView* pView);
    ~CCameraRun() override;

    // The machine's settings changed (Preferences): every running camera's mail and MQTT
    // actions start over with them between two ticks.
    static void ApplyAppConfigToAll(const CAppConfig& config);

    // The window leaves: it gets no more repaints or diagnostics from the worker.
    void Leave(COmbrelixView* pView);
    CCameraWorker& Worker() { return *m_pWorker; }

    void Report(const CDiagnostic& diagnostic) const override;

private:
    CCameraRun() = default;
    void OnFrame() const;

    const COmbrelixDoc* m_pDocument = nullptr;
    mutable std::mutex m_mutex;
    std::vector<COmbrelixView*> m_aViews;
    std::unique_ptr<CCameraWorker> m_pWorker; // last: stops before the views list goes
};

// The camera's name; an unsaved camera is numbered as its window title ("capture<N>").
std::string RunCameraName(const COmbrelixDoc& doc);
