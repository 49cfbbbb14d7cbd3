#include "camera/CameraFile.h"

#include "tests/TempDir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <vector>

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, const char* end = "\n") {
    std::string text;
    for (const std::string& line : lines) {
        text += line + end;
    }
    return text;
}

// A record with a distinct value in every field, so a swapped line shows.
CCameraSettings DistinctRecord() {
    CCameraSettings s;
    FillNewCameraDefaults(s, "/srv/cam");
    int32_t next = 1000;
    for (int32_t* field : {&s.m_nVideoSource,      &s.m_bImageSegmentation,
                           &s.m_bDstAlgorithm,     &s.m_bVonDegnerAlgorithm,
                           &s.m_nMarginLevel,      &s.m_bStoreLog,
                           &s.m_bKeepFirst,        &s.m_bKeepLast,
                           &s.m_bSaveDib,          &s.m_bSaveBmp,
                           &s.m_bSaveJpeg,         &s.m_bLeaveFree,
                           &s.m_bOnlyKeep,         &s.m_nKeepCount,
                           &s.m_bMotionDetection,  &s.m_bSchedule,
                           &s.m_bMotionFtp,        &s.m_bMotionStore,
                           &s.m_bScheduleStore,    &s.m_bScheduleFtp,
                           &s.m_bMotionEmail,      &s.m_bScheduleEmail,
                           &s.m_bMotionProcess,    &s.m_bScheduleProcess,
                           &s.m_nDetectionLevel,   &s.m_nCaptureFrequency,
                           &s.m_bBlackWhite,       &s.m_bParamBmp,
                           &s.m_bParamDib,         &s.m_bParamJpg,
                           &s.m_bParamLog,         &s.m_bLogTimeDate,
                           &s.m_bLogCameraNumber,  &s.m_bLogDetectionColor,
                           &s.m_bLogHtml,          &s.m_bLogTxt,
                           &s.m_bLogSequence,      &s.m_bLogDetectionPosition,
                           &s.m_bLogCause,         &s.m_nWindowX0,
                           &s.m_nWindowY0,         &s.m_nWindowX1,
                           &s.m_nWindowY1,         &s.m_nRedPercent,
                           &s.m_nGreenPercent,     &s.m_nBluePercent,
                           &s.m_nIntensityPercent, &s.m_bFtpAnonymous,
                           &s.m_bFtpUserName}) {
        *field = next++;
    }
    s.m_nVideoSource = -7;
    s.m_dLeaveMegabytes = 12.25;
    s.m_dDetectionTime = 0.75;
    SetText(s.m_szStoreDir, "/srv/cam dir/");
    SetText(s.m_szNamePrefix, " pre fix ");
    SetText(s.m_szProgram, "/usr/bin/viewer");
    SetText(s.m_szFtpServer, "ftp://host.test");
    SetText(s.m_szFtpDir, "/up");
    SetText(s.m_szFtpUser, "user");
    SetText(s.m_szFtpPassword, "secret");
    SetText(s.m_szMailFrom, "a@b.test");
    SetText(s.m_szMailSubject, "subject");
    SetText(s.m_szMailTo, "c@d.test;e@f.test");
    SetText(s.m_szMailCc, "");
    s.m_schedule = {{100, 200}, {-5, 5}, {2147483647, -2147483647 - 1}};
    return s;
}

void ExpectSameRecord(const CCameraSettings& a, const CCameraSettings& b) {
    // Every field is compared through the file text, which holds them all.
    CTempDir dir;
    ASSERT_TRUE(WriteCameraFile(a, dir.File("a.cam")));
    ASSERT_TRUE(WriteCameraFile(b, dir.File("b.cam")));
    EXPECT_EQ(ReadWholeFile(dir.File("a.cam")), ReadWholeFile(dir.File("b.cam")));
    EXPECT_EQ(a.m_schedule, b.m_schedule);
}

} // namespace

