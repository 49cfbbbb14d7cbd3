#include "actions/PeriodLog.h"
#include "browser/EventBrowser.h"
#include "browser/EventFeed.h"
#include "browser/EventListModel.h"
#include "browser/PeriodListModel.h"
#include "platform/SystemClock.h"
#include "tests/browser/BrowserTestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

const CSystemClock g_clock;
constexpr int WaitMs = 10000;

// A camera with periods=1 and seven events: a scheduled capture from before periods were
// on, a period of three (2 to 4, a person confirmed in event 3), a capture between the
// periods, and a period going on (6 and 7, a person in 7).
struct CPeriodFixture {
    CPeriodFixture() {
        camera.SetExtension("periods", "1");
        const std::string log = dir.File("log00.txt");
        AppendLogLine(log, "Seq#\tTime-Date\t\tFile Name\tcause\t");
        const std::pair<int32_t, const char*> events[] = {
            {1, "08:00:00/06-01-2026"}, {2, "10:00:00/06-01-2026"}, {3, "10:00:04/06-01-2026"},
            {4, "10:00:12/06-01-2026"}, {5, "10:30:00/06-01-2026"}, {6, "11:00:00/06-01-2026"},
            {7, "11:00:01/06-01-2026"}};
        for (const auto& [sequence, time] : events) {
            const bool capture = sequence == 1 || sequence == 5;
            AppendLogLine(log,
                          EventLogLine(camera, sequence, time, capture ? "capture" : "detect."));
            WriteEventPicture(camera, sequence, ".jpg", sequence == 2 ? Qt::green : Qt::red);
        }
        AddPeriodLine("start\t2\t10:00:00/06-01-2026");
        AddPeriodLine("object\t3\tperson\t0.870\t10\t20\t64\t128");
        AddPeriodLine("end\t2\t10:00:00/06-01-2026\t10:00:12/06-01-2026\t3\t4\t5.00\tperson");
        AddPeriodLine("start\t6\t11:00:00/06-01-2026");
        AddPeriodLine("object\t7\tperson\t0.700\t10\t20\t64\t128");
    }
    void AddPeriodLine(const std::string& line) {
        std::ofstream(PeriodLogPath(camera), std::ios::binary | std::ios::app) << line << '\n';
    }
    bool WaitForPeriods(CEventBrowser& browser, int rows) {
        return QTest::qWaitFor(
            [&] {
                return browser.PeriodModel()->rowCount() >= rows &&
                       browser.Model()->EventCount() >= 7;
            },
            WaitMs);
    }
    static std::vector<int> Sequences(const CEventListModel& model) {
        std::vector<int> found;
        for (int row = 0; row < model.rowCount(); ++row) {
            found.push_back(model.index(row).data(CEventListModel::SequenceRole).toInt());
        }
        return found;
    }

    CTempDir dir;
    CCameraSettings camera = BrowserCamera(dir.Path());
    QString cache = QString::fromStdString(dir.File("cache"));
};

// A camera with periods opens on its periods, newest first, each with its count, time,
// length or "going on", and labels; a double click shows a period's events, "All periods"
// goes back and "All events" shows the events outside every period too. An event the check
// confirmed says what it found.
TEST(PeriodBrowserTest, ListsThePeriodsEachOpeningToItsEvents) {
    CPeriodFixture f;
    CEventBrowser browser(f.camera, "front", g_clock, nullptr, f.cache);
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
    ASSERT_NE(browser.PeriodModel(), nullptr);
    ASSERT_TRUE(f.WaitForPeriods(browser, 2));
    CPeriodListModel& periods = *browser.PeriodModel();
    EXPECT_TRUE(browser.ShowingPeriods());
    EXPECT_EQ(periods.index(0).data().toString(),
              "Period #6, 2 events\n11:00:00 - 06-01-2026\ngoing on\nperson")
        << "what the check found so far";
    EXPECT_EQ(periods.index(1).data().toString(),
              "Period #2, 3 events\n10:00:00 - 06-01-2026\nfor 0:12\nperson");
    EXPECT_EQ(browser.CountLabel()->text(), "2 of 2 periods");
    EXPECT_FALSE(browser.AllPeriodsButton()->isVisible());
    EXPECT_TRUE(browser.AllEventsButton()->isVisible());

    // The period's picture is its first event's (green), once made.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QPixmap picture = periods.index(1).data(Qt::DecorationRole).value<QPixmap>();
            const QColor centre =
                picture.toImage().pixelColor(picture.width() / 2, picture.height() / 2);
            return centre.green() > 200 && centre.red() < 60;
        },
        WaitMs));

    QListView* view = browser.PeriodView();
    const QRect item = view->visualRect(periods.index(1));
    ASSERT_TRUE(item.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_FALSE(browser.ShowingPeriods());
    EXPECT_EQ(CPeriodFixture::Sequences(*browser.Model()), (std::vector<int>{4, 3, 2}));
    EXPECT_EQ(browser.CountLabel()->text(), "3 of 7 events");
    EXPECT_EQ(browser.Model()->index(1).data(CEventListModel::LabelRole).toString(), "person 87 %");
    EXPECT_TRUE(browser.Model()->index(1).data().toString().endsWith("\nperson 87 %"));
    EXPECT_TRUE(browser.Model()->index(0).data(CEventListModel::LabelRole).toString().isEmpty());
    EXPECT_TRUE(browser.AllPeriodsButton()->isVisible());
    EXPECT_FALSE(browser.AllEventsButton()->isVisible());

    QTest::mouseClick(browser.AllPeriodsButton(), Qt::LeftButton);
    EXPECT_TRUE(browser.ShowingPeriods());
    browser.OpenPeriod(periods.index(0));
    EXPECT_EQ(CPeriodFixture::Sequences(*browser.Model()), (std::vector<int>{7, 6}))
        << "a period going on holds every event since it began";
    QTest::mouseClick(browser.AllPeriodsButton(), Qt::LeftButton);
    QTest::mouseClick(browser.AllEventsButton(), Qt::LeftButton);
    EXPECT_EQ(CPeriodFixture::Sequences(*browser.Model()), (std::vector<int>{7, 6, 5, 4, 3, 2, 1}));
}

