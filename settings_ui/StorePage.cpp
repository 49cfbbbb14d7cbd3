#include "settings_ui/StorePage.h"

#include "actions/ClipSettings.h"
#include "actions/StoreIndex.h"
#include "camera/CameraFile.h"
#include "camera/NamePrefix.h"
#include "platform/Bitmap.h"
#include "platform/Platform.h"
#include "settings_ui/MessageBox.h"
#include "settings_ui/ObjectNames.h"
#include "settings_ui/PageHelpers.h"
#include "settings_ui/SelectionDlg.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int32_t MinKeepCount = 1;
constexpr int32_t MaxKeepCount = 60000;
// Decimal megabytes, as the disk makers count them.
constexpr double BytesToMegabytes = 0.000001;
// Numbers are read from the first 19 characters of their edit.
constexpr int NumberChars = 19;
constexpr uint16_t JpegBitCount = 24;
// A century of days is the longest age limit; the quota is any whole number of megabytes.
constexpr int32_t MaxKeepDays = 36500;
constexpr int32_t MaxQuotaMegabytes = std::numeric_limits<int32_t>::max();

QByteArray NumberText(const QLineEdit* pEdit) {
    return pEdit->text().left(NumberChars).toLocal8Bit();
}

// An edit of whole seconds kept under an extension key: read, clamped, stored, shown.
void TakeSeconds(CCameraSettings& r, const char* key, QLineEdit* pEdit, int32_t low) {
    const int32_t seconds =
        std::clamp(ParseInteger(NumberText(pEdit).constData()), low, MaxClipSeconds);
    r.SetExtensionInt(key, seconds);
    pEdit->setText(QString::number(seconds));
}

// An edit of a whole number kept under an extension key: read, clamped, stored, shown.
void TakeWhole(CCameraSettings& r, const char* key, QLineEdit* pEdit, int32_t high) {
    const int32_t value = std::clamp(ParseInteger(NumberText(pEdit).constData()), 0, high);
    r.SetExtensionInt(key, value);
    pEdit->setText(QString::number(value));
}

QString UseText(const CStoreUse& use) {
    if (use.nEvents == 0) {
        return QObject::tr("In use: no events stored");
    }
    const QString oldest =
        QDateTime::fromSecsSinceEpoch(use.nOldestTime).toString(QStringLiteral("MM-dd-yyyy"));
    return QObject::tr("In use: %1 MB in %2 events, the oldest of %3")
        .arg(double(use.nBytes) * BytesToMegabytes, 0, 'f', 1)
        .arg(use.nEvents)
        .arg(oldest);
}

} // namespace

