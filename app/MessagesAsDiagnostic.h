#pragma once

#include "platform/Platform.h"

#include <string>

// Platform services whose message boxes become diagnostics: for work that nobody sits in
// front of (the camera files of the command line), where a modal box would halt every
// camera until someone clicks it. Everything else is the target's.
class CMessagesAsDiagnostic : public CPlatform {
public:
    CMessagesAsDiagnostic(const CPlatform& target, std::string camera, std::string what,
                          std::string object);

    // Reports the text as the reason of a failure of what on object.
    void MessageBox(const std::string& text) const override;
    void Report(const CDiagnostic& diagnostic) const override;

private:
    const CPlatform& m_target;
    std::string m_strCamera;
    std::string m_strWhat;
    std::string m_strObject;
};
