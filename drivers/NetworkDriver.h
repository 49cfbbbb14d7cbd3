#pragma once

#include "drivers/CaptureDriver.h"
#include "drivers/NetworkSource.h"

class IDiagnosticSink;

// A network camera as a capture driver, a peer of the V4L2 and virtual drivers: rtsp://
// (H.264, H.265, MJPEG; TCP unless the source asks for UDP), http(s):// MJPEG streams and
// single-picture snapshot URLs. Pictures come in the Frame layout at the stream's size,
// scaled down to fit 1920 x 1080. Losses and recoveries go to diagnostics, which outlives
// the driver and its devices.
class CNetworkDriver : public ICaptureDriver {
public:
    CNetworkDriver(CNetworkSource source, const IDiagnosticSink& diagnostics);
    // The source's name, or its URL without credentials.
    bool Describe(std::string& description) override;
    // Null only for a URL the driver cannot open at all (another scheme). A camera that
    // does not answer still opens: its device reports the loss and keeps reconnecting.
    // Returns at once; the device's WaitUntilReady waits for the stream's first picture.
    std::unique_ptr<ICaptureDevice> Open(const IClock& clock) override;

    const CNetworkSource& Source() const { return m_source; }

private:
    CNetworkSource m_source;
    const IDiagnosticSink& m_diagnostics;
};

// Where the network cameras of the default driver set report their losses: the window
// that shows diagnostics, or the headless service's sink; null: their lines go to standard
// error. The sink set must stay alive until it is replaced; replacing waits for a report
// in progress.
void SetNetworkDiagnostics(const IDiagnosticSink* pDiagnostics);
// The sink those cameras hand their reports to, forwarding to the one set above.
const IDiagnosticSink& NetworkDiagnostics();

// A device waits this long for its first picture when asked to get ready, so the format
// starts at the stream's size.
constexpr int NetworkOpenWaitMs = 3000;
