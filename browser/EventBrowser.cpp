#include "browser/EventBrowser.h"

#include "actions/KeptEvents.h"
#include "browser/EventFeed.h"
#include "browser/EventListModel.h"
#include "browser/PeriodListModel.h"
#include "platform/MailClient.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int BrowserWidth = 760;
constexpr int BrowserHeight = 560;
// A period's cell has two more lines of text than an event's.
constexpr int PeriodGridExtra = 32;

// The MIME type of an event's file, from its extension: the browser opens only the files
// the camera wrote, and the desktop's type database may not be there to ask.
QString EventFileType(const QString& path) {
    static const std::pair<const char*, const char*> types[] = {{".jpg", "image/jpeg"},
                                                                {".bmp", "image/bmp"},
                                                                {".dib", "image/bmp"},
                                                                {".mp4", "video/mp4"}};
    for (const auto& [extension, type] : types) {
        if (path.endsWith(QLatin1String(extension))) {
            return QString::fromLatin1(type);
        }
    }
    return QMimeDatabase().mimeTypeForFile(path).name();
}

} // namespace

CEventBrowser::CEventBrowser(const CCameraSettings& camera, const QString& cameraName,
                             const IClock& clock, QWidget* parent, const QString& thumbnailFolder)
    : QWidget(parent, Qt::Window), m_names(camera),
      m_pThumbnails(new CThumbnailCache(clock, thumbnailFolder, this)),
      m_pFeed(new CEventFeed(m_names, this)),
      m_pModel(new CEventListModel(m_names, m_pThumbnails, this)) {
    if (m_names.Periods()) {
        m_pPeriodModel = new CPeriodListModel(m_names, m_pThumbnails, this);
    }
    setAttribute(Qt::WA_DeleteOnClose);
    m_checks.setMaxThreadCount(1); // in the order the files were opened
    m_marks.setMaxThreadCount(1);
    setWindowTitle(QStringLiteral("Events - %1").arg(cameraName));
    resize(BrowserWidth, BrowserHeight);
    CreateControls();

    connect(m_pFeed, &CEventFeed::Changed, m_pModel, &CEventListModel::SetEvents);
    connect(m_pModel, &CEventListModel::DaysChanged, this, &CEventBrowser::OnDaysChanged);
    connect(m_pModel, &QAbstractItemModel::rowsInserted, this, &CEventBrowser::UpdateCount);
    connect(m_pModel, &QAbstractItemModel::rowsRemoved, this, &CEventBrowser::UpdateCount);
    connect(m_pModel, &QAbstractItemModel::modelReset, this, &CEventBrowser::UpdateCount);
    connect(m_pView, &QListView::activated, this, &CEventBrowser::OpenEvent);
    connect(m_pView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_pView->indexAt(at);
        if (index.isValid()) {
            ContextMenu(index)->popup(m_pView->viewport()->mapToGlobal(at));
        }
    });
    connect(m_pView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &CEventBrowser::UpdateHold);
    connect(m_pView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CEventBrowser::UpdateHold);
    connect(m_pModel, &CEventListModel::WaitingChanged, this, &CEventBrowser::OnWaitingChanged);
    connect(m_pNewEvents, &QPushButton::clicked, this, &CEventBrowser::ShowNewEvents);
    connect(m_pDayBox, &QComboBox::activated, this, &CEventBrowser::OnDayChosen);
    connect(m_pFilesOnly, &QCheckBox::toggled, m_pModel, &CEventListModel::SetFilesOnly);
    if (m_pPeriodModel) {
        connect(m_pFeed, &CEventFeed::PeriodsChanged, m_pPeriodModel,
                &CPeriodListModel::SetPeriods);
        // A camera that has just begun grouping periods has none yet: it opens on its events.
        connect(m_pFeed, &CEventFeed::PeriodsChanged, this,
                [this](const std::vector<CPeriodRecord>& periods) {
                    if (!m_bPeriodsRead) {
                        m_bPeriodsRead = true;
                        if (periods.empty()) {
                            ShowAllEvents();
                        }
                    }
                });
        connect(m_pFeed, &CEventFeed::Changed, m_pPeriodModel, &CPeriodListModel::SetEvents);
        connect(m_pPeriodModel, &QAbstractItemModel::modelReset, this, &CEventBrowser::UpdateCount);
        connect(m_pPeriodView, &QListView::activated, this, &CEventBrowser::OpenPeriod);
        connect(m_pAllPeriods, &QPushButton::clicked, this, &CEventBrowser::ShowPeriods);
        connect(m_pAllEvents, &QPushButton::clicked, this, &CEventBrowser::ShowAllEvents);
    }
    OnDaysChanged();
    m_pFeed->Start();
}

CEventBrowser::~CEventBrowser() = default;

