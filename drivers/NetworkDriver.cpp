#include "drivers/NetworkDriver.h"

#include "drivers/NetworkDevice.h"
#include "platform/Platform.h"

#include <mutex>

namespace {

// Hands each report to the platform set last, so devices opened before the window was
// made, or living after it, report to whoever listens now.
class CForwardingPlatform final : public CPlatform {
public:
    void Set(const CPlatform* pPlatform) {
        std::lock_guard lock(m_mutex);
        m_pTarget = pPlatform;
    }
    void Report(const CDiagnostic& diagnostic) const override {
        std::lock_guard lock(m_mutex);
        (m_pTarget != nullptr ? *m_pTarget : CPlatform::System()).Report(diagnostic);
    }

private:
    mutable std::mutex m_mutex;
    const CPlatform* m_pTarget = nullptr;
};

CForwardingPlatform& Forwarder() {
    static CForwardingPlatform forwarder;
    return forwarder;
}

} // namespace

void SetNetworkDiagnostics(const CPlatform* pPlatform) {
    Forwarder().Set(pPlatform);
}

const CPlatform* NetworkDiagnostics() {
    return &Forwarder();
}

CNetworkDriver::CNetworkDriver(CNetworkSource source, const CPlatform* pPlatform)
    : m_source(std::move(source)), m_pPlatform(pPlatform) {}

bool CNetworkDriver::Describe(std::string& description) {
    description = m_source.Description();
    return true;
}

std::unique_ptr<ICaptureDevice> CNetworkDriver::Open() {
    if (!IsNetworkUrl(m_source.strUrl)) {
        return nullptr;
    }
    auto device = std::make_unique<CNetworkDevice>(m_source, m_pPlatform);
    device->WaitFirstPicture(NetworkOpenWaitMs);
    return device;
}
