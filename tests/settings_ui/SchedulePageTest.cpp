#include "tests/settings_ui/SheetFixture.h"

#include "settings_ui/SchedulePage.h"

#include <QCalendarWidget>
#include <QDateTime>
#include <QListWidget>
#include <QMessageBox>
#include <QTimeEdit>
#include <QTimer>

#include <ctime>

namespace {

using namespace sheettest;

int32_t LocalSeconds(QDate date, int hour, int minute) {
    return int32_t(QDateTime(date, QTime(hour, minute), Qt::LocalTime).toSecsSinceEpoch());
}

class SchedulePageTest : public SheetTestBase {
protected:
    void SetUp() override {
        SheetTestBase::SetUp();
        WriteCamera([](CCameraSettings& s) {
            s.m_bSchedule = 1;
            s.m_schedule.push_back({LocalSeconds(QDate(2001, 12, 24), 18, 0),
                                    LocalSeconds(QDate(2001, 12, 26), 8, 30)});
        });
        m_pSheet = std::make_unique<CCameraSheet>(SheetExchangeFile, &m_source.m_table, m_platform,
                                                  nullptr);
        m_pSheet->SelectPage(3, OnlyPage(3));
        m_pSheet->show();
        m_pPage = static_cast<CSchedulePage*>(m_pSheet->Page(3));
        m_pPage->SetMessageHandler([this](const QString& text) { m_messages.push_back(text); });
        m_pCalendar = m_pPage->findChild<QCalendarWidget*>();
        m_pList = m_pPage->findChild<QListWidget*>();
        m_pTime = Labelled<QTimeEdit>(m_pPage, "Select Time");
        ASSERT_TRUE(m_pCalendar && m_pList && m_pTime);
    }

    void Pick(QDate date, int hour, int minute) {
        m_pCalendar->setSelectedDate(date);
        m_pTime->setTime(QTime(hour, minute));
    }
    void AddPeriod(QDate start, QDate stop) {
        Pick(start, 9, 0);
        ClickButton(Button(m_pPage, "Starting At"));
        Pick(stop, 10, 0);
        ClickButton(Button(m_pPage, "Stopping At"));
    }
    QStringList Lines() const {
        QStringList lines;
        for (int row = 0; row < m_pList->count(); ++row) {
            lines << m_pList->item(row)->text();
        }
        return lines;
    }

    CHandTable m_source;
    std::unique_ptr<CCameraSheet> m_pSheet;
    CSchedulePage* m_pPage = nullptr;
    QCalendarWidget* m_pCalendar = nullptr;
    QListWidget* m_pList = nullptr;
    QTimeEdit* m_pTime = nullptr;
    QStringList m_messages;
};

TEST_F(SchedulePageTest, ListsThePeriodsOfTheFileAsMonthDayYear) {
    EXPECT_EQ(Lines(), QStringList{"12-24-2001 (18:00) - 12-26-2001 (08:30)"});
    EXPECT_EQ(m_pCalendar->verticalHeaderFormat(), QCalendarWidget::ISOWeekNumbers);
    EXPECT_EQ(m_pCalendar->palette().color(QPalette::Base), QColor(0, 160, 0));
    EXPECT_FALSE(Button(m_pPage, "Stopping At")->isEnabled());
    EXPECT_FALSE(Button(m_pPage, "Delete")->isEnabled());
}

TEST_F(SchedulePageTest, EqualBoundsMakeAOneSecondPeriod) {
    const QDate day(2001, 12, 24);
    Pick(day, 18, 0);
    ClickButton(Button(m_pPage, "Starting At"));
    EXPECT_FALSE(Button(m_pPage, "Starting At")->isEnabled());
    EXPECT_TRUE(Button(m_pPage, "Stopping At")->isEnabled());
    Pick(day, 18, 0);
    ClickButton(Button(m_pPage, "Stopping At"));
    EXPECT_TRUE(m_messages.isEmpty());
    ASSERT_EQ(m_pList->count(), 2);
    EXPECT_EQ(m_pList->item(1)->text(), "12-24-2001 (18:00) - 12-24-2001 (18:00)");
    const CapturePeriod expected{LocalSeconds(day, 18, 0), LocalSeconds(day, 18, 0)};
    EXPECT_EQ(m_pSheet->Record().m_schedule.back(), expected);
    EXPECT_TRUE(Button(m_pPage, "Starting At")->isEnabled());
}

TEST_F(SchedulePageTest, StopBeforeStartIsRefused) {
    const QDate day(2001, 12, 24);
    Pick(day, 18, 0);
    ClickButton(Button(m_pPage, "Starting At"));
    Pick(day, 17, 59);
    ClickButton(Button(m_pPage, "Stopping At"));
    EXPECT_EQ(m_messages, QStringList{"Error: Capture Period must be at least one second"});
    EXPECT_EQ(m_pList->count(), 1);
    EXPECT_EQ(m_pSheet->Record().m_schedule.size(), 1u);

    // The page's own box: a plain note with an OK button, not the stop icon of errors.
    m_pPage->SetMessageHandler({});
    QMessageBox::Icon icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons;
    QString text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        icon = box->icon();
        buttons = box->standardButtons();
        text = box->text();
        box->accept();
    });
    Pick(day, 18, 0);
    ClickButton(Button(m_pPage, "Starting At"));
    Pick(day, 17, 59);
    ClickButton(Button(m_pPage, "Stopping At"));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, QMessageBox::Ok);
    EXPECT_EQ(text, "Error: Capture Period must be at least one second");
    EXPECT_EQ(m_pSheet->Record().m_schedule.size(), 1u);
    EXPECT_TRUE(Button(m_pPage, "Starting At")->isEnabled());
    EXPECT_FALSE(Button(m_pPage, "Stopping At")->isEnabled());
}

