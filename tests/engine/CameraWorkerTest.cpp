#include "engine/CameraWorker.h"
#include "actions/ActionChain.h"
#include "actions/FtpUploader.h"

#include "tests/FtpServer.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/SteppedClock.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto FastTick = 40ms;

// A source whose picture changes on every read: two fixed frames in turn, so a camera
// sees motion on every tick. Both frames stay unchanged, so any thread may read them.
class CAlternatingSource : public IFrameSource {
public:
    CAlternatingSource() {
        CTestFrame dark(32, 16, 24);
        CTestFrame bright(32, 16, 24);
        dark.Fill(10);
        bright.Fill(240);
        m_pDark = MakeFrame(dark.info, dark.bits.data(), uint32_t(dark.bits.size()));
        m_pBright = MakeFrame(bright.info, bright.bits.data(), uint32_t(bright.bits.size()));
    }
    int SourceCount() const override { return 1; }
    FramePtr LatestFrame(int source) const override {
        if (source != 0) {
            return nullptr;
        }
        return m_nReads++ % 2 == 0 ? m_pDark : m_pBright;
    }

private:
    FramePtr m_pDark;
    FramePtr m_pBright;
    mutable std::atomic<int> m_nReads{0};
};

// A camera of the new-camera defaults on source 0 storing DIB files into folder.
std::shared_ptr<const CCameraSettings> Camera(const std::string& folder,
                                              void (*adjust)(CCameraSettings&) = nullptr) {
    auto pSettings = std::make_shared<CCameraSettings>();
    FillNewCameraDefaults(*pSettings, folder);
    pSettings->m_nVideoSource = 0;
    pSettings->m_bStoreLog = 0;
    pSettings->m_nDetectionLevel = 0;
    pSettings->m_dDetectionTime = 0; // every tick with motion fires
    if (adjust) {
        adjust(*pSettings);
    }
    return pSettings;
}

size_t FilesIn(const std::string& folder) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        count += entry.path().extension() == ".dib" ? 1 : 0;
    }
    return count;
}

// Steps the clock by ticks periods, one at a time, each once the workers wait again.
void RunTicks(CSteppedClock& clock, int ticks, size_t workers = 1) {
    ASSERT_TRUE(clock.Advance(FastTick.count() * ticks, FastTick.count(), workers));
}

TEST(CameraWorkerTest, TicksOnItsOwnAndTakesANewSnapshotAsAWhole) {
    CTempDir dir;
    CAlternatingSource source;
    CSteppedClock clock;
    CSystemPlatform platform;
    CDiagnosticLog log;
    CCameraWorker worker(clock, platform, log, &source, Camera(dir.Path()), "cam",
                         BuildEventActions, FastTick);
    std::atomic<int> frames{0};
    worker.SetFrameCallback([&frames] { ++frames; });
    std::string error;
    ASSERT_TRUE(worker.Start("", error)) << error;
    RunTicks(clock, 10); // the first tick at the start, then one per period
    EXPECT_EQ(worker.TickCount(), 11);
    // Motion detection off, in one snapshot with a new prefix: no event carries the old
    // prefix after the switch, none is stored at all.
    worker.SetSettings(Camera(dir.Path(), [](CCameraSettings& s) {
        s.m_bMotionDetection = 0;
        SetText(s.m_szNamePrefix, "off");
    }));
    RunTicks(clock, 3);
    const int32_t events = worker.Sequence();
    RunTicks(clock, 5);
    worker.Stop();

    EXPECT_GE(events, 10); // every tick after the first saw motion
    EXPECT_EQ(worker.Sequence(), events);
    EXPECT_EQ(FilesIn(dir.Path()), size_t(events));
    EXPECT_GE(frames, events);
    ASSERT_NE(worker.LastFrame(), nullptr);
    EXPECT_EQ(worker.LastFrame()->bits.size(), 32u * 16u * 3u);
    const int64_t ticks = worker.TickCount();
    EXPECT_EQ(ticks, 19);
    clock.Step(FastTick.count() * 2);
    EXPECT_EQ(worker.TickCount(), ticks) << "stopped";
}

