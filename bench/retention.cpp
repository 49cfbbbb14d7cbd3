// Retention of a large store brought to a new quota while the camera runs: a store folder of
// EVENTS stored events (DIB files of 50 KB, sparse so the disk is not filled), a camera on
// it storing a DIB at every 400 ms tick through the real chain of actions; then its
// settings get quota_mb=QUOTA (nine tenths of the events must go). Measured: the time of
// the whole clean-up, from the new settings to the last old event removed, and the largest
// delay of a tick meanwhile (how much later than its due time a tick had done its work),
// against the same camera without the clean-up. Then the clean-up alone, one thread, no
// camera. A timed process, not a benchmark loop: each run makes its store afresh, in a
// temporary folder or under FOLDER (a tmpfs, say, to leave the disk's own flushes out:
// unshare -rm sh -c 'mount -t tmpfs none /mnt && bench_retention 100000 500 /mnt'; as root,
// ext4 on a loop device over a file in a tmpfs keeps the journal's commits but leaves out
// what other programs do to the disk).
//   bench_retention [EVENTS [QUOTA_MB [FOLDER]]]
#include "actions/Retention.h"
#include "actions/ActionChain.h"
#include "capture/Frame.h"
#include "engine/CameraWorker.h"
#include "platform/Diagnostics.h"
#include "platform/FrameFormat.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"
#include "platform/SystemPlatform.h"
#include "tests/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int DefaultEvents = 100000;
constexpr int EventBytes = 50000;
constexpr auto Tick = std::chrono::milliseconds(ViewTickMs);
constexpr auto Quiet = 8s;  // ticks measured before the clean-up, for the disk's own delays
constexpr auto Settle = 2s; // and after it
constexpr auto CleanUpLimit = 10min;
constexpr double LateMs = 50.0; // the most a tick may be late
constexpr int FrameWidth = 160;
constexpr int FrameHeight = 120;

// Two frames in turn, so the camera sees motion and stores an event at every tick.
class CAlternatingSource : public IFrameSource {
public:
    CAlternatingSource() {
        const BITMAPINFOHEADER info = MakeFrameHeader(FrameWidth, FrameHeight, 24);
        std::vector<uint8_t> dark(info.biSizeImage, 10);
        std::vector<uint8_t> bright(info.biSizeImage, 240);
        m_pDark = MakeFrame(info, dark.data(), info.biSizeImage);
        m_pBright = MakeFrame(info, bright.data(), info.biSizeImage);
    }
    int SourceCount() const override { return 1; }
    FramePtr LatestFrame(int source) const override {
        return source != 0 ? nullptr : (m_nReads++ % 2 == 0 ? m_pDark : m_pBright);
    }

private:
    FramePtr m_pDark;
    FramePtr m_pBright;
    mutable std::atomic<int> m_nReads{0};
};

// The first action of the chain: notes when each tick reaches the actions.
class CTickStamps final : public IEventAction {
public:
    void OnTick(const CTickInfo&) override {
        std::lock_guard lock(m_mutex);
        m_starts.push_back(Clock::now());
    }
    void OnEvent(CEvent&) override {}
    std::vector<Clock::time_point> Starts() const {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_starts;
};

std::string EventName(const std::string& folder, int event) {
    char name[32];
    std::snprintf(name, sizeof name, "/img%06d-00.dib", event);
    return folder + name;
}

void MakeStore(const std::string& folder, int events) {
    for (int event = 1; event <= events; ++event) {
        const int fd =
            ::open(EventName(folder, event).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, EventBytes) != 0) {
            std::perror("cannot make the store");
            std::exit(1);
        }
        ::close(fd);
    }
}

struct CTicks {
    double dLargestDelayMs = 0; // the largest (tick end - its due time)
    double dLargestWorkMs = 0;  // the largest (tick end - its start at the actions)
    size_t nTicks = 0;
    size_t nLate = 0; // ticks more than LateMs after their due time
};

// The ticks that ended between from and to; a tick is due one period after the one before.
CTicks Measure(const std::vector<Clock::time_point>& starts,
               const std::vector<Clock::time_point>& ends, Clock::time_point from,
               Clock::time_point to) {
    CTicks ticks;
    const size_t count = std::min(starts.size(), ends.size());
    for (size_t i = 1; i < count; ++i) {
        if (ends[i] < from || ends[i] > to) {
            continue;
        }
        const auto due = starts[i - 1] + Tick;
        const double delay = std::chrono::duration<double, std::milli>(ends[i] - due).count();
        const double work = std::chrono::duration<double, std::milli>(ends[i] - starts[i]).count();
        ticks.dLargestDelayMs = std::max(ticks.dLargestDelayMs, delay);
        ticks.dLargestWorkMs = std::max(ticks.dLargestWorkMs, work);
        ++ticks.nTicks;
        ticks.nLate += delay > LateMs ? 1 : 0;
    }
    return ticks;
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

} // namespace

