#include "camera/CameraFile.h"
#include "camera/CameraName.h"
#include "camera/DetectionSettings.h"

#include "tests/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

CCameraSettings DefaultCamera() {
    CCameraSettings s;
    FillNewCameraDefaults(s, "/home/u");
    return s;
}

size_t LineCount(const std::string& text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// The text after the periods: what a reader that stops after them never sees.
std::string TailAfterLine(const std::string& text, size_t lines) {
    size_t at = 0;
    for (size_t k = 0; k < lines; ++k) {
        at = text.find('\n', at) + 1;
    }
    return text.substr(at);
}

} // namespace

TEST(ExtensionBlock, WrittenOnlyForKeysOffTheirDefault) {
    CTempDir dir;
    CCameraSettings s = DefaultCamera();
    // Known keys set to their defaults leave the 63-line file.
    EXPECT_TRUE(s.SetExtension("clip_pre", "2"));
    EXPECT_TRUE(s.SetExtensionInt("clip_max", 60));
    EXPECT_TRUE(s.SetExtension("name", ""));
    ASSERT_TRUE(WriteCameraFile(s, dir.File("a.cam")));
    EXPECT_EQ(LineCount(ReadWholeFile(dir.File("a.cam"))), 63u);

    s.SetExtension("name", "Front door");
    s.SetExtensionInt("clip", 1);
    ASSERT_TRUE(WriteCameraFile(s, dir.File("a.cam")));
    EXPECT_EQ(TailAfterLine(ReadWholeFile(dir.File("a.cam")), 63),
              "[ombrelix]\nname=Front door\nclip=1\n");

    // Set back to its default, a key leaves the block; the last one takes the block along.
    s.SetExtensionInt("clip", 0);
    s.SetExtension("name", "");
    ASSERT_TRUE(WriteCameraFile(s, dir.File("a.cam")));
    EXPECT_EQ(LineCount(ReadWholeFile(dir.File("a.cam"))), 63u);
}

TEST(ExtensionBlock, ValuesAndDefaults) {
    CCameraSettings s = DefaultCamera();
    EXPECT_EQ(s.ExtensionInt("clip_post"), 3);
    EXPECT_EQ(s.ExtensionInt("clip_fps", 25), 25); // known, empty default: the fallback
    EXPECT_EQ(s.Extension("future_key", "x"), "x");
    s.SetExtensionInt("clip_post", 9);
    EXPECT_EQ(s.ExtensionInt("clip_post"), 9);
    EXPECT_EQ(s.Extension("clip_post"), "9");

    // Nothing that would break the block's lines is stored.
    struct {
        const char* key;
        const char* value;
    } const refused[] = {
        {"", "1"}, {"a=b", "1"}, {"na\nme", "1"}, {"name", "two\nlines"}, {"name", "cr\r"}};
    for (const auto& c : refused) {
        EXPECT_FALSE(s.SetExtension(c.key, c.value)) << c.key;
    }
    EXPECT_EQ(s.Extension("name"), "");
}

TEST(ExtensionBlock, RoundTripKeepsUnknownKeysUnchanged) {
    CTempDir dir;
    CCameraSettings s = DefaultCamera();
    s.m_schedule = {{10, 20}, {30, 40}};
    ASSERT_TRUE(WriteCameraFile(s, dir.File("a.cam")));
    // A later release's keys, UTF-8 text, an '=' inside a value, a known key at its
    // default (dropped) and a line that is no key=value (dropped).
    const std::string block = "[ombrelix]\r\n"
                              "zoom=2.5\n"
                              "name=Küche – Nord\n"
                              "clip_pre=2\n"
                              "mask=0,0,10,10;20,20,30,30\n"
                              "no equals sign\n"
                              "\n"
                              "rule=a=b\n";
    WriteWholeFile(dir.File("a.cam"), ReadWholeFile(dir.File("a.cam")) + block);

    CCameraSettings back = DefaultCamera();
    ASSERT_TRUE(ReadCameraFile(back, dir.File("a.cam")));
    EXPECT_EQ(back.m_schedule, s.m_schedule);
    EXPECT_EQ(back.Extension("name"), "Küche – Nord");
    EXPECT_EQ(back.Extension("zoom"), "2.5");
    EXPECT_EQ(back.Extension("rule"), "a=b");
    EXPECT_EQ(back.Extension("mask"), "0,0,10,10;20,20,30,30");

    ASSERT_TRUE(WriteCameraFile(back, dir.File("b.cam")));
    const std::string text = ReadWholeFile(dir.File("b.cam"));
    EXPECT_EQ(TailAfterLine(text, 67), "[ombrelix]\nzoom=2.5\nname=Küche – Nord\n"
                                       "mask=0,0,10,10;20,20,30,30\nrule=a=b\n");

    // Reading into a record that had keys of its own replaces them.
    CCameraSettings other = DefaultCamera();
    other.SetExtension("clip", "1");
    ASSERT_TRUE(ReadCameraFile(other, dir.File("a.cam")));
    EXPECT_EQ(other.Extension("clip"), "0");
    EXPECT_EQ(other.m_aExtension, back.m_aExtension);
}

