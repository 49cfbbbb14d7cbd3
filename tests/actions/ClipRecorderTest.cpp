#include "actions/ClipRecorder.h"
#include "actions/ImageStore.h"
#include "platform/Folders.h"
#include "tests/actions/ClipTestSupport.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr int64_t TickMs = 400;
constexpr int64_t FrameMs = 100; // the source's grab period: the clip's 10 frames a second
constexpr double FrameSeconds = FrameMs / 1000.0;

// A span of motion ticks, both ends included.
struct CMotion {
    int64_t nFromMs;
    int64_t nToMs;
};

class ClipRecorderTest : public ::testing::Test {
protected:
    ClipRecorderTest() {
        FillNewCameraDefaults(m_settings, m_dir.Path());
        m_settings.m_nVideoSource = 0;
        m_settings.SetExtensionInt("clip", 1);
        m_settings.SetExtensionInt("clip_fps", 10);
        Apply();
    }

    void Apply() {
        auto pSettings = std::make_shared<CCameraSettings>(m_settings);
        m_recorder.OnSettings(pSettings);
        if (m_pStore) {
            m_pStore->OnSettings(pSettings);
        }
    }

    // Feeds a frame every FrameMs up to toMs and a tick every TickMs; a tick inside one of
    // the spans shows motion and fires a motion event with the next number.
    void Run(int64_t toMs, const std::vector<CMotion>& motion = {}) {
        for (; m_nNow <= toMs; m_nNow += FrameMs) {
            m_recorder.OnFrame(m_scene.Shot(m_nFrame++), m_nNow);
            if (m_nNow % TickMs != 0) {
                continue;
            }
            // The source's pace: the recorder never sees more than a tick's frames at once.
            m_recorder.WaitIdle();
            CTickInfo tick;
            tick.nMonotonicMs = m_nNow;
            for (const CMotion& span : motion) {
                tick.bMotion = tick.bMotion || (m_nNow >= span.nFromMs && m_nNow <= span.nToMs);
            }
            m_recorder.OnTick(tick);
            if (tick.bMotion) {
                CEvent event;
                event.eCause = ECause::Motion;
                event.nSequence = ++m_nSequence;
                event.nMonotonicMs = m_nNow;
                event.pInfo = &m_scene.Info();
                event.pBits = m_scene.Frame(m_nFrame);
                if (m_pStore) {
                    m_pStore->OnEvent(event); // numbers the event, applies its rules
                }
                m_recorder.OnEvent(event);
            }
        }
        m_recorder.WaitIdle();
    }

    // Moves the clock to the next tick, where a case of a table starts.
    int64_t NextTick() {
        m_nNow = (m_nNow + TickMs - 1) / TickMs * TickMs;
        return m_nNow;
    }

    // The clip's path as the recorder makes it: the store folder ends with a separator.
    std::string Clip(int32_t event) const {
        char name[32];
        std::snprintf(name, sizeof name, "img%06d-00.mp4", event);
        return JoinPath(m_settings.m_szStoreDir, name); // one '/' after "dir/"
    }

    std::set<std::string> Clips() const {
        std::set<std::string> clips;
        for (const std::string& name : FolderNames(m_dir.Path())) {
            if (name.find(".mp4") != std::string::npos && name[0] != '.') {
                clips.insert(name);
            }
        }
        return clips;
    }

    CTempDir m_dir;
    CReportingPlatform m_platform;
    CFailureTracker m_failures{m_platform, "cam"};
    CCameraSettings m_settings;
    CMovingScene m_scene{160, 120, 24};
    CClipRecorder m_recorder{m_platform, m_platform, m_failures};
    std::unique_ptr<CImageStore> m_pStore; // in front of the recorder, as in a camera's chain
    int64_t m_nNow = 0;
    int32_t m_nSequence = 0;
    int m_nFrame = 0;
};

