#include "engine/monitor_port_net.h"

void CKTMonitorPortNet::CutBlock(const BYTE* bytes, int count, LONGLONG arrivalUs) {
    for (int i = 0; i < count && !m_ignoreInput; ++i) {
        StoreBytes(m_own, bytes + i, 1, 0, arrivalUs);
        if (m_own.byteCount >= m_own.recordsNeeded || i == count - 1) EndFrame();
    }
}
