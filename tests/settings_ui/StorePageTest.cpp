#include "PickerTestSupport.h"
#include "capture/VideoSourceTable.h"

#include "camera/CameraSettings.h"
#include "platform/Bitmap.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"
#include "settings_ui/StorePage.h"
#include "tests/QtChild.h"
#include "tests/TempDir.h"
#include "tests/support/FakeCaptureDriver.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

// A source table whose row 0 is the fake capture driver, a record with motion detection
// and storing on, and free space pinned at 123.456789 decimal megabytes.
class StorePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillNewCameraDefaults(m_record, m_dir.Path());
        m_record.m_nVideoSource = 0;
        m_record.m_bMotionDetection = 1;
        m_record.m_bSchedule = 0;
        m_record.m_bMotionStore = 1;
        m_record.m_bScheduleStore = 0;
        m_table.ProbeFormats();
        ASSERT_EQ(m_table.SourceCount(), 1);
        m_table.SetSheetSource(0);
        m_platform.m_nBytes = 123456789;
        SetBitCount(24);
    }

    // Switches the source to 160 x 120 at the given depth, as the Source page does.
    void SetBitCount(int bits) {
        m_table.SetCurrentFormat(0, {160, 120, bits, 0});
        m_table.ApplyCurrentFormat(0);
        BITMAPINFOHEADER info;
        ASSERT_TRUE(m_table.DeliveredFormat(0, info));
        ASSERT_EQ(info.biBitCount, bits);
    }
    CStorePage& Page() {
        if (!m_page) {
            m_page =
                std::make_unique<CStorePage>(&m_record, &m_table, nullptr, nullptr, m_platform);
        }
        return *m_page;
    }
    QList<QWidget*> Controls() {
        CStorePage& p = Page();
        return {Child<QLineEdit>(p, "dirEdit"),    Child<QPushButton>(p, "browse"),
                Child<QLineEdit>(p, "namingEdit"), Child<QCheckBox>(p, "dib"),
                Child<QCheckBox>(p, "bmp"),        Child<QCheckBox>(p, "jpeg"),
                Child<QCheckBox>(p, "onlyKeep"),   Child<QLineEdit>(p, "countEdit"),
                Child<QRadioButton>(p, "last"),    Child<QRadioButton>(p, "first"),
                Child<QCheckBox>(p, "leave"),      Child<QLineEdit>(p, "megabytesEdit"),
                Child<QCheckBox>(p, "storeLog")};
    }

    CTempDir m_dir;
    CCameraSettings m_record;
    std::shared_ptr<CFakeCaptureDriver> m_pFake = std::make_shared<CFakeCaptureDriver>("Cam");
    CScopedCaptureDrivers m_drivers{{m_pFake}};
    CSystemClock m_clock;
    CStandardErrorSink m_diagnostics;
    CVideoSourceTable m_table{m_clock, m_diagnostics};
    CFixedSpacePlatform m_platform;
    std::unique_ptr<CStorePage> m_page;
};

} // namespace

