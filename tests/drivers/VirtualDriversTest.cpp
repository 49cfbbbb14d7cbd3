#include "drivers/VirtualDrivers.h"

#include "drivers/CaptureWindow.h"
#include "drivers/NetworkDriver.h"
#include "platform/DiagnosticSink.h"
#include "platform/FrameFormat.h"
#include "tests/BitmapFile.h"
#include "tests/TempDir.h"
#include "tests/platform/ScopedEnvironment.h"
#include "tests/support/DeviceGrab.h"
#include "tests/support/FakeCaptureDriver.h"
#include "tests/support/SteppedClock.h"

#include <climits>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// The virtual drivers keep no time of their own.
const CSteppedClock g_clock;

std::vector<uint8_t> Grab(ICaptureDevice& device) {
    const std::optional<SDevicePicture> picture = GrabPicture(device);
    const uint8_t* data = picture ? picture->pixels.Data() : nullptr;
    return picture ? std::vector<uint8_t>(data, data + picture->pixels.Size())
                   : std::vector<uint8_t>();
}

int SetFormat(ICaptureDevice& device, int width, int height, int bits, uint32_t compression = 0) {
    BITMAPINFOHEADER header = MakeFrameHeader(width, height, bits);
    header.biCompression = compression;
    return device.SetFormat(&header, sizeof header);
}

// Pixel (x, y), y counted from the top, of a bottom-up packed picture, as 0xRRGGBB (24
// bits) or the x555 word (16 bits).
uint32_t PixelAt(const std::vector<uint8_t>& picture, int width, int height, int bits, int x,
                 int y) {
    const size_t offset = (static_cast<size_t>(height - 1 - y) * width + x) * (bits / 8);
    const uint8_t* p = picture.data() + offset;
    return bits == 24 ? (p[2] << 16 | p[1] << 8 | p[0]) : (p[1] << 8 | p[0]);
}

TEST(PatternDriverTest, AcceptsTheProbeFormatsOnly) {
    CPatternDriver driver;
    std::string description;
    ASSERT_TRUE(driver.Describe(description));
    EXPECT_EQ(description, "Ombrelix pattern");
    auto device = driver.Open(g_clock);
    ASSERT_NE(device, nullptr);
    for (int width : {160, 320, 640}) {
        for (int bits : {16, 24}) {
            EXPECT_EQ(SetFormat(*device, width, width * 3 / 4, bits), 1) << width << "x" << bits;
        }
    }
    EXPECT_EQ(SetFormat(*device, 320, 240, 8), 0);
    EXPECT_EQ(SetFormat(*device, 320, 240, 24, 1), 0);
    EXPECT_EQ(SetFormat(*device, 0, 240, 24), 0);
    EXPECT_EQ(SetFormat(*device, 5000, 240, 24), 0);
    BITMAPINFOHEADER reported{};
    ASSERT_EQ(device->FormatSize(), 40u);
    ASSERT_TRUE(device->GetFormat(&reported, sizeof reported));
    EXPECT_EQ(reported.biWidth, 640);
    EXPECT_EQ(reported.biBitCount, 24);
    EXPECT_EQ(reported.biSizeImage, 921600u);
}

