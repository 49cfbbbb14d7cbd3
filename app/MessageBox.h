#pragma once

#include "platform/Platform.h"

#include <QString>
#include <functional>

class QWidget;

// Shows a message box with the stop icon, the application's name as caption and an OK
// button, modal over owner.
void ShowStopMessage(QWidget* owner, const QString& text);

// Tests answer the message boxes through this hook instead of a modal loop; an empty
// function restores the real boxes.
using StopMessageHook = std::function<void(QWidget* owner, const QString& text)>;
void SetStopMessageHook(StopMessageHook hook);

// The platform services of one window: the system's, except that its message boxes
// belong to that window.
class CWindowPlatform : public CPlatform {
public:
    explicit CWindowPlatform(QWidget* owner) : m_pOwner(owner) {}
    void MessageBox(const std::string& text) const override;

private:
    QWidget* m_pOwner;
};