void ExpectClip(const std::string& path, double seconds) {
    const CProbe probe = ProbeVideo(path);
    EXPECT_EQ(probe.strCodec, "h264") << path;
    EXPECT_EQ(probe.strPixelFormat, "yuv420p") << path;
    EXPECT_NEAR(probe.dDuration, seconds, FrameSeconds + 0.001) << path;
    // Every frame period holds a frame: nothing dropped, nothing doubled.
    EXPECT_NEAR(probe.nFrames, probe.dDuration / FrameSeconds, 1.0) << path;
}

// Pre-roll, motion and post-roll, in every pixel layout and an odd size; the event's
// pre-roll starts between two keyframes of the running encoder.
TEST_F(ClipRecorderTest, ClipHoldsPreRollMotionAndPostRoll) {
    struct CCase {
        int nWidth, nHeight, nBitCount;
        int nExpectedWidth, nExpectedHeight;
    };
    const CCase cases[] = {
        {160, 120, 24, 160, 120}, {160, 120, 16, 160, 120}, {161, 121, 24, 160, 120}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nWidth << "x" << c.nHeight << "x" << c.nBitCount);
        m_scene = CMovingScene(c.nWidth, c.nHeight, c.nBitCount);
        const int32_t event = m_nSequence + 1;
        const int64_t start = NextTick();
        Run(start + 12000, {{start + 5200, start + 6400}});
        ASSERT_TRUE(fs::exists(Clip(event)));
        // 2 s before the first motion tick, 1.2 s of motion ticks, 3 s after the last one.
        ExpectClip(Clip(event), 2 + 1.2 + 3);
        const CProbe probe = ProbeVideo(Clip(event));
        EXPECT_EQ(probe.nWidth, c.nExpectedWidth);
        EXPECT_EQ(probe.nHeight, c.nExpectedHeight);
    }
    EXPECT_TRUE(m_platform.Reports().empty());
}

// Motion that comes back inside clip_post extends the same clip; later motion makes a new
// clip, named after its own first event.
TEST_F(ClipRecorderTest, MotionInsidePostRollExtendsTheClip) {
    struct CCase {
        const char* szName;
        std::vector<CMotion> motion;
        std::vector<std::pair<int32_t, double>> clips; // event, seconds
    };
    const CCase cases[] = {
        {"back after 2 s", {{5200, 5200}, {7200, 7200}}, {{1, 2 + 2 + 3}}},
        {"back at the last post-roll tick", {{5200, 5200}, {8000, 8000}}, {{1, 2 + 2.8 + 3}}},
        {"back after the post-roll", {{5200, 5200}, {8800, 8800}}, {{1, 5}, {2, 5}}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.szName);
        CTempDir dir;
        SetText(m_settings.m_szStoreDir, dir.Path());
        Apply();
        m_nSequence = 0;
        const int64_t start = NextTick();
        std::vector<CMotion> motion;
        for (const CMotion& span : c.motion) {
            motion.push_back({start + span.nFromMs, start + span.nToMs});
        }
        Run(start + 16000, motion);
        std::set<std::string> expected;
        for (const auto& [event, seconds] : c.clips) {
            char name[32];
            std::snprintf(name, sizeof name, "img%06d-00.mp4", event);
            expected.insert(name);
            ExpectClip(dir.File(name), seconds);
        }
        EXPECT_EQ(FolderNames(dir.Path()), expected);
    }
}

// A clip reaching clip_max is placed and the next part begins where it ends, named after
// the first event inside it; a last part without motion is not kept.
TEST_F(ClipRecorderTest, ClipMaxSplitsALongEvent) {
    m_settings.SetExtensionInt("clip_max", 4);
    Apply();
    // Events 1..13 at 5.2 s .. 10.0 s; the window runs from 3.2 s to 13.0 s.
    Run(16000, {{5200, 10000}});
    // Pieces 3.2-7.2 s (named after event 1) and 7.2-11.2 s (event 6, the tick at 7.2 s);
    // the last piece, 11.2-13.0 s, has no motion tick of its own and is dropped.
    EXPECT_EQ(Clips(), (std::set<std::string>{"img000001-00.mp4", "img000006-00.mp4"}));
    ExpectClip(Clip(1), 4);
    ExpectClip(Clip(6), 4);
}

