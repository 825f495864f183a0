#include "protocols/redac/sync_hunt.h"

#include "engine/protocol/line_bits.h"
#include "protocols/conitel/line_word.h"

namespace sync_hunt {

FrameStatus HuntSyncWord(const FrameState& frame, UINT& cursor, const std::function<bool(DWORD raw)>& accept) {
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
                if (raw != kIdleWord && accept(raw)) return FS_COMPLETE;
            }
        }
        cursor = at;
    }
}

}  // namespace sync_hunt