TEST_F(StorePageTest, NoSourceOrNoTriggerDisablesAllAndReadsNothing) {
    struct Case {
        const char* name;
        int32_t source, motion, schedule;
    };
    for (const Case c : {Case{"no source", NoVideoSource, 1, 1}, Case{"no trigger", 0, 0, 0}}) {
        SCOPED_TRACE(c.name);
        m_page.reset();
        m_table.SetSheetSource(c.source);
        m_record.m_bMotionDetection = c.motion;
        m_record.m_bSchedule = c.schedule;
        m_record.m_nKeepCount = 42;
        m_record.m_bSaveJpeg = 1;
        SetBitCount(16);
        CStorePage& page = Page();
        for (QWidget* pControl : Controls()) {
            EXPECT_FALSE(pControl->isEnabled());
        }
        EXPECT_EQ(Child<QLineEdit>(page, "countEdit")->text(), "    42");
        EXPECT_EQ(Child<QLineEdit>(page, "dirEdit")->text(),
                  QString::fromStdString(m_dir.Path() + "/"));
        EXPECT_EQ(Child<QLabel>(page, "freeSpace")->text(), "Free Space:");

        Child<QLineEdit>(page, "countEdit")->setText("abc");
        Child<QLineEdit>(page, "dirEdit")->setText("/elsewhere");
        page.UpdateControls();
        EXPECT_EQ(m_record.m_nKeepCount, 42);
        EXPECT_STREQ(m_record.m_szStoreDir, (m_dir.Path() + "/").c_str());
        EXPECT_EQ(m_record.m_bSaveJpeg, 1);
    }

    // A figure shown once stays as it was while the page is disabled.
    m_page.reset();
    m_table.SetSheetSource(0);
    m_record.m_bMotionDetection = 1;
    Page();
    EXPECT_EQ(Child<QLabel>(Page(), "freeSpace")->text(), "Free Space: 123.46 MBytes");
    m_table.SetSheetSource(NoVideoSource);
    m_platform.m_nBytes = 1000000;
    Page().UpdateControls();
    EXPECT_EQ(Child<QLabel>(Page(), "freeSpace")->text(), "Free Space: 123.46 MBytes");
}

TEST_F(StorePageTest, StoringOffDisablesStorageButKeepsValues) {
    m_record.m_bMotionStore = 0;
    m_record.m_bStoreLog = 1;
    m_record.m_bSaveBmp = 1;
    m_record.m_bOnlyKeep = 1;
    m_record.m_bKeepLast = 1;
    m_record.m_bKeepFirst = 0;
    m_record.m_bLeaveFree = 1;
    CStorePage& page = Page();
    const QList<QWidget*> storage{
        Child<QLineEdit>(page, "dirEdit"),    Child<QPushButton>(page, "browse"),
        Child<QLineEdit>(page, "namingEdit"), Child<QCheckBox>(page, "dib"),
        Child<QCheckBox>(page, "bmp"),        Child<QCheckBox>(page, "jpeg"),
        Child<QCheckBox>(page, "onlyKeep"),   Child<QCheckBox>(page, "leave"),
        Child<QCheckBox>(page, "storeLog")};
    for (QWidget* pControl : storage) {
        EXPECT_FALSE(pControl->isEnabled());
    }
    // The limits follow their own switches, not the storing actions.
    EXPECT_TRUE(Child<QLineEdit>(page, "countEdit")->isEnabled());
    EXPECT_TRUE(Child<QRadioButton>(page, "last")->isEnabled());
    EXPECT_TRUE(Child<QLineEdit>(page, "megabytesEdit")->isEnabled());
    EXPECT_TRUE(Child<QCheckBox>(page, "storeLog")->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(page, "bmp")->isChecked());
    EXPECT_TRUE(Child<QRadioButton>(page, "last")->isChecked());
    EXPECT_FALSE(Child<QRadioButton>(page, "first")->isChecked());
    EXPECT_EQ(m_record.m_bStoreLog, 1);
    EXPECT_EQ(m_record.m_bSaveBmp, 1);
    EXPECT_EQ(Child<QLabel>(page, "freeSpace")->text(), "Free Space: 123.46 MBytes");

    m_record.m_bScheduleStore = 1;
    page.UpdateControls();
    for (QWidget* pControl : Controls()) {
        EXPECT_TRUE(pControl->isEnabled());
    }
}