// While the camera runs the periods follow its period log: a period that ends shows its
// length, a new one comes in at the top; the day box filters periods by the day they began.
TEST(PeriodBrowserTest, FollowsThePeriodLogAndTheDay) {
    CPeriodFixture f;
    CEventBrowser browser(f.camera, "front", g_clock, nullptr, f.cache);
    ASSERT_TRUE(f.WaitForPeriods(browser, 2));
    CPeriodListModel& periods = *browser.PeriodModel();
    f.AddPeriodLine("end\t6\t11:00:00/06-01-2026\t11:00:01/06-01-2026\t2\t7\t3.00\tperson");
    AppendLogLine(f.dir.File("log00.txt"), EventLogLine(f.camera, 8, "09:00:00/06-02-2026"));
    WriteEventPicture(f.camera, 8, ".jpg");
    f.AddPeriodLine("start\t8\t09:00:00/06-02-2026");
    browser.Feed()->UpdateNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return periods.rowCount() == 3; }, WaitMs));
    EXPECT_EQ(periods.index(0).data(CPeriodListModel::NumberRole).toInt(), 8);
    EXPECT_EQ(periods.index(1).data().toString(),
              "Period #6, 2 events\n11:00:00 - 06-01-2026\nfor 0:01\nperson");

    QComboBox* days = browser.DayBox();
    const int day = days->findText("06-01-2026", Qt::MatchStartsWith);
    ASSERT_GE(day, 0);
    days->activated(day);
    EXPECT_EQ(periods.rowCount(), 2);
    EXPECT_EQ(browser.CountLabel()->text(), "2 of 3 periods");
}

// A camera that has just turned periods on has no period log yet: the browser opens on its
// events, and "All periods" still shows the (empty) periods.
TEST(PeriodBrowserTest, WithoutAnyPeriodYetItOpensOnTheEvents) {
    CPeriodFixture f;
    std::filesystem::remove(PeriodLogPath(f.camera));
    CEventBrowser browser(f.camera, "front", g_clock, nullptr, f.cache);
    browser.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.Model()->rowCount() == 7; }, WaitMs));
    EXPECT_FALSE(browser.ShowingPeriods());
    EXPECT_TRUE(browser.AllPeriodsButton()->isVisible());
    QTest::mouseClick(browser.AllPeriodsButton(), Qt::LeftButton);
    EXPECT_TRUE(browser.ShowingPeriods());
    EXPECT_EQ(browser.CountLabel()->text(), "0 of 0 periods");
}

// Without periods=1 the browser is as it always was: events only.
TEST(PeriodBrowserTest, ACameraWithoutPeriodsShowsItsEvents) {
    CPeriodFixture f;
    f.camera.SetExtension("periods", "0");
    CEventBrowser browser(f.camera, "front", g_clock, nullptr, f.cache);
    EXPECT_EQ(browser.PeriodModel(), nullptr);
    EXPECT_EQ(browser.AllPeriodsButton(), nullptr);
    EXPECT_FALSE(browser.ShowingPeriods());
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.Model()->rowCount() == 7; }, WaitMs));
}

} // namespace
