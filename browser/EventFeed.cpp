#include "browser/EventFeed.h"

#include "browser/EventIndex.h"

CEventFeed::CEventFeed(const CEventNames& names, QObject* parent)
    : QObject(parent), m_names(names), m_pIndex(std::make_shared<CEventIndex>(names)) {
    m_pool.setMaxThreadCount(1);
    connect(&m_timer, &QTimer::timeout, this, &CEventFeed::UpdateNow);
}

CEventFeed::~CEventFeed() {
    m_timer.stop();
    m_pool.waitForDone();
}

void CEventFeed::Start(int pollMs) {
    m_timer.start(pollMs);
    UpdateNow();
}

void CEventFeed::UpdateNow() {
    if (m_bRunning) {
        m_bAgain = true;
        return;
    }
    RunUpdate();
}

void CEventFeed::RunUpdate() {
    m_bRunning = true;
    m_bAgain = false;
    m_pool.start([this, pIndex = m_pIndex] {
        const bool changed = pIndex->Update();
        std::vector<CEventRecord> events = changed ? pIndex->Events() : std::vector<CEventRecord>();
        std::vector<CPeriodRecord> periods =
            changed ? pIndex->Periods() : std::vector<CPeriodRecord>();
        // Queued to the feed: dropped with the feed if it is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, changed, events = std::move(events), periods = std::move(periods)]() mutable {
                OnUpdated(changed, std::move(events), std::move(periods));
            },
            Qt::QueuedConnection);
    });
}

void CEventFeed::OnUpdated(bool bChanged, std::vector<CEventRecord> events,
                           std::vector<CPeriodRecord> periods) {
    m_bRunning = false;
    if (bChanged) {
        emit PeriodsChanged(periods);
        emit Changed(events);
    }
    if (m_bAgain) {
        RunUpdate();
    }
}
