#include "browser/EventBrowser.h"

#include "browser/EventFeed.h"
#include "browser/EventListModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int BrowserWidth = 760;
constexpr int BrowserHeight = 560;

} // namespace

CEventBrowser::CEventBrowser(const CCameraSettings& camera, const QString& cameraName,
                             QWidget* parent, const QString& thumbnailFolder)
    : QWidget(parent, Qt::Window), m_names(camera),
      m_pThumbnails(new CThumbnailCache(thumbnailFolder, this)),
      m_pFeed(new CEventFeed(m_names, this)),
      m_pModel(new CEventListModel(m_names, m_pThumbnails, this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Events - %1").arg(cameraName));
    resize(BrowserWidth, BrowserHeight);
    CreateControls();

    connect(m_pFeed, &CEventFeed::Changed, m_pModel, &CEventListModel::SetEvents);
    connect(m_pModel, &CEventListModel::DaysChanged, this, &CEventBrowser::OnDaysChanged);
    connect(m_pModel, &QAbstractItemModel::rowsInserted, this, &CEventBrowser::UpdateCount);
    connect(m_pModel, &QAbstractItemModel::rowsRemoved, this, &CEventBrowser::UpdateCount);
    connect(m_pModel, &QAbstractItemModel::modelReset, this, &CEventBrowser::UpdateCount);
    connect(m_pView, &QListView::activated, this, &CEventBrowser::OpenEvent);
    connect(m_pDayBox, &QComboBox::activated, this, &CEventBrowser::OnDayChosen);
    connect(m_pFilesOnly, &QCheckBox::toggled, m_pModel, &CEventListModel::SetFilesOnly);
    OnDaysChanged();
    m_pFeed->Start();
}

CEventBrowser::~CEventBrowser() = default;

void CEventBrowser::CreateControls() {
    m_pDayBox = new QComboBox(this);
    m_pDayBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_pFilesOnly = new QCheckBox(QStringLiteral("&With pictures only"), this);
    m_pCount = new QLabel(this);

    m_pView = new QListView(this);
    m_pView->setViewMode(QListView::IconMode);
    m_pView->setMovement(QListView::Static);
    m_pView->setResizeMode(QListView::Adjust);
    m_pView->setUniformItemSizes(true);
    m_pView->setWordWrap(true);
    m_pView->setIconSize(QSize(ThumbnailWidth, ThumbnailHeight));
    m_pView->setGridSize(QSize(EventGridWidth, EventGridHeight));
    m_pView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pView->setModel(m_pModel);

    auto* bar = new QHBoxLayout;
    auto* dayLabel = new QLabel(QStringLiteral("&Day:"), this);
    dayLabel->setBuddy(m_pDayBox);
    bar->addWidget(dayLabel);
    bar->addWidget(m_pDayBox);
    bar->addWidget(m_pFilesOnly);
    bar->addStretch();
    bar->addWidget(m_pCount);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_pView);
}

CEventBrowser* CEventBrowser::Open(QWidget* parent, const CCameraSettings& camera,
                                   const QString& cameraName) {
    const CEventNames names(camera);
    CEventBrowser* browser = nullptr;
    for (CEventBrowser* open : parent->findChildren<CEventBrowser*>(Qt::FindDirectChildrenOnly)) {
        if (open->Shows(names)) {
            browser = open;
        }
    }
    if (!browser) {
        browser = new CEventBrowser(camera, cameraName, parent);
    }
    browser->show();
    browser->raise();
    browser->activateWindow();
    return browser;
}

bool CEventBrowser::Shows(const CEventNames& names) const {
    return names.Folder() == m_names.Folder() && names.Prefix() == m_names.Prefix() &&
           names.Source() == m_names.Source();
}

bool CEventBrowser::OpenEvent(const QModelIndex& index) const {
    const QString path = index.data(CEventListModel::OpenPathRole).toString();
    return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void CEventBrowser::OnDaysChanged() {
    const int64_t chosen = m_pModel->DayFilter();
    m_pDayBox->clear();
    m_pDayBox->addItem(QStringLiteral("All days"), QVariant::fromValue<qint64>(AllDays));
    for (const auto& [day, count] : m_pModel->Days()) {
        m_pDayBox->addItem(QStringLiteral("%1 (%2)").arg(CEventListModel::DayText(day)).arg(count),
                           QVariant::fromValue<qint64>(day));
        if (day == chosen) {
            m_pDayBox->setCurrentIndex(m_pDayBox->count() - 1);
        }
    }
    UpdateCount();
}

void CEventBrowser::OnDayChosen(int item) {
    m_pModel->SetDayFilter(m_pDayBox->itemData(item).toLongLong());
}

void CEventBrowser::UpdateCount() {
    m_pCount->setText(
        QStringLiteral("%1 of %2 events").arg(m_pModel->rowCount()).arg(m_pModel->EventCount()));
}