TEST_F(StorePageTest, JpegOnlyFor24BitFramesAndClearedAtEachRefresh) {
    m_record.m_bSaveJpeg = 1;
    m_record.m_bSaveBmp = 0;
    m_record.m_bSaveDib = 0;
    CStorePage& page = Page();
    EXPECT_TRUE(Child<QCheckBox>(page, "jpeg")->isEnabled());
    EXPECT_TRUE(Child<QCheckBox>(page, "jpeg")->isChecked());

    SetBitCount(16);
    page.UpdateControls();
    EXPECT_FALSE(Child<QCheckBox>(page, "jpeg")->isEnabled());
    EXPECT_FALSE(Child<QCheckBox>(page, "jpeg")->isChecked());
    EXPECT_EQ(m_record.m_bSaveJpeg, 0);
    EXPECT_EQ(m_record.m_bSaveBmp + m_record.m_bSaveDib, 0);

    // Unchecking DIB as the last type sets JPEG, which the same refresh clears again.
    Child<QCheckBox>(page, "dib")->click();
    ASSERT_EQ(m_record.m_bSaveDib, 1);
    Child<QCheckBox>(page, "dib")->click();
    EXPECT_EQ(m_record.m_bSaveDib, 0);
    EXPECT_EQ(m_record.m_bSaveJpeg, 0);
    EXPECT_FALSE(Child<QCheckBox>(page, "jpeg")->isChecked());

    SetBitCount(24);
    m_record.m_bSaveJpeg = 1;
    page.UpdateControls();
    EXPECT_TRUE(Child<QCheckBox>(page, "jpeg")->isEnabled());
    EXPECT_EQ(m_record.m_bSaveJpeg, 1);

    // A chosen source without an open device is no 24-bit source either.
    m_table.SetSheetSource(1);
    page.UpdateControls();
    EXPECT_FALSE(Child<QCheckBox>(page, "jpeg")->isEnabled());
    EXPECT_EQ(m_record.m_bSaveJpeg, 0);
}

TEST_F(StorePageTest, UncheckingTheLastImageTypeChecksAnother) {
    struct Case {
        const char* name;
        const char* szBox;
        int32_t CCameraSettings::*pOnly;
        int32_t CCameraSettings::*pFallback;
    };
    const Case cases[] = {
        {"DIB", "dib", &CCameraSettings::m_bSaveDib, &CCameraSettings::m_bSaveJpeg},
        {"BMP", "bmp", &CCameraSettings::m_bSaveBmp, &CCameraSettings::m_bSaveDib},
        {"JPEG", "jpeg", &CCameraSettings::m_bSaveJpeg, &CCameraSettings::m_bSaveBmp},
    };
    CStorePage& page = Page();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_record.m_bSaveDib = m_record.m_bSaveBmp = m_record.m_bSaveJpeg = 0;
        m_record.*c.pOnly = 1;
        page.UpdateControls();
        Child<QCheckBox>(page, c.szBox)->click();
        EXPECT_EQ(m_record.*c.pOnly, 0);
        EXPECT_EQ(m_record.*c.pFallback, 1);
        EXPECT_TRUE(Child<QCheckBox>(page, c.szBox)->isEnabled());
    }
    // With another type still set, unchecking sets nothing else.
    m_record.m_bSaveDib = m_record.m_bSaveBmp = 1;
    m_record.m_bSaveJpeg = 0;
    page.UpdateControls();
    Child<QCheckBox>(page, "bmp")->click();
    EXPECT_EQ(m_record.m_bSaveBmp, 0);
    EXPECT_EQ(m_record.m_bSaveDib, 1);
    EXPECT_EQ(m_record.m_bSaveJpeg, 0);
}

TEST_F(StorePageTest, CountIsClampedAndShownInSixColumns) {
    struct Case {
        const char* typed;
        int32_t value;
        const char* shown;
    };
    const Case cases[] = {
        {"0", 1, "     1"},
        {"abc", 1, "     1"},
        {"-7", 1, "     1"},
        {"70000", 60000, " 60000"},
        {"99999999999", 60000, " 60000"},
        {"  42x", 42, "    42"},
        {"60000", 60000, " 60000"},
    };
    m_record.m_bOnlyKeep = 1;
    CStorePage& page = Page();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Child<QLineEdit>(page, "countEdit")->setText(c.typed);
        page.UpdateControls();
        EXPECT_EQ(m_record.m_nKeepCount, c.value);
        EXPECT_EQ(Child<QLineEdit>(page, "countEdit")->text(), c.shown);
    }
}

