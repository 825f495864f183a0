// Test support for the protocols on the line adapter's bit-stream port: line
// bits built bit by bit (idle, words, what a protocol transmits) into the
// time-stamped stream the raw port hands the protocol, and a frame cut and
// decoded from it as the port does. No test framework here.
#pragma once

#include <string>
#include <vector>

#include "tests/support/protocol_line.h"

namespace kxtest {

// Line bits, first bit first.
class BitStreamLine {
public:
    // n idle (mark) bits.
    void Ones(int n) { m_bits.insert(m_bits.end(), static_cast<size_t>(std::max(n, 0)), 1); }
    // n bits of one value.
    void Bits(int bit, int n) { m_bits.insert(m_bits.end(), static_cast<size_t>(std::max(n, 0)), bit ? 1 : 0); }
    // Turns line bit i.
    void Flip(size_t i) {
        if (i < m_bits.size()) m_bits[i] ^= 1;
    }
    // The first n line bits.
    BitStreamLine Head(size_t n) const {
        BitStreamLine head;
        head.m_bits.assign(m_bits.begin(), m_bits.begin() + static_cast<long>(std::min(n, m_bits.size())));
        return head;
    }
    // The line bits from bit `from` on.
    BitStreamLine From(size_t from) const {
        BitStreamLine rest;
        if (from < m_bits.size()) rest.m_bits.assign(m_bits.begin() + static_cast<long>(from), m_bits.end());
        return rest;
    }
    void Append(const BitStreamLine& more) { m_bits.insert(m_bits.end(), more.m_bits.begin(), more.m_bits.end()); }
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

// The value a protocol's line idles at between frames (its fill).
inline int IdleBitOf(CProtocol& p, int direction) {
    int first = 0xFF, second = 0xFF;
    p.GetFillPattern(direction, first, second);
    return (first & 0xFF) == 0 ? 0 : 1;
}

// Every field text of a message, as the views show them, one a line.
inline std::string FieldTexts(ProtocolLine& line, const CKTMessage& m) {
    std::string out;
    for (UINT v = 0; v < m.GetValueCount(); ++v) {
        CString text;
        line.p().FormatField(text, m, static_cast<int>(v), 0, line.components);
        out += text.c_str();
        out += "\n";
    }
    return out;
}

// A frame cut from line bits as the adapter's bit-stream port cuts it.
struct CutFrame {
    FrameStatus check = FS_UNKNOWN;
    FrameStatus decode = FS_UNKNOWN;
    CKTExchange* exchange = nullptr;
    DWORD errorFlags = 0;
    CKTMessage message;
    UINT end = 0;          // the line bit the framing stopped at
    bool decoded = false;  // the port took it as a frame
    bool Held() const { return decoded; }
    // Shown as a good frame: decoded whole, no error.
    bool Good() const { return decoded && decode == FS_COMPLETE && errorFlags == 0 && exchange; }
};

// Cuts and decodes the frame at the start of the bits: checked as the bits
// come, then again as the line went quiet when the check wants more.
inline CutFrame CutNextFrame(ProtocolLine& line, const BitStreamLine& bits, int direction,
                             const ValueList& requestValues = {}) {
    CutFrame c;
    if (line.p().SetMatchAnyStation(true))
        for (CKTExchange* e : line.exchanges) e->SetChanged(TRUE);
    FrameState frame = bits.Received();
    line.p().m_pendingValues = requestValues;
    BOOL frameEnd = FALSE;
    int elementIndex = 0;
    int length = 0;
    int dir = direction;
    c.check = line.p().CheckBitStreamFrame(frame, frameEnd, &line.exchanges, line.components, dir, c.exchange,
                                           elementIndex, length);
    if (c.check == FS_MORE_DATA) {
        frameEnd = TRUE;
        c.check = line.p().CheckBitStreamFrame(frame, frameEnd, &line.exchanges, line.components, dir, c.exchange,
                                               elementIndex, length);
    }
    // A frame the line ended while the check still wanted more is taken as
    // it is.
    const bool held = frame.CharRecords().GetBitLength() > 0;
    c.decoded = c.check == FS_COMPLETE || c.check == FS_ERROR || (c.check == FS_UNKNOWN && held) ||
                (c.check == FS_MORE_DATA && frameEnd && held);
    if (c.decoded) {
        c.message.GetParamValues() = requestValues;
        c.decode = line.p().DecodeBitStreamFrame(frame, TRUE, c.exchange, elementIndex, line.components, dir, c.message,
                                                 c.errorFlags, length);
        c.message.SetChannel(dir);
    }
    c.end = frame.FramingState()[0];
    return c;
}

// Every frame the port cuts from the bits one after the other: after each,
// what follows from the next octet on, behind one octet of the idle line
// (the port drops the rest of the octets it held and starts afresh).
inline std::vector<CutFrame> CutAllFrames(ProtocolLine& line, const BitStreamLine& bits, int direction,
                                          const ValueList& requestValues = {}) {
    std::vector<CutFrame> frames;
    const int idle = IdleBitOf(line.p(), direction);
    BitStreamLine rest = bits;
    for (int guard = 0; guard < 64 && rest.Size() > 0; ++guard) {
        CutFrame c = CutNextFrame(line, rest, direction, requestValues);
        if (!c.Held()) break;
        const size_t next = (static_cast<size_t>(c.end) + 7) / 8 * 8;
        frames.push_back(std::move(c));
        if (next >= rest.Size()) break;
        BitStreamLine after;
        after.Bits(idle, 8);
        after.Append(rest.From(next));
        rest = after;
    }
    return frames;
}

// Turns each bit of one direction of an exchange as the protocol sends it,
// one at a time, and cuts the frames the port would show. Each flip must be
// caught (no frame shown as good) or give the very frame sent; never a good
// frame of another exchange or with other values. Returns one line per flip
// that broke this, and one when the frame sent does not read back.
inline std::vector<std::string> SingleBitFlipFaults(ProtocolLine& line, CKTExchange& exchange, int direction,
                                                    const ValueList& answering = {}) {
    std::vector<std::string> faults;
    const CQorBitArray sent = TransmittedBits(line, exchange, direction, answering);
    const int idle = IdleBitOf(line.p(), direction);
    const std::string name = exchange.GetName().c_str();
    BitStreamLine good;
    good.Bits(idle, 16);
    const size_t first = good.Size();
    good.Transmitted(sent);
    const size_t last = good.Size();
    good.Bits(idle, 64);
    line.p().ResetLinkState();
    const std::vector<CutFrame> reference = CutAllFrames(line, good, direction, answering);
    if (reference.size() != 1 || !reference[0].Good() || reference[0].exchange != &exchange) {
        faults.push_back(name + ": the frame sent does not read back as one good frame");
        return faults;
    }
    const std::string texts = FieldTexts(line, reference[0].message);
    for (size_t i = first; i < last; ++i) {
        BitStreamLine flipped = good;
        flipped.Flip(i);
        line.p().ResetLinkState();
        for (const CutFrame& c : CutAllFrames(line, flipped, direction, answering)) {
            if (!c.Good()) continue;
            if (c.exchange == &exchange && FieldTexts(line, c.message) == texts) continue;
            faults.push_back(name + " direction " + std::to_string(direction) + ", bit " + std::to_string(i - first) +
                             " turned: shown as good " + c.exchange->GetName().c_str() + ": " +
                             FieldTexts(line, c.message));
        }
    }
    return faults;
}

}  // namespace kxtest
