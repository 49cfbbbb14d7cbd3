#include "RunCommand.h"

#include "app/Installer.h"
#include "camera/CameraFile.h"
#include "camera/CameraSettings.h"

#include "tests/TempDir.h"

#include <QFile>
#include <QImage>
#include <QXmlStreamReader>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* AppId = "org.ombrelix.ombrelix";

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// The text of an installed file's key line ("Key=value"), or "" without one.
std::string DesktopValue(const std::string& path, const std::string& key) {
    const std::string text = ReadWholeFile(path);
    const std::string prefix = "\n" + key + "=";
    const size_t at = ("\n" + text).find(prefix);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + prefix.size() - 1;
    return text.substr(start, text.find('\n', start) - start);
}

// The release version of an AppStream file.
std::string ReleaseVersion(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return "";
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.name() == QLatin1String("release")) {
            return xml.attributes().value("version").toString().toStdString();
        }
    }
    return "";
}

class InstallTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pRoot = new CTempDir;
        s_install =
            RunCommand(std::string(OMBRELIX_CMAKE " --install " OMBRELIX_BINARY_DIR " --prefix ") +
                       Quoted(s_pRoot->File("usr")) + " 2>&1");
    }
    static void TearDownTestSuite() {
        delete s_pRoot;
        s_pRoot = nullptr;
    }
    static std::string Installed(const std::string& relative) {
        return s_pRoot->File("usr/" + relative);
    }

    static CTempDir* s_pRoot;
    static CCommandRun s_install;
};

CTempDir* InstallTreeTest::s_pRoot = nullptr;
CCommandRun InstallTreeTest::s_install;

} // namespace

