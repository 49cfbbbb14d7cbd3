#include "cameraset/CameraSet.h"

#include "actions/ActionChain.h"
#include "camera/CameraFile.h"
#include "capture/VideoSourceTable.h"
#include "drivers/VirtualDrivers.h"
#include "platform/AppConfig.h"
#include "platform/ConfigFile.h"
#include "platform/SystemPlatform.h"
#include "tests/DiagnosticLog.h"
#include "tests/TempDir.h"
#include "tests/actions/PatternSource.h"
#include "tests/support/FakeCaptureDriver.h"
#include "tests/support/SteppedClock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts the events and machine settings one camera's added action saw.
class CCountingAction : public IEventAction {
public:
    CCountingAction(std::atomic<int>& events, std::atomic<int>& configs)
        : m_events(events), m_configs(configs) {}
    void OnAppConfig(const CAppConfig& config) override {
        m_configs += config.Get("mail", "smtp") == "smtp://127.0.0.1:1" ? 1 : 0;
    }
    void OnEvent(CEvent&) override { ++m_events; }

private:
    std::atomic<int>& m_events;
    std::atomic<int>& m_configs;
};

// The pattern source with its capture thread, and a set of cameras on it with the real
// chain of actions, their files and ombrelix.conf in a temporary folder.
class CameraSetTest : public ::testing::Test {
protected:
    CameraSetTest() {
        m_sources.ProbeFormats();
        m_sources.StartCapture();
    }
    ~CameraSetTest() override {
        m_pSet.reset();
        m_sources.StopCapture();
    }

    // Moves the clock on a frame period at a time, the threads taking each step in, until
    // condition holds (within 10 s of wall time).
    bool Eventually(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            m_clock.Step(VirtualFrameIntervalMs);
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    CCameraSet& Set(EventActionFactory actions = BuildEventActions) {
        if (!m_pSet) {
            m_pSet = std::make_unique<CCameraSet>(m_sources, m_clock, m_platform, m_log,
                                                  std::move(actions), m_config);
        }
        return *m_pSet;
    }

    // A camera on the pattern that fires on every tick and stores DIB files of its own.
    CCameraSettings Settings(const std::string& name) const {
        const std::string folder = m_dir.File(name + "-images");
        std::filesystem::create_directories(folder);
        CCameraSettings settings = CPatternSource::Camera(folder + "/");
        settings.m_bSaveDib = 1;
        return settings;
    }
    RunningCameraPtr Start(const std::string& name, int source = 0, bool bShow = false) {
        CCameraStart start;
        CCameraSettings settings = Settings(name);
        settings.m_nVideoSource = source;
        start.pSettings = std::make_shared<const CCameraSettings>(settings);
        start.strName = name;
        start.bShowFrames = bShow;
        std::string error;
        RunningCameraPtr pCamera = Set().Start(std::move(start), error);
        EXPECT_NE(pCamera, nullptr) << error;
        return pCamera;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const RunningCameraPtr& pCamera : m_pSet->Cameras()) {
            names.push_back(pCamera->Name());
        }
        return names;
    }

    CScopedCaptureDrivers m_drivers{{std::make_shared<CPatternDriver>()}};
    CTempDir m_dir;
    CDiagnosticLog m_log;
    CSteppedClock m_clock; // the cameras tick and the pattern moves as the test steps it
    CSystemPlatform m_platform;
    CVideoSourceTable m_sources{m_clock, m_log};
    CConfigFile m_config{m_dir.File("ombrelix.conf")};
    std::unique_ptr<CCameraSet> m_pSet;
};

