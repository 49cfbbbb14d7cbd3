#include "web/WebCommand.h"
#include "platform/AppConfig.h"
#include "tests/TempDir.h"
#include "tests/web/PatternCameras.h"
#include "web/WebSettings.h"
#include "web/WebUsers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A real terminal pair: the command reads the slave side as a user's terminal, the test
// types on the master side and reads what the terminal shows.
class CTerminal {
public:
    CTerminal() { m_bOpen = ::openpty(&m_nMaster, &m_nSlave, nullptr, nullptr, nullptr) == 0; }
    ~CTerminal() {
        ::close(m_nMaster);
        ::close(m_nSlave);
    }
    bool Open() const { return m_bOpen; }
    int Slave() const { return m_nSlave; }
    void Type(const std::string& text) { ::write(m_nMaster, text.data(), text.size()); }
    // Waits until the screen shows text (a prompt), up to 10 s.
    bool WaitFor(const std::string& text) {
        for (int i = 0; i < 1000 && m_strScreen.find(text) == std::string::npos; ++i) {
            pollfd entry{m_nMaster, POLLIN, 0};
            if (::poll(&entry, 1, 10) > 0) {
                char buffer[512];
                const ssize_t n = ::read(m_nMaster, buffer, sizeof buffer);
                m_strScreen.append(buffer, n > 0 ? size_t(n) : 0);
            }
        }
        return m_strScreen.find(text) != std::string::npos;
    }
    const std::string& Screen() const { return m_strScreen; }

private:
    int m_nMaster = -1;
    int m_nSlave = -1;
    bool m_bOpen = false;
    std::string m_strScreen;
};

struct CTyped {
    const char* pName;
    std::string strFirst;
    std::string strSecond;
    int nExit;
};

