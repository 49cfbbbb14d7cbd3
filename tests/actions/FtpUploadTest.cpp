#include "engine/CameraEngine.h"
#include "platform/Diagnostics.h"
#include "platform/FtpSession.h"
#include "platform/Platform.h"
#include "platform/Text.h"

#include "tests/FtpServer.h"
#include "tests/TempDir.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Keeps the texts of the message boxes and the diagnostics instead of showing them.
class CRecordingPlatform : public CPlatform {
public:
    void MessageBox(const std::string& text) const override { m_messages.push_back(text); }
    void Report(const CDiagnostic& diagnostic) const override {
        m_diagnostics.push_back(diagnostic);
    }
    mutable std::vector<std::string> m_messages;
    mutable std::vector<CDiagnostic> m_diagnostics;
};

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
    // A camera engine already through its first activation.
    std::unique_ptr<CCameraEngine> Connected() {
        auto pEngine = std::make_unique<CCameraEngine>(&m_settings, &m_platform);
        pEngine->ConnectFtp();
        return pEngine;
    }

    CFtpServer m_server;
    CTempDir m_local;
    CCameraSettings m_settings;
    CRecordingPlatform m_platform;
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
        auto pEngine = Connected();
        ASSERT_NE(pEngine->m_pFtpConnection, nullptr) << server;
        pEngine->UploadFile(CauseMotion, m_local.File("a.dib"));
        EXPECT_EQ(ReadWholeFile(Remote("images/a.dib")), content) << server;
    }
    EXPECT_EQ(CountLines(m_server.LoginLog(), "LOGIN anonymous"), 2);
    EXPECT_TRUE(m_platform.m_messages.empty());
}

TEST_F(FtpUploadTest, AnonymousSendsNeitherUserNorPasswordOfTheFields) {
    SetText(m_settings.m_szFtpUser, CFtpServer::User);
    SetText(m_settings.m_szFtpPassword, CFtpServer::Password);
    // Credentials written into the server text are not used either.
    SetText(m_settings.m_szFtpServer, std::string("ftp://") + CFtpServer::User + ":" +
                                          CFtpServer::Password + "@" + m_server.Address());
    m_settings.m_bFtpAnonymous = 1;
    auto pEngine = Connected();
    ASSERT_NE(pEngine->m_pFtpConnection, nullptr);
    const std::string log = m_server.LoginLog();
    EXPECT_EQ(CountLines(log, "LOGIN anonymous "), 1) << log;
    EXPECT_EQ(log.find(CFtpServer::User), std::string::npos) << log;
    EXPECT_EQ(log.find(CFtpServer::Password), std::string::npos) << log;
}

TEST_F(FtpUploadTest, UserLoginPutsFilesUnderTheirOwnNamesThroughOneConnection) {
    m_settings.m_bFtpAnonymous = 0;
    SetText(m_settings.m_szFtpUser, CFtpServer::User);
    SetText(m_settings.m_szFtpPassword, CFtpServer::Password);
    auto pEngine = Connected();
    ASSERT_NE(pEngine->m_pFtpConnection, nullptr);
    EXPECT_TRUE(m_platform.m_messages.empty());

    // Names with characters that mean something in a URL travel unchanged.
    const std::vector<std::string> names = {"img000001-00.bmp", "img000001-00.dib",
                                            "cam #1 100%?.jpg"};
    std::vector<std::string> contents;
    for (const std::string& name : names) {
        contents.push_back(MakeFile(name, 230 * 1024 + names.size()));
        pEngine->UploadFile(CauseMotion, m_local.File(name));
    }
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
    pEngine->UploadFile(CauseMotion, m_local.File(names[0]));
    EXPECT_EQ(ReadWholeFile(Remote("images/" + names[0])), again);

    const std::string log = m_server.LoginLog();
    EXPECT_EQ(log, std::string("LOGIN ") + CFtpServer::User + " " + CFtpServer::Password + "\n");
}

