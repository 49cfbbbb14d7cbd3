#include "drivers/NetworkDriver.h"
#include "platform/Bitmap.h"

#include "platform/SystemClock.h"
#include "tests/drivers/NetworkTestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <set>

namespace {

// The devices run on wall time: real servers send their pictures.
const CSystemClock g_clock;

constexpr const char* Lost = "network source lost: ";
constexpr const char* Back = "network source works again: ";
constexpr int PictureWaitMs = 10000;
// Covers a stall (5 s) plus a reconnect after the longest back-off these tests reach.
constexpr int RecoveryWaitMs = 25000;

CNetworkSource SourceOf(const std::string& url) {
    CNetworkSource source;
    source.strUrl = url;
    return source;
}

// Each URL that is not a camera stream opens a device that delivers nothing and reports
// the failure once, whatever number of retries follow.
TEST(NetworkReconnectTest, WhatIsNoStreamIsReportedOnceWithItsReason) {
    CCameraServer http("mjpeg_server.py", "");
    CCameraServer rtsp("rtsp_server.py", "h264");
    CCameraServer https("mjpeg_server.py", "https");
    ASSERT_TRUE(WriteTestPictures(https.Folder(), 160, 120, 2));
    ASSERT_TRUE(WriteTestPictures(http.Folder(), 160, 120, 2));
    ASSERT_TRUE(WriteTestPictures(rtsp.Folder(), 160, 120, 2));
    http.Start();
    rtsp.Start();
    https.Start();
    OMBRELIX_REQUIRE_CAMERA_SERVER(https);
    OMBRELIX_REQUIRE_CAMERA_SERVER(http);
    OMBRELIX_REQUIRE_CAMERA_SERVER(rtsp);
    const std::string nobody = "rtsp://127.0.0.1:" + std::to_string(rtsp.Process().Port() + 1);
    struct Case {
        std::string strUrl;
        const char* szReason;
        int nNumber = 0; // in [sources]; 0: a url: item
    };
    const Case cases[] = {
        {http.Url("/page.html"), "Invalid data found when processing input"},
        {http.Url("/missing.mjpg"), "404"},
        {rtsp.Url("/nothing"), "404"},
        {nobody + "/stream", "Connection refused"},
        // A certificate nobody vouches for: no picture, no password sent to it, and the
        // reason says what to do (FFmpeg itself says "Input/output error").
        {https.Url("/stream.mjpg"),
         ": certificate not trusted (self-signed): list the camera in Preferences"},
        {https.Url("/stream.mjpg?listed"),
         ": certificate not trusted (self-signed): save it and name it in cafile3", 3},
    };
    CDiagnosticLog log;
    std::vector<std::unique_ptr<CNetworkDriver>> drivers;
    std::vector<std::unique_ptr<ICaptureDevice>> devices;
    for (const Case& c : cases) {
        CNetworkSource source = SourceOf(c.strUrl);
        source.nNumber = c.nNumber;
        drivers.push_back(std::make_unique<CNetworkDriver>(source, log));
        devices.push_back(drivers.back()->Open(g_clock));
        ASSERT_NE(devices.back(), nullptr) << c.strUrl;
    }
    // Long enough for the first attempt and two retries after 1 s and 2 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    for (size_t k = 0; k < devices.size(); ++k) {
        EXPECT_FALSE(GrabPicture(*devices[k])) << cases[k].strUrl;
        const std::string line = std::string(Lost) + cases[k].strUrl + ": ";
        EXPECT_EQ(log.Count(line), 1u) << cases[k].strUrl;
        for (const std::string& reported : log.Lines()) {
            if (reported.find(line) != std::string::npos) {
                EXPECT_NE(reported.find(cases[k].szReason), std::string::npos) << reported;
            }
        }
    }
    EXPECT_EQ(log.Lines().size(), devices.size());
}

// Cameras of the default driver set report to the sink set last (the main window's), and
// to standard error once it is gone.
TEST(NetworkReconnectTest, DefaultSetReportsWhereTheWindowSays) {
    CDiagnosticLog window;
    SetNetworkDiagnostics(&window);
    const auto drivers = DefaultCaptureDrivers("url:rtsp://127.0.0.1:1/nothing-listens");
    ASSERT_EQ(drivers.size(), size_t(MaxCaptureDrivers + 1));
    std::unique_ptr<ICaptureDevice> device = drivers[MaxCaptureDrivers]->Open(g_clock);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return window.Count(Lost) == 1; }, PictureWaitMs));
    SetNetworkDiagnostics(nullptr);
    device.reset();
}