TEST(CameraSettings, NewCameraDefaults) {
    CCameraSettings s;
    FillNewCameraDefaults(s, "/home/u");
    EXPECT_EQ(s.m_nVideoSource, -999);
    EXPECT_EQ(std::string(s.m_szStoreDir), "/home/u/");
    EXPECT_EQ(std::string(s.m_szNamePrefix), "img");
    EXPECT_EQ(std::string(s.m_szFtpDir), "/images");
    EXPECT_EQ(std::string(s.m_szMailSubject), "ombrelix update");
    EXPECT_DOUBLE_EQ(s.m_dLeaveMegabytes, 5.0);
    EXPECT_DOUBLE_EQ(s.m_dDetectionTime, 0.5);
    EXPECT_EQ(s.m_nKeepCount, 200);
    EXPECT_EQ(s.m_nCaptureFrequency, 60);
    EXPECT_TRUE(s.m_schedule.empty());

    // A drive root gives a doubled separator, kept as it is.
    FillNewCameraDefaults(s, "/");
    EXPECT_EQ(std::string(s.m_szStoreDir), "//");
}

TEST(CameraFile, DefaultFileHasSixtyThreeLinesInFileOrder) {
    CTempDir dir;
    CCameraSettings s;
    FillNewCameraDefaults(s, "/home/u");
    s.m_nWindowX0 = 15;
    s.m_nWindowY0 = 15;
    s.m_nWindowX1 = 610;
    s.m_nWindowY1 = 450;
    ASSERT_TRUE(WriteCameraFile(s, dir.File("new.cam")));
    const std::string expected = JoinLines({
        "0",
        "1",
        "0",
        "1",
        "1",
        "0",
        "1",
        "0",
        "0",
        "/home/u/",
        "img",
        "0",
        "0",
        "200",
        "1",
        "0",
        "0",
        "1",
        "0",
        "0",
        "1",
        "0",
        "0",
        "0",
        "10",
        "60",
        "",
        "1",
        "0",
        "0",
        "1",
        "1",
        "1",
        "0",
        "0",
        "1",
        "0",
        "0",
        "1",
        "15",
        "15",
        "610",
        "450",
        "100",
        "100",
        "100",
        "100",
        DefaultFtpServer,
        "/images",
        "",
        "",
        DefaultMailFrom,
        "ombrelix update",
        DefaultMailTo,
        "",
        "1",
        "0",
        "5.000000",
        "0.500000",
        "-999",
        "0",
        "10",
        "0",
    });
    EXPECT_EQ(ReadWholeFile(dir.File("new.cam")), expected);
}

TEST(CameraFile, RoundTripIntoAnotherRecord) {
    CTempDir dir;
    const CCameraSettings written = DistinctRecord();
    ASSERT_TRUE(WriteCameraFile(written, dir.File("x.cam")));
    CCameraSettings read;
    FillNewCameraDefaults(read, "/elsewhere");
    read.m_schedule = {{1, 2}};
    ASSERT_TRUE(ReadCameraFile(read, dir.File("x.cam")));
    ExpectSameRecord(written, read);
    EXPECT_EQ(read.m_nVideoSource, -7);
    EXPECT_EQ(std::string(read.m_szNamePrefix), " pre fix ");
    EXPECT_EQ(std::string(read.m_szMailCc), "");
    EXPECT_DOUBLE_EQ(read.m_dLeaveMegabytes, 12.25);
}

TEST(CameraFile, ReadsCrLfAndLfAlike) {
    CTempDir dir;
    const CCameraSettings written = DistinctRecord();
    ASSERT_TRUE(WriteCameraFile(written, dir.File("lf.cam")));
    const auto lines = SplitLines(ReadWholeFile(dir.File("lf.cam")));
    WriteWholeFile(dir.File("crlf.cam"), JoinLines(lines, "\r\n"));
    CCameraSettings read;
    ASSERT_TRUE(ReadCameraFile(read, dir.File("crlf.cam")));
    ExpectSameRecord(written, read);
}

