#pragma once

struct CDiagnostic;

// Where failures go (platform/Diagnostics.h): the one hook through which the core reports;
// nothing in the core prints by itself. The shells give the camera's sink (standard error,
// and the camera's windows); it outlives everything that reports to it.
class IDiagnosticSink {
public:
    virtual ~IDiagnosticSink() = default;
    // A failure starting or ending. Called from any thread (workers, capture threads,
    // uploaders), so it never waits on a window.
    virtual void Report(const CDiagnostic& diagnostic) const = 0;
};
