#include "service/Headless.h"
#include "platform/Bitmap.h"
#include "tests/service/HeadlessTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <tuple>
#include <turbojpeg.h>

namespace {

using namespace headless_test;

TEST(HeadlessCommandTest, OptionsAndFolders) {
    struct Case {
        std::vector<std::string> args;
        HeadlessMode mode;
        bool error;
        std::string instance = "";
    };
    const Case cases[] = {
        {{"a.cam"}, HeadlessMode::None, false},
        {{"--headless", "a.cam", "dir"}, HeadlessMode::Run, false},
        {{"--headless"}, HeadlessMode::Run, true},
        {{"--headless", "--bogus", "a.cam"}, HeadlessMode::Run, true},
        {{"--headless", "--", "-odd.cam"}, HeadlessMode::Run, false},
        {{"--list-sources"}, HeadlessMode::ListSources, false},
        {{"--list-sources", "a.cam"}, HeadlessMode::ListSources, true},
        {{"--find-cameras"}, HeadlessMode::FindCameras, false},
        {{"--find-cameras", "a.cam"}, HeadlessMode::FindCameras, true},
        {{"--headless", "--instance", "front", "a.cam"}, HeadlessMode::Run, false, "front"},
        {{"--instance=back door", "--headless", "a.cam"}, HeadlessMode::Run, false, "back door"},
        {{"--headless", "a.cam", "--instance"}, HeadlessMode::Run, true},
        {{"--headless", "--instance", "a/b", "a.cam"}, HeadlessMode::Run, true},
        {{"--headless", "--instance=", "a.cam"}, HeadlessMode::Run, true},
        {{"--headless", "--instance", "..", "a.cam"}, HeadlessMode::Run, true},
        {{"--list-sources", "--instance", "x"}, HeadlessMode::ListSources, true},
    };
    for (const Case& c : cases) {
        const CHeadlessCommand command = ParseHeadlessCommand(c.args);
        EXPECT_EQ(command.eMode, c.mode) << c.args.size();
        EXPECT_EQ(!command.strError.empty(), c.error) << command.strError;
        if (!c.error) {
            EXPECT_EQ(command.strInstance, c.instance);
        }
        if (!c.instance.empty()) {
            EXPECT_EQ(command.aPaths, std::vector<std::string>{"a.cam"});
        }
    }

    CTempDir dir;
    WriteWholeFile(dir.File("b.cam"), "");
    WriteWholeFile(dir.File("a.cam"), "");
    WriteWholeFile(dir.File("notes.txt"), "");
    EXPECT_EQ(CameraFilesOf(dir.Path()),
              (std::vector<std::string>{dir.File("a.cam"), dir.File("b.cam")}));
    EXPECT_EQ(CameraFilesOf(dir.File("x.cam")), std::vector<std::string>{dir.File("x.cam")});
}

TEST(HeadlessRunTest, StoresAndLogsWithoutDisplayAndStopsOnSigterm) {
    CTempDir dir;
    const std::string camera = WriteCamera(dir, "front", 0);
    CHeadlessChild child(dir, {"--headless", camera});
    const std::string images = dir.File("front-images");
    ASSERT_TRUE(Eventually([&] { return CountFiles(images, ".dib") >= 3; })) << child.Stderr();
    ASSERT_TRUE(Eventually([&] { return fs::exists(images + "/log.txt"); }));

    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(2s), 0) << child.Stderr();
    const std::string err = child.Stderr();
    EXPECT_NE(err.find("ombrelix: front: started: " + camera), std::string::npos) << err;
    EXPECT_NE(err.find("ombrelix: front: stopped"), std::string::npos) << err;
    EXPECT_NE(ReadWholeFile(images + "/log.txt").find("detect."), std::string::npos);
}

