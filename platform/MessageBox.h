#pragma once

#include <string>

// Who shows a message box: the window it belongs to, or, for work nobody sits in front of,
// a diagnostic instead (app/MessagesAsDiagnostic.h).
class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    // A message box with the stop icon and the application's name as caption.
    virtual void MessageBox(const std::string& text) const = 0;
};
