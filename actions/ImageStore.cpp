#include "actions/ImageStore.h"

#include "actions/EventName.h"
#include "actions/FolderLock.h"
#include "platform/AtomicFile.h"
#include "platform/Converter.h"
#include "platform/Diagnostics.h"
#include "platform/Platform.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr double BytesToMegabytes = 0.000001;
constexpr mode_t ImageFileMode = 0644;
constexpr auto ConverterPoll = std::chrono::milliseconds(2);

constexpr const char* PendingJpegSuffix = ".jpg.pending";
constexpr const char* WriteFailure = "cannot write image";
constexpr const char* SpaceFailure = "not storing images, disk space below the limit";
constexpr const char* ConversionFailure = "JPEG conversion failed";

// The hidden file that keeps an event's number taken while its JPEG is converted.
std::string PendingJpegMarker(const CCameraSettings& s, int32_t event) {
    return std::string(s.m_szStoreDir) + PathSeparator + "." + EventFileStem(s, event) +
           PendingJpegSuffix;
}

void RemoveIfPresent(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
}

void RemoveEventFiles(const CCameraSettings& s, int32_t event) {
    const std::string base = EventBaseName(s, event);
    RemoveIfPresent(base + ".bmp");
    RemoveIfPresent(base + ".dib");
    RemoveIfPresent(base + ".jpg");
    // A deleted event takes its clip along, also one still being recorded.
    RemoveIfPresent(base + ".mp4");
    RemoveIfPresent(HiddenPartPath(base + ".mp4"));
}

// Exchange-file tags keep to characters that are safe in a file name and an argument.
std::string SafeTag(const std::string& tag) {
    std::string safe;
    for (const char c : tag) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        safe += plain ? c : '_';
    }
    return safe;
}

// Moves the converter's output to its event's name; across file systems it is copied.
bool MoveFile(const std::string& from, const std::string& to, std::string& error) {
    if (std::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    if (errno != EXDEV) {
        error = std::strerror(errno);
        return false;
    }
    std::error_code code;
    const uintmax_t size = std::filesystem::file_size(from, code);
    std::FILE* file = code ? nullptr : std::fopen(from.c_str(), "rbe");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    std::string content(size, '\0');
    const bool read = std::fread(content.data(), 1, size, file) == size;
    std::fclose(file);
    if (!read) {
        error = std::strerror(EIO);
        return false;
    }
    if (!WriteFileAtomically(to, content, ImageFileMode, error)) {
        return false;
    }
    RemoveIfPresent(from);
    return true;
}

std::string StatusText(int status) {
    if (WIFEXITED(status)) {
        return "the converter ended with status " + std::to_string(WEXITSTATUS(status));
    }
    return "the converter was stopped by a signal";
}

} // namespace

bool WriteBitmapFile(const std::string& path, const BITMAPINFOHEADER& info, const uint8_t* pBits,
                     uint32_t nBytes, std::string& error) {
    BITMAPFILEHEADER header{};
    header.bfType = BitmapFileType;
    header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    header.bfSize = header.bfOffBits + nBytes;
    return WriteFileAtomically(
        path,
        [&](int fd) {
            return WriteAll(fd, &header, sizeof header) && WriteAll(fd, &info, sizeof info) &&
                   WriteAll(fd, pBits, nBytes);
        },
        ImageFileMode, error);
}

CImageStore::CImageStore(const IPlatform& platform, CFailureTracker& failures,
                         const std::string& exchangeTag)
    : m_platform(platform), m_failures(failures) {
    SetExchangeTag(exchangeTag);
}

CImageStore::~CImageStore() = default;

void CImageStore::OnIdentity(const CCameraIdentity& identity) {
    SetExchangeTag(identity.strExchangeTag);
}

void CImageStore::SetExchangeTag(const std::string& tag) {
    const std::string safe = SafeTag(tag);
    m_strConverterInput = "temp-" + safe + ".bmp";
    m_strConverterOutput = "temp-" + safe + ".jpg";
}

void CImageStore::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    m_pSettings = pSettings;
}

