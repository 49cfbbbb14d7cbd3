#include "drivers/NetworkDriver.h"
#include "drivers/NetworkDevice.h"
#include "drivers/NetworkStream.h"
#include "platform/FrameFormat.h"

#include "platform/SystemClock.h"
#include "tests/drivers/NetworkTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// The devices run on wall time: real servers send their pictures.
const CSystemClock g_clock;

constexpr int PictureWaitMs = 10000;

struct CStreamCase {
    const char* szScript;
    const char* szVariant;
    const char* szPath;
    ENetworkTransport eTransport;
};

const CStreamCase StreamCases[] = {
    {"rtsp_server.py", "h264", "/stream", ENetworkTransport::Tcp},
    {"rtsp_server.py", "h264", "/stream", ENetworkTransport::Udp},
    {"rtsp_server.py", "h265", "/stream", ENetworkTransport::Tcp},
    {"rtsp_server.py", "mjpeg", "/stream", ENetworkTransport::Tcp},
    {"mjpeg_server.py", "", "/stream.mjpg", ENetworkTransport::Tcp},
    {"mjpeg_server.py", "https", "/stream.mjpg", ENetworkTransport::Tcp},
    {"mjpeg_server.py", "", "/snapshot.jpg", ENetworkTransport::Tcp},
    // A snapshot URL without a picture's extension: known by its content type.
    {"mjpeg_server.py", "", "/cgi-bin/snapshot", ENetworkTransport::Tcp},
};

std::string CaseName(const CStreamCase& c) {
    return std::string(c.szScript) + " " + c.szVariant + " " + c.szPath +
           (c.eTransport == ENetworkTransport::Udp ? " udp" : "");
}

CNetworkSource SourceOf(const std::string& url,
                        ENetworkTransport transport = ENetworkTransport::Tcp) {
    CNetworkSource source;
    source.strUrl = url;
    source.eTransport = transport;
    return source;
}

BITMAPINFOHEADER FormatOf(ICaptureDevice& device) {
    BITMAPINFOHEADER header{};
    EXPECT_EQ(device.FormatSize(), sizeof header);
    EXPECT_TRUE(device.GetFormat(&header, sizeof header));
    return header;
}

// Every kind of stream delivers pictures in the Frame layout at the stream's size, at 24
// bits and, after SetFormat, at 16; no other size is accepted.
TEST(NetworkDriverTest, EveryKindOfStreamDeliversTheFrameLayoutAtItsSize) {
    for (const CStreamCase& c : StreamCases) {
        SCOPED_TRACE(CaseName(c));
        CCameraServer server(c.szScript, c.szVariant);
        ASSERT_TRUE(WriteTestPictures(server.Folder(), 320, 240, 4));
        server.Start();
        OMBRELIX_REQUIRE_CAMERA_SERVER(server);
        CDiagnosticLog log;
        CNetworkSource source = SourceOf(server.Url(c.szPath), c.eTransport);
        if (std::string(c.szVariant) == "https") {
            source.strCaFile = server.Folder() + "/cert.pem"; // trusts its self-signed one
        }
        CNetworkDriver driver(source, log);
        std::unique_ptr<ICaptureDevice> device = driver.Open(g_clock);
        ASSERT_NE(device, nullptr);
        // Once ready, before any grab, the format is the stream's size.
        device->WaitUntilReady({});
        BITMAPINFOHEADER header = FormatOf(*device);
        EXPECT_EQ(header.biWidth, 320);
        EXPECT_EQ(header.biHeight, 240);
        EXPECT_EQ(header.biBitCount, 24);
        EXPECT_EQ(header.biSizeImage, 320u * 240 * 3);

        std::optional<SDevicePicture> picture = GrabWithin(*device, PictureWaitMs);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->pixels.Size(), 320u * 240 * 3);
        ExpectTestPicture(picture->pixels.Data(), FormatOf(*device), "24 bits");

        BITMAPINFOHEADER wanted = MakeFrameHeader(320, 240, 16);
        EXPECT_EQ(device->SetFormat(&wanted, sizeof wanted), 1);
        picture = GrabWithin(*device, PictureWaitMs);
        ASSERT_TRUE(picture);
        header = FormatOf(*device);
        EXPECT_EQ(header.biBitCount, 16);
        EXPECT_EQ(picture->pixels.Size(), 320u * 240 * 2);
        ExpectTestPicture(picture->pixels.Data(), header, "16 bits");

        for (const auto& other : {MakeFrameHeader(640, 480, 24), MakeFrameHeader(320, 240, 8)}) {
            EXPECT_EQ(device->SetFormat(&other, sizeof other), 0);
        }
        EXPECT_EQ(FormatOf(*device).biBitCount, 16);
        EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
    }
}

