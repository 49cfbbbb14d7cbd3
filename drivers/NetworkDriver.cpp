#include "drivers/NetworkDriver.h"

#include "drivers/NetworkDevice.h"
#include "platform/DiagnosticSink.h"
#include "platform/Diagnostics.h"

#include <mutex>

namespace {

// Hands each report to the sink set last, so devices opened before the window was made,
// or living after it, report to whoever listens now.
class CForwardingSink final : public IDiagnosticSink {
public:
    void Set(const IDiagnosticSink* pTarget) {
        std::lock_guard lock(m_mutex);
        m_pTarget = pTarget;
    }
    void Report(const CDiagnostic& diagnostic) const override {
        std::lock_guard lock(m_mutex);
        if (m_pTarget != nullptr) {
            m_pTarget->Report(diagnostic);
        } else {
            WriteDiagnosticLine(diagnostic);
        }
    }

private:
    mutable std::mutex m_mutex;
    const IDiagnosticSink* m_pTarget = nullptr;
};

CForwardingSink& Forwarder() {
    static CForwardingSink forwarder;
    return forwarder;
}

} // namespace

void SetNetworkDiagnostics(const IDiagnosticSink* pDiagnostics) {
    Forwarder().Set(pDiagnostics);
}

const IDiagnosticSink& NetworkDiagnostics() {
    return Forwarder();
}

CNetworkDriver::CNetworkDriver(CNetworkSource source, const IDiagnosticSink& diagnostics)
    : m_source(std::move(source)), m_diagnostics(diagnostics) {}

bool CNetworkDriver::Describe(std::string& description) {
    description = m_source.Description();
    return true;
}

std::unique_ptr<ICaptureDevice> CNetworkDriver::Open(const IClock& clock) {
    if (!IsNetworkUrl(m_source.strUrl)) {
        return nullptr;
    }
    return std::make_unique<CNetworkDevice>(m_source, clock, m_diagnostics);
}