// A camera that is killed (connection closed) or frozen (no answer: a stall) is reported
// lost once and back once when it returns on the same port, then delivers again.
TEST(NetworkReconnectTest, KilledOrFrozenCameraIsLostOnceAndBackOnce) {
    struct Case {
        const char* szScript;
        const char* szVariant;
        const char* szPath;
        bool bFreeze;
    };
    const Case cases[] = {
        {"rtsp_server.py", "h264", "/stream", false},
        {"mjpeg_server.py", "", "/stream.mjpg", false},
        {"rtsp_server.py", "h264", "/stream", true},
        {"mjpeg_server.py", "", "/stream.mjpg", true},
    };
    // All at once: the waits for the stalls and the back-off overlap.
    std::vector<std::unique_ptr<CCameraServer>> servers;
    std::vector<std::unique_ptr<CNetworkDriver>> drivers;
    std::vector<std::unique_ptr<ICaptureDevice>> devices;
    CDiagnosticLog log;
    for (const Case& c : cases) {
        servers.push_back(std::make_unique<CCameraServer>(c.szScript, c.szVariant));
        ASSERT_TRUE(WriteTestPictures(servers.back()->Folder(), 160, 120, 4));
        servers.back()->Start();
        OMBRELIX_REQUIRE_CAMERA_SERVER(*servers.back());
        drivers.push_back(
            std::make_unique<CNetworkDriver>(SourceOf(servers.back()->Url(c.szPath)), log));
        devices.push_back(drivers.back()->Open(g_clock));
        ASSERT_TRUE(GrabWithin(*devices.back(), PictureWaitMs)) << c.szScript;
    }
    for (size_t k = 0; k < servers.size(); ++k) {
        if (cases[k].bFreeze) {
            servers[k]->Process().Freeze();
        } else {
            servers[k]->Kill();
        }
    }
    const auto lostAll = [&] { return log.Count(Lost) == servers.size(); };
    ASSERT_TRUE(WaitUntil(lostAll, RecoveryWaitMs)) << log.Joined();
    for (size_t k = 0; k < servers.size(); ++k) {
        SCOPED_TRACE(std::string(cases[k].szScript) + (cases[k].bFreeze ? " frozen" : " killed"));
        // A grab never waits for the network, stalled or not.
        const auto before = std::chrono::steady_clock::now();
        while (GrabPicture(*devices[k])) {
        }
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
        if (cases[k].bFreeze) {
            EXPECT_EQ(log.Count(servers[k]->Url(cases[k].szPath) + ": no picture for 5 s"), 1u)
                << log.Joined();
            servers[k]->Process().Thaw();
        } else {
            servers[k]->Restart();
            OMBRELIX_REQUIRE_CAMERA_SERVER(*servers[k]);
        }
    }
    const auto backAll = [&] { return log.Count(Back) == servers.size(); };
    ASSERT_TRUE(WaitUntil(backAll, RecoveryWaitMs)) << log.Joined();
    for (size_t k = 0; k < servers.size(); ++k) {
        EXPECT_TRUE(GrabWithin(*devices[k], PictureWaitMs)) << cases[k].szScript;
        EXPECT_EQ(log.Count(servers[k]->Url(cases[k].szPath)), 2u) << log.Joined();
    }
    EXPECT_EQ(log.Lines().size(), 2 * servers.size()) << log.Joined();
}

