#include "core/sync.h"

#include <stdexcept>

CQorThread::CQorThread(CThread* thread) : m_thread(thread) {
    if (!thread) throw std::invalid_argument("CQorThread: no thread");
}

BOOL CQorThread::Lock(DWORD timeoutMs) { return m_thread->Join(timeoutMs) ? TRUE : FALSE; }

void CQorThread::StopAndJoin(CEvent& stop, std::unique_ptr<CThread>& thread) {
    if (!thread) return;
    stop.Set();
    CQorThread(thread.get()).Lock(INFINITE);
    thread.reset();
}
