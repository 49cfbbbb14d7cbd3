#pragma once

#include "platform/ThreadAnnotations.h"

#include <map>
#include <string>
#include <tuple>

// One failure that loses or withholds an event's effect, or its end. As a line:
//   "ombrelix: <camera>: <what>: <object>: <reason>"     when it starts,
//   "ombrelix: <camera>: <what> works again: <object>"    when it ends.
// Never carries a password: objects name a path or a server without credentials. Control
// characters of every field are escaped in what is shown (a file named "a\nb.cam" gives
// "a\\nb"), so one diagnostic is always one line and no field can forge another.
struct CDiagnostic {
    std::string strCamera; // the camera's name (CameraName), or "" for the program itself
    std::string strWhat;   // what failed: "cannot write image", "upload failed", ...
    std::string strObject; // folder, server, device
    std::string strReason; // strerror text or the server's answer; empty at the end
    bool bEnded = false;   // true: the failure is over

    // The line without its trailing newline.
    std::string Line() const;
    // What failed, on what and why, without the program's and the camera's names.
    std::string Description() const;
};

// The diagnostic's line on standard error, in one write: lines of several threads never
// interleave.
void WriteDiagnosticLine(const CDiagnostic& diagnostic);

class IDiagnosticSink;

// Reports each failure once when it starts and once when it ends, never once per tick.
// A failure is the same while camera, what and object are the same. Thread-safe: one
// tracker may serve a camera's worker and its uploader at once.
class CFailureTracker {
public:
    // Reports go to sink, which outlives the tracker.
    CFailureTracker(const IDiagnosticSink& sink, std::string camera);

    // The action failed on object: reported only when it was not failing already.
    void Fail(const std::string& what, const std::string& object, const std::string& reason);
    // The action worked on object: a failure of it in progress ends and is reported.
    void Succeed(const std::string& what, const std::string& object);
    // Ends every open failure of what (any object), e.g. when the action is switched off.
    void Clear(const std::string& what);

    void SetCamera(std::string camera);
    std::string Camera() const;
    // How many failures are open now.
    size_t OpenCount() const;

private:
    const IDiagnosticSink& m_sink;
    mutable CMutex m_mutex;
    std::string m_strCamera GUARDED_BY(m_mutex);
    // (what, object) -> reason
    std::map<std::tuple<std::string, std::string>, std::string> m_open GUARDED_BY(m_mutex);
};
