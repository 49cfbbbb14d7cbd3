#include "actions/Mailer.h"

#include "actions/EventName.h"
#include "net/MailAddress.h"
#include "net/MailMessage.h"
#include "platform/Backoff.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>

namespace {

// How long the idle thread sleeps before it looks at the queue again by itself.
constexpr int64_t IdleWaitMs = 3600 * 1000;
// A deadline already passed: take what is queued without waiting.
constexpr int64_t AtOnce = std::numeric_limits<int64_t>::min();
// The last attempt when the camera closes may not hold the program's end up longer.
constexpr long CloseSendMs = 5000;
constexpr const char* JpegType = "image/jpeg";
constexpr const char* FromObject = "From";
constexpr const char* ToObject = "To";

// An address as a report may show it: control characters made visible.
std::string Printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) {
            c = '?';
        }
    }
    return text;
}

// The valid addresses of a list; the others, as a report shows them, go into bad.
std::vector<std::string> ValidAddresses(const std::string& list, std::set<std::string>& bad) {
    std::vector<std::string> valid;
    for (const std::string& address : SplitMailAddresses(list)) {
        if (IsValidMailAddress(address)) {
            valid.push_back(address);
        } else {
            bad.insert(Printable(address));
        }
    }
    return valid;
}

std::string UniqueId(int64_t time, int32_t sequence) {
    static std::mt19937_64 generator{std::random_device{}()};
    static std::mutex mutex;
    uint64_t random = 0;
    {
        std::lock_guard lock(mutex);
        random = generator();
    }
    char id[80];
    std::snprintf(id, sizeof id, "%llx.%x.%016llx", static_cast<unsigned long long>(time),
                  static_cast<unsigned>(sequence), static_cast<unsigned long long>(random));
    return id;
}

} // namespace

CMailer::CMailer(CMailServer server, std::string camera, const IClock& clock,
                 const IDiagnosticSink& diagnostics, const CSmtpBounds& bounds)
    : m_server(std::move(server)), m_strServer(m_server.ServerUrl()),
      m_strCamera(std::move(camera)), m_clock(clock), m_bounds(bounds),
      m_failures(diagnostics, m_strCamera), m_loop(clock) {
    m_loop.Start([this] { Run(); });
}

CMailer::~CMailer() {
    Close();
}

void CMailer::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    m_pSettings = pSettings;
}

bool CMailer::Wanted(const CEvent& event) const {
    if (!m_pSettings) {
        return false;
    }
    return (event.eCause == ECause::Motion && m_pSettings->m_bMotionEmail == 1) ||
           (event.eCause == ECause::Capture && m_pSettings->m_bScheduleEmail == 1);
}

void CMailer::OnEvent(CEvent& event) {
    if (!Wanted(event)) {
        return;
    }
    CItem item;
    if (!Address(item)) {
        return;
    }
    item.strSubject =
        std::string(m_pSettings->m_szMailSubject) + " " + m_strCamera + " " + TimeText(event.nTime);
    item.strStem = EventFileStem(*m_pSettings, event.nSequence);
    int room = m_nPictureRoom.load();
    while (room > 0 && !m_nPictureRoom.compare_exchange_weak(room, room - 1)) {
    }
    item.event = CEventCopy::From(event, room > 0);
    if (!m_queue.Push(std::move(item))) {
        Dropped("the server takes mail slower than events come");
    }
}

void CMailer::Dropped(const std::string& reason) {
    m_bDropped = true;
    m_failures.Fail(QueueFull, m_strServer, reason);
}

bool CMailer::Address(CItem& item) {
    item.strFrom = Trim(m_pSettings->m_szMailFrom);
    if (!IsValidMailAddress(item.strFrom)) {
        m_failures.Fail(NotSent, FromObject,
                        "not a valid e-mail address: " + Printable(item.strFrom));
        return false;
    }
    m_failures.Succeed(NotSent, FromObject);
    if (Trim(m_pSettings->m_szMailTo) == DefaultMailTo) {
        m_failures.Fail(NotSent, ToObject,
                        std::string("still the placeholder address ") + DefaultMailTo);
        return false;
    }
    std::set<std::string> bad;
    item.aTo = ValidAddresses(m_pSettings->m_szMailTo, bad);
    item.aCc = ValidAddresses(m_pSettings->m_szMailCc, bad);
    ReportLeftOut(std::move(bad));
    if (item.aTo.empty()) {
        m_failures.Fail(NotSent, ToObject, "no valid e-mail address");
        return false;
    }
    m_failures.Succeed(NotSent, ToObject);
    return true;
}

void CMailer::ReportLeftOut(std::set<std::string> bad) {
    for (const std::string& address : bad) {
        m_failures.Fail(AddressLeftOut, address, "not a valid e-mail address");
    }
    for (const std::string& address : m_aBadAddresses) {
        if (!bad.count(address)) {
            m_failures.Succeed(AddressLeftOut, address);
        }
    }
    m_aBadAddresses = std::move(bad);
}

