// Point tracking: the points a frame message carries, and the tick thread
// that ages the highlighting of changed points. Until points are kept, a
// message changes no point and raises no point event.
#include "app/doc/parlo_vorn_doc.h"

int CParloVornDoc::TrackPointValues(const CKTMessage& /*message*/) { return 0; }

void CParloVornDoc::StartTickThread() {
    if (m_tickThread) return;
    m_tickStop = std::make_unique<CEvent>(EventReset::Manual);
    auto thread = std::make_unique<CThread>();
    CEvent* stop = m_tickStop.get();
    if (!thread->Start(
            [stop]() -> DWORD {
                while (!stop->Wait(100)) {
                }
                return 0;
            },
            ThreadPriority::Idle, "kx-doc-tick"))
        return;
    m_tickThread = std::move(thread);
}

void CParloVornDoc::StopTickThread() {
    if (!m_tickThread) return;
    m_tickStop->Set();
    m_tickThread->Join();
    m_tickThread.reset();
    m_tickStop.reset();
}