TEST_F(StorePageTest, MegabytesBetweenZeroAndTheFreeSpace) {
    struct Case {
        const char* typed;
        double value;
        const char* shown;
    };
    const Case cases[] = {
        {"-5", 0.0, "0.00"},
        {"abc", 0.0, "0.00"},
        {"7.5", 7.5, "7.50"},
        {"500", 123.456789, "123.46"},
    };
    m_record.m_bLeaveFree = 1;
    CStorePage& page = Page();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Child<QLineEdit>(page, "megabytesEdit")->setText(c.typed);
        page.UpdateControls();
        EXPECT_DOUBLE_EQ(m_record.m_dLeaveMegabytes, c.value);
        EXPECT_EQ(Child<QLineEdit>(page, "megabytesEdit")->text(), c.shown);
    }
}

TEST_F(StorePageTest, FreeSpaceIsDecimalMegabytesOfA64BitCount) {
    CStorePage& page = Page();
    m_platform.m_nBytes = 5'000'000'000'000ULL; // far beyond 32 bits
    page.UpdateControls();
    EXPECT_EQ(Child<QLabel>(page, "freeSpace")->text(), "Free Space: 5000000.00 MBytes");
    // The figure is the current directory's file system, not the storage directory's.
    ASSERT_NE(std::filesystem::current_path(), std::filesystem::path(m_dir.Path()));
    EXPECT_TRUE(std::filesystem::equivalent(m_platform.m_szAsked, std::filesystem::current_path()))
        << m_platform.m_szAsked;

    // An unknown free space shows no figure and does not cut the setting down.
    m_platform.m_bKnown = false;
    Child<QLineEdit>(page, "megabytesEdit")->setText("250");
    page.UpdateControls();
    EXPECT_EQ(Child<QLabel>(page, "freeSpace")->text(), "Free Space:");
    EXPECT_DOUBLE_EQ(m_record.m_dLeaveMegabytes, 250.0);

    // This machine's own answer, for the current directory.
    const CSystemPlatform machine;
    CStorePage real(&m_record, &m_table, nullptr, nullptr, machine);
    EXPECT_TRUE(Child<QLabel>(real, "freeSpace")->text().startsWith("Free Space: "));
    EXPECT_TRUE(Child<QLabel>(real, "freeSpace")->text().endsWith(" MBytes"));
}

TEST_F(StorePageTest, TypedTextTakenOverCutTo198Characters) {
    CStorePage& page = Page();
    Child<QLineEdit>(page, "dirEdit")->setText(QString(300, 'd'));
    Child<QLineEdit>(page, "namingEdit")->setText("cam-");
    page.UpdateControls();
    EXPECT_EQ(std::string(m_record.m_szStoreDir), std::string(MaxTextLength, 'd'));
    EXPECT_EQ(Child<QLineEdit>(page, "dirEdit")->text(), QString(MaxTextLength, 'd'));
    EXPECT_STREQ(m_record.m_szNamePrefix, "cam-");

    // Multi-byte characters are dropped whole, never split.
    Child<QLineEdit>(page, "namingEdit")->setText(QString(150, QChar(0x00E9)));
    page.UpdateControls();
    EXPECT_EQ(QString::fromLocal8Bit(m_record.m_szNamePrefix), QString(99, QChar(0x00E9)));
}

TEST_F(StorePageTest, FirstAndLastArePairedAndFollowOnlyKeep) {
    CStorePage& page = Page();
    EXPECT_FALSE(Child<QRadioButton>(page, "first")->isEnabled());
    Child<QCheckBox>(page, "onlyKeep")->click();
    EXPECT_EQ(m_record.m_bOnlyKeep, 1);
    EXPECT_TRUE(Child<QRadioButton>(page, "first")->isEnabled());
    Child<QRadioButton>(page, "first")->click();
    EXPECT_EQ(m_record.m_bKeepFirst, 1);
    EXPECT_EQ(m_record.m_bKeepLast, 0);
    Child<QRadioButton>(page, "last")->click();
    EXPECT_EQ(m_record.m_bKeepFirst, 0);
    EXPECT_EQ(m_record.m_bKeepLast, 1);
    EXPECT_TRUE(Child<QRadioButton>(page, "last")->isChecked());
    EXPECT_FALSE(Child<QRadioButton>(page, "first")->isChecked());
    Child<QCheckBox>(page, "leave")->click();
    EXPECT_EQ(m_record.m_bLeaveFree, 1);
    EXPECT_TRUE(Child<QLineEdit>(page, "megabytesEdit")->isEnabled());
    Child<QCheckBox>(page, "storeLog")->click(); // on by default
    ASSERT_EQ(m_record.m_bStoreLog, 0);
    Child<QCheckBox>(page, "storeLog")->click();
    EXPECT_EQ(m_record.m_bStoreLog, 1);
}

