#pragma once

#include "browser/EventNames.h"
#include "browser/EventRecord.h"
#include "browser/PeriodLogReader.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <memory>
#include <vector>

class CEventIndex;

// How often a running feed looks at the camera's folder and log.
constexpr int EventPollMs = 1000;

// Keeps the events of one camera up to date without touching the user-interface thread:
// every poll hands the index's update to a worker thread of its own (one at a time), and
// the events come back on the feed's thread through Changed. An idle poll costs two stats.
class CEventFeed : public QObject {
    Q_OBJECT
public:
    explicit CEventFeed(const CEventNames& names, QObject* parent = nullptr);
    // Waits for an update in progress.
    ~CEventFeed() override;

    // The first update now, then one every pollMs.
    void Start(int pollMs = EventPollMs);
    // An update now; one already running is followed by another.
    void UpdateNow();
    const CEventNames& Names() const { return m_names; }

signals:
    // Every motion period of the camera, newest first, then every event, newest first; only
    // when they may have changed.
    void PeriodsChanged(const std::vector<CPeriodRecord>& periods);
    void Changed(const std::vector<CEventRecord>& events);

private:
    void RunUpdate();
    void OnUpdated(bool bChanged, std::vector<CEventRecord> events,
                   std::vector<CPeriodRecord> periods);

    CEventNames m_names;
    std::shared_ptr<CEventIndex> m_pIndex;
    QThreadPool m_pool;
    QTimer m_timer;
    bool m_bRunning = false;
    bool m_bAgain = false;
};
