#include "settings_ui/CameraSheet.h"

#include "camera/CameraFile.h"
#include "camera/DetectionSettings.h"
#include "platform/Platform.h"
#include "settings_ui/FilterPage.h"
#include "settings_ui/InternetPage.h"
#include "settings_ui/MessageBox.h"
#include "settings_ui/ProcessPage.h"
#include "settings_ui/SchedulePage.h"
#include "settings_ui/SourcePage.h"
#include "settings_ui/StorePage.h"
#include "settings_ui/TriggerPage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>
#include <type_traits>

namespace {

using PageFactory = CSettingsPage* (*)(CCameraSettings*, IVideoSources*, CCameraSheet*, QWidget*,
                                       const IPlatform&);

template <class Page>
CSettingsPage* MakePage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
                        QWidget* parent, const IPlatform& platform) {
    if constexpr (std::is_constructible_v<Page, CCameraSettings*, IVideoSources*, CCameraSheet*,
                                          QWidget*, const IPlatform&>) {
        return new Page(pRecord, pSources, pSheet, parent, platform);
    } else {
        return new Page(pRecord, pSources, pSheet, parent);
    }
}

struct SheetTab {
    const char* pszTitle;
    PageFactory create;
};

// The tabs in order, each with the page it shows.
const SheetTab kTabs[SheetPageCount] = {
    {"Source", &MakePage<CSourcePage>},          {"Image Filtering", &MakePage<CFilterPage>},
    {"Trigger", &MakePage<CTriggerPage>},        {"Schedule", &MakePage<CSchedulePage>},
    {"Store Images/Log", &MakePage<CStorePage>}, {"Internet Parameters", &MakePage<CInternetPage>},
    {"Process / Log", &MakePage<CProcessPage>},
};

} // namespace

CCameraSheet::CCameraSheet(const std::string& file, IVideoSources* pSources,
                           const IPlatform& platform, QWidget* parent)
    : QDialog(parent), m_szFile(file), m_pSources(pSources) {
    SetMessageHandler({});
    setWindowTitle("New Camera Capture");
    m_anShow.fill(PageHidden);
    m_anShow[0] = PageShown;

    const bool bNewCamera = m_szFile == NewCameraFile;
    FillNewCameraDefaults(m_record, CurrentDirectory());
    if (bNewCamera) {
        // A camera made here never fills its disk unless the user asks it to.
        uint64_t nFreeBytes = 0;
        const bool bFreeKnown = platform.FreeSpace(".", nFreeBytes);
        FillSafeStorageDefaults(m_record, bFreeKnown, nFreeBytes);
        SetNewCameraDetection(m_record);
    } else {
        ReadCameraFile(m_record, m_szFile);
    }
    // A file may name a row this machine does not have: treat it as no source at all.
    if (m_record.m_nVideoSource < 0 || m_record.m_nVideoSource >= m_pSources->SourceCount()) {
        m_record.m_nVideoSource = NoVideoSource;
    }
    // The pages read the chosen source from the main frame as they are set up.
    m_pSources->SetSheetSource(m_record.m_nVideoSource);

    m_pTab = new QTabBar(this);
    m_pTab->setDrawBase(true);
    // All seven titles stay in view: the sheet grows to the tab bar's full width instead of
    // hiding the last tabs behind scroll arrows.
    m_pTab->setUsesScrollButtons(false);
    m_pTab->setElideMode(Qt::ElideNone);
    auto* pArea = new QWidget(this);
    auto* pAreaLayout = new QGridLayout(pArea);
    pAreaLayout->setContentsMargins(10, 10, 10, 10);
    for (int tab = 0; tab < SheetPageCount; ++tab) {
        m_pTab->addTab(kTabs[tab].pszTitle);
        CSettingsPage* pPage = kTabs[tab].create(&m_record, m_pSources, this, pArea, platform);
        QSizePolicy policy = pPage->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        pPage->setSizePolicy(policy);
        pAreaLayout->addWidget(pPage, 0, 0);
        m_apPage[tab] = pPage;
    }
    m_pTab->setCurrentIndex(m_nTab);
    ApplyShowStates();
    connect(m_pTab, &QTabBar::currentChanged, this, &CCameraSheet::OnTabChanged);

    m_pOk = new QPushButton("OK", this);
    m_pOk->setDefault(true);
    m_pOk->setEnabled(false);
    auto* pCancel = new QPushButton("Cancel", this);
    connect(m_pOk, &QPushButton::clicked, this, &CCameraSheet::OnOk);
    connect(pCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* pButtons = new QHBoxLayout;
    pButtons->addStretch();
    pButtons->addWidget(m_pOk);
    pButtons->addWidget(pCancel);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pTab);
    pLayout->addWidget(pArea);
    pLayout->addLayout(pButtons);

    if (m_pSources->SheetSource() != NoVideoSource) {
        SourcePage()->SelectSource(m_pSources->SheetSource());
    }
}

CSourcePage* CCameraSheet::SourcePage() const {
    return static_cast<CSourcePage*>(m_apPage[0]);
}

void CCameraSheet::SetEditedCamera(const QString& name) {
    setWindowTitle(QStringLiteral("Camera Capture Settings - %1").arg(name));
}

void CCameraSheet::SelectPage(int tab, const int show[SheetPageCount]) {
    if (tab < 0 || tab >= SheetPageCount) {
        return;
    }
    m_nTab = tab;
    std::copy(show, show + SheetPageCount, m_anShow.begin());
    // Choosing the opening tab is not a user's switch: no refresh.
    const QSignalBlocker blocker(m_pTab);
    m_pTab->setCurrentIndex(m_nTab);
    ApplyShowStates();
}

void CCameraSheet::ApplyShowStates() {
    for (int tab = 0; tab < SheetPageCount; ++tab) {
        m_apPage[tab]->setVisible(m_anShow[tab] == PageShown);
    }
}

void CCameraSheet::RefreshPages() {
    if (m_record.m_nVideoSource == NoVideoSource) {
        return;
    }
    for (int tab = 1; tab < SheetPageCount; ++tab) {
        m_apPage[tab]->UpdateControls();
    }
}

void CCameraSheet::EnableOk() {
    m_pOk->setEnabled(true);
}

void CCameraSheet::OnTabChanged(int tab) {
    // Only the newly selected page stays visible, whatever the opening show states were.
    for (CSettingsPage* pPage : m_apPage) {
        if (pPage != m_apPage[tab]) {
            pPage->hide();
        }
    }
    RefreshPages();
    m_apPage[tab]->show();
}

void CCameraSheet::OnOk() {
    RefreshPages();
    for (const CSettingsPage* pPage : m_apPage) {
        if (pPage->RefusedInput()) {
            return;
        }
    }
    if (!WriteCameraFile(m_record, SheetExchangeFile)) {
        // The camera would otherwise pick up whatever the file held before.
        m_fnMessage(
            QString("Error: the settings could not be written to %1").arg(SheetExchangeFile));
        return;
    }
    accept();
}

void CCameraSheet::SetMessageHandler(std::function<void(const QString&)> handler) {
    m_fnMessage =
        handler ? std::move(handler) : [this](const QString& text) { ShowMessage(this, text); };
}
