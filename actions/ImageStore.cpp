#include "actions/ImageStore.h"

#include "actions/EventName.h"
#include "actions/FolderLock.h"
#include "actions/ProgramLauncher.h"
#include "platform/Converter.h"
#include "platform/Diagnostics.h"
#include "platform/Folders.h"
#include "platform/Platform.h"
#include "platform/RunOwner.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr double BytesToMegabytes = 0.000001;
constexpr mode_t ImageFileMode = 0644;
constexpr auto ConverterPoll = std::chrono::milliseconds(2);
constexpr size_t MarkerBytes = 64; // a marker holds its run's tag and a line end

constexpr const char* WriteFailure = "cannot write image";
constexpr const char* SpaceFailure = "not storing images, disk space below the limit";
constexpr const char* ConversionFailure = "JPEG conversion failed";
constexpr const char* NumberFailure = "no free event number";
constexpr const char* WorkingFolder = ".";

// The hidden file that keeps an event's number taken while its JPEG is converted.
std::string PendingJpegMarker(const CCameraSettings& s, int32_t event) {
    return JoinPath(s.m_szStoreDir, "." + EventFileStem(s, event) + JpegMarkerEnd);
}

void RemoveIfPresent(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
}

// Something is there under path (a dangling link counts).
bool Present(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void RemoveEventFiles(const CCameraSettings& s, int32_t event) {
    const std::string base = EventBaseName(s, event);
    RemoveIfPresent(base + ".bmp");
    RemoveIfPresent(base + ".dib");
    RemoveIfPresent(base + ".jpg");
    // A deleted event takes its clip along, also one this run is still recording.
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

// Moves the converter's output to its event's name, never over a file there; across file
// systems it is copied.
bool MoveFile(const std::string& from, const std::string& to, std::string& error) {
    const int moved = RenameNoReplace(from, to);
    if (moved == 0) {
        return true;
    }
    if (moved != EXDEV) {
        error = std::strerror(moved);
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
    if (!WriteOwnedFileAtomically(to, content, ImageFileMode, EPlace::NoReplace, error)) {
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

// The run a JPEG marker names; empty for a marker of an older build, which names none.
std::string MarkerOwner(const std::string& path) {
    const CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsValid()) {
        return {};
    }
    std::string text(MarkerBytes, '\0');
    const ssize_t n = ::read(fd.Get(), text.data(), text.size());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text.substr(0, text.find('\n'));
}

} // namespace

bool WriteBitmapFile(const std::string& path, const BITMAPINFOHEADER& info, const uint8_t* pBits,
                     uint32_t nBytes, std::string& error, EPlace place) {
    BITMAPFILEHEADER header{};
    header.bfType = BitmapFileType;
    header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    header.bfSize = header.bfOffBits + nBytes;
    return WriteOwnedFileAtomically(
        path,
        [&](int fd) {
            return WriteAll(fd, &header, sizeof header) && WriteAll(fd, &info, sizeof info) &&
                   WriteAll(fd, pBits, nBytes);
        },
        ImageFileMode, place, error);
}

CImageStore::CImageStore(const IPlatform& platform, CFailureTracker& failures,
                         const std::string& exchangeTag)
    : m_platform(platform), m_failures(failures) {
    SetExchangeTag(exchangeTag);
}

CImageStore::~CImageStore() {
    if (!m_pConversion) {
        RemoveExchangeFiles();
    }
}

void CImageStore::OnIdentity(const CCameraIdentity& identity) {
    SetExchangeTag(identity.strExchangeTag);
}

void CImageStore::SetExchangeTag(const std::string& tag) {
    m_strExchangeTag = SafeTag(tag);
}

std::string CImageStore::ConverterInput() const {
    return CRunOwner::Process().OwnedName("temp-" + m_strExchangeTag, "bmp");
}

std::string CImageStore::ConverterOutput() const {
    return CRunOwner::Process().OwnedName("temp-" + m_strExchangeTag, "jpg");
}

void CImageStore::RemoveExchangeFiles() const {
    RemoveIfPresent(ConverterInput());
    RemoveIfPresent(ConverterOutput());
}

void CImageStore::SetPlacedHook(std::function<void(const CPlacedFile&)> hook) {
    m_placedHook = std::move(hook);
}

void CImageStore::OnSettings(const std::shared_ptr<const CCameraSettings>& pSettings) {
    m_pSettings = pSettings;
}

void CImageStore::Rescan(const CCameraSettings& s, bool bForce) {
    const std::string key = std::string(s.m_szStoreDir) + '\n' + s.m_szNamePrefix + '\n' +
                            std::to_string(s.m_nVideoSource);
    struct stat info {};
    const FolderId folderId = ::stat(StoreFolderName(s).c_str(), &info) == 0
                                  ? FolderId{info.st_dev, info.st_ino}
                                  : FolderId{0, 0};
    if (m_bScanned && key == m_strScannedKey && folderId == m_scannedFolder && !bForce) {
        return;
    }
    m_bScanned = true;
    m_strScannedKey = key;
    m_scannedFolder = folderId;
    const std::string folder = JoinPath(s.m_szStoreDir, "");
    std::vector<std::string> markers;
    m_stored.Scan(folder, s.m_szNamePrefix, s.m_nVideoSource, &markers);
    SweepEndedRuns(folder, markers);
    m_nSequence = std::max({m_nSequence, m_stored.Highest(),
                            HighestLoggedEvent(folder, s.m_szNamePrefix, s.m_nVideoSource)});
}

void CImageStore::SweepEndedRuns(const std::string& folder,
                                 const std::vector<std::string>& markers) {
    // A marker names its run inside; one of an older build names none and was left by a
    // run that has ended.
    for (const std::string& marker : markers) {
        const std::string owner = MarkerOwner(marker);
        if (owner.empty() || !CRunOwner::Process().Alive(folder, owner)) {
            RemoveIfPresent(marker);
        }
    }
    // A clip an ended run was recording is the clip recorder's to place; everything else
    // it left goes.
    ForEachDeadLeftover(folder, [](const std::string& path, const COwnedName& owned) {
        if (owned.strKind == ClipPartKind) {
            return false;
        }
        std::error_code error;
        std::filesystem::remove(path, error);
        return !error;
    });
}

bool CImageStore::NameTaken(const CCameraSettings& s, int32_t event) const {
    const std::string base = EventBaseName(s, event);
    return Present(base + ".dib") || Present(base + ".bmp") || Present(base + ".jpg") ||
           Present(base + ".mp4") || Present(PendingJpegMarker(s, event)) ||
           Present(HiddenPartPath(base + ".mp4"));
}

bool CImageStore::TakeNumber(const CCameraSettings& s) {
    bool bRescanned = false;
    int probes = 0;
    while (m_nSequence < std::numeric_limits<int32_t>::max()) {
        ++m_nSequence;
        if (!NameTaken(s, m_nSequence)) {
            m_failures.Succeed(NumberFailure, StoreFolderName(s));
            return true;
        }
        if (!bRescanned) {
            // Files the last scan did not see (a disk mounted since, another program): the
            // folder is read again and the numbering goes on after all of them.
            bRescanned = true;
            --m_nSequence;
            Rescan(s, true);
        } else if (++probes >= MaxNameProbes) {
            break;
        }
    }
    m_failures.Fail(NumberFailure, StoreFolderName(s),
                    m_nSequence == std::numeric_limits<int32_t>::max()
                        ? "every number up to 2147483647 is taken, nothing is stored"
                        : "the next numbers are all taken, nothing is stored");
    return false;
}

void CImageStore::ApplyLastRule(const CCameraSettings& s, int32_t event,
                                std::vector<int32_t>& gone) {
    const int64_t upTo = int64_t(event) - std::max<int32_t>(s.m_nKeepCount, 0);
    if (m_stored.Count() == 0 || upTo < m_stored.Oldest()) {
        return;
    }
    // The marks are read under the folder's lock the caller holds: an event kept a moment
    // ago by another process stays. Unreadable marks remove nothing.
    std::string error;
    if (!m_kept.Refresh(s.m_szStoreDir, error, true)) {
        m_failures.Fail(KeptReadFailure, StoreFolderName(s), error);
        return;
    }
    m_failures.Succeed(KeptReadFailure, StoreFolderName(s));
    // Kept events stay in the list (a released one goes by the rule later) and do not
    // count against the N newest.
    std::vector<int32_t> kept;
    int32_t old = 0;
    for (size_t n = 0; n < PurgeBatch && m_stored.TakeOldestUpTo(int32_t(upTo), old);) {
        if (m_kept.Contains(s.m_szNamePrefix, s.m_nVideoSource, old)) {
            kept.push_back(old);
            continue;
        }
        RemoveEventFiles(s, old);
        gone.push_back(old);
        ++n;
    }
    for (const int32_t back : kept) {
        m_stored.Add(back);
    }
}

bool CImageStore::Allowed(const CCameraSettings& s, CEvent& event) {
    bool allowed = true;
    if (s.m_bOnlyKeep == 1) {
        if (s.m_bKeepFirst == 1) {
            allowed = event.nSequence <= s.m_nKeepCount;
        } else {
            ApplyLastRule(s, event.nSequence, event.aGoneEvents);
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
        Rescan(s, m_bRescan);
        m_bRescan = false;
        std::string outside;
        const bool inFolder = EventNamesStayInFolder(s, outside);
        if (inFolder) {
            m_failures.Succeed(PrefixFailure, StoreFolderName(s));
        } else {
            m_failures.Fail(PrefixFailure, StoreFolderName(s), outside);
            m_nSequence += m_nSequence < std::numeric_limits<int32_t>::max() ? 1 : 0;
        }
        const bool numbered = inFolder && TakeNumber(s);
        event.nSequence = m_nSequence;
        allowed = numbered && Allowed(s, event);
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
        PlaceConvertedJpeg(s, event);
    }
    if (!marker.empty()) {
        StartConversion(s, event, marker);
        // A program that takes the JPEG gets it with its own event: it is placed at once.
        if (CProgramLauncher::TakesJpeg(s, event.eCause)) {
            PlaceConvertedJpeg(s, event);
        }
        if (m_pConversion && m_pConversion->nEvent == event.nSequence) {
            event.strComingJpeg = m_pConversion->strJpeg;
        }
    }
}

std::string CImageStore::ReserveJpegName(const CCameraSettings& s, int32_t event) {
    // Made whole with the run's tag inside, so a run that finds it can always tell whose it
    // is; a marker already there (a writer that ignores the folder's lock) is not replaced.
    const std::string marker = PendingJpegMarker(s, event);
    std::string error;
    if (!WriteOwnedFileAtomically(marker, CRunOwner::Process().Tag() + "\n", ImageFileMode,
                                  EPlace::NoReplace, error)) {
        m_bRescan = true;
        return {};
    }
    return marker;
}

void CImageStore::Close() {
    if (m_pSettings) {
        CEvent last;
        PlaceConvertedJpeg(*m_pSettings, last);
    }
    if (!m_pConversion) {
        RemoveExchangeFiles();
    }
}

void CImageStore::WriteImage(const CCameraSettings& s, const std::string& path, const CEvent& event,
                             std::vector<std::string>& files) {
    std::string error;
    const uint64_t bytes =
        sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + uint64_t(event.pInfo->biSizeImage);
    const std::string folder = StoreFolderName(s);
    uint64_t free = 0;
    if (!WriteBitmapFile(path, *event.pInfo, event.pBits, event.pInfo->biSizeImage, error,
                         EPlace::NoReplace)) {
        m_bRescan = m_bRescan || Present(path);
        // No room for it: the disk is full until it has room again, however many smaller
        // writes (or writes after retention freed an event) fit meanwhile.
        m_bDiskFull = m_bDiskFull || (m_platform.FreeSpace(folder, free) && free < bytes);
        m_failures.Fail(WriteFailure, folder, error);
        return;
    }
    // A write that squeezed onto a full disk ends nothing: the outage is said once.
    const bool stillFull =
        m_bDiskFull && m_platform.FreeSpace(folder, free) && free < DiskRoomWrites * bytes;
    if (!stillFull) {
        m_bDiskFull = false;
        m_failures.Succeed(WriteFailure, folder);
    }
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
    if (!m_bWorkingFolderSwept) {
        // The exchange files of runs that ended in the working folder go once per camera.
        m_bWorkingFolderSwept = true;
        SweepEndedRuns(WorkingFolder, {});
    }
    const std::string input = ConverterInput();
    const std::string output = ConverterOutput();
    std::string error;
    RemoveIfPresent(output);
    if (!WriteBitmapFile(input, *event.pInfo, event.pBits, event.pInfo->biSizeImage, error)) {
        RemoveIfPresent(marker);
        m_failures.Fail(ConversionFailure, StoreFolderName(s), input + ": " + error);
        return;
    }
    auto pConversion = std::make_shared<CConversion>();
    pConversion->nEvent = event.nSequence;
    pConversion->strJpeg = EventBaseName(s, event.nSequence) + ".jpg";
    pConversion->strMarker = marker;
    const bool started =
        m_platform.StartProgram(ConverterPath(), {input, output}, [pConversion](int status) {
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

void CImageStore::PlaceConvertedJpeg(const CCameraSettings& s, CEvent& event) {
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
        event.aGoneEvents.push_back(pConversion->nEvent);
        m_failures.Fail(ConversionFailure, StoreFolderName(s), StatusText(status));
        return;
    }
    const std::string& path = pConversion->strJpeg;
    std::string error;
    const bool moved = MoveFile(ConverterOutput(), path, error);
    RemoveIfPresent(pConversion->strMarker); // the JPEG itself now keeps the number taken
    if (!moved) {
        m_bRescan = m_bRescan || Present(path);
        event.aGoneEvents.push_back(pConversion->nEvent);
        m_failures.Fail(ConversionFailure, StoreFolderName(s), ConverterOutput() + ": " + error);
        return;
    }
    m_failures.Succeed(ConversionFailure, StoreFolderName(s));
    m_stored.Add(pConversion->nEvent);
    event.aFiles.push_back(path);
    if (m_placedHook) {
        m_placedHook({pConversion->nEvent, path});
    }
}