void CEventBrowser::CreateControls() {
    m_pDayBox = new QComboBox(this);
    m_pDayBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_pFilesOnly = new QCheckBox(QStringLiteral("&With pictures only"), this);
    m_pCount = new QLabel(this);
    m_pMessage = new QLabel(this);
    m_pMessage->setTextFormat(Qt::PlainText);
    m_pMessage->setWordWrap(true);
    m_pMessage->hide();
    m_pNewEvents = new QPushButton(this);
    m_pNewEvents->hide();
    m_pMenu = new QMenu(this);

    m_pView = new QListView(this);
    m_pView->setViewMode(QListView::IconMode);
    m_pView->setMovement(QListView::Static);
    m_pView->setResizeMode(QListView::Adjust);
    m_pView->setUniformItemSizes(true);
    m_pView->setWordWrap(true);
    m_pView->setIconSize(QSize(ThumbnailWidth, ThumbnailHeight));
    m_pView->setGridSize(QSize(EventGridWidth, EventGridHeight));
    m_pView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pView->setModel(m_pModel);

    // A camera with periods: a grid of them over the grid of the events.
    QWidget* pEvents = m_pView;
    if (m_pPeriodModel) {
        m_pPeriodView = new QListView(this);
        m_pPeriodView->setViewMode(QListView::IconMode);
        m_pPeriodView->setMovement(QListView::Static);
        m_pPeriodView->setResizeMode(QListView::Adjust);
        m_pPeriodView->setUniformItemSizes(true);
        m_pPeriodView->setWordWrap(true);
        m_pPeriodView->setIconSize(QSize(ThumbnailWidth, ThumbnailHeight));
        m_pPeriodView->setGridSize(QSize(EventGridWidth, EventGridHeight + PeriodGridExtra));
        m_pPeriodView->setSelectionMode(QAbstractItemView::SingleSelection);
        m_pPeriodView->setModel(m_pPeriodModel);
        m_pAllPeriods = new QPushButton(QStringLiteral("◀ &All periods"), this);
        m_pAllPeriods->hide();
        // Events outside every period (before periods were on, scheduled captures between
        // them) stay within reach.
        m_pAllEvents = new QPushButton(QStringLiteral("All &events"), this);
        m_pStack = new QStackedWidget(this);
        m_pStack->addWidget(m_pPeriodView);
        m_pStack->addWidget(m_pView);
        pEvents = m_pStack;
    }

    auto* bar = new QHBoxLayout;
    if (m_pAllPeriods) {
        bar->addWidget(m_pAllPeriods);
        bar->addWidget(m_pAllEvents);
    }
    auto* dayLabel = new QLabel(QStringLiteral("&Day:"), this);
    dayLabel->setBuddy(m_pDayBox);
    bar->addWidget(dayLabel);
    bar->addWidget(m_pDayBox);
    bar->addWidget(m_pFilesOnly);
    bar->addStretch();
    bar->addWidget(m_pCount);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_pMessage);
    layout->addWidget(m_pNewEvents);
    layout->addWidget(pEvents);
}

bool CEventBrowser::ShowingPeriods() const {
    return m_pStack != nullptr && m_pStack->currentWidget() == m_pPeriodView;
}

void CEventBrowser::OpenPeriod(const QModelIndex& index) {
    if (!m_pPeriodModel || !index.isValid()) {
        return;
    }
    const auto [first, last] = m_pPeriodModel->Range(index.row());
    m_pModel->SetRange(first, last);
    m_pStack->setCurrentWidget(m_pView);
    m_pAllPeriods->show();
    m_pAllEvents->hide();
    UpdateCount();
}

void CEventBrowser::ShowAllEvents() {
    if (!m_pPeriodModel) {
        return;
    }
    m_pModel->SetRange(CEventListModel::AllEvents.first, CEventListModel::AllEvents.second);
    m_pStack->setCurrentWidget(m_pView);
    m_pAllPeriods->show();
    m_pAllEvents->hide();
    UpdateCount();
}

void CEventBrowser::ShowPeriods() {
    if (!m_pPeriodModel) {
        return;
    }
    m_pModel->SetRange(CEventListModel::AllEvents.first, CEventListModel::AllEvents.second);
    m_pStack->setCurrentWidget(m_pPeriodView);
    m_pAllPeriods->hide();
    m_pAllEvents->show();
    UpdateCount();
}

