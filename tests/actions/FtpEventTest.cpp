#include "actions/FtpUploader.h"
#include "net/FtpSession.h"

#include "tests/FtpServer.h"
#include "tests/actions/ActionsTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Whole events through the storage step and the uploader.
class FtpEventTest : public EngineTest {
protected:
    void SetUp() override {
        OMBRELIX_REQUIRE_FTP_SERVER(m_server);
        fs::create_directory(m_server.Root() + "/images");
        SetText(m_settings.m_szFtpServer, m_server.Address());
        m_settings.m_bMotionFtp = 1;
    }

    // Events through the store and then the uploader, as the camera's chain runs them.
    void UploadEvents(int count, ECause cause) {
        for (int i = 0; i < count; ++i) {
            CEvent event = Event(cause);
            m_uploader.OnSettings(std::make_shared<const CCameraSettings>(m_settings));
            m_uploader.OnEvent(event);
        }
        ASSERT_TRUE(m_uploader.WaitUntilIdle(20000));
    }

    // The names in the camera's FTP directory.
    std::set<std::string> RemoteFiles() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_server.Root() + "/images")) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    void ExpectSameAsLocal(const std::string& name) const {
        const std::string local = ReadWholeFile(m_dir.File(name));
        EXPECT_FALSE(local.empty()) << name;
        EXPECT_EQ(ReadWholeFile(m_server.Root() + "/images/" + name), local) << name;
    }

    CFtpServer m_server;
    CFtpUploader m_uploader{m_platform, m_failures};
};

TEST_F(FtpEventTest, FilesOfMotionEventsArriveAndScheduledCapturesStayHome) {
    m_settings.m_bSaveBmp = 1;
    m_settings.m_bSaveDib = 1;
    UploadEvents(2, ECause::Motion);
    UploadEvents(1, ECause::Capture);
    EXPECT_EQ(RemoteFiles(), (std::set<std::string>{"img000001-00.bmp", "img000001-00.dib",
                                                    "img000002-00.bmp", "img000002-00.dib"}));
    for (const std::string& name : RemoteFiles()) {
        ExpectSameAsLocal(name);
    }
    EXPECT_TRUE(fs::exists(m_dir.File("img000003-00.dib")));
}

TEST_F(FtpEventTest, JpegEventUploadsThePreviousEventsJpeg) {
    m_settings.m_bSaveDib = 0;
    m_settings.m_bSaveJpeg = 1;
    SetFrame(64, 48, 24);
    UploadEvents(1, ECause::Motion);
    EXPECT_TRUE(RemoteFiles().empty());
    UploadEvents(1, ECause::Motion);
    EXPECT_EQ(RemoteFiles(), std::set<std::string>{"img000001-00.jpg"});
    ExpectSameAsLocal("img000001-00.jpg");
    // The second conversion ends before the directory goes.
    EXPECT_TRUE(WaitForFile(m_store.ConverterOutput()));
}

} // namespace
