/*
 * Runs a function on its own thread and lets other threads wait for its end with a time-out. Join
 * waits on the ended event first, because std::thread::join has no time-out, and then joins the
 * std::thread.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace {

int NiceOf(ThreadPriority p) {
    switch (p) {
    case ThreadPriority::Idle: return 19;
    case ThreadPriority::Lowest: return 10;
    case ThreadPriority::BelowNormal: return 5;
    case ThreadPriority::Normal: return 0;
    case ThreadPriority::AboveNormal: return -5;
    case ThreadPriority::Highest: return -10;
    case ThreadPriority::TimeCritical: return -15;
    }
    return 0;
}

}  // namespace

void SetCurrentThreadPriority(ThreadPriority priority) {
    // On Linux a thread id given with PRIO_PROCESS changes that one thread, not the whole process.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceOf(priority));  // best effort
}

CThread::~CThread() { Join(INFINITE); }

bool CThread::Start(Proc proc, ThreadPriority priority, const char* name) {
    if (m_started || !proc) return false;
    std::string threadName = name ? std::string(name).substr(0, 15) : std::string();
    try {
        m_thread = std::thread([this, proc = std::move(proc), priority, threadName] {
            if (!threadName.empty()) pthread_setname_np(pthread_self(), threadName.c_str());
            if (priority != ThreadPriority::Normal) SetCurrentThreadPriority(priority);
            // Stored before the event is set, so a waiter that wakes finds the result in ExitCode.
            m_exitCode = proc();
            m_ended.Set();
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_started = true;
    return true;
}

bool CThread::Join(DWORD timeoutMs) {
    if (!m_started) return true;
    if (std::this_thread::get_id() == m_thread.get_id()) return false;
    if (!m_ended.Wait(timeoutMs)) return false;
    // Two callers can both get past the wait; the lock lets one join, and the other then finds the
    // thread no longer joinable.
    std::lock_guard<std::mutex> hold(m_joinLock);
    if (m_thread.joinable()) m_thread.join();
    return true;
}
