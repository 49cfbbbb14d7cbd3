#include "actions/Retention.h"

#include "actions/EventName.h"
#include "actions/FolderLock.h"
#include "actions/HtmlLog.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/Platform.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t SecondsPerDay = 86400;
constexpr int64_t BytesPerMegabyte = 1000000;
constexpr double BytesToMegabytes = 0.000001;
constexpr std::array<const char*, 4> EventExtensions = {".bmp", ".dib", ".jpg", ".mp4"};

bool Present(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string IndexKey(const CCameraSettings& s) {
    return std::string(s.m_szStoreDir) + '\n' + s.m_szNamePrefix + '\n' +
           std::to_string(s.m_nVideoSource);
}

std::string Megabytes(double megabytes) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f MB", megabytes);
    return text;
}

} // namespace

CRetentionLimits CRetentionLimits::Of(const CCameraSettings& s) {
    CRetentionLimits limits;
    limits.nKeepDays = std::max(s.ExtensionInt(KeepDaysKey), 0);
    limits.nQuotaBytes = int64_t(std::max(s.ExtensionInt(QuotaMegabytesKey), 0)) * BytesPerMegabyte;
    return limits;
}

CRetentionPlan PlanRetention(const CStoreIndex& index, const CRetentionLimits& limits, int64_t now,
                             const std::set<int32_t>& kept) {
    CRetentionPlan plan;
    const int32_t newest = index.Newest();
    const auto removable = [&](int32_t sequence, const CStoredEvent& event) {
        return sequence != newest && !event.bBusy && kept.count(sequence) == 0;
    };
    int64_t left = index.TotalBytes();
    std::vector<int32_t> aged;
    if (limits.nKeepDays > 0) {
        const int64_t cutoff = now - int64_t(limits.nKeepDays) * SecondsPerDay;
        for (const auto& [sequence, event] : index.Events()) {
            if (event.nTime != 0 && event.nTime < cutoff && removable(sequence, event)) {
                aged.push_back(sequence);
                left -= event.nBytes;
            }
        }
    }
    std::vector<int32_t> over;
    if (limits.nQuotaBytes > 0) {
        auto nextAged = aged.begin();
        for (const auto& [sequence, event] : index.Events()) {
            if (left <= limits.nQuotaBytes) {
                break;
            }
            if (nextAged != aged.end() && *nextAged == sequence) {
                ++nextAged;
                continue;
            }
            if (removable(sequence, event)) {
                over.push_back(sequence);
                left -= event.nBytes;
            }
        }
        plan.bOverQuota = left > limits.nQuotaBytes;
    }
    std::merge(aged.begin(), aged.end(), over.begin(), over.end(),
               std::back_inserter(plan.aRemove));
    plan.nBytesLeft = left;
    return plan;
}

CStoreRetention::CStoreRetention(const IClock& clock, const IPlatform& platform,
                                 CFailureTracker& failures)
    : m_clock(clock), m_platform(platform), m_failures(failures) {}

void CStoreRetention::Note(int32_t sequence) {
    if (sequence > 0) {
        m_notes.insert(sequence);
    }
}

std::optional<CStorageState> CStoreRetention::TakeNotice() {
    std::optional<CStorageState> notice = std::move(m_notice);
    m_notice.reset();
    return notice;
}

void CStoreRetention::UpdateIndex(const CCameraSettings& s, bool bScan) {
    struct stat info {};
    const FolderId folderId = ::stat(StoreFolderName(s).c_str(), &info) == 0
                                  ? FolderId{info.st_dev, info.st_ino}
                                  : FolderId{0, 0};
    const int64_t now = m_clock.MonotonicMs();
    const bool moved = IndexKey(s) != m_strKey || folderId != m_folderId;
    const bool due = !m_bEverScanned || now - m_nLastScanMs >= RescanMs;
    if (moved || (bScan && (!m_index.Scanned() || due))) {
        m_strKey = IndexKey(s);
        m_folderId = folderId;
        m_index = CStoreIndex();
        m_plan.clear();
        m_nPlanAt = 0;
        m_aStuck.clear();
        if (bScan) {
            m_index.Scan(s.m_szStoreDir, s.m_szNamePrefix, s.m_nVideoSource);
            m_nLastScanMs = now;
            m_bEverScanned = true;
        }
        m_notes.clear(); // the listing has them
        return;
    }
    for (const int32_t sequence : m_notes) {
        m_index.Refresh(sequence);
    }
    m_notes.clear();
}

