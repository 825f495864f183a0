// CKTMonitorPortNet: what the socket port and the Ethernet capture port
// share. Their bytes come in blocks (one receive, one captured packet), not
// as a line with gaps between frames, so the protocol's own lengths alone cut
// the frames; the character framing and decoding are those of a serial port.
#pragma once

#include "engine/ports/monitor_port_comm.h"

class CKTMonitorPortNet : public CKTMonitorPortComm {
public:
    using CKTMonitorPortComm::CKTMonitorPortComm;

protected:
    // Stores the bytes as character records of the own direction, all
    // stamped arrivalUs. Whenever the frame holds as many as the protocol
    // asked for, and after the last byte, the protocol looks at the frame:
    // a block holding several frames is cut at each frame's end, and a frame
    // still short waits for the next block. Stops when input is ignored.
    void CutBlock(const BYTE* bytes, int count, LONGLONG arrivalUs);
    // One step of CutBlock from byte i of count: stores the next run and has
    // the protocol look at the frame when it holds what it asked for.
    // Returns the index of the next byte to store.
    int CutStep(const BYTE* bytes, int i, int count, LONGLONG arrivalUs);

    // While CutBlock has the protocol look at a frame: the bytes of the
    // block not stored yet.
    int m_blockLeft = 0;
};
