// The 32-bit line word of the synchronous word protocols whose line words
// each carry two protocol words and a BCH(31,26) check (the Conitel family,
// and any family with the same word on the line).
//
// On the line a word is sent from bit 31 down to bit 0: a lead bit (the
// start bit 0, or a sync bit 1), then the 31 bits of the code word. Where
// the two protocol words, the family's marker bits and the five check bits
// sit inside it is the family's own; this file gives the pieces they share:
//
//   - reading a line word from the adapter's raw line bits: the lead-bit
//     hunt with the idle bits a family allows in front of it, then exactly
//     the bits the word has (no bit past its end is waited for);
//   - writing a line word into the line bits;
//   - the bits the framing still needs for a number of protocol words;
//   - the BCH(31,26) check of a code word through the protocol's CSecurity
//     object;
//   - a protocol word's field inside the line word (LineWordLayout);
//   - the bit accumulator set up so that fields run across protocol words,
//     the first word holding the most significant bits.
//
// The functions are free of any protocol class, so a sibling family builds
// its ExtractCharacter, InsertCharacter and GetNeededBits on them.
#pragma once

#include "core/bit_accumulator.h"
#include "engine/protocol/line_bits.h"
#include "engine/protocol/protocol.h"

namespace line_word {

inline constexpr int kLineBits = 32;  // a lead bit and the 31-bit code word
inline constexpr int kCodeBits = 31;
inline constexpr int kCheckBits = 5;
inline constexpr DWORD kCheckMask = 0x1F;

// How a line word is found on the line: the lead bit's value and how many
// bits of the other value may come in front of it (0: the word must begin
// at once).
struct Lead {
    int bit = 0;
    int maxIdle = 0;
};

// One line word from the cursor on. The lead-bit hunt passes over up to
// lead.maxIdle bits of the other value; then the 31 code bits are read.
//   FS_COMPLETE  raw holds the line word (the lead bit in bit 31), the
//                cursor stands after it;
//   FS_ERROR     one idle bit more than allowed: a framing error, the
//                cursor stands after the offending bit;
//   FS_UNKNOWN   the line bits ran out: the cursor is left as it was.
FrameStatus ReadLineWord(const FrameState& frame, UINT& cursor, const Lead& lead, DWORD& raw);

// Writes a line word, bits 31-16 and then 15-0, most significant first.
bool WriteLineWord(CQorBitArray& lineBits, UINT& position, DWORD raw);

// Line bits the framing must hold before `wordsWanted` protocol words are
// all there: the cursor (the bits taken so far) plus a whole line word for
// each line word still missing, `wordsPerLineWord` protocol words to one
// line word. At least one more line word is asked for.
int NeededBits(UINT cursor, LONGLONG wordsWanted, LONGLONG wordsStored, int wordsPerLineWord);

// Line bits of `idleMs` milliseconds of idle line at a bit time of
// `bitTimeUs` microseconds, rounded up to whole octets. A bit time of 0
// (a line faster than one bit per microsecond) counts as 1 microsecond.
int IdleBits(int idleMs, DWORD bitTimeUs);

// The code word with its five check bits (bits 4-0) computed over bits
// 30-5 for the direction. Bit 31 is left as it is. Without a check object
// the word is returned unchanged.
DWORD WithCheck(CSecurity* security, DWORD code, int direction);
// True when the check bits of the code word (bits 30-0 of `code`) are
// those WithCheck computes.
bool CheckHolds(CSecurity* security, DWORD code, int direction);

// Where a protocol word sits in the line word: its lowest bit and width.
struct Place {
    int low = 0;
    int bits = 12;
    // A place outside bits 0-31 holds nothing.
    bool Fits() const { return low >= 0 && bits > 0 && low + bits <= 32; }
    DWORD Mask() const { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }
    DWORD Get(DWORD raw) const { return Fits() ? (raw >> low) & Mask() : 0; }
    DWORD Put(DWORD raw, DWORD value) const {
        return Fits() ? (raw & ~(Mask() << low)) | ((value & Mask()) << low) : raw;
    }
};

// The two protocol words of a line word: the first (word 2k of the message
// for line word k) and the second (word 2k + 1).
struct LineWordLayout {
    Place first;
    Place second;
    // The character data the frame walk splits into words: the first word
    // in the low bits, the second above it.
    ULONGLONG Data(DWORD raw) const { return first.Get(raw) | (static_cast<ULONGLONG>(second.Get(raw)) << first.bits); }
};

// Fields across protocol words: `unitBits` a unit, the first word's bits
// the most significant of a field, a field free to end inside a word.
void UseMsbFirstFields(CBitAccumulator& accumulator, int unitBits);

}  // namespace line_word
