#pragma once

#include "settings_ui/SettingsPage.h"

#include <QDate>

#include <functional>

class QCalendarWidget;
class QListWidget;
class QPushButton;
class QTimeEdit;

// After a start the calendar offers the start's day and the 365 days after it.
constexpr int ScheduleRangeDays = 365;

// Tab 3: the list of capture periods, each taken as a start and a stop from a calendar day
// and a time of day.
class CSchedulePage final : public CSettingsPage {
public:
    CSchedulePage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
                  QWidget* parent);

    void UpdateControls() override;

    // The widest range the calendar offers: from 1999 to the last day whose times still
    // fit the periods' 32-bit seconds.
    static QDate FirstDate();
    static QDate LastDate();

    // Where the page's error message go instead of a message box (a test reads the text); empty:
    // the box again.
    void SetMessageHandler(std::function<void(const QString&)> handler);

private:
    std::function<void(const QString&)> m_fnMessage;
    int32_t TakeBound();
    void FillList();
    void OnStart();
    void OnStop();
    void OnDelete();

    QCalendarWidget* m_pCalendar = nullptr;
    QTimeEdit* m_pTime = nullptr;
    QPushButton* m_pStart = nullptr;
    QPushButton* m_pStop = nullptr;
    QPushButton* m_pDelete = nullptr;
    QListWidget* m_pList = nullptr;
    int32_t m_nPendingStart = 0;
    bool m_bStartPending = false;
    bool m_bItemSelected = false;
    int32_t m_nMonthPickFlag = 0;
};
