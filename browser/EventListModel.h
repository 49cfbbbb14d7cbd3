#pragma once

#include "browser/EventNames.h"
#include "browser/EventRecord.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QPixmap>
#include <climits>
#include <utility>
#include <vector>

class CClipLengths;
class CThumbnailCache;

// Every day (DayFilter) of the model's filter.
constexpr int64_t AllDays = INT64_MIN;

// One camera's events as a list, newest first, for a grid of thumbnails: the picture as
// decoration (made lazily by the cache, with a film mark and the clip's length when the
// event has a clip, and a kept mark when it is kept on purpose), sequence, cause and time
// as text. New events from the feed come in
// as inserted rows and changed files as changed rows; while held (the user has scrolled
// or chosen an event) new events wait and are only counted, so nothing moves under the
// cursor.
class CEventListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum ERole {
        SequenceRole = Qt::UserRole + 1, // int
        LocalTimeRole,                   // qint64, CEventRecord::nLocalTime
        CauseRole,                       // int, EEventCause
        OpenPathRole,                    // QString: the clip, else the picture; empty without
        ThumbnailPathRole,               // QString: the picture (else clip) of the thumbnail
        PicturePathRole,                 // QString: the picture (JPEG first); empty without
        ClipPathRole,                    // QString: the clip; empty without
        ClipLengthRole,                  // qint64 ms; -1 without a clip or while unknown
        LabelRole,                       // QString: what the object check found; empty without
        KeptRole,                        // bool: kept on purpose
    };

    CEventListModel(const CEventNames& names, CThumbnailCache* pThumbnails,
                    QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Every event of the camera, newest first (as the feed gives them).
    void SetEvents(const std::vector<CEventRecord>& events);
    // Shows only the events of one day (nLocalTime / SecondsPerDay), or AllDays.
    void SetDayFilter(int64_t day);
    int64_t DayFilter() const { return m_nDay; }
    // Shows only events that have a picture or a clip.
    void SetFilesOnly(bool bFilesOnly);
    // Shows only the events first .. last (a motion period's), or all of them again with
    // AllEvents.
    void SetRange(int32_t first, int32_t last);
    static constexpr std::pair<int32_t, int32_t> AllEvents{INT32_MIN, INT32_MAX};
    // While held, events newer than the newest row wait (Waiting counts them); released,
    // they come in.
    void SetHold(bool bHold);
    bool Held() const { return m_bHold; }
    int Waiting() const { return m_nWaiting; }
    // The days that have events, newest first, each with its number of events.
    const std::vector<std::pair<int64_t, int>>& Days() const { return m_aDays; }
    const CEventRecord& Record(int row) const { return m_aRows[static_cast<size_t>(row)]; }
    // How many events the camera has in all (the filter aside).
    size_t EventCount() const { return m_aEvents.size(); }

    // "hh:mm:ss - MM-DD-YYYY" and "MM-DD-YYYY" of local seconds, as the camera view's
    // overlay writes them.
    static QString TimeText(int64_t localTime);
    static QString DayText(int64_t day);
    // "0:12", "1:02:03" of a clip's length.
    static QString LengthText(int64_t lengthMs);
    // "person 87 %" of an event's label; empty without one.
    static QString LabelText(const CEventRecord& event);

signals:
    // The days changed (a new day began, or the last event of one went).
    void DaysChanged();
    // The number of waiting events changed.
    void WaitingChanged(int waiting);

private:
    bool Shown(const CEventRecord& event) const;
    std::vector<CEventRecord> ShownEvents() const;
    // Turns the rows into next with the fewest row signals (both newest first).
    void MergeRows(std::vector<CEventRecord> next);
    bool UpdateDays();
    void OnThumbnailReady(const QString& path);
    int RowOf(int32_t sequence) const;
    QPixmap Decoration(const CEventRecord& event) const;
    QPixmap WithClipMark(const CEventRecord& event, const QPixmap& base) const;
    static QPixmap WithKeptMark(const QPixmap& base);
    int64_t ClipLength(const CEventRecord& event) const;
    void SetWaiting(int waiting);

    // A thumbnail with its clip mark, valid while its base picture and length stay.
    struct CMarked {
        qint64 nBaseKey = 0;
        int64_t nLengthMs = -1;
        QPixmap pixmap;
    };

    CEventNames m_names;
    CThumbnailCache* m_pThumbnails;
    std::vector<CEventRecord> m_aEvents;
    std::vector<CEventRecord> m_aRows;
    std::vector<std::pair<int64_t, int>> m_aDays;
    int64_t m_nDay = AllDays;
    bool m_bFilesOnly = false;
    std::pair<int32_t, int32_t> m_range = AllEvents;
    bool m_bHold = false;
    int m_nWaiting = 0;
    QPixmap m_loading;
    QPixmap m_noPicture;
    QPixmap m_clipOnly;
    CClipLengths* m_pClipLengths;
    // The pictures and clips asked of the caches, with the event each belongs to.
    mutable QHash<QString, int32_t> m_asked;
    mutable QCache<int32_t, CMarked> m_marked;
};
