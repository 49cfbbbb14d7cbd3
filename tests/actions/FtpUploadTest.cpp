#include "actions/FtpUploader.h"
#include "engine/CameraEngine.h"
#include "net/FtpSession.h"
#include "platform/Diagnostics.h"
#include "platform/Platform.h"
#include "platform/Text.h"

#include "tests/FtpServer.h"
#include "tests/TempDir.h"
#include "tests/actions/ActionsTestSupport.h"
#include "tests/support/SteppedClock.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;
constexpr auto HangLimit = std::chrono::seconds(5);
constexpr int IdleWaitMs = 20000;

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

int CountLines(const std::string& text, const std::string& start) {
    int count = 0;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        count += line.rfind(start, 0) == 0 ? 1 : 0;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return count;
}

CFtpBounds ShortBounds() {
    CFtpBounds bounds;
    bounds.nConnectMs = 1000;
    bounds.nSilenceMs = 1000;
    return bounds;
}

// One camera's uploader (and, for the session's own checks, a bare session) against a real
// server started for the test.
class FtpUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        OMBRELIX_REQUIRE_FTP_SERVER(m_server);
        fs::create_directory(m_server.Root() + "/images");
        FillNewCameraDefaults(m_settings, m_local.Path());
        SetText(m_settings.m_szFtpServer, m_server.Address());
        m_settings.m_bMotionFtp = 1;
    }

    // A local file of random bytes; its content is returned.
    std::string MakeFile(const std::string& name, size_t size = 5000) {
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(name.size() + size));
        WriteWholeFile(m_local.File(name), bytes);
        return bytes;
    }
    std::string Remote(const std::string& relative) const {
        return m_server.Root() + "/" + relative;
    }
    // An uploader holding the settings as they are now.
    std::unique_ptr<CFtpUploader> Uploader(const CFtpBounds& bounds = {}) {
        auto pUploader = std::make_unique<CFtpUploader>(m_platform, m_failures, bounds);
        pUploader->OnSettings(std::make_shared<const CCameraSettings>(m_settings));
        return pUploader;
    }
    // One event of the cause whose only file is path, handed on until it has been handled.
    static void Upload(CFtpUploader& uploader, ECause cause, const std::string& path) {
        CEvent event;
        event.eCause = cause;
        event.aFiles = {path};
        uploader.OnEvent(event);
        ASSERT_TRUE(uploader.WaitUntilIdle(IdleWaitMs));
    }
    // A session logged in with the settings.
    std::unique_ptr<CFtpSession> Session() {
        auto pSession = CFtpSession::Open(CFtpSession::ServerUrl(m_settings.m_szFtpServer));
        std::string error;
        CFtpLogin login;
        if (!pSession || !pSession->Connect(login, m_settings.m_szFtpDir, error)) {
            ADD_FAILURE() << "no session: " << error;
            return nullptr;
        }
        return pSession;
    }

    CFtpServer m_server;
    CTempDir m_local;
    CCameraSettings m_settings;
    CTestPlatform m_platform;
    CFailureTracker m_failures{m_platform, "cam"};
};

TEST(FtpSessionUrl, SchemeIsAddedOnlyWhenMissing) {
    EXPECT_EQ(CFtpSession::ServerUrl("ftp.example.com"), "ftp://ftp.example.com");
    EXPECT_EQ(CFtpSession::ServerUrl("ftp://ftp.example.com"), "ftp://ftp.example.com");
    EXPECT_EQ(CFtpSession::ServerUrl("host:2121"), "ftp://host:2121");
    // Anywhere in the text counts, as the setting is taken.
    EXPECT_EQ(CFtpSession::ServerUrl("sftp://host"), "sftp://host");
    // Not an FTP server: the client cannot be started.
    for (const char* url : {"ftp://", "sftp://host", "http://host"}) {
        EXPECT_EQ(CFtpSession::Open(url), nullptr) << url;
    }
    EXPECT_NE(CFtpSession::Open("ftp://127.0.0.1:2121/some/path"), nullptr);
}

