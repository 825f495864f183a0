// Test support for the line adapter's raw bit-stream port: a protocol that
// frames the raw line bits by the line going quiet.
#pragma once

#include "engine/protocol/protocol.h"

namespace kxtest {

// Frames raw line bits by the line going quiet: every whole byte of the
// stream is one character, and a frame is complete at its end of data. Each
// span carries a byte as the stream holds it (rawLow) and its stamp (rawHigh).
class StreamTestProtocol : public CProtocol {
public:
    FrameStatus CheckBitStreamFrame(FrameState& frame, BOOL& frameEnd, const ExchangeList*, ComponentList&, int&,
                                    CKTExchange*& exchange, int& elementIndex, int& length) override {
        exchange = nullptr;
        elementIndex = 0;
        const int n = TakeBytes(frame);
        length = n + 1;
        return frameEnd && n > 0 ? FS_COMPLETE : FS_MORE_DATA;
    }
    FrameStatus DecodeBitStreamFrame(FrameState& frame, BOOL complete, CKTExchange*&, int&, ComponentList& components,
                                     int, CKTMessage& message, DWORD&, int& length) override {
        message.Reset(static_cast<UINT>(components.size()));
        UINT cursor = 0;
        const int n = WholeBytes(frame);
        for (int i = 0; i < n; ++i) {
            WORD stamp = 0;
            const WORD value = frame.ReadBitsLsbFirst(&cursor, 8, &stamp);
            message.AddSpan(value, stamp, 0, 0, 0, FALSE);
        }
        if (complete) return FS_COMPLETE;
        length = n + 1;
        return FS_UNKNOWN;
    }

private:
    static int WholeBytes(const FrameState& frame) {
        return static_cast<int>(FrameState::RawToDataBit(static_cast<UINT>(frame.GetBitLength())) / 8);
    }
    // The stream's new bytes become character records: the framing has
    // looked at all of them.
    int TakeBytes(FrameState& frame) {
        const int n = WholeBytes(frame);
        CQorBitArray& records = frame.CharRecords();
        UINT position = static_cast<UINT>(records.GetBitLength());
        for (int i = records.GetBitLength() / kCharRecordBits; i < n; ++i)
            if (!StoreCharRecord(records, position, 0, 0, 0, 1, 0, 0)) break;
        frame.FramingState()[0] = static_cast<DWORD>(n) * 8;
        return n;
    }
};

}  // namespace kxtest
