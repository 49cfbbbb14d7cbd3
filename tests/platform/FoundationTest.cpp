#include "platform/AppConfig.h"
#include "platform/AtomicFile.h"
#include "platform/Backoff.h"
#include "platform/DiagnosticSink.h"
#include "platform/Diagnostics.h"
#include "platform/Folders.h"
#include "platform/ProcessLock.h"
#include "platform/SystemClock.h"

#include "tests/TempDir.h"
#include "tests/platform/ScopedEnvironment.h"

#include <condition_variable>
#include <filesystem>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class CCollectingSink : public IDiagnosticSink {
public:
    void Report(const CDiagnostic& diagnostic) const override {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(diagnostic.Line());
    }
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_lines;
};

TEST(AtomicFileTest, ReplacesWholeKeepsModeAndNeverFollowsALink) {
    CTempDir dir;
    const std::string path = dir.File("camera.cam");
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, "first\n", 0600, error)) << error;
    EXPECT_EQ(ModeOf(path), 0600u);
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(WriteFileAtomically(path, "second\n", 0600, error)) << error;
    EXPECT_EQ(ReadWholeFile(path), "second\n");
    EXPECT_EQ(ModeOf(path), 0640u);

    // A link planted at the final name is replaced, its target left alone.
    const std::string victim = dir.File("victim");
    WriteWholeFile(victim, "keep");
    const std::string linked = dir.File("temp.cam");
    fs::create_symlink(victim, linked);
    ASSERT_TRUE(WriteFileAtomically(linked, "new", 0600, error)) << error;
    EXPECT_EQ(ReadWholeFile(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(linked));

    // A failed write leaves the old file and no temporary behind.
    EXPECT_FALSE(WriteFileAtomically(
        path, [](int) { return false; }, 0600, error));
    EXPECT_EQ(ReadWholeFile(path), "second\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 3);
    EXPECT_FALSE(WriteFileAtomically(dir.File("missing/x"), "x", 0600, error));
    EXPECT_FALSE(error.empty());
}

// Deadlines at either end of the range: one long past ends the wait at once, one as far
// off as the range goes waits until what it waits for comes; neither overflows the clock.
TEST(SystemClockTest, DeadlinesAtTheEndsOfTheRange) {
    const CSystemClock clock;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    const auto isDone = [&] { return done; };
    std::unique_lock lock(mutex);
    EXPECT_FALSE(clock.WaitUntil(lock, wake, std::numeric_limits<int64_t>::min(), isDone));
    EXPECT_FALSE(clock.WaitUntil(lock, wake, clock.MonotonicMs() - 1, isDone));
    std::thread setter([&] {
        std::lock_guard guard(mutex);
        done = true;
        wake.notify_all();
    });
    EXPECT_TRUE(clock.WaitUntil(lock, wake, std::numeric_limits<int64_t>::max(), isDone));
    lock.unlock();
    setter.join();
}

TEST(DiagnosticsTest, OncePerFailureAndOnceAtItsEnd) {
    CCollectingSink sink;
    CFailureTracker tracker(sink, "front");
    for (int tick = 0; tick < 3; ++tick) {
        tracker.Fail("cannot write image", "/srv/images", "No space left on device");
    }
    tracker.Fail("upload failed", "ftp.example.com", "timeout");
    tracker.Succeed("cannot write image", "/srv/images");
    tracker.Succeed("cannot write image", "/srv/images");
    tracker.Clear("upload failed");
    const std::vector<std::string> expected = {
        "ombrelix: front: cannot write image: /srv/images: No space left on device",
        "ombrelix: front: upload failed: ftp.example.com: timeout",
        "ombrelix: front: image writing works again: /srv/images",
        "ombrelix: front: upload failed works again: ftp.example.com",
    };
    EXPECT_EQ(sink.m_lines, expected);
    EXPECT_EQ(tracker.OpenCount(), 0u);
}

TEST(AppConfigTest, RoundTripKeepsUnknownLinesAndIsPrivate) {
    CTempDir dir;
    const std::string path = dir.File("sub/ombrelix.conf");
    CAppConfig config;
    std::string error;
    ASSERT_TRUE(config.Load(path, error)); // missing: empty
    config.Set("mail", "smtp", "smtp://127.0.0.1:2525");
    config.Set("mail", "password", "se\ncret");
    config.Set("sources", "url1", "rtsp://cam/1");
    ASSERT_TRUE(config.Save(path, error)) << error;
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(dir.File("sub")), 0700u);

    WriteWholeFile(path, "; note\n[mail]\nsmtp = smtp://h:25\nfuture=x=y\n[mqtt]\nport=18a3\n");
    ASSERT_TRUE(config.Load(path, error));
    EXPECT_EQ(config.Get("mail", "smtp"), "smtp://h:25");
    EXPECT_EQ(config.Get("mail", "future"), "x=y");
    EXPECT_EQ(config.GetInt("mqtt", "port", 1883), 1883);
    EXPECT_EQ(config.Get("mqtt", "host", "none"), "none");
    config.Set("mqtt", "port", "1884");
    ASSERT_TRUE(config.Save(path, error));
    EXPECT_EQ(ReadWholeFile(path),
              "; note\n[mail]\nsmtp = smtp://h:25\nfuture=x=y\n[mqtt]\nport=1884\n");
    config.Set("mail", "password", "a\nb");
    EXPECT_EQ(config.Get("mail", "password"), "a b");

    // A folder of that name is no settings file, and says so.
    std::filesystem::create_directories(dir.File("folder.conf"));
    EXPECT_FALSE(config.Load(dir.File("folder.conf"), error));
    EXPECT_EQ(error, std::strerror(EISDIR));
}

