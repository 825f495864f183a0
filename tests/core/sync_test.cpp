#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "core/qor_timer.h"
#include "core/sync.h"

namespace {

TEST(CQorThread, LockReturnsOnceTheWorkerHasEnded) {
    EXPECT_THROW(CQorThread(nullptr), std::invalid_argument);

    CEvent stop;
    auto worker = std::make_unique<CThread>();
    ASSERT_TRUE(worker->Start([&] {
        stop.Wait();
        return DWORD(3);
    }));
    CQorThread handle(worker.get());
    EXPECT_FALSE(handle.Lock(0));
    stop.Set();
    EXPECT_TRUE(handle.Lock(INFINITE));
    EXPECT_EQ(worker->ExitCode(), 3u);
    EXPECT_TRUE(handle.Unlock());
    EXPECT_STREQ(CQorThread::GetRuntimeClassName(), "CQorThread");
}

TEST(CQorThread, StopAndJoinEndsAWorkerBlockedInAWait) {
    CEvent stop, never;
    std::atomic<bool> waiting{false};
    std::atomic<int> woken{-5};
    auto worker = std::make_unique<CThread>();
    ASSERT_TRUE(worker->Start([&] {
        waiting = true;
        woken = WaitForAny({&never, &stop}, INFINITE);
        return DWORD(0);
    }));
    while (!waiting) std::this_thread::yield();
    CQorThread::StopAndJoin(stop, worker);
    EXPECT_EQ(worker, nullptr);
    EXPECT_EQ(woken.load(), 1);

    std::unique_ptr<CThread> none;
    CQorThread::StopAndJoin(stop, none);  // nothing to stop
}

TEST(CQorCriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CQorCriticalSection cs;
    auto otherThreadGets = [&cs] {
        std::atomic<int> got{-1};
        CThread t;
        t.Start([&] {
            const bool ok = cs.TryLock();
            if (ok) cs.Unlock();
            got = ok;
            return DWORD(0);
        });
        t.Join();
        return got.load() == 1;
    };
    {
        CQorCriticalSectionLock outer(cs);
        CQorCriticalSectionLock inner(&cs);  // the same thread takes it again
        EXPECT_FALSE(otherThreadGets());
    }
    EXPECT_TRUE(otherThreadGets());
    cs.Lock();
    cs.Lock();
    cs.Unlock();
    EXPECT_FALSE(otherThreadGets());
    cs.Unlock();
    EXPECT_TRUE(otherThreadGets());
}

// ---- countdown timer, ticked by the test ----

struct TimerFixture : ::testing::Test {
    CQorTimer timer{CQorTimer::Ticking::Manual};
    CEvent first, second, third;
    CEvent* events[3] = {&first, &second, &third};

    std::vector<LONG> Left() {
        std::vector<LONG> out;
        // Acknowledging a slot beyond the slots only reports.
        timer.Acknowledge(out, 99);
        return out;
    }
};

TEST_F(TimerFixture, PositiveAndNegativeCountdownsFireOnTheirTick) {
    first.Set();  // SetTimers resets every event
    timer.SetTimers({250, -150, 0}, events);
    EXPECT_FALSE(first.IsSet());

    timer.Tick();
    EXPECT_EQ(Left(), (std::vector<LONG>{150, -50, 0}));
    EXPECT_FALSE(first.IsSet() || second.IsSet());
    timer.Tick();
    EXPECT_FALSE(first.IsSet());
    EXPECT_TRUE(second.IsSet());
    timer.Tick();
    EXPECT_TRUE(first.IsSet());
    EXPECT_EQ(Left(), (std::vector<LONG>{0, 0, 0}));

    // Each expiry sets its event once: later ticks leave a reset event alone.
    first.Reset();
    second.Reset();
    for (int i = 0; i < 5; ++i) timer.Tick();
    EXPECT_FALSE(first.IsSet() || second.IsSet() || third.IsSet());  // a countdown of 0 never fires
}

TEST_F(TimerFixture, ExpireRunsOutOnlyPositiveCountdowns) {
    timer.SetTimers({250, -150, 400}, events);
    EXPECT_FALSE(timer.Expire(1));  // negative: cannot be expired
    EXPECT_FALSE(timer.Expire(7));  // no such slot
    EXPECT_TRUE(timer.Expire(2));
    EXPECT_TRUE(third.IsSet());
    EXPECT_FALSE(first.IsSet());

    EXPECT_TRUE(timer.Expire(CQorTimer::kAllSlots));
    EXPECT_TRUE(first.IsSet());
    EXPECT_FALSE(second.IsSet());
    EXPECT_EQ(Left(), (std::vector<LONG>{0, -150, 0}));
    EXPECT_FALSE(timer.Expire(CQorTimer::kAllSlots));
}

TEST_F(TimerFixture, AcknowledgeReportsWhatIsLeftAndStopsSlots) {
    timer.SetTimers({250, 120, 1000}, events);
    timer.Tick();
    timer.Tick();  // slot 1 fires
    EXPECT_TRUE(second.IsSet());

    std::vector<LONG> out;
    timer.Acknowledge(out, 1);
    EXPECT_EQ(out, (std::vector<LONG>{50, 0, 800}));
    EXPECT_FALSE(second.IsSet());

    timer.Acknowledge(out, CQorTimer::kAllSlots);
    EXPECT_EQ(out, (std::vector<LONG>{50, 0, 800}));
    for (int i = 0; i < 12; ++i) timer.Tick();
    EXPECT_FALSE(first.IsSet() || second.IsSet() || third.IsSet());
    EXPECT_EQ(Left(), (std::vector<LONG>{0, 0, 0}));
}

TEST_F(TimerFixture, SlotsWithoutAnEventStillRunDown) {
    timer.SetTimers({100, 100}, nullptr);
    timer.Tick();
    EXPECT_EQ(Left(), (std::vector<LONG>{0, 0}));
    EXPECT_FALSE(timer.Expire(CQorTimer::kAllSlots));

    timer.SetTimers({LONG(0x80000000), 0x7FFFFFFF}, events);  // the extremes keep their sign
    timer.Tick();
    EXPECT_EQ(Left(), (std::vector<LONG>{LONG(0x80000000) + 100, 0x7FFFFFFF - 100}));
}

TEST(CQorTimer, TickThreadRunsCountdownsDownInRealTime) {
    CEvent fired;
    CEvent* events[] = {&fired};
    auto timer = std::make_unique<CQorTimer>();
    ASSERT_TRUE(timer->HasThread());
    const auto start = std::chrono::steady_clock::now();
    timer->SetTimers({150}, events);
    EXPECT_TRUE(fired.Wait(10000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

    // Destroyed with a slot running: the thread ends and sets nothing more.
    timer->SetTimers({100000}, events);
    timer.reset();
    EXPECT_FALSE(fired.IsSet());
}

}  // namespace
