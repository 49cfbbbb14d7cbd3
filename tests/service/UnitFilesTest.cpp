#include "tests/TempDir.h"
#include "tests/app/RunCommand.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <utility>

namespace {

namespace fs = std::filesystem;

// The installed units name the installed program and pass systemd's own check. User
// mode needs a user manager, so the check runs in system mode, on an instance of the
// template.
TEST(UnitFilesTest, InstalledUnitsVerify) {
    CTempDir root;
    const std::string prefix = root.File("usr");
    const CCommandRun install =
        RunCommand(std::string(OMBRELIX_CMAKE " --install " OMBRELIX_BINARY_DIR " --prefix '") +
                   prefix + "' 2>&1");
    ASSERT_EQ(install.nExitCode, 0) << install.strOutput;

    const std::string units = prefix + "/lib/systemd/user/";
    const std::string instance = units + "ombrelix@front.service";
    fs::copy_file(units + "ombrelix@.service", instance);
    const std::string cameras = units + "ombrelix-cameras.service";
    // Each names its process, so each has its own availability on an MQTT broker.
    const std::pair<std::string, std::string> starts[] = {
        {instance, "--instance %i "},
        {cameras, "--instance cameras "},
    };
    for (const auto& [unit, instanceOption] : starts) {
        EXPECT_NE(ReadWholeFile(unit).find("ExecStart=" + prefix + "/bin/ombrelix --headless " +
                                           instanceOption),
                  std::string::npos)
            << ReadWholeFile(unit);
    }
    const CCommandRun verify =
        RunCommand("systemd-analyze verify '" + instance + "' '" + cameras + "' 2>&1");
    EXPECT_EQ(verify.nExitCode, 0) << verify.strOutput;
    EXPECT_EQ(verify.strOutput, "") << "no complaint about the units";
}

} // namespace
