#include "platform/WorkerLoop.h"

#include "platform/UniqueFd.h"
#include "tests/support/SteppedClock.h"

#include <atomic>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(WorkerLoopTest, WaitsOnTheClockAndOnTheOwnersStateAndEndAtAStop) {
    CSteppedClock clock;
    CMutex mutex;
    std::condition_variable wake;
    int given = 0; // the owner's state, under mutex
    int paces = 0; // the body's
    int taken = 0; // the body's
    std::condition_variable seen;
    CWorkerLoop loop(clock, mutex, wake);
    ASSERT_TRUE(loop.Start([&] {
        CMutexLock lock(mutex);
        // A paced wait ends when the clock reaches its time, or earlier with work to do.
        while (loop.WaitFor(lock, 1000, [&] { return given > taken; })) {
            if (given > taken) {
                ++taken;
                seen.notify_all();
            } else {
                ++paces;
            }
        }
    }));
    EXPECT_FALSE(loop.Start([] {})); // one thread at a time

    ASSERT_TRUE(clock.AwaitWaiters());
    clock.Step(999);
    ASSERT_TRUE(clock.AwaitWaiters());
    {
        CMutexLock lock(mutex);
        EXPECT_EQ(paces, 0);
        ++given;
    }
    loop.Wake();
    {
        CMutexLock lock(mutex);
        seen.wait(lock.Native(), [&] { return taken == 1; });
    }
    ASSERT_TRUE(clock.AwaitWaiters());
    clock.Step(1000);
    ASSERT_TRUE(clock.AwaitWaiters());
    {
        CMutexLock lock(mutex);
        EXPECT_EQ(taken, 1);
        EXPECT_EQ(paces, 1);
    }
    // The stop ends the wait at once, the clock not stepped.
    loop.Stop();
    EXPECT_FALSE(loop.Running());

    // A stopped loop starts again; an untimed wait ends at a stop as well.
    std::atomic<bool> waited{false};
    ASSERT_TRUE(loop.Start([&] {
        CMutexLock lock(mutex);
        waited = !loop.Wait(lock, [] { return false; });
    }));
    loop.Stop();
    EXPECT_TRUE(waited);
}

TEST(WorkerLoopTest, AStopCallbackEndsABlockingCallElsewhere) {
    CSteppedClock clock;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const CUniqueFd readEnd(ends[0]);
    const CUniqueFd writeEnd(ends[1]);
    std::atomic<bool> woken{false};
    CWorkerLoop loop(clock);
    loop.Start([&] {
        const std::stop_callback wake(loop.StopToken(), [&] {
            const char byte = 0;
            EXPECT_EQ(::write(writeEnd.Get(), &byte, 1), 1);
        });
        char byte = 0;
        woken = ::read(readEnd.Get(), &byte, 1) == 1 && loop.Stopping();
    });
    loop.RequestStop();
    loop.Stop();
    EXPECT_TRUE(woken);
}