TEST(PatternDriverTest, FramesHaveTheFrameLayout) {
    struct Case {
        int bits;
        uint32_t topLeft, bottomLeft, topRight, object;
    };
    // Background: red grows to the right, green to the bottom, blue fixed at 96.
    const Case cases[] = {{24, 0x000060, 0x00FF60, 0xFF0060, 0xFFFFFF},
                          {16, 0x000C, 0x03EC, 0x7C0C, 0x7FFF}};
    for (const Case& c : cases) {
        auto device = CPatternDriver().Open(g_clock);
        ASSERT_EQ(SetFormat(*device, 640, 480, c.bits), 1);
        const std::vector<uint8_t> frame = Grab(*device);
        ASSERT_EQ(frame.size(), 640u * 480u * c.bits / 8);
        EXPECT_EQ(PixelAt(frame, 640, 480, c.bits, 0, 0), c.topLeft) << c.bits;
        EXPECT_EQ(PixelAt(frame, 640, 480, c.bits, 0, 479), c.bottomLeft) << c.bits;
        EXPECT_EQ(PixelAt(frame, 640, 480, c.bits, 639, 0), c.topRight) << c.bits;
        // First frame: the 80-pixel square at the left edge, rows 200..279.
        EXPECT_EQ(PixelAt(frame, 640, 480, c.bits, 0, 200), c.object) << c.bits;
        EXPECT_EQ(PixelAt(frame, 640, 480, c.bits, 79, 279), c.object) << c.bits;
        EXPECT_NE(PixelAt(frame, 640, 480, c.bits, 80, 279), c.object) << c.bits;
        EXPECT_NE(PixelAt(frame, 640, 480, c.bits, 0, 199), c.object) << c.bits;
    }
}

TEST(PatternDriverTest, SuccessiveFramesDifferOnlyWhereTheObjectMoved) {
    auto device = CPatternDriver().Open(g_clock);
    ASSERT_EQ(SetFormat(*device, 320, 240, 24), 1);
    const int side = PatternSide(240);
    const int top = PatternTop(240);
    std::vector<uint8_t> previous = Grab(*device);
    for (int frame = 1; frame < 40; ++frame) {
        const std::vector<uint8_t> next = Grab(*device);
        const int before = PatternLeft(320, 240, frame - 1);
        const int after = PatternLeft(320, 240, frame);
        ASSERT_NE(before, after);
        int changed = 0;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                if (PixelAt(previous, 320, 240, 24, x, y) == PixelAt(next, 320, 240, 24, x, y)) {
                    continue;
                }
                ++changed;
                const bool inOld = x >= before && x < before + side;
                const bool inNew = x >= after && x < after + side;
                ASSERT_TRUE(y >= top && y < top + side && (inOld != inNew))
                    << "frame " << frame << " pixel " << x << "," << y;
            }
        }
        const int overlap = std::max(0, side - std::abs(after - before));
        EXPECT_EQ(changed, 2 * (side - overlap) * side) << "frame " << frame;
        previous = next;
    }
}

TEST(ImageFolderDriverTest, PlaysTheBitmapsInNameOrderScaledToTheFormat) {
    CTempDir dir;
    // 3 x 2 pictures: rows padded to 12 bytes in the file.
    WriteWholeFile(dir.File("b.bmp"), Bitmap(3, 2, false, [](int x, int y) -> uint32_t {
                       return static_cast<uint32_t>(0x100000 * (x + 1) + 0x000100 * (y + 1));
                   }));
    WriteWholeFile(dir.File("a.BMP"), Bitmap(3, 2, true, [](int, int y) -> uint32_t {
                       return y == 0 ? 0x0000FFu : 0x00FF00u;
                   }));
    WriteWholeFile(dir.File("c.bmp"), "not a bitmap");
    WriteWholeFile(dir.File("d.txt"), Bitmap(3, 2, false, [](int, int) { return 0u; }));

    CImageFolderDriver driver(dir.Path());
    auto device = driver.Open(g_clock);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(SetFormat(*device, 6, 4, 24), 1);
    const std::vector<uint8_t> a = Grab(*device);
    ASSERT_EQ(a.size(), 6u * 4u * 3u);
    EXPECT_EQ(PixelAt(a, 6, 4, 24, 5, 0), 0x0000FFu); // top-down file, top rows blue
    EXPECT_EQ(PixelAt(a, 6, 4, 24, 0, 1), 0x0000FFu);
    EXPECT_EQ(PixelAt(a, 6, 4, 24, 0, 2), 0x00FF00u);
    const std::vector<uint8_t> b = Grab(*device);
    EXPECT_EQ(PixelAt(b, 6, 4, 24, 0, 0), 0x100100u);
    EXPECT_EQ(PixelAt(b, 6, 4, 24, 5, 3), 0x300200u);
    // c.bmp is passed over, d.txt is not a candidate: the loop is back at a.BMP.
    EXPECT_EQ(Grab(*device), a);

    ASSERT_EQ(SetFormat(*device, 6, 4, 16), 1);
    const std::vector<uint8_t> b16 = Grab(*device);
    EXPECT_EQ(PixelAt(b16, 6, 4, 16, 5, 3), PackX555(0x00, 0x02, 0x30));
}

