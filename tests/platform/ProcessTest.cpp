#include "platform/Process.h"

#include "tests/TempDir.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sys/wait.h>

namespace {

// Generous: only a program that is never reported runs into it.
constexpr auto ReportBound = std::chrono::seconds(20);

CProcessEnd RunShell(const std::string& script, size_t limit, const std::string& folder = {}) {
    CProcess process("/bin/sh", {"-c", script});
    process.CaptureOutput(limit);
    process.SetFolder(folder);
    EXPECT_TRUE(process.Start()) << script;
    return process.Wait();
}

} // namespace

TEST(ProcessTest, EveryChildIsReportedOnceWithItsOwnStatus) {
    std::mutex mutex;
    std::condition_variable reported;
    std::map<int, int> statuses; // child -> wait status
    std::map<int, int> reports;
    constexpr int Children = 48;
    for (int i = 0; i < Children; ++i) {
        // Every third ends by a signal, the others with their own exit status.
        const std::string script = i % 3 == 2 ? "kill -TERM $$" : "exit " + std::to_string(i);
        CProcess process("/bin/sh", {"-c", script});
        process.OnExit([&, i](const CProcessEnd& end) {
            std::lock_guard lock(mutex);
            statuses[i] = end.nStatus;
            ++reports[i];
            reported.notify_all();
        });
        ASSERT_TRUE(process.Start());
        // The object goes at once: the report still comes.
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(reported.wait_for(lock, ReportBound, [&] { return reports.size() == Children; }));
    for (int i = 0; i < Children; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reports[i], 1);
        if (i % 3 == 2) {
            ASSERT_TRUE(WIFSIGNALED(statuses[i]));
            EXPECT_EQ(WTERMSIG(statuses[i]), SIGTERM);
        } else {
            ASSERT_TRUE(WIFEXITED(statuses[i]));
            EXPECT_EQ(WEXITSTATUS(statuses[i]), i);
        }
    }
    EXPECT_FALSE(ExitedCleanly(statuses[1]));
    EXPECT_TRUE(ExitedCleanly(statuses[0]));
}

TEST(ProcessTest, CapturedOutputIsBoundedAndNeverHoldsTheProgram) {
    CTempDir dir;
    // More than a pipe holds: the program must not block on it, and only the bound is kept.
    const CProcessEnd end =
        RunShell("pwd; head -c 300000 /dev/zero | tr '\\0' x; exit 7", 1000, dir.Path());
    ASSERT_TRUE(WIFEXITED(end.nStatus));
    EXPECT_EQ(WEXITSTATUS(end.nStatus), 7);
    ASSERT_EQ(end.strOutput.size(), 1000u);
    EXPECT_EQ(end.strOutput.substr(0, dir.Path().size() + 1), dir.Path() + "\n");
    EXPECT_EQ(end.strOutput.back(), 'x');

    // A program that leaves a child of its own holding the pipe is reported when it ends.
    const auto start = std::chrono::steady_clock::now();
    const CProcessEnd left = RunShell("sleep 30 & echo $!", 64);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(ExitedCleanly(left.nStatus));
    const int grandchild = std::atoi(left.strOutput.c_str());
    ASSERT_GT(grandchild, 0);
    ::kill(grandchild, SIGKILL);
}

TEST(ProcessTest, WhatCannotStartSaysWhy) {
    CProcess missing("/nonexistent/program", {});
    errno = 0;
    EXPECT_FALSE(missing.Start());
    EXPECT_EQ(errno, ENOENT);

    CProcess nowhere("/bin/true", {});
    nowhere.SetFolder("/nonexistent/folder");
    EXPECT_FALSE(nowhere.Start());
    EXPECT_EQ(nowhere.Wait().nStatus, -1);
}
