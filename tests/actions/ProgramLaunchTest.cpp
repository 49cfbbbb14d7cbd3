#include "tests/actions/ActionsTestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The user's program is a real script that records its arguments, one a line, each with
// whether a file of that name is there (relative names resolve in its working folder).
void WriteExistenceRecorder(const std::string& path, const std::string& out) {
    WriteScript(path, "for a in \"$@\"; do if [ -e \"$a\" ]; then echo \"$a yes\"; else echo "
                      "\"$a no\"; fi; done > '" +
                          out + ".part'\nmv '" + out + ".part' '" + out + "'\n");
}

class ProgramLaunchTest : public EngineTest {
protected:
    ProgramLaunchTest() {
        WriteArgumentRecorder(m_dir.File("record.sh"), Record());
        SetText(m_settings.m_szProgram, m_dir.File("record.sh"));
        m_settings.m_bParamBmp = 0;
        m_settings.m_bParamLog = 0;
        m_settings.m_bMotionProcess = 1;
    }

    std::string Record() const { return m_dir.File("args.txt"); }

    std::vector<std::string> RecordedArguments() const {
        EXPECT_TRUE(WaitForFile(Record())) << "the program did not start";
        return Lines(ReadWholeFile(Record()));
    }

    // The starts of the user's program (not of the converter).
    std::vector<std::string> ProgramStarts() const {
        std::vector<std::string> starts;
        for (const auto& [file, arguments] : m_platform.m_programs) {
            if (file == m_settings.m_szProgram) {
                starts.push_back(arguments);
            }
        }
        return starts;
    }
};

// The program gets a name only when its file is there: the pictures the store wrote for
// the event (the JPEG placed with its own event for a program that takes it), the log once
// it exists; each name is one argument, and one beginning with "-" goes as "./NAME". A
// ticked parameter of a format the camera does not store is said once.
TEST_F(ProgramLaunchTest, OnlyNamesOfFilesThatAreThereAreHandedOver) {
    struct CCase {
        const char* szName;
        const char* szPrefix;
        int32_t bSaveBmp, bSaveDib, bSaveJpeg, bStoreLog;
        int32_t bParamBmp, bParamDib, bParamJpg, bParamLog;
        int32_t nKeepFirst;                           // "only keep the first N", 0: no limit
        std::vector<std::vector<std::string>> events; // the arguments of each event
        std::vector<std::string> reports;
    };
    const CCase cases[] = {
        {"DIB stored, BMP and DIB ticked",
         "img",
         0,
         1,
         0,
         0,
         1,
         1,
         0,
         0,
         0,
         {{"img000001-00.dib yes"}, {"img000002-00.dib yes"}},
         {"ombrelix: cam: program parameter left out: PROGRAM: ticked but not stored by the "
          "camera: BMP"}},
        {"every format stored and ticked",
         "img",
         1,
         1,
         1,
         1,
         1,
         1,
         1,
         1,
         0,
         {{"img000001-00.bmp yes", "img000001-00.dib yes", "img000001-00.jpg yes"},
          {"img000002-00.bmp yes", "img000002-00.dib yes", "img000002-00.jpg yes",
           "log00.txt yes"}},
         {}},
        {"a prefix that reads as an option",
         "-rf",
         0,
         1,
         0,
         0,
         0,
         1,
         0,
         0,
         0,
         {{"./-rf000001-00.dib yes"}},
         {}},
        {"a prefix with a blank",
         "my cam",
         0,
         1,
         0,
         0,
         0,
         1,
         0,
         0,
         0,
         {{"my cam000001-00.dib yes"}},
         {}},
        {"retention stopped the second event's files",
         "img",
         0,
         1,
         0,
         0,
         0,
         1,
         0,
         0,
         1,
         {{"img000001-00.dib yes"}, {}},
         {}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.szName);
        CTempDir dir;
        CCurrentDirectory cwd(dir.Path());
        const std::string program = dir.File("record.sh");
        CCameraSettings s = m_settings;
        SetText(s.m_szStoreDir, dir.Path());
        SetText(s.m_szNamePrefix, c.szPrefix);
        SetText(s.m_szProgram, program);
        s.m_bSaveBmp = c.bSaveBmp;
        s.m_bSaveDib = c.bSaveDib;
        s.m_bSaveJpeg = c.bSaveJpeg;
        s.m_bStoreLog = c.bStoreLog;
        s.m_bParamBmp = c.bParamBmp;
        s.m_bParamDib = c.bParamDib;
        s.m_bParamJpg = c.bParamJpg;
        s.m_bParamLog = c.bParamLog;
        s.m_bOnlyKeep = c.nKeepFirst > 0;
        s.m_bKeepFirst = 1;
        s.m_bKeepLast = 0;
        s.m_nKeepCount = c.nKeepFirst;
        CTestPlatform platform;
        CFailureTracker failures(platform, "cam");
        CImageStore store(platform, failures, "cam");
        CProgramLauncher launcher(platform, failures);
        CEventLog log(platform, failures);
        const auto snapshot = std::make_shared<const CCameraSettings>(s);
        for (size_t n = 0; n < c.events.size(); ++n) {
            SCOPED_TRACE(n + 1);
            const std::string out = dir.File("args" + std::to_string(n) + ".txt");
            WriteExistenceRecorder(program, out);
            CEvent event = MakeEvent(ECause::Motion);
            for (IEventAction* action :
                 std::initializer_list<IEventAction*>{&store, &launcher, &log}) {
                action->OnSettings(snapshot);
                action->OnEvent(event);
            }
            ASSERT_TRUE(WaitForFile(out)) << "the program did not start";
            EXPECT_EQ(Lines(ReadWholeFile(out)), c.events[n]);
        }
        store.Close();
        std::vector<std::string> expected;
        for (std::string report : c.reports) {
            report.replace(report.find("PROGRAM"), 7, program);
            expected.push_back(report);
        }
        EXPECT_EQ(platform.Reports(), expected);
    }
}