TEST_F(ClipRecorderTest, CloseCompletesTheClipInProgress) {
    Run(7000, {{5200, 5200}});
    EXPECT_TRUE(Clips().empty()) << "placed before its post-roll ended";
    m_recorder.Close();
    EXPECT_EQ(Clips(), std::set<std::string>{"img000001-00.mp4"});
    ExpectClip(Clip(1), 7.0 - 3.2);

    // Index in front (faststart): a player or uploader needs nothing from the file's end.
    const std::string bytes = ReadWholeFile(Clip(1));
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

// Clips follow the store's rules for their events: "only keep" counts events, and an event
// the "last" rule deletes takes its clip along; "first" and the free-space guard stop both.
TEST_F(ClipRecorderTest, ClipsFollowRetentionAndFreeSpace) {
    const std::vector<CMotion> threeEvents{{5200, 5200}, {12000, 12000}, {19200, 19200}};
    struct CCase {
        const char* szName;
        std::vector<CMotion> motion;
        int32_t bKeepFirst;
        int32_t nKeep; // 0: no limit
        uint64_t nFreeBytes;
        std::set<std::string> expected;
    };
    const CCase cases[] = {
        {"only keep the last 2",
         threeEvents,
         0,
         2,
         1000000000,
         {"img000002-00.dib", "img000002-00.mp4", "img000003-00.dib", "img000003-00.mp4"}},
        {"only keep the first 1",
         threeEvents,
         1,
         1,
         1000000000,
         {"img000001-00.dib", "img000001-00.mp4"}},
        {"4 MB free, 5 MB to leave", threeEvents, 0, 0, 4000000, {}},
        // Events 1 to 23; the clip of event 1 goes with it while still being recorded.
        {"the last 2 of one long motion",
         {{5200, 14000}},
         0,
         2,
         1000000000,
         {"img000022-00.dib", "img000023-00.dib"}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.szName);
        CTempDir dir;
        SetText(m_settings.m_szStoreDir, dir.Path());
        m_settings.m_bOnlyKeep = c.nKeep > 0;
        m_settings.m_bKeepFirst = c.bKeepFirst;
        m_settings.m_bKeepLast = !c.bKeepFirst;
        m_settings.m_nKeepCount = c.nKeep;
        m_settings.m_bLeaveFree = 1;
        m_settings.m_dLeaveMegabytes = 5;
        m_platform.m_freeBytes = c.nFreeBytes;
        m_pStore = std::make_unique<CImageStore>(m_platform, m_failures, "clips");
        Apply();
        const int64_t start = NextTick();
        std::vector<CMotion> motion;
        for (const CMotion& span : c.motion) {
            motion.push_back({start + span.nFromMs, start + span.nToMs});
        }
        Run(start + 24000, motion);
        EXPECT_EQ(FolderNames(dir.Path()), c.expected);
    }
    for (const std::string& report : m_platform.Reports()) {
        EXPECT_NE(report.find("disk space"), std::string::npos) << report;
    }
}

// A folder that cannot be written is reported once, not per clip, and its end once.
TEST_F(ClipRecorderTest, UnwritableFolderIsReportedOnceAndItsEnd) {
    SetText(m_settings.m_szStoreDir, m_dir.File("missing"));
    Apply();
    Run(20000, {{5200, 5200}, {12000, 12000}});
    const std::vector<std::string> failing = m_platform.Reports();
    ASSERT_EQ(failing.size(), 1u);
    EXPECT_NE(failing[0].find("cannot write clip: " + m_dir.File("missing")), std::string::npos)
        << failing[0];

    fs::create_directory(m_dir.File("missing"));
    Run(30000, {{25200, 25200}});
    const std::vector<std::string> reports = m_platform.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[1].find("clip writing works again"), std::string::npos);
    EXPECT_EQ(FolderNames(m_dir.File("missing")), std::set<std::string>{"img000003-00.mp4"});
}

