#include "capture/VideoSourceTable.h"

#include "camera/CameraSettings.h"
#include "capture/SourceRow.h"
#include "drivers/CaptureWindow.h"
#include "platform/FrameFormat.h"

#include <algorithm>
#include <cstring>
#include <future>

namespace {

constexpr int DriverVersionSize = 100;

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

CVideoSourceTable::CVideoSourceTable(const CPlatform* pPlatform)
    : m_pFailures(std::make_unique<CFailureTracker>(pPlatform, "")), m_nSheetSource(NoVideoSource) {
}

CVideoSourceTable::~CVideoSourceTable() {
    StopCapture();
}

void CVideoSourceTable::ProbeFormats() {
    const int drivers = CaptureDriverCount();
    for (int i = 0; i < std::min(drivers, MaxCaptureDrivers); ++i) {
        OpenRow(i);
    }
    // A network camera may wait a while for its first picture: they all open at once, so
    // start-up waits for the slowest, not for their sum. Their rows follow in list order.
    std::vector<std::future<std::unique_ptr<CSourceRow>>> opening;
    for (int i = MaxCaptureDrivers; i < drivers; ++i) {
        bool wanted = false;
        {
            std::lock_guard lock(m_addMutex);
            wanted = RowWanted(i);
        }
        if (wanted) {
            opening.push_back(std::async(std::launch::async, [i] { return MakeRow(i); }));
        }
    }
    for (auto& row : opening) {
        std::lock_guard lock(m_addMutex);
        AddRow(row.get());
    }
}

bool CVideoSourceTable::OpenRow(int driver) {
    std::lock_guard lock(m_addMutex);
    return RowWanted(driver) && AddRow(MakeRow(driver));
}

bool CVideoSourceTable::RowWanted(int driver) const {
    const int s = m_nRowCount.load();
    const auto index = static_cast<size_t>(driver);
    return driver >= 0 && s < MaxRows && (driver >= MaxCaptureDrivers || s < MaxSources) &&
           (index >= m_abDriverInRow.size() || !m_abDriverInRow[index]);
}

std::unique_ptr<CSourceRow> CVideoSourceTable::MakeRow(int driver) {
    char name[DriverNameSize] = {};
    char version[DriverVersionSize] = {};
    if (capGetDriverDescriptionA(driver, name, DriverNameSize, version, DriverVersionSize) != 1) {
        return nullptr;
    }
    auto row =
        std::make_unique<CSourceRow>(driver, std::string(name, strnlen(name, DriverNameSize - 1)));
    if (!row->Grabber().Create(driver, CSourceRow::ChildIdBase + driver)) {
        return nullptr;
    }
    Probe(*row);
    return row;
}

bool CVideoSourceTable::AddRow(std::unique_ptr<CSourceRow> row) {
    if (!row || !RowWanted(row->DriverIndex())) {
        return false;
    }
    const int s = m_nRowCount.load();
    const auto index = static_cast<size_t>(row->DriverIndex());
    row->SetRowNumber(s);
    if (m_bCapturing) {
        row->StartCapture(*m_pFailures, m_timing);
    }
    m_abDriverInRow.resize(std::max(m_abDriverInRow.size(), index + 1), false);
    m_abDriverInRow[index] = true;
    m_apRows[static_cast<size_t>(s)] = std::move(row);
    m_nRowCount.store(s + 1);
    return true;
}

void CVideoSourceTable::Probe(CSourceRow& row) {
    CFrameGrabber& grabber = row.Grabber();
    const std::vector<uint8_t> original = grabber.FormatBlock();
    std::vector<uint8_t> probe = original;
    if (probe.size() < sizeof(BITMAPINFOHEADER)) {
        return;
    }
    std::vector<SFrameSize> sizes(ProbeSizes.begin(), ProbeSizes.end());
    for (const SFrameSize& size : ExtraSizes(grabber.FrameSizes())) {
        sizes.push_back(size);
    }
    std::vector<SVideoFormat> formats;
    for (const SFrameSize& size : sizes) {
        for (int32_t bitCount : ProbeBitCounts) {
            for (uint32_t compression : ProbeCompressions) {
                const SVideoFormat format{size.nWidth, size.nHeight, bitCount, compression};
                WriteVideoFormat(probe, format);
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
        row.SetCurrentFormat(formats.back());
        row.SendCurrentFormat();
    }
    row.SetFormats(std::move(formats));
}

void CVideoSourceTable::StartCapture(const SCaptureTiming& timing) {
    {
        std::lock_guard lock(m_addMutex);
        if (m_bCapturing) {
            return;
        }
        m_bCapturing = true;
        m_timing = timing;
        for (int s = 0; s < m_nRowCount.load(); ++s) {
            m_apRows[static_cast<size_t>(s)]->StartCapture(*m_pFailures, m_timing);
        }
    }
    m_hotplug.Start([this, scan = timing.scan] {
        while (m_hotplug.Pause(scan)) {
            ScanForNewDrivers();
        }
    });
}

void CVideoSourceTable::StopCapture() {
    m_hotplug.Stop();
    std::lock_guard lock(m_addMutex);
    m_bCapturing = false;
    for (int s = 0; s < m_nRowCount.load(); ++s) {
        m_apRows[static_cast<size_t>(s)]->StopCapture();
    }
}

void CVideoSourceTable::SetPlatform(const CPlatform* pPlatform) {
    std::lock_guard lock(m_addMutex);
    if (!m_bCapturing) {
        m_pFailures = std::make_unique<CFailureTracker>(pPlatform, "");
    }
}

bool CVideoSourceTable::Capturing() const {
    std::lock_guard lock(m_addMutex);
    return m_bCapturing;
}

void CVideoSourceTable::ScanForNewDrivers() {
    const int drivers = CaptureDriverCount();
    for (int i = 0; i < drivers && !m_hotplug.Stopping(); ++i) {
        OpenRow(i);
    }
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
    if (row->SendCurrentFormat() != 1) {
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
