#include "AppFixture.h"

#include "app/SplashWnd.h"

#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <cstring>
#include <vector>

namespace {

// A frame as the capture layer delivers it: header, then packed rows, bottom row first.
struct CTestFrame {
    BITMAPINFOHEADER info{};
    std::vector<uint8_t> bits;

    CTestFrame(int width, int height, int bitCount) {
        info.biSize = sizeof info;
        info.biWidth = width;
        info.biHeight = height;
        info.biPlanes = 1;
        info.biBitCount = static_cast<uint16_t>(bitCount);
        bits.assign(static_cast<size_t>(width) * std::abs(height) * bitCount / 8, 0);
    }
    // Sets the pixel in displayed coordinates (row 0 at the top).
    void Set(int x, int displayedRow, QColor colour) {
        const int height = std::abs(info.biHeight);
        const int row = info.biHeight > 0 ? height - 1 - displayedRow : displayedRow;
        const size_t offset = (static_cast<size_t>(row) * info.biWidth + x) * info.biBitCount / 8;
        if (info.biBitCount == 24) {
            bits[offset] = static_cast<uint8_t>(colour.blue());
            bits[offset + 1] = static_cast<uint8_t>(colour.green());
            bits[offset + 2] = static_cast<uint8_t>(colour.red());
        } else {
            const uint16_t word = static_cast<uint16_t>(
                ((colour.red() >> 3) << 10) | ((colour.green() >> 3) << 5) | (colour.blue() >> 3));
            std::memcpy(&bits[offset], &word, 2);
        }
    }
};

QColor TestColour(int x, int y) {
    return QColor(x * 30 % 256, y * 60 % 256, (x + y) * 20 % 256);
}

CTestFrame MakeFrame(int width, int height, int bitCount) {
    CTestFrame frame(width, height, bitCount);
    for (int y = 0; y < std::abs(height); ++y) {
        for (int x = 0; x < width; ++x) {
            frame.Set(x, y, TestColour(x, y));
        }
    }
    return frame;
}

CCameraSettings Window(int x0, int y0, int x1, int y1) {
    CCameraSettings settings;
    settings.m_nWindowX0 = x0;
    settings.m_nWindowY0 = y0;
    settings.m_nWindowX1 = x1;
    settings.m_nWindowY1 = y1;
    return settings;
}

QImage Draw(const CTestFrame& frame, const CCameraSettings& settings, QSize size, bool* drawn) {
    QImage target(size, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter painter(&target);
    *drawn = DrawCameraPicture(painter, target.rect(), &frame.info, frame.bits.data(), settings);
    return target;
}

bool Near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(ViewDrawing, WholeFrameShownUprightAtOneToOne) {
    for (int height : {6, -6}) { // bottom-up and top-down frames
        const CTestFrame frame = MakeFrame(8, height, 24);
        bool drawn = false;
        const QImage image = Draw(frame, Window(0, 0, 8, 6), QSize(8, 6), &drawn);
        ASSERT_TRUE(drawn);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 8; ++x) {
                EXPECT_TRUE(Near(image.pixelColor(x, y), TestColour(x, y), 1))
                    << height << " at " << x << "," << y;
            }
        }
    }
}

TEST(ViewDrawing, SelectedWindowStretchedWhicheverCornerComesFirst) {
    const CTestFrame frame = MakeFrame(8, 6, 24);
    for (const CCameraSettings& settings :
         {Window(2, 1, 6, 4), Window(6, 4, 2, 1), Window(2, 4, 6, 1)}) {
        bool drawn = false;
        const QImage image = Draw(frame, settings, QSize(4, 3), &drawn);
        ASSERT_TRUE(drawn);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                EXPECT_TRUE(Near(image.pixelColor(x, y), TestColour(x + 2, y + 1), 1))
                    << x << "," << y;
            }
        }
    }
    // Stretched twice as large, each source pixel covers a 2 x 2 block (smoothly).
    const CTestFrame flat = [] {
        CTestFrame f(4, 4, 24);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                f.Set(x, y, x < 2 ? QColor(200, 0, 0) : QColor(0, 0, 200));
            }
        }
        return f;
    }();
    bool drawn = false;
    const QImage big = Draw(flat, Window(0, 0, 4, 4), QSize(8, 8), &drawn);
    EXPECT_TRUE(Near(big.pixelColor(0, 0), QColor(200, 0, 0), 2));
    EXPECT_TRUE(Near(big.pixelColor(7, 7), QColor(0, 0, 200), 2));
}

TEST(ViewDrawing, SixteenBitFramesAndFramesThatCannotBeDrawn) {
    const CTestFrame frame = MakeFrame(8, 6, 16);
    bool drawn = false;
    const QImage image = Draw(frame, Window(0, 0, 8, 6), QSize(8, 6), &drawn);
    ASSERT_TRUE(drawn);
    const QColor expected = TestColour(5, 2);
    const QColor got = image.pixelColor(5, 2);
    EXPECT_TRUE(Near(got, expected, 8)) << got.red() << " " << got.green() << " " << got.blue();

    // Equal corners, a window wholly outside the frame, an unknown depth, no frame.
    EXPECT_FALSE((Draw(frame, Window(3, 3, 3, 3), QSize(8, 6), &drawn), drawn));
    EXPECT_FALSE((Draw(frame, Window(20, 20, 30, 30), QSize(8, 6), &drawn), drawn));
    CTestFrame eight = MakeFrame(8, 6, 24);
    eight.info.biBitCount = 8;
    EXPECT_FALSE((Draw(eight, Window(0, 0, 8, 6), QSize(8, 6), &drawn), drawn));
    QImage target(8, 6, QImage::Format_RGB32);
    QPainter painter(&target);
    EXPECT_FALSE(DrawCameraPicture(painter, target.rect(), nullptr, nullptr, Window(0, 0, 8, 6)));
    // A window reaching past the frame shows the part inside it.
    const QImage clipped = Draw(MakeFrame(8, 6, 24), Window(4, 3, 12, 9), QSize(4, 3), &drawn);
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(Near(clipped.pixelColor(0, 0), TestColour(4, 3), 1));
}

