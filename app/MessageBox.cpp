#include "app/MessageBox.h"

#include "app/AppStrings.h"

#include "platform/Diagnostics.h"

#include <QMessageBox>
#include <QMetaObject>

namespace {
StopMessageHook& Hook() {
    static StopMessageHook hook;
    return hook;
}
} // namespace

void ShowStopMessage(QWidget* owner, const QString& text) {
    if (Hook()) {
        Hook()(owner, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(AppTitle), text, QMessageBox::Ok,
                    owner);
    box.exec();
}

void SetStopMessageHook(StopMessageHook hook) {
    Hook() = std::move(hook);
}

void CWindowPlatform::MessageBox(const std::string& text) const {
    ShowStopMessage(m_pOwner, QString::fromLocal8Bit(text.c_str()));
}

void CWindowPlatform::Report(const CDiagnostic& diagnostic) const {
    CPlatform::Report(diagnostic);
    if (!m_fnOnDiagnostic) {
        return;
    }
    // Queued even on the owner's own thread: a report from inside a paint never re-enters
    // the window. A window closed meanwhile drops the call.
    QMetaObject::invokeMethod(
        m_pOwner, [handler = m_fnOnDiagnostic, diagnostic] { handler(diagnostic); },
        Qt::QueuedConnection);
}