TEST(FtpErrorText, CutNeverSplitsACharacter) {
    const std::string e = "\xC3\xA9";            // two bytes
    const std::string euro = "\xE2\x82\xAC";     // three bytes
    const std::string face = "\xF0\x9F\x98\x80"; // four bytes
    struct Case {
        std::string text;
        size_t max;
        std::string cut;
    };
    const std::vector<Case> cases = {
        {"short", 100, "short"},
        {std::string(99, 'a') + e, 100, std::string(99, 'a')},
        {std::string(98, 'a') + e + "b", 100, std::string(98, 'a') + e},
        {std::string(98, 'a') + euro, 100, std::string(98, 'a')},
        {std::string(97, 'a') + face, 100, std::string(97, 'a')},
        {std::string(96, 'a') + face + "z", 100, std::string(96, 'a') + face},
        {face + face, 3, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CutText(c.text, c.max), c.cut) << c.text.size() << " " << c.max;
    }
}

TEST_F(FtpUploadTest, ServerWithAndWithoutSchemeReachTheSameServer) {
    const std::string content = MakeFile("a.dib");
    for (const std::string& server : {m_server.Address(), "ftp://" + m_server.Address()}) {
        SetText(m_settings.m_szFtpServer, server);
        fs::remove(Remote("images/a.dib"));
        Upload(*Uploader(), ECause::Motion, m_local.File("a.dib"));
        EXPECT_EQ(ReadWholeFile(Remote("images/a.dib")), content) << server;
    }
    EXPECT_EQ(CountLines(m_server.LoginLog(), "LOGIN anonymous"), 2);
    EXPECT_TRUE(m_platform.Reports().empty());
}

TEST_F(FtpUploadTest, AnonymousSendsNeitherUserNorPasswordOfTheFields) {
    SetText(m_settings.m_szFtpUser, CFtpServer::User);
    SetText(m_settings.m_szFtpPassword, CFtpServer::Password);
    // Credentials written into the server text are not used either.
    SetText(m_settings.m_szFtpServer, std::string("ftp://") + CFtpServer::User + ":" +
                                          CFtpServer::Password + "@" + m_server.Address());
    m_settings.m_bFtpAnonymous = 1;
    MakeFile("a.dib");
    Upload(*Uploader(), ECause::Motion, m_local.File("a.dib"));
    EXPECT_TRUE(fs::exists(Remote("images/a.dib")));
    const std::string log = m_server.LoginLog();
    EXPECT_EQ(CountLines(log, "LOGIN anonymous "), 1) << log;
    EXPECT_EQ(log.find(CFtpServer::User), std::string::npos) << log;
    EXPECT_EQ(log.find(CFtpServer::Password), std::string::npos) << log;
}

TEST_F(FtpUploadTest, UserLoginPutsFilesUnderTheirOwnNamesThroughOneConnection) {
    m_settings.m_bFtpAnonymous = 0;
    SetText(m_settings.m_szFtpUser, CFtpServer::User);
    SetText(m_settings.m_szFtpPassword, CFtpServer::Password);
    auto pUploader = Uploader();

    // Names with characters that mean something in a URL travel unchanged.
    const std::vector<std::string> names = {"img000001-00.bmp", "img000001-00.dib",
                                            "cam #1 100%?.jpg"};
    std::vector<std::string> contents;
    CEvent event;
    for (const std::string& name : names) {
        contents.push_back(MakeFile(name, 230 * 1024 + names.size()));
        event.aFiles.push_back(m_local.File(name));
    }
    pUploader->OnEvent(event);
    ASSERT_TRUE(pUploader->WaitUntilIdle(IdleWaitMs));
    for (size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(ReadWholeFile(Remote("images/" + names[k])), contents[k]) << names[k];
    }
    // Nothing lands outside the directory, under the local path or anywhere else.
    int entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_server.Root())) {
        entries += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(entries, 3);
    // The same file again replaces the remote one.
    const std::string again = MakeFile(names[0], 100);
    Upload(*pUploader, ECause::Motion, m_local.File(names[0]));
    EXPECT_EQ(ReadWholeFile(Remote("images/" + names[0])), again);

    const std::string log = m_server.LoginLog();
    EXPECT_EQ(log, std::string("LOGIN ") + CFtpServer::User + " " + CFtpServer::Password + "\n");
}

