#include "actions/ActionChain.h"
#include "camera/CameraSettings.h"
#include "capture/VideoSourceTable.h"
#include "drivers/NetworkDriver.h"
#include "engine/CameraWorker.h"
#include "platform/Bitmap.h"
#include "tests/support/FakeCaptureDriver.h"

#include "platform/AppConfig.h"
#include "platform/SystemClock.h"

#include "tests/drivers/NetworkTestSupport.h"
#include "tests/engine/EngineFixture.h"
#include "tests/platform/ScopedEnvironment.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The sources and cameras run on wall time: real servers send the pictures.
const CSystemClock g_clock;

namespace fs = std::filesystem;

constexpr int RunMs = 4000;
constexpr int MinEvents = 4; // a tick every 400 ms, motion on nearly every one
constexpr int LossWaitMs = 7000;
constexpr int ScanMs = 200;
// A thawed camera is reached again within a few steps of the reconnect back-off.
constexpr int LateAnswerMs = 30000;

std::vector<std::string> StoredImages(const std::string& folder) {
    std::vector<std::string> images;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".dib") {
            images.push_back(entry.path().string());
        }
    }
    return images;
}

// The whole road of a network camera: two network sources after the ten local indices,
// each on its capture thread and watched by a camera on its own worker; both store their
// motion events at the stream's size. A camera that goes away is reported once, by its
// driver with the reason, not a second time as a silent source.
TEST(NetworkRunTest, CamerasOnAnRtspAndAnMjpegSourceStoreTheirMotionEvents) {
    CCameraServer rtsp("rtsp_server.py", "h264");
    CCameraServer mjpeg("mjpeg_server.py", "");
    for (CCameraServer* server : {&rtsp, &mjpeg}) {
        ASSERT_TRUE(WriteTestPictures(server->Folder(), 320, 240, 8));
        server->Start();
        OMBRELIX_REQUIRE_CAMERA_SERVER(*server);
    }
    CDiagnosticLog log;
    std::vector<std::shared_ptr<ICaptureDriver>> drivers(MaxCaptureDrivers);
    for (const std::string& url : {rtsp.Url("/stream"), mjpeg.Url("/stream.mjpg")}) {
        CNetworkSource source;
        source.strUrl = url;
        drivers.push_back(std::make_shared<CNetworkDriver>(source, log));
    }
    CScopedCaptureDrivers installed(drivers);
    CVideoSourceTable table(g_clock, log);
    table.ProbeFormats();
    ASSERT_EQ(table.SourceCount(), 2);
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(table.DriverIndex(s), MaxCaptureDrivers + s);
        EXPECT_EQ(table.CurrentFormat(s), (SVideoFormat{320, 240, 24, BI_RGB})) << s;
    }
    EXPECT_EQ(table.DriverName(0), rtsp.Url("/stream"));

    table.StartCapture();
    CSystemPlatform platform;
    CDiagnosticLog cameraLog; // the cameras' own reports, apart from the sources'
    CTempDir folders[2];
    std::vector<std::unique_ptr<CCameraWorker>> cameras;
    for (int s = 0; s < 2; ++s) {
        auto settings = std::make_shared<CCameraSettings>();
        FillNewCameraDefaults(*settings, folders[s].Path());
        settings->m_nVideoSource = s;
        settings->m_nDetectionLevel = 0;
        cameras.push_back(std::make_unique<CCameraWorker>(g_clock, platform, cameraLog, &table,
                                                          settings, "network" + std::to_string(s),
                                                          BuildEventActions));
        std::string error;
        ASSERT_TRUE(cameras.back()->Start("", error)) << error;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(RunMs));
    for (auto& camera : cameras) {
        camera->Stop();
    }
    EXPECT_TRUE(log.Lines().empty()) << log.Joined();
    mjpeg.Process().Kill();
    // Past the capture thread's own report of a silent source.
    std::this_thread::sleep_for(std::chrono::milliseconds(LossWaitMs));
    table.StopCapture();
    EXPECT_EQ(log.Lines().size(), 1u) << log.Joined();
    EXPECT_EQ(log.Count("network source lost: " + mjpeg.Url("/stream.mjpg")), 1u) << log.Joined();

    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const std::vector<std::string> images = StoredImages(folders[s].Path());
        EXPECT_GE(int(images.size()), MinEvents);
        EXPECT_EQ(int(images.size()), cameras[size_t(s)]->Sequence());
        ASSERT_FALSE(images.empty());
        const std::string file = ReadWholeFile(images.front());
        BITMAPINFOHEADER info{};
        ASSERT_GE(file.size(), sizeof(BITMAPFILEHEADER) + sizeof info);
        std::memcpy(&info, file.data() + sizeof(BITMAPFILEHEADER), sizeof info);
        EXPECT_EQ(info.biWidth, 320);
        EXPECT_EQ(info.biHeight, 240);
        EXPECT_EQ(info.biBitCount, 24);
    }
}

