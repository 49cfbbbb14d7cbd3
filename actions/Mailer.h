#pragma once

#include "actions/EventCopy.h"
#include "event/EventAction.h"
#include "net/MailMessage.h"
#include "net/MailServer.h"
#include "net/SmtpClient.h"
#include "platform/BoundedQueue.h"
#include "platform/Diagnostics.h"
#include "platform/WorkerLoop.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class IClock;
class IDiagnosticSink;

// The camera's e-mail action: a motion event with "e-mail images/log" on (a scheduled
// capture with its own switch) is mailed to the camera's To: and Cc: with its log line
// and its picture as JPEG. The first event after a quiet interval goes at once; every event
// of the following interval goes in the next mail, which lists each one and carries the
// pictures of the first MaxPicturesPerMail. OnEvent only copies the event into a bounded
// queue (its frame only while the mail it joins has room for a picture); a thread of the
// mailer takes every event into the mail it is gathering, talks to the server, retries
// with back-off and reports each outage once. Events are dropped, and said so, only when
// the server takes mail slower than they come.
//
// With mail_per_period on the server and periods=1 on the camera, a motion period's events
// are mailed twice instead: when the period starts (its first event with its picture, at
// once) and when it ends (its times, length, count and labels, with up to
// MaxPicturesPerMail pictures spread over it). Scheduled captures keep their batches.
//
// A change of the camera's storage state (a warning before the disk is full, and its end)
// is mailed at once on its own when the camera mails its events.
class CMailer final : public IEventAction {
public:
    static constexpr size_t QueueCapacity = 1000;
    static constexpr size_t MaxPicturesPerMail = 5;
    // Events one mail lists at most; beyond, the oldest go (a server down for hours).
    static constexpr size_t MaxEventsPerMail = 10000;
    static constexpr const char* NotSent = "mail not sent";
    static constexpr const char* AddressLeftOut = "mail address left out";
    static constexpr const char* QueueFull = "mail queue full, oldest event dropped";

    // clock gives the mails' dates; diagnostics hears of the server's failures. Both
    // outlive the mailer.
    CMailer(CMailServer server, std::string camera, const IClock& clock,
            const IDiagnosticSink& diagnostics, const CSmtpBounds& bounds = {});
    ~CMailer() override;
    CMailer(const CMailer&) = delete;
    CMailer& operator=(const CMailer&) = delete;

    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnEvent(CEvent& event) override;
    void OnPeriodEnd(const CMotionPeriod& period) override;
    void OnStorage(const CStorageState& state) override;
    // Sends what is queued without waiting for the interval (one attempt), then ends.
    void Close() override;

private:
    enum class EItem {
        Event,         // one event of the interval's batches
        PeriodStart,   // the first event of a motion period: mailed at once
        PeriodPicture, // a later event of the period: a picture the end's mail may show
        PeriodEnd,     // the period ended: mailed at once
        Storage,       // the storage state changed: mailed at once
    };
    // One event (or period) with the addressing of the settings it fired under.
    struct CItem {
        EItem eKind = EItem::Event;
        int32_t nIndex = 0; // the event's place in its period (0: the first)
        CMotionPeriod period;
        CEventCopy event;
        std::string strFrom;
        std::vector<std::string> aTo;
        std::vector<std::string> aCc;
        std::string strSubject;
        std::string strStem;
        std::vector<uint8_t> aJpeg; // encoded on the mailer's thread
        std::string strNotice;      // a storage notice's text
    };

    // The pictures of a motion period kept for its end's mail: every Stride()-th event,
    // the stride doubling whenever twice the mail's pictures are kept, so what is kept
    // stays spread over the whole period however long it runs.
    struct CPeriodPictures {
        int32_t nPeriod = 0;
        int32_t nLastIndex = 0;
        int32_t nStride = 1;
        std::vector<std::pair<int32_t, CItem>> aKept; // by index, JPEG encoded
    };
    // Up to MaxPicturesPerMail of the kept pictures, spread over the period.
    static std::vector<const CItem*> SpreadPictures(const CPeriodPictures& pictures);

    bool Wanted(const CEvent& event) const;
    bool PerPeriod() const;
    // A period's item as the thread takes it: pictures kept, mails composed.
    void TakePeriodItem(CItem item);
    // A message from and to the item's addresses, dated now.
    CMailMessage Addressed(const CItem& addressing, const std::string& subject) const;
    CMailMessage ComposePeriodStart(const CItem& item) const;
    CMailMessage ComposePeriodEnd(const CItem& item) const;
    CMailMessage ComposeNotice(const CItem& item) const;
    bool SendMessage(const CMailMessage& message, const CItem& addressing, bool closing);
    // The valid recipients of the settings; reports what is left out or wrong.
    bool Address(CItem& item);
    // Reports the addresses left out now, ends the reports of those no longer there.
    void ReportLeftOut(std::set<std::string> bad);
    void Run();
    // Takes the first queued item into the batch, waiting until the deadline for one.
    bool TakeOne(std::vector<CItem>& batch, int64_t deadlineMs);
    // Takes every item queued until the deadline into the batch.
    void Collect(std::vector<CItem>& batch, int64_t deadlineMs);
    void Dropped(const std::string& reason);
    bool SendBatch(const std::vector<CItem>& batch, bool closing);
    CMailMessage Compose(const std::vector<CItem>& batch) const;
    std::string EventLine(const CEventCopy& event) const;
    std::string TimeText(int64_t time) const;

    const CMailServer m_server;
    const std::string m_strServer; // the server URL as reports name it
    const std::string m_strCamera;
    const IClock& m_clock;
    const CSmtpBounds m_bounds;
    CFailureTracker m_failures;
    std::shared_ptr<const CCameraSettings> m_pSettings; // the worker's side only
    std::set<std::string> m_aBadAddresses;              // the worker's side only
    bool m_bPeriods = false;                            // the worker's side: periods=1
    int32_t m_nPeriodIndex = 0;                         // the worker's side: events so far
    CBoundedQueue<CItem> m_queue{m_clock, QueueCapacity};
    std::atomic<bool> m_bDropped{false};
    std::atomic<bool> m_bAbort{false};
    // Pictures the mail being gathered may still take: the worker copies a frame only
    // while there is room; the mailer's thread gives the room back with each mail sent.
    std::atomic<int> m_nPictureRoom{int(MaxPicturesPerMail)};
    size_t m_nBatchPictures = 0; // the thread's side: pictures in the mail being gathered
    // The stride of the period's pictures, which the worker copies frames by.
    std::atomic<int32_t> m_nPeriodStride{1};
    CPeriodPictures m_periodPictures; // the thread's side
    // Mails that go at once (periods', storage notices) waiting to go, oldest first, with
    // their addressing (the thread's side).
    std::vector<std::pair<CMailMessage, CItem>> m_aPeriodMails;
    CWorkerLoop m_loop; // last: stopped before the rest goes
};