TEST_F(FtpUploadTest, FailedStartOrLoginIsReportedOnceWithoutThePassword) {
    const int closedPort = [] {
        CFtpServer gone;
        return gone.Port(); // the server ends with this block, its port is free again
    }();
    struct Case {
        std::string server;
        std::string password;
        std::string line;   // empty: a short reason without the password
        std::string reason; // how that reason starts, in words a user can act on
    };
    const std::vector<Case> cases = {
        {"", "", "ombrelix: cam: FTP upload failed: (no server): not an FTP server address", ""},
        {"ftp://", "", "ombrelix: cam: FTP upload failed: (no server): not an FTP server address",
         ""},
        {m_server.Address(), "wrong-Pa55word", "", "login refused: 530 "},
        // A line break would smuggle a second command after PASS: refused before sending.
        {m_server.Address(), std::string(CFtpServer::Password) + "\r\nDELE x", "",
         "The user name or password holds a line break"},
        {"127.0.0.1:" + std::to_string(closedPort), CFtpServer::Password, "", "connection refused"},
    };
    MakeFile("a.dib");
    for (const Case& c : cases) {
        CTestPlatform platform;
        CFailureTracker failures(platform, "cam");
        SetText(m_settings.m_szFtpServer, c.server);
        m_settings.m_bFtpAnonymous = c.password.empty() ? 1 : 0;
        SetText(m_settings.m_szFtpUser, CFtpServer::User);
        SetText(m_settings.m_szFtpPassword, c.password);
        CSteppedClock clock; // the back-off's
        CFtpUploader uploader(clock, failures, ShortBounds());
        uploader.OnSettings(std::make_shared<const CCameraSettings>(m_settings));
        CEvent event;
        event.aFiles = {m_local.File("a.dib"), m_local.File("a.dib")};
        uploader.OnEvent(event);
        // Retried after the back-off, still one report.
        ASSERT_TRUE(clock.AwaitWaiters()) << c.server; // the first attempt failed
        clock.Step(CBackoff::FirstDelayMs);
        ASSERT_TRUE(clock.AwaitWaiters()) << c.server; // and the retry
        uploader.Close();
        const std::vector<std::string> reports = platform.Reports();
        ASSERT_EQ(reports.size(), 1u) << c.server;
        if (!c.line.empty()) {
            EXPECT_EQ(reports[0], c.line);
        } else {
            const std::string prefix = "ombrelix: cam: FTP upload failed: " + c.server + ": ";
            ASSERT_EQ(reports[0].rfind(prefix, 0), 0u) << reports[0];
            EXPECT_EQ(reports[0].compare(prefix.size(), c.reason.size(), c.reason), 0)
                << reports[0];
            EXPECT_LE(reports[0].size() - prefix.size(), CFtpSession::ErrorTextMax) << reports[0];
            EXPECT_EQ(reports[0].find(c.password), std::string::npos) << reports[0];
        }
        EXPECT_FALSE(fs::exists(Remote("images/a.dib")));
    }
    EXPECT_GE(CountLines(m_server.LoginLog(), "FAILED " + std::string(CFtpServer::User)), 1);
}

TEST_F(FtpUploadTest, EachCauseUploadsOnlyWithItsOwnFlag) {
    struct Case {
        int32_t bMotionFtp;
        int32_t bScheduleFtp;
        ECause cause;
        bool bArrives;
    };
    const std::vector<Case> cases = {
        {1, 0, ECause::Motion, true},  {1, 0, ECause::Capture, false},
        {0, 1, ECause::Motion, false}, {0, 1, ECause::Capture, true},
        {1, 1, ECause::Capture, true}, {2, 1, ECause::Motion, false},
    };
    MakeFile("a.dib");
    for (const Case& c : cases) {
        m_settings.m_bMotionFtp = c.bMotionFtp;
        m_settings.m_bScheduleFtp = c.bScheduleFtp;
        fs::remove(Remote("images/a.dib"));
        Upload(*Uploader(), c.cause, m_local.File("a.dib"));
        EXPECT_EQ(fs::exists(Remote("images/a.dib")), c.bArrives)
            << c.bMotionFtp << c.bScheduleFtp << " cause " << int(c.cause);
    }
}

