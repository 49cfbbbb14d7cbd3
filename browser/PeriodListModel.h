#pragma once

#include "browser/EventListModel.h"
#include "browser/EventNames.h"
#include "browser/EventRecord.h"
#include "browser/PeriodLogReader.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPixmap>
#include <QStringList>
#include <unordered_map>
#include <vector>

class CThumbnailCache;

// A camera's motion periods (periods=1) as a list, newest first, for the grid the event
// browser shows before the events: the picture of each period's first event, its number,
// times, length, count of events and labels.
class CPeriodListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum ERole {
        NumberRole = Qt::UserRole + 1, // int: the period's first event
        LastEventRole,                 // int: the last event it holds (INT32_MAX while open)
        EventsRole,                    // int: its events (what the browser holds of them)
    };

    CPeriodListModel(const CEventNames& names, CThumbnailCache* pThumbnails,
                     QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The periods, newest first, as the feed gives them.
    void SetPeriods(const std::vector<CPeriodRecord>& periods);
    // The camera's events (newest first): the pictures and the counts of the periods.
    void SetEvents(const std::vector<CEventRecord>& events);
    // Only the periods that began on one day, or AllDays.
    void SetDayFilter(int64_t day);
    const CPeriodRecord& Record(int row) const { return m_aRows[static_cast<size_t>(row)]; }
    // The events first .. last of the period of a row.
    std::pair<int32_t, int32_t> Range(int row) const;
    size_t PeriodCount() const { return m_aPeriods.size(); }

private:
    void Refill();
    QPixmap Decoration(const CPeriodRecord& period) const;
    int EventsOf(int row) const;
    // The labels of a period: as its end said, or found in its events while it goes on.
    QStringList LabelsOf(int row) const;
    void OnThumbnailReady(const QString& path);

    CEventNames m_names;
    CThumbnailCache* m_pThumbnails;
    std::vector<CPeriodRecord> m_aPeriods;
    std::vector<CPeriodRecord> m_aRows;
    std::vector<CEventRecord> m_aEvents;          // newest first
    std::unordered_map<int32_t, uint8_t> m_files; // event -> EventFile bits
    int64_t m_nDay = AllDays;
    QPixmap m_loading;
    QPixmap m_noPicture;
    mutable QHash<QString, int32_t> m_asked; // thumbnails asked for, by period
};