CStorePage::CStorePage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
                       QWidget* parent, const IPlatform& platform)
    : CSettingsPage(pRecord, pSources, pSheet, parent), m_platform(platform) {
    SetMessageHandler({});
    m_pDirEdit = new QLineEdit(this);
    m_pBrowse = new QPushButton(tr("Browse"), this);
    m_pNamingEdit = new QLineEdit(this);
    m_pDib = new QCheckBox(tr("DIB"), this);
    m_pBmp = new QCheckBox(tr("BMP"), this);
    m_pJpeg = new QCheckBox(tr("JPEG"), this);
    m_pOnlyKeep = new QCheckBox(tr("Only keep"), this);
    m_pCountEdit = new QLineEdit(this);
    // The two radio buttons share a parent of their own so that they exclude each other.
    auto* pKeepWhich = new QWidget(this);
    m_pLast = new QRadioButton(tr("last"), pKeepWhich);
    m_pFirst = new QRadioButton(tr("first"), pKeepWhich);
    m_pLeave = new QCheckBox(tr("Leave"), this);
    m_pMegabytesEdit = new QLineEdit(this);
    m_pFreeSpace = new QLabel(tr("Free Space:"), this);
    m_pKeepDaysEdit = new QLineEdit(this);
    m_pQuotaEdit = new QLineEdit(this);
    m_pUse = new QLabel(tr("In use:"), this);
    m_usePool.setMaxThreadCount(1);
    m_pStoreLog = new QCheckBox(tr("Store Log File (\"log\" + cam# + \".txt/html\")"), this);

    auto* pKeepLayout = new QHBoxLayout(pKeepWhich);
    pKeepLayout->setContentsMargins(0, 0, 0, 0);
    pKeepLayout->addWidget(m_pLast);
    pKeepLayout->addWidget(m_pFirst);
    m_pCountEdit->setMaximumWidth(70);
    m_pMegabytesEdit->setMaximumWidth(70);

    auto* pTypes = new QHBoxLayout;
    pTypes->addWidget(m_pDib);
    pTypes->addWidget(m_pBmp);
    pTypes->addWidget(m_pJpeg);
    pTypes->addStretch();
    auto* pKeep = new QHBoxLayout;
    pKeep->addWidget(m_pOnlyKeep);
    pKeep->addWidget(m_pCountEdit);
    pKeep->addWidget(new QLabel(tr("images"), this));
    pKeep->addWidget(pKeepWhich);
    pKeep->addStretch();
    auto* pLeave = new QHBoxLayout;
    pLeave->addWidget(m_pLeave);
    pLeave->addWidget(m_pMegabytesEdit);
    pLeave->addWidget(new QLabel(tr("MB on disk drive"), this));
    pLeave->addStretch();
    m_pKeepDaysEdit->setMaximumWidth(70);
    m_pQuotaEdit->setMaximumWidth(70);
    auto* pDays = new QHBoxLayout;
    pDays->addWidget(new QLabel(tr("Delete events older than"), this));
    pDays->addWidget(m_pKeepDaysEdit);
    pDays->addWidget(new QLabel(tr("days (0: no age limit)"), this));
    pDays->addStretch();
    auto* pQuota = new QHBoxLayout;
    pQuota->addWidget(new QLabel(tr("Use at most"), this));
    pQuota->addWidget(m_pQuotaEdit);
    pQuota->addWidget(
        new QLabel(tr("MB for this camera's pictures and clips (0: no limit)"), this));
    pQuota->addStretch();

    auto* pGrid = new QGridLayout(this);
    pGrid->addWidget(new QLabel(tr("Directory:"), this), 0, 0);
    pGrid->addWidget(m_pDirEdit, 0, 1);
    pGrid->addWidget(m_pBrowse, 0, 2);
    pGrid->addWidget(new QLabel(tr("Naming:"), this), 1, 0);
    pGrid->addWidget(m_pNamingEdit, 1, 1);
    pGrid->addWidget(new QLabel(tr("+ seq# + \"-\" + cam# + \".dib/bmp/jpg\""), this), 1, 2);
    pGrid->addWidget(new QLabel(tr("Image Extension:"), this), 2, 0);
    pGrid->addLayout(pTypes, 2, 1, 1, 2);
    pGrid->addLayout(pKeep, 3, 0, 1, 3);
    pGrid->addLayout(pLeave, 4, 0, 1, 3);
    pGrid->addLayout(pDays, 5, 0, 1, 3);
    pGrid->addLayout(pQuota, 6, 0, 1, 3);
    pGrid->addWidget(m_pFreeSpace, 7, 0, 1, 3);
    pGrid->addWidget(m_pUse, 8, 0, 1, 3);
    pGrid->addWidget(m_pStoreLog, 9, 0, 1, 3);
    pGrid->addLayout(MakeClipRow(), 10, 0, 1, 3);
    pGrid->addWidget(m_pClipCopyHevc, 11, 0, 1, 3);
    pGrid->addWidget(m_pTimelapse, 12, 0, 1, 3);
    pGrid->setRowStretch(13, 1);
    pGrid->setColumnStretch(1, 1);

    connect(m_pBrowse, &QPushButton::clicked, this, &CStorePage::OnBrowse);
    connect(m_pOnlyKeep, &QCheckBox::clicked, this, [this](bool bChecked) {
        m_pRecord->m_bOnlyKeep = bChecked;
        UpdateControls();
    });
    connect(m_pLeave, &QCheckBox::clicked, this, [this](bool bChecked) {
        m_pRecord->m_bLeaveFree = bChecked;
        UpdateControls();
    });
    connect(m_pLast, &QRadioButton::clicked, this, [this](bool bChecked) {
        m_pRecord->m_bKeepLast = bChecked;
        m_pRecord->m_bKeepFirst = !bChecked;
        UpdateControls();
    });
    connect(m_pFirst, &QRadioButton::clicked, this, [this](bool bChecked) {
        m_pRecord->m_bKeepFirst = bChecked;
        m_pRecord->m_bKeepLast = !bChecked;
        UpdateControls();
    });
    // Unchecking the last image type checks the next one, so one type always stays set.
    connect(m_pDib, &QCheckBox::clicked, this, [this](bool bChecked) {
        OnImageType(m_pRecord->m_bSaveDib, bChecked, m_pRecord->m_bSaveJpeg);
    });
    connect(m_pBmp, &QCheckBox::clicked, this, [this](bool bChecked) {
        OnImageType(m_pRecord->m_bSaveBmp, bChecked, m_pRecord->m_bSaveDib);
    });
    connect(m_pJpeg, &QCheckBox::clicked, this, [this](bool bChecked) {
        OnImageType(m_pRecord->m_bSaveJpeg, bChecked, m_pRecord->m_bSaveBmp);
    });
    connect(m_pStoreLog, &QCheckBox::clicked, this, [this](bool bChecked) {
        m_pRecord->m_bStoreLog = bChecked;
        UpdateControls();
    });

    connect(m_pClip, &QCheckBox::clicked, this, [this](bool bChecked) {
        m_pRecord->SetExtensionInt("clip", bChecked ? 1 : 0);
        UpdateControls();
    });
    connect(m_pClipCopyHevc, &QCheckBox::clicked, this, [this](bool bChecked) {
        m_pRecord->SetExtensionInt("clip_copy_hevc", bChecked ? 1 : 0);
        UpdateControls();
    });
    connect(m_pTimelapse, &QCheckBox::clicked, this, [this](bool bChecked) {
        m_pRecord->SetExtensionInt("timelapse", bChecked ? 1 : 0);
        UpdateControls();
    });

    PutText(m_pDirEdit, m_pRecord->m_szStoreDir);
    PutText(m_pNamingEdit, m_pRecord->m_szNamePrefix);
    m_pClipPreEdit->setText(QString::number(m_pRecord->ExtensionInt("clip_pre")));
    m_pClipPostEdit->setText(QString::number(m_pRecord->ExtensionInt("clip_post")));
    m_pClipMaxEdit->setText(QString::number(m_pRecord->ExtensionInt("clip_max")));
    m_pCountEdit->setText(QString::asprintf("%6d", m_pRecord->m_nKeepCount));
    m_pMegabytesEdit->setText(QString::asprintf("%3.2f", m_pRecord->m_dLeaveMegabytes));
    m_pKeepDaysEdit->setText(QString::number(m_pRecord->ExtensionInt(KeepDaysKey)));
    m_pQuotaEdit->setText(QString::number(m_pRecord->ExtensionInt(QuotaMegabytesKey)));
    UpdateControls();
    adjustSize();
    // The names by which tools that drive the window (tests, accessibility) find its fields.
    SetObjectNames({{m_pDirEdit, "dirEdit"},
                    {m_pBrowse, "browse"},
                    {m_pNamingEdit, "namingEdit"},
                    {m_pDib, "dib"},
                    {m_pBmp, "bmp"},
                    {m_pJpeg, "jpeg"},
                    {m_pOnlyKeep, "onlyKeep"},
                    {m_pCountEdit, "countEdit"},
                    {m_pLast, "last"},
                    {m_pFirst, "first"},
                    {m_pLeave, "leave"},
                    {m_pMegabytesEdit, "megabytesEdit"},
                    {m_pFreeSpace, "freeSpace"},
                    {m_pKeepDaysEdit, "keepDaysEdit"},
                    {m_pQuotaEdit, "quotaEdit"},
                    {m_pUse, "use"},
                    {m_pStoreLog, "storeLog"},
                    {m_pClip, "clip"},
                    {m_pClipPreEdit, "clipPreEdit"},
                    {m_pClipPostEdit, "clipPostEdit"},
                    {m_pClipMaxEdit, "clipMaxEdit"},
                    {m_pClipCopyHevc, "clipCopyHevc"},
                    {m_pTimelapse, "timelapse"}});
}

