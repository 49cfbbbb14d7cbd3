#include "app/CameraRun.h"

#include "actions/ActionChain.h"
#include "app/MainFrame.h"
#include "app/OmbrelixView.h"
#include "camera/CameraName.h"
#include "camera/OmbrelixDoc.h"
#include "platform/AppConfig.h"
#include "platform/Diagnostics.h"

#include <QMetaObject>
#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

// The runs of the open camera documents (user-interface thread only).
std::map<const COmbrelixDoc*, std::weak_ptr<CCameraRun>>& Runs() {
    static std::map<const COmbrelixDoc*, std::weak_ptr<CCameraRun>> runs;
    return runs;
}

} // namespace

std::string RunCameraName(const COmbrelixDoc& doc) {
    const std::string& title = doc.m_strTitle;
    const size_t digits = title.find_last_not_of("0123456789") + 1;
    const int number = digits < title.size() ? std::atoi(title.c_str() + digits) : 1;
    return CameraName(doc, doc.m_strPathName, number);
}

std::shared_ptr<CCameraRun> CCameraRun::Join(const std::shared_ptr<COmbrelixDoc>& pDocument,
                                             CMainFrame* pMainFrame, COmbrelixView* pView) {
    if (std::shared_ptr<CCameraRun> pRun = Runs()[pDocument.get()].lock()) {
        std::lock_guard lock(pRun->m_mutex);
        pRun->m_aViews.push_back(pView);
        return pRun;
    }
    std::shared_ptr<CCameraRun> pRun(new CCameraRun);
    pRun->m_pDocument = pDocument.get();
    pRun->m_aViews.push_back(pView);
    pRun->m_pWorker = std::make_unique<CCameraWorker>(
        pMainFrame->Clock(), pMainFrame->Platform(), *pRun, &pMainFrame->Sources(),
        std::make_shared<const CCameraSettings>(*pDocument), RunCameraName(*pDocument),
        BuildEventActions);
    // The machine's mail server and MQTT broker; without a readable file there are none.
    CAppConfig config;
    std::string configError;
    if (config.Load(CAppConfig::DefaultPath(), configError)) {
        pRun->m_pWorker->SetAppConfig(std::make_shared<const CAppConfig>(std::move(config)));
    }
    CCameraRun* pSelf = pRun.get();
    pRun->m_pWorker->SetFrameCallback([pSelf] { pSelf->OnFrame(); });
    std::string error;
    if (!pRun->m_pWorker->Start(pDocument->m_strPathName, error)) {
        pView->Messages().MessageBox(pDocument->m_strPathName + "\n" + error);
        return nullptr;
    }
    Runs()[pDocument.get()] = pRun;
    return pRun;
}

CCameraRun::~CCameraRun() {
    m_pWorker.reset();
    auto it = Runs().find(m_pDocument);
    if (it != Runs().end() && it->second.expired()) {
        Runs().erase(it);
    }
}

void CCameraRun::ApplyAppConfigToAll(const CAppConfig& config) {
    const auto shared = std::make_shared<const CAppConfig>(config);
    for (const auto& [pDocument, run] : Runs()) {
        if (const std::shared_ptr<CCameraRun> pRun = run.lock()) {
            pRun->m_pWorker->SetAppConfig(shared);
        }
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