// Frames that come faster than the encoder takes them are dropped, not piled up: reported
// once, and once more when the encoder has caught up.
TEST_F(ClipRecorderTest, BacklogIsDroppedAndReportedOnce) {
    m_scene = CMovingScene(640, 480, 24);
    const FramePtr pFrame = m_scene.Shot(0);
    for (int i = 0; i < 4 * static_cast<int>(CClipRecorder::MaxQueuedFrames); ++i) {
        m_recorder.OnFrame(pFrame, i * FrameMs);
    }
    m_recorder.WaitIdle();
    const std::vector<std::string> reports = m_platform.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("clip encoding falls behind"), std::string::npos) << reports[0];
    EXPECT_NE(reports[1].find("clip encoding works again"), std::string::npos);
}

// A complete clip goes to the uploader (motion FTP) and, with param_clip, to the user's
// program with its path; both see it under its final name only.
TEST_F(ClipRecorderTest, PlacedClipIsUploadedAndHandedToTheProgram) {
    const std::string program = m_dir.File("record.sh");
    WriteArgumentRecorder(program, m_dir.File("args.txt"));
    SetText(m_settings.m_szProgram, program);
    m_settings.m_bMotionFtp = 1;
    m_settings.m_bMotionProcess = 1;
    m_settings.SetExtensionInt("param_clip", 1);
    Apply();
    std::vector<std::string> uploads;
    bool bCompleteAtUpload = false;
    m_recorder.SetUploader([&](const std::string& path) {
        uploads.push_back(path);
        bCompleteAtUpload = ProbeVideo(path).strCodec == "h264";
    });
    Run(12000, {{5200, 5200}});
    EXPECT_EQ(uploads, std::vector<std::string>{Clip(1)});
    EXPECT_TRUE(bCompleteAtUpload);
    ASSERT_EQ(m_platform.m_programs.size(), 1u);
    EXPECT_EQ(m_platform.m_programs[0], std::make_pair(program, Clip(1)));
    ASSERT_TRUE(WaitForFile(m_dir.File("args.txt")));
    EXPECT_EQ(ReadWholeFile(m_dir.File("args.txt")), Clip(1) + "\n");
}

// Without the flags the clip stays local; param_clip alone does not start the program.
TEST_F(ClipRecorderTest, FlagsOffKeepTheClipLocal) {
    SetText(m_settings.m_szProgram, "/bin/true");
    m_settings.SetExtensionInt("param_clip", 1);
    Apply();
    std::vector<std::string> uploads;
    m_recorder.SetUploader([&](const std::string& path) { uploads.push_back(path); });
    Run(12000, {{5200, 5200}});
    EXPECT_TRUE(fs::exists(Clip(1)));
    EXPECT_TRUE(uploads.empty());
    EXPECT_TRUE(m_platform.m_programs.empty());
}

// With clips off nothing is encoded and a clip in progress is placed at once.
TEST_F(ClipRecorderTest, SwitchingClipsOffPlacesTheClipInProgress) {
    Run(6000, {{5200, 5200}});
    m_settings.SetExtensionInt("clip", 0);
    Apply();
    Run(20000, {{12000, 12000}});
    EXPECT_EQ(Clips(), std::set<std::string>{"img000001-00.mp4"});
}

// An FFmpeg build without the H.264 encoder: reported once, pictures stored as before.
TEST(ClipRecorderEncoder, MissingEncoderIsReportedOnceAndPicturesStayAsBefore) {
    CTempDir dir;
    auto pSettings = std::make_shared<CCameraSettings>();
    FillNewCameraDefaults(*pSettings, dir.Path());
    SetText(pSettings->m_szStoreDir, dir.Path());
    pSettings->m_nVideoSource = 0;
    pSettings->SetExtensionInt("clip", 1);
    CReportingPlatform platform;
    CFailureTracker failures(platform, "cam");
    CImageStore store(platform, failures, "cam");
    CClipRecorder recorder(platform, platform, failures, "no-such-h264-encoder");
    store.OnSettings(pSettings);
    recorder.OnSettings(pSettings);
    CMovingScene scene(160, 120, 24);
    for (int i = 0; i < 3; ++i) {
        const int64_t ms = i * TickMs;
        recorder.OnFrame(scene.Shot(i), ms);
        recorder.OnTick({0, ms, true, 10.0});
        CEvent event;
        event.nMonotonicMs = ms;
        event.pInfo = &scene.Info();
        event.pBits = scene.Frame(i);
        store.OnEvent(event);
        recorder.OnEvent(event);
    }
    recorder.Close();
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::set<std::string>{"img000001-00.dib", "img000002-00.dib", "img000003-00.dib"}));
    EXPECT_EQ(platform.Reports(), std::vector<std::string>{
                                      "ombrelix: cam: cannot record clips: H.264 encoder: no H.264 "
                                      "encoder (no-such-h264-encoder) in this FFmpeg build"});
}

