#include "actions/ClipRecorder.h"
#include "actions/ImageStore.h"
#include "platform/RunOwner.h"
#include "tests/TestProcess.h"
#include "tests/actions/ClipTestSupport.h"

#include <gtest/gtest.h>
#include <map>

namespace {

namespace fs = std::filesystem;

constexpr int64_t FrameMs = 100;

// The files of a folder that belong to a run (hidden, with its tag), by what they are: a
// clip part, the run's lock file, a temporary file of the atomic writer, an exchange file.
std::map<std::string, std::string> OwnedFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : FolderNames(folder)) {
        COwnedName owned;
        if (ParseOwnedName(name, owned)) {
            files[owned.strName + " " + (owned.strKind.size() == 6 ? "temporary" : owned.strKind)] =
                name;
        }
    }
    return files;
}

// One camera's image store and clip recorder in this process, on the folder and settings a
// helper program runs: a second run of the same camera.
class CSecondRun {
public:
    explicit CSecondRun(std::shared_ptr<CCameraSettings> pSettings)
        : m_pSettings(std::move(pSettings)) {
        m_store.OnSettings(m_pSettings);
        m_recorder.OnSettings(m_pSettings);
        m_recorder.WaitIdle();
    }
    ~CSecondRun() {
        m_recorder.Close();
        m_store.Close();
    }
    CSecondRun(const CSecondRun&) = delete;
    CSecondRun& operator=(const CSecondRun&) = delete;

    // One motion event with a clip around it.
    int32_t Event() {
        for (int i = 0; i < 30; ++i, m_nMs += FrameMs) {
            m_recorder.OnFrame(m_scene.Shot(m_nFrame++), m_nMs);
            m_recorder.WaitIdle();
            m_recorder.OnTick({0, m_nMs, i == 10, i == 10 ? 10.0 : 0.0});
            if (i == 10) {
                CEvent event;
                event.nMonotonicMs = m_nMs;
                event.pInfo = &m_scene.Info();
                event.pBits = m_scene.Frame(m_nFrame);
                m_store.OnEvent(event);
                m_recorder.OnEvent(event);
                m_nEvent = event.nSequence;
            }
        }
        m_recorder.WaitIdle();
        return m_nEvent;
    }

private:
    std::shared_ptr<CCameraSettings> m_pSettings;
    CTestPlatform m_platform;
    CFailureTracker m_failures{m_platform, "second"};
    CImageStore m_store{m_platform, m_failures, "second"};
    CClipRecorder m_recorder{m_platform, m_platform, m_failures};
    CMovingScene m_scene{160, 120, 24};
    int64_t m_nMs = 0;
    int m_nFrame = 0;
    int32_t m_nEvent = 0;
};

// A run of a camera (the helper program) is stopped in the middle of its work: a clip
// being recorded, a JPEG being converted (its marker and exchange file), a picture being
// written. A second run on the same folder, prefix and source, as a second start of the
// camera would be, leaves every one of those files alone and numbers past them. Once the
// first run is killed, the next run places its clip under the clip's name and removes the
// rest of what it left.
TEST(RunLeftoversTest, LiveRunsFilesStayAndAKilledRunsAreClearedOrPlaced) {
    CTempDir dir;
    CCurrentDirectory cwd(dir.Path());
    // The helper's converter runs as long as the helper does.
    WriteScript(dir.File("jcv.exe"), "while kill -0 $PPID 2>/dev/null; do sleep 0.05; done\n"
                                     "exit 1\n");
    CTestProcess helper;
    ASSERT_TRUE(helper.Start({OMBRELIX_BINARY_DIR "/bin/ombrelix-store-helper", dir.Path()},
                             dir.File("out"), dir.File("err")));
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(dir.File("out")) == "ready\n"; }))
        << ReadWholeFile(dir.File("err"));
    // The runs of this process convert with the real converter.
    fs::remove(dir.File("jcv.exe"));
    fs::create_symlink(JcvPath(), dir.File("jcv.exe"));
    const std::map<std::string, std::string> live = OwnedFiles(dir.Path());
    std::set<std::string> kinds;
    for (const auto& [kind, name] : live) {
        kinds.insert(kind);
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"img000001-00.mp4 part", "img000099-00.bmp temporary",
                                            "temp-helper bmp", " run"}));
    const std::string marker = ".img000001-00.jpg.pending";
    ASSERT_TRUE(fs::exists(dir.File(marker)));
    const std::string part = dir.File(live.at("img000001-00.mp4 part"));
    const uintmax_t partBytes = fs::file_size(part);
    EXPECT_GT(partBytes, 10000u) << "the clip's fragments are not in the file";

    auto pSettings = std::make_shared<CCameraSettings>();
    FillNewCameraDefaults(*pSettings, dir.Path());
    pSettings->m_nVideoSource = 0;
    pSettings->m_bSaveJpeg = 1;
    pSettings->SetExtensionInt("clip", 1);
    pSettings->SetExtensionInt("clip_fps", 10);
    {
        CSecondRun second(pSettings);
        EXPECT_EQ(second.Event(), 2) << "took a number the live run holds";
        for (const auto& [kind, name] : live) {
            EXPECT_TRUE(fs::exists(dir.File(name))) << "removed a live run's " << kind;
        }
        EXPECT_TRUE(fs::exists(dir.File(marker)));
        EXPECT_EQ(fs::file_size(part), partBytes);
        EXPECT_FALSE(fs::exists(dir.File("img000001-00.mp4")));
    }

    // The marks of kept events are nobody's leftover: the clean-up leaves them as they are.
    std::string error;
    ASSERT_TRUE(SetEventKept(dir.Path(), "img", 0, 1, true, error)) << error;
    const std::string marks = ReadWholeFile(dir.File(KeptFileName));
    helper.Kill();
    {
        CSecondRun third(pSettings);
        EXPECT_EQ(third.Event(), 3);
    }
    const std::set<std::string> names = FolderNames(dir.Path());
    for (const std::string& name : names) {
        COwnedName owned;
        EXPECT_FALSE(ParseOwnedName(name, owned)) << "left behind: " << name;
    }
    EXPECT_EQ(names.count(marker), 0u);
    EXPECT_EQ(ReadWholeFile(dir.File(KeptFileName)), marks);
    EXPECT_EQ(marks, "img\t0\t1\n");
    EXPECT_EQ(names.count("img000099-00.bmp"), 0u) << "a half-written picture was placed";
    // The killed run's clip, placed in its finished form, holds what it had recorded.
    const CProbe probe = ProbeVideo(dir.File("img000001-00.mp4"));
    EXPECT_EQ(probe.strCodec, "h264");
    EXPECT_GE(probe.dDuration, 3.0);
    for (const char* name :
         {"img000001-00.dib", "img000002-00.dib", "img000002-00.jpg", "img000002-00.mp4",
          "img000003-00.dib", "img000003-00.jpg", "img000003-00.mp4"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
}

} // namespace
