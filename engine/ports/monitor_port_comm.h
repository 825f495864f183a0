// CKTMonitorPortComm: the port of a plain serial line. It reads bytes, stores
// each as a character record of the protocol and lets the protocol cut the
// records into frames. A frame also ends when no byte arrives for "char_gap"
// milliseconds. What the port transmits comes back as a frame of the other
// direction, built from the bytes written.
#pragma once

#include "engine/ports/monitor_port.h"

class CKTMonitorPortComm : public CKTMonitorPort {
public:
    CKTMonitorPortComm(CProtocol& protocol, const RunnerArgs& args);
    ~CKTMonitorPortComm() override;
    bool OrdersWithPartner() const override { return true; }

    // Has the protocol encode the exchange's words, writes them and shows
    // what was written as a frame of the other direction.
    int Transmit(CQorBitArray& frameBits, CKTExchange* exchange, int* elementIndex, ComponentList& components,
                 const ValueList& paramValues, int channel) override;

protected:
    // Plain bytes: record size 1; data bits, stop bits and parity from the
    // protocol options.
    void ReadLineFormat() override;
    int ProcessBlock(const BYTE* bytes, int count, DWORD commErrors) override;
    FrameStatus ParseFrame(FrameSide& side) override;
    const CQorBitArray* FrameRecords(FrameSide& side) override { return &side.stream; }
    FrameStatus InterpretFrame(FrameSide& side, DWORD& errorFlags) override;
    BOOL HoldsFrameStart(FrameSide& side) override;
    BOOL AllExamined(FrameSide&) override { return TRUE; }
    void ResyncAfterFrame() override {}
};