void CImageStore::Rescan(const CCameraSettings& s) {
    const std::string key = std::string(s.m_szStoreDir) + '\n' + s.m_szNamePrefix + '\n' +
                            std::to_string(s.m_nVideoSource);
    if (m_bScanned && key == m_strScannedKey) {
        return;
    }
    m_bScanned = true;
    m_strScannedKey = key;
    const std::string folder = std::string(s.m_szStoreDir) + PathSeparator;
    m_stored.Scan(folder, s.m_szNamePrefix, s.m_nVideoSource);
    m_nSequence = std::max({m_nSequence, m_stored.Highest(),
                            HighestLoggedEvent(folder, s.m_szNamePrefix, s.m_nVideoSource)});
}

bool CImageStore::NameTaken(const CCameraSettings& s, int32_t event) const {
    const std::string base = EventBaseName(s, event);
    const std::string marker = PendingJpegMarker(s, event);
    std::error_code error;
    return std::filesystem::exists(base + ".dib", error) ||
           std::filesystem::exists(base + ".bmp", error) ||
           std::filesystem::exists(base + ".jpg", error) || std::filesystem::exists(marker, error);
}

void CImageStore::ApplyLastRule(const CCameraSettings& s, int32_t event) {
    const int64_t upTo = int64_t(event) - std::max<int32_t>(s.m_nKeepCount, 0);
    int32_t old = 0;
    for (size_t n = 0; n < PurgeBatch && m_stored.TakeOldestUpTo(int32_t(upTo), old); ++n) {
        RemoveEventFiles(s, old);
    }
}

bool CImageStore::Allowed(const CCameraSettings& s, int32_t event) {
    bool allowed = true;
    if (s.m_bOnlyKeep == 1) {
        if (s.m_bKeepFirst == 1) {
            allowed = event <= s.m_nKeepCount;
        } else {
            ApplyLastRule(s, event);
        }
    }
    if (s.m_bLeaveFree != 1) {
        m_failures.Succeed(SpaceFailure, StoreFolderName(s));
        return allowed;
    }
    // A free-space figure that cannot be read does not stop the recording.
    uint64_t bytes = 0;
    if (m_platform.FreeSpace(".", bytes) &&
        double(bytes) * BytesToMegabytes <= s.m_dLeaveMegabytes) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "%.1f MB free, %.1f MB to leave",
                      double(bytes) * BytesToMegabytes, s.m_dLeaveMegabytes);
        m_failures.Fail(SpaceFailure, StoreFolderName(s), reason);
        return false;
    }
    m_failures.Succeed(SpaceFailure, StoreFolderName(s));
    return allowed;
}

void CImageStore::OnEvent(CEvent& event) {
    if (!m_pSettings) {
        return;
    }
    const CCameraSettings& s = *m_pSettings;
    const bool hasFrame =
        event.pInfo && event.pBits && event.pInfo->biSize == sizeof(BITMAPINFOHEADER);
    bool allowed = false;
    std::string marker;
    {
        // A relative folder (the example camera's "ombrelix-images/") belongs to the working
        // folder and is made there when missing, as in a service's fresh state folder. An
        // absolute one is the user's own place: missing, it is reported, never made, so a
        // disk that is not mounted does not fill the disk under its mount point.
        std::error_code missing;
        if (s.m_szStoreDir[0] != '\0' && s.m_szStoreDir[0] != PathSeparator &&
            !std::filesystem::exists(s.m_szStoreDir, missing)) {
            std::filesystem::create_directories(s.m_szStoreDir, missing);
        }
        // Cameras of one folder, prefix and source (in any process) take turns: a number
        // whose files another one has written is skipped, so none writes over another's.
        const CFolderLock lock(std::string(s.m_szStoreDir) + PathSeparator);
        Rescan(s);
        int probes = 0;
        do {
            if (m_nSequence < std::numeric_limits<int32_t>::max()) {
                ++m_nSequence;
            }
        } while (NameTaken(s, m_nSequence) && ++probes < MaxNameProbes);
        event.nSequence = m_nSequence;
        allowed = Allowed(s, event.nSequence);
        event.bFilesAllowed = allowed;
        const std::string base = EventBaseName(s, event.nSequence);
        if (allowed && hasFrame && s.m_bSaveBmp == 1) {
            WriteImage(s, base + ".bmp", event, event.aFiles);
        }
        if (allowed && hasFrame && s.m_bSaveDib == 1) {
            WriteImage(s, base + ".dib", event, event.aFiles);
        }
        if (allowed && hasFrame && s.m_bSaveJpeg == 1) {
            marker = ReserveJpegName(s, event.nSequence);
        }
    }
    if (allowed || (s.m_bOnlyKeep == 1 && s.m_bKeepFirst == 1)) {
        // The previous event's conversion belongs to an event that was allowed its files.
        PlaceConvertedJpeg(s, event.aFiles);
    }
    if (allowed && hasFrame && s.m_bSaveJpeg == 1) {
        StartConversion(s, event, marker);
    }
}