// A camera file whose naming prefix leads out of the store folder ("../x") stores every
// file of its events inside the folder all the same, under the prefix read as ".._x", and
// says so once.
TEST(HeadlessRunTest, PrefixLeadingOutOfTheFolderStoresInsideItAndIsSaidOnce) {
    CTempDir dir;
    const std::string camera = WriteCamera(dir, "front", 0, [](CCameraSettings& s) {
        SetText(s.m_szNamePrefix, "../x");
        s.m_bSaveBmp = 1;
        s.m_bSaveJpeg = 1;
        s.m_bLogHtml = 1;
        s.SetExtensionInt("clip", 1);
    });
    const std::string images = dir.File("front-images");
    {
        CHeadlessChild child(dir, {"--headless", camera});
        ASSERT_TRUE(Eventually([&] { return CountFiles(images, ".jpg") >= 3; })) << child.Stderr();
        child.Signal(SIGTERM);
        EXPECT_EQ(child.WaitExit(5s), 0) << child.Stderr();
        const std::string err = child.Stderr();
        const std::string said = "ombrelix: front: naming prefix changed: " + camera +
                                 ": \"../x\" would leave the store folder, read as \".._x\"\n";
        EXPECT_NE(err.find(said), std::string::npos) << err;
        EXPECT_EQ(err.find(said), err.rfind(said)) << "said once";
    }
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        EXPECT_NE(entry.path().filename().string().rfind("x", 0), 0u) << entry.path();
    }
    EXPECT_TRUE(fs::exists(images + "/.._x000001-00.dib"));
    EXPECT_TRUE(fs::exists(images + "/.._x000001-00.mp4"));
}

TEST(HeadlessRunTest, SighupAppliesAChangedMarginAndKeepsTheNumbering) {
    CTempDir dir;
    const std::string camera = WriteCamera(dir, "yard", 0);
    CHeadlessChild child(dir, {"--headless", dir.Path()});
    const std::string images = dir.File("yard-images");
    ASSERT_TRUE(Eventually([&] { return CountFiles(images, ".dib") >= 2; })) << child.Stderr();

    // Margin 100: no difference of unweighted colours exceeds it, so events stop.
    WriteCamera(dir, "yard", 100);
    child.Signal(SIGHUP);
    ASSERT_TRUE(Eventually(
        [&] { return child.Stderr().find("yard: settings read again") != std::string::npos; }));
    std::this_thread::sleep_for(500ms); // a tick in flight may still store
    const size_t stopped = CountFiles(images, ".dib");
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(CountFiles(images, ".dib"), stopped);

    // Back to margin 0: the numbers go on after the last one instead of starting at 1.
    WriteCamera(dir, "yard", 0);
    child.Signal(SIGHUP);
    char next[32];
    std::snprintf(next, sizeof next, "/img%06zu-00.dib", stopped + 1);
    EXPECT_TRUE(Eventually([&] { return fs::exists(images + next); })) << child.Stderr();
    child.Signal(SIGINT);
    EXPECT_EQ(child.WaitExit(2s), 0);
}

TEST(HeadlessRunTest, AnUnreadableCameraDoesNotStopTheOthers) {
    CTempDir dir;
    const std::string good = WriteCamera(dir, "good", 0);
    {
        CHeadlessChild child(dir, {"--headless", dir.File("missing.cam"), good});
        ASSERT_TRUE(Eventually([&] { return CountFiles(dir.File("good-images"), ".dib") > 0; }))
            << child.Stderr();
        child.Signal(SIGTERM);
        EXPECT_EQ(child.WaitExit(2s), 0);
        EXPECT_NE(child.Stderr().find("cannot start camera: " + dir.File("missing.cam")),
                  std::string::npos)
            << child.Stderr();
    }
    // Nothing that can start: the exit status says so.
    const std::string elsewhere =
        WriteCamera(dir, "elsewhere", 0, [](CCameraSettings& s) { s.m_nVideoSource = 7; });
    CHeadlessChild child(dir, {"--headless", dir.File("missing.cam"), elsewhere});
    EXPECT_EQ(child.WaitExit(5s), 1) << child.Stderr();
    EXPECT_NE(child.Stderr().find("video source 7 is not available"), std::string::npos);
    EXPECT_NE(child.Stderr().find("no camera could start"), std::string::npos);
}

