#pragma once

#include <QString>
#include <functional>

class QWidget;

enum class EMessageIcon { Stop, None };

// The program's one message box: the application's name as caption, an OK button, the
// stop icon unless told otherwise, modal over owner (which may be null).
void ShowMessage(QWidget* owner, const QString& text, EMessageIcon icon = EMessageIcon::Stop);
inline void ShowStopMessage(QWidget* owner, const QString& text) {
    ShowMessage(owner, text);
}

// Tests answer the message boxes through this hook instead of a modal loop; an empty
// function restores the real boxes.
using StopMessageHook = std::function<void(QWidget* owner, const QString& text)>;
void SetStopMessageHook(StopMessageHook hook);