TEST(CameraWorkerTest, ACameraFileRunsOnceAtATime) {
    CTempDir dir;
    const std::string file = dir.File("a.cam");
    WriteWholeFile(file, "camera");
    CAlternatingSource source;
    CSteppedClock clock;
    CSystemPlatform platform;
    CDiagnosticLog log;
    CCameraWorker first(clock, platform, log, &source, Camera(dir.Path()), "a", BuildEventActions,
                        FastTick);
    CCameraWorker second(clock, platform, log, &source, Camera(dir.Path()), "a", BuildEventActions,
                         FastTick);
    std::string error;
    ASSERT_TRUE(first.Start(file, error)) << error;
    EXPECT_FALSE(second.Start(file, error));
    EXPECT_EQ(error, "the camera is already running");
    EXPECT_FALSE(second.Running());

    // Another process is refused the same way.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        CCameraFileLock lock;
        std::string childError;
        const char refused = lock.Acquire(file, childError) ? 0 : 1;
        (void)!::write(report[1], &refused, 1);
        ::_exit(0);
    }
    char refused = 0;
    ASSERT_EQ(::read(report[0], &refused, 1), 1);
    ::waitpid(child, nullptr, 0);
    ::close(report[0]);
    ::close(report[1]);
    EXPECT_EQ(refused, 1);

    first.Stop();
    EXPECT_TRUE(second.Start(file, error)) << error;
    second.Stop();
}

TEST(CameraWorkerTest, AFrozenServerBesideLeavesTheOtherCamerasEventRateUnchanged) {
    CFtpServer server;
    OMBRELIX_REQUIRE_FTP_SERVER(server);
    CTempDir frozenDir;
    CTempDir freeDir;
    CAlternatingSource frozenSource;
    CAlternatingSource freeSource;
    CSteppedClock clock;
    CSystemPlatform platform;
    CDiagnosticLog log;
    const std::string address = server.Address();
    auto withFtp = Camera(frozenDir.Path(), nullptr);
    auto ftpSettings = std::make_shared<CCameraSettings>(*withFtp);
    ftpSettings->m_bMotionFtp = 1;
    SetText(ftpSettings->m_szFtpServer, address);
    SetText(ftpSettings->m_szFtpDir, "");
    CCameraWorker frozen(clock, platform, log, &frozenSource, ftpSettings, "frozen",
                         BuildEventActions, FastTick);
    CCameraWorker free(clock, platform, log, &freeSource, Camera(freeDir.Path()), "free",
                       BuildEventActions, FastTick);

    server.Freeze();
    std::string error;
    ASSERT_TRUE(frozen.Start("", error));
    ASSERT_TRUE(free.Start("", error));
    constexpr int Ticks = 25;
    // Each step waits for both workers to wait again: a worker held up by the frozen
    // server would never be back in time.
    RunTicks(clock, Ticks, 2);
    free.Stop();
    server.Thaw();
    frozen.Stop();

    // Both cameras kept their pace and fired on every tick they ran, the one uploading to
    // the frozen server too: only its uploader waits.
    for (const CCameraWorker* worker : {&free, &frozen}) {
        EXPECT_EQ(worker->TickCount(), Ticks + 1);
        EXPECT_GE(worker->Sequence(), worker->TickCount() - 1);
    }
    EXPECT_EQ(FilesIn(freeDir.Path()), size_t(free.Sequence()));
}

TEST(CameraWorkerTest, SixteenCamerasOnOneSourceAndFolderKeepEveryEventsFiles) {
    constexpr int Cameras = 16;
    CTempDir dir;
    CAlternatingSource source;
    CSteppedClock clock;
    CSystemPlatform platform;
    CDiagnosticLog log;
    std::vector<std::unique_ptr<CCameraWorker>> workers;
    for (int c = 0; c < Cameras; ++c) {
        workers.push_back(std::make_unique<CCameraWorker>(
            clock, platform, log, &source, Camera(dir.Path()), "cam" + std::to_string(c),
            BuildEventActions, FastTick));
        std::string error;
        ASSERT_TRUE(workers.back()->Start("", error)) << error;
    }
    RunTicks(clock, 10, Cameras);
    for (const auto& pWorker : workers) {
        pWorker->Stop();
        EXPECT_EQ(pWorker->TickCount(), 11);
    }
    // Every camera ran (which of them saw motion depends on the order of their reads of
    // the shared source); numbers are shared out, so no event's file replaced another's.
    int32_t highest = 0;
    for (const auto& pWorker : workers) {
        highest = std::max(highest, pWorker->Sequence());
    }
    EXPECT_EQ(FilesIn(dir.Path()), size_t(highest));
    EXPECT_TRUE(log.Lines().empty());
}

} // namespace