// A stream whose pictures change size mid-stream is delivered at each new size (a size
// beyond 1920 x 1080 scaled down to fit); the format block always describes the picture
// just grabbed.
TEST(NetworkReconnectTest, SizeChangeMidStreamChangesTheFormat) {
    for (const auto& [script, codec, path] : {std::tuple{"rtsp_server.py", "h264", "/stream"},
                                              std::tuple{"mjpeg_server.py", "", "/stream.mjpg"}}) {
        SCOPED_TRACE(script);
        CCameraServer server(script, codec);
        ASSERT_TRUE(WriteTestPictures(server.Folder(), 320, 240, 3));
        ASSERT_TRUE(WriteTestPictures(server.Folder(), 640, 360, 3, 3));
        ASSERT_TRUE(WriteTestPictures(server.Folder(), 2560, 1440, 3, 6));
        server.Start();
        OMBRELIX_REQUIRE_CAMERA_SERVER(server);
        CDiagnosticLog log;
        CNetworkDriver driver(SourceOf(server.Url(path)), log);
        std::unique_ptr<ICaptureDevice> device = driver.Open(g_clock);
        std::set<std::pair<int, int>> sizes;
        for (int grab = 0; grab < 60 && sizes.size() < 3; ++grab) {
            const std::optional<SDevicePicture> picture = GrabWithin(*device, PictureWaitMs);
            ASSERT_TRUE(picture) << grab;
            const size_t bytes = picture->pixels.Size();
            BITMAPINFOHEADER header{};
            ASSERT_TRUE(device->GetFormat(&header, sizeof header));
            EXPECT_EQ(bytes, header.biSizeImage);
            EXPECT_EQ(bytes, size_t(header.biWidth * header.biHeight * 3));
            ExpectTestPicture(picture->pixels.Data(), header, std::to_string(header.biWidth));
            sizes.emplace(header.biWidth, header.biHeight);
        }
        EXPECT_EQ(sizes, (std::set<std::pair<int, int>>{{320, 240}, {640, 360}, {1920, 1080}}));
        EXPECT_TRUE(log.Lines().empty());
    }
}

// The login reaches the camera without ever being shown: right credentials give pictures,
// wrong ones a report that names neither the user's password nor the one in the URL.
TEST(NetworkReconnectTest, LoginWorksAndNoPasswordIsEverShown) {
    constexpr const char* User = "viewer";
    constexpr const char* Password = "Pa55:w@rd";
    struct Case {
        const char* szScript;
        const char* szVariant;
        const char* szPath;
        const char* szMethod; // "" for Basic
    };
    const Case cases[] = {{"rtsp_server.py", "h264", "/stream", ""},
                          {"rtsp_server.py", "h264", "/stream", "digest"},
                          {"mjpeg_server.py", "", "/stream.mjpg", ""}};
    for (const auto& [script, variant, path, method] : cases) {
        SCOPED_TRACE(std::string(script) + " " + method);
        std::vector<std::string> login{User, Password};
        if (*method != '\0') {
            login.push_back(method);
        }
        CCameraServer server(script, variant, login);
        ASSERT_TRUE(WriteTestPictures(server.Folder(), 160, 120, 2));
        server.Start();
        OMBRELIX_REQUIRE_CAMERA_SERVER(server);
        const std::string url = server.Url(path);
        CNetworkSource right = SourceOf(url);
        right.strUser = User;
        right.strPassword = Password;
        CNetworkSource wrong = right;
        wrong.strPassword = "not-the-Pa55";
        // A login typed into the URL counts as well, and is hidden the same way.
        CNetworkSource inUrl = SourceOf(url.substr(0, url.find("//") + 2) + "viewer:url-Secret@" +
                                        url.substr(url.find("//") + 2));
        CDiagnosticLog log;
        CNetworkDriver good(right, log);
        CNetworkDriver bad(wrong, log);
        CNetworkDriver typed(inUrl, log);
        std::unique_ptr<ICaptureDevice> goodDevice = good.Open(g_clock);
        std::unique_ptr<ICaptureDevice> badDevice = bad.Open(g_clock);
        std::unique_ptr<ICaptureDevice> typedDevice = typed.Open(g_clock);
        EXPECT_TRUE(GrabWithin(*goodDevice, PictureWaitMs));
        ASSERT_TRUE(WaitUntil([&] { return log.Count(Lost) == 2; }, PictureWaitMs));
        EXPECT_FALSE(GrabPicture(*badDevice));
        EXPECT_EQ(log.Count("401"), 2u);
        std::string description;
        for (CNetworkDriver* driver : {&good, &bad, &typed}) {
            ASSERT_TRUE(driver->Describe(description));
            EXPECT_EQ(description, url);
        }
        for (const std::string& line : log.Lines()) {
            for (const char* secret : {Password, "not-the-Pa55", "url-Secret", "viewer"}) {
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
            }
        }
    }
}

} // namespace
