// What the benchmarks of the windows share: the processor time of the
// calling thread, and the window thread running its event loop while a line
// thread feeds the document.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

// The processor time of the calling thread: the view's share of one core.
struct ThreadClock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ThreadClock, duration>;
    static time_point now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec));
    }
};

// Runs the window thread's event loop until done is set (looked at every
// 20 ms), then handles what is left; the seconds of processor time the
// window thread spent in it.
inline double RunEventLoopUntil(const std::atomic<bool>& done) {
    const auto start = ThreadClock::now();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done) loop.quit();
    });
    check.start(20);
    loop.exec();
    QApplication::processEvents();
    return std::chrono::duration<double>(ThreadClock::now() - start).count();
}