TEST_F(FtpUploadTest, FailedStartOrLoginIsReportedWithoutABoxAndLeavesNoConnection) {
    const int closedPort = [] {
        CFtpServer gone;
        return gone.Port(); // the server ends with this block, its port is free again
    }();
    struct Case {
        std::string server;
        int32_t bAnonymous;
        std::string password;
        std::string message; // empty: any short text without the password
    };
    const std::vector<Case> cases = {
        {"", 1, "", "FTP client can not be started"},
        {"ftp://", 1, "", "FTP client can not be started"},
        {m_server.Address(), 0, "wrong-Pa55word", ""},
        // A line break would smuggle a second command after PASS: refused before sending.
        {m_server.Address(), 0, std::string(CFtpServer::Password) + "\r\nDELE x", ""},
        {"127.0.0.1:" + std::to_string(closedPort), 0, CFtpServer::Password, ""},
    };
    const std::string content = MakeFile("a.dib");
    for (const Case& c : cases) {
        m_platform.m_diagnostics.clear();
        SetText(m_settings.m_szFtpServer, c.server);
        m_settings.m_bFtpAnonymous = c.bAnonymous;
        SetText(m_settings.m_szFtpUser, CFtpServer::User);
        SetText(m_settings.m_szFtpPassword, c.password);
        auto pEngine = Connected();
        EXPECT_EQ(pEngine->m_pFtpConnection, nullptr) << c.server;
        // A diagnostic, never a modal box that would halt every camera.
        EXPECT_TRUE(m_platform.m_messages.empty()) << c.server;
        ASSERT_EQ(m_platform.m_diagnostics.size(), 1u) << c.server;
        const CDiagnostic& diagnostic = m_platform.m_diagnostics[0];
        EXPECT_FALSE(diagnostic.bEnded);
        EXPECT_EQ(diagnostic.strObject, c.server);
        if (!c.password.empty()) {
            EXPECT_EQ(diagnostic.Line().find(c.password), std::string::npos);
        }
        const std::string& message = diagnostic.strReason;
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message);
        } else {
            EXPECT_FALSE(message.empty());
            EXPECT_LE(message.size(), CFtpSession::ErrorTextMax) << message;
            EXPECT_EQ(message.find(c.password), std::string::npos) << message;
        }
        // Events go on without uploads.
        pEngine->UploadFile(CauseMotion, m_local.File("a.dib"));
        pEngine->UploadFile(CauseCapture, m_local.File("a.dib"));
        EXPECT_FALSE(fs::exists(Remote("images/a.dib")));
    }
    EXPECT_EQ(CountLines(m_server.LoginLog(), "FAILED " + std::string(CFtpServer::User)), 1);
}

TEST_F(FtpUploadTest, EachCauseUploadsOnlyWithItsOwnFlag) {
    struct Case {
        int32_t bMotionFtp;
        int32_t bScheduleFtp;
        int cause;
        bool bArrives;
    };
    const std::vector<Case> cases = {
        {1, 0, CauseMotion, true},  {1, 0, CauseCapture, false}, {0, 1, CauseMotion, false},
        {0, 1, CauseCapture, true}, {1, 1, CauseCapture, true},  {2, 1, CauseMotion, false},
    };
    const std::string content = MakeFile("a.dib");
    for (const Case& c : cases) {
        m_settings.m_bMotionFtp = c.bMotionFtp;
        m_settings.m_bScheduleFtp = c.bScheduleFtp;
        fs::remove(Remote("images/a.dib"));
        auto pEngine = Connected();
        ASSERT_NE(pEngine->m_pFtpConnection, nullptr);
        pEngine->UploadFile(c.cause, m_local.File("a.dib"));
        EXPECT_EQ(fs::exists(Remote("images/a.dib")), c.bArrives)
            << c.bMotionFtp << c.bScheduleFtp << " cause " << c.cause;
    }
}

TEST_F(FtpUploadTest, BothFlagsOffAtActivationMeansNoConnectionEver) {
    m_settings.m_bMotionFtp = 0;
    m_settings.m_bScheduleFtp = 0;
    auto pEngine = Connected();
    EXPECT_EQ(pEngine->m_pFtpConnection, nullptr);
    EXPECT_TRUE(m_platform.m_messages.empty());
    // Turned on later: the view still has no connection.
    m_settings.m_bMotionFtp = 1;
    m_settings.m_bScheduleFtp = 1;
    MakeFile("a.dib");
    pEngine->UploadFile(CauseMotion, m_local.File("a.dib"));
    pEngine->UploadFile(CauseCapture, m_local.File("a.dib"));
    EXPECT_FALSE(fs::exists(Remote("images/a.dib")));
    EXPECT_EQ(m_server.LoginLog(), "");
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
        auto pEngine = Connected();
        ASSERT_NE(pEngine->m_pFtpConnection, nullptr) << c.directory;
        pEngine->UploadFile(CauseMotion, m_local.File("a.dib"));
        pEngine->UploadFile(CauseMotion, m_local.File("a.dib"));
        const std::string remote = c.arrivesIn.empty() ? "a.dib" : c.arrivesIn + "/a.dib";
        EXPECT_EQ(ReadWholeFile(Remote(remote)), content) << c.directory;
        fs::remove(Remote(remote));
    }
    EXPECT_TRUE(m_platform.m_messages.empty());
}

