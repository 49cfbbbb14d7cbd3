#pragma once

#include "platform/DiagnosticSink.h"

// Diagnostics as lines on standard error: the headless service's sink, and the part of
// every window's sink that the terminal and the journal see.
class CStandardErrorSink final : public IDiagnosticSink {
public:
    void Report(const CDiagnostic& diagnostic) const override;
};
