#include "tests/settings_ui/SheetFixture.h"

#include "settings_ui/SourcePage.h"

#include <QRadioButton>

namespace {

using namespace sheettest;

class SourcePageTest : public SheetTestBase {};

TEST_F(SourcePageTest, OneSourceOneEntryAndTheWindowFromItsFormat) {
    CHandTable source;
    CCameraSheet sheet(NewCameraFile, &source.m_table, nullptr);
    sheet.show();
    QComboBox* pCombo = Labelled<QComboBox>(sheet.Page(0), "Video Source:");
    ASSERT_EQ(pCombo->count(), 1);
    EXPECT_EQ(pCombo->itemText(0), "pattern");
    EXPECT_EQ(pCombo->currentIndex(), -1);
    EXPECT_FALSE(Button(sheet.Page(0), "Apply")->isEnabled());

    ChooseFirstSource(sheet);
    const CCameraSettings& r = sheet.Record();
    EXPECT_EQ(source.m_table.m_nSheetSource, 0);
    EXPECT_EQ(sheet.SourcePage()->m_nSource, 0);
    EXPECT_EQ(r.m_nWindowX0, 15);
    EXPECT_EQ(r.m_nWindowY0, 15);
    EXPECT_EQ(r.m_nWindowX1, 320 - 30);
    EXPECT_EQ(r.m_nWindowY1, 240 - 30);
    EXPECT_TRUE(Button(sheet.Page(0), "Apply")->isEnabled());
    EXPECT_TRUE(Button(sheet.Page(0), "320 x 240")->isChecked());
    EXPECT_TRUE(Button(sheet.Page(0), "24")->isChecked());
}

TEST_F(SourcePageTest, ResolutionChangesTheTableButNotTheDevice) {
    CHandTable source;
    CCameraSheet sheet(NewCameraFile, &source.m_table, nullptr);
    sheet.show();
    ChooseFirstSource(sheet);
    ClickButton(Button(sheet.Page(0), "160 x 120"));
    EXPECT_EQ(source.m_table.m_aCurWidth[0], 160);
    EXPECT_EQ(source.m_table.m_aCurHeight[0], 120);
    EXPECT_TRUE(Button(sheet.Page(0), "160 x 120")->isChecked());
    EXPECT_FALSE(Button(sheet.Page(0), "320 x 240")->isChecked());
    // 160 x 120 was recorded at 16 bits only.
    EXPECT_TRUE(Button(sheet.Page(0), "16")->isEnabled());
    EXPECT_FALSE(Button(sheet.Page(0), "24")->isEnabled());
    ClickButton(Button(&sheet, "Cancel"));
    EXPECT_EQ(source.Info().biWidth, 320);
    EXPECT_EQ(source.Info().biHeight, 240);
}

struct ButtonCase {
    std::vector<SheetFormat> formats;
    std::vector<const char*> enabled;
};

TEST_F(SourcePageTest, ButtonsOfferOnlyRecordedFormats) {
    const ButtonCase cases[] = {
        {{{320, 240, 16}, {320, 240, 24}}, {"320 x 240", "16", "24"}},
        {{{160, 120, 24}}, {"160 x 120", "24"}},
        {{{160, 120, 24}, {320, 240, 16}}, {"160 x 120", "320 x 240", "16"}},
        {{{160, 120, 16}, {640, 480, 16}, {640, 480, 24}}, {"160 x 120", "640 x 480", "16", "24"}},
    };
    for (const ButtonCase& c : cases) {
        CHandTable source(c.formats);
        CCameraSheet sheet(NewCameraFile, &source.m_table, nullptr);
        ChooseFirstSource(sheet);
        for (const char* text : {"640 x 480", "320 x 240", "160 x 120", "24", "16"}) {
            const bool expected =
                std::find_if(c.enabled.begin(), c.enabled.end(),
                             [&](const char* e) { return QString(e) == text; }) != c.enabled.end();
            EXPECT_EQ(Button(sheet.Page(0), text)->isEnabled(), expected)
                << text << " of " << c.formats.size() << " formats";
        }
    }
}

TEST_F(SourcePageTest, PreviewShowsTheFrameUpright) {
    for (int bitCount : {24, 16}) {
        CHandTable source({{160, 120, bitCount}});
        // Bottom rows first: the lower half of the picture is blue, the upper half green.
        for (int row = 0; row < 120; ++row) {
            for (int column = 0; column < 160; ++column) {
                const int pixel = row * 160 + column;
                if (bitCount == 24) {
                    source.Bits()[pixel * 3 + (row < 60 ? 0 : 1)] = 255;
                } else {
                    const uint16_t word = row < 60 ? 0x001F : 0x03E0;
                    std::memcpy(source.Bits() + pixel * 2, &word, 2);
                }
            }
        }
        CCameraSheet sheet(NewCameraFile, &source.m_table, nullptr);
        sheet.show();
        ChooseFirstSource(sheet);
        QWidget* pPreview = nullptr;
        for (QWidget* pChild : sheet.Page(0)->findChildren<QWidget*>()) {
            if (pChild->testAttribute(Qt::WA_TransparentForMouseEvents)) {
                pPreview = pChild;
            }
        }
        ASSERT_NE(pPreview, nullptr);
        const QImage image = pPreview->grab().toImage();
        const QColor top = image.pixelColor(image.width() / 2, image.height() / 4);
        const QColor bottom = image.pixelColor(image.width() / 2, image.height() * 3 / 4);
        EXPECT_GT(top.green(), 200) << bitCount;
        EXPECT_LT(top.blue(), 50) << bitCount;
        EXPECT_GT(bottom.blue(), 200) << bitCount;
        EXPECT_LT(bottom.green(), 50) << bitCount;
    }
}

} // namespace