// Files that are not camera files are refused with the line that shows it, a short one runs
// with a note, a typo in the driver list is named once, and every line the service writes
// is one line, whatever the camera's file is called.
TEST(HeadlessRunTest, WhatIsNotACameraFileIsRefusedWithTheReason) {
    CTempDir dir;
    WriteWholeFile(dir.File("bad.cam"), "garbage\n");
    WriteWholeFile(dir.File("empty.cam"), "");
    WriteWholeFile(dir.File("short.cam"), "0\n1\n");
    // Its images go to a folder a camera file can name (a line break would end the line).
    fs::create_directory(dir.File("evil-images"));
    const std::string evil = WriteCamera(dir, "evil\nname", 0, [&](CCameraSettings& s) {
        SetText(s.m_szStoreDir, dir.File("evil-images"));
    });
    CHeadlessChild child(
        dir,
        {"--headless", dir.File("bad.cam"), dir.File("empty.cam"), dir.File("short.cam"), evil},
        "pattern;Pattern");
    ASSERT_TRUE(Eventually([&] { return CountFiles(dir.File("evil-images"), ".dib") > 0; }))
        << child.Stderr();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(2s), 0);
    const std::string err = child.Stderr();
    for (const std::string& line : {
             "ombrelix: bad: not a camera file: " + dir.File("bad.cam") + ": line 1: \"garbage\"\n",
             "ombrelix: empty: not a camera file: " + dir.File("empty.cam") +
                 ": the file is empty\n",
             "ombrelix: short: camera file ends at line 2; later settings are 0: " +
                 dir.File("short.cam") + "\n",
             "ombrelix: short: started: " + dir.File("short.cam") + "\n",
             "ombrelix: evil\\nname: started: " + dir.File("evil\\nname.cam") + "\n",
         }) {
        EXPECT_NE(err.find(line), std::string::npos) << line << err;
    }
    const std::string typo = "unknown video driver in OMBRELIX_VIDEO_DRIVERS: Pattern";
    EXPECT_NE(err.find(typo), std::string::npos) << err;
    EXPECT_EQ(err.find(typo), err.rfind(typo)) << "said once";
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("ombrelix: ", 0), 0u) << line;
    }
}

// An empty camera folder keeps the service up (no restart loop of its unit): the camera
// file copied in later starts on SIGHUP.
TEST(HeadlessRunTest, AnEmptyFolderWaitsForItsCameras) {
    CTempDir dir;
    const std::string folder = dir.File("cameras");
    fs::create_directory(folder);
    CHeadlessChild child(dir, {"--headless", folder});
    EXPECT_EQ(child.WaitExit(1s), -1) << child.Stderr();
    const std::string camera = WriteCamera(dir, "cameras/late", 0);
    child.Signal(SIGHUP);
    EXPECT_TRUE(Eventually([&] { return CountFiles(dir.File("cameras/late-images"), ".dib") > 0; }))
        << child.Stderr();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(2s), 0) << child.Stderr();
}

TEST(HeadlessRunTest, ACameraRunsInOneProcessAtATime) {
    CTempDir dir;
    const std::string camera = WriteCamera(dir, "porch", 0);
    CHeadlessChild first(dir, {"--headless", camera});
    ASSERT_TRUE(Eventually([&] { return CountFiles(dir.File("porch-images"), ".dib") > 0; }))
        << first.Stderr();
    CTempDir other;
    CHeadlessChild second(other, {"--headless", camera});
    EXPECT_EQ(second.WaitExit(5s), 1);
    EXPECT_NE(second.Stderr().find("the camera is already running"), std::string::npos)
        << second.Stderr();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(2s), 0);
}

