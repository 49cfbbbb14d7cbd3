#include "app/MessagesAsDiagnostic.h"

#include "platform/DiagnosticSink.h"
#include "platform/Diagnostics.h"

CMessagesAsDiagnostic::CMessagesAsDiagnostic(const IDiagnosticSink& target, std::string camera,
                                             std::string what, std::string object)
    : m_target(target), m_strCamera(std::move(camera)), m_strWhat(std::move(what)),
      m_strObject(std::move(object)) {}

void CMessagesAsDiagnostic::MessageBox(const std::string& text) const {
    m_target.Report(CDiagnostic{m_strCamera, m_strWhat, m_strObject, text, false});
}
