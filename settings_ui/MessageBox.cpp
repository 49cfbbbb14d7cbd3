#include "settings_ui/MessageBox.h"

#include "settings_ui/AppStrings.h"

#include <QMessageBox>

namespace {
StopMessageHook& Hook() {
    static StopMessageHook hook;
    return hook;
}
} // namespace

void ShowMessage(QWidget* owner, const QString& text, EMessageIcon icon) {
    if (Hook()) {
        Hook()(owner, text);
        return;
    }
    QMessageBox box(icon == EMessageIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QString::fromLatin1(AppTitle), text, QMessageBox::Ok, owner);
    box.exec();
}

void SetStopMessageHook(StopMessageHook hook) {
    Hook() = std::move(hook);
}