bool CStoreRetention::Plan(const CCameraSettings& s, const CRetentionLimits& limits) {
    m_plan.clear();
    m_nPlanAt = 0;
    m_planLimits = limits;
    std::string error;
    if (!m_kept.Refresh(s.m_szStoreDir, error)) {
        m_failures.Fail(KeptReadFailure, StoreFolderName(s), error);
        return false;
    }
    m_failures.Succeed(KeptReadFailure, StoreFolderName(s));
    std::set<int32_t> spared = m_kept.Of(s.m_szNamePrefix, s.m_nVideoSource);
    spared.insert(m_aStuck.begin(), m_aStuck.end());
    CRetentionPlan plan = PlanRetention(m_index, limits, m_clock.Now(), spared);
    m_plan = std::move(plan.aRemove);
    m_bPlanOverQuota = plan.bOverQuota;
    return true;
}

bool CStoreRetention::Step(const CCameraSettings& s) {
    const CRetentionLimits limits = CRetentionLimits::Of(s);
    UpdateIndex(s, limits.Any());
    if (!limits.Any()) {
        m_plan.clear();
        m_nPlanAt = 0;
        m_bPlanOverQuota = false;
        UpdateState(s, false);
        return false;
    }
    if ((m_nPlanAt >= m_plan.size() || !(limits == m_planLimits)) && !Plan(s, limits)) {
        UpdateState(s, false);
        return false;
    }
    if (m_nPlanAt < m_plan.size()) {
        if (!RemoveBatch(s)) {
            m_plan.clear();
            m_nPlanAt = 0;
            UpdateState(s, false);
            return false;
        }
        if (m_nPlanAt < m_plan.size()) {
            return true;
        }
        // Events written meanwhile may call for more: what is left is looked at afresh.
        if (!Plan(s, limits)) {
            UpdateState(s, false);
            return false;
        }
        if (!m_plan.empty()) {
            return true;
        }
    }
    UpdateState(s, m_bPlanOverQuota);
    return false;
}

void CStoreRetention::RunToEnd(const CCameraSettings& s) {
    while (Step(s)) {
    }
}

