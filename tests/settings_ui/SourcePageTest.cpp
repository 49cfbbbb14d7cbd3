#include "tests/settings_ui/SheetFixture.h"

#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"
#include "settings_ui/SourcePage.h"
#include "tests/support/FakeCaptureDriver.h"

#include <cstring>
#include <string>

namespace {

using namespace sheettest;

// The fake driver, keeping every format block sent to it as it arrived.
class CBlockRecordingDriver : public CFakeCaptureDriver {
public:
    using CFakeCaptureDriver::CFakeCaptureDriver;

    std::unique_ptr<ICaptureDevice> Open(const IClock& clock) override {
        std::unique_ptr<ICaptureDevice> pDevice = CFakeCaptureDriver::Open(clock);
        return pDevice ? std::make_unique<CDevice>(std::move(pDevice), m_aSentBlocks) : nullptr;
    }

    std::vector<BITMAPINFOHEADER> m_aSentBlocks;

private:
    class CDevice : public ICaptureDevice {
    public:
        CDevice(std::unique_ptr<ICaptureDevice> pInner, std::vector<BITMAPINFOHEADER>& sent)
            : m_pInner(std::move(pInner)), m_sent(sent) {}
        uint32_t FormatSize() override { return m_pInner->FormatSize(); }
        bool GetFormat(void* block, uint32_t size) override {
            return m_pInner->GetFormat(block, size);
        }
        int SetFormat(const void* block, uint32_t size) override {
            if (size >= sizeof(BITMAPINFOHEADER)) {
                BITMAPINFOHEADER header;
                std::memcpy(&header, block, sizeof header);
                m_sent.push_back(header);
            }
            return m_pInner->SetFormat(block, size);
        }
        bool GrabFrame(SDevicePicture& picture) override { return m_pInner->GrabFrame(picture); }
        std::vector<SFrameSize> FrameSizes() override { return m_pInner->FrameSizes(); }

    private:
        std::unique_ptr<ICaptureDevice> m_pInner;
        std::vector<BITMAPINFOHEADER>& m_sent;
    };
};

class SourcePageTest : public SheetTestBase {
protected:
    void SetUp() override {
        SheetTestBase::SetUp();
        Open({{160, 120, 16, 0}, {320, 240, 16, 0}, {320, 240, 24, 0}});
    }

    // Probes a driver that accepts only `accepted` and opens a new camera's sheet on it.
    void Open(const std::vector<SFakeFormat>& accepted) {
        m_pSheet.reset();
        m_pTable.reset(); // only one device can be open
        m_pTable = std::make_unique<CVideoSourceTable>(m_clock, m_diagnostics);
        m_pFake->m_bAcceptsAll = false;
        m_pFake->m_aAccepted = accepted;
        m_pTable->ProbeFormats();
        ASSERT_EQ(m_pTable->SourceCount(), 1);
        m_pSheet =
            std::make_unique<CCameraSheet>(NewCameraFile, m_pTable.get(), m_platform, nullptr);
        m_pSheet->show();
        EXPECT_FALSE(Button(m_pSheet->Page(0), "Apply")->isEnabled());
        ChooseFirstSource(*m_pSheet);
        m_pFake->m_aSentBlocks.clear();
    }

    // The format the device now reports.
    BITMAPINFOHEADER Delivered() const {
        BITMAPINFOHEADER info{};
        EXPECT_TRUE(m_pTable->DeliveredFormat(0, info));
        return info;
    }

