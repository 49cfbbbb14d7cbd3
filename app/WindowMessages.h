#pragma once

#include "platform/DiagnosticSink.h"
#include "platform/MessageBox.h"
#include "settings_ui/MessageBox.h"

#include <QString>
#include <QWidget>
#include <functional>

// What one window tells the user: its message boxes belong to that window, and the
// diagnostics reported to it are shown there too.
class CWindowMessages final : public IMessageBox, public IDiagnosticSink {
public:
    using DiagnosticHandler = std::function<void(const CDiagnostic&)>;

    // onDiagnostic runs on the owner's thread for every diagnostic reported. The owner
    // outlives every thread that reports here.
    explicit CWindowMessages(QWidget* owner, DiagnosticHandler onDiagnostic = {})
        : m_pOwner(owner), m_fnOnDiagnostic(std::move(onDiagnostic)) {}
    void MessageBox(const std::string& text) const override;
    // The line on standard error at once; the window hears of it through the owner's
    // event queue, so any thread may report and the reporter never waits for a repaint.
    void Report(const CDiagnostic& diagnostic) const override;

private:
    QWidget* m_pOwner;
    DiagnosticHandler m_fnOnDiagnostic;
};
