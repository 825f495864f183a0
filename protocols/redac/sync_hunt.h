// The sync hunt of the word protocols whose line words begin with a 1 bit
// (the Redac words and the Rockwell 5010 family) on a line that idles at 0.
#pragma once

#include "engine/protocol/protocol.h"

namespace sync_hunt {

inline constexpr DWORD kIdleWord = 0xFFFFFFFFu;

// Moves the cursor to the first word of a frame: a 1 that follows a 0 (or
// the start of the stream) on a line that idles at 0. The word there is the
// frame's first whatever its check says, so a damaged first word is shown
// as one and never passed over for a later word. Only a word of ones (the
// line at mark) starts nothing. FS_COMPLETE with the cursor on the sync
// bit; FS_UNKNOWN when the bits ran out (the cursor where the hunt goes on).
FrameStatus HuntSyncWord(const FrameState& frame, UINT& cursor);

// The idle value (`idleBit`) where a word's lead bit belongs (the cursor's
// bit). The line staying idle for a line word ends the frame (FS_ERROR, no
// flags); a bit of the other value among those bits is a word that broke off, kept as a framing error (`frameError`)
// with the line word from its place as its raw word. FS_UNKNOWN while the bits to tell have not come and the line has
// not gone quiet.
FrameStatus EndOrBreak(const FrameState& frame, UINT& cursor, int idleBit, BOOL lineEnded, DWORD frameError,
                       ULONGLONG& raw, DWORD& errorFlags);

}  // namespace sync_hunt
