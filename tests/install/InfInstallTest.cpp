#include "install/InfInstall.h"
#include "install/Registry.h"
#include "tests/TempDir.h"
#include "tests/platform/ScopedEnvironment.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* UninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ombrelix";
const char* const InstalledFiles[] = {"ombrelix.exe", "ombrelix.hlp", "ombrelix.inf", "jcv.rlx",
                                      "ombrelix.png"};

std::string CarriedInf() {
    return ReadWholeFile(std::string(OMBRELIX_SOURCE_DIR) + "/resources/ombrelix.inf");
}

bool DesktopFileValid(const std::string& path) {
    return std::system(("desktop-file-validate '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

class InfInstallTest : public ::testing::Test {
protected:
    // The temporary folder as the installer leaves it: the completed INF and its files.
    std::string PrepareSource(const std::string& infText) {
        const std::string source = m_desktop.File("temp");
        fs::create_directories(source);
        WriteWholeFile(source + "/ombrelix.inf", infText);
        for (const char* name : InstalledFiles) {
            if (std::string(name) != "ombrelix.inf") {
                WriteWholeFile(source + "/" + name, std::string("content of ") + name);
            }
        }
        return source + "/ombrelix.inf";
    }

    std::string DesktopFile() const {
        return m_desktop.DataHome() + "/applications/ombrelix.desktop";
    }

    CPrivateDesktop m_desktop;
};

TEST_F(InfInstallTest, InstallCopiesRegistersAndAddsMenuEntryAndUninstallRemovesThem) {
    const std::string inf = PrepareSource(CarriedInf() + "Dest_Fold=\"home/u/My \"\"Cam\"\"\"");
    std::string error;
    ASSERT_EQ(RunInfSection(inf, "DefaultInstall", error), InfResult::Done) << error;

    const std::string target = m_desktop.Root() + "/home/u/My \"Cam\"";
    for (const char* name : InstalledFiles) {
        EXPECT_EQ(ReadWholeFile(target + "/" + name), ReadWholeFile(m_desktop.File("temp/") + name))
            << name;
    }
    EXPECT_EQ(ReadWholeFile(InfDirectory() + "/ombrelix.inf"), ReadWholeFile(inf));
    EXPECT_EQ(InfDirectory(), m_desktop.DataHome() + "/ombrelix/inf");

    std::string value;
    ASSERT_TRUE(RegQueryValue("HKLM", UninstallKey, "DisplayName", value));
    EXPECT_EQ(value, "Ombrelix");
    ASSERT_TRUE(RegQueryValue("HKLM", UninstallKey, "UninstallString", value));
    EXPECT_EQ(value, m_desktop.DataHome() + "\\rundll.exe setupx.dll,InstallHinfSection " +
                         "DefaultUninstall 132 " + InfDirectory() + "\\ombrelix.inf");

    const std::string entry = ReadWholeFile(DesktopFile());
    EXPECT_NE(entry.find("Exec=" + DesktopExecArgument(target + "/ombrelix.exe") + " %f\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("Name=Ombrelix Help\n"), std::string::npos) << entry;
    EXPECT_TRUE(DesktopFileValid(DesktopFile())) << entry;

    ASSERT_EQ(RunInfSection(InfDirectory() + "/ombrelix.inf", "DefaultUninstall", error),
              InfResult::Done)
        << error;
    for (const char* name : InstalledFiles) {
        EXPECT_FALSE(fs::exists(target + "/" + name)) << name;
    }
    EXPECT_FALSE(fs::exists(InfDirectory() + "/ombrelix.inf"));
    EXPECT_FALSE(RegKeyExists("HKLM", UninstallKey));
    EXPECT_FALSE(fs::exists(DesktopFile()));
}

TEST_F(InfInstallTest, EmptyDestinationInstallsIntoTheRoot) {
    const std::string inf = PrepareSource(CarriedInf() + "Dest_Fold=\"\"");
    std::string error;
    ASSERT_EQ(RunInfSection(inf, "DefaultInstall", error), InfResult::Done) << error;
    EXPECT_TRUE(fs::exists(m_desktop.Root() + "/ombrelix.exe"));
    EXPECT_TRUE(DesktopFileValid(DesktopFile()));
}

TEST_F(InfInstallTest, RefusesWhatItCannotCarryOutBeforeChangingAnything) {
    const std::string carried = CarriedInf();
    const struct {
        const char* m_pszCase;
        std::string m_szInf;
        const char* m_pszSection;
    } cases[] = {
        {"no Dest_Fold", carried, "DefaultInstall"},
        {"unknown section", carried + "Dest_Fold=\"x\"", "OtherInstall"},
        {"climbs out of the root", carried + "Dest_Fold=\"../../x\"", "DefaultInstall"},
        {"unknown directive", "[DefaultInstall]\r\nRenFiles = A\r\n", "DefaultInstall"},
        {"unknown registry root",
         "[DefaultInstall]\r\nAddReg = R\r\n[R]\r\nHKXX,Key,Name,,\"v\"\r\n", "DefaultInstall"},
        {"file without destination", "[DefaultInstall]\r\nCopyFiles = F\r\n[F]\r\njcv.rlx\r\n",
         "DefaultInstall"},
        {"missing source file",
         "[DefaultInstall]\r\nCopyFiles = F\r\nAddReg = R\r\n[F]\r\nnothere.exe\r\n"
         "[DestinationDirs]\r\nF=24,x\r\n[R]\r\nHKLM,Key,Name,,\"v\"\r\n",
         "DefaultInstall"},
    };
    for (const auto& test : cases) {
        const std::string inf = PrepareSource(test.m_szInf);
        std::string error;
        EXPECT_EQ(RunInfSection(inf, test.m_pszSection, error), InfResult::Refused)
            << test.m_pszCase;
        EXPECT_FALSE(error.empty()) << test.m_pszCase;
        EXPECT_FALSE(fs::exists(RegistryFilePath())) << test.m_pszCase;
        EXPECT_TRUE(fs::is_empty(m_desktop.Root())) << test.m_pszCase;
        EXPECT_FALSE(fs::exists(DesktopFile())) << test.m_pszCase;
    }
}

TEST_F(InfInstallTest, AFailedCopyRegistersNothing) {
    // The target folder cannot be made: a file stands where it should be.
    WriteWholeFile(m_desktop.Root() + "/taken", "a file");
    const std::string inf = PrepareSource(CarriedInf() + "Dest_Fold=\"taken/Cam\"");
    std::string error;
    EXPECT_EQ(RunInfSection(inf, "DefaultInstall", error), InfResult::Failed);
    EXPECT_NE(error.find("taken/Cam"), std::string::npos) << error;
    // Not taken for installed: the next start offers the installer again.
    EXPECT_FALSE(RegKeyExists("HKLM", UninstallKey));
    EXPECT_FALSE(fs::exists(DesktopFile()));
}

TEST_F(InfInstallTest, CommandLineReportsTheResultAsExitCode) {
    const std::string inf = PrepareSource(CarriedInf() + "Dest_Fold=\"cam\"");
    std::string program = "ombrelix-infinstall";
    std::string file = inf;
    std::string section = "DefaultInstall";
    char* good[] = {program.data(), file.data(), section.data()};
    EXPECT_EQ(RunInfCommandLine(3, good), 0);
    char* missing[] = {program.data(), file.data()};
    EXPECT_EQ(RunInfCommandLine(2, missing), 2);
}

// Every file the installation writes (copies, menu entry, registry) goes to a temporary
// name first: a link planted at a final name is replaced, its target never written.
TEST_F(InfInstallTest, PlantedLinksAreReplacedNotWrittenThrough) {
    const std::string inf = PrepareSource(CarriedInf() + "Dest_Fold=\"opt/cam\"");
    fs::permissions(m_desktop.File("temp/ombrelix.exe"), fs::perms(0755));
    const std::string target = m_desktop.Root() + "/opt/cam";
    const std::string links[] = {target + "/ombrelix.hlp", DesktopFile(), RegistryFilePath()};
    for (const std::string& link : links) {
        fs::create_directories(fs::path(link).parent_path());
        const std::string victim = link + ".victim";
        WriteWholeFile(victim, "[victim]\n");
        fs::create_symlink(victim, link);
    }
    std::string error;
    ASSERT_EQ(RunInfSection(inf, "DefaultInstall", error), InfResult::Done) << error;
    for (const std::string& link : links) {
        EXPECT_EQ(ReadWholeFile(link + ".victim"), "[victim]\n") << link;
        EXPECT_FALSE(fs::is_symlink(link)) << link;
    }
    EXPECT_EQ(ReadWholeFile(target + "/ombrelix.hlp"), "content of ombrelix.hlp");
    EXPECT_EQ(fs::status(target + "/ombrelix.exe").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(DesktopFileValid(DesktopFile()));
}

TEST(DesktopExecArgument, QuotesAndEscapesReservedCharacters) {
    EXPECT_EQ(DesktopExecArgument("/a b/c"), "\"/a b/c\"");
    EXPECT_EQ(DesktopExecArgument("/x\"$`%"), "\"/x\\\\\"\\\\$\\\\`%%\"");
    EXPECT_EQ(DesktopExecArgument("/back\\slash"), "\"/back\\\\\\\\slash\"");
}

TEST(Registry, KeepsValuesPerKeyIgnoringCaseAndDeletesSubkeys) {
    CPrivateDesktop desktop;
    ASSERT_TRUE(RegSetValue("HKLM", "Software\\A", "Name", "one"));
    ASSERT_TRUE(RegSetValue("HKLM", "Software\\A\\B", "Other", "two = 2"));
    ASSERT_TRUE(RegSetValue("HKLM", "software\\a", "NAME", "three"));
    EXPECT_FALSE(RegSetValue("HKLM", "Software\\A", "Bad", "line\nbreak"));
    EXPECT_FALSE(RegSetValue("HKLM", "Software\\A", "a=b", "x"));

    std::string value;
    ASSERT_TRUE(RegQueryValue("HKLM", "SOFTWARE\\A", "name", value));
    EXPECT_EQ(value, "three");
    ASSERT_TRUE(RegQueryValue("HKLM", "Software\\A\\B", "Other", value));
    EXPECT_EQ(value, "two = 2");
    EXPECT_EQ(RegistryFilePath(), desktop.ConfigHome() + "/ombrelix/registry.ini");

    ASSERT_TRUE(RegDeleteKey("HKLM", "Software\\A"));
    EXPECT_FALSE(RegKeyExists("HKLM", "Software\\A"));
    EXPECT_FALSE(RegKeyExists("HKLM", "Software\\A\\B"));
    EXPECT_FALSE(RegQueryValue("HKLM", "Software\\A", "Name", value));
}

} // namespace
