// The sync hunt of the word protocols whose line words begin with a 1 bit
// (the Redac words and the Rockwell 5010 family) on a line that idles at 0.
#pragma once

#include <functional>

#include "engine/protocol/protocol.h"

namespace sync_hunt {

inline constexpr DWORD kIdleWord = 0xFFFFFFFFu;

// Moves the cursor to the first word of a frame: a 1 that follows a 0 (or
// the start of the stream) and, with the 31 bits after it, makes a line
// word `accept` takes (its check holds). Neither a run of ones (the line
// at mark) nor a stray 1 in the fill starts a frame. FS_COMPLETE with the
// cursor on the sync bit; FS_UNKNOWN when the bits ran out (the cursor
// where the hunt goes on).
FrameStatus HuntSyncWord(const FrameState& frame, UINT& cursor, const std::function<bool(DWORD raw)>& accept);

}  // namespace sync_hunt
