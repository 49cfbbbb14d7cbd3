#include "capture/VideoSourceTable.h"

#include "camera/CameraSettings.h"
#include "capture/SourceRow.h"
#include "platform/CaptureWindow.h"
#include "platform/FrameFormat.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int DriverVersionSize = 100;
constexpr int GrabberChildIdBase = 100;

// Writes one format into the block's header, biSizeImage as (bits / 8) x height x width.
void WriteFormat(std::vector<uint8_t>& block, const SVideoFormat& format) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, block.data(), sizeof header);
    header.biWidth = format.nWidth;
    header.biHeight = format.nHeight;
    header.biCompression = format.nCompression;
    header.biBitCount = static_cast<uint16_t>(format.nBitCount);
    header.biSizeImage =
        static_cast<uint32_t>(format.nBitCount / 8 * format.nHeight * format.nWidth);
    std::memcpy(block.data(), &header, sizeof header);
}

// The device's own sizes worth probing after the candidates: larger than the largest
// candidate, within the program's largest frame, width a multiple of four; smallest first,
// so the last one recorded is the largest.
std::vector<SFrameSize> ExtraSizes(std::vector<SFrameSize> offered) {
    const SFrameSize largest = CVideoSourceTable::ProbeSizes.back();
    std::erase_if(offered, [&](const SFrameSize& size) {
        const bool beyond = size.nWidth > largest.nWidth || size.nHeight > largest.nHeight;
        return !beyond || size.nWidth > MaxFrameWidth || size.nHeight > MaxFrameHeight ||
               size.nHeight <= 0 || size.nWidth % FrameWidthMultiple != 0;
    });
    std::sort(offered.begin(), offered.end(), [](const SFrameSize& a, const SFrameSize& b) {
        const int64_t areaA = int64_t{a.nWidth} * a.nHeight;
        const int64_t areaB = int64_t{b.nWidth} * b.nHeight;
        return areaA != areaB ? areaA < areaB : a < b;
    });
    offered.erase(std::unique(offered.begin(), offered.end()), offered.end());
    return offered;
}

} // namespace

CVideoSourceTable::CVideoSourceTable() : m_nSheetSource(NoVideoSource) {}

CVideoSourceTable::~CVideoSourceTable() = default;

void CVideoSourceTable::ProbeFormats() {
    const int drivers = CaptureDriverCount();
    for (int i = 0; i < drivers; ++i) {
        OpenRow(i);
    }
}

bool CVideoSourceTable::OpenRow(int driver) {
    std::lock_guard lock(m_addMutex);
    const int s = m_nRowCount.load();
    if (s >= MaxRows || (driver < MaxCaptureDrivers && s >= MaxSources)) {
        return false;
    }
    char name[DriverNameSize] = {};
    char version[DriverVersionSize] = {};
    if (capGetDriverDescriptionA(driver, name, DriverNameSize, version, DriverVersionSize) != 1) {
        return false;
    }
    auto row =
        std::make_unique<CSourceRow>(driver, std::string(name, strnlen(name, DriverNameSize - 1)));
    if (!row->Grabber().Create(driver, GrabberChildIdBase + driver)) {
        return false;
    }
    Probe(*row);
    m_apRows[static_cast<size_t>(s)] = std::move(row);
    m_nRowCount.store(s + 1);
    return true;
}

void CVideoSourceTable::Probe(CSourceRow& row) {
    CFrameGrabber& grabber = row.Grabber();
    const std::vector<uint8_t> original = grabber.FormatBlock();
    std::vector<uint8_t> probe = original;
    std::vector<SFrameSize> sizes(ProbeSizes.begin(), ProbeSizes.end());
    for (const SFrameSize& size : ExtraSizes(grabber.FrameSizes())) {
        sizes.push_back(size);
    }
    std::vector<SVideoFormat> formats;
    for (const SFrameSize& size : sizes) {
        for (int32_t bitCount : ProbeBitCounts) {
            for (uint32_t compression : ProbeCompressions) {
                const SVideoFormat format{size.nWidth, size.nHeight, bitCount, compression};
                WriteFormat(probe, format);
                if (grabber.SetFormat(probe) == 1) {
                    formats.push_back(format);
                }
            }
        }
    }
    if (formats.empty()) {
        // No candidate taken: the driver goes back to its own format.
        grabber.SetFormat(original);
        row.TakeDeliveredFormat();
    } else {
        WriteFormat(probe, formats.back());
        grabber.SetFormat(probe);
        row.SetCurrentFormat(formats.back());
    }
    row.SetFormats(std::move(formats));
}

void CVideoSourceTable::GrabAll() {
    const int count = SourceCount();
    for (int s = 0; s < count; ++s) {
        Row(s)->Grabber().Grab();
    }
}

CSourceRow* CVideoSourceTable::Row(int source) const {
    if (source < 0 || source >= m_nRowCount.load()) {
        return nullptr;
    }
    return m_apRows[static_cast<size_t>(source)].get();
}

int CVideoSourceTable::SourceCount() const {
    return m_nRowCount.load();
}

FramePtr CVideoSourceTable::LatestFrame(int source) const {
    const CSourceRow* row = Row(source);
    return row != nullptr ? row->Grabber().Latest() : nullptr;
}

FramePtr CVideoSourceTable::WaitFrame(int source, uint64_t nSerial,
                                      std::chrono::milliseconds timeout) const {
    const CSourceRow* row = Row(source);
    return row != nullptr ? row->Grabber().Slot().WaitNewer(nSerial, timeout) : nullptr;
}

std::string CVideoSourceTable::DriverName(int source) const {
    const CSourceRow* row = Row(source);
    return row != nullptr ? row->DriverName() : std::string();
}

void CVideoSourceTable::UpdateFormat(int source) {
    if (CSourceRow* row = Row(source)) {
        row->Grabber().UpdateFormat();
    }
}

int CVideoSourceTable::DriverIndex(int source) const {
    const CSourceRow* row = Row(source);
    return row != nullptr ? row->DriverIndex() : -1;
}

std::vector<SVideoFormat> CVideoSourceTable::Formats(int source) const {
    const CSourceRow* row = Row(source);
    return row != nullptr ? row->Formats() : std::vector<SVideoFormat>{};
}

SVideoFormat CVideoSourceTable::CurrentFormat(int source) const {
    const CSourceRow* row = Row(source);
    return row != nullptr ? row->CurrentFormat() : SVideoFormat{};
}

void CVideoSourceTable::SetCurrentFormat(int source, const SVideoFormat& format) {
    if (CSourceRow* row = Row(source)) {
        row->SetCurrentFormat(format);
    }
}

void CVideoSourceTable::ApplyCurrentFormat(int source) {
    CSourceRow* row = Row(source);
    if (row == nullptr) {
        return;
    }
    std::vector<uint8_t> block = row->Grabber().FormatBlock();
    if (block.empty()) {
        return;
    }
    WriteFormat(block, row->CurrentFormat());
    if (row->Grabber().SetFormat(block) != 1) {
        // The members must describe what the driver delivers, not what was asked.
        row->TakeDeliveredFormat();
    }
}

bool CVideoSourceTable::DeliveredFormat(int source, BITMAPINFOHEADER& header) const {
    const CSourceRow* row = Row(source);
    if (row == nullptr) {
        return false;
    }
    const std::vector<uint8_t> block = row->Grabber().FormatBlock();
    return ReadFrameHeader(block.data(), static_cast<uint32_t>(block.size()), header);
}
