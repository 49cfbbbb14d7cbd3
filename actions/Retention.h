#pragma once

#include "actions/KeptEvents.h"
#include "actions/StoreIndex.h"
#include "event/EventAction.h"
#include "platform/ThreadAnnotations.h"
#include "platform/WorkerLoop.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class CFailureTracker;
class IClock;
class IPlatform;

// The limits of keep_days and quota_mb (camera/CameraSettings.h); 0 is none.
struct CRetentionLimits {
    int32_t nKeepDays = 0;
    int64_t nQuotaBytes = 0;

    bool Any() const { return nKeepDays > 0 || nQuotaBytes > 0; }
    bool operator==(const CRetentionLimits&) const = default;
    static CRetentionLimits Of(const CCameraSettings& s);
};

// What the rules take from a camera's events at calendar time now.
struct CRetentionPlan {
    std::vector<int32_t> aRemove; // oldest (lowest number) first
    int64_t nBytesLeft = 0;       // what the camera keeps once they are gone
    // What is left is still over the quota: everything in it is kept, newest or being made.
    bool bOverQuota = false;
};

// Every event older than keep_days, then the oldest until the rest fits the quota; never a
// kept event (kept holds their numbers), one whose files are still being made, nor the
// camera's newest event.
CRetentionPlan PlanRetention(const CStoreIndex& index, const CRetentionLimits& limits, int64_t now,
                             const std::set<int32_t>& kept);

// The retention of one camera's store, a bounded step at a time, on whatever thread calls
// it (CRetention's own; tests and the benchmark call it directly). Each step brings the
// index of the camera's files up to date, removes at most one batch of what the rules give
// (under the folder's lock, the marks read again first, so an event kept a moment ago
// stays) and takes their pictures out of the HTML logs; once nothing is left to remove it
// looks at how the storage stands and says a warning once when it starts and once when it
// is over (failure tracker, and a notice for the mail and MQTT actions).
class CStoreRetention {
public:
    static constexpr size_t BatchEvents = 64; // events removed per step at most
    static constexpr int64_t BatchMs = 10;    // ... and for no longer than this
    // The folder is listed again this often while a limit is set (clips are finished after
    // their event, other processes may store under the same names).
    static constexpr int64_t RescanMs = 60000;
    // With "Leave" unticked, less free space than this is warned of.
    static constexpr double WarningMegabytes = 1000.0;
    // With "Leave" ticked, less than this many times its megabytes.
    static constexpr double WarningLeaveFactor = 2.0;
    // A warning of free space ends only with this share more than its threshold free, so
    // a disk that hovers at the threshold is not said again and again.
    static constexpr double WarningEndShare = 0.05;
    static constexpr const char* WarningWhat = "storage running out";
    static constexpr const char* RemoveFailure = "cannot remove old event files";

    CStoreRetention(const IClock& clock, const IPlatform& platform, CFailureTracker& failures);

    // One step; true while more is to be removed now (the caller pauses briefly and steps
    // again), false once the store keeps to the limits or nothing more may go.
    bool Step(const CCameraSettings& s);
    // Steps until nothing more is to be removed now.
    void RunToEnd(const CCameraSettings& s);
    // An event's files were written, placed or removed: looked at again at the next step.
    void Note(int32_t sequence);
    // The state to say (the first one a camera has, then each change), once.
    std::optional<CStorageState> TakeNotice();

    const CStoreIndex& Index() const { return m_index; }
    bool Warning() const { return m_bWarning; }

private:
    using FolderId = std::pair<dev_t, ino_t>;

    // Lists the folder when the camera's names or folder changed, or (with bScan) when it
    // was never listed or RescanMs passed; looks at the noted events otherwise.
    void UpdateIndex(const CCameraSettings& s, bool bScan);
    // Plans afresh; false when the marks cannot be read (nothing may go then).
    bool Plan(const CCameraSettings& s, const CRetentionLimits& limits);
    // Removes the next batch of the plan; false when the marks cannot be read.
    bool RemoveBatch(const CCameraSettings& s);
    void DropHtmlPictures(const CCameraSettings& s, const std::vector<int32_t>& gone);
    void UpdateState(const CCameraSettings& s, bool bOverQuota);

