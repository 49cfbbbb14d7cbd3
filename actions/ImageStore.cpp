#include "engine/CameraEngine.h"

#include "actions/EventName.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* ConverterProgram = "jcv.exe";
constexpr const char* ConverterInput = "temp.bmp";
constexpr const char* ConverterOutput = "temp.jpg";
constexpr const char* ConverterInputPart = "temp.bmp.part";
constexpr double BytesToMegabytes = 0.000001;

// "<dir>/<prefix><event:6>-<source:2>": the directory always gets one separator of its own.
std::string EventBaseName(const CCameraSettings& s, int32_t event) {
    return std::string(s.m_szStoreDir) + PathSeparator + EventFileStem(s, event);
}

void RemoveIfPresent(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
}

// The "last" rule: deletes the image files of every event after purgedUpTo up to last and
// moves purgedUpTo there. Every event goes, not only the newest of them, so a count
// lowered between events still leaves just the newest N.
void PurgeUpTo(const CCameraSettings& s, int64_t last, int32_t& purgedUpTo) {
    if (last <= purgedUpTo) {
        return;
    }
    const int32_t previous = purgedUpTo;
    purgedUpTo = static_cast<int32_t>(last);
    for (int32_t event = std::max<int32_t>(previous + 1, 1); event <= purgedUpTo; ++event) {
        const std::string old = EventBaseName(s, event);
        RemoveIfPresent(old + ".bmp");
        RemoveIfPresent(old + ".dib");
        RemoveIfPresent(old + ".jpg");
    }
    // A JPEG is placed one event late: with N = 1 the one of the event purged last time
    // arrived after that purge and goes now.
    if (previous > 0) {
        RemoveIfPresent(EventBaseName(s, previous) + ".jpg");
    }
}

} // namespace

void CCameraEngine::StoreImage(int cause) {
    const CCameraSettings& s = *m_pSettings;
    const int32_t event = ++m_nSequence;
    bool allowed = true;

    if (s.m_bOnlyKeep == 1) {
        const int32_t keep = s.m_nKeepCount;
        if (s.m_bKeepFirst == 1) {
            if (event > keep) {
                allowed = false;
            }
        } else {
            PurgeUpTo(s, static_cast<int64_t>(event) - std::max<int32_t>(keep, 0), m_nPurgedUpTo);
        }
    }

    if (s.m_bLeaveFree == 1) {
        // A free-space figure that cannot be read does not stop the recording.
        uint64_t bytes = 0;
        if (m_pPlatform->FreeSpace(".", bytes) &&
            static_cast<double>(bytes) * BytesToMegabytes <= s.m_dLeaveMegabytes) {
            allowed = false;
        }
    }

    const std::string base = EventBaseName(s, event);
    // The header of the frame in the working buffer: the tick's, or without a tick yet the
    // source's latest. Held, so it stays valid while the files are written.
    const FramePtr frame =
        m_pFrame ? m_pFrame
                 : (m_pMainFrame ? m_pMainFrame->LatestFrame(s.m_nVideoSource) : nullptr);
    const BITMAPINFOHEADER* pInfo = frame ? &frame->Info() : nullptr;

    // A file that was not written is not uploaded: an older file of the same name would go
    // out under this event's name.
    const auto writeAndUpload = [&](const std::string& path) {
        if (WriteBitmapFile(path, pInfo)) {
            UploadFile(cause, path);
        }
    };

    // "temp.jpg" holds the picture of the previous conversion, so it is placed under the
    // previous event's number, before this event's conversion starts and may replace it.
    if (allowed && s.m_bSaveJpeg == 1 && event > 1) {
        const std::string path = EventBaseName(s, event - 1) + ".jpg";
        std::error_code error;
        if (std::filesystem::copy_file(ConverterOutput, path,
                                       std::filesystem::copy_options::overwrite_existing, error)) {
            UploadFile(cause, path);
        }
    }

    // "temp.bmp" is renamed into place whole: a conversion still reading the previous one
    // (or another camera's) keeps its own complete file instead of a torn mix of two.
    if (allowed && s.m_bSaveJpeg == 1 && WriteBitmapFile(ConverterInputPart, pInfo) &&
        std::rename(ConverterInputPart, ConverterInput) == 0) {
        m_pPlatform->ShellOpen(ConverterProgram, ConverterInput);
    }
    if (allowed && s.m_bSaveBmp == 1) {
        writeAndUpload(base + ".bmp");
    }
    if (allowed && s.m_bSaveDib == 1) {
        writeAndUpload(base + ".dib");
    }
    const bool runProgram = (cause == CauseMotion && s.m_bMotionProcess == 1) ||
                            (cause == CauseCapture && s.m_bScheduleProcess == 1);
    if (runProgram) {
        RunUserProgram();
    }
}

int CCameraEngine::WriteBitmapFile(const std::string& path, const BITMAPINFOHEADER* pInfo) {
    // Only a plain 40-byte header is known to lie within the format block.
    if (!pInfo || pInfo->biSize != sizeof(BITMAPINFOHEADER)) {
        return 0;
    }
    // Never more pixels than the work buffer holds; bfSize stays the length of the file.
    const uint32_t pixelBytes =
        static_cast<uint32_t>(std::min<size_t>(pInfo->biSizeImage, m_pWorkBits.size()));
    BITMAPFILEHEADER header{};
    header.bfType = BitmapFileType;
    header.bfOffBits = sizeof(BITMAPFILEHEADER) + pInfo->biSize;
    header.bfSize = header.bfOffBits + pixelBytes;

    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file) {
        return 0;
    }
    bool ok = std::fwrite(&header, sizeof header, 1, file) == 1 &&
              std::fwrite(pInfo, pInfo->biSize, 1, file) == 1 &&
              (pixelBytes == 0 || std::fwrite(m_pWorkBits.data(), pixelBytes, 1, file) == 1);
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        // A half-written picture is worse than none.
        RemoveIfPresent(path);
    }
    return ok ? 1 : 0;
}
