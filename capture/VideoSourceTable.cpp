#include "capture/VideoSourceTable.h"

#include "camera/CameraSettings.h"
#include "capture/SourceRow.h"
#include "drivers/CaptureWindow.h"
#include "platform/FrameFormat.h"

#include <algorithm>
#include <cstring>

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

CVideoSourceTable::CVideoSourceTable(const IClock& clock, const IDiagnosticSink& diagnostics)
    : m_clock(clock), m_pDiagnostics(&diagnostics),
      m_pFailures(std::make_unique<CFailureTracker>(diagnostics, "")),
      m_nSheetSource(NoVideoSource), m_hotplug(clock) {}

CVideoSourceTable::~CVideoSourceTable() {
    StopCapture();
}

void CVideoSourceTable::ProbeFormats() {
    ScanForNewDrivers();
    CMutexLock lock(m_addMutex);
    m_opened.wait(lock.Native(), [this]() REQUIRES(m_addMutex) { return m_nOpening == 0; });
}

void CVideoSourceTable::ScanForNewDrivers() {
    Scan([] { return false; });
}

void CVideoSourceTable::Scan(const std::function<bool()>& stopping) {
    const int drivers = CaptureDriverCount();
    std::vector<int> network;
    for (int i = 0; i < drivers && !stopping(); ++i) {
        if (!Claim(i)) {
            continue;
        }
        if (i < MaxCaptureDrivers) {
            // A local device opens at once; only the table's lock is never held meanwhile.
            std::unique_ptr<CSourceRow> row = MakeRow(i, {});
            CMutexLock lock(m_addMutex);
            Settle(i, std::move(row));
        } else {
            network.push_back(i);
        }
    }
    if (!network.empty()) {
        OpenNetworkRows(std::move(network));
    }
}

bool CVideoSourceTable::Claim(int driver) {
    CMutexLock lock(m_addMutex);
    if (!RowWanted(driver) || DriverState(driver) != EDriverState::Free) {
        return false;
    }
    SetDriverState(driver, EDriverState::Opening);
    ++m_nOpening;
    return true;
}

void CVideoSourceTable::OpenNetworkRows(std::vector<int> drivers) {
    CMutexLock lock(m_addMutex);
    ReapOpenings();
    SOpening& opening = m_openings.emplace_back(m_clock);
    opening.loop.Start([this, &opening, drivers] {
        const std::stop_token stop = opening.loop.StopToken();
        // A network camera may wait a while for its first picture: each one opens on a
        // thread of its own, so the batch waits for the slowest, not for their sum, and no
        // lock is held meanwhile. Their rows follow in list order.
        std::vector<std::unique_ptr<CSourceRow>> rows(drivers.size());
        {
            std::vector<std::unique_ptr<CWorkerLoop>> openers;
            for (size_t k = 0; k < drivers.size(); ++k) {
                openers.push_back(std::make_unique<CWorkerLoop>(m_clock));
                openers.back()->Start([&, k] { rows[k] = MakeRow(drivers[k], stop); });
            }
        }
        CMutexLock added(m_addMutex);
        for (size_t k = 0; k < drivers.size(); ++k) {
            Settle(drivers[k], stop.stop_requested() ? nullptr : std::move(rows[k]));
        }
        opening.bDone = true;
    });
}

void CVideoSourceTable::ReapOpenings() {
    std::erase_if(m_openings, [](const SOpening& opening) { return opening.bDone; });
}

bool CVideoSourceTable::OpeningRows() const {
    CMutexLock lock(m_addMutex);
    return m_nOpening > 0;
}

bool CVideoSourceTable::RowWanted(int driver) const {
    const int s = m_nRowCount.load();
    return driver >= 0 && s < MaxRows && (driver >= MaxCaptureDrivers || s < MaxSources) &&
           DriverState(driver) != EDriverState::InRow;
}

CVideoSourceTable::EDriverState CVideoSourceTable::DriverState(int driver) const {
    const auto index = static_cast<size_t>(driver);
    return index < m_aDriverState.size() ? m_aDriverState[index] : EDriverState::Free;
}

void CVideoSourceTable::SetDriverState(int driver, EDriverState state) {
    const auto index = static_cast<size_t>(driver);
    m_aDriverState.resize(std::max(m_aDriverState.size(), index + 1), EDriverState::Free);
    m_aDriverState[index] = state;
}

std::unique_ptr<CSourceRow> CVideoSourceTable::MakeRow(int driver,
                                                       const std::stop_token& stop) const {
    char name[DriverNameSize] = {};
    char version[DriverVersionSize] = {};
    if (capGetDriverDescriptionA(driver, name, DriverNameSize, version, DriverVersionSize) != 1) {
        return nullptr;
    }
    auto row = std::make_unique<CSourceRow>(
        driver, std::string(name, strnlen(name, DriverNameSize - 1)), m_clock);
    if (!row->Grabber().Create(driver, CSourceRow::ChildIdBase + driver)) {
        return nullptr;
    }
    row->Grabber().WaitUntilReady(stop);
    if (stop.stop_requested()) {
        return nullptr;
    }
    Probe(*row);
    return row;
}

void CVideoSourceTable::Settle(int driver, std::unique_ptr<CSourceRow> row) {
    SetDriverState(driver, EDriverState::Free);
    AddRow(std::move(row));
    if (--m_nOpening == 0) {
        m_opened.notify_all();
    }
}

bool CVideoSourceTable::AddRow(std::unique_ptr<CSourceRow> row) {
    if (!row || !RowWanted(row->DriverIndex())) {
        return false;
    }
    const int s = m_nRowCount.load();
    row->SetRowNumber(s);
    if (m_bCapturing) {
        row->StartCapture(*m_pFailures, m_timing);
    }
    SetDriverState(row->DriverIndex(), EDriverState::InRow);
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
        CMutexLock lock(m_addMutex);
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
            Scan([this] { return m_hotplug.Stopping(); });
        }
    });
}

void CVideoSourceTable::StopCapture() {
    m_hotplug.Stop();
    // Cameras still waiting for their first picture give up at once; their threads are
    // joined outside the lock, which they take to settle their drivers.
    std::list<SOpening> openings;
    {
        CMutexLock lock(m_addMutex);
        openings.swap(m_openings);
    }
    openings.clear();
    CMutexLock lock(m_addMutex);
    m_bCapturing = false;
    for (int s = 0; s < m_nRowCount.load(); ++s) {
        m_apRows[static_cast<size_t>(s)]->StopCapture();
    }
}

void CVideoSourceTable::SetDiagnostics(const IDiagnosticSink& diagnostics) {
    CMutexLock lock(m_addMutex);
    if (!m_bCapturing) {
        m_pDiagnostics = &diagnostics;
        m_pFailures = std::make_unique<CFailureTracker>(diagnostics, "");
    }
}

const IDiagnosticSink& CVideoSourceTable::Diagnostics() const {
    CMutexLock lock(m_addMutex);
    return *m_pDiagnostics;
}

bool CVideoSourceTable::Capturing() const {
    CMutexLock lock(m_addMutex);
    return m_bCapturing;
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

std::shared_ptr<CPacketFeed> CVideoSourceTable::PacketFeed(int source) const {
    const CSourceRow* row = Row(source);
    return row != nullptr ? row->Grabber().PacketFeed() : nullptr;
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