std::string CImageStore::ReserveJpegName(const CCameraSettings& s, int32_t event) const {
    const std::string marker = PendingJpegMarker(s, event);
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ImageFileMode);
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    return marker;
}

void CImageStore::Close() {
    if (m_pSettings) {
        std::vector<std::string> placed;
        PlaceConvertedJpeg(*m_pSettings, placed);
    }
}

void CImageStore::WriteImage(const CCameraSettings& s, const std::string& path, const CEvent& event,
                             std::vector<std::string>& files) {
    std::string error;
    if (!WriteBitmapFile(path, *event.pInfo, event.pBits, event.pInfo->biSizeImage, error)) {
        m_failures.Fail(WriteFailure, StoreFolderName(s), error);
        return;
    }
    m_failures.Succeed(WriteFailure, StoreFolderName(s));
    m_stored.Add(event.nSequence);
    files.push_back(path);
}

void CImageStore::StartConversion(const CCameraSettings& s, const CEvent& event,
                                  const std::string& marker) {
    if (m_pConversion) {
        // The previous one is still running: its output must not be taken for ours.
        RemoveIfPresent(marker);
        return;
    }
    std::string error;
    RemoveIfPresent(m_strConverterOutput);
    if (!WriteBitmapFile(m_strConverterInput, *event.pInfo, event.pBits, event.pInfo->biSizeImage,
                         error)) {
        RemoveIfPresent(marker);
        m_failures.Fail(ConversionFailure, StoreFolderName(s), m_strConverterInput + ": " + error);
        return;
    }
    auto pConversion = std::make_shared<CConversion>();
    pConversion->nEvent = event.nSequence;
    pConversion->strJpeg = EventBaseName(s, event.nSequence) + ".jpg";
    pConversion->strMarker = marker;
    const bool started = m_platform.StartProgram(
        ConverterPath(), {m_strConverterInput, m_strConverterOutput}, [pConversion](int status) {
            pConversion->nStatus = status;
            pConversion->bEnded = true;
        });
    if (!started) {
        const int error = errno;
        RemoveIfPresent(marker);
        m_failures.Fail(ConversionFailure, StoreFolderName(s),
                        std::string(ConverterRunName) + ": " + std::strerror(error));
        return;
    }
    m_pConversion = std::move(pConversion);
}

void CImageStore::PlaceConvertedJpeg(const CCameraSettings& s, std::vector<std::string>& files) {
    if (!m_pConversion) {
        return;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ConverterWaitMs);
    while (!m_pConversion->bEnded && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(ConverterPoll);
    }
    if (!m_pConversion->bEnded) {
        return; // still running: placed at a later event
    }
    const std::shared_ptr<CConversion> pConversion = std::move(m_pConversion);
    const int status = pConversion->nStatus;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        RemoveIfPresent(pConversion->strMarker);
        m_failures.Fail(ConversionFailure, StoreFolderName(s), StatusText(status));
        return;
    }
    const std::string& path = pConversion->strJpeg;
    std::string error;
    const bool moved = MoveFile(m_strConverterOutput, path, error);
    RemoveIfPresent(pConversion->strMarker); // the JPEG itself now keeps the number taken
    if (!moved) {
        m_failures.Fail(ConversionFailure, StoreFolderName(s), m_strConverterOutput + ": " + error);
        return;
    }
    m_failures.Succeed(ConversionFailure, StoreFolderName(s));
    m_stored.Add(pConversion->nEvent);
    files.push_back(path);
}