bool CStoreRetention::RemoveBatch(const CCameraSettings& s) {
    const int64_t start = m_clock.MonotonicMs();
    const std::string folder = StoreFolderName(s);
    std::vector<int32_t> gone;
    std::string failure;
    {
        // Under the lock every process takes to store, number or mark events here.
        const CFolderLock lock(std::string(s.m_szStoreDir) + PathSeparator);
        std::string error;
        if (!m_kept.Refresh(s.m_szStoreDir, error, true)) {
            m_failures.Fail(KeptReadFailure, folder, error);
            return false;
        }
        for (size_t n = 0; n < BatchEvents && m_nPlanAt < m_plan.size(); ++n) {
            if (n > 0 && m_clock.MonotonicMs() - start >= BatchMs) {
                break;
            }
            const int32_t sequence = m_plan[m_nPlanAt++];
            const std::string base = EventBaseName(s, sequence);
            if (m_kept.Contains(s.m_szNamePrefix, s.m_nVideoSource, sequence) ||
                Present(
                    JoinPath(s.m_szStoreDir, "." + EventFileStem(s, sequence) + JpegMarkerEnd))) {
                continue;
            }
            bool removed = false;
            bool stuck = false;
            for (const char* extension : EventExtensions) {
                const std::string path = base + extension;
                if (::unlink(path.c_str()) == 0) {
                    removed = true;
                } else if (errno != ENOENT) {
                    failure = path + ": " + std::strerror(errno);
                    stuck = true;
                }
            }
            if (removed) {
                gone.push_back(sequence);
            }
            if (stuck) {
                m_aStuck.insert(sequence);
                m_index.Refresh(sequence);
            } else {
                m_index.Remove(sequence);
            }
        }
    }
    if (!gone.empty()) {
        // The removals reach the disk's journal a batch at a time: the store's own flush of
        // a new picture then never waits for thousands of them to be written first.
        const CUniqueFd dir(
            ::open(JoinPath(s.m_szStoreDir, "").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.IsValid()) {
            ::fsync(dir.Get());
        }
    }
    if (failure.empty()) {
        m_failures.Succeed(RemoveFailure, folder);
    } else {
        m_failures.Fail(RemoveFailure, folder, failure);
    }
    DropHtmlPictures(s, gone);
    return true;
}

void CStoreRetention::DropHtmlPictures(const CCameraSettings& s, const std::vector<int32_t>& gone) {
    if (gone.empty()) {
        return;
    }
    // Rows come in event order: the search goes on where the last one ended, unless this
    // batch goes back before it (an event released and then aged out).
    const bool back = gone.front() <= m_nLastDropped;
    m_nLastDropped = std::max(m_nLastDropped, gone.back());
    bool ok = true;
    std::string error;
    for (const std::string& path : HtmlLogPaths(s)) {
        off_t& from = m_htmlFrom[path];
        if (back) {
            from = 0;
        }
        ok = DropHtmlLogPictures(path, s.m_szNamePrefix, s.m_nVideoSource, gone, from, error) && ok;
    }
    if (!ok) {
        m_failures.Fail(HtmlLogFailure, StoreFolderName(s), error);
    }
}

void CStoreRetention::UpdateState(const CCameraSettings& s, bool bOverQuota) {
    const std::string folder = StoreFolderName(s);
    const bool leave = s.m_bLeaveFree == 1;
    // The store's disk, and with "Leave" ticked also the one its rule measures (the
    // working folder's), whichever has less.
    uint64_t free = 0;
    bool known = m_platform.FreeSpace(folder, free);
    uint64_t working = 0;
    if (leave && m_platform.FreeSpace(".", working)) {
        free = known ? std::min(free, working) : working;
        known = true;
    }
    const double freeMegabytes = double(free) * BytesToMegabytes;
    const double threshold = leave ? WarningLeaveFactor * s.m_dLeaveMegabytes : WarningMegabytes;
    const double limit = m_bLowSpace ? threshold * (1.0 + WarningEndShare) : threshold;
    const bool low = known && freeMegabytes < limit;
    const bool warning = low || bOverQuota;
    m_bLowSpace = low;
    if (m_bStateKnown && warning == m_bWarning) {
        return;
    }
    UpdateIndex(s, true); // what is said holds the camera's use as it is now
    std::string reason;
    if (low) {
        reason = Megabytes(freeMegabytes) + " free, warned below " + Megabytes(threshold);
    }
    if (bOverQuota) {
        reason += (reason.empty() ? "" : "; ") +
                  Megabytes(double(m_index.TotalBytes()) * BytesToMegabytes) +
                  " stored, over the quota of " +
                  std::to_string(m_planLimits.nQuotaBytes / BytesPerMegabyte) +
                  " MB, and what is left is kept or the newest event";
    }
    CStorageState state;
    state.bWarning = warning;
    state.bChange = m_bStateKnown;
    state.nUsedBytes = m_index.TotalBytes();
    state.nEvents = m_index.Count();
    state.nFreeBytes = known ? int64_t(free) : -1;
    state.nOldestTime = m_index.OldestTime();
    state.strFolder = folder;
    state.strReason = reason;
    if (warning) {
        m_failures.Fail(WarningWhat, folder, reason);
    } else if (m_bStateKnown) {
        m_failures.Succeed(WarningWhat, folder);
    }
    m_bStateKnown = true;
    m_bWarning = warning;
    m_notice = std::move(state);
}

CRetention::CRetention(const IClock& clock, const IPlatform& platform, CFailureTracker& failures)
    : m_work(clock, platform, failures), m_loop(clock, m_mutex, m_wake) {
    m_loop.Start([this] { Run(); });
}

CRetention::~CRetention() {
    m_loop.Stop();
}

void CRetention::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    {
        CMutexLock lock(m_mutex);
        m_pSettings = pSettings;
        m_bRound = true; // a new limit acts at once
    }
    m_loop.Wake();
}