TEST(CameraFile, StringLengthLimit) {
    CTempDir dir;
    for (const char* end : {"\n", "\r\n"}) {
        CCameraSettings s = DistinctRecord();
        SetText(s.m_szStoreDir, std::string(198, 'd'));
        ASSERT_TRUE(WriteCameraFile(s, dir.File("long.cam")));
        WriteWholeFile(dir.File("long.cam"),
                       JoinLines(SplitLines(ReadWholeFile(dir.File("long.cam"))), end));
        CCameraSettings back;
        ASSERT_TRUE(ReadCameraFile(back, dir.File("long.cam")));
        ExpectSameRecord(s, back);
    }

    // SetText keeps 198 characters; a field filled past that, or holding a line break, is
    // cut on writing, so no later line moves.
    CCameraSettings s = DistinctRecord();
    SetText(s.m_szStoreDir, std::string(300, 'd'));
    EXPECT_EQ(std::string(s.m_szStoreDir), std::string(198, 'd'));
    std::memset(s.m_szFtpDir, 'f', 199);
    SetText(s.m_szProgram, "/bin/tool\nsecond line");
    ASSERT_TRUE(WriteCameraFile(s, dir.File("long.cam")));
    CCameraSettings back;
    ASSERT_TRUE(ReadCameraFile(back, dir.File("long.cam")));
    EXPECT_EQ(std::string(back.m_szFtpDir), std::string(198, 'f'));
    EXPECT_EQ(std::string(back.m_szProgram), "/bin/tool");
    EXPECT_EQ(std::string(back.m_szFtpUser), "user");
    EXPECT_EQ(back.m_nVideoSource, -7);
    EXPECT_EQ(back.m_schedule, s.m_schedule);

    // A hand-made 199-character line takes two line reads: every later value comes one
    // line late.
    auto lines = SplitLines(ReadWholeFile(dir.File("long.cam")));
    lines[9] = std::string(199, 'd');
    WriteWholeFile(dir.File("hand.cam"), JoinLines(lines));
    CCameraSettings shifted = DistinctRecord();
    ASSERT_TRUE(ReadCameraFile(shifted, dir.File("hand.cam")));
    EXPECT_EQ(std::string(shifted.m_szStoreDir), std::string(199, 'd'));
    EXPECT_EQ(std::string(shifted.m_szNamePrefix), ""); // the rest of line 10
    EXPECT_EQ(shifted.m_bLeaveFree, 0);                 // read line 11 ("pre fix")
    EXPECT_EQ(shifted.m_bOnlyKeep, s.m_bLeaveFree);     // read line 12
}

TEST(CameraFile, RealsNeverOutgrowALine) {
    CTempDir dir;
    for (const double value : {1e300, -1e300, 1e190, 123456.5, 0.5}) {
        CCameraSettings s = DistinctRecord();
        s.m_dLeaveMegabytes = value;
        ASSERT_TRUE(WriteCameraFile(s, dir.File("real.cam")));
        const auto lines = SplitLines(ReadWholeFile(dir.File("real.cam")));
        EXPECT_LE(lines[57].size(), size_t(MaxTextLength)) << value;
        CCameraSettings back;
        ASSERT_TRUE(ReadCameraFile(back, dir.File("real.cam")));
        EXPECT_DOUBLE_EQ(back.m_dLeaveMegabytes, value);
        EXPECT_DOUBLE_EQ(back.m_dDetectionTime, s.m_dDetectionTime); // the next line
    }
}

struct ShortFileCase {
    const char* name;
    std::vector<std::string> lines;
};

