#include "actions/ActionChain.h"
#include "camera/CameraSettings.h"
#include "capture/VideoSourceTable.h"
#include "drivers/NetworkDriver.h"
#include "engine/CameraWorker.h"
#include "platform/SystemClock.h"

#include "tests/TestProcess.h"
#include "tests/actions/ClipTestSupport.h"
#include "tests/drivers/NetworkTestSupport.h"
#include "tests/support/FakeCaptureDriver.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The sources and cameras run on wall time: real servers send the pictures.
const CSystemClock g_clock;

namespace fs = std::filesystem;

constexpr const char* MainSize = "1920x1080";
constexpr const char* SubSize = "640x360";
constexpr int PreSeconds = 2;
constexpr int PostSeconds = 3;
// Before the motion: the pre-roll, and time for the main stream (opened once clips are on)
// to connect and reach its first keyframe on a busy machine.
constexpr int QuietMs = 6000;
constexpr int MotionMs = 1200; // three motion ticks
constexpr int AfterMs = (PostSeconds + 2) * 1000;
constexpr int LossWaitMs = 25000;
constexpr const char* Lost = "network source lost: ";
constexpr const char* Back = "network source works again: ";

std::vector<std::string> FilesOf(const std::string& folder, const std::string& extension) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == extension && entry.path().filename().string()[0] != '.') {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return size_t(std::count(lines.begin(), lines.end(), line));
}

// Each video packet of a file as ffprobe reads it back: its flags ("K_" for a keyframe)
// and the MD5 of its payload.
std::vector<std::string> PacketsOf(const std::string& path) {
    std::vector<std::string> packets;
    std::istringstream lines(ProgramOutput(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_packets", "-show_data_hash",
         "MD5", "-show_entries", "packet=flags,data_hash", "-of", "csv=p=0", path}));
    for (std::string line; std::getline(lines, line);) {
        packets.push_back(line);
    }
    return packets;
}

struct CStreamCase {
    const char* szCodec;  // what the test camera sends
    bool bSub;            // the camera is listed with its sub-stream
    bool bCopyHevc;       // clip_copy_hevc
    const char* szClip;   // the codec of the clips
    bool bCopied;         // the clips are the main stream's packets
    const char* szReport; // what the camera says once about its clips; null: nothing
};

void PrintTo(const CStreamCase& c, std::ostream* out) {
    *out << c.szCodec << (c.bSub ? "" : " main stream only")
         << (c.bCopyHevc ? " with clip_copy_hevc" : "");
}

class TwoStreamTest : public ::testing::TestWithParam<CStreamCase> {};

