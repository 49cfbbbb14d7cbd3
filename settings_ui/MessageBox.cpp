#include "settings_ui/MessageBox.h"

#include "settings_ui/AppStrings.h"

#include <QMessageBox>

namespace {
StopMessageHook& Hook() {
    static StopMessageHook hook;
    return hook;
}
SaveQuestionHook& QuestionHook() {
    static SaveQuestionHook hook;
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
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void SetStopMessageHook(StopMessageHook hook) {
    Hook() = std::move(hook);
}

QString SaveChangesQuestion(const QString& name) {
    return QStringLiteral("Save changes to %1?").arg(name);
}

ESaveAnswer AskSaveChanges(QWidget* owner, const QString& name) {
    const QString text = SaveChangesQuestion(name);
    if (QuestionHook()) {
        return QuestionHook()(owner, text);
    }
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(AppTitle), text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Save:
        return ESaveAnswer::Save;
    case QMessageBox::Discard:
        return ESaveAnswer::Discard;
    default:
        return ESaveAnswer::Cancel;
    }
}

void SetSaveQuestionHook(SaveQuestionHook hook) {
    QuestionHook() = std::move(hook);
}