TEST(ImageFolderDriverTest, FolderWithoutBitmapsDoesNotOpen) {
    CTempDir dir;
    EXPECT_EQ(CImageFolderDriver(dir.Path()).Open(g_clock), nullptr);
    EXPECT_EQ(CImageFolderDriver(dir.File("missing")).Open(g_clock), nullptr);
}

// Headers at the limits of their fields are passed over like any other unusable file,
// never negated or multiplied out of range.
TEST(ImageFolderDriverTest, HeadersAtTheirLimitsArePassedOver) {
    CTempDir dir;
    WriteWholeFile(dir.File("a.bmp"), Bitmap(3, 2, false, [](int, int) { return 0x0000FFu; }));
    const auto withHeight = [](int32_t height, int32_t width = 3) {
        std::string file = Bitmap(3, 2, false, [](int, int) { return 0u; });
        BITMAPINFOHEADER info;
        std::memcpy(&info, file.data() + sizeof(BITMAPFILEHEADER), sizeof info);
        info.biHeight = height;
        info.biWidth = width;
        std::memcpy(file.data() + sizeof(BITMAPFILEHEADER), &info, sizeof info);
        return file;
    };
    WriteWholeFile(dir.File("b.bmp"), withHeight(INT32_MIN));
    WriteWholeFile(dir.File("c.bmp"), withHeight(INT32_MAX));
    WriteWholeFile(dir.File("d.bmp"), withHeight(-2, INT32_MAX));
    WriteWholeFile(dir.File("e.bmp"), withHeight(-70000));

    auto device = CImageFolderDriver(dir.Path()).Open(g_clock);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->FrameSizes(), (std::vector<SFrameSize>{{3, 2}}));
    ASSERT_EQ(SetFormat(*device, 3, 2, 24), 1);
    for (int grab = 0; grab < 3; ++grab) {
        const std::vector<uint8_t> picture = Grab(*device);
        ASSERT_EQ(picture.size(), 3u * 2u * 3u);
        EXPECT_EQ(PixelAt(picture, 3, 2, 24, 0, 0), 0x0000FFu);
    }
}

// A typo or a folder without pictures in the list is named with its item, for the caller
// to report; the default set reports them once for each value of the variable.
TEST(VirtualDriverListTest, ItemsThatGiveNoPictureAreNamed) {
    CTempDir dir;
    std::filesystem::create_directory(dir.File("empty"));
    WriteWholeFile(dir.File("empty/notes.txt"), "no pictures here");
    std::vector<CDiagnostic> problems;
    const std::string list = "Pattern;image:" + dir.Path() +
                             ";pattern:0x5;pattern;;images:" + dir.File("empty") +
                             ";images:" + dir.File("missing") + ";url:rtsp://127.0.0.1:1/x";
    EXPECT_EQ(ParseVirtualDrivers(list, &problems).size(), 3u);
    std::vector<std::string> lines;
    for (const CDiagnostic& problem : problems) {
        lines.push_back(problem.Line());
    }
    const std::string unknown = "ombrelix: unknown video driver in OMBRELIX_VIDEO_DRIVERS: ";
    const std::string known = ": use pattern, pattern:WxH, images:DIR or url:URL";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         unknown + "Pattern" + known,
                         unknown + "image:" + dir.Path() + known,
                         unknown + "pattern:0x5" + known,
                         "ombrelix: video driver has no pictures: images:" + dir.File("empty") +
                             ": no uncompressed 24-bit BMP file in the folder",
                         "ombrelix: video driver has no pictures: images:" + dir.File("missing") +
                             ": cannot read the folder: No such file or directory",
                     }));

    class CLines : public IDiagnosticSink {
    public:
        void Report(const CDiagnostic& diagnostic) const override {
            m_lines.push_back(diagnostic.Line());
        }
        mutable std::vector<std::string> m_lines;
    } reported;
    CScopedEnvironment environment;
    environment.Set("OMBRELIX_VIDEO_DRIVERS", "pattern;Pattern");
    SetNetworkDiagnostics(&reported);
    RestoreDefaultCaptureDrivers();
    for (int look = 0; look < 3; ++look) {
        EXPECT_NE(CaptureDriverAt(0), nullptr);
    }
    SetNetworkDiagnostics(nullptr);
    RestoreDefaultCaptureDrivers();
    EXPECT_EQ(reported.m_lines, std::vector<std::string>{unknown + "Pattern" + known});
}

