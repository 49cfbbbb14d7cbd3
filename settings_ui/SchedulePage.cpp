#include "settings_ui/SchedulePage.h"

#include "settings_ui/MessageBox.h"

#include "settings_ui/CameraSheet.h"

#include <QCalendarWidget>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <iterator>
#include <limits>

namespace {

const QColor CalendarColour(0, 160, 0);
constexpr int ListFontPixels = 10;

QString FormatBound(int32_t seconds) {
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds);
    const QDate date = time.date();
    return QString::asprintf("%02d-%02d-%04d (%02d:%02d)", date.month(), date.day(), date.year(),
                             time.time().hour(), time.time().minute());
}

QString FormatPeriod(const CapturePeriod& period) {
    return FormatBound(period.m_start) + " - " + FormatBound(period.m_stop);
}

} // namespace

QDate CSchedulePage::FirstDate() {
    return QDate(1999, 1, 1);
}

QDate CSchedulePage::LastDate() {
    // Every time of the day before the one holding the last second is representable.
    return QDateTime::fromSecsSinceEpoch(std::numeric_limits<int32_t>::max()).date().addDays(-1);
}

CSchedulePage::CSchedulePage(CCameraSettings* pRecord, IVideoSources* pSources,
                             CCameraSheet* pSheet, QWidget* parent)
    : CSettingsPage(pRecord, pSources, pSheet, parent) {
    SetMessageHandler({});

    auto* pSelect = new QGroupBox(" Select Date ", this);
    m_pCalendar = new QCalendarWidget(pSelect);
    m_pCalendar->setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
    m_pCalendar->setDateRange(FirstDate(), LastDate());
    m_pCalendar->setSelectedDate(QDate::currentDate());
    QPalette palette = m_pCalendar->palette();
    palette.setColor(QPalette::Base, CalendarColour);
    palette.setColor(QPalette::AlternateBase, CalendarColour);
    palette.setColor(QPalette::Window, CalendarColour);
    m_pCalendar->setPalette(palette);
    m_pCalendar->setAutoFillBackground(true);

    auto* pTimeLabel = new QLabel("Select Time", pSelect);
    m_pTime = new QTimeEdit(pSelect);
    m_pTime->setDisplayFormat("HH:mm");
    m_pTime->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    pTimeLabel->setBuddy(m_pTime);
    m_pStart = new QPushButton("Starting At", pSelect);
    m_pStop = new QPushButton("Stopping At", pSelect);
    m_pDelete = new QPushButton("Delete", pSelect);

    auto* pListGroup = new QGroupBox(" Capture Time/Date ", this);
    m_pList = new QListWidget(pListGroup);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    QFont font = m_pList->font();
    font.setPixelSize(ListFontPixels);
    font.setWeight(QFont::Thin);
    m_pList->setFont(font);

    auto* pControls = new QVBoxLayout;
    pControls->addWidget(pTimeLabel);
    pControls->addWidget(m_pTime);
    pControls->addWidget(m_pStart);
    pControls->addWidget(m_pStop);
    pControls->addWidget(m_pDelete);
    pControls->addStretch();
    auto* pSelectLayout = new QHBoxLayout(pSelect);
    pSelectLayout->addWidget(m_pCalendar);
    pSelectLayout->addLayout(pControls);
    auto* pListLayout = new QVBoxLayout(pListGroup);
    pListLayout->addWidget(m_pList);
    auto* pLayout = new QHBoxLayout(this);
    pLayout->addWidget(pSelect);
    pLayout->addWidget(pListGroup, 1);

    connect(m_pCalendar, &QCalendarWidget::clicked, this, [this] { m_nMonthPickFlag = 1; });
    connect(m_pStart, &QPushButton::clicked, this, &CSchedulePage::OnStart);
    connect(m_pStop, &QPushButton::clicked, this, &CSchedulePage::OnStop);
    connect(m_pDelete, &QPushButton::clicked, this, &CSchedulePage::OnDelete);
    connect(m_pList, &QListWidget::itemSelectionChanged, this, [this] {
        m_bItemSelected = !m_pList->selectedItems().isEmpty();
        UpdateControls();
    });

    UpdateControls();
    FillList();
}

void CSchedulePage::UpdateControls() {
    if (!SourceChosen() || m_pRecord->m_bSchedule != 1) {
        for (QWidget* pControl : std::initializer_list<QWidget*>{m_pCalendar, m_pTime, m_pStart,
                                                                 m_pStop, m_pDelete, m_pList}) {
            pControl->setEnabled(false);
        }
        return;
    }
    m_pCalendar->setEnabled(true);
    m_pTime->setEnabled(true);
    m_pList->setEnabled(true);
    m_pDelete->setEnabled(m_bItemSelected);
    m_pStart->setEnabled(!m_bStartPending);
    m_pStop->setEnabled(m_bStartPending);
}

void CSchedulePage::FillList() {
    m_pList->clear();
    for (const CapturePeriod& period : m_pRecord->m_schedule) {
        m_pList->addItem(FormatPeriod(period));
    }
}

// The picked day at the picked hour and minute, local time, in the periods' seconds.
int32_t CSchedulePage::TakeBound() {
    const QTime time = m_pTime->time();
    const QDateTime local(m_pCalendar->selectedDate(), QTime(time.hour(), time.minute()),
                          Qt::LocalTime);
    m_nMonthPickFlag = 0;
    return int32_t(
        std::clamp<qint64>(local.toSecsSinceEpoch(), 0, std::numeric_limits<int32_t>::max()));
}

void CSchedulePage::OnStart() {
    m_nPendingStart = TakeBound();
    // Counted in local calendar days, not in seconds: across a daylight-saving change a day
    // has 23 or 25 hours, and adding 86400 seconds to a start near midnight would skip or
    // repeat a day.
    const QDate startDay = QDateTime::fromSecsSinceEpoch(m_nPendingStart).date();
    m_pCalendar->setDateRange(startDay, std::min(startDay.addDays(ScheduleRangeDays), LastDate()));
    m_pCalendar->setSelectedDate(startDay.addDays(1));
    m_bStartPending = true;
    UpdateControls();
}

void CSchedulePage::OnStop() {
    const int32_t stop = TakeBound();
    m_pCalendar->setDateRange(FirstDate(), LastDate());
    if (stop < m_nPendingStart) {
        m_fnMessage("Error: Capture Period must be at least one second");
    } else {
        CapturePeriod period;
        period.m_start = m_nPendingStart;
        period.m_stop = stop;
        m_pRecord->m_schedule.push_back(period);
        m_pList->addItem(FormatPeriod(period));
    }
    m_nPendingStart = 0;
    m_bStartPending = false;
    UpdateControls();
}

void CSchedulePage::OnDelete() {
    const QList<QListWidgetItem*> selected = m_pList->selectedItems();
    const int row = selected.isEmpty() ? -1 : m_pList->row(selected.first());
    m_bItemSelected = false;
    if (row >= 0 && row < int(m_pRecord->m_schedule.size())) {
        const QSignalBlocker blocker(m_pList);
        delete m_pList->takeItem(row);
        m_pList->clearSelection();
        m_pRecord->m_schedule.erase(std::next(m_pRecord->m_schedule.begin(), row));
    }
    UpdateControls();
}

void CSchedulePage::SetMessageHandler(std::function<void(const QString&)> handler) {
    m_fnMessage = handler ? std::move(handler) : [this](const QString& text) {
        ShowMessage(this, text, EMessageIcon::None);
    };
}
