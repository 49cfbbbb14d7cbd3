#include "actions/Retention.h"
#include "actions/HtmlLog.h"
#include "actions/KeptEvents.h"
#include "tests/TestProcess.h"
#include "tests/actions/ActionsTestSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

constexpr int64_t Day = 86400;
constexpr int64_t Megabyte = 1000000;
const std::string KeptHelper = OMBRELIX_BINARY_DIR "/bin/ombrelix-kept-helper";

std::string Name(int event, const char* extension, const char* prefix = "img", int source = 0) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%06d-%02d.%s", prefix, event, source, extension);
    return name;
}

// A file of the given size whose modification time lies ageDays before now.
void PutFile(const std::string& path, int64_t bytes, int64_t now, double ageDays) {
    WriteWholeFile(path, std::string(size_t(bytes), 'x'));
    const timespec times[2] = {{time_t(now), 0}, {time_t(now - int64_t(ageDays * Day)), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A store folder made for one case: the camera's (prefix "img", source 0) events 1 to 8,
// each a DIB of 1 MB, event 3 with a JPEG of half a megabyte, event 6 with a clip of 2 MB,
// event 8 (the newest) of 1.5 MB; ages 40, 38, 35, 31, 20, 10, 2 and 0 days. Beside them
// lie files the camera does not own: another prefix, another source, other spellings and
// extensions, its logs. 11 MB are the camera's.
class CStoreFixture {
public:
    explicit CStoreFixture(int64_t now) : m_nNow(now) {
        const double ages[] = {40, 38, 35, 31, 20, 10, 2, 0};
        for (int event = 1; event <= 8; ++event) {
            Put(Name(event, "dib"), event == 8 ? Megabyte * 3 / 2 : Megabyte, ages[event - 1]);
        }
        Put(Name(3, "jpg"), Megabyte / 2, 35);
        Put(Name(6, "mp4"), 2 * Megabyte, 10);
        for (const std::string& other :
             {Name(1, "dib", "cam"), Name(1, "dib", "img", 1), Name(2, "jpg", "IMG"),
              Name(3, "dib", "img_"), std::string("img0000004-00.dib"), Name(4, "txt"),
              Name(5, "dib.bak"), std::string("log00.txt"), std::string("log.html")}) {
            Put(other, Megabyte, 400);
        }
    }

    void Put(const std::string& name, int64_t bytes, double ageDays) {
        PutFile(m_dir.File(name), bytes, m_nNow, ageDays);
    }
    std::string Path() const { return m_dir.Path(); }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    std::set<std::string> Files() const { return FolderEntries(m_dir.Path()); }
    // The files of the camera's events, by event.
    static std::set<std::string> FilesOf(const std::set<int>& events) {
        std::set<std::string> files;
        for (const int event : events) {
            files.insert(Name(event, "dib"));
            if (event == 3) {
                files.insert(Name(3, "jpg"));
            }
            if (event == 6) {
                files.insert(Name(6, "mp4"));
            }
        }
        return files;
    }

private:
    CTempDir m_dir;
    int64_t m_nNow;
};

// The camera of a fixture, with its limits.
CCameraSettings Camera(const std::string& folder, int32_t keepDays, int32_t quotaMb) {
    CCameraSettings s;
    FillNewCameraDefaults(s, folder);
    SetText(s.m_szStoreDir, folder);
    s.m_nVideoSource = 0;
    s.SetExtensionInt(KeepDaysKey, keepDays);
    s.SetExtensionInt(QuotaMegabytesKey, quotaMb);
    return s;
}

void Keep(const std::string& folder, const std::set<int>& events) {
    for (const int event : events) {
        std::string error;
        ASSERT_TRUE(SetEventKept(folder, "img", 0, event, true, error)) << error;
    }
}

// Each rule removes exactly the events it should, oldest first, and nothing else: not a
// kept event, not the newest, not a file of another prefix or source. With what is left
// still over the quota (all of it kept or newest) the camera warns.
TEST(RetentionTest, EachRuleRemovesExactlyItsEventsAndNothingOfAnotherCamera) {
    struct CCase {
        const char* szName;
        int32_t nDays;
        int32_t nQuotaMb;
        std::set<int> kept;
        std::set<int> removed;
        bool bWarning;
    };
    const CCase cases[] = {
        {"no limit", 0, 0, {}, {}, false},
        {"30 days", 30, 0, {}, {1, 2, 3, 4}, false},
        {"30 days, 2 kept", 30, 0, {2}, {1, 3, 4}, false},
        {"3 days: the two youngest stay", 3, 0, {}, {1, 2, 3, 4, 5, 6}, false},
        {"6 MB", 0, 6, {}, {1, 2, 3, 4, 5}, false},
        {"6 MB, 2 kept", 0, 6, {2}, {1, 3, 4, 5, 6}, false},
        {"1 MB: the newest alone is more and stays", 0, 1, {}, {1, 2, 3, 4, 5, 6, 7}, true},
        {"1 MB, 2 kept", 0, 1, {2}, {1, 3, 4, 5, 6, 7}, true},
        {"30 days and 6 MB", 30, 6, {}, {1, 2, 3, 4, 5}, false},
        {"30 days and 6 MB, 2 kept", 30, 6, {2}, {1, 3, 4, 5, 6}, false},
        {"all kept", 30, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {}, true},
    };
    CTestPlatform platform;
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.szName);
        CStoreFixture store(platform.m_now);
        Keep(store.Path(), c.kept);
        std::set<std::string> expected = store.Files();
        for (const std::string& gone : CStoreFixture::FilesOf(c.removed)) {
            expected.erase(gone);
        }
        CFailureTracker failures(platform, "cam");
        CStoreRetention retention(platform, platform, failures);
        retention.RunToEnd(Camera(store.Path(), c.nDays, c.nQuotaMb));
        EXPECT_EQ(store.Files(), expected);
        EXPECT_EQ(retention.Warning(), c.bWarning);
    }
}

// The events' own files go with every rule that removes them: pictures of every format and
// the clip, a BMP and a JPEG of the same event alike; a marks file it cannot read stops
// every removal until it can, said once.
TEST(RetentionTest, UnreadableMarksRemoveNothingAndAreSaidOnce) {
    CTestPlatform platform;
    CStoreFixture store(platform.m_now);
    fs::create_directory(store.File(KeptFileName));
    const std::set<std::string> before = store.Files();
    CFailureTracker failures(platform, "cam");
    CStoreRetention retention(platform, platform, failures);
    const CCameraSettings camera = Camera(store.Path(), 30, 1);
    for (int round = 0; round < 3; ++round) {
        retention.RunToEnd(camera);
    }
    EXPECT_EQ(store.Files(), before);
    ASSERT_EQ(platform.Reports().size(), 1u);
    EXPECT_EQ(platform.Reports()[0], "ombrelix: cam: cannot read the kept events: " + store.Path() +
                                         ": " + store.File(KeptFileName) +
                                         ": not a file of kept events");
    fs::remove(store.File(KeptFileName));
    retention.RunToEnd(camera);
    EXPECT_EQ(store.Files().count(Name(1, "dib")), 0u);
    EXPECT_EQ(platform.Reports()[1],
              "ombrelix: cam: reading the kept events works again: " + store.Path());
}

// The marks file: one line per event, "prefix<TAB>source<TAB>number"; keeping twice writes
// one line, releasing takes only that line out, lines that are not marks stay, a prefix
// with a tab reads back, and each change replaces the file whole (a new file under the
// name, no temporary file left).
TEST(RetentionTest, MarksAreLinesOfPrefixSourceAndNumberReplacedWhole) {
    CTempDir dir;
    const std::string path = dir.File(KeptFileName);
    WriteWholeFile(path, "# the user's note\nnot a mark\n");
    std::string error;
    ino_t inode = FileInode(path);
    const auto change = [&](const std::string& prefix, int32_t source, int32_t event, bool keep) {
        ASSERT_TRUE(SetEventKept(dir.Path(), prefix, source, event, keep, error)) << error;
        EXPECT_NE(FileInode(path), inode);
        inode = FileInode(path);
    };
    change("img", 0, 12, true);
    change("front\tdoor", 3, 7, true);
    change("img", 1, 12, true);
    ASSERT_TRUE(SetEventKept(dir.Path(), "img", 0, 12, true, error));
    EXPECT_EQ(ReadWholeFile(path), "# the user's note\nnot a mark\nimg\t0\t12\nfront\tdoor\t3\t7\n"
                                   "img\t1\t12\n");
    change("img", 0, 12, false);
    EXPECT_EQ(ReadWholeFile(path),
              "# the user's note\nnot a mark\nfront\tdoor\t3\t7\nimg\t1\t12\n");
    EXPECT_EQ(FolderEntries(dir.Path()), std::set<std::string>{KeptFileName});

    CKeptEvents kept;
    ASSERT_TRUE(kept.Refresh(dir.Path(), error)) << error;
    EXPECT_EQ(kept.Count(), 2u);
    EXPECT_TRUE(kept.Contains("front\tdoor", 3, 7));
    EXPECT_EQ(kept.Of("img", 1), std::set<int32_t>{12});
    EXPECT_TRUE(kept.Of("img", 0).empty());
    EXPECT_FALSE(SetEventKept(dir.Path(), "a\nb", 0, 1, true, error));
    EXPECT_FALSE(SetEventKept(dir.Path(), "img", 0, 0, true, error));
}

// Two processes and this one mark events of one folder at the same time: every mark is
// there once. Another process's retention spares the marks this one made, and this one
// reads the marks another made.
TEST(RetentionTest, ProcessesOnOneFolderSeeEachOthersMarks) {
    CTempDir dir;
    CTestProcess first;
    CTestProcess second;
    ASSERT_TRUE(first.Start({KeptHelper, dir.Path(), "img", "0", "keep", "1", "150"},
                            dir.File("first.out"), dir.File("first.err")));
    ASSERT_TRUE(second.Start({KeptHelper, dir.Path(), "img", "0", "keep", "151", "300"},
                             dir.File("second.out"), dir.File("second.err")));
    for (int event = 301; event <= 350; ++event) {
        std::string error;
        ASSERT_TRUE(SetEventKept(dir.Path(), "img", 0, event, true, error)) << error;
    }
    EXPECT_EQ(first.Wait(), 0) << ReadWholeFile(dir.File("first.err"));
    EXPECT_EQ(second.Wait(), 0) << ReadWholeFile(dir.File("second.err"));
    const auto marks = ParseKeptEvents(ReadWholeFile(dir.File(KeptFileName)));
    EXPECT_EQ(marks.size(), 350u);
    CKeptEvents kept;
    std::string error;
    ASSERT_TRUE(kept.Refresh(dir.Path(), error));
    EXPECT_EQ(kept.Of("img", 0).size(), 350u);

    CTestPlatform platform;
    CStoreFixture store(platform.m_now);
    Keep(store.Path(), {1, 5});
    const std::set<std::string> others = store.Files();
    ASSERT_EQ(CTestProcess::Run({KeptHelper, store.Path(), "img", "0", "retain", "1"},
                                dir.File("retain.log")),
              0)
        << ReadWholeFile(dir.File("retain.log"));
    std::set<std::string> expected = others;
    for (const std::string& gone : CStoreFixture::FilesOf({2, 3, 4, 6, 7})) {
        expected.erase(gone);
    }
    EXPECT_EQ(store.Files(), expected);
    ASSERT_EQ(CTestProcess::Run({KeptHelper, store.Path(), "img", "0", "release", "5", "5"},
                                dir.File("release.log")),
              0);
    ASSERT_TRUE(kept.Refresh(store.Path(), error));
    EXPECT_EQ(kept.Of("img", 0), std::set<int32_t>{1});
}

// A camera's events written by the store and logged as text and HTML: the quota removes
// the oldest, whose rows keep their cells but lose their picture links, in both HTML logs;
// the text logs stay as they were. The "only keep the last N" rule of the store passes
// over a kept event too.
size_t Rows(const std::string& html) {
    size_t rows = 0;
    for (size_t at = html.find("<tr>"); at != std::string::npos; at = html.find("<tr>", at + 1)) {
        ++rows;
    }
    return rows;
}

class RetentionLogTest : public EngineTest {
protected:
    RetentionLogTest() : m_html(m_failures) {
        m_settings.m_bStoreLog = 1;
        m_settings.m_bLogHtml = 1;
        m_settings.m_bSaveBmp = 1;
    }

    void Events(int count) {
        for (int i = 0; i < count; ++i) {
            const auto snapshot = std::make_shared<const CCameraSettings>(m_settings);
            CEvent event = MakeEvent(ECause::Motion);
            for (IEventAction* action :
                 std::initializer_list<IEventAction*>{&m_store, &m_log, &m_html}) {
                action->OnSettings(snapshot);
                action->OnEvent(event);
            }
        }
    }

    CHtmlLog m_html;
};

TEST_F(RetentionLogTest, RemovedEventsLoseTheirPictureRowsButKeepTheirLines) {
    Events(6);
    std::string error;
    ASSERT_TRUE(SetEventKept(m_dir.Path(), "img", 0, 2, true, error)) << error;
    const std::string text = ReadWholeFile(m_dir.File("log00.txt"));
    const std::string shared = ReadWholeFile(m_dir.File("log.txt"));
    const std::string html = ReadWholeFile(m_dir.File("log00.html"));
    // Each event is a BMP and a DIB of one 32 x 16 frame: 3,180 bytes.
    const int64_t eventBytes = 2 * int64_t(fs::file_size(m_dir.File(Name(1, "dib"))));
    CCameraSettings camera = m_settings;
    camera.SetExtensionInt(QuotaMegabytesKey, 1);
    for (int event = 1; event <= 6; ++event) {
        // A third of a megabyte each: the six take two.
        PutFile(m_dir.File(Name(event, "bmp")), 1000000 / 3 - eventBytes / 2, m_platform.m_now, 1);
    }
    CStoreRetention retention(m_platform, m_platform, m_failures);
    retention.RunToEnd(camera);
    for (int event = 1; event <= 6; ++event) {
        const bool gone = event == 1 || event == 3 || event == 4;
        EXPECT_EQ(fs::exists(m_dir.File(Name(event, "bmp"))), !gone) << event;
        EXPECT_EQ(fs::exists(m_dir.File(Name(event, "dib"))), !gone) << event;
    }
    EXPECT_EQ(ReadWholeFile(m_dir.File("log00.txt")), text);
    EXPECT_EQ(ReadWholeFile(m_dir.File("log.txt")), shared);
    for (const char* log : {"log00.html", "log.html"}) {
        const std::string now = ReadWholeFile(m_dir.File(log));
        EXPECT_EQ(now.size(), html.size()) << log;
        for (int event = 1; event <= 6; ++event) {
            const bool gone = event == 1 || event == 3 || event == 4;
            EXPECT_EQ(now.find("src=\"" + Name(event, "bmp") + "\"") == std::string::npos, gone)
                << log << " " << event;
        }
        EXPECT_EQ(Rows(now), 7u) << "a header and six events";
    }

    // Only keep the last 2, with event 2 kept: the rule passes over it.
    m_settings.m_bOnlyKeep = 1;
    m_settings.m_bKeepFirst = 0;
    m_settings.m_bKeepLast = 1;
    m_settings.m_nKeepCount = 2;
    Events(2);
    std::set<std::string> left;
    for (const std::string& name : StoredFiles()) {
        if (name.starts_with("img")) {
            left.insert(name);
        }
    }
    EXPECT_EQ(left, (std::set<std::string>{Name(2, "bmp"), Name(2, "dib"), Name(7, "bmp"),
                                           Name(7, "dib"), Name(8, "bmp"), Name(8, "dib")}));
}

} // namespace
