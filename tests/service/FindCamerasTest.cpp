#include "tests/NetNamespace.h"
#include "tests/PythonServer.h"
#include "tests/service/HeadlessTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace headless_test;

// The program's exit status and what it printed on standard output and standard error.
struct CFindRun {
    int nStatus = -1;
    std::string strOut;
    std::string strErr;
};

CFindRun FindCameras(const CTempDir& dir) {
    const std::string out = dir.File("out.txt");
    const std::string err = dir.File("err.txt");
    CFindRun run;
    run.nStatus = CTestProcess::Run(
        {"/bin/sh", "-c", std::string(Program) + " --find-cameras > " + out + " 2> " + err},
        dir.File("sh.txt"));
    run.strOut = ReadWholeFile(out);
    run.strErr = ReadWholeFile(err);
    return run;
}

TEST(FindCamerasTest, PrintsTheCamerasThatAnswerOrSaysNoneDid) {
    if (!InTestNamespace()) {
        RunInTestNamespace();
        return;
    }
    CTempDir dir;
    const CFindRun silence = FindCameras(dir);
    EXPECT_EQ(silence.nStatus, 1);
    EXPECT_EQ(silence.strOut, "");
    EXPECT_EQ(silence.strErr, "ombrelix: no camera answered within 3 s\n");

    CPythonServer device;
    device.Start("onvif_device.py", {"admin", "secret", "--discovery"});
    ASSERT_EQ(device.State(), CPythonServer::Status::Running);
    const CFindRun found = FindCameras(dir);
    EXPECT_EQ(found.nStatus, 0) << found.strErr;
    EXPECT_EQ(found.strOut, "127.0.0.1\tPorch camera\tAcme\tIPC-1\thttp://127.0.0.1:" +
                                std::to_string(device.Port()) + "/onvif/device_service\n");
}

} // namespace
