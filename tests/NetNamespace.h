#pragma once

#include "tests/TempDir.h"
#include "tests/TestProcess.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

// Tests that send to the network's multicast group run in a user and network namespace of
// their own: only its loopback, which carries 239.0.0.0/8, so the probe reaches the test's
// own camera and nothing of the machine (whose routes are never changed). The test program
// runs again inside one, with only the current test, and its outcome is this test's:
//
//     if (!InTestNamespace()) {
//         RunInTestNamespace();
//         return;
//     }
//     ... the test, inside ...

constexpr const char* TestNamespaceVariable = "OMBRELIX_TEST_NETNS";

inline bool InTestNamespace() {
    return std::getenv(TestNamespaceVariable) != nullptr;
}

// Runs the current test inside a new namespace; skips it when the machine cannot make one.
inline void RunInTestNamespace() {
    constexpr const char* Unshare = "/usr/bin/unshare";
    CTempDir folder;
    const std::string log = folder.File("namespace.log");
    if (CTestProcess::Run({Unshare, "-rn", "/bin/true"}, log) != 0) {
        GTEST_SKIP() << "cannot make a user and network namespace (unshare -rn): "
                     << ReadWholeFile(log);
    }
    const testing::TestInfo* pInfo = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + pInfo->test_suite_name() + "." + pInfo->name();
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string script =
        "PATH=/usr/sbin:/sbin:$PATH; ip link set lo up && ip route add 239.0.0.0/8 dev lo && "
        "exec env " +
        std::string(TestNamespaceVariable) + "=1 \"$@\"";
    const int status =
        CTestProcess::Run({Unshare, "-rn", "/bin/sh", "-c", script, "sh", program, filter}, log);
    const std::string output = ReadWholeFile(log);
    if (status != 0) {
        ADD_FAILURE() << "inside the namespace:\n" << output;
    } else if (output.find("[  SKIPPED ]") != std::string::npos) {
        GTEST_SKIP() << "skipped inside the namespace:\n" << output;
    } else if (output.find("[  PASSED  ] 1 test") == std::string::npos) {
        ADD_FAILURE() << "the test did not run inside the namespace:\n" << output;
    }
}