TEST(ExtensionBlock, PeriodListStopsAtTheBlock) {
    CTempDir dir;
    CCameraSettings s = DefaultCamera();
    s.m_schedule = {{10, 20}};
    s.SetExtension("name", "n");
    ASSERT_TRUE(WriteCameraFile(s, dir.File("a.cam")));
    std::string text = ReadWholeFile(dir.File("a.cam"));

    // A count that promises three periods before the block: the one held is read, the
    // other two are (0, 0), and the block is still found.
    const size_t count = text.find("\n1\n10\n20\n[ombrelix]");
    ASSERT_NE(count, std::string::npos);
    text.replace(count, 3, "\n3\n");
    WriteWholeFile(dir.File("a.cam"), text);
    CCameraSettings back;
    ASSERT_TRUE(ReadCameraFile(back, dir.File("a.cam")));
    EXPECT_EQ(back.m_schedule, (std::list<CapturePeriod>{{10, 20}, {0, 0}, {0, 0}}));
    EXPECT_EQ(back.Extension("name"), "n");
}

TEST(CameraFilePeriods, EveryPeriodPresentIsRead) {
    CTempDir dir;
    CCameraSettings s = DefaultCamera();
    for (int32_t k = 0; k < 12000; ++k) {
        s.m_schedule.push_back({k, k + 1});
    }
    ASSERT_TRUE(WriteCameraFile(s, dir.File("many.cam")));
    CCameraSettings back;
    ASSERT_TRUE(ReadCameraFile(back, dir.File("many.cam")));
    EXPECT_EQ(back.m_schedule, s.m_schedule);

    // A count far beyond what the file holds adds at most the bound of empty periods.
    std::string text = ReadWholeFile(dir.File("many.cam"));
    text.replace(text.find("\n12000\n"), 7, "\n2000000000\n");
    WriteWholeFile(dir.File("huge.cam"), text);
    ASSERT_TRUE(ReadCameraFile(back, dir.File("huge.cam")));
    EXPECT_EQ(back.m_schedule.size(), 12000u + size_t(MaxMissingPeriods));
    EXPECT_EQ(back.m_schedule.back(), CapturePeriod{});
}

TEST(CameraFileRead, RefusesWhatIsNotARegularFile) {
    CTempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("pipe.cam").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.File("folder.cam"));
    for (const char* path : {"folder.cam", "pipe.cam", "/dev/null"}) {
        CCameraSettings s = DefaultCamera();
        s.m_nVideoSource = 4;
        const std::string full = path[0] == '/' ? path : dir.File(path);
        EXPECT_FALSE(ReadCameraFile(s, full)) << path;
        EXPECT_EQ(s.m_nVideoSource, 4) << path;
    }
}

TEST(CameraFileWrite, PlantedLinkIsNotWrittenThrough) {
    CTempDir dir;
    WriteWholeFile(dir.File("victim"), "precious");
    ASSERT_EQ(::symlink(dir.File("victim").c_str(), dir.File("temp.cam").c_str()), 0);
    ASSERT_TRUE(WriteCameraFile(DefaultCamera(), dir.File("temp.cam")));
    EXPECT_EQ(ReadWholeFile(dir.File("victim")), "precious");
    EXPECT_EQ(LineCount(ReadWholeFile(dir.File("temp.cam"))), 63u);
}

