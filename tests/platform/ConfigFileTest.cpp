#include "platform/ConfigFile.h"

#include "tests/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

TEST(ConfigFileTest, ReadsOnceAndAgainOnlyWhenTheFileChanged) {
    CTempDir dir;
    const std::string path = dir.File("ombrelix.conf");
    CConfigFile config(path);

    // Missing: empty settings, and no error for it.
    std::string error;
    EXPECT_TRUE(config.Load(error)) << error;
    EXPECT_EQ(config.Current()->Get("mail", "smtp"), "");

    WriteWholeFile(path, "[mail]\nsmtp=smtp://one\n");
    const auto first = config.Current();
    EXPECT_EQ(first->Get("mail", "smtp"), "smtp://one");
    EXPECT_EQ(config.Current(), first); // unchanged: the same settings, not read again

    // A new file under the name (as the atomic writer makes it) is read at the next look.
    WriteWholeFile(path + ".new", "[mail]\nsmtp=smtp://two\n");
    std::filesystem::rename(path + ".new", path);
    EXPECT_EQ(config.Current()->Get("mail", "smtp"), "smtp://two");

    // One that cannot be read keeps the settings last read; Load says why.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_FALSE(config.Load(error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(config.Current()->Get("mail", "smtp"), "smtp://two");
}
