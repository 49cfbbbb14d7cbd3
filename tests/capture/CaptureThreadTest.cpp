#include "actions/ActionChain.h"
#include "capture/VideoSourceTable.h"

#include "camera/CameraSettings.h"
#include "drivers/VirtualDrivers.h"
#include "engine/CameraEngine.h"
#include "platform/Diagnostics.h"
#include "platform/FrameFormat.h"
#include "platform/Platform.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"
#include "platform/SystemPlatform.h"
#include "tests/BitmapFile.h"
#include "tests/DiagnosticLog.h"
#include "tests/TempDir.h"
#include "tests/support/FakeCaptureDriver.h"
#include "tests/support/SteppedClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine; every wait ends as soon as its frame is there.
constexpr auto FrameWait = 5s;
constexpr auto ScanPeriod = 20ms;
const SCaptureTiming FastTiming{ScanPeriod, ScanPeriod, 200ms};

// Polls until condition holds or the wait is over.
bool Eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + FrameWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The frame after serial on row source; fails the test when none comes.
FramePtr NextFrame(const CVideoSourceTable& table, int source, uint64_t serial) {
    FramePtr frame = table.WaitFrame(source, serial, FrameWait);
    EXPECT_NE(frame, nullptr) << "row " << source << " after frame " << serial;
    return frame;
}

// A fake webcam drawing a picture every 5 ms.
std::shared_ptr<CFakeCaptureDriver> Fake(const std::string& name) {
    auto fake = std::make_shared<CFakeCaptureDriver>(name);
    fake->m_nFrameIntervalMs = 5;
    return fake;
}

// One fake webcam as the only driver, in a table whose capture runs.
struct SRunningWebcam {
    SRunningWebcam(const std::string& name, const IClock& clock, const IDiagnosticSink& log)
        : fake(Fake(name)), drivers({fake}), table(clock, log) {
        table.ProbeFormats();
        table.StartCapture(FastTiming);
    }
    std::shared_ptr<CFakeCaptureDriver> fake;
    CScopedCaptureDrivers drivers;
    CVideoSourceTable table;
};

class CaptureThreadTest : public ::testing::Test {
protected:
    const CSystemClock m_clock{}; // the capture threads run on wall time here
    CDiagnosticLog m_log;
};

TEST_F(CaptureThreadTest, PatternAndImageFolderFromTheEnvironmentAreTwoLiveRows) {
    CTempDir pictures;
    WriteWholeFile(pictures.File("a.bmp"),
                   Bitmap(1280, 720, false, [](int x, int) { return uint32_t(x % 256); }));
    const std::string list = "pattern;images:" + pictures.Path();
    ASSERT_EQ(setenv("OMBRELIX_VIDEO_DRIVERS", list.c_str(), 1), 0);
    RestoreDefaultCaptureDrivers();
    {
        CVideoSourceTable table(m_clock, m_log);
        table.ProbeFormats();
        ASSERT_EQ(table.SourceCount(), 2);
        // The folder's own picture size is recorded and becomes the current format.
        EXPECT_EQ(table.CurrentFormat(0), (SVideoFormat{640, 480, 24, 0}));
        EXPECT_EQ(table.CurrentFormat(1), (SVideoFormat{1280, 720, 24, 0}));
        table.StartCapture(FastTiming);
        for (int s = 0; s < 2; ++s) {
            const FramePtr first = NextFrame(table, s, 0);
            ASSERT_NE(first, nullptr);
            const FramePtr later = NextFrame(table, s, first->Serial());
            ASSERT_NE(later, nullptr);
            EXPECT_GT(later->Serial(), first->Serial());
            EXPECT_EQ(later->BitsSize(), FramePixelBytes(later->Info()));
        }
        EXPECT_EQ(table.LatestFrame(1)->Info().biWidth, 1280);
    }
    unsetenv("OMBRELIX_VIDEO_DRIVERS");
    RestoreDefaultCaptureDrivers();
    EXPECT_TRUE(m_log.Lines().empty());
}

TEST_F(CaptureThreadTest, PatternOfAGivenSize) {
    struct Case {
        const char* item;
        SVideoFormat current;
    };
    const Case cases[] = {{"pattern:1920x1080", {1920, 1080, 24, 0}},
                          {"pattern:320x240", {320, 240, 24, 0}},
                          {"pattern:1918x1080", {640, 480, 24, 0}}};
    for (const Case& c : cases) {
        CScopedCaptureDrivers drivers(ParseVirtualDrivers(c.item));
        const CStandardErrorSink sink;
        CVideoSourceTable table(m_clock, sink);
        table.ProbeFormats();
        ASSERT_EQ(table.SourceCount(), 1) << c.item;
        EXPECT_EQ(table.CurrentFormat(0), c.current) << c.item;
    }
}

