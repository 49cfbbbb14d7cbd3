#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The help context the "How to use Ombrelix ?" command opens.
constexpr int HelpContextHowToUse = 100;

// Anchor name of a help context in the help document.
QString HelpAnchor(int context);

// Shows the carried help document in the help window, scrolled to the context's anchor.
// The window is not modal and is reused by later calls.
void ShowHelp(QWidget* parent, int context);

// Start-up option of the menu entry's help action: "--help-file PATH" shows that help
// file at context 100 and runs until its window is closed. Returns false (and does
// nothing) when the option is absent; needs the QApplication.
bool RunHelpFileOption(const QStringList& arguments, int& exitCode);
