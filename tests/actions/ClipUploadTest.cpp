#include "actions/ActionChain.h"
#include "actions/ClipRecorder.h"
#include "actions/FtpUploader.h"

#include "tests/FtpServer.h"
#include "tests/actions/ClipTestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr int64_t FrameMs = 100;
constexpr int64_t TickMs = 400;

template <typename T> T* Find(const std::vector<std::unique_ptr<IEventAction>>& chain) {
    for (const auto& pAction : chain) {
        if (auto* pFound = dynamic_cast<T*>(pAction.get())) {
            return pFound;
        }
    }
    return nullptr;
}

// A camera's whole chain, as every camera gets it: a motion event's pictures and, once
// complete, its clip reach the FTP server (motion FTP flag).
TEST(ClipUploadTest, CompleteClipGoesToTheCamerasServer) {
    CFtpServer server;
    OMBRELIX_REQUIRE_FTP_SERVER(server);
    fs::create_directory(server.Root() + "/images");
    CTempDir dir;
    auto pSettings = std::make_shared<CCameraSettings>();
    FillNewCameraDefaults(*pSettings, dir.Path());
    SetText(pSettings->m_szStoreDir, dir.Path());
    pSettings->m_nVideoSource = 0;
    pSettings->m_bMotionFtp = 1;
    SetText(pSettings->m_szFtpServer, server.Address());
    pSettings->SetExtensionInt("clip", 1);
    pSettings->SetExtensionInt("clip_fps", 10);

    CTestPlatform platform;
    CFailureTracker failures(platform, "cam");
    const std::vector<std::unique_ptr<IEventAction>> chain =
        BuildEventActions({platform, platform, platform, failures});
    CClipRecorder* pClips = Find<CClipRecorder>(chain);
    CFtpUploader* pUploader = Find<CFtpUploader>(chain);
    ASSERT_NE(pClips, nullptr);
    ASSERT_NE(pUploader, nullptr);
    for (const auto& pAction : chain) {
        pAction->OnSettings(pSettings);
    }

    CMovingScene scene(160, 120, 24);
    for (int64_t ms = 0; ms <= 8000; ms += FrameMs) {
        pClips->OnFrame(scene.Shot(static_cast<int>(ms / FrameMs)), ms);
        if (ms % TickMs != 0) {
            continue;
        }
        pClips->WaitIdle();
        const CTickInfo tick{0, ms, ms == 2000, 0.0};
        for (const auto& pAction : chain) {
            pAction->OnTick(tick);
        }
        if (tick.bMotion) {
            CEvent event;
            event.nMonotonicMs = ms;
            event.pInfo = &scene.Info();
            event.pBits = scene.Frame(static_cast<int>(ms / FrameMs));
            for (const auto& pAction : chain) {
                pAction->OnEvent(event);
            }
        }
    }
    pClips->WaitIdle();
    ASSERT_TRUE(pUploader->WaitUntilIdle(20000));

    for (const char* name : {"img000001-00.dib", "img000001-00.mp4"}) {
        const std::string local = ReadWholeFile(dir.File(name));
        EXPECT_FALSE(local.empty()) << name;
        EXPECT_EQ(ReadWholeFile(server.Root() + "/images/" + name), local) << name;
    }
    for (const auto& pAction : chain) {
        pAction->Close();
    }
}

} // namespace
