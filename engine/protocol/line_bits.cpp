/*
 * Reads and writes single line bits and builds words on top of them, the first bit on the line
 * being the most significant; running out of bits or of room is reported to the caller.
 */
#include "engine/protocol/line_bits.h"

#include <algorithm>

int StoredRecordCount(const FrameState& frame) {
    return static_cast<int>(std::max<LONG>(frame.CharRecords().GetBitLength(), 0) / kCharRecordBits);
}

int ReadLineBit(const FrameState& frame, UINT& at) {
    const UINT before = at;
    WORD stamp = 0;
    const WORD bit = frame.ReadBitsLsbFirst(&at, 1, &stamp);
    // The unmoved position is the sign that no bit came, since 0 is a valid bit.
    if (at == before) return -1;
    return bit & 1;
}

bool ReadLineMsb(const FrameState& frame, UINT& at, int n, DWORD& value) {
    UINT cursor = at;
    value = 0;
    for (int i = 0; i < n; ++i) {
        const int bit = ReadLineBit(frame, cursor);
        if (bit < 0) return false;
        // Bits 1, 0, 1 give 1, 2, then 5.
        value = (value << 1) | static_cast<DWORD>(bit);
    }
    at = cursor;
    return true;
}

bool AppendLineMsb(CQorBitArray& lineBits, UINT& position, DWORD value, int n) {
    for (int i = n - 1; i >= 0; --i)
        if (!CProtocol::AppendBits(lineBits, position, (value >> i) & 1, 1, FALSE)) return false;
    return true;
}

LineAfter LineAfterWordEnd(const FrameState& frame, UINT at, int idleBit, int n, BOOL lineEnded) {
    UINT cursor = at;
    for (int i = 0; i < n; ++i) {
        const int bit = ReadLineBit(frame, cursor);
        // Reached only while the bits so far were idle.
        if (bit < 0) return lineEnded ? LineAfter::Idle : LineAfter::Unknown;
        if (bit != (idleBit ? 1 : 0)) return LineAfter::Busy;
    }
    return LineAfter::Idle;
}
