#include "actions/Mailer.h"

#include "actions/EventName.h"
#include "camera/DetectionSettings.h"
#include "net/MailAddress.h"
#include "net/MailMessage.h"
#include "platform/Backoff.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>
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
    m_bPeriods = pSettings && ReadDetectionSettings(*pSettings).bPeriods;
}

bool CMailer::PerPeriod() const {
    return m_server.bPerPeriod && m_bPeriods;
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
    if (PerPeriod() && event.eCause == ECause::Motion && event.Period() != 0) {
        // The period's mails: the first event at once, then every Stride()-th event's
        // picture for the end's mail; the frame is copied only for those.
        if (event.bOpensPeriod) {
            m_nPeriodIndex = 0;
        }
        const int32_t index = m_nPeriodIndex++;
        const int32_t stride = std::max(1, m_nPeriodStride.load());
        if (!event.bOpensPeriod && index % stride != 0) {
            return;
        }
        CItem item;
        if (!Address(item)) {
            return;
        }
        item.eKind = event.bOpensPeriod ? EItem::PeriodStart : EItem::PeriodPicture;
        item.nIndex = index;
        item.period.nNumber = event.Period();
        item.strSubject = std::string(m_pSettings->m_szMailSubject) + " " + m_strCamera + " " +
                          TimeText(event.nTime);
        item.strStem = EventFileStem(*m_pSettings, event.nSequence);
        item.event = CEventCopy::From(event, true);
        if (!m_queue.Push(std::move(item))) {
            Dropped("the server takes mail slower than events come");
        }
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

void CMailer::OnPeriodEnd(const CMotionPeriod& period) {
    if (!PerPeriod() || !m_pSettings || m_pSettings->m_bMotionEmail != 1) {
        return;
    }
    CItem item;
    if (!Address(item)) {
        return;
    }
    item.eKind = EItem::PeriodEnd;
    item.period = period;
    item.strSubject = std::string(m_pSettings->m_szMailSubject) + " " + m_strCamera + " " +
                      TimeText(period.nStartTime);
    if (!m_queue.Push(std::move(item))) {
        Dropped("the server takes mail slower than events come");
    }
}

void CMailer::OnStorage(const CStorageState& state) {
    // A change only: the state a camera starts with is news only when it is a warning.
    if (!m_pSettings || (!state.bChange && !state.bWarning) ||
        (m_pSettings->m_bMotionEmail != 1 && m_pSettings->m_bScheduleEmail != 1)) {
        return;
    }
    CItem item;
    if (!Address(item)) {
        return;
    }
    const int64_t now = m_clock.Now();
    const char* what = state.bWarning ? "storage warning" : "storage ok";
    item.eKind = EItem::Storage;
    item.strSubject = std::string(m_pSettings->m_szMailSubject) + " " + m_strCamera + " " + what;
    item.event.nTime = now;
    char figures[160];
    std::snprintf(figures, sizeof figures, "%.1f MB in %zu events, %s MB free",
                  double(state.nUsedBytes) * 0.000001, state.nEvents,
                  state.nFreeBytes >= 0
                      ? std::to_string(int64_t(double(state.nFreeBytes) * 0.000001)).c_str()
                      : "unknown");
    item.strNotice = std::string(state.bWarning ? "Storage warning" : "Storage ok again") + " at " +
                     TimeText(now) + " in " + state.strFolder + ": " +
                     (state.bWarning ? state.strReason + ". " : std::string()) + figures +
                     (state.nOldestTime != 0 ? ", oldest event of " + TimeText(state.nOldestTime)
                                             : std::string()) +
                     "\n";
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
    if (item->eKind == EItem::Storage) {
        m_aPeriodMails.emplace_back(ComposeNotice(*item), *item);
        return true;
    }
    if (item->eKind != EItem::Event) {
        TakePeriodItem(std::move(*item));
        return true;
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
    // A mail that goes at once (a period's, a storage notice) ends the gathering.
    while (m_aPeriodMails.empty() && TakeOne(batch, deadlineMs)) {
    }
}

void CMailer::TakePeriodItem(CItem item) {
    CPeriodPictures& pictures = m_periodPictures;
    if (item.eKind == EItem::PeriodStart) {
        pictures = CPeriodPictures{};
        pictures.nPeriod = item.period.nNumber;
        m_nPeriodStride = 1;
    }
    if (item.eKind == EItem::PeriodEnd) {
        m_aPeriodMails.emplace_back(ComposePeriodEnd(item), item);
        if (pictures.nPeriod == item.period.nNumber) {
            pictures = CPeriodPictures{};
        }
        return;
    }
    item.event.EncodeJpeg(item.aJpeg);
    item.event.aBits = {}; // the raw frame is not needed any more
    if (item.eKind == EItem::PeriodStart) {
        m_aPeriodMails.emplace_back(ComposePeriodStart(item), item);
    }
    if (pictures.nPeriod != item.period.nNumber || item.aJpeg.empty() ||
        item.nIndex % pictures.nStride != 0) {
        return;
    }
    pictures.nLastIndex = std::max(pictures.nLastIndex, item.nIndex);
    pictures.aKept.emplace_back(item.nIndex, std::move(item));
    while (pictures.aKept.size() > 2 * MaxPicturesPerMail) {
        pictures.nStride *= 2;
        std::erase_if(pictures.aKept,
                      [&](const auto& kept) { return kept.first % pictures.nStride != 0; });
    }
    m_nPeriodStride = pictures.nStride;
}

std::vector<const CMailer::CItem*> CMailer::SpreadPictures(const CPeriodPictures& pictures) {
    std::vector<const CItem*> chosen;
    const auto& kept = pictures.aKept;
    if (kept.size() <= MaxPicturesPerMail) {
        for (const auto& [index, item] : kept) {
            chosen.push_back(&item);
        }
        return chosen;
    }
    // The kept picture nearest each of MaxPicturesPerMail points spread evenly from the
    // first event to the last; kept ascend by index.
    size_t from = 0;
    for (size_t k = 0; k < MaxPicturesPerMail; ++k) {
        const double target =
            double(pictures.nLastIndex) * double(k) / double(MaxPicturesPerMail - 1);
        size_t best = from;
        for (size_t i = from; i + (MaxPicturesPerMail - k) <= kept.size(); ++i) {
            if (std::abs(kept[i].first - target) < std::abs(kept[best].first - target)) {
                best = i;
            }
        }
        chosen.push_back(&kept[best].second);
        from = best + 1;
    }
    return chosen;
}

CMailMessage CMailer::Addressed(const CItem& addressing, const std::string& subject) const {
    CMailMessage message;
    message.strFrom = addressing.strFrom;
    message.aTo = addressing.aTo;
    message.aCc = addressing.aCc;
    message.strSubject = subject;
    message.date = m_clock.LocalTime(m_clock.Now());
    return message;
}

CMailMessage CMailer::ComposePeriodStart(const CItem& item) const {
    CMailMessage message = Addressed(item, item.strSubject + " (motion period " +
                                               std::to_string(item.period.nNumber) + " started)");
    message.strId = UniqueId(item.event.nTime, item.event.nSequence);
    message.strText = "Motion period " + std::to_string(item.period.nNumber) + " started at " +
                      TimeText(item.event.nTime) + ".\n" + EventLine(item.event);
    if (!item.aJpeg.empty()) {
        message.aAttachments.push_back({item.strStem + ".jpg", JpegType, item.aJpeg});
    }
    return message;
}

CMailMessage CMailer::ComposeNotice(const CItem& item) const {
    CMailMessage message = Addressed(item, item.strSubject);
    message.strId = UniqueId(item.event.nTime, 0);
    message.strText = item.strNotice;
    return message;
}

CMailMessage CMailer::ComposePeriodEnd(const CItem& item) const {
    const CMotionPeriod& period = item.period;
    const int64_t seconds = std::max<int64_t>(0, period.nEndTime - period.nStartTime);
    char length[32];
    std::snprintf(length, sizeof length, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    std::string labels;
    for (const std::string& label : period.aLabels) {
        labels += (labels.empty() ? "" : ", ") + label;
    }
    CMailMessage message = Addressed(item, item.strSubject + " (motion period " +
                                               std::to_string(period.nNumber) + " ended)");
    message.strId = UniqueId(period.nEndTime, period.nNumber);
    message.strText = "Motion period " + std::to_string(period.nNumber) + " from " +
                      TimeText(period.nStartTime) + " to " + TimeText(period.nEndTime) + " (" +
                      length + "): " + std::to_string(period.nEvents) +
                      (period.nEvents == 1 ? " event" : " events") + ", " +
                      std::to_string(period.nNumber) + " to " + std::to_string(period.nLastEvent) +
                      (labels.empty() ? "" : "; seen: " + labels) + ".\n";
    if (m_periodPictures.nPeriod == period.nNumber) {
        for (const CItem* pPicture : SpreadPictures(m_periodPictures)) {
            message.strText += EventLine(pPicture->event);
            message.aAttachments.push_back({pPicture->strStem + ".jpg", JpegType, pPicture->aJpeg});
        }
    }
    return message;
}

void CMailer::Run() {
    std::vector<CItem> batch;
    CBackoff backoff;
    int64_t nextSend = AtOnce;
    int64_t periodSend = AtOnce; // a period's mail that failed is tried again from then on
    const int64_t interval = m_server.nIntervalMs;
    for (;;) {
        const bool closing = m_queue.Closed();
        if (!m_aPeriodMails.empty() && (closing || m_clock.MonotonicMs() >= periodSend)) {
            const auto& [message, addressing] = m_aPeriodMails.front();
            if (SendMessage(message, addressing, closing)) {
                m_aPeriodMails.erase(m_aPeriodMails.begin());
                backoff.Reset();
                periodSend = AtOnce;
            } else if (closing) {
                return;
            } else {
                periodSend = m_clock.MonotonicMs() + backoff.NextDelayMs();
            }
            continue;
        }
        const int64_t periodDeadline =
            m_aPeriodMails.empty() ? std::numeric_limits<int64_t>::max() : periodSend;
        if (batch.empty()) {
            if (closing && m_queue.Size() == 0) {
                return;
            }
            TakeOne(batch, std::min(m_clock.MonotonicMs() + IdleWaitMs, periodDeadline));
            continue;
        }
        // Every event until the mail is due joins it; at the end, whatever is queued.
        Collect(batch, closing ? AtOnce : std::min(nextSend, periodDeadline));
        if (!m_aPeriodMails.empty() && !closing && m_clock.MonotonicMs() >= periodSend) {
            continue; // a period's mail first
        }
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
    return SendMessage(Compose(batch), batch.back(), closing);
}

bool CMailer::SendMessage(const CMailMessage& message, const CItem& addressing, bool closing) {
    std::vector<std::string> recipients = addressing.aTo;
    recipients.insert(recipients.end(), addressing.aCc.begin(), addressing.aCc.end());
    CSmtpBounds bounds = m_bounds;
    if (closing && bounds.nTotalMs > CloseSendMs) {
        bounds.nTotalMs = CloseSendMs;
    }
    std::string answer;
    const bool sent = CSmtpClient::Send(m_server, addressing.strFrom, recipients, message.Compose(),
                                        answer, bounds, closing ? nullptr : &m_bAbort);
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
    CMailMessage message = Addressed(newest, first.strSubject);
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