// Start-up never waits for one silent camera after another: with two frozen servers beside
// a live one the table is ready in about one first-picture wait, every camera keeps its row
// in list order, the live one delivers at its stream's size and a late one in its own row.
TEST(NetworkRunTest, FrozenCamerasDelayStartUpByOneWaitAtMostAndKeepTheirRows) {
    CCameraServer frozenRtsp("rtsp_server.py", "h264");
    CCameraServer live("rtsp_server.py", "h264");
    CCameraServer frozenMjpeg("mjpeg_server.py", "");
    for (CCameraServer* server : {&frozenRtsp, &live, &frozenMjpeg}) {
        ASSERT_TRUE(WriteTestPictures(server->Folder(), 320, 240, 8));
        server->Start();
        OMBRELIX_REQUIRE_CAMERA_SERVER(*server);
    }
    frozenRtsp.Process().Freeze();
    frozenMjpeg.Process().Freeze();
    const std::vector<std::string> urls = {frozenRtsp.Url("/stream"), live.Url("/stream"),
                                           frozenMjpeg.Url("/stream.mjpg")};
    CDiagnosticLog log;
    std::vector<std::shared_ptr<ICaptureDriver>> drivers(MaxCaptureDrivers);
    for (const std::string& url : urls) {
        CNetworkSource source;
        source.strUrl = url;
        drivers.push_back(std::make_shared<CNetworkDriver>(source, log));
    }
    CScopedCaptureDrivers installed(drivers);
    CVideoSourceTable table(g_clock, log);
    const auto start = std::chrono::steady_clock::now();
    table.ProbeFormats();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // One wait plus a generous margin, well below the two waits one after another.
    EXPECT_LT(elapsed, std::chrono::milliseconds(NetworkOpenWaitMs * 3 / 2));
    ASSERT_EQ(table.SourceCount(), 3);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(table.DriverIndex(s), MaxCaptureDrivers + s) << s;
        EXPECT_EQ(table.DriverName(s), urls[size_t(s)]) << s;
    }
    EXPECT_EQ(table.CurrentFormat(1), (SVideoFormat{320, 240, 24, BI_RGB}));

    table.StartCapture();
    const FramePtr picture = table.WaitFrame(1, 0, std::chrono::milliseconds(LossWaitMs));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Info().biWidth, 320);
    EXPECT_EQ(picture->Info().biHeight, 240);
    frozenMjpeg.Process().Thaw();
    EXPECT_NE(table.WaitFrame(2, 0, std::chrono::milliseconds(LateAnswerMs)), nullptr);
    EXPECT_EQ(table.LatestFrame(0), nullptr);
    frozenRtsp.Process().Thaw();
    table.StopCapture();
}

// A network camera added to ombrelix.conf while the program runs gets the next row.
TEST(NetworkRunTest, ACameraAddedToTheListJoinsTheRunningTable) {
    CTempDir home;
    CScopedEnvironment environment;
    environment.Set("XDG_CONFIG_HOME", home.Path());
    environment.Set("OMBRELIX_VIDEO_DRIVERS", "pattern");
    RestoreDefaultCaptureDrivers();
    CDiagnosticLog log;
    SetNetworkDiagnostics(&log);
    {
        CVideoSourceTable table(g_clock, log);
        table.ProbeFormats();
        ASSERT_EQ(table.SourceCount(), 1);
        table.StartCapture({std::chrono::milliseconds(ScanMs)});
        CAppConfig config;
        WriteNetworkSources(config, {{"Gate", "rtsp://127.0.0.1:1/nothing-listens", "", "",
                                      ENetworkTransport::Tcp, ""}});
        std::string error;
        ASSERT_TRUE(config.Save(CAppConfig::DefaultPath(), error)) << error;
        EXPECT_TRUE(WaitUntil([&] { return table.SourceCount() == 2; }, 10 * ScanMs));
        EXPECT_EQ(table.DriverName(1), "Gate");
        table.StopCapture();
    }
    SetNetworkDiagnostics(nullptr);
    RestoreDefaultCaptureDrivers();
}

} // namespace