TEST_F(FtpUploadTest, NoLoginUntilAFileIsToGoAndFlagsTurnedOnLaterTakeEffect) {
    m_settings.m_bMotionFtp = 0;
    m_settings.m_bScheduleFtp = 0;
    auto pUploader = Uploader();
    MakeFile("a.dib");
    Upload(*pUploader, ECause::Motion, m_local.File("a.dib"));
    EXPECT_EQ(m_server.LoginLog(), "");
    m_settings.m_bMotionFtp = 1;
    pUploader->OnSettings(std::make_shared<const CCameraSettings>(m_settings));
    Upload(*pUploader, ECause::Motion, m_local.File("a.dib"));
    EXPECT_TRUE(fs::exists(Remote("images/a.dib")));
}

TEST_F(FtpUploadTest, DirectorySettingChoosesWhereFilesGo) {
    fs::create_directories(m_server.Root() + "/images/day");
    struct Case {
        std::string directory;
        std::string arrivesIn; // relative to the server's root = the login directory
    };
    const std::vector<Case> cases = {
        {"/images", "images"},
        {"images/", "images"},
        {"/images/day/", "images/day"},
        {"/", ""},
        {"", ""},
        {"/missing", ""},
        {"images/missing/x", ""},
        {"/images\tday", ""},
    };
    const std::string content = MakeFile("a.dib");
    for (const Case& c : cases) {
        SetText(m_settings.m_szFtpDir, c.directory);
        auto pUploader = Uploader();
        Upload(*pUploader, ECause::Motion, m_local.File("a.dib"));
        Upload(*pUploader, ECause::Motion, m_local.File("a.dib"));
        const std::string remote = c.arrivesIn.empty() ? "a.dib" : c.arrivesIn + "/a.dib";
        EXPECT_EQ(ReadWholeFile(Remote(remote)), content) << c.directory;
        fs::remove(Remote(remote));
    }
    EXPECT_TRUE(m_platform.Reports().empty());
}

TEST_F(FtpUploadTest, MissingLocalFileSendsNothingAndTheConnectionGoesOn) {
    auto pSession = Session();
    ASSERT_NE(pSession, nullptr);
    EXPECT_FALSE(pSession->PutFile(m_local.File("never-written.dib")));
    EXPECT_FALSE(pSession->PutFile(m_local.Path()));
    EXPECT_FALSE(fs::exists(Remote("images/never-written.dib")));
    const std::string content = MakeFile("a.dib");
    EXPECT_TRUE(pSession->PutFile(m_local.File("a.dib")));
    EXPECT_EQ(ReadWholeFile(Remote("images/a.dib")), content);

    // Through the uploader: a file removed before its turn is skipped without a report.
    auto pUploader = Uploader();
    Upload(*pUploader, ECause::Motion, m_local.File("never-written.dib"));
    EXPECT_TRUE(m_platform.Reports().empty());
}

// The network sockets of this process that a started program would inherit.
std::vector<int> InheritableNetworkSockets() {
    std::vector<int> sockets;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int domain = 0;
        socklen_t size = sizeof domain;
        if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 &&
            (domain == AF_INET || domain == AF_INET6) && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) {
            sockets.push_back(fd);
        }
    }
    return sockets;
}

TEST_F(FtpUploadTest, ConnectionSocketsAreNotInheritedByStartedPrograms) {
    auto pSession = Session();
    ASSERT_NE(pSession, nullptr);
    MakeFile("a.dib");
    // Active mode: a listening socket and an accepted data connection besides the control one.
    EXPECT_TRUE(pSession->PutFile(m_local.File("a.dib")));
    EXPECT_EQ(InheritableNetworkSockets(), std::vector<int>{});
}

