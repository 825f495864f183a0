/*
 * Checks CEvent, WaitForAny and CThread, alone and together. WaitForAny returns the index of the
 * first item in its list that fired, or kWaitTimeout, so the order of a list is its priority and a
 * stop event belongs first. Pipes take the place of a device that a thread blocks on. Waits of 0
 * ms only poll, while those of 1 to 10 seconds are limits that a passing run does not reach.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/thread.h"

namespace {

// Owns both ends of a pipe; -1 marks an end that is not open, so the destructor leaves it alone.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    int ReadEnd() const { return fds[0]; }
    void Write(char c) { EXPECT_EQ(write(fds[1], &c, 1), 1); }
    void CloseWriteEnd() {
        close(fds[1]);
        // Without this the destructor would close the same number again, and by then it could
        // belong to another descriptor.
        fds[1] = -1;
    }
};

TEST(CEvent, AutoResetReleasesOneWaitManualResetStaysSet) {
    CEvent autoEvent;
    EXPECT_FALSE(autoEvent.Wait(0));
    autoEvent.Set();
    autoEvent.Set();  // setting twice is still one signal
    EXPECT_TRUE(autoEvent.IsSet());
    EXPECT_TRUE(autoEvent.Wait(0));
    EXPECT_FALSE(autoEvent.IsSet());
    EXPECT_FALSE(autoEvent.Wait(0));

    CEvent manual(EventReset::Manual, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.TryAcquire());
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));

    CEvent initially(EventReset::Auto, true);
    EXPECT_TRUE(initially.TryAcquire());
    EXPECT_FALSE(initially.TryAcquire());
}

// Reset skips its system call when no Set came since the last one: every
// Set, at birth, on this thread or another, after a taken signal, must still
// be cleared by the next Reset.
TEST(CEvent, ResetClearsWhateverSetCameBeforeIt) {
    for (EventReset kind : {EventReset::Auto, EventReset::Manual}) {
        // Set from birth, so the first Reset has a signal to clear although Set was not called
        // yet.
        CEvent e(kind, true);
        e.Reset();
        EXPECT_FALSE(e.IsSet());
        e.Reset();  // nothing to clear
        EXPECT_FALSE(e.IsSet());
        e.Set();
        e.Reset();
        EXPECT_FALSE(e.IsSet());
        std::thread other([&e] { e.Set(); });
        other.join();
        EXPECT_TRUE(e.IsSet());
        e.Reset();
        EXPECT_FALSE(e.IsSet());
        e.Set();
        // Takes the signal of the auto-reset event but leaves the manual one set, so the Reset
        // that follows meets both states.
        EXPECT_TRUE(e.TryAcquire());
        e.Reset();
        e.Set();  // after the reset that followed a taken signal
        EXPECT_TRUE(e.IsSet());
        e.Reset();
        EXPECT_FALSE(e.IsSet());
    }
}

TEST(WaitForAny, ReportsTheFirstItemThatFiredAndTakesOnlyThatOne) {
    CEvent stop, data, manual(EventReset::Manual);
    data.Set();
    stop.Set();
    manual.Set();
    // All three are set. The first call takes stop, the second finds data first, and the third has
    // only manual left.
    EXPECT_EQ(WaitForAny({&stop, &data, &manual}, 0), 0);
    EXPECT_EQ(WaitForAny({&stop, &data, &manual}, 0), 1);
    EXPECT_EQ(WaitForAny({&stop, &data, &manual}, 0), 2);
    EXPECT_EQ(WaitForAny({&stop, &data, &manual}, 0), 2);  // a manual-reset event stays set
    manual.Reset();
    // data was taken by the second call above, so nothing is left to fire; the null entry is
    // passed over.
    EXPECT_EQ(WaitForAny({&stop, nullptr, &data}, 0), kWaitTimeout);

    // More items than fit the wait's own small table.
    std::vector<std::unique_ptr<CEvent>> many;
    std::vector<CEvent*> list;
    for (int i = 0; i < 40; ++i) {
        many.push_back(std::make_unique<CEvent>());
        list.push_back(many.back().get());
    }
    many[37]->Set();
    EXPECT_EQ(WaitForAny(std::span<CEvent* const>(list), 1000), 37);
}

TEST(WaitForAny, CoversDescriptorsTogetherWithEvents) {
    Pipe p;
    CEvent stop;
    WaitItem items[] = {WaitItem::Of(stop), WaitItem::Of(p.ReadEnd())};
    EXPECT_EQ(WaitForAny(items, 0), kWaitTimeout);

    p.Write('x');
    EXPECT_EQ(WaitForAny(items, 1000), 1);
    EXPECT_TRUE(items[1].revents & POLLIN);
    stop.Set();
    EXPECT_EQ(WaitForAny(items, 1000), 0);  // the stop event comes first in the list
    // The pipe still holds x, yet the item behind the one that fired reports no events.
    EXPECT_EQ(items[1].revents, 0);

    char c;
    // The wait above took the stop signal and this empties the pipe, so the next wake-up comes
    // from the hang-up alone.
    ASSERT_EQ(read(p.ReadEnd(), &c, 1), 1);
    p.CloseWriteEnd();
    EXPECT_EQ(WaitForAny(items, 1000), 1);
    EXPECT_TRUE(items[1].revents & POLLHUP);

    WaitItem closed[] = {WaitItem::Of(1000000)};  // not an open descriptor
    EXPECT_EQ(WaitForAny(closed, 1000), 0);
    EXPECT_TRUE(closed[0].revents & POLLNVAL);
}

TEST(WaitForAny, TimesOutAfterItsTimeOut) {
    CEvent never;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForAny({&never}, 30), kWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(WaitForAny, OneSetOfAnAutoResetEventReleasesOneWaiter) {
    // done is manual-reset so that one Set lets go all the waiters that did not get shared; they
    // return 1 and are not counted.
    CEvent shared, done(EventReset::Manual);
    std::atomic<int> released{0};
    std::vector<std::unique_ptr<CThread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(std::make_unique<CThread>());
        ASSERT_TRUE(threads.back()->Start([&] {
            // Each waiter ends on the shared event or on done.
            if (WaitForAny({&shared, &done}, 10000) == 0) ++released;
            return DWORD(0);
        }));
    }
    shared.Set();
    while (released.load() == 0) std::this_thread::yield();
    done.Set();
    for (auto& t : threads) EXPECT_TRUE(t->Join(10000));
    EXPECT_EQ(released.load(), 1);
}

TEST(CThread, WorkerBlockedOnADeviceEndsWhenItsStopEventIsSet) {
    Pipe device;
    CEvent stop;
    CThread worker;
    std::atomic<int> bytes{0};
    ASSERT_TRUE(worker.Start(
        [&]() -> DWORD {
            WaitItem items[] = {WaitItem::Of(stop), WaitItem::Of(device.ReadEnd())};
            for (;;) {
                const int fired = WaitForAny(items, INFINITE);
                // The exit code tells the test how the loop ended: 7 for the stop event, 99 for a
                // result that should not occur.
                if (fired != 1) return fired == 0 ? 7 : 99;
                char c;
                if (read(device.ReadEnd(), &c, 1) == 1) ++bytes;
            }
        },
        ThreadPriority::AboveNormal, "kx-test-worker"));
    device.Write('a');
    while (bytes.load() == 0) std::this_thread::yield();
    EXPECT_FALSE(worker.Join(0));
    EXPECT_FALSE(worker.HasEnded());

    stop.Set();
    EXPECT_TRUE(worker.Join(10000));
    EXPECT_TRUE(worker.HasEnded());
    EXPECT_EQ(worker.ExitCode(), 7u);
    EXPECT_FALSE(worker.Start([] { return DWORD(0); }));  // a thread object runs once
}

TEST(CThread, CannotWaitForItself) {
    CThread t;
    CEvent go;
    std::atomic<int> selfJoin{-1};
    ASSERT_TRUE(t.Start([&] {
        // Holds the thread until Start has returned, so that Join is called on a thread object
        // that is set up.
        go.Wait();
        selfJoin = t.Join(INFINITE) ? 1 : 0;
        return DWORD(0);
    }));
    go.Set();
    EXPECT_TRUE(t.Join(10000));
    // -1 would mean that the inner Join had not returned; 0 is its refusal.
    EXPECT_EQ(selfJoin.load(), 0);
}

}  // namespace