// What is read is what is written back: a save changes only the lines that were set, and
// never turns a line into another kind of line.
TEST(AppConfigTest, ASaveWritesBackEveryLineAsItWasRead) {
    CTempDir dir;
    const std::string path = dir.File("ombrelix.conf");
    const std::string texts[] = {
        "[mail]\r\r\nsmtp=smtp://h:25\r\r\n",        // a CR more than CR LF
        "[mail]   \r\r\nsmtp=smtp://h:25\n",         // no section while the CR is there
        "[mail]\n\nsmtp=smtp://h:25\n\n; end\n",     // blank lines
        "[mail]\nsmtp=smtp://h:25",                  // a last line without its line end
        " [ mail ] \r\n key = value \r\n\tjunk\r\n", // blanks kept where they were
        "\n",
    };
    for (const std::string& text : texts) {
        WriteWholeFile(path, text);
        CAppConfig config;
        std::string error;
        ASSERT_TRUE(config.Load(path, error));
        const std::string smtp = config.Get("mail", "smtp", "none");
        for (int save = 0; save < 2; ++save) {
            ASSERT_TRUE(config.Save(path, error)) << error;
            EXPECT_EQ(ReadWholeFile(path), text);
            ASSERT_TRUE(config.Load(path, error));
            EXPECT_EQ(config.Get("mail", "smtp", "none"), smtp) << text;
        }
    }

    // A changed line keeps its CR LF, and a key added after a last line without a line end
    // starts a line of its own.
    WriteWholeFile(path, "[mail]\r\nsmtp=a\r\nuser=u");
    CAppConfig config;
    std::string error;
    ASSERT_TRUE(config.Load(path, error));
    config.Set("mail", "smtp", "b");
    config.Set("mail", "starttls", "1");
    ASSERT_TRUE(config.Save(path, error));
    EXPECT_EQ(ReadWholeFile(path), "[mail]\r\nsmtp=b\r\nuser=u\nstarttls=1\n");

    // A last line "[mqtt]\r" is no section, and stays none when a key comes after it.
    WriteWholeFile(path, "[mail]\n[mqtt]\r");
    ASSERT_TRUE(config.Load(path, error));
    config.Set("mail", "smtp", "c");
    ASSERT_TRUE(config.Save(path, error));
    EXPECT_EQ(ReadWholeFile(path), "[mail]\n[mqtt]\r\r\nsmtp=c\n");
    ASSERT_TRUE(config.Load(path, error));
    EXPECT_EQ(config.Get("mail", "smtp"), "c");
}