TEST(VirtualDriverListTest, EntriesInOrderUnknownOnesPassedOver) {
    const auto drivers = ParseVirtualDrivers(" pattern ;bogus;;images:/tmp/pics;images:");
    ASSERT_EQ(drivers.size(), 2u);
    std::string description;
    ASSERT_TRUE(drivers[0]->Describe(description));
    EXPECT_EQ(description, "Ombrelix pattern");
    ASSERT_TRUE(drivers[1]->Describe(description));
    EXPECT_EQ(description, "Ombrelix images /tmp/pics");

    // Virtual drivers take the first indices; the V4L2 devices follow up to index 9.
    const auto all = DefaultCaptureDrivers("pattern");
    ASSERT_EQ(all.size(), 10u);
    EXPECT_NE(dynamic_cast<CPatternDriver*>(all[0].get()), nullptr);
    EXPECT_EQ(dynamic_cast<CPatternDriver*>(all[1].get()), nullptr);
    EXPECT_EQ(DefaultCaptureDrivers(nullptr).size(), 10u);
}

TEST(CaptureWindowTest, DriverDescriptionsAndLifetime) {
    auto fake = std::make_shared<CFakeCaptureDriver>(std::string(150, 'x'));
    auto hidden = std::make_shared<CFakeCaptureDriver>("Hidden");
    hidden->m_bPresent = false;
    CScopedCaptureDrivers drivers({fake, hidden});
    char name[100];
    char version[100];
    EXPECT_EQ(capGetDriverDescriptionA(0, name, 100, version, 100), 1);
    EXPECT_EQ(std::strlen(name), 99u);
    for (int index : {1, 2, 10, -1}) {
        EXPECT_EQ(capGetDriverDescriptionA(index, name, 100, version, 100), 0) << index;
    }

    CCaptureWindow* hWnd =
        capCreateCaptureWindowA("w", WS_CHILD, 0, 0, 160, 120, nullptr, 7, g_clock);
    ASSERT_TRUE(IsWindow(hWnd));
    // Nothing connected: every message answers 0.
    EXPECT_EQ(hWnd->GetVideoFormatSize(), 0u);
    EXPECT_EQ(hWnd->SetPreview(0), 0);
    EXPECT_EQ(hWnd->Device(), nullptr);
    EXPECT_EQ(hWnd->DriverConnect(1), 1); // not described, but it opens
    EXPECT_EQ(hWnd->DriverConnect(0), 0); // one driver per window
    EXPECT_EQ(hidden->m_nOpenDevices, 1);
    bool destroyed = false;
    hWnd->SetDestroyHandler([&] { destroyed = IsWindow(hWnd); });
    DestroyWindow(hWnd);
    EXPECT_TRUE(destroyed); // the handler ran while the window still existed
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(hidden->m_nOpenDevices, 0);
    DestroyWindow(hWnd); // a stale handle is harmless
}

} // namespace