TEST_F(CameraSetTest, CamerasOfOneNameAreNumberedInStartOrderAsTheirDiagnosticsShow) {
    const RunningCameraPtr first = Start("front");
    const RunningCameraPtr second = Start("front");
    Start("yard");
    Start("front");
    EXPECT_EQ(Names(), (std::vector<std::string>{"front", "front-2", "yard", "front-3"}));
    EXPECT_LT(first->Id(), second->Id());
    EXPECT_EQ(Set().Camera(second->Id()), second);

    // A name comes free when its camera stops.
    Set().Stop(second);
    EXPECT_FALSE(second->Running());
    EXPECT_EQ(Set().Camera(second->Id()), nullptr);
    const RunningCameraPtr again = Start("front", 7);
    EXPECT_EQ(again->Name(), "front-2");
    EXPECT_TRUE(Eventually([&] {
        return m_log.Count("ombrelix: front-2: camera's video source is not available: "
                           "source 7") == 1;
    })) << m_log.Joined();

    // A camera file runs once: the refused start takes no name and no place in the list.
    const std::string file = m_dir.File("front.cam");
    ASSERT_TRUE(WriteCameraFile(Settings("front"), file));
    CCameraStart start;
    start.pSettings = std::make_shared<const CCameraSettings>(Settings("front"));
    start.strFile = file;
    start.strName = "front";
    std::string error;
    ASSERT_NE(Set().Start(start, error), nullptr) << error;
    EXPECT_EQ(Set().Start(start, error), nullptr);
    EXPECT_EQ(error, "the camera is already running");
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"front", "yard", "front-3", "front-2", "front-4"}));
}

TEST_F(CameraSetTest, ListenersAndAddedActionsSeeEveryCamerasEventsWithItsFramesAndSettings) {
    const RunningCameraPtr watched = Start("watched", 0, true);
    const RunningCameraPtr other = Start("other");
    std::atomic<int> addedEvents{0};
    std::atomic<int> configs{0};
    other->AddAction(std::make_unique<CCountingAction>(addedEvents, configs));

    std::mutex mutex;
    std::map<std::string, int32_t> last; // camera name: its last event number seen
    bool bOrdered = true;
    {
        const CCameraSet::CSubscription subscription =
            Set().Subscribe([&](const CRunningCamera& camera, const CEvent& event) {
                std::lock_guard lock(mutex);
                // After the chain: the store has numbered it and written its file.
                bOrdered = bOrdered && event.nSequence == last[camera.Name()] + 1 &&
                           event.aFiles.size() == 1;
                last[camera.Name()] = event.nSequence;
            });
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard lock(mutex);
            return last["watched"] >= 2 && last["other"] >= 2 && addedEvents >= 2;
        }));
    }
    const std::map<std::string, int32_t> seen = [&] {
        std::lock_guard lock(mutex);
        return last;
    }();
    ASSERT_TRUE(Eventually([&] { return watched->Sequence() > seen.at("watched") + 1; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(last, seen) << "no call after the subscription ended";
        EXPECT_TRUE(bOrdered);
    }

    // The shown camera's last frame and readout; the other one publishes none.
    const ShownFramePtr frame = watched->LastFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->info.biWidth, 640);
    EXPECT_GT(frame->dChangedPercent, 0.0);
    EXPECT_TRUE(frame->bMotion);
    EXPECT_EQ(other->LastFrame(), nullptr);
    EXPECT_GE(watched->TickCount(), 2);

    // Settings go in as a whole snapshot and read back as that snapshot; the machine's
    // settings reach an added action too.
    auto pSettings = std::make_shared<CCameraSettings>(Settings("watched"));
    pSettings->m_nMarginLevel = 42;
    watched->SetSettings(pSettings);
    EXPECT_EQ(watched->Settings(), pSettings);
    WriteWholeFile(m_dir.File("ombrelix.conf"), "[mail]\nsmtp=smtp://127.0.0.1:1\n");
    std::string error;
    ASSERT_TRUE(Set().LoadAppConfig(error)) << error;
    EXPECT_TRUE(Eventually([&] { return configs == 1; }));
    EXPECT_EQ(Set().AppConfig()->Get("mail", "smtp"), "smtp://127.0.0.1:1");
}