// One scene as a 1920 x 1080 main stream and a 640 x 360 sub-stream. A camera that records
// nothing never opens the main stream, and watches and stores the sub-stream's pictures.
// With clips on, a clip of 2 s before the motion, the motion and 3 s after is the main
// stream's own packets, byte for byte from a keyframe, as ffmpeg copies the same stream
// (H.264, and H.265 when the camera says so), or the main stream encoded to H.264 at its
// size (a stream of another codec is said once). With clips off again the main stream is
// closed. A camera listed without its sub-stream watches the main stream and copies the
// packets it decodes.
TEST_P(TwoStreamTest, PicturesComeFromTheSubStreamAndClipsFromTheMainStream) {
    const CStreamCase& c = GetParam();
    CCameraServer server("rtsp_server.py", c.szCodec);
    ASSERT_TRUE(WriteTestPictures(server.Folder(), 1920, 1080, 8));
    server.ServeTwoStreams(MainSize, SubSize);
    server.Start();
    OMBRELIX_REQUIRE_CAMERA_SERVER(server);
    CNetworkSource source;
    source.strName = "Gate";
    source.strUrl = server.Url("/main");
    source.strSubUrl = c.bSub ? server.Url("/sub") : "";
    const char* watched = c.bSub ? "/sub" : "/main";
    const char* unused = c.bSub ? "/main" : "/sub";
    const int width = c.bSub ? 640 : 1920;
    const int height = c.bSub ? 360 : 1080;
    CDiagnosticLog log;
    std::vector<std::shared_ptr<ICaptureDriver>> drivers(MaxCaptureDrivers);
    drivers.push_back(std::make_shared<CNetworkDriver>(source, log));
    CScopedCaptureDrivers installed(drivers);
    CVideoSourceTable table(g_clock, log);
    table.ProbeFormats();
    ASSERT_EQ(table.SourceCount(), 1);
    EXPECT_EQ(table.CurrentFormat(0), (SVideoFormat{width, height, 24, BI_RGB}));
    table.StartCapture();

    CSystemPlatform platform;
    CDiagnosticLog cameraLog;
    CTempDir folder;
    CCameraSettings settings;
    FillNewCameraDefaults(settings, folder.Path());
    settings.m_nVideoSource = 0;
    settings.m_nDetectionLevel = 0; // every tick of a moving scene is motion
    settings.SetExtensionInt("clip_pre", PreSeconds);
    settings.SetExtensionInt("clip_post", PostSeconds);
    settings.SetExtensionInt("clip_copy_hevc", c.bCopyHevc ? 1 : 0);
    CCameraWorker camera(g_clock, platform, cameraLog, &table,
                         std::make_shared<CCameraSettings>(settings), "gate", BuildEventActions);
    std::string error;
    ASSERT_TRUE(camera.Start("", error)) << error;
    const auto apply = [&] { camera.SetSettings(std::make_shared<CCameraSettings>(settings)); };

    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const std::vector<std::string> images = FilesOf(folder.Path(), ".dib");
    ASSERT_FALSE(images.empty());
    const std::string image = ReadWholeFile(images.front());
    BITMAPINFOHEADER info{};
    ASSERT_GE(image.size(), sizeof(BITMAPFILEHEADER) + sizeof info);
    std::memcpy(&info, image.data() + sizeof(BITMAPFILEHEADER), sizeof info);
    EXPECT_EQ(info.biWidth, width);
    EXPECT_EQ(info.biHeight, height);
    for (const std::string& request : server.Requests()) {
        EXPECT_EQ(request.find(unused), std::string::npos) << request;
    }
    EXPECT_EQ(CountOf(server.Requests(), std::string("play ") + watched), 1u);

    // The reference of a copied stream: ffmpeg's copy of it, over the whole clip.
    CTempDir referenceFolder;
    const std::string reference = referenceFolder.File("reference.mp4");
    CTestProcess ffmpeg;
    if (c.bCopied) {
        ASSERT_TRUE(
            ffmpeg.Start({"/usr/bin/ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i",
                          source.strUrl, "-c", "copy", "-movflags",
                          "+frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", reference},
                         referenceFolder.File("ffmpeg.out"), referenceFolder.File("ffmpeg.err")));
    }
    settings.m_bMotionDetection = 0;
    settings.SetExtensionInt("clip", 1);
    apply();
    std::this_thread::sleep_for(std::chrono::milliseconds(QuietMs));
    settings.m_bMotionDetection = 1;
    apply();
    std::this_thread::sleep_for(std::chrono::milliseconds(MotionMs));
    settings.m_bMotionDetection = 0;
    apply();
    std::this_thread::sleep_for(std::chrono::milliseconds(AfterMs));
    settings.SetExtensionInt("clip", 0);
    apply();
    ffmpeg.Stop();
    // The camera's main stream session for its clips, and ffmpeg's: without a sub-stream the
    // camera's one session stays for the pictures.
    const size_t sessions = (c.bSub ? 1 : 0) + (c.bCopied ? 1 : 0);
    EXPECT_TRUE(
        WaitUntil([&] { return CountOf(server.Requests(), "closed /main") == sessions; }, 5000))
        << "the main stream stays open without clips";
    EXPECT_EQ(CountOf(server.Requests(), "play /main"), sessions + (c.bSub ? 0 : 1));
    camera.Stop();
    table.StopCapture();

    const std::vector<std::string> clips = FilesOf(folder.Path(), ".mp4");
    ASSERT_EQ(clips.size(), 1u);
    const std::string& clip = clips.front();
    const CProbe probe = ProbeVideo(clip);
    EXPECT_EQ(probe.strCodec, c.szClip);
    EXPECT_EQ(probe.nWidth, 1920);
    EXPECT_EQ(probe.nHeight, 1080);
    EXPECT_GT(probe.nFrames, 0);
    // Pre-roll from a keyframe at most a second (the camera's keyframe interval) earlier,
    // the motion ticks, the post-roll.
    const double least = PreSeconds + PostSeconds + 0.4;
    EXPECT_GE(probe.dDuration, least - 0.2) << clip;
    EXPECT_LE(probe.dDuration, least + MotionMs / 1000.0 + 1.0 + 0.4) << clip;
    if (c.bCopied) {
        const std::vector<std::string> copied = PacketsOf(clip);
        const std::vector<std::string> sent = PacketsOf(reference);
        ASSERT_FALSE(copied.empty());
        EXPECT_EQ(copied.front().rfind("K", 0), 0u) << "a clip starts at a keyframe";
        const auto start = std::search(sent.begin(), sent.end(), copied.begin(), copied.end());
        EXPECT_TRUE(start != sent.end())
            << "the clip's " << copied.size() << " packets are not a run of the stream's "
            << sent.size();
    }
    EXPECT_TRUE(log.Lines().empty()) << log.Joined();
    if (c.szReport == nullptr) {
        EXPECT_TRUE(cameraLog.Lines().empty()) << cameraLog.Joined();
    } else {
        EXPECT_EQ(cameraLog.Count(c.szReport), 1u) << cameraLog.Joined();
    }
}