    std::shared_ptr<CBlockRecordingDriver> m_pFake =
        std::make_shared<CBlockRecordingDriver>("Fake webcam");
    CScopedCaptureDrivers m_drivers{{m_pFake}};
    CSystemClock m_clock;
    CStandardErrorSink m_diagnostics;
    std::unique_ptr<CVideoSourceTable> m_pTable;
    std::unique_ptr<CCameraSheet> m_pSheet;
};

TEST_F(SourcePageTest, OneSourceOneEntryAndTheWindowFromItsFormat) {
    const CCameraSettings& r = m_pSheet->Record();
    QComboBox* pCombo = Labelled<QComboBox>(m_pSheet->Page(0), "Video Source:");
    ASSERT_EQ(pCombo->count(), 1);
    EXPECT_EQ(pCombo->itemText(0), "Fake webcam");
    EXPECT_TRUE(m_pSheet->OkButton()->isEnabled());
    EXPECT_EQ(m_pTable->SheetSource(), 0);
    EXPECT_EQ(r.m_nVideoSource, 0);
    EXPECT_TRUE(Button(m_pSheet->Page(0), "Apply")->isEnabled());
    EXPECT_TRUE(Button(m_pSheet->Page(0), "320 x 240")->isChecked());
    EXPECT_TRUE(Button(m_pSheet->Page(0), "24")->isChecked());
    EXPECT_EQ(r.m_nWindowX0, 15);
    EXPECT_EQ(r.m_nWindowY0, 15);
    EXPECT_EQ(r.m_nWindowX1, 320 - 30);
    EXPECT_EQ(r.m_nWindowY1, 240 - 30);
}

TEST_F(SourcePageTest, ResolutionWithoutApplyLeavesTheDeviceAlone) {
    ClickButton(Button(m_pSheet->Page(0), "160 x 120"));
    EXPECT_TRUE(Button(m_pSheet->Page(0), "160 x 120")->isChecked());
    EXPECT_FALSE(Button(m_pSheet->Page(0), "320 x 240")->isChecked());
    // 160 x 120 was recorded at 16 bits only.
    EXPECT_TRUE(Button(m_pSheet->Page(0), "16")->isEnabled());
    EXPECT_FALSE(Button(m_pSheet->Page(0), "24")->isEnabled());
    ClickButton(Button(m_pSheet.get(), "Cancel"));
    EXPECT_EQ(m_pTable->CurrentFormat(0).nWidth, 160);
    EXPECT_EQ(m_pTable->CurrentFormat(0).nHeight, 120);
    EXPECT_TRUE(m_pFake->m_aSentBlocks.empty());
    EXPECT_EQ(Delivered().biWidth, 320);
    EXPECT_EQ(m_pFake->Header().biWidth, 320);
}

TEST_F(SourcePageTest, ApplySendsTheFormatWithItsImageSize) {
    ClickButton(Button(m_pSheet->Page(0), "16"));
    EXPECT_TRUE(m_pFake->m_aSentBlocks.empty());
    ClickButton(Button(m_pSheet->Page(0), "Apply"));
    ASSERT_EQ(m_pFake->m_aSentBlocks.size(), 1u);
    const BITMAPINFOHEADER& sent = m_pFake->m_aSentBlocks[0];
    EXPECT_EQ(sent.biWidth, 320);
    EXPECT_EQ(sent.biHeight, 240);
    EXPECT_EQ(sent.biBitCount, 16);
    EXPECT_EQ(sent.biSizeImage, 153600u);
    EXPECT_EQ(Delivered().biBitCount, 16);
}

TEST_F(SourcePageTest, ApplyResetsTheWindowAndRefreshesThePages) {
    ClickButton(Button(m_pSheet->Page(0), "160 x 120"));
    ClickButton(Button(m_pSheet->Page(0), "16"));
    ClickButton(Button(m_pSheet->Page(0), "Apply"));
    const CCameraSettings& r = m_pSheet->Record();
    EXPECT_EQ(r.m_nWindowX1, 160 - 30);
    EXPECT_EQ(r.m_nWindowY1, 120 - 30);
    EXPECT_EQ(Delivered().biWidth, 160);
    // The filtering page shows the new frame and window sizes.
    EXPECT_NE(LabelWithText(m_pSheet->Page(1), "160 x 120"), nullptr);
    EXPECT_NE(LabelWithText(m_pSheet->Page(1), "115 x 75"), nullptr);
}

TEST_F(SourcePageTest, RefusedFormatShowsWhatTheDeviceKept) {
    Open({{160, 120, 16, 0}, {320, 240, 24, 0}});
    QWidget* pPage = m_pSheet->Page(0);
    // 160 x 120 was recorded at 16 bits only, but the depth stays at 24 until chosen.
    ClickButton(Button(pPage, "160 x 120"));
    ClickButton(Button(pPage, "Apply"));
    ASSERT_EQ(m_pFake->m_aSentBlocks.size(), 1u);
    EXPECT_EQ(m_pTable->CurrentFormat(0).nWidth, 320);
    EXPECT_TRUE(Button(pPage, "320 x 240")->isChecked());
    EXPECT_FALSE(Button(pPage, "160 x 120")->isChecked());
    EXPECT_TRUE(Button(pPage, "24")->isChecked());
    EXPECT_TRUE(Button(pPage, "24")->isEnabled());
    EXPECT_FALSE(Button(pPage, "16")->isEnabled());
    EXPECT_EQ(m_pSheet->Record().m_nWindowX1, 320 - 30);
}

struct ButtonCase {
    std::vector<SFakeFormat> accepted;
    std::vector<const char*> enabled;
};

TEST_F(SourcePageTest, ButtonsOfferOnlyRecordedFormats) {
    const ButtonCase cases[] = {
        {{{320, 240, 16, 0}, {320, 240, 24, 0}}, {"320 x 240", "16", "24"}},
        {{{160, 120, 24, 0}}, {"160 x 120", "24"}},
        {{{160, 120, 24, 0}, {320, 240, 16, 0}}, {"160 x 120", "320 x 240", "16"}},
        {{{160, 120, 16, 0}, {640, 480, 16, 0}, {640, 480, 24, 0}},
         {"160 x 120", "640 x 480", "16", "24"}},
    };
    for (const ButtonCase& c : cases) {
        Open(c.accepted);
        CCameraSheet& sheet = *m_pSheet;
        for (const char* text : {"640 x 480", "320 x 240", "160 x 120", "24", "16"}) {
            const bool expected =
                std::find_if(c.enabled.begin(), c.enabled.end(),
                             [&](const char* e) { return QString(e) == text; }) != c.enabled.end();
            EXPECT_EQ(Button(sheet.Page(0), text)->isEnabled(), expected)
                << text << " of " << c.accepted.size() << " formats";
        }
    }
}

TEST_F(SourcePageTest, DeviceSizesBeyondTheFixedOnesGetButtonsOfTheirOwn) {
    m_pFake->m_aFrameSizes = {{1280, 720}, {1920, 1080}, {1918, 1080}, {2560, 1440}};
    Open({{320, 240, 24, 0}, {1280, 720, 16, 0}, {1280, 720, 24, 0}, {1920, 1080, 24, 0}});
    QWidget* pPage = m_pSheet->Page(0);
    // Width not a multiple of 4 and sizes beyond 1920 x 1080 are not offered at all.
    EXPECT_EQ(Button(pPage, "1918 x 1080"), nullptr);
    EXPECT_EQ(Button(pPage, "2560 x 1440"), nullptr);
    ASSERT_NE(Button(pPage, "1280 x 720"), nullptr);
    ASSERT_NE(Button(pPage, "1920 x 1080"), nullptr);
    EXPECT_TRUE(Button(pPage, "1920 x 1080")->isChecked());
    EXPECT_EQ(m_pSheet->Record().m_nWindowX1, 1920 - 30);
    ClickButton(Button(pPage, "1280 x 720"));
    EXPECT_TRUE(Button(pPage, "16")->isEnabled());
    ClickButton(Button(pPage, "16"));
    ClickButton(Button(pPage, "Apply"));
    EXPECT_EQ(Delivered().biWidth, 1280);
    EXPECT_EQ(Delivered().biHeight, 720);
    EXPECT_EQ(Delivered().biBitCount, 16);
    EXPECT_TRUE(Button(pPage, "1280 x 720")->isChecked());
    EXPECT_FALSE(Button(pPage, "1920 x 1080")->isChecked());
}

// A network camera's 640 x 360 is its own size: a button of its own, checked, and not the
// "640 x 480" of a webcam, which stays unchecked and off.
TEST_F(SourcePageTest, ASizeOfAnotherShapeShowsAsItIs) {
    m_pFake->SetFormat(640, 360, 24); // a camera that sends only its own size
    m_pFake->m_aFrameSizes = {{640, 360}};
    Open({{640, 360, 24, 0}});
    QWidget* pPage = m_pSheet->Page(0);
    ASSERT_NE(Button(pPage, "640 x 360"), nullptr);
    EXPECT_TRUE(Button(pPage, "640 x 360")->isChecked());
    EXPECT_TRUE(Button(pPage, "640 x 360")->isEnabled());
    EXPECT_FALSE(Button(pPage, "640 x 480")->isChecked());
    EXPECT_FALSE(Button(pPage, "640 x 480")->isEnabled());
}

class SourcePreviewTest : public SheetTestBase {};

// A wide picture keeps its shape in the 4:3 preview: dark bands above and below it.
TEST_F(SourcePreviewTest, PreviewKeepsTheAspectRatio) {
    CHandTable source({{320, 180, 24}});
    std::fill_n(source.Bits(), 320 * 180 * 3, uint8_t(255));
    CCameraSheet sheet(NewCameraFile, &source.m_table, m_platform, nullptr);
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
    const int x = image.width() / 2;
    const int pictureHeight = image.width() * 180 / 320;
    const int band = (image.height() - pictureHeight) / 2;
    ASSERT_GT(band, 4);
    EXPECT_EQ(image.pixelColor(x, band / 2), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(x, image.height() - 1 - band / 2), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(x, image.height() / 2), QColor(Qt::white));
}

TEST_F(SourcePreviewTest, PreviewShowsTheFrameUpright) {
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
        CCameraSheet sheet(NewCameraFile, &source.m_table, m_platform, nullptr);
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
