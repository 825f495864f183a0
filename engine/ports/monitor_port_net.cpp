#include "engine/ports/monitor_port_net.h"

#include <algorithm>

void CKTMonitorPortNet::CutBlock(const BYTE* bytes, int count, LONGLONG arrivalUs) {
    int i = 0;
    while (i < count && !m_ignoreInput) i = CutStep(bytes, i, count, arrivalUs);
    m_blockLeft = 0;
}

int CKTMonitorPortNet::CutStep(const BYTE* bytes, int i, int count, LONGLONG arrivalUs) {
    // The bytes up to the next one after which the protocol looks at the
    // frame go in together; a new frame is first looked at when it holds
    // what the protocol asks for before it looks at all.
    int needed =
        m_own.byteCount == 0 ? std::max(m_own.recordsNeeded, m_protocol.m_firstLookRecords) : m_own.recordsNeeded;
    // A frame whose head tells its length goes in whole, looked at once.
    if (m_own.byteCount == 0 && !m_own.started)
        needed = std::max(needed, m_protocol.FrameLengthAhead(bytes + i, count - i));
    const int run = std::clamp(needed - m_own.byteCount, 1, count - i);
    if (StoreRun(m_own, bytes + i, run, arrivalUs)) {
        i += run;
        m_own.lastUs = arrivalUs;
        m_blockLeft = count - i;
        EndFrame();
        return i;
    }
    // A frame that fills the stream is cut byte by byte.
    StoreByte(m_own, bytes[i], 0, arrivalUs, 1);
    m_own.lastUs = arrivalUs;
    ++i;
    m_blockLeft = count - i;
    if (m_own.byteCount >= m_own.recordsNeeded || i == count) EndFrame();
    return i;
}
