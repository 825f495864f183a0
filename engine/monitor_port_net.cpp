/*
 * Stores a block's bytes under one arrival time, ending the frame when complete or the block ends.
 */
#include "engine/monitor_port_net.h"

void CKTMonitorPortNet::CutBlock(const BYTE* bytes, int count, LONGLONG arrivalUs) {
    for (int i = 0; i < count && !m_ignoreInput; ++i) {
        StoreByte(m_own, bytes[i], 0, arrivalUs, 1);
        m_own.lastUs = arrivalUs;
        if (m_own.byteCount >= m_own.recordsNeeded || i == count - 1) EndFrame();
    }
}