CEventBrowser* CEventBrowser::Open(QWidget* parent, const CCameraSettings& camera,
                                   const QString& cameraName, const IClock& clock) {
    const CEventNames names(camera);
    CEventBrowser* browser = nullptr;
    for (CEventBrowser* open : parent->findChildren<CEventBrowser*>(Qt::FindDirectChildrenOnly)) {
        if (open->Shows(names)) {
            browser = open;
        }
    }
    if (!browser) {
        browser = new CEventBrowser(camera, cameraName, clock, parent);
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

bool CEventBrowser::OpenEvent(const QModelIndex& index) {
    const QString path = index.data(CEventListModel::OpenPathRole).toString();
    return !path.isEmpty() && OpenFile(path);
}

bool CEventBrowser::OpenFile(const QString& path) {
    m_pMessage->hide();
    const QString type = EventFileType(path);
    const QString name = QFileInfo(path).fileName();
    // xdg-open only prints to its own error output when nothing opens the file: ask the
    // desktop for the type's program first and say it here.
    m_checks.start([this, type, name] {
        if (DefaultHandlerCommand(type.toStdString()).empty()) {
            QMetaObject::invokeMethod(
                this,
                [this, type, name] {
                    ShowMessage(QStringLiteral("No program of this desktop opens %1 files (%2). "
                                               "Choose one with your desktop's file settings "
                                               "or xdg-mime default.")
                                    .arg(type, name));
                },
                Qt::QueuedConnection);
        }
    });
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        ShowMessage(QStringLiteral("%1 could not be opened.").arg(name));
        return false;
    }
    return true;
}

QMenu* CEventBrowser::ContextMenu(const QModelIndex& index) {
    m_pMenu->clear();
    const QString picture = index.data(CEventListModel::PicturePathRole).toString();
    const QString clip = index.data(CEventListModel::ClipPathRole).toString();
    QAction* openPicture = m_pMenu->addAction(QStringLiteral("Open &picture"), this,
                                              [this, picture] { OpenFile(picture); });
    openPicture->setEnabled(!picture.isEmpty());
    QAction* openClip =
        m_pMenu->addAction(QStringLiteral("Open &clip"), this, [this, clip] { OpenFile(clip); });
    openClip->setEnabled(!clip.isEmpty());
    m_pMenu->addSeparator();
    const int32_t sequence = index.data(CEventListModel::SequenceRole).toInt();
    const bool kept = index.data(CEventListModel::KeptRole).toBool();
    QAction* keep = m_pMenu->addAction(QStringLiteral("&Keep"), this,
                                       [this, sequence, kept] { SetKept(sequence, !kept); });
    keep->setCheckable(true);
    keep->setChecked(kept);
    keep->setToolTip(kept ? QStringLiteral("Release the event: the storage limits apply again")
                          : QStringLiteral("Never delete this event's files"));
    return m_pMenu;
}

void CEventBrowser::SetKept(int32_t sequence, bool bKeep) {
    m_pMessage->hide();
    const std::string folder = m_names.Folder();
    const std::string prefix = m_names.Prefix();
    const int32_t source = m_names.Source();
    m_marks.start([this, folder, prefix, source, sequence, bKeep] {
        std::string error;
        const bool ok = SetEventKept(folder, prefix, source, sequence, bKeep, error);
        QMetaObject::invokeMethod(
            this,
            [this, sequence, bKeep, ok, error] {
                if (!ok) {
                    ShowMessage(
                        QStringLiteral("Event %1 could not be %2: %3")
                            .arg(sequence)
                            .arg(bKeep ? QStringLiteral("kept") : QStringLiteral("released"),
                                 QString::fromStdString(error)));
                }
                m_pFeed->UpdateNow();
                emit KeptChanged(sequence, bKeep, ok);
            },
            Qt::QueuedConnection);
    });
}

void CEventBrowser::ShowMessage(const QString& text) {
    m_pMessage->setText(text);
    m_pMessage->show();
}

void CEventBrowser::UpdateHold() {
    const bool held =
        m_pView->verticalScrollBar()->value() > 0 || m_pView->selectionModel()->hasSelection();
    m_pModel->SetHold(held);
}

void CEventBrowser::OnWaitingChanged(int waiting) {
    m_pNewEvents->setText(waiting == 1 ? QStringLiteral("1 new event: show it")
                                       : QStringLiteral("%1 new events: show them").arg(waiting));
    m_pNewEvents->setVisible(waiting > 0);
}

void CEventBrowser::ShowNewEvents() {
    m_pView->clearSelection();
    m_pView->setCurrentIndex({});
    m_pView->scrollToTop();
    m_pModel->SetHold(false);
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
    if (m_pPeriodModel) {
        m_pPeriodModel->SetDayFilter(m_pDayBox->itemData(item).toLongLong());
    }
}

void CEventBrowser::UpdateCount() {
    if (ShowingPeriods()) {
        m_pCount->setText(QStringLiteral("%1 of %2 periods")
                              .arg(m_pPeriodModel->rowCount())
                              .arg(m_pPeriodModel->PeriodCount()));
        return;
    }
    m_pCount->setText(
        QStringLiteral("%1 of %2 events").arg(m_pModel->rowCount()).arg(m_pModel->EventCount()));
}