// Unplugged: reported once, however long it stays away; plugged back: opened again with
// the format it had, reported once, and its pictures come again in the same row.
TEST_F(CaptureThreadTest, UnpluggedSourceIsReportedAndComesBack) {
    SRunningWebcam webcam("Webcam", m_clock, m_log);
    auto& fake = webcam.fake;
    CVideoSourceTable& table = webcam.table;
    table.SetCurrentFormat(0, {320, 240, 16, 0});
    table.ApplyCurrentFormat(0);
    const FramePtr before =
        NextFrame(table, 0, table.LatestFrame(0) ? table.LatestFrame(0)->Serial() : 0);
    ASSERT_NE(before, nullptr);

    fake->m_bUnplugged = true;
    ASSERT_TRUE(Eventually([&] { return !m_log.Lines().empty(); }));
    EXPECT_TRUE(Eventually([&] { return fake->m_nOpenDevices == 0; }));
    fake->m_bOpens = false; // it stays away for a while
    fake->m_bUnplugged = false;
    ASSERT_TRUE(Eventually([&] { return fake->m_nOpens >= 3; }));
    EXPECT_EQ(m_log.Lines(),
              (std::vector<std::string>{"ombrelix: video source lost: video source 0 (Webcam): the "
                                        "device has gone"}));
    fake->Script([&] { fake->SetFormat(640, 480, 24); }); // as a re-plugged device starts
    fake->m_bOpens = true;
    const FramePtr after = NextFrame(table, 0, table.LatestFrame(0)->Serial());
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->Info().biWidth, 320);
    EXPECT_EQ(after->Info().biBitCount, 16);
    EXPECT_EQ(table.SourceCount(), 1); // back in its own row, not a new one
    ASSERT_TRUE(Eventually([&] { return m_log.Lines().size() == 2; }));
    EXPECT_EQ(m_log.Lines()[1], "ombrelix: video source works again: video source 0 (Webcam)");
}

TEST_F(CaptureThreadTest, WebcamPluggedInAfterStartGetsTheNextRow) {
    auto first = Fake("First");
    auto late = Fake("Late");
    late->m_bPresent = false;
    CScopedCaptureDrivers drivers({late, first});
    CVideoSourceTable table(m_clock, m_log);
    table.ProbeFormats();
    ASSERT_EQ(table.SourceCount(), 1);
    table.StartCapture(FastTiming);
    late->m_bPresent = true;
    ASSERT_TRUE(Eventually([&] { return table.SourceCount() == 2; }));
    EXPECT_EQ(table.DriverName(1), "Late");
    EXPECT_EQ(table.DriverIndex(1), 0);
    EXPECT_EQ(table.CurrentFormat(1), (SVideoFormat{640, 480, 24, 0}));
    EXPECT_NE(NextFrame(table, 1, 0), nullptr);
    // A row already taken is not opened twice.
    std::this_thread::sleep_for(ScanPeriod * 5);
    EXPECT_EQ(table.SourceCount(), 2);
    EXPECT_EQ(first->m_nOpens, 1);
    EXPECT_EQ(late->m_nOpens, 1);
}

TEST_F(CaptureThreadTest, PicturesOfAnotherSizeThanAnnouncedAreDroppedAndReportedOnce) {
    SRunningWebcam webcam("Odd", m_clock, m_log);
    auto& fake = webcam.fake;
    CVideoSourceTable& table = webcam.table;
    const FramePtr good = NextFrame(table, 0, 0);
    ASSERT_NE(good, nullptr);
    fake->Script([&] { fake->m_nExtraBytes = -7; });
    const int grabs = fake->m_nGrabs;
    ASSERT_TRUE(Eventually([&] { return fake->m_nGrabs > grabs + 3; }));
    EXPECT_EQ(table.LatestFrame(0)->Serial(), good->Serial());
    EXPECT_EQ(m_log.Lines(), (std::vector<std::string>{
                                 "ombrelix: video source sends pictures of another size than "
                                 "its format: video source 0 (Odd): 921593 bytes for 640 x "
                                 "480 x 24, which needs 921600"}));
    fake->Script([&] { fake->m_nExtraBytes = 0; });
    EXPECT_NE(NextFrame(table, 0, good->Serial()), nullptr);
    ASSERT_TRUE(Eventually([&] { return m_log.Lines().size() == 2; }));
}

// A webcam that keeps sending nothing is reported once when its pictures have stayed away
// for the silence period, and once when they come again.
TEST_F(CaptureThreadTest, SilentSourceIsReportedOnceAndItsReturnToo) {
    CSteppedClock clock;
    SRunningWebcam webcam("Quiet", clock, m_log);
    auto& fake = webcam.fake;
    CVideoSourceTable& table = webcam.table;
    constexpr size_t Threads = 2; // the row's capture thread and the hot-plug scan
    const auto run = [&](int64_t ms) { ASSERT_TRUE(clock.Advance(ms, EmptyGrabPauseMs, Threads)); };
    ASSERT_TRUE(clock.AwaitWaiters(Threads));
    const FramePtr first = table.LatestFrame(0); // the grab at the start
    ASSERT_NE(first, nullptr);
    fake->m_bDelivers = false;
    run(FastTiming.silence.count());
    EXPECT_TRUE(m_log.Lines().empty()) << "silent for the silence period, not longer";
    run(EmptyGrabPauseMs);
    run(FastTiming.silence.count() * 2);
    EXPECT_EQ(m_log.Lines(),
              (std::vector<std::string>{"ombrelix: video source sends no pictures: video source 0 "
                                        "(Quiet): no picture for 200 ms"}));
    fake->m_bDelivers = true;
    run(EmptyGrabPauseMs);
    EXPECT_GT(table.LatestFrame(0)->Serial(), first->Serial());
    ASSERT_EQ(m_log.Lines().size(), 2u);
    EXPECT_EQ(m_log.Lines()[1], "ombrelix: video source works again: video source 0 (Quiet)");
}