// Two sources at once, one of them HD: each camera stores its own source's pictures at
// that source's size.
TEST(HeadlessRunTest, TwoSourcesRunAtOnceEachStoredAtItsSize) {
    CTempDir dir;
    const std::string small = WriteCamera(dir, "small", 0);
    const std::string hd = WriteCamera(dir, "hd", 0);
    CCameraSettings settings;
    ASSERT_TRUE(ReadCameraFile(settings, hd));
    settings.m_nVideoSource = 1;
    ASSERT_TRUE(WriteCameraFile(settings, hd));
    CHeadlessChild child(dir, {"--headless", small, hd}, "pattern;pattern:1280x720");
    const auto stored = [&](const std::string& name) {
        return dir.File(name + "-images/img000001-0" + (name == "hd" ? "1" : "0") + ".dib");
    };
    ASSERT_TRUE(Eventually([&] { return fs::exists(stored("small")) && fs::exists(stored("hd")); }))
        << child.Stderr();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(2s), 0) << child.Stderr();
    for (const auto& [name, width, height] :
         {std::tuple{"small", 640, 480}, std::tuple{"hd", 1280, 720}}) {
        const std::string file = ReadWholeFile(stored(name));
        ASSERT_GE(file.size(), 14u + sizeof(BITMAPINFOHEADER)) << name;
        BITMAPINFOHEADER header;
        std::memcpy(&header, file.data() + 14, sizeof header);
        EXPECT_EQ(header.biWidth, width) << name;
        EXPECT_EQ(header.biHeight, height) << name;
        EXPECT_EQ(file.size(), 14u + 40u + size_t(width) * height * 3) << name;
    }
}

// Two cameras of the same name (front.cam in two folders) on sources of different sizes:
// each keeps its own converter files, so every JPEG shows its own camera's picture.
TEST(HeadlessRunTest, CamerasOfOneNameKeepTheirOwnJpegs) {
    CTempDir dir;
    const auto jpeg = [](CCameraSettings& s) { s.m_bSaveJpeg = 1; };
    const std::string x = WriteCamera(dir, "x/front", 0, jpeg);
    const std::string y = WriteCamera(dir, "y/front", 0, [&](CCameraSettings& s) {
        jpeg(s);
        s.m_nVideoSource = 1;
    });
    CHeadlessChild child(dir, {"--headless", x, y}, "pattern;pattern:320x240");
    const auto jpegs = [&](const char* folder) { return CountFiles(dir.File(folder), ".jpg"); };
    ASSERT_TRUE(Eventually([&] {
        return jpegs("x/front-images") >= 4 && jpegs("y/front-images") >= 4;
    })) << child.Stderr();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitExit(2s), 0) << child.Stderr();
    tjhandle decoder = tjInitDecompress();
    for (const auto& [folder, width] :
         {std::pair{"x/front-images", 640}, std::pair{"y/front-images", 320}}) {
        for (const auto& entry : fs::directory_iterator(dir.File(folder))) {
            if (entry.path().extension() != ".jpg") {
                continue;
            }
            const std::string data = ReadWholeFile(entry.path().string());
            int w = 0, h = 0, subsampling = 0, colours = 0;
            ASSERT_EQ(tjDecompressHeader3(decoder,
                                          reinterpret_cast<const unsigned char*>(data.data()),
                                          data.size(), &w, &h, &subsampling, &colours),
                      0)
                << entry.path();
            EXPECT_EQ(w, width) << entry.path();
        }
    }
    tjDestroy(decoder);
    EXPECT_EQ(child.Stderr().find("JPEG conversion failed"), std::string::npos) << child.Stderr();
}

TEST(HeadlessRunTest, ListsTheSources) {
    CTempDir dir;
    const std::string out = dir.File("out.txt");
    const std::string command = std::string("cd ") + dir.Path() +
                                " && env -i OMBRELIX_VIDEO_DRIVERS=pattern HOME=" + dir.Path() +
                                " " + Program + " --list-sources > " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string listing = ReadWholeFile(out);
    EXPECT_EQ(listing.rfind("0\t", 0), 0u) << listing;
    EXPECT_NE(listing.find("640x480x24"), std::string::npos) << listing;

    // No source at all: the listing is empty and the user is told what to do.
    const std::string none = std::string("cd ") + dir.Path() + " && env -i HOME=" + dir.Path() +
                             " " + Program + " --list-sources > " + out + " 2> " + out + ".err";
    ASSERT_EQ(std::system(none.c_str()), 0);
    EXPECT_EQ(ReadWholeFile(out), "");
    const std::string hint = ReadWholeFile(out + ".err");
    EXPECT_EQ(hint.rfind("ombrelix: no video source found: plug in a webcam, check that you may "
                         "open /dev/video*",
                         0),
              0u)
        << hint;
    EXPECT_NE(hint.find("add a network camera in File > Preferences"), std::string::npos);
}

} // namespace