TEST_F(ProgramLaunchTest, NoParameterFlagsStartTheProgramWithoutArguments) {
    Event();
    EXPECT_EQ(ProgramStarts(), std::vector<std::string>{""});
    EXPECT_TRUE(RecordedArguments().empty());
}

TEST_F(ProgramLaunchTest, ShellCharactersInThePrefixArePlainText) {
    SetText(m_settings.m_szNamePrefix, "a;touch${IFS}pwned;$(touch${IFS}pwned2)`touch${IFS}p3`");
    m_settings.m_bParamDib = 1;
    Event();
    EXPECT_EQ(RecordedArguments(),
              std::vector<std::string>{
                  "a;touch${IFS}pwned;$(touch${IFS}pwned2)`touch${IFS}p3`000001-00.dib"});
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
    EXPECT_FALSE(fs::exists("p3"));
}

TEST_F(ProgramLaunchTest, EmptyProgramIsSkippedAndAWrongOneReportedOnce) {
    // A script that lost its execute bit is there: "Permission denied", not "no such file".
    const std::string plain = m_dir.File("plain.sh");
    WriteWholeFile(plain, "#!/bin/sh\n");
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    for (const std::string& program :
         {std::string(), std::string("/no/such/program"), std::string("/no/such/program"), plain,
          std::string("/bin/true")}) {
        SetText(m_settings.m_szProgram, program);
        m_platform.m_programs.clear();
        Event();
        EXPECT_EQ(ProgramStarts().size(), program.empty() ? 0u : 1u) << program;
    }
    EXPECT_EQ(m_platform.Reports(),
              (std::vector<std::string>{
                  "ombrelix: cam: cannot start program: /no/such/program: No such file or "
                  "directory",
                  "ombrelix: cam: cannot start program: " + plain + ": Permission denied"}));
}

TEST_F(ProgramLaunchTest, EachCauseStartsTheProgramByItsOwnFlag) {
    struct Case {
        ECause cause;
        int32_t motionProcess;
        int32_t scheduleProcess;
        bool started;
    };
    const Case cases[] = {
        {ECause::Motion, 1, 0, true},  {ECause::Motion, 0, 1, false},
        {ECause::Capture, 0, 1, true}, {ECause::Capture, 1, 0, false},
        {ECause::Motion, 2, 2, false},
    };
    SetText(m_settings.m_szProgram, "/bin/true");
    for (const Case& c : cases) {
        m_settings.m_bMotionProcess = c.motionProcess;
        m_settings.m_bScheduleProcess = c.scheduleProcess;
        m_platform.m_programs.clear();
        Event(c.cause);
        EXPECT_EQ(!ProgramStarts().empty(), c.started)
            << int(c.cause) << " " << c.motionProcess << " " << c.scheduleProcess;
    }
}

} // namespace