TEST(ViewDrawing, TimeOverlayTextAndColour) {
    std::tm local{};
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_mon = 11; // December
    local.tm_mday = 6;
    local.tm_year = 2001 - 1900;
    EXPECT_EQ(OverlayText(local), QStringLiteral("14:05:09 - 12-06-2001"));

    QImage image(320, 40, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    DrawTimeOverlay(painter, local);
    painter.end();
    int green = 0;
    int right = 0;
    int bottom = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (pixel == qRgb(0, 0, 0)) {
                continue;
            }
            EXPECT_EQ(pixel, qRgb(0, 255, 0)) << x << "," << y; // no background, no blending
            ++green;
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    EXPECT_GT(green, 50);
    EXPECT_LT(bottom, 14);
    // Characters as wide as they are high: 21 characters of about 9 pixels.
    EXPECT_GT(right, 120);
}

class ViewTest : public CAppFixture {
protected:
    // Opens a camera on the pattern source; null while there is no such source.
    CChildFrame* OpenPatternCamera(const std::string& name, void (*adjust)(CCameraSettings&)) {
        ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
        COmbrelixApp& app = Start();
        if (app.m_nVideoSources < 1) {
            return nullptr;
        }
        CCameraSettings settings;
        FillNewCameraDefaults(settings, m_dir.Path());
        settings.m_nVideoSource = 0;
        settings.m_nWindowX0 = 0;
        settings.m_nWindowY0 = 0;
        settings.m_nWindowX1 = 640;
        settings.m_nWindowY1 = 480;
        adjust(settings);
        EXPECT_TRUE(WriteCameraFile(settings, m_dir.File(name)));
        return Frame().OpenDocumentFile(QString::fromStdString(m_dir.File(name)));
    }
};

TEST_F(ViewTest, PatternCameraRendersTheFilteredFrameWithTheTime) {
    CChildFrame* frame = OpenPatternCamera("red-off.cam", [](CCameraSettings& s) {
        s.m_nRedPercent = 0;
        s.m_bMotionDetection = 0;
    });
    if (!frame) {
        GTEST_SKIP() << "no pattern video source: the capture layer is not on this branch";
    }
    COmbrelixView* view = frame->GetActiveView();
    Wait(600);
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (!view->Engine().FrameInfo()) {
        GTEST_SKIP() << "the camera engine delivers no frame on this branch";
    }
    QDir().mkpath(QStringLiteral(OMBRELIX_BINARY_DIR "/artifacts/app"));
    EXPECT_TRUE(shot.save(QStringLiteral(OMBRELIX_BINARY_DIR "/artifacts/app/camera_view.png")));
    // The main window as the user sees it after "Click here to continue".
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(10, 275), QPointF(10, 275), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Frame().m_pSplash, &click);
    EXPECT_EQ(Frame().m_bSplashShown, 0);
    Frame().grab().save(QStringLiteral(OMBRELIX_BINARY_DIR "/artifacts/app/main_window.png"));

    // The same work bits drawn again give the picture below the time overlay.
    QImage expected(shot.size(), QImage::Format_RGB32);
    expected.fill(Qt::black);
    QPainter painter(&expected);
    ASSERT_TRUE(DrawCameraPicture(painter, expected.rect(), view->Engine().FrameInfo(),
                                  view->Engine().m_pWorkBits.data(), *view->GetDocument()));
    painter.end();
    int greenOverlay = 0;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 150; ++x) {
            greenOverlay += shot.pixel(x, y) == qRgb(0, 255, 0);
        }
    }
    EXPECT_GT(greenOverlay, 50);
    int differing = 0;
    int red = 0;
    for (int y = 14; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            differing += shot.pixel(x, y) != expected.pixel(x, y);
            red = std::max(red, qRed(shot.pixel(x, y)));
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(red, 0); // the camera's filter takes the red out
}

TEST_F(ViewTest, PatternCameraFiresMotionEventsAndWritesFilesAndLog) {
    CChildFrame* frame = OpenPatternCamera("motion.cam", [](CCameraSettings& s) {
        s.m_bMotionDetection = 1;
        s.m_bMotionStore = 1;
        s.m_bSaveDib = 1;
        s.m_bStoreLog = 1;
        s.m_bLogTxt = 1;
        s.m_nDetectionLevel = 1; // the moving square changes about 2 % of the frame
    });
    if (!frame) {
        GTEST_SKIP() << "no pattern video source: the capture layer is not on this branch";
    }
    Wait(2500);
    if (!frame->GetActiveView()->Engine().FrameInfo()) {
        GTEST_SKIP() << "the camera engine delivers no frame on this branch";
    }
    int dibFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        dibFiles += entry.path().extension() == ".dib";
    }
    // The first frame against the empty reference, then the square's moves.
    const int events = frame->GetActiveView()->Engine().m_nSequence;
    EXPECT_GE(events, 3);
    EXPECT_EQ(dibFiles, events);
    const std::string log = ReadWholeFile(m_dir.File("log.txt"));
    int logged = 0;
    for (size_t at = log.find("detect."); at != std::string::npos;
         at = log.find("detect.", at + 1)) {
        ++logged;
    }
    EXPECT_EQ(logged, events) << log;
}