// A program killed 10 s into a 30 s clip keeps what it had recorded: nothing appears under
// the clip's name while the run is dead, and the next run of the camera places the clip,
// playable to within a fragment of the kill. The recorder runs in a child process forked
// before any thread of the test starts.
TEST(ClipRecorderKill, KilledRunsClipIsPlacedByTheNextRun) {
    CTempDir dir;
    CCameraSettings settings;
    FillNewCameraDefaults(settings, dir.Path());
    settings.m_nVideoSource = 0;
    settings.SetExtensionInt("clip", 1);
    settings.SetExtensionInt("clip_fps", 10);
    // Motion from 2 s to 27 s: the clip would run from 0 s to 30 s.
    constexpr int64_t MotionFromMs = 2000;
    constexpr int64_t MotionToMs = 27000;
    constexpr int64_t KillMs = 10000;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CTestPlatform platform;
        CFailureTracker failures(platform, "cam");
        CClipRecorder recorder(platform, platform, failures);
        recorder.OnSettings(std::make_shared<CCameraSettings>(settings));
        CMovingScene scene(160, 120, 24);
        for (int64_t ms = 0; ms <= KillMs; ms += FrameMs) {
            recorder.OnFrame(scene.Shot(static_cast<int>(ms / FrameMs)), ms);
            if (ms % TickMs == 0) {
                const bool bMotion = ms >= MotionFromMs && ms <= MotionToMs;
                recorder.OnTick({0, ms, bMotion, bMotion ? 10.0 : 0.0});
                if (ms == MotionFromMs) {
                    CEvent event;
                    event.nSequence = 1;
                    event.nMonotonicMs = ms;
                    recorder.OnEvent(event);
                }
            }
            recorder.WaitIdle();
        }
        std::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::set<std::string> left = FolderNames(dir.Path());
    ASSERT_EQ(left.size(), 2u) << "was not recording, or placed a clip it had not finished";
    for (const std::string& name : left) {
        COwnedName owned;
        ASSERT_TRUE(ParseOwnedName(name, owned)) << name;
        EXPECT_TRUE(owned.strName == "img000001-00.mp4" || owned.strKind == RunLockKind) << name;
    }

    // The next run places the clip (and only clips of runs that ended: an old build's part
    // names no run, and a visible file is nobody's leftover).
    const std::set<std::string> others{".img000002-00.mp4.part", "img000003-00.mp4.part"};
    for (const std::string& name : others) {
        WriteWholeFile(dir.File(name), "x");
    }
    CTestPlatform platform;
    CFailureTracker failures(platform, "cam");
    CClipRecorder recorder(platform, platform, failures);
    recorder.OnSettings(std::make_shared<CCameraSettings>(settings));
    recorder.WaitIdle();
    std::set<std::string> expected = others;
    expected.insert("img000001-00.mp4");
    EXPECT_EQ(FolderNames(dir.Path()), expected);
    const CProbe probe = ProbeVideo(dir.File("img000001-00.mp4"));
    EXPECT_EQ(probe.strCodec, "h264");
    EXPECT_GE(probe.dDuration, (KillMs - 2000) / 1000.0);
    EXPECT_LE(probe.dDuration, KillMs / 1000.0 + FrameSeconds);
    EXPECT_NEAR(probe.nFrames, probe.dDuration / FrameSeconds, 1.0);
    // In its finished form: the index in front.
    const std::string bytes = ReadWholeFile(dir.File("img000001-00.mp4"));
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

} // namespace
