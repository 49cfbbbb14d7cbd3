#pragma once

#include "detect/ObjectCheck.h"
#include "platform/ThreadAnnotations.h"
#include "platform/WorkerLoop.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CFailureTracker;
class IClock;

// What a camera asks its object check for.
struct CObjectCheckConfig {
    std::vector<std::string> aClasses; // COCO class names, lower case; empty: no check
    std::string strModel;              // an ONNX model; empty: the person detector
    std::string strFormat = "yolov5";  // the model's output layout
    int32_t nRate = 2;                 // checks a second at most

    bool operator==(const CObjectCheckConfig&) const = default;
};

// The answer to one Submit.
struct CObjectResult {
    uint64_t nTicket = 0; // Submit's return value
    int64_t nTimeMs = 0;  // the time Submit was given
    // Objects of the wanted classes, boxes in the frame's picture coordinates, best first;
    // empty when none was found.
    std::vector<CObjectDetection> aFound;
};

// The failure a check that cannot run reports, once, through the camera's tracker.
constexpr const char* ObjectCheckFailure = "object check is off";

// A camera's object check: crops from its frames are checked on a thread of the checker's
// own, at most nRate a second; the camera's worker hands them over and never waits for a
// check. A configuration that cannot work (a class the detector does not know, a missing or
// broken model) is reported once and turns the check off until the configuration changes.
class CObjectChecker {
public:
    // clock paces the thread's waits.
    CObjectChecker(const IClock& clock, CFailureTracker& failures);
    ~CObjectChecker();
    CObjectChecker(const CObjectChecker&) = delete;
    CObjectChecker& operator=(const CObjectChecker&) = delete;

    // A configuration; the same one again changes nothing. The detector is loaded on the
    // checker's thread.
    void Configure(const CObjectCheckConfig& config);
    // Whether checks are asked for and can run (a model still loading counts as running).
    bool Enabled() const { return m_bEnabled.load(); }

    // Asks for a check of box (picture coordinates) in a 16- or 24-bit frame at nowMs (a
    // steady clock). The crop's region is copied at once (scaled on the check's thread); a
    // check still waiting is replaced.
    // The ticket of the check, or 0 when the check is off, the rate is spent or the box holds
    // no pixel.
    uint64_t Submit(const BITMAPINFOHEADER& info, const uint8_t* pBits, uint32_t nBytes,
                    const CObjectBox& box, int64_t nowMs);
    // The checks finished since the last call, in the order they ran.
    std::vector<CObjectResult> TakeResults();
    // Waits until no check waits or runs (tests, benchmarks).
    void WaitIdle();

private:
    struct CRequest {
        uint64_t nTicket = 0;
        int64_t nTimeMs = 0;
        CObjectImage crop;
    };

    void Run();
    // Makes the detector of a configuration; the reason when it cannot.
    std::string Load(const CObjectCheckConfig& config);
    void Fail(const std::string& object, const std::string& reason);
    void FailUnlessReconfigured(CMutexLock& lock, const std::string& object,
                                const std::string& reason);

    CFailureTracker& m_failures;
    CMutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    bool m_bBusy = false;
    std::optional<CObjectCheckConfig> m_newConfig; // for the thread to load
    std::optional<CRequest> m_request;
    std::vector<CObjectResult> m_aResults;
    CObjectCheckConfig m_config; // the camera's side
    std::atomic<bool> m_bEnabled{false};
    uint64_t m_nNextTicket = 1;
    int64_t m_nLastSubmitMs = 0;
    bool m_bSubmitted = false;
    std::string m_strFailedObject; // the object of the open failure, if any
    // The thread's side.
    CObjectCheckConfig m_loaded;
    std::unique_ptr<IObjectDetector> m_pDetector;
    CWorkerLoop m_loop; // last: stopped before the rest goes
};
