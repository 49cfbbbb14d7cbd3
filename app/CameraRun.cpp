#include "app/CameraRun.h"

#include "app/OmbrelixView.h"
#include "camera/CameraName.h"
#include "camera/OmbrelixDoc.h"
#include "cameraset/CameraSet.h"
#include "platform/Diagnostics.h"

#include <QMetaObject>
#include <algorithm>
#include <cstdlib>

std::string RunCameraName(const COmbrelixDoc& doc) {
    const std::string& title = doc.Title();
    const size_t digits = title.find_last_not_of("0123456789") + 1;
    const int number = digits < title.size() ? std::atoi(title.c_str() + digits) : 1;
    return CameraName(doc, doc.PathName(), number);
}

std::shared_ptr<CCameraRun> CCameraRuns::Join(const std::shared_ptr<COmbrelixDoc>& pDocument,
                                              COmbrelixView* pView) {
    if (std::shared_ptr<CCameraRun> pRun = m_runs[pDocument.get()].lock()) {
        std::lock_guard lock(pRun->m_mutex);
        pRun->m_aViews.push_back(pView);
        return pRun;
    }
    std::shared_ptr<CCameraRun> pRun(new CCameraRun(*this, pDocument.get()));
    pRun->m_aViews.push_back(pView);
    // The machine's mail server and MQTT broker as ombrelix.conf has them now; a file that
    // cannot be read leaves the settings the cameras have.
    std::string error;
    m_cameras.LoadAppConfig(error);
    CCameraStart start;
    start.pSettings = std::make_shared<const CCameraSettings>(*pDocument);
    start.strFile = pDocument->PathName();
    start.strName = RunCameraName(*pDocument);
    start.pDiagnostics = pRun.get();
    start.bShowFrames = true;
    start.fnFrame = [pSelf = pRun.get()] { pSelf->OnFrame(); };
    pRun->m_pCamera = m_cameras.Start(std::move(start), error);
    if (!pRun->m_pCamera) {
        pView->Messages().MessageBox(pDocument->PathName() + "\n" + error);
        return nullptr;
    }
    m_runs[pDocument.get()] = pRun;
    return pRun;
}

CCameraRun::CCameraRun(CCameraRuns& runs, const COmbrelixDoc* pDocument)
    : m_runs(runs), m_pDocument(pDocument) {}

CCameraRun::~CCameraRun() {
    m_runs.m_cameras.Stop(m_pCamera);
    m_pCamera.reset();
    auto it = m_runs.m_runs.find(m_pDocument);
    if (it != m_runs.m_runs.end() && it->second.expired()) {
        m_runs.m_runs.erase(it);
    }
}

void CCameraRun::Leave(COmbrelixView* pView) {
    std::lock_guard lock(m_mutex);
    m_aViews.erase(std::remove(m_aViews.begin(), m_aViews.end(), pView), m_aViews.end());
}

void CCameraRun::OnFrame() const {
    std::lock_guard lock(m_mutex);
    for (COmbrelixView* pView : m_aViews) {
        // Asked for, never waited for; dropped by Qt when the window is gone meanwhile.
        QMetaObject::invokeMethod(pView, [pView] { pView->update(); });
    }
}

void CCameraRun::Report(const CDiagnostic& diagnostic) const {
    WriteDiagnosticLine(diagnostic);
    std::lock_guard lock(m_mutex);
    for (COmbrelixView* pView : m_aViews) {
        QMetaObject::invokeMethod(pView,
                                  [pView, diagnostic] { pView->ShowDiagnostic(diagnostic); });
    }
}
