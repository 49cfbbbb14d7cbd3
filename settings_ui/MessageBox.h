#pragma once

#include <QString>
#include <functional>

class QWidget;

enum class EMessageIcon { Stop, None };

// The program's one message box: the application's name as caption, an OK button, the
// stop icon unless told otherwise, modal over owner (which may be null). The text is
// plain text: a file name or a server's reply in it is never read as markup.
void ShowMessage(QWidget* owner, const QString& text, EMessageIcon icon = EMessageIcon::Stop);
inline void ShowStopMessage(QWidget* owner, const QString& text) {
    ShowMessage(owner, text);
}

// Tests answer the message boxes through this hook instead of a modal loop; an empty
// function restores the real boxes.
using StopMessageHook = std::function<void(QWidget* owner, const QString& text)>;
void SetStopMessageHook(StopMessageHook hook);

// The answers to "Save changes to NAME?".
enum class ESaveAnswer { Save, Discard, Cancel };

// Asks whether to save a camera whose settings would otherwise be lost (Save, Discard,
// Cancel), as the same box with a question icon.
ESaveAnswer AskSaveChanges(QWidget* owner, const QString& name);
// The text of that question.
QString SaveChangesQuestion(const QString& name);

// Tests answer the question through this hook; an empty function restores the real box.
using SaveQuestionHook = std::function<ESaveAnswer(QWidget* owner, const QString& text)>;
void SetSaveQuestionHook(SaveQuestionHook hook);