// The sheet asks for a source's format while its thread waits for a slow picture: the
// answer does not wait for the grab.
TEST_F(CaptureThreadTest, FormatIsReadWithoutWaitingForAGrab) {
    constexpr int GrabWaitMs = 400;
    SRunningWebcam webcam("Slow", m_clock, m_log);
    ASSERT_NE(NextFrame(webcam.table, 0, 0), nullptr);
    webcam.fake->m_nGrabWaitMs = GrabWaitMs;
    const int grabs = webcam.fake->m_nGrabs;
    ASSERT_TRUE(Eventually([&] { return webcam.fake->m_nGrabs > grabs; })); // one is waiting
    const auto start = std::chrono::steady_clock::now();
    BITMAPINFOHEADER header{};
    EXPECT_TRUE(webcam.table.DeliveredFormat(0, header));
    EXPECT_EQ(header.biWidth, 640);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(GrabWaitMs / 2));
    webcam.fake->m_nGrabWaitMs = 0;
}

// A format change while the thread grabs: every frame is whole (its pixels fit its own
// format block), and once Apply returns, no frame of the old format is published.
TEST_F(CaptureThreadTest, FormatChangeWhileCapturing) {
    SRunningWebcam webcam("Webcam", m_clock, m_log);
    CVideoSourceTable& table = webcam.table;
    uint64_t serial = 0;
    const SVideoFormat formats[] = {{160, 120, 16, 0}, {640, 480, 24, 0}, {320, 240, 24, 0}};
    for (const SVideoFormat& format : formats) {
        table.SetCurrentFormat(0, format);
        table.ApplyCurrentFormat(0);
        const uint64_t applied = table.LatestFrame(0) ? table.LatestFrame(0)->Serial() : 0;
        for (int k = 0; k < 3; ++k) {
            const FramePtr frame = NextFrame(table, 0, std::max(serial, applied));
            ASSERT_NE(frame, nullptr);
            serial = frame->Serial();
            EXPECT_EQ(frame->Info().biWidth, format.nWidth);
            EXPECT_EQ(frame->Info().biBitCount, format.nBitCount);
            EXPECT_EQ(frame->BitsSize(), FramePixelBytes(frame->Info()));
        }
    }
}

// Sixteen cameras on one source, each on its own thread, and one naming row 7 of a
// 2-row table: every camera of row 0 sees the frames, the odd one reports once and
// never ticks.
TEST_F(CaptureThreadTest, SixteenCamerasShareOneSource) {
    constexpr int Cameras = 16;
    constexpr int Ticks = 10;
    auto fake = Fake("Shared");
    CScopedCaptureDrivers drivers({fake, Fake("Second")});
    CVideoSourceTable table(m_clock, m_log);
    table.ProbeFormats();
    ASSERT_EQ(table.SourceCount(), 2);
    table.StartCapture(FastTiming);
    ASSERT_NE(NextFrame(table, 0, 0), nullptr);

    const CSystemPlatform platform;
    CDiagnosticLog cameraLog;
    std::vector<int> ticked(Cameras + 1, 0);
    std::vector<std::thread> workers;
    for (int c = 0; c <= Cameras; ++c) {
        workers.emplace_back([&, c] {
            auto pSettings = std::make_shared<CCameraSettings>();
            FillNewCameraDefaults(*pSettings, "/nonexistent/");
            pSettings->m_nVideoSource = c < Cameras ? 0 : 7;
            pSettings->m_bMotionDetection = 0;
            CCameraEngine engine(m_clock, platform, cameraLog, &table, pSettings,
                                 BuildEventActions);
            uint64_t seen = 0;
            for (int tick = 0; tick < Ticks; ++tick) {
                if (engine.Tick()) {
                    ++ticked[size_t(c)];
                }
                // The next tick reads a newer frame than this one.
                if (FramePtr frame = table.WaitFrame(0, seen, FrameWait)) {
                    seen = frame->Serial();
                }
            }
            engine.Close();
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (int c = 0; c < Cameras; ++c) {
        EXPECT_EQ(ticked[size_t(c)], Ticks) << "camera " << c;
    }
    EXPECT_EQ(ticked[Cameras], 0);
    EXPECT_EQ(cameraLog.Lines().size(), 1u);
}

} // namespace
