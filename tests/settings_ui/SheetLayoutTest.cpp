#include "tests/settings_ui/SheetFixture.h"

#include "settings_ui/FilterPage.h"

namespace {

using namespace sheettest;

// The texts each page must show, every one on a control inside the page.
const std::vector<std::vector<QString>> kPageTexts = {
    {"Video Source:", " Camera ", " Resolution ", "640 x 480", "320 x 240", "160 x 120",
     " Bits per Pixel ", "24", "16", "Changes affect all cameras associated to video source",
     "Apply"},
    {"B&&W", "Color", "Red (%)", "Green (%)", "Blue (%)", "Int (%)", " Select Camera Window ",
     "Filtered Output ", " Resolution ", "Apply"},
    {"Motion Detection", "FTP images/log", "e-mail images/log", "Process images/log",
     "Store Images", "Schedule", "Detection time to action (sec)", "Detection Level (%)",
     "Capture Frequency (sec)", "DST  Algorithm", "Von Degner Algorithm", "Image Segmentation",
     "Margin Level (%)"},
    {" Select Date ", "Select Time", "Starting At", "Stopping At", "Delete", " Capture Time/Date "},
    {"Directory:", "Browse", "Naming:", "+ seq# + \"-\" + cam# + \".dib/bmp/jpg\"",
     "Image Extension:", "DIB", "BMP", "JPEG", "Only keep", "images", "last", "first", "Leave",
     "MB on disk drive", "Store Log File (\"log\" + cam# + \".txt/html\")"},
    {" FTP ", "Server:", "Directory:", "Anonymous", "User Name:", "Password:", " e-mail ",
     "From:", "Subject:", "To:", "Cc:", "Use ';' for multiple e-mail addresses"},
    {" Process ", "Program To Execute:", "Browse", "BMP parameter", "DIB parameter",
     "JPG parameter", "log parameter", " Log ", "Time/Date", "Cause", "Camera Number",
     "Detection Position", "Detection Color", "Sequence #", "HTML", "TXT"},
};

class SheetLayoutTest : public SheetTestBase {};

TEST_F(SheetLayoutTest, EveryPageShowsItsControlsInsideItself) {
    CHandTable source;
    for (int row = 0; row < 240; ++row) {
        for (int column = 0; column < 320; ++column) {
            uint8_t* pPixel = source.Bits() + (row * 320 + column) * 3;
            pPixel[0] = uint8_t(column * 255 / 320);
            pPixel[1] = uint8_t(row * 255 / 240);
            pPixel[2] = uint8_t(((row / 40 + column / 40) % 2) * 200);
        }
    }
    WriteCamera([](CCameraSettings& s) {
        s.m_bSchedule = 1;
        s.m_nWindowX0 = 40;
        s.m_nWindowY0 = 30;
        s.m_nWindowX1 = 250;
        s.m_nWindowY1 = 200;
    });
    CCameraSheet sheet(SheetExchangeFile, &source.m_table, m_platform, nullptr);
    sheet.show();

    for (int tab = 0; tab < SheetPageCount; ++tab) {
        ClickTab(sheet, tab);
        QWidget* pPage = sheet.Page(tab);
        ASSERT_TRUE(pPage->isVisible());
        // Every tab title can be read and clicked without scrolling the tab bar.
        for (int other = 0; other < SheetPageCount; ++other) {
            EXPECT_TRUE(sheet.TabBar()->rect().contains(sheet.TabBar()->tabRect(other)))
                << other << " with " << tab << " selected";
        }
        if (auto* pFilter = dynamic_cast<CFilterPage*>(pPage)) {
            pFilter->PreviewTick();
        }
        EXPECT_TRUE(
            sheet.rect().contains(QRect(pPage->mapTo(&sheet, QPoint(0, 0)), pPage->size())));

        const QStringList found = ExpectTextsWhole(pPage, "page " + std::to_string(tab));
        if (tab < int(kPageTexts.size())) {
            for (const QString& text : kPageTexts[tab]) {
                EXPECT_TRUE(found.contains(text)) << tab << " lacks '" << text.toStdString() << "'";
            }
        }
    }
    ClickButton(Button(&sheet, "Cancel"));
}

} // namespace
