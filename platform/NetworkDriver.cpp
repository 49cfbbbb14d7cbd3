#include "platform/NetworkDriver.h"

#include "platform/NetworkDevice.h"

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
