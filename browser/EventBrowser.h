#pragma once

#include "browser/EventNames.h"
#include "browser/ThumbnailCache.h"

#include <QThreadPool>
#include <QWidget>

class CEventFeed;
class IClock;
class CEventListModel;
class CPeriodListModel;
class QStackedWidget;
class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QModelIndex;
class QPushButton;

// Grid cell of one event: the thumbnail and two lines of text under it.
constexpr int EventGridWidth = ThumbnailWidth + 16;
constexpr int EventGridHeight = ThumbnailHeight + 48;

// The window of one camera's events: a grid of thumbnails, newest first, with sequence,
// cause and time, filtered by day; a double click opens the event's clip or picture with
// the desktop's handler, the context menu either of them. It follows the camera's folder
// and log while it is open; while the user has scrolled down or chosen an event, new
// events are counted in a bar at the top instead of moving the grid. A camera that groups
// its motion into periods (periods=1) shows its periods first, each with the picture of its
// first event; opening one shows its events, and "All periods" goes back.
class CEventBrowser : public QWidget {
    Q_OBJECT
public:
    // clock (clips' stall bound) outlives the browser.
    CEventBrowser(const CCameraSettings& camera, const QString& cameraName, const IClock& clock,
                  QWidget* parent = nullptr,
                  const QString& thumbnailFolder = CThumbnailCache::DefaultFolder());
    ~CEventBrowser() override;

    // The browser of the camera among parent's windows, made when there is none; shown
    // and raised.
    static CEventBrowser* Open(QWidget* parent, const CCameraSettings& camera,
                               const QString& cameraName, const IClock& clock);
    // True when it shows the events of names (same folder, prefix and source).
    bool Shows(const CEventNames& names) const;

    // Opens the file of the event at index with the desktop's handler (the clip, else the
    // picture); false when there is none.
    bool OpenEvent(const QModelIndex& index);
    // Opens a file with the desktop's handler; says so in the window when the desktop has
    // no program for it.
    bool OpenFile(const QString& path);
    // The context menu of the event at index: Open picture, Open clip, Keep (checked while
    // the event is kept; choosing it again releases the event).
    QMenu* ContextMenu(const QModelIndex& index);
    // Shows the events of the period at index of the period grid, or every event; back to
    // the periods.
    void OpenPeriod(const QModelIndex& index);
    void ShowAllEvents();
    void ShowPeriods();
    // Marks the event sequence as kept on purpose, or releases it, off the user-interface
    // thread (the folder's lock may be held by a camera storing there); the grid follows
    // once the mark is written, a failure is said in the window.
    void SetKept(int32_t sequence, bool bKeep);

signals:
    // A mark asked for with SetKept was written (bOk) or not.
    void KeptChanged(int sequence, bool bKeep, bool bOk);

public:
    CEventListModel* Model() const { return m_pModel; }
    CEventFeed* Feed() const { return m_pFeed; }
    QListView* View() const { return m_pView; }
    QComboBox* DayBox() const { return m_pDayBox; }
    QCheckBox* FilesOnlyBox() const { return m_pFilesOnly; }
    QLabel* CountLabel() const { return m_pCount; }
    QPushButton* NewEventsBar() const { return m_pNewEvents; }
    QLabel* MessageLabel() const { return m_pMessage; }
    // The periods (null for a camera without them), the button back to them and the one to
    // every event.
    CPeriodListModel* PeriodModel() const { return m_pPeriodModel; }
    QListView* PeriodView() const { return m_pPeriodView; }
    QPushButton* AllPeriodsButton() const { return m_pAllPeriods; }
    QPushButton* AllEventsButton() const { return m_pAllEvents; }
    // Whether the periods are what is shown now.
    bool ShowingPeriods() const;

private:
    void CreateControls();
    void OnDaysChanged();
    void OnDayChosen(int item);
    void UpdateCount();
    void UpdateHold();
    void OnWaitingChanged(int waiting);
    void ShowNewEvents();
    void ShowMessage(const QString& text);

    CEventNames m_names;
    CThumbnailCache* m_pThumbnails;
    CEventFeed* m_pFeed;
    CEventListModel* m_pModel;
    QListView* m_pView = nullptr;
    QComboBox* m_pDayBox = nullptr;
    QCheckBox* m_pFilesOnly = nullptr;
    QLabel* m_pCount = nullptr;
    QPushButton* m_pNewEvents = nullptr;
    QLabel* m_pMessage = nullptr;
    QMenu* m_pMenu = nullptr;
    CPeriodListModel* m_pPeriodModel = nullptr;
    QListView* m_pPeriodView = nullptr;
    QStackedWidget* m_pStack = nullptr;
    QPushButton* m_pAllPeriods = nullptr;
    QPushButton* m_pAllEvents = nullptr;
    bool m_bPeriodsRead = false; // the feed has said once what periods there are
    QThreadPool m_checks;        // asks the desktop for its handlers, off the user-interface thread
    QThreadPool m_marks;         // writes the kept marks, one at a time in the order asked
};