int main(int argc, char** argv) {
    const int events = argc > 1 ? std::atoi(argv[1]) : DefaultEvents;
    const int quota =
        argc > 2 ? std::atoi(argv[2]) : int(int64_t(events) * EventBytes / 10 / 1000000);
    CTempDir dir;
    const std::string folder = (argc > 3 ? std::string(argv[3]) : dir.Path()) + "/store";
    std::filesystem::create_directory(folder);
    std::printf("making a store of %d events of %d bytes...\n", events, EventBytes);
    std::fflush(stdout);
    MakeStore(folder, events);

    auto pSettings = std::make_shared<CCameraSettings>();
    FillNewCameraDefaults(*pSettings, folder + "/");
    pSettings->m_nVideoSource = 0;
    pSettings->m_bStoreLog = 0;
    pSettings->m_nDetectionLevel = 0;
    pSettings->m_dDetectionTime = 0;

    const CSystemClock clock;
    const CSystemPlatform platform;
    const CStandardErrorSink diagnostics;
    CAlternatingSource source;
    CTickStamps* pStamps = nullptr;
    const EventActionFactory factory = [&pStamps](const CActionContext& context) {
        auto stamps = std::make_unique<CTickStamps>();
        pStamps = stamps.get();
        std::vector<std::unique_ptr<IEventAction>> chain;
        chain.push_back(std::move(stamps));
        for (auto& pAction : BuildEventActions(context)) {
            chain.push_back(std::move(pAction));
        }
        return chain;
    };
    CCameraWorker worker(clock, platform, diagnostics, &source, pSettings, "bench", factory);
    std::mutex mutex;
    std::vector<Clock::time_point> ends;
    worker.SetFrameCallback([&] {
        std::lock_guard lock(mutex);
        ends.push_back(Clock::now());
    });
    std::string error;
    if (!worker.Start("", error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto quiet = Clock::now();
    std::this_thread::sleep_for(Quiet);

    auto pLimited = std::make_shared<CCameraSettings>(*pSettings);
    pLimited->SetExtensionInt(QuotaMegabytesKey, quota);
    // Of the old events, those beyond the quota's worth go: the last of them marks the end.
    const int last = events - int(int64_t(quota) * 1000000 / EventBytes);
    const auto start = Clock::now();
    worker.SetSettings(pLimited);
    while (std::filesystem::exists(EventName(folder, last)) &&
           Clock::now() - start < CleanUpLimit) {
        std::this_thread::sleep_for(1ms);
    }
    const auto done = Clock::now();
    std::this_thread::sleep_for(Settle);
    worker.Stop();

    std::vector<Clock::time_point> tickEnds;
    {
        std::lock_guard lock(mutex);
        tickEnds = ends;
    }
    // The camera's first event lists the folder to number it (the image store's own
    // start, not retention): it is said apart.
    const std::vector<Clock::time_point> starts = pStamps->Starts();
    double first = 0.0;
    for (size_t i = 0; i < 2 && i < starts.size() && i < tickEnds.size(); ++i) {
        first = std::max(
            first, std::chrono::duration<double, std::milli>(tickEnds[i] - starts[i]).count());
    }
    const CTicks before =
        Measure(starts, tickEnds, tickEnds.size() > 1 ? tickEnds[1] + 1ms : quiet, start);
    const CTicks during = Measure(starts, tickEnds, start, done);
    size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        left += entry.path().extension() == ".dib" ? 1 : 0;
    }
    std::printf("clean-up to %d MB while the camera ran: %.2f s (%d old events removed, %zu "
                "files left)\n",
                quota, Seconds(done - start), last, left);
    std::printf("largest tick delay: %.1f ms during the clean-up (%zu ticks), %.1f ms before "
                "(%zu ticks); largest tick work %.1f ms during, %.1f ms before\n",
                during.dLargestDelayMs, during.nTicks, before.dLargestDelayMs, before.nTicks,
                during.dLargestWorkMs, before.dLargestWorkMs);
    std::printf("ticks later than %.0f ms: %zu of %zu during the clean-up, %zu of %zu before\n",
                LateMs, during.nLate, during.nTicks, before.nLate, before.nTicks);
    std::printf("the camera's first two ticks (its store numbering after the %d events there): "
                "%.1f ms\n",
                events, first);

    // The clean-up alone, as fast as one thread goes, on a store made afresh.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    MakeStore(folder, events);
    CFailureTracker failures(diagnostics, "bench");
    CStoreRetention retention(clock, platform, failures);
    const auto alone = Clock::now();
    retention.RunToEnd(*pLimited);
    std::printf("clean-up alone, no camera: %.2f s, %zu events left\n",
                Seconds(Clock::now() - alone), retention.Index().Count());
    const bool ok = during.dLargestDelayMs <= LateMs && done - start < CleanUpLimit;
    std::printf("%s\n",
                ok ? "every tick within 50 ms of its time" : "a tick came later than 50 ms");
    return ok ? 0 : 2;
}
