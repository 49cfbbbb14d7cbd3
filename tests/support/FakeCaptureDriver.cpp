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

    bool GrabFrame(SDevicePicture& picture) override {
        CFakeCaptureDriver& driver = *m_pDriver;
        ++driver.m_nGrabs;
        std::this_thread::sleep_for(std::chrono::milliseconds(driver.m_nGrabWaitMs.load()));
        std::lock_guard lock(driver.m_mutex);
        if (!driver.m_bDelivers || driver.m_bUnplugged) {
            return false;
        }
        const int64_t size = int64_t{FramePixelBytes(driver.Header())} + driver.m_nExtraBytes;
        picture.pixels.Resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
        uint8_t* pixels = picture.pixels.Data();
        const auto bytes = static_cast<uint32_t>(picture.pixels.Size());
        const int frame = driver.m_nDelivered++;
        if (driver.m_fnFill) {
            driver.m_fnFill(pixels, bytes, frame);
        } else {
            std::fill(pixels, pixels + bytes, static_cast<uint8_t>(frame + 1));
        }
        driver.m_pLastPixels = pixels;
        picture.captured = driver.m_captured;
        return true;
    }

    bool IsLost() const override { return m_pDriver->m_bUnplugged; }

    std::vector<SFrameSize> FrameSizes() override {
        std::lock_guard lock(m_pDriver->m_mutex);
        return m_pDriver->m_aFrameSizes;
    }

    uint32_t FrameIntervalMs() const override { return m_pDriver->m_nFrameIntervalMs; }

private:
    CFakeCaptureDriver* m_pDriver;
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