void CMailer::Close() {
    if (!m_loop.Running()) {
        return;
    }
    // The thread waits on the queue: closed, it sends what is left once and ends.
    m_bAbort = true;
    m_queue.Close();
    m_loop.Stop();
}

bool CMailer::TakeOne(std::vector<CItem>& batch, int64_t deadlineMs) {
    std::optional<CItem> item = m_queue.PopUntil(deadlineMs);
    if (!item) {
        return false;
    }
    if (batch.empty()) {
        m_nBatchPictures = 0;
    }
    if (m_nBatchPictures < MaxPicturesPerMail && item->event.EncodeJpeg(item->aJpeg)) {
        ++m_nBatchPictures;
    }
    item->event.aBits = {}; // the raw frame is not needed any more
    if (batch.size() >= MaxEventsPerMail) {
        m_nBatchPictures -= batch.front().aJpeg.empty() ? 0 : 1;
        batch.erase(batch.begin());
        Dropped("more than " + std::to_string(MaxEventsPerMail) + " events wait for the server");
    }
    batch.push_back(std::move(*item));
    return true;
}

void CMailer::Collect(std::vector<CItem>& batch, int64_t deadlineMs) {
    while (TakeOne(batch, deadlineMs)) {
    }
}

void CMailer::Run() {
    std::vector<CItem> batch;
    CBackoff backoff;
    int64_t nextSend = AtOnce;
    const int64_t interval = m_server.nIntervalMs;
    for (;;) {
        if (batch.empty()) {
            if (m_queue.Closed() && m_queue.Size() == 0) {
                return;
            }
            TakeOne(batch, m_clock.MonotonicMs() + IdleWaitMs);
            continue;
        }
        // Every event until the mail is due joins it; at the end, whatever is queued.
        Collect(batch, m_queue.Closed() ? AtOnce : nextSend);
        const bool closing = m_queue.Closed();
        if (!closing && m_clock.MonotonicMs() < nextSend) {
            continue;
        }
        // The batch is sealed: an event from now on joins the next mail, which has room for
        // every picture again (while this one is sent, which takes a while).
        m_nPictureRoom = int(MaxPicturesPerMail);
        if (SendBatch(batch, closing)) {
            batch.clear();
            backoff.Reset();
            nextSend = m_clock.MonotonicMs() + interval;
        } else if (closing) {
            return;
        } else {
            // Not sent: the events go on joining this batch, with the room it has left.
            m_nPictureRoom = std::max(0, int(MaxPicturesPerMail) - int(m_nBatchPictures));
            nextSend = m_clock.MonotonicMs() + backoff.NextDelayMs();
        }
    }
}

bool CMailer::SendBatch(const std::vector<CItem>& batch, bool closing) {
    const CItem& newest = batch.back();
    std::vector<std::string> recipients = newest.aTo;
    recipients.insert(recipients.end(), newest.aCc.begin(), newest.aCc.end());
    CSmtpBounds bounds = m_bounds;
    if (closing && bounds.nTotalMs > CloseSendMs) {
        bounds.nTotalMs = CloseSendMs;
    }
    std::string answer;
    const bool sent =
        CSmtpClient::Send(m_server, newest.strFrom, recipients, Compose(batch).Compose(), answer,
                          bounds, closing ? nullptr : &m_bAbort);
    if (!sent) {
        if (!closing && m_bAbort) {
            return false; // cut short by Close; the last attempt follows
        }
        m_failures.Fail(NotSent, m_strServer, answer);
        return false;
    }
    m_failures.Succeed(NotSent, m_strServer);
    if (!m_bDropped.exchange(false)) {
        m_failures.Succeed(QueueFull, m_strServer);
    }
    return true;
}

CMailMessage CMailer::Compose(const std::vector<CItem>& batch) const {
    const CItem& first = batch.front();
    const CItem& newest = batch.back();
    CMailMessage message;
    message.strFrom = newest.strFrom;
    message.aTo = newest.aTo;
    message.aCc = newest.aCc;
    message.strSubject = first.strSubject;
    message.date = m_clock.LocalTime(m_clock.Now());
    message.strId = UniqueId(first.event.nTime, first.event.nSequence);
    for (const CItem& item : batch) {
        message.strText += EventLine(item.event);
        if (!item.aJpeg.empty()) {
            message.aAttachments.push_back({item.strStem + ".jpg", JpegType, item.aJpeg});
        }
    }
    return message;
}

std::string CMailer::EventLine(const CEventCopy& event) const {
    std::string line = "Event " + std::to_string(event.nSequence) +
                       (event.eCause == ECause::Capture ? " (capture) at " : " (motion) at ") +
                       TimeText(event.nTime) + "\n";
    if (!event.strLogLine.empty()) {
        line += Trim(event.strLogLine, "\r\n") + "\n";
    }
    return line;
}

std::string CMailer::TimeText(int64_t time) const {
    const std::tm local = m_clock.LocalTime(time);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}
