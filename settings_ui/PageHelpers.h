#pragma once

#include "camera/CameraSettings.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QList>
#include <QString>

// Small helpers shared by the Store, Internet and Process pages and the picker.

// Longest text (in characters) a text setting keeps: what survives the camera file.
constexpr int MaxSettingChars = MaxTextLength;

// The text as a text setting keeps it: without control characters (a line break would
// shift the camera file, a tab breaks FTP commands and file names), at most
// MaxSettingChars characters, and never more bytes than that (a multi-byte character is
// dropped whole, not split).
inline QString CutSettingText(const QString& text) {
    QString clean = text;
    clean.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    QString cut = clean.left(MaxSettingChars);
    while (cut.toLocal8Bit().size() > MaxSettingChars) {
        cut.chop(1);
    }
    return cut;
}

// Copies an edit's text into a text setting.
inline void TakeText(char (&field)[TextSize], const QLineEdit* pEdit) {
    SetText(field, CutSettingText(pEdit->text()).toLocal8Bit().toStdString());
}

// Puts a text setting into an edit.
inline void PutText(QLineEdit* pEdit, const char* text) {
    pEdit->setText(QString::fromLocal8Bit(text));
}

// A flag counts as set only when it holds exactly 1.
inline bool IsSet(int32_t flag) {
    return flag == 1;
}

// Sets the check mark of a button from a setting. Exclusivity is lifted for the moment so
// that a radio pair can also show both buttons unchecked, as a record may hold it.
inline void SetCheck(QAbstractButton* pButton, int32_t flag) {
    const bool exclusive = pButton->autoExclusive();
    pButton->setAutoExclusive(false);
    pButton->setChecked(flag != 0);
    pButton->setAutoExclusive(exclusive);
}

// A page edits nothing while the camera watches for nothing: neither motion detection
// nor the timetable is on.
inline bool AnyTriggerOn(const CCameraSettings& r) {
    return IsSet(r.m_bSchedule) || IsSet(r.m_bMotionDetection);
}

inline void EnableAll(const QList<QWidget*>& controls, bool bEnabled) {
    for (QWidget* pControl : controls) {
        pControl->setEnabled(bEnabled);
    }
}
