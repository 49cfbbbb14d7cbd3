#include "tests/actions/ActionsTestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The user's program is a real script that records its arguments.
class ProgramLaunchTest : public EngineTest {
protected:
    ProgramLaunchTest() {
        WriteArgumentRecorder(m_dir.File("record.sh"), Record());
        SetText(m_settings.m_szProgram, m_dir.File("record.sh"));
        m_settings.m_bParamBmp = 0;
        m_settings.m_bParamLog = 0;
        m_settings.m_bMotionProcess = 1;
    }

    // The launcher alone, for an event numbered sequence.
    void Launch(int32_t sequence) {
        CEvent event = MakeEvent(ECause::Motion);
        event.nSequence = sequence;
        m_launcher.OnSettings(std::make_shared<const CCameraSettings>(m_settings));
        m_launcher.OnEvent(event);
    }

    std::string Record() const { return m_dir.File("args.txt"); }

    std::vector<std::string> RecordedArguments() const {
        EXPECT_TRUE(WaitForFile(Record())) << "the program did not start";
        return Lines(ReadWholeFile(Record()));
    }
};

TEST_F(ProgramLaunchTest, ParametersInFixedOrderEachFollowedByABlank) {
    m_settings.m_bParamBmp = 1;
    m_settings.m_bParamDib = 1;
    m_settings.m_bParamJpg = 1;
    m_settings.m_bParamLog = 1;
    Launch(12);
    ASSERT_EQ(m_platform.m_starts.size(), 1u);
    EXPECT_EQ(m_platform.m_starts[0].first, m_dir.File("record.sh"));
    EXPECT_EQ(m_platform.m_starts[0].second,
              "img000012-00.bmp img000012-00.dib img000012-00.jpg log00.txt ");
    EXPECT_EQ(RecordedArguments(), (std::vector<std::string>{"img000012-00.bmp", "img000012-00.dib",
                                                             "img000012-00.jpg", "log00.txt"}));
}

TEST_F(ProgramLaunchTest, NoParameterFlagsStartTheProgramWithoutArguments) {
    Launch(1);
    ASSERT_EQ(m_platform.m_starts.size(), 1u);
    EXPECT_EQ(m_platform.m_starts[0].second, "");
    EXPECT_TRUE(RecordedArguments().empty());
}

TEST_F(ProgramLaunchTest, ShellCharactersInThePrefixArePlainText) {
    SetText(m_settings.m_szNamePrefix, "a;touch${IFS}pwned;$(touch${IFS}pwned2)`touch${IFS}p3`");
    m_settings.m_bParamDib = 1;
    Launch(3);
    EXPECT_EQ(RecordedArguments(),
              std::vector<std::string>{
                  "a;touch${IFS}pwned;$(touch${IFS}pwned2)`touch${IFS}p3`000003-00.dib"});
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
        m_platform.m_starts.clear();
        Launch(1);
        EXPECT_EQ(m_platform.m_starts.size(), program.empty() ? 0u : 1u) << program;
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
        m_platform.m_starts.clear();
        Event(c.cause);
        EXPECT_EQ(!m_platform.m_starts.empty(), c.started)
            << int(c.cause) << " " << c.motionProcess << " " << c.scheduleProcess;
    }
}

TEST_F(ProgramLaunchTest, ProgramStartsWhenNoFileIsWritten) {
    m_settings.m_bMotionProcess = 1;
    m_settings.m_bParamDib = 1;
    m_settings.m_bOnlyKeep = 1;
    m_settings.m_bKeepFirst = 1;
    m_settings.m_nKeepCount = 1;
    WriteWholeFile(m_dir.File("img000001-00.dib"), "the one image to keep");
    Event(ECause::Motion);
    EXPECT_FALSE(fs::exists(m_dir.File("img000002-00.dib")));
    EXPECT_EQ(RecordedArguments(), std::vector<std::string>{"img000002-00.dib"});
}

} // namespace