// ombrelix.conf holds passwords: whatever mode it had, a save leaves it to its owner.
TEST(AppConfigTest, ASaveMakesAnyFileOwnerOnly) {
    CTempDir dir;
    const std::string path = dir.File("ombrelix.conf");
    WriteWholeFile(path, "[mail]\nuser=cam\n");
    ::chmod(path.c_str(), 0644);
    CAppConfig config;
    std::string error;
    ASSERT_TRUE(config.Load(path, error));
    config.Set("mail", "password", "pw-1");
    ASSERT_TRUE(config.Save(path, error)) << error;
    EXPECT_EQ(ModeOf(path), 0600u);
}

// A field from outside (a file name, a server's reply) can never start a line of its own.
TEST(DiagnosticsTest, OneDiagnosticIsOneLine) {
    const CDiagnostic diagnostic{"evil\nname", "cannot write image", "/srv/a\rb",
                                 "220 ok\nombrelix: forged\x1b[2J\xc2\x9b", false};
    EXPECT_EQ(diagnostic.Line(), "ombrelix: evil\\nname: cannot write image: /srv/a\\rb: "
                                 "220 ok\\nombrelix: forged\\x1b[2J\\u009b");
    const CDiagnostic ended{"tab\there", "cannot write image", "dé\x7f", "", true};
    EXPECT_EQ(ended.Line(), "ombrelix: tab\\there: image writing works again: dé\\x7f");
}

TEST(BackoffTest, DoublesToAMinuteAndStartsOver) {
    CBackoff backoff;
    std::vector<int64_t> delays;
    for (int i = 0; i < 8; ++i) {
        delays.push_back(backoff.NextDelayMs());
    }
    EXPECT_EQ(delays, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
    backoff.Reset();
    EXPECT_EQ(backoff.NextDelayMs(), 1000);
}

} // namespace

namespace {

TEST(JoinPathTest, OneSeparatorWhateverTheFolderEndsWith) {
    const std::pair<const char*, const char*> cases[] = {
        {"images", "images/a.dib"},
        {"images/", "images/a.dib"},
        {"images//", "images/a.dib"},
        {"/", "/a.dib"},
        {"", "/a.dib"},
        {"/srv/cam/", "/srv/cam/a.dib"},
    };
    for (const auto& [folder, path] : cases) {
        EXPECT_EQ(JoinPath(folder, "a.dib"), path) << folder;
    }
}

// One holder of a name at a time: a second one, in any process, is told who holds it, and
// takes it once the first lets go.
TEST(ProcessLockTest, OneHolderAtATimeNamedInTheRefusal) {
    CTempDir dir;
    CScopedEnvironment environment;
    environment.Set("XDG_STATE_HOME", dir.Path());
    CProcessLock first;
    CProcessLock second;
    std::string error;
    ASSERT_TRUE(first.Acquire("window", error)) << error;
    EXPECT_FALSE(second.Acquire("window", error));
    EXPECT_EQ(error, "held by process " + std::to_string(::getpid()));
    EXPECT_TRUE(second.Acquire("service", error)) << error;
    first.Release();
    EXPECT_TRUE(second.Acquire("window", error)) << error;
    for (const char* unfit : {"", ".", "..", "a/b"}) {
        EXPECT_FALSE(first.Acquire(unfit, error)) << unfit;
    }
    EXPECT_EQ(std::filesystem::status(CProcessLock::Folder() + "/window.lock").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace
