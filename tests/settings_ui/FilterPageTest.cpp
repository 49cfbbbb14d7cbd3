#include "tests/settings_ui/SheetFixture.h"

#include "settings_ui/FilterPage.h"

#include <algorithm>

namespace {

using namespace sheettest;

class FilterPageTest : public SheetPageTestBase {
protected:
    void SetUp() override {
        SheetPageTestBase::SetUp();
        OpenOnTab(1);
        m_pPage = static_cast<CFilterPage*>(m_pSheet->Page(1));
    }

    // Delivers a mouse event where the user would: to the widget under the point, from
    // which it travels up to the page.
    void Mouse(QTest::MouseAction action, QPoint point) {
        QWidget* pTarget = m_pPage->childAt(point);
        if (!pTarget) {
            pTarget = m_pPage;
        }
        const QPoint local = pTarget->mapFrom(m_pPage, point);
        if (action == QTest::MouseMove) {
            QTest::mouseMove(pTarget, local);
        } else {
            QTest::mouseEvent(action, pTarget, Qt::LeftButton, {}, local);
        }
    }

    CFilterPage* m_pPage = nullptr;
};

TEST_F(FilterPageTest, PercentagesAreClampedAndWrittenBack) {
    TypeInto(Labelled(m_pPage, "Red (%)"), "250");
    TypeInto(Labelled(m_pPage, "Green (%)"), "abc");
    TypeInto(Labelled(m_pPage, "Blue (%)"), "-5");
    TypeInto(Labelled(m_pPage, "Int (%)"), "  7x");
    ClickTab(*m_pSheet, 2);
    const CCameraSettings& r = m_pSheet->Record();
    EXPECT_EQ(r.m_nRedPercent, 200);
    EXPECT_EQ(r.m_nGreenPercent, 0);
    EXPECT_EQ(r.m_nBluePercent, 0);
    EXPECT_EQ(r.m_nIntensityPercent, 7);
    EXPECT_EQ(Labelled(m_pPage, "Red (%)")->text(), "200");
    EXPECT_EQ(Labelled(m_pPage, "Green (%)")->text(), "0");
    EXPECT_EQ(Labelled(m_pPage, "Int (%)")->text(), "7");
}

TEST_F(FilterPageTest, BlackAndWhiteDisablesTheColoursButKeepsThem) {
    TypeInto(Labelled(m_pPage, "Red (%)"), "150");
    ClickButton(Button(m_pPage, "B&&W"));
    const CCameraSettings& r = m_pSheet->Record();
    EXPECT_EQ(r.m_bBlackWhite, 1);
    EXPECT_TRUE(Button(m_pPage, "B&&W")->isChecked());
    EXPECT_FALSE(Button(m_pPage, "Color")->isChecked());
    for (const char* label : {"Red (%)", "Green (%)", "Blue (%)"}) {
        EXPECT_FALSE(Labelled(m_pPage, label)->isEnabled()) << label;
    }
    EXPECT_TRUE(Labelled(m_pPage, "Int (%)")->isEnabled());
    EXPECT_EQ(r.m_nRedPercent, 150);
    ClickTab(*m_pSheet, 2);
    ClickTab(*m_pSheet, 1);
    EXPECT_EQ(r.m_nRedPercent, 150);
    EXPECT_EQ(Labelled(m_pPage, "Red (%)")->text(), "150");
    ClickButton(Button(m_pPage, "Color"));
    EXPECT_EQ(r.m_bBlackWhite, 0);
    EXPECT_TRUE(Labelled(m_pPage, "Red (%)")->isEnabled());
}

TEST_F(FilterPageTest, RightToLeftDragGivesAPositiveSize) {
    const QRect area = m_pPage->LeftPreviewArea();
    const QPoint from(area.x() + area.width() * 3 / 4, area.y() + area.height() * 3 / 4);
    const QPoint to(area.x() + area.width() / 4, area.y() + area.height() / 4);
    Mouse(QTest::MousePress, from);
    Mouse(QTest::MouseMove, to);
    // A move off the preview keeps the corner where it was.
    const CCameraSettings dragged = m_pSheet->Record();
    Mouse(QTest::MouseMove, QPoint(area.x() + area.width() + 5, area.y() + 5));
    EXPECT_EQ(m_pSheet->Record().m_nWindowX1, dragged.m_nWindowX1);
    EXPECT_EQ(m_pSheet->Record().m_nWindowY1, dragged.m_nWindowY1);
    Mouse(QTest::MouseRelease, to);
    // The drag has ended: a later move changes nothing.
    const CCameraSettings released = m_pSheet->Record();
    Mouse(QTest::MouseMove, area.center());
    EXPECT_EQ(m_pSheet->Record().m_nWindowX1, released.m_nWindowX1);
    EXPECT_EQ(m_pSheet->Record().m_nWindowY1, released.m_nWindowY1);

    const CCameraSettings& r = m_pSheet->Record();
    EXPECT_EQ(r.m_nWindowX0, int(320.0 * (from.x() - area.x()) / area.width()));
    EXPECT_EQ(r.m_nWindowY0, int(240.0 * (from.y() - area.y()) / area.height()));
    EXPECT_EQ(r.m_nWindowX1, int(320.0 * (to.x() - area.x()) / area.width()));
    EXPECT_EQ(r.m_nWindowY1, int(240.0 * (to.y() - area.y()) / area.height()));
    EXPECT_LT(r.m_nWindowX1, r.m_nWindowX0);
    EXPECT_LT(r.m_nWindowY1, r.m_nWindowY0);
    const QString size =
        QString::asprintf("%d x %d", r.m_nWindowX0 - r.m_nWindowX1, r.m_nWindowY0 - r.m_nWindowY1);
    EXPECT_NE(LabelWithText(m_pPage, size), nullptr) << size.toStdString();
}

TEST_F(FilterPageTest, AFlatOrEmptyDragKeepsTheWindowItHad) {
    const QRect area = m_pPage->LeftPreviewArea();
    const QPoint start(area.x() + area.width() / 2, area.y() + area.height() / 3);
    const struct {
        const char* name;
        QPoint end;
    } drags[] = {
        {"flat", start + QPoint(area.width() / 3, 0)},
        {"thin", start + QPoint(0, area.height() / 3)},
        {"a click", start},
    };
    const CCameraSettings before = m_pSheet->Record();
    for (const auto& drag : drags) {
        Mouse(QTest::MousePress, start);
        Mouse(QTest::MouseMove, drag.end);
        Mouse(QTest::MouseRelease, drag.end);
        // Refused, and ended: a later move changes nothing either.
        Mouse(QTest::MouseMove, start + QPoint(area.width() / 4, area.height() / 4));
        const CCameraSettings& r = m_pSheet->Record();
        EXPECT_EQ(r.m_nWindowX0, before.m_nWindowX0) << drag.name;
        EXPECT_EQ(r.m_nWindowY0, before.m_nWindowY0) << drag.name;
        EXPECT_EQ(r.m_nWindowX1, before.m_nWindowX1) << drag.name;
        EXPECT_EQ(r.m_nWindowY1, before.m_nWindowY1) << drag.name;
    }
    // A drag with an area is taken.
    Mouse(QTest::MousePress, start);
    Mouse(QTest::MouseMove, start + QPoint(10, 10));
    Mouse(QTest::MouseRelease, start + QPoint(10, 10));
    EXPECT_NE(m_pSheet->Record().m_nWindowX1, before.m_nWindowX1);
}

TEST_F(FilterPageTest, PressOnThePreviewEdgeStartsNothing) {
    const QRect area = m_pPage->LeftPreviewArea();
    const CCameraSettings before = m_pSheet->Record();
    for (QPoint edge : {area.topLeft(), QPoint(area.x(), area.center().y()),
                        QPoint(area.x() + area.width(), area.center().y()),
                        QPoint(area.center().x(), area.y() + area.height())}) {
        Mouse(QTest::MousePress, edge);
        Mouse(QTest::MouseMove, area.center()); // no drag started: nothing follows the mouse
        Mouse(QTest::MouseRelease, area.center());
    }
    EXPECT_EQ(m_pSheet->Record().m_nWindowX0, before.m_nWindowX0);
    EXPECT_EQ(m_pSheet->Record().m_nWindowY0, before.m_nWindowY0);
    EXPECT_EQ(m_pSheet->Record().m_nWindowX1, before.m_nWindowX1);
    EXPECT_EQ(m_pSheet->Record().m_nWindowY1, before.m_nWindowY1);
}

TEST_F(FilterPageTest, WindowBlinksRedTwiceThenBlueTwice) {
    QString seen;
    for (int tick = 0; tick < 8; ++tick) {
        m_pPage->PreviewTick();
        seen += m_pPage->WindowPenColor() == Qt::red ? 'R' : 'B';
    }
    EXPECT_EQ(seen, "RRBBRRBB");
}

TEST_F(FilterPageTest, RightPreviewShowsTheWindowUpright) {
    // Upper half of the picture green, lower half blue (rows bottom first).
    for (int row = 0; row < 240; ++row) {
        for (int column = 0; column < 320; ++column) {
            uint8_t* pPixel = m_source.Bits() + (row * 320 + column) * 3;
            pPixel[row < 120 ? 0 : 1] = 255;
        }
    }
    CCameraSettings& r = m_pSheet->Record();
    for (auto [y0, y1, green] : {std::tuple{10, 100, true}, std::tuple{230, 130, false}}) {
        r.m_nWindowX0 = 20;
        r.m_nWindowX1 = 300;
        r.m_nWindowY0 = y0;
        r.m_nWindowY1 = y1;
        m_pPage->PreviewTick();
        const QImage image = m_pPage->grab(m_pPage->RightPreviewArea()).toImage();
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        EXPECT_EQ(centre.green() > 200, green) << y0;
        EXPECT_EQ(centre.blue() > 200, !green) << y0;
    }
}

TEST_F(FilterPageTest, RightPreviewIsFiltered) {
    for (int pixel = 0; pixel < 320 * 240; ++pixel) {
        m_source.Bits()[pixel * 3 + 2] = 200; // red
    }
    auto centre = [this] {
        m_pPage->PreviewTick();
        const QImage image = m_pPage->grab(m_pPage->RightPreviewArea()).toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    EXPECT_GT(centre().red(), 150);
    TypeInto(Labelled(m_pPage, "Red (%)"), "0");
    ClickButton(Button(m_pPage, "Apply"));
    EXPECT_LT(centre().red(), 30);
    TypeInto(Labelled(m_pPage, "Red (%)"), "100");
    ClickButton(Button(m_pPage, "Apply"));
    ClickButton(Button(m_pPage, "B&&W"));
    const QColor grey = centre();
    EXPECT_GT(grey.red(), 0);
    EXPECT_NEAR(grey.red(), grey.green(), 8);
    EXPECT_NEAR(grey.red(), grey.blue(), 8);
    // The frame itself is left as it was: only the page's copy is filtered.
    EXPECT_EQ(m_source.Bits()[2], 200);
    EXPECT_EQ(m_source.Bits()[1], 0);
}

// In mask mode a drag adds a rectangle to the extension key "mask" in the window's
// coordinates, leaves the window alone and shades the rectangle on both previews.
TEST_F(FilterPageTest, PaintedMaskIsKeptShadedAndCleared) {
    std::fill(m_source.Bits(), m_source.Bits() + 320 * 240 * 3, uint8_t(200));
    CCameraSettings& r = m_pSheet->Record();
    r.m_nWindowX0 = 0;
    r.m_nWindowY0 = 0;
    r.m_nWindowX1 = 320;
    r.m_nWindowY1 = 240;
    const CCameraSettings before = r;
    ClickButton(Button(m_pPage, "Paint mask"));
    const QRect area = m_pPage->LeftPreviewArea();
    const auto at = [&](int x, int y) {
        return QPoint(area.x() + area.width() * x / 8, area.y() + area.height() * y / 8);
    };
    const auto frameX = [&](QPoint p) { return int(320.0 * (p.x() - area.x()) / area.width()); };
    const auto frameY = [&](QPoint p) { return int(240.0 * (p.y() - area.y()) / area.height()); };
    std::string expected;
    for (const auto& [from, to] : {std::pair{at(1, 1), at(3, 3)}, std::pair{at(7, 7), at(5, 6)}}) {
        Mouse(QTest::MousePress, from);
        Mouse(QTest::MouseMove, to);
        Mouse(QTest::MouseRelease, to);
        expected += (expected.empty() ? "" : ";") + std::to_string(frameX(from)) + "," +
                    std::to_string(frameY(from)) + "," + std::to_string(frameX(to)) + "," +
                    std::to_string(frameY(to));
    }
    EXPECT_EQ(r.Extension("mask"), expected);
    EXPECT_EQ(r.m_nWindowX0, before.m_nWindowX0);
    EXPECT_EQ(r.m_nWindowX1, before.m_nWindowX1);
    EXPECT_EQ(r.m_nWindowY1, before.m_nWindowY1);

    m_pPage->PreviewTick();
    for (const QRect preview : {m_pPage->LeftPreviewArea(), m_pPage->RightPreviewArea()}) {
        const QImage image = m_pPage->grab(preview).toImage();
        const int inside = image.pixelColor(image.width() / 4, image.height() / 4).red();
        const int outside = image.pixelColor(image.width() / 2, image.height() * 7 / 8).red();
        EXPECT_LT(inside, outside - 80) << preview.x();
    }

    ClickButton(Button(m_pPage, "Clear mask"));
    EXPECT_EQ(r.Extension("mask"), "");
    EXPECT_TRUE(std::none_of(r.m_aExtension.begin(), r.m_aExtension.end(),
                             [](const auto& entry) { return entry.first == "mask"; }));
}

// With flapping regions ignored (ticked on the Trigger page) the previews tint the cells that
// flap now: a patch that flickers on every tick while the rest of the picture stays still is
// marked, counted in the note beside the mask buttons, and nothing else is; without the key
// no cell is.
TEST_F(FilterPageTest, FlappingCellsAreTintedInThePreview) {
    std::fill(m_source.Bits(), m_source.Bits() + 320 * 240 * 3, uint8_t(100));
    CCameraSettings& r = m_pSheet->Record();
    r.m_nWindowX0 = 0;
    r.m_nWindowY0 = 0;
    r.m_nWindowX1 = 320;
    r.m_nWindowY1 = 240;
    // A 32-pixel square, stored rows 64 to 95 (shown rows 144 to 175), columns 64 to 95.
    const auto flicker = [&](uint8_t level) {
        for (int row = 64; row < 96; ++row) {
            std::fill_n(m_source.Bits() + (row * 320 + 64) * 3, 32 * 3, level);
        }
    };
    for (int tick = 0; tick < 12; ++tick) {
        flicker(tick % 2 == 0 ? 200 : 50);
        m_pPage->PreviewTick();
    }
    EXPECT_TRUE(m_pPage->FlappingCells().empty()) << "only with flap=1";

    ClickTab(*m_pSheet, 2);
    ClickButton(Button(m_pSheet->Page(2), "Ignore flapping regions"));
    ClickTab(*m_pSheet, 1);
    EXPECT_EQ(r.Extension("flap"), "1");
    for (int tick = 0; tick < 12; ++tick) {
        flicker(tick % 2 == 0 ? 200 : 50);
        m_pPage->PreviewTick();
    }
    const std::vector<CMaskRect> cells = m_pPage->FlappingCells();
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_LE(cells[0].x0, 80);
    EXPECT_GE(cells[0].x1, 80);
    EXPECT_LE(cells[0].y0, 160);
    EXPECT_GE(cells[0].y1, 160);
    EXPECT_NE(LabelWithText(m_pPage, "Flapping cells: 1"), nullptr);

    // Tinted (red and blue over green) in the cell, grey beside it, in both previews.
    for (const QRect preview : {m_pPage->LeftPreviewArea(), m_pPage->RightPreviewArea()}) {
        const QImage image = m_pPage->grab(preview).toImage();
        const QColor cell = image.pixelColor(image.width() * 80 / 320, image.height() * 160 / 240);
        const QColor still =
            image.pixelColor(image.width() * 240 / 320, image.height() * 160 / 240);
        EXPECT_GT(cell.red() - cell.green(), 40) << preview.x();
        EXPECT_NEAR(still.red(), still.green(), 8) << preview.x();
    }
}

TEST(FilterPageNoSource, MouseDoesNothing) {
    CHandTable source;
    CCameraSettings record;
    FillNewCameraDefaults(record, "/tmp");
    CFilterPage page(&record, &source.m_table, nullptr, nullptr);
    page.show();
    const QRect area = page.LeftPreviewArea();
    const CCameraSettings before = record;
    QTest::mousePress(&page, Qt::LeftButton, {}, area.center());
    QTest::mouseMove(&page, area.center() + QPoint(20, 20));
    QTest::mouseRelease(&page, Qt::LeftButton, {}, area.center() + QPoint(20, 20));
    EXPECT_EQ(record.m_nWindowX0, before.m_nWindowX0);
    EXPECT_EQ(record.m_nWindowX1, before.m_nWindowX1);
    EXPECT_EQ(record.m_nWindowY1, before.m_nWindowY1);
    EXPECT_FALSE(Button(&page, "Apply")->isEnabled());
}

} // namespace
