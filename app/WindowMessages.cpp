#include "app/WindowMessages.h"

#include "platform/Diagnostics.h"

#include <QMetaObject>

void CWindowMessages::MessageBox(const std::string& text) const {
    ShowStopMessage(m_pOwner, QString::fromLocal8Bit(text.c_str()));
}

void CWindowMessages::Report(const CDiagnostic& diagnostic) const {
    WriteDiagnosticLine(diagnostic);
    if (!m_fnOnDiagnostic) {
        return;
    }
    // Queued even on the owner's own thread: a report from inside a paint never re-enters
    // the window. A window closed meanwhile drops the call.
    QMetaObject::invokeMethod(
        m_pOwner, [handler = m_fnOnDiagnostic, diagnostic] { handler(diagnostic); },
        Qt::QueuedConnection);
}
