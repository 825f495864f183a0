#include "protocols/redac/sync_hunt.h"

#include "engine/protocol/line_bits.h"
#include "protocols/conitel/line_word.h"

namespace sync_hunt {

FrameStatus HuntSyncWord(const FrameState& frame, UINT& cursor) {
    for (;;) {
        UINT at = cursor;
        DWORD bit = 0;
        if (!ReadLineMsb(frame, at, 1, bit)) return FS_UNKNOWN;
        if (bit == 1) {
            DWORD before = 0;
            UINT back = cursor - 1;
            const bool afterZero = cursor == 0 || !ReadLineMsb(frame, back, 1, before) || before == 0;
            if (afterZero) {
                UINT word = cursor;
                DWORD raw = 0;
                if (line_word::ReadLineWord(frame, word, {1, 0}, raw) != FS_COMPLETE) return FS_UNKNOWN;
                if (raw != kIdleWord) return FS_COMPLETE;
            }
        }
        cursor = at;
    }
}

FrameStatus EndOrBreak(const FrameState& frame, UINT& cursor, int idleBit, BOOL lineEnded, DWORD frameError,
                       ULONGLONG& raw, DWORD& errorFlags) {
    switch (LineAfterWordEnd(frame, cursor, idleBit, line_word::kLineBits, lineEnded)) {
    case LineAfter::Unknown: return FS_UNKNOWN;
    case LineAfter::Idle: ++cursor; return FS_ERROR;
    case LineAfter::Busy: break;
    }
    UINT at = cursor;
    DWORD word = 0;
    if (!ReadLineMsb(frame, at, line_word::kLineBits, word)) word = 0;
    ++cursor;
    raw = word;
    errorFlags |= frameError;
    return FS_ERROR;
}

}  // namespace sync_hunt
