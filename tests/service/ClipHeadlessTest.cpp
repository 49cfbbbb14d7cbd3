#include "drivers/VirtualDrivers.h"
#include "tests/actions/ClipTestSupport.h"
#include "tests/service/HeadlessTestSupport.h"

#include <gtest/gtest.h>
#include <set>

namespace {

using namespace headless_test;

// A camera watching the moving pattern, recording clips: every tick shows motion, so one
// clip runs from the first event until the program ends.
std::string WriteClipCamera(const CTempDir& dir) {
    return WriteCamera(dir, "front", 0, [](CCameraSettings& s) {
        s.SetExtensionInt("clip", 1);
        s.SetExtensionInt("clip_pre", 1);
        s.SetExtensionInt("clip_post", 1);
    });
}

std::set<std::string> Clips(const std::string& folder) {
    std::set<std::string> clips;
    for (const std::string& name : FolderNames(folder)) {
        if (name.find(".mp4") != std::string::npos) {
            clips.insert(name);
        }
    }
    return clips;
}

// The program's end (SIGTERM) completes the clip in progress and places it beside the
// pictures; a killed program leaves only the hidden file it was writing.
TEST(ClipHeadlessTest, EndPlacesTheClipAndAKillLeavesNoneUnderItsName) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        CTempDir dir;
        const std::string camera = WriteClipCamera(dir);
        const std::string images = dir.File("front-images");
        CHeadlessChild child(dir, {"--headless", camera});
        ASSERT_TRUE(Eventually([&] { return CountFiles(images, ".dib") >= 5; })) << child.Stderr();
        ASSERT_EQ(Clips(images), std::set<std::string>{".img000001-00.mp4.part"});
        child.Signal(signal);
        child.WaitExit(5s);
        if (signal == SIGTERM) {
            EXPECT_EQ(Clips(images), std::set<std::string>{"img000001-00.mp4"}) << child.Stderr();
            const CProbe probe = ProbeVideo(images + "/img000001-00.mp4");
            EXPECT_EQ(probe.strCodec, "h264");
            EXPECT_GT(probe.dDuration, 1.0) << "the pre-roll and the events until the end";
            // Every grabbed frame, not one per tick.
            EXPECT_NEAR(probe.nFrames, probe.dDuration * 1000 / VirtualFrameIntervalMs, 2);
        } else {
            EXPECT_EQ(Clips(images), std::set<std::string>{".img000001-00.mp4.part"});
        }
    }
}

} // namespace