TEST(CameraFile, ShortFilesAndOddLines) {
    CTempDir dir;
    const CCameraSettings full = DistinctRecord();
    ASSERT_TRUE(WriteCameraFile(full, dir.File("full.cam")));
    const auto fullLines = SplitLines(ReadWholeFile(dir.File("full.cam")));

    // Truncated after line 30: later numbers become 0, later strings keep their value.
    {
        WriteWholeFile(dir.File("short.cam"),
                       JoinLines({fullLines.begin(), fullLines.begin() + 30}));
        CCameraSettings s;
        FillNewCameraDefaults(s, "/before");
        s.m_schedule = {{1, 2}};
        CCameraFileNote note;
        ASSERT_TRUE(ReadCameraFile(s, dir.File("short.cam"), &note));
        EXPECT_EQ(note.Text("short.cam"),
                  "camera file ends at line 30; later settings are 0: short.cam");
        EXPECT_EQ(s.m_bParamJpg, full.m_bParamJpg); // line 30
        EXPECT_EQ(std::string(s.m_szProgram), std::string(full.m_szProgram));
        EXPECT_EQ(s.m_bParamLog, 0);
        EXPECT_EQ(s.m_nWindowX1, 0);
        EXPECT_EQ(s.m_nVideoSource, 0);
        EXPECT_EQ(s.m_dLeaveMegabytes, 0.0);
        EXPECT_EQ(s.m_dDetectionTime, 0.0);
        EXPECT_EQ(std::string(s.m_szFtpDir), "/images");
        EXPECT_EQ(std::string(s.m_szMailTo), DefaultMailTo);
        EXPECT_TRUE(s.m_schedule.empty());
    }

    // The count promises two periods, the file holds one.
    {
        auto lines = std::vector<std::string>(fullLines.begin(), fullLines.begin() + 62);
        lines.insert(lines.end(), {"2", "10", "20"});
        WriteWholeFile(dir.File("promise.cam"), JoinLines(lines));
        CCameraSettings s;
        ASSERT_TRUE(ReadCameraFile(s, dir.File("promise.cam")));
        EXPECT_EQ(s.m_schedule, (std::list<CapturePeriod>{{10, 20}, {0, 0}}));
    }

    // Integer lines: blanks, a sign, digits up to the first other character.
    struct {
        const char* line;
        int32_t value;
    } const integers[] = {
        {"  42abc", 42},
        {"abc", 0},
        {"", 0},
        {"-999", -999},
        {"+7", 7},
        {"\t 12 34", 12},
        {"- 5", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {"2147483648", 2147483647},
    };
    for (const auto& c : integers) {
        auto lines = std::vector<std::string>(fullLines.begin(), fullLines.begin() + 62);
        lines[59] = c.line; // line 60: the video source
        WriteWholeFile(dir.File("int.cam"), JoinLines(lines));
        CCameraSettings s;
        ASSERT_TRUE(ReadCameraFile(s, dir.File("int.cam")));
        EXPECT_EQ(s.m_nVideoSource, c.value) << '"' << c.line << '"';
    }
}

// A file of something else never starts as a camera of defaults: refused with the line
// that shows it, the record left as it was. A file with a number among its first lines is
// a camera file and read by the usual rules, a short one with a note.
// A naming prefix that would lead out of the store folder is read with "_" in place of each
// "/" and of a whole "." or "..", and the reader says so; any other prefix is read as it is.
TEST(CameraFile, PrefixLeadingOutOfTheStoreFolderIsReadInsideItAndSaidSo) {
    CTempDir dir;
    struct CCase {
        const char* szWritten;
        const char* szRead;
    };
    const CCase cases[] = {
        {"../../escaped", ".._.._escaped"},
        {"a/b", "a_b"},
        {"/abs", "_abs"},
        {".", "_"},
        {"..", "_"},
        {"..cam", "..cam"},
        {".hidden", ".hidden"},
        {"img", "img"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.szWritten);
        CCameraSettings written;
        FillNewCameraDefaults(written, dir.Path());
        SetText(written.m_szNamePrefix, c.szWritten);
        ASSERT_TRUE(WriteCameraFile(written, dir.File("prefix.cam")));
        CCameraSettings read;
        CCameraFileNote note;
        ASSERT_TRUE(ReadCameraFile(read, dir.File("prefix.cam"), &note));
        EXPECT_STREQ(read.m_szNamePrefix, c.szRead);
        EXPECT_EQ(note.strPrefixChange, std::strcmp(c.szWritten, c.szRead) == 0
                                            ? std::string()
                                            : "\"" + std::string(c.szWritten) +
                                                  "\" would leave the store folder, read as \"" +
                                                  c.szRead + "\"");
    }
}

TEST(CameraFile, AFileThatIsNotACameraFileIsRefusedWithTheReason) {
    CTempDir dir;
    const std::string path = dir.File("bad.cam");
    const std::string text11 = JoinLines(std::vector<std::string>(11, "text"));
    struct {
        std::string content;
        std::string text; // the note's text for path "bad.cam"; "" for none
        bool read;
    } const cases[] = {
        {"", "not a camera file: bad.cam: the file is empty", false},
        {"garbage\n", "not a camera file: bad.cam: line 1: \"garbage\"", false},
        {"\n \t\n  hello\r\nworld\n", "not a camera file: bad.cam: line 3: \"  hello\"", false},
        {"\x1b]0;title\x07\n", "not a camera file: bad.cam: line 1: \"\\x1b]0;title\\x07\"", false},
        {std::string(300, 'x'),
         "not a camera file: bad.cam: line 1: \"" + std::string(QuotedTextMax, 'x') + "...\"",
         false},
        {"\n\n\n", "not a camera file: bad.cam: line 1: \"\"", false},
        {text11 + "1\n", "not a camera file: bad.cam: line 1: \"text\"", false},
        {"  -999\n", "camera file ends at line 1; later settings are 0: bad.cam", true},
        {"+\n", "camera file ends at line 1; later settings are 0: bad.cam", true},
        {JoinLines(std::vector<std::string>(10, "text")) + " \t7\n",
         "camera file ends at line 11; later settings are 0: bad.cam", true},
        {JoinLines(std::vector<std::string>(62, "1")), "", true},
    };
    for (const auto& c : cases) {
        WriteWholeFile(path, c.content);
        CCameraSettings s = DistinctRecord();
        CCameraFileNote note;
        EXPECT_EQ(ReadCameraFile(s, path, &note), c.read) << c.text;
        EXPECT_EQ(note.eKind == CCameraFileNote::EKind::None ? "" : note.Text("bad.cam"), c.text);
        if (!c.read) {
            ExpectSameRecord(s, DistinctRecord());
        }
    }
}

TEST(CameraFile, UnopenableFilesChangeNothing) {
    CTempDir dir;
    CCameraSettings s = DistinctRecord();
    EXPECT_FALSE(ReadCameraFile(s, dir.File("missing.cam")));
    EXPECT_EQ(s.m_nVideoSource, -7);
    EXPECT_FALSE(WriteCameraFile(s, dir.File("no/such/dir.cam")));
}

TEST(CameraFile, OwnerOnlyPermissions) {
    CTempDir dir;
    const mode_t oldMask = ::umask(0);
    CCameraSettings s = DistinctRecord();
    ASSERT_TRUE(WriteCameraFile(s, dir.File("p.cam")));
    struct stat info {};
    ASSERT_EQ(::stat(dir.File("p.cam").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // It holds the FTP password: a file others could read becomes the owner's alone.
    for (const mode_t mode : {0644, 0640, 0666}) {
        ::chmod(dir.File("p.cam").c_str(), mode);
        ASSERT_TRUE(WriteCameraFile(s, dir.File("p.cam")));
        ASSERT_EQ(::stat(dir.File("p.cam").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << std::oct << mode;
    }
    ::umask(oldMask);
}

TEST(CameraFile, SurvivesMalformedFiles) {
    CTempDir dir;
    std::mt19937 random(1234);
    const auto byte = [&] { return static_cast<char>(random() & 0xFF); };
    const std::string path = dir.File("bad.cam");
    std::vector<std::string> cases = {
        std::string(3 * 1024 * 1024, 'x'),
        std::string(100000, '\n'),
        std::string(1000, '\0'),
        std::string(62, '\n') + "2000000000\n",
        std::string(62, '\n') + "-5\n1\n2\n",
        std::string(62, '\n') + "99999999999999999999\n",
        std::string("\r\r\r\n\r"),
    };
    for (int k = 0; k < 200; ++k) {
        std::string text;
        const size_t length = random() % 4000;
        for (size_t i = 0; i < length; ++i) {
            const unsigned pick = random() % 8;
            text += pick == 0 ? '\n' : pick == 1 ? '\r' : pick == 2 ? '7' : byte();
        }
        cases.push_back(text);
    }
    for (const std::string& text : cases) {
        WriteWholeFile(path, text);
        CCameraSettings s;
        FillNewCameraDefaults(s, "/x");
        CCameraFileNote note;
        if (!ReadCameraFile(s, path, &note)) {
            // Refused whole: the record is as it was.
            EXPECT_EQ(note.eKind, CCameraFileNote::EKind::NotACameraFile);
            CCameraSettings defaults;
            FillNewCameraDefaults(defaults, "/x");
            ExpectSameRecord(s, defaults);
            continue;
        }
        EXPECT_LE(s.m_schedule.size(), static_cast<size_t>(MaxMissingPeriods) + text.size() / 4);
        for (const char* text : {s.m_szStoreDir, s.m_szProgram, s.m_szMailCc}) {
            EXPECT_LT(strnlen(text, TextSize), static_cast<size_t>(TextSize));
        }
    }
}
