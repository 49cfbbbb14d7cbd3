#include "actions/EventName.h"
#include "drivers/VirtualDrivers.h"
#include "platform/RunOwner.h"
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

// The clips of a folder: placed ones by name, the one being recorded as "part".
std::set<std::string> Clips(const std::string& folder) {
    std::set<std::string> clips;
    for (const std::string& name : FolderNames(folder)) {
        COwnedName owned;
        if (ParseOwnedName(name, owned) && owned.strKind == ClipPartKind) {
            clips.insert("part of " + owned.strName);
        } else if (name.find(".mp4") != std::string::npos) {
            clips.insert(name);
        }
    }
    return clips;
}

void ExpectPlayingClip(const std::string& path, const std::string& why) {
    const CProbe probe = ProbeVideo(path);
    EXPECT_EQ(probe.strCodec, "h264") << why;
    EXPECT_GT(probe.dDuration, 1.0) << "the pre-roll and the events until the end: " << why;
    // Every grabbed frame, not one per tick.
    EXPECT_NEAR(probe.nFrames, probe.dDuration * 1000 / VirtualFrameIntervalMs, 2) << why;
}

// The program's end (SIGTERM) completes the clip in progress and places it beside the
// pictures. A second start of the camera while it records is refused and leaves its clip
// alone. A killed program leaves only the hidden file it was writing, which the next run of
// the camera places under the clip's name.
TEST(ClipHeadlessTest, EndPlacesTheClipAndTheNextRunPlacesAKilledOnes) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        CTempDir dir;
        const std::string camera = WriteClipCamera(dir);
        const std::string images = dir.File("front-images");
        CHeadlessChild child(dir, {"--headless", camera});
        ASSERT_TRUE(Eventually([&] { return CountFiles(images, ".dib") >= 5; })) << child.Stderr();
        ASSERT_EQ(Clips(images), std::set<std::string>{"part of img000001-00.mp4"});

        CTempDir elsewhere;
        CHeadlessChild second(elsewhere, {"--headless", camera});
        EXPECT_NE(second.WaitExit(10s), 0);
        EXPECT_NE(second.Stderr().find("the camera is already running"), std::string::npos)
            << second.Stderr();
        EXPECT_EQ(Clips(images), std::set<std::string>{"part of img000001-00.mp4"});

        child.Signal(signal);
        child.WaitExit(5s);
        if (signal == SIGTERM) {
            EXPECT_EQ(Clips(images), std::set<std::string>{"img000001-00.mp4"}) << child.Stderr();
            ExpectPlayingClip(images + "/img000001-00.mp4", "placed at the end");
            continue;
        }
        EXPECT_EQ(Clips(images), std::set<std::string>{"part of img000001-00.mp4"});
        CTempDir again;
        CHeadlessChild next(again, {"--headless", camera});
        ASSERT_TRUE(Eventually([&] { return Clips(images).count("img000001-00.mp4") == 1; }))
            << next.Stderr();
        ExpectPlayingClip(images + "/img000001-00.mp4", "placed by the next run");
    }
}

} // namespace
