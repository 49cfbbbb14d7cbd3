#pragma once

#include "platform/Platform.h"
#include "settings_ui/MessageBox.h"

#include <QString>
#include <QWidget>
#include <functional>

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
