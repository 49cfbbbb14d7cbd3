#pragma once

#include "platform/Platform.h"

#include <QString>
#include <QWidget>
#include <functional>

// Shows a message box with the stop icon, the application's name as caption and an OK
// button, modal over owner.
void ShowStopMessage(QWidget* owner, const QString& text);

// Tests answer the message boxes through this hook instead of a modal loop; an empty
// function restores the real boxes.
using StopMessageHook = std::function<void(QWidget* owner, const QString& text)>;
void SetStopMessageHook(StopMessageHook hook);

// The platform services of one window: the system's, except that its message boxes
// belong to that window and its diagnostics are shown there too.
class CWindowPlatform : public CPlatform {
public:
    using DiagnosticHandler = std::function<void(const CDiagnostic&)>;

    // onDiagnostic runs on the owner's thread for every diagnostic reported. The owner
    // outlives every thread that reports through this platform.
    explicit CWindowPlatform(QWidget* owner, DiagnosticHandler onDiagnostic = {})
        : m_pOwner(owner), m_fnOnDiagnostic(std::move(onDiagnostic)) {}
    void MessageBox(const std::string& text) const override;
    // The line on standard error at once; the window hears of it through the owner's
    // event queue, so any thread may report and the reporter never waits for a repaint.
    void Report(const CDiagnostic& diagnostic) const override;

private:
    QWidget* m_pOwner;
    DiagnosticHandler m_fnOnDiagnostic;
};
