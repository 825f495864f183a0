#include "protocols/conitel/line_word.h"

#include <algorithm>
#include <climits>

#include "engine/checkcode/security.h"

namespace line_word {

FrameStatus ReadLineWord(const FrameState& frame, UINT& cursor, const Lead& lead, DWORD& raw) {
    UINT at = cursor;
    const DWORD leadBit = lead.bit ? 1 : 0;
    for (int idle = 0;; ++idle) {
        DWORD bit = 0;
        if (!ReadLineMsb(frame, at, 1, bit)) return FS_UNKNOWN;
        if (bit == leadBit) break;
        if (idle >= lead.maxIdle) {
            cursor = at;
            return FS_ERROR;
        }
    }
    // Exactly the word's own bits: the high part, then 16 bits.
    DWORD high = 0, low = 0;
    if (!ReadLineMsb(frame, at, kCodeBits - 16, high) || !ReadLineMsb(frame, at, 16, low)) return FS_UNKNOWN;
    cursor = at;
    raw = (leadBit << 31) | (high << 16) | low;
    return FS_COMPLETE;
}

bool WriteLineWord(CQorBitArray& lineBits, UINT& position, DWORD raw) {
    return AppendLineMsb(lineBits, position, raw >> 16, 16) && AppendLineMsb(lineBits, position, raw & 0xFFFF, 16);
}

int NeededBits(UINT cursor, LONGLONG wordsWanted, LONGLONG wordsStored, int wordsPerLineWord) {
    const LONGLONG per = std::max(1, wordsPerLineWord);
    LONGLONG missing = wordsWanted - wordsStored;
    if (missing <= 0) missing = 1;
    const LONGLONG lineWords = (missing + per - 1) / per;
    const LONGLONG bits = static_cast<LONGLONG>(cursor) + lineWords * kLineBits;
    return static_cast<int>(std::clamp<LONGLONG>(bits, 0, INT_MAX - 7));
}

int IdleBits(int idleMs, DWORD bitTimeUs) {
    if (idleMs <= 0) return 0;
    const LONGLONG bits = static_cast<LONGLONG>(idleMs) * 1000 / std::max<DWORD>(bitTimeUs, 1);
    return static_cast<int>(std::min<LONGLONG>((bits + 7) & ~7LL, INT_MAX & ~7));
}

DWORD WithCheck(CSecurity* security, DWORD code, int direction) {
    if (!security) return code;
    const DWORD top = code & 0x80000000u;
    return top | (security->ComputeWordCheck(code & 0x7FFFFFE0u, FALSE, direction) & 0x7FFFFFFFu);
}

bool CheckHolds(CSecurity* security, DWORD code, int direction) {
    return !security || (WithCheck(security, code, direction) & 0x7FFFFFFFu) == (code & 0x7FFFFFFFu);
}

void UseMsbFirstFields(CBitAccumulator& accumulator, int unitBits) {
    accumulator.m_unitBits = static_cast<UINT>(std::clamp(unitBits, 1, 32));
    accumulator.m_lsbFirst = FALSE;
    accumulator.Clear();
}

}  // namespace line_word
