// Test support for the protocols on the line adapter's bit-stream port: line
// bits built bit by bit (idle, words, what a protocol transmits) into the
// time-stamped stream the raw port hands the protocol, and a frame cut and
// decoded from it as the port does. No test framework here.
#pragma once

#include <vector>

#include "tests/support/protocol_line.h"

namespace kxtest {

// Line bits, first bit first.
class BitStreamLine {
public:
    // n idle (mark) bits.
    void Ones(int n) { m_bits.insert(m_bits.end(), static_cast<size_t>(std::max(n, 0)), 1); }
    // The low n bits of a value, least significant first.
    void Lsb(ULONGLONG value, int n) {
        for (int i = 0; i < n; ++i) m_bits.push_back(static_cast<int>((value >> i) & 1));
    }
    // What a protocol transmits (TransmitFrame): octets that carry the first
    // line bit in their most significant bit.
    void Transmitted(const CQorBitArray& octets) {
        for (UINT at = 0; static_cast<LONG>(at) < octets.GetBitLength();)
            m_bits.push_back(octets.ReadBitsMsbFirst(&at, 1));
    }
    size_t Size() const { return m_bits.size(); }
    // The stream as the raw port holds it, padded with idle to whole octets.
    FrameState Received() const {
        std::vector<int> bits = m_bits;
        while (bits.size() % 8 != 0) bits.push_back(1);
        FrameState frame(static_cast<UINT>(bits.size()) + 64);
        UINT cursor = 0;
        for (size_t at = 0; at + 8 <= bits.size(); at += 8) {
            BYTE octet = 0;
            for (int k = 0; k < 8; ++k)
                if (bits[at + k]) octet |= static_cast<BYTE>(1 << k);
            frame.WriteBitsLsbFirst(octet, &cursor, 8, 0);
        }
        return frame;
    }

private:
    std::vector<int> m_bits;
};

// One frame cut from the stream and decoded, as the bit-stream port does it.
struct BitStreamFrame {
    FrameStatus status = FS_UNKNOWN;  // of the check, or of the decode after it
    CKTExchange* exchange = nullptr;
    DWORD errorFlags = 0;
    int length = 0;
};

// Cuts and decodes the frame at the start of the stream, the line watched
// (frames of every station match). requestValues: the parameters of the
// request a response answers.
inline BitStreamFrame ReceiveBitStreamFrame(ProtocolLine& line, FrameState& frame, CKTMessage& message, int direction,
                                            const ValueList& requestValues = {}) {
    BitStreamFrame d;
    if (line.p().SetMatchAnyStation(true))
        for (CKTExchange* e : line.exchanges) e->SetChanged(TRUE);
    BOOL frameEnd = FALSE;
    int elementIndex = 0;
    line.p().m_pendingValues = requestValues;
    d.status = line.p().CheckBitStreamFrame(frame, frameEnd, &line.exchanges, line.components, direction, d.exchange,
                                            elementIndex, d.length);
    if (d.status != FS_COMPLETE) return d;
    message.GetParamValues() = requestValues;
    d.status = line.p().DecodeBitStreamFrame(frame, frameEnd, d.exchange, elementIndex, line.components, direction,
                                             message, d.errorFlags, d.length);
    message.SetChannel(direction);
    return d;
}

// The line bits of one direction of an exchange as the protocol sends them;
// empty when it does not encode.
inline CQorBitArray TransmittedBits(ProtocolLine& line, CKTExchange& exchange, int direction,
                                    const ValueList& answering = {}) {
    int index = exchange.DirectionRange(0, direction).first;
    CQorBitArray bits;
    if (line.p().TransmitFrame(bits, exchange, index, line.components, answering, direction) != 0) return {};
    return bits;
}

}  // namespace kxtest