TEST_F(FtpUploadTest, MissingLocalFileSendsNothingAndTheConnectionGoesOn) {
    auto pEngine = Connected();
    ASSERT_NE(pEngine->m_pFtpConnection, nullptr);
    EXPECT_FALSE(pEngine->m_pFtpConnection->PutFile(m_local.File("never-written.dib")));
    EXPECT_FALSE(pEngine->m_pFtpConnection->PutFile(m_local.Path()));
    EXPECT_FALSE(fs::exists(Remote("images/never-written.dib")));
    const std::string content = MakeFile("a.dib");
    EXPECT_TRUE(pEngine->m_pFtpConnection->PutFile(m_local.File("a.dib")));
    EXPECT_EQ(ReadWholeFile(Remote("images/a.dib")), content);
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
    auto pEngine = Connected();
    ASSERT_NE(pEngine->m_pFtpConnection, nullptr);
    MakeFile("a.dib");
    // Active mode: a listening socket and an accepted data connection besides the control one.
    EXPECT_TRUE(pEngine->m_pFtpConnection->PutFile(m_local.File("a.dib")));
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
    CRecordingPlatform platform;
    CCameraEngine engine(&settings, &platform);
    engine.ConnectFtp();
    ASSERT_NE(engine.m_pFtpConnection, nullptr);

    for (int event = 1; event <= 3; ++event) {
        // The server drops the idle connection between events; each event puts two files.
        std::this_thread::sleep_for(std::chrono::duration<double>(IdleSeconds * 2));
        for (const char* extension : {".bmp", ".dib"}) {
            const std::string name = "img00000" + std::to_string(event) + "-00" + extension;
            const std::string content = RandomBytes(20000, event);
            WriteWholeFile(local.File(name), content);
            engine.UploadFile(CauseMotion, local.File(name));
            EXPECT_TRUE(ReadWholeFile(server.Root() + "/images/" + name) == content) << name;
        }
    }
    EXPECT_GE(CountLines(server.LoginLog(), "LOGIN anonymous"), 2) << "no new connection";
}

using Clock = std::chrono::steady_clock;
constexpr auto HangLimit = std::chrono::seconds(5);

CFtpBounds ShortBounds() {
    CFtpBounds bounds;
    bounds.nConnectMs = 1000;
    bounds.nResponseS = 1;
    bounds.nStallS = 1;
    bounds.nTransferMs = 400;
    bounds.nRetryPauseMs = 400;
    return bounds;
}

TEST_F(FtpUploadTest, SilentServerCostsOneBoundThenPutsFailFastUntilThePauseEnds) {
    auto pEngine = Connected();
    ASSERT_NE(pEngine->m_pFtpConnection, nullptr);
    CFtpSession& session = *pEngine->m_pFtpConnection;
    session.SetBounds(ShortBounds());
    const std::string content = MakeFile("a.dib", 230 * 1024);

    m_server.Freeze();
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(session.PutFile(m_local.File("a.dib")));
    EXPECT_LT(Clock::now() - start, HangLimit);
    m_server.Thaw();

    // Within the pause the answering server is not even asked.
    EXPECT_FALSE(session.PutFile(m_local.File("a.dib")));
    EXPECT_FALSE(fs::exists(Remote("images/a.dib")));

    std::this_thread::sleep_for(std::chrono::milliseconds(ShortBounds().nRetryPauseMs + 50));
    EXPECT_TRUE(session.PutFile(m_local.File("a.dib")));
    EXPECT_EQ(ReadWholeFile(Remote("images/a.dib")), content);
}

TEST_F(FtpUploadTest, KilledServerMakesPutsFailWithoutHanging) {
    auto pEngine = Connected();
    ASSERT_NE(pEngine->m_pFtpConnection, nullptr);
    pEngine->m_pFtpConnection->SetBounds(ShortBounds());
    MakeFile("a.dib");
    pEngine->UploadFile(CauseMotion, m_local.File("a.dib"));
    ASSERT_TRUE(fs::exists(Remote("images/a.dib")));

    m_server.Kill();
    const Clock::time_point start = Clock::now();
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(pEngine->m_pFtpConnection->PutFile(m_local.File("a.dib")));
    }
    pEngine.reset();
    EXPECT_LT(Clock::now() - start, HangLimit);
}

} // namespace
