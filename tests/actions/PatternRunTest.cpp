#include "actions/ActionChain.h"
#include "actions/FtpUploader.h"
#include "net/FtpSession.h"

#include "tests/FtpServer.h"
#include "tests/actions/ActionsTestSupport.h"
#include "tests/actions/JpegTestSupport.h"
#include "tests/actions/PatternSource.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int RunTicks = 200;

std::string EventStem(int event) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "img%06d-00", event);
    return stem;
}

std::string EventName(int event, const char* extension) {
    return EventStem(event) + "." + extension;
}

// A whole run: the pattern source watched by one camera for a few hundred ticks, every
// action on, the converter and the user's program real, the FTP server real.
TEST(PatternRunTest, EveryEventLeavesItsFilesLogLineProgramStartAndUploads) {
    CFtpServer server;
    OMBRELIX_REQUIRE_FTP_SERVER(server);
    fs::create_directory(server.Root() + "/images");

    CTempDir dir;
    CCurrentDirectory cwd(dir.Path());
    CPatternSource source;
    ASSERT_EQ(source.Table().SourceCount(), 1);

    CCameraSettings settings = CPatternSource::Camera(dir.Path());
    settings.m_bSaveBmp = 1;
    settings.m_bSaveJpeg = 1;
    settings.m_bMotionFtp = 1;
    settings.m_bMotionProcess = 1;
    settings.m_bParamDib = 1;
    SetText(settings.m_szFtpServer, server.Address());
    WriteScript(dir.File("record.sh"), "echo \"$*\" >> '" + dir.File("starts.txt") + "'\n");
    SetText(settings.m_szProgram, dir.File("record.sh"));

    CTestPlatform platform;
    // The real chain; the test keeps its uploader to wait for the queue.
    CFtpUploader* pUploader = nullptr;
    const EventActionFactory actions = [&pUploader](const CActionContext& context) {
        auto chain = BuildEventActions(context);
        for (const auto& pAction : chain) {
            if (auto* pFtp = dynamic_cast<CFtpUploader*>(pAction.get())) {
                pUploader = pFtp;
            }
        }
        return chain;
    };
    CCameraEngine engine(platform, platform, platform, &source.Table(),
                         std::make_shared<const CCameraSettings>(settings), actions);
    engine.SetCameraName("cam");
    ASSERT_NE(pUploader, nullptr);
    for (int tick = 1; tick <= RunTicks; ++tick) {
        ASSERT_TRUE(source.Grab());
        ASSERT_TRUE(engine.Tick()) << tick;
        ASSERT_EQ(engine.Sequence(), tick) << "the moving square fires on every tick";
        // Ticks come back to back here, not 400 ms apart: a loaded machine's uploads must
        // not fall a whole queue behind, or files are dropped as they would be in a real
        // outage.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pUploader->Waiting() > CFtpUploader::QueueLimit / 2 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(pUploader->WaitUntilIdle(60000));
    engine.Close();
    EXPECT_TRUE(platform.Reports().empty());

    for (int event = 1; event <= RunTicks; ++event) {
        for (const char* extension : {"dib", "bmp"}) {
            const std::string name = EventName(event, extension);
            EXPECT_EQ(ReadWholeFile(server.Root() + "/images/" + name),
                      ReadWholeFile(dir.File(name)))
                << name;
        }
        // The last event's JPEG is placed when the camera closes, after the uploads.
        const std::string jpeg = EventName(event, "jpg");
        const CDecodedJpeg decoded = DecodeJpegFile(dir.File(jpeg));
        EXPECT_EQ(decoded.width, 160) << jpeg;
        EXPECT_EQ(decoded.height, 120) << jpeg;
        if (event < RunTicks) {
            EXPECT_EQ(ReadWholeFile(server.Root() + "/images/" + jpeg),
                      ReadWholeFile(dir.File(jpeg)));
        }
    }

    const std::vector<std::string> log = Lines(ReadWholeFile(dir.File("log00.txt")) + "\n");
    ASSERT_EQ(log.size(), size_t(RunTicks + 2)); // the empty first line, the header, the events
    EXPECT_EQ(log[2], "14:05:09/03-02-2001\t00\timg000001-00\tdetect.\t");
    EXPECT_EQ(log.back(), "14:05:09/03-02-2001\t00\t" + EventStem(RunTicks) + "\tdetect.\t");

    ASSERT_TRUE(WaitUntil(
        [&] { return Lines(ReadWholeFile(dir.File("starts.txt"))).size() == size_t(RunTicks); }));
    const std::vector<std::string> starts = Lines(ReadWholeFile(dir.File("starts.txt")));
    for (int event = 1; event <= RunTicks; ++event) {
        // The log is written after the program starts: the first event has none yet.
        EXPECT_EQ(std::count(starts.begin(), starts.end(),
                             EventName(event, "bmp") + " " + EventName(event, "dib") +
                                 (event > 1 ? " log00.txt" : "")),
                  1)
            << event;
    }
}

} // namespace
