#pragma once

#include "browser/EventNames.h"
#include "browser/ThumbnailCache.h"

#include <QWidget>

class CEventFeed;
class CEventListModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QModelIndex;

// Grid cell of one event: the thumbnail and two lines of text under it.
constexpr int EventGridWidth = ThumbnailWidth + 16;
constexpr int EventGridHeight = ThumbnailHeight + 48;

// The window of one camera's events: a grid of thumbnails, newest first, with sequence,
// cause and time, filtered by day; a double click opens the event's clip or picture with
// the desktop's handler. It follows the camera's folder and log while it is open.
class CEventBrowser : public QWidget {
    Q_OBJECT
public:
    CEventBrowser(const CCameraSettings& camera, const QString& cameraName,
                  QWidget* parent = nullptr,
                  const QString& thumbnailFolder = CThumbnailCache::DefaultFolder());
    ~CEventBrowser() override;

    // The browser of the camera among parent's windows, made when there is none; shown
    // and raised.
    static CEventBrowser* Open(QWidget* parent, const CCameraSettings& camera,
                               const QString& cameraName);
    // True when it shows the events of names (same folder, prefix and source).
    bool Shows(const CEventNames& names) const;

    // Opens the file of the event at index with the desktop's handler; false without one.
    bool OpenEvent(const QModelIndex& index) const;

    CEventListModel* Model() const { return m_pModel; }
    CEventFeed* Feed() const { return m_pFeed; }
    QListView* View() const { return m_pView; }
    QComboBox* DayBox() const { return m_pDayBox; }
    QCheckBox* FilesOnlyBox() const { return m_pFilesOnly; }
    QLabel* CountLabel() const { return m_pCount; }

private:
    void CreateControls();
    void OnDaysChanged();
    void OnDayChosen(int item);
    void UpdateCount();

    CEventNames m_names;
    CThumbnailCache* m_pThumbnails;
    CEventFeed* m_pFeed;
    CEventListModel* m_pModel;
    QListView* m_pView = nullptr;
    QComboBox* m_pDayBox = nullptr;
    QCheckBox* m_pFilesOnly = nullptr;
    QLabel* m_pCount = nullptr;
};