TEST(FtpReconnect, ConnectionClosedByTheServerBetweenEventsIsMadeAgain) {
    constexpr double IdleSeconds = 0.3;
    CFtpServer server(IdleSeconds);
    OMBRELIX_REQUIRE_FTP_SERVER(server);
    fs::create_directory(server.Root() + "/images");
    CTempDir local;
    CCameraSettings settings;
    FillNewCameraDefaults(settings, local.Path());
    SetText(settings.m_szFtpServer, server.Address());
    settings.m_bMotionFtp = 1;
    CTestPlatform platform;
    CFailureTracker failures(platform, "cam");
    CFtpUploader uploader(platform, failures);
    uploader.OnSettings(std::make_shared<const CCameraSettings>(settings));

    for (int event = 1; event <= 3; ++event) {
        // The server drops the idle connection between events; each event puts two files.
        std::this_thread::sleep_for(std::chrono::duration<double>(IdleSeconds * 2));
        CEvent put;
        std::vector<std::string> contents;
        for (const char* extension : {".bmp", ".dib"}) {
            const std::string name = "img00000" + std::to_string(event) + "-00" + extension;
            contents.push_back(RandomBytes(20000, event));
            WriteWholeFile(local.File(name), contents.back());
            put.aFiles.push_back(local.File(name));
        }
        uploader.OnEvent(put);
        ASSERT_TRUE(uploader.WaitUntilIdle(IdleWaitMs));
        for (size_t k = 0; k < put.aFiles.size(); ++k) {
            const std::string name = fs::path(put.aFiles[k]).filename().string();
            EXPECT_TRUE(ReadWholeFile(server.Root() + "/images/" + name) == contents[k]) << name;
        }
    }
    EXPECT_GE(CountLines(server.LoginLog(), "LOGIN anonymous"), 2) << "no new connection";
    EXPECT_TRUE(platform.Reports().empty());
}

TEST_F(FtpUploadTest, SilentServerCostsOneBoundAndTheSessionWorksWhenItAnswersAgain) {
    auto pSession = Session();
    ASSERT_NE(pSession, nullptr);
    pSession->SetBounds(ShortBounds());
    const std::string content = MakeFile("a.dib", 230 * 1024);

    m_server.Freeze();
    const Clock::time_point start = Clock::now();
    std::string error;
    EXPECT_FALSE(pSession->PutFile(m_local.File("a.dib"), error));
    EXPECT_LT(Clock::now() - start, HangLimit);
    EXPECT_EQ(error, "no answer for 1 s");
    m_server.Thaw();

    EXPECT_TRUE(pSession->PutFile(m_local.File("a.dib")));
    EXPECT_EQ(ReadWholeFile(Remote("images/a.dib")), content);
}

TEST_F(FtpUploadTest, KilledServerMakesPutsFailWithoutHanging) {
    auto pSession = Session();
    ASSERT_NE(pSession, nullptr);
    pSession->SetBounds(ShortBounds());
    MakeFile("a.dib");
    EXPECT_TRUE(pSession->PutFile(m_local.File("a.dib")));

    m_server.Kill();
    const Clock::time_point start = Clock::now();
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(pSession->PutFile(m_local.File("a.dib")));
    }
    pSession.reset();
    EXPECT_LT(Clock::now() - start, HangLimit);
}

TEST(FtpSlowLine, SlowSteadyTransferIsNotCutOff) {
    // 20 s of steady transfer at 50 KB/s under the default bounds: they bound silence only
    // (no byte moved for 10 s), never the whole transfer. The machine's send queue takes
    // most of the file at once, so the upload waits while the server drains it slowly.
    constexpr long Rate = 50 * 1024;
    CFtpServer server(0, Rate);
    OMBRELIX_REQUIRE_FTP_SERVER(server);
    CTempDir local;
    const std::string content = RandomBytes(20 * Rate, 9);
    WriteWholeFile(local.File("big.jpg"), content);
    auto pSession = CFtpSession::Open(CFtpSession::ServerUrl(server.Address()));
    ASSERT_NE(pSession, nullptr);
    std::string error;
    ASSERT_TRUE(pSession->Connect({}, "", error)) << error;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(pSession->PutFile(local.File("big.jpg"), error)) << error;
    EXPECT_GT(Clock::now() - start, std::chrono::seconds(CFtpBounds{}.nSilenceMs / 1000));
    EXPECT_TRUE(ReadWholeFile(server.Root() + "/big.jpg") == content);
}

