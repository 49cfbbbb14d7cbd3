#include "app/MessageBox.h"

#include "app/AppStrings.h"

#include <QMessageBox>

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
