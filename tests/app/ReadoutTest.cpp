#include "AppFixture.h"

#include "engine/ShownFrame.h"
#include "settings_ui/ChangeReadout.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <cmath>

namespace {

const QRgb Green = ReadoutBelowLevelColour.rgb();
const QRgb Red = ReadoutAboveLevelColour.rgb();
const QRgb White = ReadoutLevelMarkColour.rgb();

// The contrast ratio of two colours (relative luminance, as accessibility checks count it).
double Contrast(QRgb a, QRgb b) {
    const auto luminance = [](QRgb colour) {
        const auto channel = [](int value) {
            const double v = value / 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
               0.0722 * channel(qBlue(colour));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ReadoutTextTest, ChangedShareWithOneDecimalAndTheLevel) {
    const std::tuple<double, int, const char*> cases[] = {
        {0.0, 5, "changed 0.0 % / level 5 %"},
        {12.345, 10, "changed 12.3 % / level 10 %"},
        {99.96, 0, "changed 100.0 % / level 0 %"},
    };
    for (const auto& [changed, level, text] : cases) {
        EXPECT_EQ(ChangeReadoutText(changed, level), QString::fromLatin1(text));
    }
}

TEST(ReadoutTextTest, BarHasTheLevelInItsMiddle) {
    const std::tuple<double, int, double> cases[] = {
        {5.0, 5, 0.5},  {0.0, 5, 0.0}, {2.5, 5, 0.25}, {10.0, 5, 1.0},
        {80.0, 5, 1.0}, {1.0, 0, 0.5}, {0.5, 1, 0.25}, {-1.0, 5, 0.0},
    };
    for (const auto& [changed, level, fill] : cases) {
        EXPECT_DOUBLE_EQ(ReadoutBarFill(changed, level), fill) << changed << " " << level;
    }
}

// Counts the pixels of one colour in a row of image between x0 and x1.
int CountInRow(const QImage& image, int y, int x0, int x1, QRgb colour) {
    int count = 0;
    for (int x = x0; x < x1 && x < image.width(); ++x) {
        count += image.pixel(x, y) == colour;
    }
    return count;
}

// Where the bar lies for a readout drawn into a 320 x 240 image with font.
QRect BarOf(const QFont& font, const CShownFrame& frame, int height) {
    const QFontMetrics metrics(font);
    const int textWidth = metrics
                              .size(Qt::TextSingleLine,
                                    ChangeReadoutText(frame.dChangedPercent, frame.nDetectionLevel))
                              .width();
    return QRect(textWidth + ReadoutBarGap, height - metrics.height() + 1, ReadoutBarWidth,
                 metrics.height() - 2);
}

TEST(ReadoutTextTest, DrawnAtTheBottomRedForMotionElseGreenReadableOnAnyPicture) {
    QFont font(QStringLiteral("Monospace"));
    font.setPixelSize(12);
    struct CCase {
        double dChanged;
        int nLevel;
        bool bMotion;
        QRgb colour;
    };
    const CCase cases[] = {{2.5, 5, false, Green}, {7.5, 5, true, Red}, {40.0, 5, true, Red}};
    // Over a picture as red as the red text, and over a white one.
    for (const CCase& c : cases) {
        for (const QColor picture : {QColor(255, 0, 0), QColor(255, 255, 255), QColor(0, 0, 0)}) {
            SCOPED_TRACE(picture.name().toStdString());
            CShownFrame frame;
            frame.dChangedPercent = c.dChanged;
            frame.nDetectionLevel = c.nLevel;
            frame.bMotion = c.bMotion;
            QImage image(320, 240, QImage::Format_RGB32);
            image.fill(picture);
            QPainter painter(&image);
            DrawChangeReadout(painter, image.rect(), font, frame);
            painter.end();

            const QRect bar = BarOf(font, frame, image.height());
            const int middle = bar.center().y();
            // Filled from the left by the share, the level marked in the middle.
            const int filled = CountInRow(image, middle, bar.left() + 1, bar.right(), c.colour);
            const int expected =
                static_cast<int>(ReadoutBarFill(c.dChanged, c.nLevel) * bar.width());
            EXPECT_NEAR(filled, expected, 3) << c.dChanged;
            EXPECT_EQ(image.pixel(bar.left() + bar.width() / 2, middle), White) << c.dChanged;
            // The text in the same colour, nothing above the readout's line.
            EXPECT_GT(CountInRow(image, middle, 0, bar.left() - ReadoutBarGap, c.colour), 0);
            for (int y = 0; y < bar.top() - 2; ++y) {
                ASSERT_EQ(CountInRow(image, y, 0, image.width(), c.colour), 0) << y;
            }
            // The text and the bar at 4.5:1 at least on the backing drawn behind them.
            const QRgb backing = image.pixel(bar.left() - ReadoutBarGap / 2, middle);
            EXPECT_EQ(backing, ReadoutBacking.rgb());
            EXPECT_GE(Contrast(c.colour, backing), 4.5);
        }
    }
}

// The camera's window shows the readout of the worker's last tick, here over the moving
// pattern at level 0: red when the tick counts as motion, green with motion detection off.
class ReadoutTest : public CAppFixture {
protected:
    void CheckReadout(int32_t bMotionDetection, QRgb colour) {
        ::setenv("OMBRELIX_VIDEO_DRIVERS", "pattern", 1);
        Start();
        CChildFrame* frame =
            Frame().OpenDocumentFile(WriteCamera("yard.cam", 0, [=](CCameraSettings& s) {
                s.m_nDetectionLevel = 0;
                s.m_bMotionDetection = bMotionDetection;
            }));
        ASSERT_NE(frame, nullptr);
        COmbrelixView* view = frame->GetActiveView();
        // The first tick compares with an empty reference (all changed); later ones see the
        // moving square only.
        ASSERT_TRUE(RunUntil([&] {
            const ShownFramePtr last = view->LastFrame();
            return last && last->dChangedPercent > 0 && last->dChangedPercent < 100;
        }));
        const ShownFramePtr shown = view->LastFrame();
        EXPECT_EQ(shown->nDetectionLevel, 0);
        EXPECT_EQ(shown->bMotion, bMotionDetection == 1);

        const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int pixels = 0;
        for (int y = shot.height() - 10; y < shot.height(); ++y) {
            pixels += CountInRow(shot, y, 0, shot.width() / 2, colour);
        }
        EXPECT_GT(pixels, 40) << "the readout at the bottom";
    }
};

TEST_F(ReadoutTest, MotionTickShowsRed) {
    CheckReadout(1, Red);
}

TEST_F(ReadoutTest, WithoutMotionDetectionTheReadoutStaysGreen) {
    CheckReadout(0, Green);
}

} // namespace
