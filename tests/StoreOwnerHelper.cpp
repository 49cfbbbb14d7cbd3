// ombrelix-store-helper FOLDER: a run of a camera that stores into FOLDER (also its working
// folder) and stops in the middle of its work, for tests that see what another run does
// with its files while it lives and once it is killed. Event 1 writes its DIB, starts its
// JPEG conversion (FOLDER's jcv.exe, which the test makes never to end) and records a clip
// that is still going; a picture of event 99 is being written and never finished. Prints
// "ready" with all of that under way, then waits to be killed.

#include "actions/ClipRecorder.h"
#include "actions/ImageStore.h"
#include "capture/Frame.h"
#include "platform/AtomicFile.h"
#include "platform/Diagnostics.h"
#include "platform/FrameFormat.h"
#include "platform/StandardErrorSink.h"
#include "platform/SystemClock.h"
#include "platform/SystemPlatform.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Width = 160;
constexpr int Height = 120;
constexpr int64_t FrameMs = 100;
constexpr int64_t EventMs = 2000;
constexpr int64_t RecordedMs = 6000;

void Paint(std::vector<uint8_t>& bits, int64_t ms) {
    for (size_t i = 0; i < bits.size(); ++i) {
        bits[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(ms / FrameMs) * 13);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || ::chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: ombrelix-store-helper FOLDER\n");
        return 1;
    }
    auto pSettings = std::make_shared<CCameraSettings>();
    FillNewCameraDefaults(*pSettings, argv[1]);
    pSettings->m_nVideoSource = 0;
    pSettings->m_bSaveJpeg = 1;
    pSettings->SetExtensionInt("clip", 1);
    pSettings->SetExtensionInt("clip_fps", 10);

    const CSystemClock clock;
    const CSystemPlatform platform;
    const CStandardErrorSink diagnostics;
    CFailureTracker failures(diagnostics, "helper");
    CImageStore store(platform, failures, "helper");
    CClipRecorder recorder(clock, platform, failures);
    store.OnSettings(pSettings);
    recorder.OnSettings(pSettings);

    const BITMAPINFOHEADER info = MakeFrameHeader(Width, Height, 24);
    std::vector<uint8_t> bits(info.biSizeImage);
    for (int64_t ms = 0; ms <= RecordedMs; ms += FrameMs) {
        Paint(bits, ms);
        recorder.OnFrame(MakeFrame(info, bits.data(), info.biSizeImage, uint64_t(ms / FrameMs) + 1),
                         ms);
        recorder.WaitIdle();
        recorder.OnTick({0, ms, ms >= EventMs, ms >= EventMs ? 10.0 : 0.0});
        if (ms == EventMs) {
            CEvent event;
            event.nMonotonicMs = ms;
            event.pInfo = &info;
            event.pBits = bits.data();
            store.OnEvent(event);
            recorder.OnEvent(event);
        }
    }
    recorder.WaitIdle();

    std::atomic<bool> bWriting{false};
    std::thread([&] {
        std::string error;
        WriteOwnedFileAtomically(
            std::string(argv[1]) + "/img000099-00.bmp",
            [&](int fd) {
                const bool half = WriteAll(fd, bits.data(), bits.size() / 2);
                bWriting = true;
                for (;;) {
                    ::pause();
                }
                return half;
            },
            0644, EPlace::NoReplace, error);
    }).detach();
    while (!bWriting) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