QLayout* CStorePage::MakeClipRow() {
    m_pClip = new QCheckBox(tr("Record clips (MP4):"), this);
    m_pClipPreEdit = new QLineEdit(this);
    m_pClipPostEdit = new QLineEdit(this);
    m_pClipMaxEdit = new QLineEdit(this);
    // A network camera's H.264 clips are its own stream copied; H.265 is copied only when
    // asked, since browsers do not play it.
    m_pClipCopyHevc = new QCheckBox(
        tr("Copy H.265 streams into clips as sent (desktop players play them, browsers do not)"),
        this);
    m_pTimelapse = new QCheckBox(tr("Timelapse of the scheduled captures (one MP4 a day)"), this);
    auto* pRow = new QHBoxLayout;
    pRow->addWidget(m_pClip);
    for (auto [pEdit, label] : {std::pair{m_pClipPreEdit, tr("s before,")},
                                std::pair{m_pClipPostEdit, tr("s after motion, at most")},
                                std::pair{m_pClipMaxEdit, tr("s")}}) {
        pEdit->setMaximumWidth(50);
        pRow->addWidget(pEdit);
        pRow->addWidget(new QLabel(label, this));
    }
    pRow->addStretch();
    return pRow;
}

// Clips come of motion events, the timelapse of scheduled captures: each is offered while
// its trigger is on, the seconds while clips are.
void CStorePage::UpdateClipControls() {
    CCameraSettings& r = *m_pRecord;
    const bool bClip = r.ExtensionInt("clip") == 1;
    m_pClip->setEnabled(IsSet(r.m_bMotionDetection));
    SetCheck(m_pClip, bClip);
    for (QWidget* pEdit : std::initializer_list<QWidget*>{m_pClipPreEdit, m_pClipPostEdit,
                                                          m_pClipMaxEdit, m_pClipCopyHevc}) {
        pEdit->setEnabled(bClip && IsSet(r.m_bMotionDetection));
    }
    SetCheck(m_pClipCopyHevc, r.ExtensionInt("clip_copy_hevc") == 1);
    m_pTimelapse->setEnabled(IsSet(r.m_bSchedule));
    SetCheck(m_pTimelapse, r.ExtensionInt("timelapse") == 1);
    TakeSeconds(r, "clip_pre", m_pClipPreEdit, 0);
    TakeSeconds(r, "clip_post", m_pClipPostEdit, 0);
    TakeSeconds(r, "clip_max", m_pClipMaxEdit, MinClipMaxSeconds);
}