TEST(WebCommandTest, APasswordTypedTwiceOnTheTerminalIsSavedAsItsHashOnly) {
    const CTyped cases[] = {
        {"same twice", "correct horse", "correct horse", 0},
        {"they differ", "correct horse", "correct hose", 1},
        {"empty", "", "", 1},
    };
    for (const CTyped& test : cases) {
        CTempDir dir;
        const std::string conf = dir.File("ombrelix.conf");
        WriteWholeFile(conf, "; kept\n[mail]\nsmtp=smtp://mail.lan\n");
        ::chmod(conf.c_str(), 0644);
        CTerminal terminal;
        ASSERT_TRUE(terminal.Open());
        const CWebUserCommand command =
            ParseWebUserCommand({"--web-user", "anna", "--viewer", "front, yard"});
        ASSERT_TRUE(command.strError.empty()) << command.strError;
        int exitCode = -1;
        std::thread run([&] {
            exitCode = RunWebUserCommand(command, terminal.Slave(), terminal.Slave(), conf);
        });
        ASSERT_TRUE(terminal.WaitFor("Password for anna: ")) << test.pName;
        terminal.Type(test.strFirst + "\n");
        ASSERT_TRUE(terminal.WaitFor("Password again: ")) << test.pName;
        terminal.Type(test.strSecond + "\n");
        run.join();
        EXPECT_EQ(exitCode, test.nExit) << test.pName;
        EXPECT_TRUE(test.strFirst.empty() ||
                    terminal.Screen().find(test.strFirst) == std::string::npos)
            << test.pName << ": echo was off";

        CAppConfig config;
        std::string error;
        ASSERT_TRUE(config.Load(conf, error));
        const std::vector<CWebUser> users = ReadWebUsers(config);
        const std::string text = ReadWholeFile(conf);
        EXPECT_NE(text.find("; kept"), std::string::npos) << "other lines stay";
        if (test.nExit != 0) {
            EXPECT_TRUE(users.empty()) << test.pName;
            continue;
        }
        ASSERT_EQ(users.size(), 1u);
        EXPECT_EQ(users[0].eRole, EWebRole::Viewer);
        EXPECT_EQ(users[0].aCameras, (std::vector<std::string>{"front", "yard"}));
        EXPECT_EQ(users[0].strHash.rfind("$argon2id$v=19$m=65536,t=3,p=1$", 0), 0u)
            << users[0].strHash;
        EXPECT_TRUE(VerifyWebPassword(users[0].strHash, test.strFirst));
        EXPECT_FALSE(VerifyWebPassword(users[0].strHash, "correct hose"));
        EXPECT_EQ(text.find(test.strFirst), std::string::npos);
        struct stat info {};
        ASSERT_EQ(::stat(conf.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "it holds hashes now";
    }
}

TEST(WebCommandTest, WithoutATerminalNothingIsAskedOrSaved) {
    CTempDir dir;
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ::write(pipe[1], "secret\nsecret\n", 14);
    const int null = ::open("/dev/null", O_WRONLY);
    EXPECT_EQ(RunWebUserCommand(ParseWebUserCommand({"--web-user", "anna"}), pipe[0], null,
                                dir.File("ombrelix.conf")),
              1);
    EXPECT_FALSE(std::filesystem::exists(dir.File("ombrelix.conf")));
    ::close(pipe[0]);
    ::close(pipe[1]);
    ::close(null);
}

TEST(WebCommandTest, OptionsAreCheckedBeforeAnythingIsAsked) {
    const struct {
        std::vector<std::string> args;
        bool bActive;
        bool bError;
    } cases[] = {
        {{"front.cam"}, false, false},
        {{"--headless", "front.cam"}, false, false},
        {{"--web-user", "anna"}, true, false},
        {{"--web-user", "anna", "--viewer", "front"}, true, false},
        {{"--web-user"}, true, true},
        {{"--web-user", "an na"}, true, true},
        {{"--web-user", "anna]"}, true, true},
        {{"--web-user", "anna", "--viewer", " , "}, true, true},
        {{"--viewer", "front"}, true, true},
        {{"--web-user", "anna", "front.cam"}, true, true},
    };
    for (const auto& test : cases) {
        const CWebUserCommand command = ParseWebUserCommand(test.args);
        EXPECT_EQ(command.bActive, test.bActive) << test.args[0];
        EXPECT_EQ(!command.strError.empty(), test.bError) << test.args.back();
    }
    std::vector<std::string> args = {"--headless", "--web-listen", "[::1]:8080", "a.cam"};
    std::string listen;
    std::string error;
    EXPECT_TRUE(TakeWebListenOption(args, listen, error));
    EXPECT_EQ(listen, "[::1]:8080");
    EXPECT_EQ(args, (std::vector<std::string>{"--headless", "a.cam"}));
    args = {"--web-listen=host.lan:80"};
    EXPECT_TRUE(TakeWebListenOption(args, listen, error));
    EXPECT_NE(error.find("not an IP address"), std::string::npos) << error;
}

TEST(WebCommandTest, ListenAddressesAndCameraNames) {
    const struct {
        const char* pText;
        const char* pHost; // null: refused
        int nPort;
        bool bLoopback;
    } cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080, true},
        {"127.0.0.2:80", "127.0.0.2", 80, true},
        {"localhost:8443", "127.0.0.1", 8443, true},
        {"[::1]:8080", "::1", 8080, true},
        {"0.0.0.0:8443", "0.0.0.0", 8443, false},
        {"[::]:8443", "::", 8443, false},
        {" 192.168.1.5:443 ", "192.168.1.5", 443, false},
        {"192.168.1.5", nullptr, 0, false},
        {"::1:8080", nullptr, 0, false},
        {"127.0.0.1:0", nullptr, 0, false},
        {"127.0.0.1:65536", nullptr, 0, false},
        {"camera.lan:80", nullptr, 0, false},
    };
    for (const auto& test : cases) {
        CListenAddress address;
        std::string error;
        const bool parsed = ParseListenAddress(test.pText, address, error);
        EXPECT_EQ(parsed, test.pHost != nullptr) << test.pText << ": " << error;
        if (parsed) {
            EXPECT_EQ(address.strHost, test.pHost);
            EXPECT_EQ(address.nPort, test.nPort);
            EXPECT_EQ(address.Loopback(), test.bLoopback) << test.pText;
        }
    }
    // What the window's Help menu opens.
    const struct {
        const char* pListen;
        const char* pCert;
        const char* pUrl;
    } urls[] = {
        {"", "", ""},
        {"127.0.0.1:8080", "", "http://127.0.0.1:8080/"},
        {"127.0.0.1:8443", "/etc/cert.pem", "https://127.0.0.1:8443/"},
        {"0.0.0.0:8443", "", "https://127.0.0.1:8443/"},
        {"[::]:8443", "", "https://[::1]:8443/"},
        {"192.168.1.5:443", "", "https://192.168.1.5:443/"},
        {"camera.lan:80", "", ""},
    };
    for (const auto& test : urls) {
        CAppConfig config;
        if (*test.pListen) {
            config.Set("web", "listen", test.pListen);
        }
        if (*test.pCert) {
            config.Set("web", "cert", test.pCert);
        }
        EXPECT_EQ(LocalWebViewUrl(config), test.pUrl) << test.pListen;
    }
    EXPECT_EQ(UniqueCameraNames({"front", "yard", "front", "front-2", "front"}),
              (std::vector<std::string>{"front", "yard", "front-3", "front-2", "front-4"}));
}

} // namespace
