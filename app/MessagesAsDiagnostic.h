#pragma once

#include "platform/MessageBox.h"

#include <string>

class IDiagnosticSink;

// Message boxes that become diagnostics: for work that nobody sits in front of (the
// camera files of the command line), where a modal box would halt every camera until
// someone clicks it.
class CMessagesAsDiagnostic final : public IMessageBox {
public:
    // target outlives this object.
    CMessagesAsDiagnostic(const IDiagnosticSink& target, std::string camera, std::string what,
                          std::string object);

    // Reports the text as the reason of a failure of what on object.
    void MessageBox(const std::string& text) const override;

private:
    const IDiagnosticSink& m_target;
    std::string m_strCamera;
    std::string m_strWhat;
    std::string m_strObject;
};