TEST_F(StorePageTest, BrowseCopiesTheEditTextWhetherAcceptedOrCancelled) {
    CStorePage& page = Page();
    page.show();
    const QString typed = QString::fromStdString(m_dir.Path()) + "/typed";
    Child<QLineEdit>(page, "dirEdit")->setText(typed);
    QString title;
    AnswerPicker([&](CSelectionDlg* pPicker) {
        title = pPicker->windowTitle();
        pPicker->PathEdit()->setText("/not/taken");
        pPicker->reject();
    });
    Child<QPushButton>(page, "browse")->click();
    EXPECT_EQ(title, "Select Directory");
    EXPECT_EQ(Child<QLineEdit>(page, "dirEdit")->text(), typed);
    EXPECT_EQ(QString(m_record.m_szStoreDir), typed);

    const QString chosen = QString::fromStdString(m_dir.Path()) + "/";
    AnswerPicker([&](CSelectionDlg* pPicker) {
        pPicker->PathEdit()->setText(chosen);
        pPicker->accept();
    });
    Child<QPushButton>(page, "browse")->click();
    EXPECT_EQ(QString(m_record.m_szStoreDir), chosen);
}

// Clips follow motion detection, the timelapse the timetable; the seconds are clamped and
// land in the extension block only when not at their defaults.
TEST_F(StorePageTest, ClipAndTimelapseSettingsGoToTheExtensionBlock) {
    CStorePage& page = Page();
    EXPECT_TRUE(Child<QCheckBox>(page, "clip")->isEnabled());
    EXPECT_FALSE(Child<QLineEdit>(page, "clipPreEdit")->isEnabled())
        << "seconds before clips are on";
    EXPECT_FALSE(Child<QCheckBox>(page, "timelapse")->isEnabled()) << "no timetable";
    EXPECT_EQ(Child<QLineEdit>(page, "clipPreEdit")->text(), "2");
    EXPECT_EQ(Child<QLineEdit>(page, "clipPostEdit")->text(), "3");
    EXPECT_EQ(Child<QLineEdit>(page, "clipMaxEdit")->text(), "60");

    Child<QCheckBox>(page, "clip")->click();
    EXPECT_EQ(m_record.Extension("clip"), "1");
    EXPECT_TRUE(Child<QLineEdit>(page, "clipPostEdit")->isEnabled());
    Child<QLineEdit>(page, "clipPreEdit")->setText("abc");
    Child<QLineEdit>(page, "clipPostEdit")->setText("99999");
    Child<QLineEdit>(page, "clipMaxEdit")->setText("0");
    page.UpdateControls();
    EXPECT_EQ(Child<QLineEdit>(page, "clipPreEdit")->text(), "0");
    EXPECT_EQ(Child<QLineEdit>(page, "clipPostEdit")->text(), "3600");
    EXPECT_EQ(Child<QLineEdit>(page, "clipMaxEdit")->text(), "1");
    EXPECT_EQ(m_record.m_aExtension,
              (std::vector<std::pair<std::string, std::string>>{
                  {"clip", "1"}, {"clip_pre", "0"}, {"clip_post", "3600"}, {"clip_max", "1"}}));

    Child<QLineEdit>(page, "clipPreEdit")->setText("2");
    Child<QLineEdit>(page, "clipPostEdit")->setText("3");
    Child<QLineEdit>(page, "clipMaxEdit")->setText("60");
    auto* copyHevc = Child<QCheckBox>(page, "clipCopyHevc");
    ASSERT_TRUE(copyHevc->isEnabled());
    EXPECT_FALSE(copyHevc->isChecked());
    copyHevc->click();
    EXPECT_EQ(m_record.Extension("clip_copy_hevc"), "1");
    copyHevc->click();
    Child<QCheckBox>(page, "clip")->click();
    EXPECT_FALSE(copyHevc->isEnabled()) << "a clip setting, without clips";
    EXPECT_TRUE(m_record.m_aExtension.empty()) << "defaults are not written";

    m_record.m_bSchedule = 1;
    page.UpdateControls();
    Child<QCheckBox>(page, "timelapse")->click();
    EXPECT_EQ(m_record.Extension("timelapse"), "1");

    // Like every control of the page: nothing to edit while the camera watches for nothing.
    m_record.m_bSchedule = 0;
    m_record.m_bMotionDetection = 0;
    page.UpdateControls();
    for (QWidget* pControl : std::initializer_list<QWidget*>{
             Child<QCheckBox>(page, "clip"), Child<QLineEdit>(page, "clipPreEdit"),
             Child<QLineEdit>(page, "clipPostEdit"), Child<QLineEdit>(page, "clipMaxEdit"),
             Child<QCheckBox>(page, "timelapse")}) {
        EXPECT_FALSE(pControl->isEnabled());
    }
}

