// CThread: a worker thread whose end can be waited on like an event (its
// ended event is set when the thread function returns), so a worker can be
// joined with a time-out or waited on together with other events.
// A started thread is always joined, at the latest by the destructor.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/event.h"
#include "platform/types.h"

enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

class CThread {
public:
    using Proc = std::function<DWORD()>;

    CThread() = default;
    // Waits for a started thread to end: its owner must have told it to stop.
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts proc on a new thread. The priority is applied as far as the
    // process may (raising it needs the right to; it is then left as it is).
    // The name (at most 15 characters are kept) shows in debuggers and ps.
    // False when the thread cannot be created or was started before.
    bool Start(Proc proc, ThreadPriority priority = ThreadPriority::Normal, const char* name = nullptr);

    bool IsStarted() const { return m_started; }
    bool HasEnded() const { return m_ended.IsSet(); }
    // Manual-reset event, set when the thread function has returned.
    CEvent& EndedEvent() { return m_ended; }
    // Waits for the thread to end and joins it. True when it has ended (or was
    // never started); false when the time-out passed first, and at once when
    // called on the thread itself (it cannot wait for its own end).
    bool Join(DWORD timeoutMs = INFINITE);
    // The thread function's result once it has ended.
    DWORD ExitCode() const { return m_exitCode.load(); }

private:
    std::thread m_thread;
    std::mutex m_joinLock;
    CEvent m_ended{EventReset::Manual};
    std::atomic<DWORD> m_exitCode{0};
    bool m_started = false;
};

// Changes the priority of the calling thread, as far as the process may (see
// CThread::Start). A worker uses it when its role changes while it runs.
void SetCurrentThreadPriority(ThreadPriority priority);