void CStorePage::OnImageType(int32_t& flag, bool bChecked, int32_t& fallback) {
    flag = bChecked;
    const CCameraSettings& r = *m_pRecord;
    if (r.m_bSaveDib == 0 && r.m_bSaveBmp == 0 && r.m_bSaveJpeg == 0) {
        fallback = 1;
    }
    UpdateControls();
}

void CStorePage::TakeNamePrefix() {
    const QString typed = CutSettingText(m_pNamingEdit->text());
    if (NamePrefixStaysInFolder(typed.toLocal8Bit().toStdString())) {
        TakeText(m_pRecord->m_szNamePrefix, m_pNamingEdit);
        return;
    }
    // Refused: the edit shows the prefix kept, and the reason is said.
    m_bPrefixRefused = true;
    PutText(m_pNamingEdit, PrefixKeptInFolder(m_pRecord->m_szNamePrefix).c_str());
    m_fnMessage(tr("The naming prefix \"%1\" would put files outside the store folder: it may "
                   "not hold \"/\" nor be \".\" or \"..\".")
                    .arg(typed));
}

void CStorePage::TakeLimits() {
    TakeWhole(*m_pRecord, KeepDaysKey, m_pKeepDaysEdit, MaxKeepDays);
    TakeWhole(*m_pRecord, QuotaMegabytesKey, m_pQuotaEdit, MaxQuotaMegabytes);
}

void CStorePage::UpdateUse() {
    const CCameraSettings& r = *m_pRecord;
    const std::string folder = r.m_szStoreDir;
    const std::string prefix = r.m_szNamePrefix;
    const int32_t source = r.m_nVideoSource;
    std::string key = folder + '\n' + prefix + '\n' + std::to_string(source);
    if (key == m_strUseKey) {
        return;
    }
    m_strUseKey = key;
    m_pUse->setText(tr("In use: ..."));
    // A folder of many thousand events takes a while to list: never on this thread.
    m_usePool.start([this, folder, prefix, source, key = std::move(key)] {
        const CStoreUse use = StoreUseOf(folder, prefix, source);
        QMetaObject::invokeMethod(
            this,
            [this, use, key] {
                if (key == m_strUseKey) {
                    m_pUse->setText(UseText(use));
                }
            },
            Qt::QueuedConnection);
    });
}

void CStorePage::OnBrowse() {
    CSelectionDlg::Browse(PickDirectory, m_pDirEdit, this);
    TakeText(m_pRecord->m_szStoreDir, m_pDirEdit);
}

bool CStorePage::SourceIs24Bit() const {
    BITMAPINFOHEADER header;
    return m_pSources->DeliveredFormat(m_pSources->SheetSource(), header) &&
           header.biBitCount == JpegBitCount;
}

