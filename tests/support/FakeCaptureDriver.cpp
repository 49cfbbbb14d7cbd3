#include "tests/support/FakeCaptureDriver.h"

#include "platform/FrameFormat.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

class CFakeCaptureDevice final : public ICaptureDevice {
public:
    // The capture window keeps the driver alive while its device is open.
    explicit CFakeCaptureDevice(CFakeCaptureDriver* driver) : m_pDriver(driver) {
        ++m_pDriver->m_nOpenDevices;
    }
    ~CFakeCaptureDevice() override { --m_pDriver->m_nOpenDevices; }

    uint32_t FormatSize() override {
        std::lock_guard lock(m_pDriver->m_mutex);
        return static_cast<uint32_t>(m_pDriver->m_aFormatBlock.size());
    }

    bool GetFormat(void* block, uint32_t size) override {
        std::lock_guard lock(m_pDriver->m_mutex);
        const auto& format = m_pDriver->m_aFormatBlock;
        if (format.empty()) {
            return false;
        }
        std::memcpy(block, format.data(), std::min<size_t>(size, format.size()));
        return true;
    }

    int SetFormat(const void* block, uint32_t size) override {
        BITMAPINFOHEADER wanted;
        if (!ReadFrameHeader(block, size, wanted)) {
            return 0;
        }
        std::lock_guard lock(m_pDriver->m_mutex);
        const SFakeFormat format{wanted.biWidth, wanted.biHeight, wanted.biBitCount,
                                 wanted.biCompression};
        CFakeCaptureDriver& driver = *m_pDriver;
        driver.m_aSetRequests.push_back(format);
        const auto& accepted = driver.m_aAccepted;
        if (!driver.m_bAcceptsAll &&
            std::find(accepted.begin(), accepted.end(), format) == accepted.end()) {
            return 0;
        }
        BITMAPINFOHEADER& header = driver.Header();
        header.biWidth = format.width;
        header.biHeight = format.height;
        header.biBitCount = static_cast<uint16_t>(format.bitCount);
        header.biCompression = format.compression;
        header.biSizeImage = FramePixelBytes(header);
        return driver.m_nAcceptResult;
    }

    const uint8_t* GrabFrame(uint32_t& bytes) override {
        CFakeCaptureDriver& driver = *m_pDriver;
        ++driver.m_nGrabs;
        std::this_thread::sleep_for(std::chrono::milliseconds(driver.m_nGrabWaitMs.load()));
        std::lock_guard lock(driver.m_mutex);
        if (!driver.m_bDelivers || driver.m_bUnplugged) {
            return nullptr;
        }
        const int64_t size = int64_t{FramePixelBytes(driver.Header())} + driver.m_nExtraBytes;
        m_aPixels.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
        const int frame = driver.m_nDelivered++;
        if (driver.m_fnFill) {
            driver.m_fnFill(m_aPixels.data(), static_cast<uint32_t>(m_aPixels.size()), frame);
        } else {
            std::fill(m_aPixels.begin(), m_aPixels.end(), static_cast<uint8_t>(frame + 1));
        }
        bytes = static_cast<uint32_t>(m_aPixels.size());
        return m_aPixels.data();
    }

    bool IsLost() const override { return m_pDriver->m_bUnplugged; }

    std::vector<SFrameSize> FrameSizes() override {
        std::lock_guard lock(m_pDriver->m_mutex);
        return m_pDriver->m_aFrameSizes;
    }

    uint32_t FrameIntervalMs() const override { return m_pDriver->m_nFrameIntervalMs; }

private:
    CFakeCaptureDriver* m_pDriver;
    std::vector<uint8_t> m_aPixels;
};

} // namespace

CFakeCaptureDriver::CFakeCaptureDriver(std::string description)
    : m_sDescription(std::move(description)) {
    SetFormat(320, 240, 24);
}

bool CFakeCaptureDriver::Describe(std::string& description) {
    description = m_sDescription;
    return m_bPresent;
}

std::unique_ptr<ICaptureDevice> CFakeCaptureDriver::Open(const IClock&) {
    ++m_nOpens;
    if (!m_bOpens) {
        return nullptr;
    }
    // The device reads the script live, so tests can change it while the device is open.
    return std::make_unique<CFakeCaptureDevice>(this);
}

void CFakeCaptureDriver::Script(const std::function<void()>& change) {
    std::lock_guard lock(m_mutex);
    change();
}

BITMAPINFOHEADER& CFakeCaptureDriver::Header() {
    if (m_aFormatBlock.size() < sizeof(BITMAPINFOHEADER)) {
        m_aFormatBlock.resize(sizeof(BITMAPINFOHEADER));
    }
    return *reinterpret_cast<BITMAPINFOHEADER*>(m_aFormatBlock.data());
}

void CFakeCaptureDriver::SetFormat(int32_t width, int32_t height, int bitCount) {
    BITMAPINFOHEADER& header = Header();
    header = MakeFrameHeader(width, height, bitCount);
}

void CFakeCaptureDriver::AddColourTable(int entries) {
    for (int k = 0; k < entries; ++k) {
        const auto level = static_cast<uint8_t>(k);
        m_aFormatBlock.insert(m_aFormatBlock.end(), {level, level, level, 0});
    }
    Header().biClrUsed = static_cast<uint32_t>(entries);
}

CScopedCaptureDrivers::CScopedCaptureDrivers(std::vector<std::shared_ptr<ICaptureDriver>> drivers) {
    InstallCaptureDrivers(std::move(drivers));
}

CScopedCaptureDrivers::~CScopedCaptureDrivers() {
    RestoreDefaultCaptureDrivers();
}