// The age and size limits: whole numbers of 0 (no limit) and up, kept in the extension
// block only when set; what the camera stores now is shown once read off the
// user-interface thread, and read again when the folder changes.
TEST_F(StorePageTest, AgeAndSizeLimitsAndTheCamerasUse) {
    CStorePage& page = Page();
    QLineEdit* days = Child<QLineEdit>(page, "keepDaysEdit");
    QLineEdit* quota = Child<QLineEdit>(page, "quotaEdit");
    QLineEdit* folder = Child<QLineEdit>(page, "dirEdit");
    QLabel* use = Child<QLabel>(page, "use");
    EXPECT_EQ(days->text(), "0");
    EXPECT_EQ(quota->text(), "0");
    struct Case {
        const char* typed;
        const char* shown;
    };
    const Case typed[] = {{"30", "30"}, {"-4", "0"}, {"abc", "0"}, {"99999", "36500"}};
    for (const Case& c : typed) {
        days->setText(c.typed);
        page.UpdateControls();
        EXPECT_EQ(days->text(), c.shown) << c.typed;
        EXPECT_EQ(m_record.Extension(KeepDaysKey), c.shown);
    }
    quota->setText("20000");
    page.UpdateControls();
    EXPECT_EQ(m_record.ExtensionInt(QuotaMegabytesKey), 20000);
    days->setText("0");
    quota->setText("0");
    page.UpdateControls();
    EXPECT_TRUE(m_record.m_aExtension.empty()) << "no limit is the default, not written";

    // Two events of this camera (3 MB, the oldest of 2001-03-02) and one of another prefix.
    CTempDir other;
    for (const auto& [name, bytes] :
         {std::pair{"img000001-00.dib", 1000000}, std::pair{"img000002-00.jpg", 2000000},
          std::pair{"cam000003-00.dib", 5000000}}) {
        WriteWholeFile(other.File(name), std::string(size_t(bytes), 'x'));
    }
    const timespec times[2] = {{983541909, 0}, {983541909, 0}};
    ::utimensat(AT_FDCWD, other.File("img000001-00.dib").c_str(), times, 0);
    folder->setText(QString::fromStdString(other.Path()));
    page.UpdateControls();
    const QString expected =
        QStringLiteral("In use: 3.0 MB in 2 events, the oldest of %1")
            .arg(QDateTime::fromSecsSinceEpoch(983541909).toString(QStringLiteral("MM-dd-yyyy")));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (use->text() != expected && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(use->text(), expected);
}