    const IClock& m_clock;
    const IPlatform& m_platform;
    CFailureTracker& m_failures;
    CStoreIndex m_index;
    CKeptEvents m_kept;
    std::string m_strKey; // folder, prefix and source of the index
    FolderId m_folderId{0, 0};
    int64_t m_nLastScanMs = 0; // on the program's clock
    bool m_bEverScanned = false;
    std::set<int32_t> m_notes;
    CRetentionLimits m_planLimits;
    std::vector<int32_t> m_plan; // what is still to go of the plan being carried out
    size_t m_nPlanAt = 0;
    bool m_bPlanOverQuota = false;
    std::set<int32_t> m_aStuck; // files that could not be removed, left until the next listing
    std::map<std::string, off_t> m_htmlFrom; // per HTML log: where the next rows are sought
    int32_t m_nLastDropped = 0;
    bool m_bStateKnown = false;
    bool m_bWarning = false;
    bool m_bLowSpace = false;
    std::optional<CStorageState> m_notice;
};

// The retention action of a camera: keep_days, quota_mb and the warning before the disk is
// full, on a thread of its own, so that no removal ever holds a tick up. The camera's ticks
// pace it (they run on the program's clock): every RoundTicks ticks, and at once when the
// settings change, the worker asks it for a round; a round steps until nothing is left to
// remove, resting BatchPause between two batches so the worker takes the folder's lock in
// between. The worker only hands it settings and the numbers of events written; the
// notices come back to the worker's thread at the next tick and go to the actions after it
// (mail, MQTT) there.
//
// A batch's removals are flushed to the disk's journal in one go, which on a busy disk
// takes a while; a tick whose store flushes its picture meanwhile waits for that first. So
// no batch starts in the last part of a tick's period before the next tick is due (QuietMs,
// at most a quarter of the period) until that tick has come; the times are the ticks' own,
// as they came (the disk's timing is real, not the program's clock). A tick later than
// QuietMs past its time ends the wait, so a camera that stops ticking goes on cleaning up.
class CRetention final : public IEventAction {
public:
    // A round every this many ticks (2 s at the 400 ms tick).
    static constexpr int64_t RoundTicks = 5;
    static constexpr std::chrono::milliseconds BatchPause{2};
    static constexpr std::chrono::milliseconds QuietMs{100};

    CRetention(const IClock& clock, const IPlatform& platform, CFailureTracker& failures);
    ~CRetention() override;
    CRetention(const CRetention&) = delete;
    CRetention& operator=(const CRetention&) = delete;

    void OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) override;
    void OnTick(const CTickInfo& tick) override;
    void OnEvent(CEvent& event) override;
    void OnFilePlaced(const CPlacedFile& file) override;
    // Ends the thread (a removal stops after its batch) and says what it left to say.
    void Close() override;

    // Who hears of the storage state (the actions after this one), on the worker's thread.
    void SetStorageHook(std::function<void(const CStorageState&)> hook);

private:
    using TickTime = std::chrono::steady_clock::time_point;

    void Run();
    void Deliver();
    // How long from now no batch may start, for the ticks' sake (see above).
    std::chrono::milliseconds QuietLeft(TickTime now) const REQUIRES(m_mutex);

    CStoreRetention m_work; // the thread's
    CMutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<const CCameraSettings> m_pSettings GUARDED_BY(m_mutex);
    std::vector<int32_t> m_aNotes GUARDED_BY(m_mutex);
    std::vector<CStorageState> m_aNotices GUARDED_BY(m_mutex);
    bool m_bRound GUARDED_BY(m_mutex) = false;                    // a round is asked for
    TickTime m_lastTick GUARDED_BY(m_mutex);                      // when the last tick came
    std::chrono::nanoseconds m_tickPeriod GUARDED_BY(m_mutex){0}; // since the one before
    int64_t m_nTicks = 0;                                         // the worker's
    std::function<void(const CStorageState&)> m_hook;             // the worker's
    CWorkerLoop m_loop; // last: stopped before the rest goes
};
