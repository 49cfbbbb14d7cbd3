#include "tests/QtChild.h"
#include "tests/settings_ui/SheetFixture.h"

#include "settings_ui/FilterPage.h"
#include "settings_ui/InternetPage.h"
#include "settings_ui/ProcessPage.h"
#include "settings_ui/SchedulePage.h"
#include "settings_ui/SourcePage.h"
#include "settings_ui/StorePage.h"
#include "settings_ui/TriggerPage.h"

#include <QCheckBox>
#include <QPushButton>

namespace {

using namespace sheettest;

class SheetTest : public SheetTestBase {
protected:
    CHandTable m_source;
};

int VisiblePages(const CCameraSheet& sheet) {
    int count = 0;
    for (int tab = 0; tab < SheetPageCount; ++tab) {
        count += sheet.Page(tab)->isVisible() ? 1 : 0;
    }
    return count;
}

TEST_F(SheetTest, NewCameraNeedsASourceAndCancelWritesNothing) {
    WriteWholeFile(SheetExchangeFile, "earlier sheet\n");
    m_source.m_table.m_nSheetSource = 0; // left over from an earlier sheet
    CCameraSheet sheet(NewCameraFile, &m_source.m_table, m_platform, nullptr);
    sheet.show();
    EXPECT_EQ(sheet.windowTitle(), "New Camera Capture");
    EXPECT_EQ(m_source.m_table.m_nSheetSource, NoVideoSource);
    EXPECT_FALSE(sheet.OkButton()->isEnabled());
    EXPECT_FALSE(Button(sheet.Page(2), "Motion Detection")->isEnabled());
    EXPECT_FALSE(Button(sheet.Page(3), "Starting At")->isEnabled());
    EXPECT_FALSE(Labelled(sheet.Page(1), "Int (%)")->isEnabled());

    ChooseFirstSource(sheet);
    EXPECT_TRUE(sheet.OkButton()->isEnabled());
    EXPECT_EQ(sheet.Record().m_nVideoSource, 0);
    EXPECT_TRUE(Button(sheet.Page(2), "Motion Detection")->isEnabled());

    ClickButton(Button(&sheet, "Cancel"));
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_EQ(ReadWholeFile(SheetExchangeFile), "earlier sheet\n");
}

// A camera made new here keeps 30 days and leaves 1000 MB free, or a tenth of the free
// space when that is less, and OK writes it so; a camera file keeps its own values.
TEST_F(SheetTest, NewCameraStartsWithSafeStorageLimits) {
    class CSpace : public CSystemPlatform {
    public:
        bool FreeSpace(const std::string&, uint64_t& bytes) const override {
            bytes = m_nBytes;
            return true;
        }
        uint64_t m_nBytes = 0;
    };
    const std::pair<uint64_t, double> cases[] = {{50000000000ull, 1000.0}, {5000000000ull, 500.0}};
    for (const auto& [free, leave] : cases) {
        CSpace space;
        space.m_nBytes = free;
        CCameraSheet sheet(NewCameraFile, &m_source.m_table, space, nullptr);
        sheet.show();
        ChooseFirstSource(sheet);
        ClickButton(sheet.OkButton());
        ASSERT_EQ(sheet.result(), QDialog::Accepted);
        CCameraSettings written;
        ReadCameraFile(written, SheetExchangeFile);
        EXPECT_EQ(written.ExtensionInt(KeepDaysKey), 30);
        EXPECT_EQ(written.m_bLeaveFree, 1);
        EXPECT_DOUBLE_EQ(written.m_dLeaveMegabytes, leave);
    }
    WriteCamera([](CCameraSettings& s) { s.m_dLeaveMegabytes = 2.5; });
    CCameraSheet sheet(SheetExchangeFile, &m_source.m_table, m_platform, nullptr);
    EXPECT_EQ(sheet.Record().ExtensionInt(KeepDaysKey), 0);
    EXPECT_EQ(sheet.Record().m_bLeaveFree, 0);
    EXPECT_DOUBLE_EQ(sheet.Record().m_dLeaveMegabytes, 2.5);
}

TEST_F(SheetTest, TabsInOrderWithTheirPages) {
    CCameraSheet sheet(NewCameraFile, &m_source.m_table, m_platform, nullptr);
    const char* titles[] = {"Source",           "Image Filtering",     "Trigger",      "Schedule",
                            "Store Images/Log", "Internet Parameters", "Process / Log"};
    ASSERT_EQ(sheet.TabBar()->count(), SheetPageCount);
    for (int tab = 0; tab < SheetPageCount; ++tab) {
        EXPECT_EQ(sheet.TabBar()->tabText(tab), titles[tab]);
    }
    EXPECT_NE(dynamic_cast<CSourcePage*>(sheet.Page(0)), nullptr);
    EXPECT_NE(dynamic_cast<CFilterPage*>(sheet.Page(1)), nullptr);
    EXPECT_NE(dynamic_cast<CTriggerPage*>(sheet.Page(2)), nullptr);
    EXPECT_NE(dynamic_cast<CSchedulePage*>(sheet.Page(3)), nullptr);
    EXPECT_NE(dynamic_cast<CStorePage*>(sheet.Page(4)), nullptr);
    EXPECT_NE(dynamic_cast<CInternetPage*>(sheet.Page(5)), nullptr);
    EXPECT_NE(dynamic_cast<CProcessPage*>(sheet.Page(6)), nullptr);
}

TEST_F(SheetTest, ExistingCameraOpensOnItsTabWithOkEnabled) {
    WriteCamera([](CCameraSettings& s) {
        s.m_bSchedule = 1;
        s.m_nWindowX0 = 1;
        s.m_nWindowY0 = 2;
        s.m_nWindowX1 = 100;
        s.m_nWindowY1 = 90;
    });
    CCameraSheet sheet(SheetExchangeFile, &m_source.m_table, m_platform, nullptr);
    sheet.SelectPage(3, OnlyPage(3));
    sheet.show();
    EXPECT_EQ(sheet.TabBar()->currentIndex(), 3);
    EXPECT_TRUE(sheet.Page(3)->isVisible());
    EXPECT_EQ(VisiblePages(sheet), 1);
    EXPECT_TRUE(sheet.OkButton()->isEnabled());
    EXPECT_TRUE(Button(sheet.Page(3), "Starting At")->isEnabled());
    EXPECT_EQ(m_source.m_table.m_nSheetSource, 0);
    // The camera keeps its window; only a new choice of source resets it.
    EXPECT_EQ(sheet.Record().m_nWindowX0, 1);
    EXPECT_EQ(sheet.Record().m_nWindowY1, 90);
    EXPECT_EQ(Labelled<QComboBox>(sheet.Page(0), "Video Source:")->currentIndex(), 0);
}

TEST_F(SheetTest, ExistingCameraWithoutUsableSourceWaitsForOne) {
    for (int source : {NoVideoSource, 5}) {
        WriteCamera([source](CCameraSettings& s) { s.m_nVideoSource = source; });
        CCameraSheet sheet(SheetExchangeFile, &m_source.m_table, m_platform, nullptr);
        EXPECT_FALSE(sheet.OkButton()->isEnabled()) << source;
        EXPECT_EQ(m_source.m_table.m_nSheetSource, NoVideoSource) << source;
        EXPECT_FALSE(Button(sheet.Page(2), "Motion Detection")->isEnabled()) << source;
    }
}

TEST_F(SheetTest, TypedValueIsStoredByOkWithoutSwitchingTabs) {
    WriteCamera([](CCameraSettings&) {});
    CCameraSheet sheet(SheetExchangeFile, &m_source.m_table, m_platform, nullptr);
    sheet.SelectPage(2, OnlyPage(2));
    sheet.show();
    TypeInto(Labelled(sheet.Page(2), "Detection Level (%)"), "55");
    ClickButton(sheet.OkButton());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    CCameraSettings stored;
    ASSERT_TRUE(ReadCameraFile(stored, SheetExchangeFile));
    EXPECT_EQ(stored.m_nDetectionLevel, 55);
    EXPECT_EQ(stored.m_nVideoSource, 0);
}

TEST_F(SheetTest, TabSwitchingKeepsChecksAndShowsOnePage) {
    CCameraSheet sheet(NewCameraFile, &m_source.m_table, m_platform, nullptr);
    sheet.show();
    ChooseFirstSource(sheet);
    ClickTab(sheet, 2);
    QAbstractButton* pStore = Buttons(sheet.Page(2), "Store Images").at(0);
    ASSERT_TRUE(pStore->isChecked());
    ClickButton(pStore);
    for (int round = 0; round < 3; ++round) {
        for (int tab : {1, 3, 0, 2, 6, 4, 5, 2}) {
            ClickTab(sheet, tab);
            EXPECT_EQ(VisiblePages(sheet), 1);
            EXPECT_TRUE(sheet.Page(tab)->isVisible());
        }
    }
    EXPECT_FALSE(pStore->isChecked());
    EXPECT_EQ(sheet.Record().m_bMotionStore, 0);
}

TEST_F(SheetTest, WithoutSourceSwitchingTabsCommitsNothing) {
    CCameraSheet sheet(NewCameraFile, &m_source.m_table, m_platform, nullptr);
    sheet.show();
    Labelled(sheet.Page(2), "Detection Level (%)")->setText("77");
    Labelled(sheet.Page(1), "Red (%)")->setText("5");
    for (int tab : {1, 2, 3, 0}) {
        ClickTab(sheet, tab);
    }
    EXPECT_EQ(sheet.Record().m_nDetectionLevel, 10);
    EXPECT_EQ(sheet.Record().m_nRedPercent, 100);
    for (int tab = 1; tab < SheetPageCount; ++tab) {
        for (QWidget* pControl : sheet.Page(tab)->findChildren<QWidget*>()) {
            if (qobject_cast<QAbstractButton*>(pControl) || qobject_cast<QLineEdit*>(pControl)) {
                EXPECT_FALSE(pControl->isEnabled()) << tab;
            }
        }
    }
}

// Every field away from its default and every page's group enabled: opening the sheet on
// any tab and pressing OK gives back the very same file.
TEST_F(SheetTest, OkWithoutChangesWritesTheCameraBackUnchanged) {
    WriteCamera([](CCameraSettings& s) {
        s.m_bImageSegmentation = 1;
        s.m_bDstAlgorithm = 0;
        s.m_bVonDegnerAlgorithm = 1;
        s.m_nMarginLevel = 33;
        s.m_bStoreLog = 1;
        s.m_bKeepFirst = 1;
        s.m_bKeepLast = 0;
        s.m_bSaveDib = s.m_bSaveBmp = s.m_bSaveJpeg = 1;
        SetText(s.m_szStoreDir, "/srv/cam/images/");
        SetText(s.m_szNamePrefix, "door-");
        s.m_bLeaveFree = 1;
        s.m_bOnlyKeep = 1;
        s.m_dLeaveMegabytes = 1.25;
        s.m_nKeepCount = 123;
        s.m_schedule = {{1000000000, 1000003600}, {1100000000, 1100000000}};
        s.m_bMotionDetection = s.m_bSchedule = 1;
        s.m_bMotionFtp = s.m_bMotionStore = s.m_bScheduleStore = s.m_bScheduleFtp = 1;
        s.m_bMotionEmail = s.m_bScheduleEmail = s.m_bMotionProcess = s.m_bScheduleProcess = 1;
        s.m_nDetectionLevel = 44;
        s.m_dDetectionTime = 2.75;
        s.m_nCaptureFrequency = 1234;
        SetText(s.m_szProgram, "/usr/local/bin/on-event");
        s.m_bBlackWhite = 1;
        s.m_bParamBmp = s.m_bParamDib = s.m_bParamJpg = s.m_bParamLog = 1;
        s.m_bLogTimeDate = s.m_bLogCameraNumber = s.m_bLogDetectionColor = 0;
        s.m_bLogHtml = 1;
        s.m_bLogTxt = 0;
        s.m_bLogSequence = s.m_bLogDetectionPosition = s.m_bLogCause = 1;
        s.m_nWindowX0 = 3;
        s.m_nWindowY0 = 4;
        s.m_nWindowX1 = 200;
        s.m_nWindowY1 = 150;
        s.m_nRedPercent = 150;
        s.m_nGreenPercent = 50;
        s.m_nBluePercent = 25;
        s.m_nIntensityPercent = 175;
        SetText(s.m_szFtpServer, "ftp.example.org");
        SetText(s.m_szFtpDir, "/upload");
        SetText(s.m_szFtpUser, "alice");
        SetText(s.m_szFtpPassword, "s3cret; word");
        SetText(s.m_szMailFrom, "cam@example.org");
        SetText(s.m_szMailSubject, "door");
        SetText(s.m_szMailTo, "a@example.org;b@example.org");
        SetText(s.m_szMailCc, "c@example.org");
        s.m_bFtpAnonymous = 0;
        s.m_bFtpUserName = 1;
        // The detection keys the Trigger page sets, and one it leaves alone.
        s.SetExtension("lighting", "1");
        s.SetExtension("night_margin", "20");
        s.SetExtension("objects", "person,car");
        s.SetExtension("object_model", "/srv/models/coco.onnx");
        s.SetExtension("object_format", "ssd");
        s.SetExtension("flap_time", "90");
        s.SetExtension("periods", "1");
    });
    const std::string original = ReadWholeFile(SheetExchangeFile);
    for (int tab = 0; tab < SheetPageCount; ++tab) {
        CCameraSheet sheet(SheetExchangeFile, &m_source.m_table, m_platform, nullptr);
        sheet.SelectPage(tab, OnlyPage(tab));
        sheet.show();
        ClickButton(sheet.OkButton());
        ASSERT_EQ(sheet.result(), QDialog::Accepted) << tab;
        EXPECT_EQ(ReadWholeFile(SheetExchangeFile), original) << "opened on tab " << tab;
    }
}

TEST_F(SheetTest, OkThatCannotWriteTheFileKeepsTheSheetOpen) {
    std::filesystem::create_directory(SheetExchangeFile);
    CCameraSheet sheet(NewCameraFile, &m_source.m_table, m_platform, nullptr);
    QString message;
    sheet.SetMessageHandler([&](const QString& text) { message = text; });
    sheet.show();
    ChooseFirstSource(sheet);
    ClickButton(sheet.OkButton());
    EXPECT_NE(sheet.result(), QDialog::Accepted);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(message.contains(SheetExchangeFile)) << message.toStdString();
}

// A naming prefix that would put files outside the store folder is refused with its
// reason: the sheet stays open and the edit shows the prefix kept.
TEST_F(SheetTest, NamingPrefixLeadingOutOfTheFolderIsRefused) {
    CCameraSheet sheet(NewCameraFile, &m_source.m_table, m_platform, nullptr);
    sheet.show();
    ChooseFirstSource(sheet);
    ClickTab(sheet, 4);
    auto* pStore = dynamic_cast<CStorePage*>(sheet.Page(4));
    ASSERT_NE(pStore, nullptr);
    std::vector<QString> messages;
    pStore->SetMessageHandler([&](const QString& text) { messages.push_back(text); });
    for (const char* refused : {"../x", "a/b", ".", ".."}) {
        SCOPED_TRACE(refused);
        messages.clear();
        Child<QLineEdit>(*pStore, "namingEdit")->setText(refused);
        ClickButton(sheet.OkButton());
        EXPECT_NE(sheet.result(), QDialog::Accepted);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].toStdString(),
                  "The naming prefix \"" + std::string(refused) +
                      "\" would put files outside the store folder: it may not hold \"/\" nor "
                      "be \".\" or \"..\".");
        EXPECT_EQ(Child<QLineEdit>(*pStore, "namingEdit")->text(), "img");
    }
    Child<QLineEdit>(*pStore, "namingEdit")->setText("..cam");
    ClickButton(sheet.OkButton());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    CCameraSettings written;
    ASSERT_TRUE(ReadCameraFile(written, SheetExchangeFile));
    EXPECT_STREQ(written.m_szNamePrefix, "..cam");
}

TEST_F(SheetTest, ScheduleCheckEnablesTheSchedulePage) {
    CCameraSheet sheet(NewCameraFile, &m_source.m_table, m_platform, nullptr);
    sheet.show();
    ChooseFirstSource(sheet);
    ClickTab(sheet, 2);
    QAbstractButton* pStart = Button(sheet.Page(3), "Starting At");
    EXPECT_FALSE(pStart->isEnabled());
    ClickButton(Button(sheet.Page(2), "Schedule"));
    EXPECT_TRUE(pStart->isEnabled());
    ClickButton(Button(sheet.Page(2), "Schedule"));
    EXPECT_FALSE(pStart->isEnabled());
}

} // namespace