// A grab takes only what came since the last one, never the same picture twice: grabs in
// a tight loop over a 10 pictures a second stream get about ten pictures a second.
TEST(NetworkDriverTest, GrabsNeverRepeatAPicture) {
    CCameraServer server("rtsp_server.py", "h264");
    ASSERT_TRUE(WriteTestPictures(server.Folder(), 160, 120, 6));
    server.Start();
    OMBRELIX_REQUIRE_CAMERA_SERVER(server);
    CDiagnosticLog log;
    CNetworkDriver driver(SourceOf(server.Url("/stream")), log);
    std::unique_ptr<ICaptureDevice> device = driver.Open(g_clock);
    ASSERT_TRUE(GrabWithin(*device, PictureWaitMs));
    int pictures = 0;
    int empty = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        (GrabPicture(*device) ? pictures : empty) += 1;
    }
    EXPECT_GT(empty, 0);
    EXPECT_EQ(device->FrameIntervalMs(), 0u); // a stream paces itself
    EXPECT_GE(pictures, TestFps);             // a busy machine may drop some on the way
    EXPECT_LE(pictures, 2 * TestFps + 4);
}

// A picture keeps the time the camera took it however late it is read: pictures that
// waited in the connection are still one period apart, on the monotonic clock, and never
// later than when they were read.
TEST(NetworkDriverTest, PicturesCarryTheTimeTheCameraTookThem) {
    CCameraServer server("rtsp_server.py", "h264");
    ASSERT_TRUE(WriteTestPictures(server.Folder(), 160, 120, 6));
    server.Start();
    OMBRELIX_REQUIRE_CAMERA_SERVER(server);
    const std::atomic<bool> stop{false};
    CNetworkStream stream(stop, g_clock);
    std::string reason;
    ASSERT_TRUE(stream.Open(SourceOf(server.Url("/stream")), reason)) << reason;
    constexpr auto Period = std::chrono::milliseconds(1000 / TestFps);
    constexpr int64_t ToleranceMs = 10;
    // Read as they come first (the first picture may have no time stamp at all), then with
    // pauses in which three more wait in the connection each time.
    constexpr int Prompt = 3;
    CNetworkPicture picture;
    std::vector<std::chrono::steady_clock::time_point> taken;
    for (int k = 0; k < Prompt + 8; ++k) {
        if (k >= Prompt && (k - Prompt) % 4 == 0) {
            std::this_thread::sleep_for(3 * Period);
        }
        ASSERT_EQ(stream.ReadPicture(picture, 24, reason), CNetworkStream::EResult::Picture)
            << reason;
        EXPECT_LE(picture.captured, std::chrono::steady_clock::now()) << k;
        taken.push_back(picture.captured);
    }
    for (size_t k = Prompt; k < taken.size(); ++k) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(taken[k] - taken[k - 1]);
        EXPECT_NEAR(gap.count(), Period.count(), ToleranceMs) << k;
    }
}

// A snapshot URL is fetched once per grab (each grab asks for the next fetch and takes the
// newest one done), and every grab shows a new picture; grabs faster than the grab period
// do not fetch faster.
TEST(NetworkDriverTest, SnapshotUrlIsFetchedOncePerGrab) {
    CCameraServer server("mjpeg_server.py", "");
    ASSERT_TRUE(WriteTestPictures(server.Folder(), 160, 120, 6));
    server.Start();
    OMBRELIX_REQUIRE_CAMERA_SERVER(server);
    CDiagnosticLog log;
    CNetworkDriver driver(SourceOf(server.Url("/snapshot.jpg")), log);
    std::unique_ptr<ICaptureDevice> device = driver.Open(g_clock);
    ASSERT_TRUE(GrabWithin(*device, PictureWaitMs));
    const int before = std::stoi(HttpGet(server.Url("/served")));
    constexpr int Grabs = 6;
    std::vector<std::vector<uint8_t>> pictures;
    for (int grab = 0; grab < Grabs; ++grab) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // as the grab timer
        const std::optional<SDevicePicture> picture = GrabPicture(*device);
        ASSERT_TRUE(picture) << grab;
        const uint8_t* bits = picture->pixels.Data();
        pictures.emplace_back(bits, bits + picture->pixels.Size());
    }
    // The fetches asked for around the two counts may be under way or done.
    const int served = std::stoi(HttpGet(server.Url("/served"))) - before;
    EXPECT_GE(served, Grabs - 1);
    EXPECT_LE(served, Grabs + 1);
    for (int grab = 1; grab < Grabs; ++grab) {
        EXPECT_NE(pictures[size_t(grab)], pictures[size_t(grab - 1)]) << grab;
    }

    EXPECT_EQ(device->FrameIntervalMs(), NetworkSnapshotIntervalMs);
    const int start = std::stoi(HttpGet(server.Url("/served")));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        GrabPicture(*device);
    }
    EXPECT_LE(std::stoi(HttpGet(server.Url("/served"))) - start,
              int(1000 / NetworkSnapshotIntervalMs) + 2);
}

} // namespace
