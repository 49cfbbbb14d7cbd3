#include "platform/MailClient.h"
#include "tests/platform/RecordingPlatform.h"
#include "tests/platform/ScopedEnvironment.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(SplitMailCommand, FollowsTheQuoteSpaceAndPercentRules) {
    const std::string url = "mailto:someone@example.org";
    const struct {
        const char* m_pszValue;
        const char* m_pszProgram;
        std::string m_szParameters;
    } cases[] = {
        {"\"/opt/Mail Tool/mail\" -compose %1", "/opt/Mail Tool/mail", "-compose " + url},
        {"/usr/bin/mail -compose", "/usr/bin/mail", "-compose"},
        {"\"/opt/Mail Tool/mail\"", "/opt/Mail Tool/mail", ""},
        {"mail %1 \"a b\"", "mail", url + " a b"},
        {"mail  two", "mail", " two"},
        {"%1", "", url},
        {"", "", ""},
    };
    for (const auto& test : cases) {
        std::string program = "old";
        std::string parameters = "old";
        SplitMailCommand(test.m_pszValue, url, program, parameters);
        EXPECT_EQ(program, test.m_pszProgram) << test.m_pszValue;
        EXPECT_EQ(parameters, test.m_szParameters) << test.m_pszValue;
    }
}

TEST(ReadClassesRootValue, ReadsTheDesktopMailHandlerInRegistryShape) {
    CPrivateDesktop desktop;
    const std::string program =
        desktop.AddHandler("x-scheme-handler/mailto", "mailer", "@ --compose %u --icon %i");
    char buffer[300] = "stale";
    ReadClassesRootValue("mailto\\shell\\open\\command", buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), program + " --compose %1 --icon");

    char small[8];
    ReadClassesRootValue("mailto\\shell\\open\\command", small, sizeof small);
    EXPECT_EQ(std::string(small), program.substr(0, 7));

    ReadClassesRootValue("news\\shell\\open\\command", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    ReadClassesRootValue("mailto", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
}

TEST(LaunchMailClient, StartsTheHandlerDirectlyWithTheAddress) {
    CPrivateDesktop desktop;
    CRecordingPlatform platform;
    LaunchMailClient(platform, "mailto:a@example.org");
    EXPECT_TRUE(platform.m_aCalls.empty()) << "no mail program set up";

    // Shell syntax in the handler stays plain text: it reaches the program as parameters.
    const std::string program =
        desktop.AddHandler("x-scheme-handler/mailto", "mailer", "@ -c;touch\\s$HOME/x %u");
    LaunchMailClient(platform, "mailto:a@example.org");
    ASSERT_EQ(platform.m_aCalls.size(), 1u);
    EXPECT_EQ(platform.m_aCalls[0].first, program);
    EXPECT_EQ(platform.m_aCalls[0].second, "-c;touch $HOME/x mailto:a@example.org");
}

TEST(OpenWebPage, GivesTheAddressToTheHtmlHandler) {
    CPrivateDesktop desktop;
    CRecordingPlatform platform;
    const std::string program = desktop.AddHandler("text/html", "browser", "@ --new-window");
    OpenWebPage(platform, "https://www.example.org/");
    ASSERT_EQ(platform.m_aCalls.size(), 1u);
    EXPECT_EQ(platform.m_aCalls[0].first, program);
    EXPECT_EQ(platform.m_aCalls[0].second, "--new-window https://www.example.org/");
}

TEST(LaunchMailClient, RealStartPassesShellSyntaxAsPlainArguments) {
    CPrivateDesktop desktop;
    const std::string record = desktop.File("arguments.txt");
    const std::string marker = desktop.File("pwned");
    desktop.AddHandler("x-scheme-handler/mailto", "mailer", "@ -c;touch\\s" + marker + " %u",
                       "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".part'\nmv '" + record +
                           ".part' '" + record + "'\n");
    LaunchMailClient(CSystemPlatform(), "mailto:a@example.org;$(touch " + marker + ")");
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ReadWholeFile(record),
              "-c;touch\n" + marker + "\nmailto:a@example.org;$(touch\n" + marker + ")\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

} // namespace
