#include "platform/StandardErrorSink.h"

#include "platform/Diagnostics.h"

void CStandardErrorSink::Report(const CDiagnostic& diagnostic) const {
    WriteDiagnosticLine(diagnostic);
}
