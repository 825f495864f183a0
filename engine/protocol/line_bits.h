// The adapter's raw line bits as the bit-stream families read and write
// them: the stream stores line bits in order from each octet's least
// significant bit; a family's fields go on the line most significant bit
// first.
#pragma once

#include "engine/protocol/protocol.h"

// The character records a frame state holds so far.
int StoredRecordCount(const FrameState& frame);

// One line bit at `at`, which moves past it; -1 when it has not come.
int ReadLineBit(const FrameState& frame, UINT& at);

// `n` (1-32) line bits from `at` on, the first on the line as the most
// significant; false when they have not all come (`at` is then left as it
// was).
bool ReadLineMsb(const FrameState& frame, UINT& at, int n, DWORD& value);

// Writes the low `n` (1-32) bits of `value` into the line bits, most
// significant first; false when the buffer cannot take them.
bool AppendLineMsb(CQorBitArray& lineBits, UINT& position, DWORD value, int n);

// The line from a place where a word of a frame should have begun.
enum class LineAfter {
    Idle,     // the next bits are all the idle value: the frame has ended
    Busy,     // a bit of the other value comes among them: a word broke off
    Unknown,  // they have not all come yet
};

// Looks at `n` line bits from `at` on. When the bits run out first, the
// line is Idle if `lineEnded` (the port saw it go quiet), else Unknown.
LineAfter LineAfterWordEnd(const FrameState& frame, UINT at, int idleBit, int n, BOOL lineEnded);