void CStorePage::UpdateControls() {
    CCameraSettings& r = *m_pRecord;
    const QList<QWidget*> controls{
        m_pDirEdit,      m_pBrowse,        m_pNamingEdit,   m_pDib,       m_pBmp,
        m_pJpeg,         m_pOnlyKeep,      m_pCountEdit,    m_pLast,      m_pFirst,
        m_pLeave,        m_pMegabytesEdit, m_pStoreLog,     m_pClip,      m_pClipPreEdit,
        m_pClipPostEdit, m_pClipMaxEdit,   m_pClipCopyHevc, m_pTimelapse, m_pKeepDaysEdit,
        m_pQuotaEdit};
    m_bPrefixRefused = false;
    if (!SourceChosen() || !AnyTriggerOn(r)) {
        EnableAll(controls, false);
        return;
    }
    const bool bStoring = r.m_bScheduleStore != 0 || r.m_bMotionStore != 0;

    m_pBmp->setEnabled(bStoring);
    if (SourceIs24Bit()) {
        m_pJpeg->setEnabled(bStoring);
    } else {
        m_pJpeg->setEnabled(false);
        r.m_bSaveJpeg = 0;
    }
    m_pDib->setEnabled(bStoring);
    m_pStoreLog->setEnabled(bStoring);
    SetCheck(m_pBmp, r.m_bSaveBmp);
    SetCheck(m_pDib, r.m_bSaveDib);
    SetCheck(m_pJpeg, r.m_bSaveJpeg);
    SetCheck(m_pStoreLog, r.m_bStoreLog);

    m_pDirEdit->setEnabled(bStoring);
    m_pNamingEdit->setEnabled(bStoring);
    m_pBrowse->setEnabled(bStoring);
    TakeText(r.m_szStoreDir, m_pDirEdit);
    PutText(m_pDirEdit, r.m_szStoreDir);
    TakeNamePrefix();

    m_pOnlyKeep->setEnabled(bStoring);
    SetCheck(m_pOnlyKeep, r.m_bOnlyKeep);
    const bool bOnlyKeep = r.m_bOnlyKeep != 0;
    m_pFirst->setEnabled(bOnlyKeep);
    m_pLast->setEnabled(bOnlyKeep);
    m_pCountEdit->setEnabled(bOnlyKeep);
    SetCheck(m_pFirst, r.m_bKeepFirst);
    SetCheck(m_pLast, r.m_bKeepLast);

    m_pLeave->setEnabled(bStoring);
    SetCheck(m_pLeave, r.m_bLeaveFree);
    m_pMegabytesEdit->setEnabled(r.m_bLeaveFree != 0);
    m_pKeepDaysEdit->setEnabled(bStoring);
    m_pQuotaEdit->setEnabled(bStoring);
    TakeLimits();
    UpdateUse();

    UpdateClipControls();

    r.m_nKeepCount =
        std::clamp(ParseInteger(NumberText(m_pCountEdit).constData()), MinKeepCount, MaxKeepCount);
    m_pCountEdit->setText(QString::asprintf("%6d", r.m_nKeepCount));

    // An unknown free space shows no figure and sets no upper limit, rather than a limit
    // of zero that would wipe the user's setting.
    uint64_t nFreeBytes = 0;
    const bool bFreeKnown = m_platform.FreeSpace(".", nFreeBytes);
    const double dFreeMegabytes = static_cast<double>(nFreeBytes) * BytesToMegabytes;
    m_pFreeSpace->setText(bFreeKnown ? QString::asprintf("Free Space: %3.2f MBytes", dFreeMegabytes)
                                     : tr("Free Space:"));

    double dMegabytes = ParseReal(NumberText(m_pMegabytesEdit).constData());
    if (!(dMegabytes >= 0.0)) {
        dMegabytes = 0.0;
    }
    if (bFreeKnown && dMegabytes > dFreeMegabytes) {
        dMegabytes = dFreeMegabytes;
    }
    r.m_dLeaveMegabytes = dMegabytes;
    m_pMegabytesEdit->setText(QString::asprintf("%3.2f", r.m_dLeaveMegabytes));
}

void CStorePage::SetMessageHandler(std::function<void(const QString&)> handler) {
    m_fnMessage =
        handler ? std::move(handler) : [this](const QString& text) { ShowMessage(this, text); };
}