constexpr const char* Vp8Report = "cannot copy the camera's stream into clips: source 0: vp8; "
                                  "its clips are encoded to H.264";

INSTANTIATE_TEST_SUITE_P(
    Codecs, TwoStreamTest,
    ::testing::Values(CStreamCase{"h264", true, false, "h264", true, nullptr},
                      CStreamCase{"h265", true, true, "hevc", true, nullptr},
                      CStreamCase{"h265", true, false, "h264", false, nullptr},
                      CStreamCase{"mjpeg", true, false, "h264", false, nullptr},
                      CStreamCase{"vp8", true, false, "h264", false, Vp8Report},
                      CStreamCase{"h264", false, false, "h264", true, nullptr},
                      CStreamCase{"h265", false, false, "h264", false, nullptr}),
    [](const auto& info) {
        return std::string(info.param.szCodec) + (info.param.bSub ? "" : "MainOnly") +
               (info.param.bCopyHevc ? "Copied" : "");
    });

// Each of the two streams, killed and brought back, is lost once and back once, named; the
// other stream goes on meanwhile. The main stream is read while its packets are taken.
TEST(TwoStreamLossTest, EitherStreamKilledAndRestartedIsLostAndBackOnce) {
    for (const bool killMain : {true, false}) {
        SCOPED_TRACE(killMain ? "main stream" : "sub-stream");
        CCameraServer main("rtsp_server.py", "h264");
        CCameraServer sub("rtsp_server.py", "h264");
        for (CCameraServer* server : {&main, &sub}) {
            ASSERT_TRUE(WriteTestPictures(server->Folder(), 320, 240, 8));
            server->ServeTwoStreams("320x240", "160x120");
            server->Start();
            OMBRELIX_REQUIRE_CAMERA_SERVER(*server);
        }
        CNetworkSource source;
        source.strName = "Gate";
        source.strUrl = main.Url("/main");
        source.strSubUrl = sub.Url("/sub");
        CDiagnosticLog log;
        CNetworkDriver driver(source, log);
        std::unique_ptr<ICaptureDevice> device = driver.Open(g_clock);
        ASSERT_NE(device, nullptr);
        const std::shared_ptr<CPacketFeed> feed = device->PacketFeed();
        ASSERT_NE(feed, nullptr);
        EXPECT_TRUE(feed->SeparateStream());
        std::atomic<int> packets{0};
        const auto subscription =
            CPacketFeed::Subscribe(feed, [&](const SStreamPacket&) { ++packets; });
        const std::optional<SDevicePicture> first = GrabWithin(*device, 10000);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->pixels.Size(), size_t(160 * 120 * 3)) << "pictures of the sub-stream";
        ASSERT_TRUE(WaitUntil([&] { return packets > 0; }, 10000));

        const std::string object = killMain ? "main stream of Gate (" + source.strUrl + ")"
                                            : "sub-stream of Gate (" + source.strSubUrl + ")";
        CCameraServer& killed = killMain ? main : sub;
        killed.Restart();
        EXPECT_TRUE(WaitUntil([&] { return log.Count(Back + object) == 1; }, LossWaitMs))
            << log.Joined();
        // The other stream carries on: packets and pictures keep coming after the recovery.
        const int before = packets;
        EXPECT_TRUE(WaitUntil([&] { return packets > before; }, 10000));
        EXPECT_TRUE(GrabWithin(*device, 10000).has_value());
        EXPECT_EQ(log.Count(Lost + object + ": "), 1u) << log.Joined();
        EXPECT_EQ(log.Lines().size(), 2u) << log.Joined();
        device.reset();
    }
}

} // namespace
