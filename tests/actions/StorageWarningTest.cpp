#include "actions/Retention.h"
#include "actions/ServerActions.h"
#include "tests/MosquittoBroker.h"
#include "tests/MountNamespace.h"
#include "tests/SmtpServer.h"
#include "tests/actions/ActionsTestSupport.h"
#include "tests/actions/NotifyTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

constexpr int64_t Megabyte = 1000000;
constexpr const char* DiskSize = "size=16m";
constexpr auto Pause = std::chrono::milliseconds(20);

// The child's side of the test: a camera storing onto a disk of 16 MB (a tmpfs mounted
// over its folder) with "Leave 4 MB" ticked, so the warning starts below 8 MB free. Its
// retention and its mail and MQTT actions run as in the chain; ticks come every few
// milliseconds. The disk is filled by another camera's file, then freed. Writes what the
// camera said to result and returns 0 when every step came as it should.
int FillTheDisk(const std::string& store, const std::string& config, const std::string& result) {
    if (::mount("ombrelix-test", store.c_str(), "tmpfs", 0, DiskSize) != 0) {
        return NoNamespaceExit;
    }
    CNotifyPlatform notify;
    const CSystemPlatform platform;
    CFailureTracker failures(notify, "cam");
    auto pSettings = std::make_shared<CCameraSettings>();
    FillNewCameraDefaults(*pSettings, store);
    SetText(pSettings->m_szStoreDir, store);
    pSettings->m_nVideoSource = 0;
    pSettings->m_bLeaveFree = 1;
    pSettings->m_dLeaveMegabytes = 4.0;
    SetText(pSettings->m_szMailTo, "owner@example.org");
    // Two events of the camera: 2 MB, the oldest an hour old.
    for (int event = 1; event <= 2; ++event) {
        const std::string path = store + "/img00000" + std::to_string(event) + "-00.dib";
        WriteWholeFile(path, std::string(Megabyte, 'c'));
        const timespec times[2] = {{time_t(notify.m_nNow - 3600), 0},
                                   {time_t(notify.m_nNow - 3600 * (3 - event) / 2), 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    CRetention retention(notify, platform, failures);
    CServerActions servers(notify, notify);
    std::mutex mutex;
    std::vector<CStorageState> heard;
    retention.SetStorageHook([&](const CStorageState& state) {
        servers.OnStorage(state);
        std::lock_guard lock(mutex);
        heard.push_back(state);
    });
    retention.OnSettings(pSettings);
    servers.OnSettings(pSettings);
    servers.OnIdentity({"cam", "cam"});
    servers.OnAppConfig(ConfigOf(config));
    // Ticks until count states were heard; false when they did not come.
    const auto tickUntil = [&](size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            retention.OnTick({});
            std::lock_guard lock(mutex);
            if (heard.size() >= count || std::chrono::steady_clock::now() > deadline) {
                return heard.size() == count;
            }
            std::this_thread::sleep_for(Pause);
        }
    };
    std::string failed;
    const auto check = [&](bool ok, const std::string& what) { failed += ok ? "" : what + "\n"; };
    check(tickUntil(1), "no state at the start");
    WriteWholeFile(store + "/cam000001-00.dib", std::string(10 * Megabyte, 'o'));
    check(tickUntil(2), "no warning once the disk filled");
    // Many rounds with the disk still full: said once.
    for (int round = 0; round < 10; ++round) {
        std::this_thread::sleep_for(Pause);
    }
    check(tickUntil(2), "the warning was said again");
    std::filesystem::remove(store + "/cam000001-00.dib");
    check(tickUntil(3), "no end of the warning once the disk was freed");
    retention.Close();
    servers.Close();
    for (size_t i = 0; i < heard.size(); ++i) {
        check(heard[i].bWarning == (i == 1), "state " + std::to_string(i));
        check(heard[i].bChange == (i > 0), "change " + std::to_string(i));
        check(heard[i].nUsedBytes == 2 * Megabyte, "used " + std::to_string(i));
        check(heard[i].nEvents == 2, "events " + std::to_string(i));
    }
    WriteWholeFile(result, failed + "--\n" + notify.All());
    return failed.empty() ? 0 : 1;
}

// A disk that fills: the warning comes once when free space falls below twice the "Leave"
// megabytes, and once when it is over, as a diagnostic, as retained MQTT JSON on
// <topic>/<camera>/storage and as a mail; the state the camera started with is published
// too, so the retained message is never an old one.
TEST(StorageWarningTest, FullDiskIsSaidOnceWhenItStartsAndOnceWhenItIsOver) {
    CSmtpServer smtp;
    OMBRELIX_REQUIRE_SMTP_SERVER(smtp);
    CMosquittoBroker broker;
    OMBRELIX_REQUIRE_BROKER(broker);
    CMqttSubscriber subscriber(broker.Port());
    ASSERT_TRUE(subscriber.Ready());
    CTempDir dir;
    const std::string store = dir.File("store");
    std::filesystem::create_directory(store);
    const std::string config =
        "[mail]\nsmtp=" + smtp.Url() +
        "\nmail_interval=0\n[mqtt]\nhost=127.0.0.1\nport=" + std::to_string(broker.Port()) + "\n";
    const std::string result = dir.File("result.txt");
    const int status = InPrivateMountNamespace([&] { return FillTheDisk(store, config, result); });
    if (status == NoNamespaceExit) {
        GTEST_SKIP() << "no private mount namespace can be made here (unshare -rm), so no small "
                        "disk can be mounted to fill";
    }
    ASSERT_EQ(status, 0) << ReadWholeFile(result);

    const std::string said = ReadWholeFile(result);
    const std::string lines = said.substr(said.find("--\n") + 3);
    EXPECT_EQ(Lines(lines).size(), 2u) << lines;
    EXPECT_EQ(Lines(lines)[0].rfind("ombrelix: cam: storage running out: " + store + ": ", 0), 0u)
        << lines;
    EXPECT_NE(lines.find(" MB free, warned below 8.0 MB\n"), std::string::npos) << lines;
    EXPECT_EQ(Lines(lines)[1], "ombrelix: cam: storage works again: " + store);

    ASSERT_TRUE(Eventually([&] { return subscriber.On("ombrelix/cam/storage").size() == 3; }));
    const std::vector<std::string> states = subscriber.On("ombrelix/cam/storage");
    const std::string head = "{\"camera\":\"cam\",\"used_mb\":2.0,\"free_mb\":";
    const std::string oldest = ",\"oldest\":\"2001-03-02T14:05:09+01:00\",\"state\":";
    for (size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(states[i].rfind(head, 0), 0u) << states[i];
        EXPECT_NE(states[i].find(oldest + (i == 1 ? "\"warning\"}" : "\"ok\"}")), std::string::npos)
            << states[i];
    }
    const double freeWhenFull = std::atof(states[1].c_str() + head.size());
    EXPECT_GT(freeWhenFull, 3.0);
    EXPECT_LT(freeWhenFull, 8.0);
    EXPECT_EQ(CMqttSubscriber::Retained(broker.Port(), "ombrelix/cam/storage"), states.back());

    ASSERT_TRUE(smtp.WaitForMessages(2));
    const std::vector<CReceivedMail> mails = smtp.Messages();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].aRecipients, std::vector<std::string>{"owner@example.org"});
    EXPECT_NE(mails[0].strData.find("Subject: ombrelix update cam storage warning"),
              std::string::npos);
    EXPECT_NE(mails[0].strData.find("Storage warning at 2001-03-02 15:05:09 in " + store),
              std::string::npos)
        << mails[0].strData;
    EXPECT_NE(mails[0].strData.find("warned below 8.0 MB"), std::string::npos);
    EXPECT_NE(mails[1].strData.find("Subject: ombrelix update cam storage ok"), std::string::npos);
}

} // namespace