TEST_F(SchedulePageTest, StartOffersTheNextYearAndStopRestoresToday) {
    const QDate day = QDate::currentDate();
    Pick(day, 12, 0);
    ClickButton(Button(m_pPage, "Starting At"));
    EXPECT_EQ(m_pCalendar->minimumDate(), day);
    EXPECT_EQ(m_pCalendar->maximumDate(), day.addDays(365));
    EXPECT_EQ(m_pCalendar->selectedDate(), day.addDays(1));

    ClickButton(Button(m_pPage, "Stopping At"));
    EXPECT_EQ(m_pCalendar->minimumDate(), QDate(1999, 1, 1));
    // Today and the years after it stay reachable.
    EXPECT_GE(m_pCalendar->maximumDate(), day.addYears(10));
    m_pCalendar->setSelectedDate(day);
    EXPECT_EQ(m_pCalendar->selectedDate(), day);
    // Every time of the last day still fits the periods' seconds.
    EXPECT_LE(
        QDateTime(m_pCalendar->maximumDate(), QTime(23, 59), Qt::LocalTime).toSecsSinceEpoch(),
        std::numeric_limits<int32_t>::max());
}

TEST_F(SchedulePageTest, DeletingTheSecondOfThreeRemovesTheSecond) {
    AddPeriod(QDate(2002, 3, 1), QDate(2002, 3, 2));
    AddPeriod(QDate(2003, 4, 1), QDate(2003, 4, 2));
    const QStringList before = Lines();
    ASSERT_EQ(before.size(), 3);
    QTest::mouseClick(m_pList->viewport(), Qt::LeftButton, {},
                      m_pList->visualItemRect(m_pList->item(1)).center());
    ASSERT_TRUE(Button(m_pPage, "Delete")->isEnabled());
    ClickButton(Button(m_pPage, "Delete"));
    EXPECT_EQ(Lines(), (QStringList{before[0], before[2]}));
    const std::list<CapturePeriod>& periods = m_pSheet->Record().m_schedule;
    ASSERT_EQ(periods.size(), 2u);
    EXPECT_EQ(periods.back().m_start, LocalSeconds(QDate(2003, 4, 1), 9, 0));
    EXPECT_FALSE(Button(m_pPage, "Delete")->isEnabled());
}

// Pins the local time zone for one test.
class CZoneGuard {
public:
    explicit CZoneGuard(const char* zone)
        : m_previous(qgetenv("TZ")), m_bHad(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~CZoneGuard() {
        if (m_bHad) {
            qputenv("TZ", m_previous);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    QByteArray m_previous;
    bool m_bHad;
};

TEST_F(SchedulePageTest, BoundsAreLocalTimeWithDaylightSaving) {
    const CZoneGuard zone("Europe/Berlin");
    Pick(QDate(2001, 7, 1), 12, 0); // summer time: UTC+2
    ClickButton(Button(m_pPage, "Starting At"));
    Pick(QDate(2001, 12, 24), 18, 0); // winter time: UTC+1
    ClickButton(Button(m_pPage, "Stopping At"));
    const CapturePeriod expected{993981600, 1009213200};
    EXPECT_EQ(m_pSheet->Record().m_schedule.back(), expected);
    EXPECT_EQ(m_pList->item(1)->text(), "07-01-2001 (12:00) - 12-24-2001 (18:00)");
}

TEST_F(SchedulePageTest, StartBeforeADaylightSavingChangeOffersCalendarDays) {
    const CZoneGuard zone("Europe/Berlin");
    // The next day has 23 hours, and the range ends on the day summer time begins in 2025:
    // counting seconds would select April 1 and end the range on March 31.
    Pick(QDate(2024, 3, 30), 23, 30);
    ClickButton(Button(m_pPage, "Starting At"));
    EXPECT_EQ(m_pCalendar->selectedDate(), QDate(2024, 3, 31));
    EXPECT_EQ(m_pCalendar->minimumDate(), QDate(2024, 3, 30));
    EXPECT_EQ(m_pCalendar->maximumDate(), QDate(2025, 3, 30));

    // A time that the clocks skip is taken as the instant after the gap.
    Pick(QDate(2024, 3, 31), 2, 30);
    ClickButton(Button(m_pPage, "Stopping At"));
    ASSERT_EQ(m_pList->count(), 2);
    EXPECT_EQ(m_pSheet->Record().m_schedule.back().m_stop, 1711848600); // 03:30 summer time
    EXPECT_EQ(m_pList->item(1)->text(), "03-30-2024 (23:30) - 03-31-2024 (03:30)");
}

} // namespace
