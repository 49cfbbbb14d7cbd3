#include "AppFixture.h"

#include <QImage>
#include <QPainter>
#include <climits>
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

    // An unknown depth, no frame.
    CTestFrame eight = MakeFrame(8, 6, 24);
    eight.info.biBitCount = 8;
    EXPECT_FALSE((Draw(eight, Window(0, 0, 8, 6), QSize(8, 6), &drawn), drawn));
    QImage target(8, 6, QImage::Format_RGB32);
    QPainter painter(&target);
    EXPECT_FALSE(DrawCameraPicture(painter, target.rect(), nullptr, nullptr, Window(0, 0, 8, 6)));
}

TEST(ViewDrawing, AnyWindowOfAFileDrawsWithoutOverflow) {
    // Corners as a camera file may hold them, up to the 32-bit limits: the part inside the
    // frame is shown; with nothing of the frame inside, the whole frame (never a stale view).
    constexpr int32_t Low = INT32_MIN;
    constexpr int32_t High = INT32_MAX;
    struct Case {
        CCameraSettings window;
        QPoint firstShown; // frame pixel at the view's top-left corner
        QSize shownSize;
    };
    const Case cases[] = {
        {Window(4, 3, 12, 9), {4, 3}, {4, 3}},          // reaching past the frame
        {Window(Low, Low, High, High), {0, 0}, {8, 6}}, // both limits
        {Window(High, High, Low, Low), {0, 0}, {8, 6}}, // in reverse order
        {Window(Low, 2, 3, High), {0, 2}, {3, 4}},
        {Window(3, 3, 3, 3), {0, 0}, {8, 6}},     // equal corners
        {Window(2, 4, 7, 4), {0, 0}, {8, 6}},     // flat
        {Window(20, 20, 30, 30), {0, 0}, {8, 6}}, // wholly outside
        {Window(Low, Low, Low + 5, Low), {0, 0}, {8, 6}},
    };
    const CTestFrame frame = MakeFrame(8, 6, 24);
    for (const Case& c : cases) {
        const CCameraSettings& w = c.window;
        const std::string name =
            std::to_string(w.m_nWindowX0) + "," + std::to_string(w.m_nWindowY0) + " " +
            std::to_string(w.m_nWindowX1) + "," + std::to_string(w.m_nWindowY1);
        bool drawn = false;
        // One view pixel per frame pixel, so each shown pixel is exact.
        const QImage image = Draw(frame, w, c.shownSize, &drawn);
        ASSERT_TRUE(drawn) << name;
        for (const QPoint at :
             {QPoint(0, 0), QPoint(c.shownSize.width() - 1, c.shownSize.height() - 1)}) {
            EXPECT_TRUE(Near(image.pixelColor(at),
                             TestColour(c.firstShown.x() + at.x(), c.firstShown.y() + at.y()), 1))
                << name;
        }
    }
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

// The four quadrants of the fixture picture, top-left, top-right, bottom-left,
// bottom-right, as the source delivers them.
const QColor QuadrantColours[4] = {QColor(200, 10, 20), QColor(30, 100, 40), QColor(50, 60, 200),
                                   QColor(250, 250, 250)};

class ViewTest : public CAppFixture {
protected:
    // Opens a camera on the pattern source, which this build always has.
    CChildFrame* OpenPatternCamera(const std::string& name, void (*adjust)(CCameraSettings&)) {
        ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
        Start();
        return Frame().OpenDocumentFile(WriteCamera(name, 0, adjust));
    }

    // Opens a camera on an image source that plays one picture of four coloured quadrants.
    CChildFrame* OpenQuadrantCamera(void (*adjust)(CCameraSettings&)) {
        const std::string folder = m_dir.File("pictures");
        std::filesystem::create_directory(folder);
        QImage picture(64, 48, QImage::Format_RGB888);
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            QPainter(&picture).fillRect((quadrant % 2) * 32, (quadrant / 2) * 24, 32, 24,
                                        QuadrantColours[quadrant]);
        }
        EXPECT_TRUE(picture.save(QString::fromStdString(folder + "/a.bmp"), "BMP"));
        ::setenv("OMBRELIX_VIDEO_DRIVERS", ("images:" + folder).c_str(), 1);
        Start();
        return Frame().OpenDocumentFile(WriteCamera("quadrants.cam", 0, adjust));
    }
};

TEST_F(ViewTest, CameraShowsItsFilteredPictureUprightUnderTheTime) {
    CChildFrame* frame = OpenQuadrantCamera([](CCameraSettings& s) {
        s.m_nRedPercent = 0;
        s.m_bMotionDetection = 0;
    });
    ASSERT_NE(frame, nullptr);
    COmbrelixView* view = frame->GetActiveView();
    Run(600);
    ASSERT_NE(view->LastFrame(), nullptr) << "the image source delivered no frame";
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_GT(shot.height(), 40);

    // The time in green at the top.
    int greenOverlay = 0;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 150; ++x) {
            greenOverlay += shot.pixel(x, y) == qRgb(0, 255, 0);
        }
    }
    EXPECT_GT(greenOverlay, 50);
    // Each quadrant where it belongs, with the camera's filter taking the red out.
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const QPoint centre(shot.width() * (1 + 2 * (quadrant % 2)) / 4,
                            shot.height() * (1 + 2 * (quadrant / 2)) / 4);
        QColor expected = QuadrantColours[quadrant];
        expected.setRed(0);
        const QColor got = shot.pixelColor(centre);
        EXPECT_TRUE(Near(got, expected, 8))
            << quadrant << ": " << got.red() << " " << got.green() << " " << got.blue();
    }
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
    ASSERT_NE(frame, nullptr) << "no pattern source";
    Run(2500);
    ASSERT_NE(frame->GetActiveView()->LastFrame(), nullptr)
        << "the pattern source delivered no frame";
    // Counted with the camera at rest, so files, log and number belong to the same events.
    m_pApp->Cameras().Stop(frame->GetActiveView()->Camera());
    int dibFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        dibFiles += entry.path().extension() == ".dib";
    }
    // The first frame against the empty reference, then the square's moves.
    const int events = frame->GetActiveView()->Sequence();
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