TEST_F(InstallTreeTest, InstallsTheProgramsHelpAndDesktopFiles) {
    ASSERT_EQ(s_install.nExitCode, 0) << s_install.strOutput;
    for (const char* program : {"bin/ombrelix", "libexec/ombrelix/jcv.exe"}) {
        const fs::perms mode = fs::status(Installed(program)).permissions();
        EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none) << program;
    }
    EXPECT_FALSE(fs::exists(Installed("bin/jcv.exe"))) << "the converter is no command";
    EXPECT_TRUE(fs::exists(Installed("share/man/man1/ombrelix.1.gz")));
    EXPECT_EQ(ReadWholeFile(Installed("share/ombrelix/ombrelix.hlp")),
              ReadWholeFile(OMBRELIX_SOURCE_DIR "/resources/ombrelix.hlp"));
    // Icons under the application's id, each PNG of its folder's size.
    for (const int size : {48, 128, 256}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        const QImage icon(QString::fromStdString(
            Installed("share/icons/hicolor/" + folder + "/apps/" + AppId + ".png")));
        EXPECT_EQ(icon.size(), QSize(size, size)) << folder;
        EXPECT_TRUE(icon.hasAlphaChannel()) << folder;
    }
    const std::string svg = ReadWholeFile(
        Installed(std::string("share/icons/hicolor/scalable/apps/") + AppId + ".svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);

    // Run from there it counts as installed (no self-installer); from the build tree not.
    EXPECT_TRUE(InstalledBesideItsData(QString::fromStdString(Installed("bin"))));
    EXPECT_FALSE(InstalledBesideItsData(QStringLiteral(OMBRELIX_BINARY_DIR "/bin")));

    // The installed program answers; its version is the project's.
    const CCommandRun version = RunCommand(Quoted(Installed("bin/ombrelix")) + " --version");
    EXPECT_EQ(version.nExitCode, 0);
    EXPECT_EQ(version.strOutput, "ombrelix " OMBRELIX_VERSION "\n");
}

// The installed program finds its converter in ../libexec/ombrelix when the working folder
// has none: a headless camera's JPEG pictures appear.
TEST_F(InstallTreeTest, InstalledProgramConvertsWithTheInstalledConverter) {
    ASSERT_EQ(s_install.nExitCode, 0) << s_install.strOutput;
    CTempDir work;
    CCameraSettings settings;
    FillNewCameraDefaults(settings, work.File("images/"));
    settings.m_nVideoSource = 0;
    settings.m_bSaveDib = 0;
    settings.m_bSaveJpeg = 1;
    settings.m_bMotionDetection = 1;
    settings.m_nDetectionLevel = 0;
    settings.m_dDetectionTime = 0.0;
    fs::create_directories(work.File("images"));
    ASSERT_TRUE(WriteCameraFile(settings, work.File("cam.cam")));
    const CCommandRun run = RunCommand(
        "cd " + Quoted(work.Path()) + " && OMBRELIX_VIDEO_DRIVERS=pattern timeout -s TERM 4 " +
        Quoted(Installed("bin/ombrelix")) + " --headless cam.cam 2>&1");
    EXPECT_FALSE(fs::exists(work.File("jcv.exe")));
    bool jpeg = false;
    for (const auto& entry : fs::directory_iterator(work.File("images"))) {
        jpeg = jpeg || entry.path().extension() == ".jpg";
    }
    EXPECT_TRUE(jpeg) << run.strOutput;
}

TEST_F(InstallTreeTest, DesktopEntryAndAppStreamFilesValidateCleanly) {
    ASSERT_EQ(s_install.nExitCode, 0) << s_install.strOutput;
    const std::string desktop = Installed(std::string("share/applications/") + AppId + ".desktop");
    const CCommandRun entry = RunCommand("desktop-file-validate " + Quoted(desktop) + " 2>&1");
    EXPECT_EQ(entry.nExitCode, 0) << entry.strOutput;
    EXPECT_EQ(entry.strOutput, "") << "no errors, warnings or hints";
    EXPECT_EQ(DesktopValue(desktop, "Icon"), AppId);
    EXPECT_EQ(DesktopValue(desktop, "Exec").rfind("ombrelix ", 0), 0u);

    const std::string metainfo =
        Installed(std::string("share/metainfo/") + AppId + ".metainfo.xml");
    const CCommandRun appstream = RunCommand(
        "appstreamcli validate --pedantic --no-net --no-color " + Quoted(metainfo) + " 2>&1");
    EXPECT_EQ(appstream.nExitCode, 0) << appstream.strOutput;
    for (const char* flag : {"E:", "W:", "I:", "P:"}) {
        EXPECT_EQ(appstream.strOutput.find(flag), std::string::npos) << appstream.strOutput;
    }
    EXPECT_EQ(ReleaseVersion(metainfo), OMBRELIX_VERSION);
    // Its screenshot is shipped, under the name the description gives it.
    const std::string screenshot = "screenshots/main-window.png";
    EXPECT_NE(ReadWholeFile(metainfo).find(screenshot + "</image>"), std::string::npos);
    const QImage shot(QString::fromStdString(Installed("share/ombrelix/" + screenshot)));
    EXPECT_EQ(shot.size(), QSize(1024, 700));
}

TEST_F(InstallTreeTest, DebianPackageDependsOnWhatTheProgramsLinkAndPassesLintian) {
    CTempDir packages;
    const CCommandRun cpack =
        RunCommand(std::string(OMBRELIX_CPACK " -G DEB --config " OMBRELIX_BINARY_DIR
                                              "/CPackConfig.cmake -B ") +
                   Quoted(packages.Path()) + " 2>&1");
    ASSERT_EQ(cpack.nExitCode, 0) << cpack.strOutput;
    const std::string deb =
        packages.File(std::string("ombrelix_") + OMBRELIX_VERSION + "-1_amd64.deb");
    ASSERT_TRUE(fs::exists(deb)) << cpack.strOutput;
    const CCommandRun depends = RunCommand("dpkg-deb -f " + Quoted(deb) + " Depends");
    for (const char* library :
         {"libqt6widgets6", "libcurl4", "libv4l-0", "libturbojpeg0", "libc6"}) {
        EXPECT_NE(depends.strOutput.find(library), std::string::npos) << depends.strOutput;
    }
    const CCommandRun contents = RunCommand("dpkg-deb -c " + Quoted(deb));
    for (const std::string& file : std::vector<std::string>{
             "./usr/bin/ombrelix", "./usr/libexec/ombrelix/jcv.exe",
             "./usr/share/ombrelix/ombrelix.hlp", "./usr/share/ombrelix/web/index.html",
             "./usr/share/man/man1/ombrelix.1.gz", "./usr/share/doc/ombrelix/copyright",
             "./usr/share/doc/ombrelix/changelog.Debian.gz",
             std::string("./usr/share/applications/") + AppId + ".desktop",
             std::string("./usr/share/metainfo/") + AppId + ".metainfo.xml"}) {
        EXPECT_NE(contents.strOutput.find(file + "\n"), std::string::npos) << file;
    }
    // No error and no warning of Debian's package checker.
    const CCommandRun lintian = RunCommand("lintian --no-cfg --tag-display-limit 0 " + Quoted(deb) +
                                           " 2>&1 | grep -E '^(E|W): '");
    EXPECT_EQ(lintian.strOutput, "") << "lintian found faults";
}
