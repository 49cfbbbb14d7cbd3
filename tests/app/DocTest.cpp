#include "camera/CameraFile.h"
#include "camera/OmbrelixDoc.h"
#include "platform/MessageBox.h"
#include "tests/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

namespace {

class CMessageLog : public IMessageBox {
public:
    void MessageBox(const std::string& text) const override { m_messages.push_back(text); }
    mutable std::vector<std::string> m_messages;
};

class DocTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previousDir = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Path());
    }
    void TearDown() override { std::filesystem::current_path(m_previousDir); }

    std::string WriteCamera(const std::string& name, int source, int level = 10) {
        CCameraSettings settings;
        FillNewCameraDefaults(settings, m_dir.Path());
        settings.m_nVideoSource = source;
        settings.m_nDetectionLevel = level;
        settings.m_schedule = {{100, 200}};
        EXPECT_TRUE(WriteCameraFile(settings, m_dir.File(name)));
        return m_dir.File(name);
    }

    CTempDir m_dir;
    std::filesystem::path m_previousDir;
    CMessageLog m_log;
};

} // namespace

TEST_F(DocTest, ConstructionGivesNewCameraDefaults) {
    COmbrelixDoc doc(3);
    EXPECT_EQ(doc.m_nVideoSource, NoVideoSource);
    EXPECT_EQ(doc.m_nDetectionLevel, 10);
    EXPECT_STREQ(doc.m_szNamePrefix, "img");
    EXPECT_TRUE(doc.m_schedule.empty());
    // A file that cannot be read leaves those defaults, which name no source.
    EXPECT_FALSE(doc.OnOpenDocument(m_dir.File("missing.cam"), m_log));
    EXPECT_EQ(doc.m_nDetectionLevel, 10);
    EXPECT_EQ(m_log.m_messages,
              std::vector<std::string>({"Camera for this file can not be accessed"}));
}

TEST_F(DocTest, OpenChecksTheSourceAgainstTheSourcesFound) {
    struct Case {
        int sources;
        int source;
        bool opens;
    };
    const Case cases[] = {{1, 0, true},
                          {1, 1, false},
                          {3, 2, true},
                          {3, 3, false},
                          {0, 0, false},
                          {3, -1, false},
                          {3, NoVideoSource, false}};
    for (const Case& c : cases) {
        m_log.m_messages.clear();
        COmbrelixDoc doc(c.sources);
        EXPECT_EQ(doc.OnOpenDocument(WriteCamera("a.cam", c.source, 33), m_log), c.opens)
            << c.sources << " " << c.source;
        EXPECT_EQ(m_log.m_messages.size(), c.opens ? 0u : 1u);
        // The record holds the file's contents either way.
        EXPECT_EQ(doc.m_nDetectionLevel, 33);
        EXPECT_EQ(doc.m_schedule.size(), 1u);
    }
}

TEST_F(DocTest, NewReadsTheExchangeFileWithoutASourceCheck) {
    WriteCamera("temp.cam", 5, 44);
    COmbrelixDoc doc(1);
    EXPECT_TRUE(doc.OnNewDocument());
    EXPECT_EQ(doc.m_nVideoSource, 5);
    EXPECT_EQ(doc.m_nDetectionLevel, 44);
    EXPECT_TRUE(m_log.m_messages.empty());
}

TEST_F(DocTest, SaveAlwaysSucceedsAndAnEmptyPathWritesNothing) {
    COmbrelixDoc doc(1);
    doc.m_nVideoSource = 0;
    doc.m_schedule = {{1, 2}, {3, 4}};
    EXPECT_TRUE(doc.OnSaveDocument(""));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path()));

    EXPECT_TRUE(doc.OnSaveDocument(m_dir.File("saved.cam")));
    COmbrelixDoc read(1);
    EXPECT_TRUE(read.OnOpenDocument(m_dir.File("saved.cam"), m_log));
    EXPECT_EQ(read.m_schedule, doc.m_schedule);

    // Unwritable: still success for the document, but WriteTo tells.
    const std::string unwritable = m_dir.File("no-such-folder/x.cam");
    EXPECT_TRUE(doc.OnSaveDocument(unwritable));
    EXPECT_FALSE(doc.WriteTo(unwritable));
}
