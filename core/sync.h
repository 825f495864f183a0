// Joining workers and the program's lock.
//
// Every worker is stopped the same way: set its stop event, lock a CQorThread
// made from the worker's thread with an infinite wait (which returns once the
// thread has ended and been joined), then delete the thread object.
// CQorThread::StopAndJoin does all three.
#pragma once

#include <memory>
#include <mutex>

#include "platform/event.h"
#include "platform/thread.h"
#include "platform/types.h"

class CQorThread {
public:
    // The thread is not owned. Throws std::invalid_argument for null.
    explicit CQorThread(CThread* thread);

    // Waits until the thread has ended and joins it; TRUE when it has ended
    // (or never started), FALSE when the time-out passed first.
    BOOL Lock(DWORD timeoutMs = INFINITE);
    BOOL Unlock() { return TRUE; }
    static const char* GetRuntimeClassName() { return "CQorThread"; }

    // Sets the stop event, waits for the thread to end and deletes it. Does
    // nothing when there is no thread.
    static void StopAndJoin(CEvent& stop, std::unique_ptr<CThread>& thread);

private:
    CThread* m_thread;
};

// A recursive lock: the thread that holds it may take it again (encode,
// decode and configuration nest under the document's lock). Usable with
// std::lock_guard and std::scoped_lock as well.
class CQorCriticalSection {
public:
    CQorCriticalSection() = default;
    CQorCriticalSection(const CQorCriticalSection&) = delete;
    CQorCriticalSection& operator=(const CQorCriticalSection&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a CQorCriticalSection for its lifetime.
class CQorCriticalSectionLock {
public:
    explicit CQorCriticalSectionLock(CQorCriticalSection& cs) : m_cs(&cs) { m_cs->Lock(); }
    explicit CQorCriticalSectionLock(CQorCriticalSection* cs) : CQorCriticalSectionLock(*cs) {}
    ~CQorCriticalSectionLock() { m_cs->Unlock(); }
    CQorCriticalSectionLock(const CQorCriticalSectionLock&) = delete;
    CQorCriticalSectionLock& operator=(const CQorCriticalSectionLock&) = delete;

private:
    CQorCriticalSection* m_cs;
};