// Active mode stays the default; a server that refuses it says so in words that point to
// passive mode, which then gets the files through.
TEST(FtpModes, RefusedActiveModeIsNamedAndPassiveModeGetsThrough) {
    CFtpServer server(0, 0, true);
    OMBRELIX_REQUIRE_FTP_SERVER(server);
    CTempDir local;
    const std::string content = RandomBytes(5000, 4);
    WriteWholeFile(local.File("a.jpg"), content);
    CTestPlatform platform;
    CFailureTracker failures(platform, "cam");
    CCameraSettings settings;
    FillNewCameraDefaults(settings, local.Path());
    SetText(settings.m_szFtpServer, server.Address());
    SetText(settings.m_szFtpDir, "");
    settings.m_bMotionFtp = 1;
    const auto upload = [&](const CCameraSettings& s, size_t reportsAfter) {
        CFtpUploader uploader(platform, failures);
        uploader.OnSettings(std::make_shared<const CCameraSettings>(s));
        uploader.Queue(local.File("a.jpg"));
        EXPECT_TRUE(WaitUntil([&] { return platform.Reports().size() == reportsAfter; }));
    };

    upload(settings, 1);
    EXPECT_FALSE(fs::exists(server.Root() + "/a.jpg"));
    std::vector<std::string> reports = platform.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(": active mode failed: 502 "), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("passive mode may help"), std::string::npos) << reports[0];
    EXPECT_GE(CountLines(server.DataLog(), "DATA active"), 1);
    EXPECT_EQ(CountLines(server.DataLog(), "DATA passive"), 0);

    settings.SetExtensionInt(FtpPassiveKey, 1);
    upload(settings, 2);
    EXPECT_TRUE(ReadWholeFile(server.Root() + "/a.jpg") == content);
    EXPECT_GE(CountLines(server.DataLog(), "DATA passive"), 1);
    reports = platform.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[1].find("FTP upload works again"), std::string::npos) << reports[1];
}

TEST_F(FtpUploadTest, FrozenServerNeverHoldsTheCameraAndTheQueueKeepsTheNewest) {
    const std::string content = MakeFile("a.dib");
    auto pUploader = Uploader(ShortBounds());
    Upload(*pUploader, ECause::Motion, m_local.File("a.dib")); // logged in
    fs::remove(Remote("images/a.dib"));

    m_server.Freeze();
    const Clock::time_point start = Clock::now();
    std::vector<std::string> names;
    for (size_t k = 0; k < CFtpUploader::QueueLimit + 10; ++k) {
        names.push_back("f" + std::to_string(k) + ".dib");
        MakeFile(names.back(), 100);
        CEvent event;
        event.aFiles = {m_local.File(names.back())};
        pUploader->OnEvent(event);
    }
    // Handing files on never waits for the server.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_LE(pUploader->Waiting(), CFtpUploader::QueueLimit + 1);
    m_server.Thaw();
    ASSERT_TRUE(pUploader->WaitUntilIdle(IdleWaitMs));
    // The newest files all arrive; the oldest ones beyond the bound were dropped.
    for (size_t k = names.size() - CFtpUploader::QueueLimit; k < names.size(); ++k) {
        EXPECT_TRUE(fs::exists(Remote("images/" + names[k]))) << names[k];
    }
    EXPECT_FALSE(fs::exists(Remote("images/" + names[1])));
    const std::vector<std::string> reports = m_platform.Reports();
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const std::string& line) {
                                return line.find("FTP queue full") != std::string::npos &&
                                       line.find("works again") == std::string::npos;
                            }),
              1);
}

TEST_F(FtpUploadTest, CloseEndsATransferToAFrozenServerAtOnce) {
    MakeFile("a.dib", 500 * 1024);
    auto pUploader = Uploader();
    m_server.Freeze();
    CEvent event;
    event.aFiles = {m_local.File("a.dib")};
    pUploader->OnEvent(event);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Clock::time_point start = Clock::now();
    pUploader->Close();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    m_server.Thaw();

    // A kept connection that went quiet after its upload: Close does not wait for the
    // frozen server's answer to a goodbye (which would take the whole reply bound).
    auto pIdle = Uploader();
    Upload(*pIdle, ECause::Motion, m_local.File("a.dib"));
    m_server.Freeze();
    auto closed = std::async(std::launch::async, [&] { pIdle->Close(); });
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    m_server.Thaw();
}

} // namespace