void CRetention::OnEvent(CEvent& event) {
    CMutexLock lock(m_mutex);
    m_aNotes.push_back(event.nSequence);
    m_aNotes.insert(m_aNotes.end(), event.aGoneEvents.begin(), event.aGoneEvents.end());
}

void CRetention::OnFilePlaced(const CPlacedFile& file) {
    CMutexLock lock(m_mutex);
    m_aNotes.push_back(file.nSequence);
}

void CRetention::OnTick(const CTickInfo& tick) {
    (void)tick;
    Deliver();
    {
        CMutexLock lock(m_mutex);
        const TickTime now = std::chrono::steady_clock::now();
        m_tickPeriod = m_nTicks > 0 ? now - m_lastTick : std::chrono::nanoseconds(0);
        m_lastTick = now;
        m_bRound = m_bRound || ++m_nTicks % RoundTicks == 0;
    }
    // Also ends a wait for this tick between two batches.
    m_loop.Wake();
}

std::chrono::milliseconds CRetention::QuietLeft(TickTime now) const {
    using std::chrono::milliseconds;
    if (m_tickPeriod <= m_tickPeriod.zero()) {
        return milliseconds(0);
    }
    const auto since = now - m_lastTick;
    const auto quiet = std::min<std::chrono::nanoseconds>(QuietMs, m_tickPeriod / 4);
    if (since < m_tickPeriod - quiet || since >= m_tickPeriod + quiet) {
        return milliseconds(0);
    }
    // Until the next tick comes (it ends the wait), a little late at the most.
    return std::chrono::ceil<milliseconds>(m_tickPeriod + quiet - since);
}

void CRetention::Close() {
    m_loop.Stop();
    Deliver();
}

void CRetention::SetStorageHook(std::function<void(const CStorageState&)> hook) {
    m_hook = std::move(hook);
}

void CRetention::Deliver() {
    std::vector<CStorageState> notices;
    {
        CMutexLock lock(m_mutex);
        notices.swap(m_aNotices);
    }
    if (m_hook) {
        for (const CStorageState& state : notices) {
            m_hook(state);
        }
    }
}

void CRetention::Run() {
    for (bool more = false;;) {
        std::shared_ptr<const CCameraSettings> pSettings;
        std::vector<int32_t> notes;
        {
            CMutexLock lock(m_mutex);
            // Between two batches the thread only rests a moment (on the wall clock: a
            // yield, not a time of the camera's); otherwise it waits for the next round.
            // Either way no batch starts while a tick is near.
            bool go = more ? m_loop.Wait(lock, {}, BatchPause)
                           : m_loop.Wait(lock, [this]() REQUIRES(m_mutex) { return m_bRound; });
            while (go) {
                const std::chrono::milliseconds left = QuietLeft(std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    break;
                }
                go = m_loop.Wait(lock, {}, left);
            }
            if (!go) {
                return;
            }
            m_bRound = false;
            pSettings = m_pSettings;
            notes.swap(m_aNotes);
        }
        for (const int32_t sequence : notes) {
            m_work.Note(sequence);
        }
        more = pSettings && m_work.Step(*pSettings);
        if (std::optional<CStorageState> notice = m_work.TakeNotice()) {
            CMutexLock lock(m_mutex);
            m_aNotices.push_back(std::move(*notice));
        }
    }
}