TEST(CameraFileWrite, FailedSaveKeepsTheOldFile) {
    CTempDir dir;
    CCameraSettings s = DefaultCamera();
    SetText(s.m_szFtpPassword, "old secret");
    ASSERT_TRUE(WriteCameraFile(s, dir.File("cam.cam")));
    const std::string before = ReadWholeFile(dir.File("cam.cam"));

    // The save runs in a child whose file-size limit is far below the file's size, as on a
    // full disk; the write fails with EFBIG instead of a signal.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        CCameraSettings changed = s;
        SetText(changed.m_szFtpPassword, "new secret");
        std::string error;
        const bool bWritten = WriteCameraFile(changed, dir.File("cam.cam"), &error);
        ::_exit(!bWritten && !error.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
    EXPECT_EQ(ReadWholeFile(dir.File("cam.cam")), before);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(CameraName, FromKeyFileOrWindow) {
    CCameraSettings named = DefaultCamera();
    named.SetExtension("name", "Garage");
    const CCameraSettings plain = DefaultCamera();
    struct {
        const CCameraSettings* settings;
        const char* path;
        int window;
        const char* name;
    } const cases[] = {
        {&named, "/home/u/front.cam", 1, "Garage"}, {&plain, "/home/u/front.cam", 1, "front"},
        {&plain, "front.cam", 1, "front"},          {&plain, "/home/u/notes.txt", 1, "notes.txt"},
        {&plain, "/home/u/a.cam.cam", 1, "a.cam"},  {&plain, "", 3, "camera3"},
        {&plain, "/home/u/.cam", 2, "camera2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CameraName(*c.settings, c.path, c.window), c.name) << c.path;
    }
}

// A camera file without the detection keys detects as before; values outside their ranges
// are limited, and the default camera keeps its 63 lines.
TEST(ExtensionBlock, DetectionKeys) {
    CCameraSettings s = DefaultCamera();
    EXPECT_EQ(ReadDetectionSettings(s), CDetectionSettings{});
    EXPECT_FALSE(ReadDetectionSettings(s).HasNightProfile());
    for (const char* key : {"lighting", "lighting_share", "flap", "flap_time", "periods",
                            "period_gap", "object_format", "object_rate", "object_wait"}) {
        EXPECT_TRUE(s.SetExtension(key, ExtensionDefault(key))) << key;
    }
    CTempDir dir;
    ASSERT_TRUE(WriteCameraFile(s, dir.File("a.cam")));
    EXPECT_EQ(LineCount(ReadWholeFile(dir.File("a.cam"))), 63u);

    struct {
        const char* key;
        const char* value;
        std::function<bool(const CDetectionSettings&)> holds;
    } const cases[] = {
        {"lighting", "1", [](const auto& d) { return d.bLighting; }},
        {"lighting", "2", [](const auto& d) { return !d.bLighting; }},
        {"lighting_share", "140", [](const auto& d) { return d.nLightingShare == 100; }},
        {"night_margin", "25", [](const auto& d) { return d.nNightMargin == 25; }},
        {"night_margin", "-4", [](const auto& d) { return !d.HasNightProfile(); }},
        {"night_level", "0", [](const auto& d) { return d.nNightLevel == 0; }},
        {"flap_time", "0", [](const auto& d) { return d.nFlapMs == 1000; }},
        {"period_gap", "45", [](const auto& d) { return d.nPeriodGapMs == 45000; }},
        {"objects", " Person, car,,person ",
         [](const auto& d) {
             return d.aObjects == std::vector<std::string>{"person", "car"};
         }},
        {"object_rate", "0", [](const auto& d) { return d.nObjectRate == 1; }},
        {"object_wait", "900", [](const auto& d) { return d.nObjectWaitMs == 60000; }},
        {"object_format", " SSD", [](const auto& d) { return d.strObjectFormat == "ssd"; }},
    };
    for (const auto& c : cases) {
        CCameraSettings changed = DefaultCamera();
        changed.SetExtension(c.key, c.value);
        EXPECT_TRUE(c.holds(ReadDetectionSettings(changed))) << c.key << "=" << c.value;
    }

    // At night the profile's values that are set replace the camera's own.
    CCameraSettings night = DefaultCamera();
    night.SetExtension("night_level", "3");
    ApplyNightProfile(night, ReadDetectionSettings(night));
    EXPECT_EQ(night.m_nDetectionLevel, 3);
    EXPECT_EQ(night.m_nMarginLevel, DefaultCamera().m_nMarginLevel);
}

// keep_days and quota_mb: a camera without them has no limit and keeps its 63-line file;
// set, they go into the block and read back.
TEST(ExtensionBlock, RetentionKeys) {
    CTempDir dir;
    CCameraSettings s = DefaultCamera();
    EXPECT_EQ(s.ExtensionInt(KeepDaysKey, -1), 0);
    EXPECT_EQ(s.ExtensionInt(QuotaMegabytesKey, -1), 0);
    ASSERT_TRUE(WriteCameraFile(s, dir.File("a.cam")));
    EXPECT_EQ(LineCount(ReadWholeFile(dir.File("a.cam"))), 63u);
    s.SetExtensionInt(KeepDaysKey, 30);
    s.SetExtensionInt(QuotaMegabytesKey, 20000);
    ASSERT_TRUE(WriteCameraFile(s, dir.File("a.cam")));
    EXPECT_EQ(TailAfterLine(ReadWholeFile(dir.File("a.cam")), 63),
              "[ombrelix]\nkeep_days=30\nquota_mb=20000\n");
    CCameraSettings read = DefaultCamera();
    ReadCameraFile(read, dir.File("a.cam"));
    EXPECT_EQ(read.ExtensionInt(KeepDaysKey), 30);
    EXPECT_EQ(read.ExtensionInt(QuotaMegabytesKey), 20000);
}

// A camera made new in the window keeps 30 days and leaves 1000 MB, or a tenth of the
// drive's free space when that is less.
TEST(NewCameraDefaults, SafeStorageLeavesAThousandMegabytesOrATenthOfTheFreeSpace) {
    struct {
        bool bKnown;
        uint64_t nFreeBytes;
        double dLeave;
    } const cases[] = {
        {false, 0, 1000.0},
        {true, 50000000000ull, 1000.0},
        {true, 10000000000ull, 1000.0},
        {true, 5000000000ull, 500.0},
        {true, 0, 0.0},
    };
    for (const auto& c : cases) {
        CCameraSettings s = DefaultCamera();
        FillSafeStorageDefaults(s, c.bKnown, c.nFreeBytes);
        EXPECT_EQ(s.ExtensionInt(KeepDaysKey), 30);
        EXPECT_EQ(s.m_bLeaveFree, 1);
        EXPECT_DOUBLE_EQ(s.m_dLeaveMegabytes, c.dLeave) << c.nFreeBytes;
    }
}