// A camera that waits on its servers at the end (a frozen FTP server) delays the end by its
// own wait: every camera finishes its actions at the same time as the others.
TEST_F(CameraSetTest, StopAllLetsEveryCameraFinishAtTheSameTime) {
    constexpr int Cameras = 4;
    struct CBarrier {
        std::mutex mutex;
        std::condition_variable all;
        int nClosing = 0;
        int nSawAll = 0;
    } barrier;
    // Closes only once every camera's action is closing, or gives up after a while.
    class CWaitingAction : public IEventAction {
    public:
        explicit CWaitingAction(CBarrier& barrier) : m_barrier(barrier) {}
        void OnEvent(CEvent&) override {}
        void Close() override {
            if (m_bClosed) {
                return;
            }
            m_bClosed = true;
            std::unique_lock lock(m_barrier.mutex);
            ++m_barrier.nClosing;
            m_barrier.all.notify_all();
            if (m_barrier.all.wait_for(lock, 5s, [&] { return m_barrier.nClosing == Cameras; })) {
                ++m_barrier.nSawAll;
            }
        }

    private:
        CBarrier& m_barrier;
        bool m_bClosed = false;
    };
    Set([&barrier](const CActionContext& context) {
        auto chain = BuildEventActions(context);
        chain.push_back(std::make_unique<CWaitingAction>(barrier));
        return chain;
    });
    for (int c = 0; c < Cameras; ++c) {
        Start("cam");
    }
    EXPECT_EQ(Set().StopAll(), (std::vector<std::string>{"cam", "cam-2", "cam-3", "cam-4"}));
    EXPECT_EQ(barrier.nSawAll, Cameras);
    EXPECT_TRUE(Set().Cameras().empty());
}

TEST_F(CameraSetTest, CameraFilesStartAreReadAgainAndStopWithTheirFiles) {
    const std::string a = m_dir.File("a.cam");
    const std::string b = m_dir.File("b.cam");
    const std::string missing = m_dir.File("c.cam");
    ASSERT_TRUE(WriteCameraFile(Settings("a"), a));
    ASSERT_TRUE(WriteCameraFile(Settings("b"), b));
    CCameraSettings elsewhere = Settings("c");
    elsewhere.m_nVideoSource = 3;
    ASSERT_TRUE(WriteCameraFile(elsewhere, missing));
    using EKind = CFileChange::EKind;
    const auto kinds = [](const std::vector<CFileChange>& changes) {
        std::vector<std::pair<EKind, std::string>> result;
        for (const CFileChange& change : changes) {
            result.emplace_back(change.eKind, change.strName);
        }
        return result;
    };
    EXPECT_EQ(
        kinds(Set().StartFiles({a, b, missing})),
        (std::vector<std::pair<EKind, std::string>>{{EKind::Started, "a"}, {EKind::Started, "b"}}));
    EXPECT_EQ(m_log.Count("ombrelix: c: cannot start camera: " + missing +
                          ": video source 3 is not available (1 sources)"),
              1u)
        << m_log.Joined();
    EXPECT_TRUE(Set().StartFiles({a, b}).empty()) << "running files do not start twice";

    // b goes, a changes, ombrelix.conf cannot be read: a takes its new settings, b stops.
    CCameraSettings changed = Settings("a");
    changed.m_nMarginLevel = 55;
    ASSERT_TRUE(WriteCameraFile(changed, a));
    // A link to itself: opening it fails (ELOOP), even for root.
    std::filesystem::create_symlink("ombrelix.conf", m_dir.File("ombrelix.conf"));
    EXPECT_EQ(kinds(Set().Reload({a})), (std::vector<std::pair<EKind, std::string>>{
                                            {EKind::Stopped, "b"}, {EKind::Reread, "a"}}));
    EXPECT_EQ(Names(), std::vector<std::string>{"a"});
    EXPECT_EQ(Set().Cameras()[0]->Settings()->m_nMarginLevel, 55);
    EXPECT_EQ(m_log.Count("cannot read settings: " + m_dir.File("ombrelix.conf")), 1u)
        << m_log.Joined();

    // A file that cannot be read again leaves its camera running as it was.
    std::filesystem::remove(a);
    std::filesystem::create_directory(a);
    EXPECT_TRUE(Set().Reload({a}).empty());
    EXPECT_EQ(m_log.Count("ombrelix: a: cannot read camera file again: " + a), 1u);
    EXPECT_TRUE(Set().Cameras()[0]->Running());
}

} // namespace
