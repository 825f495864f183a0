// CProtocolAsynch: the base of every character (asynchronous) protocol, and
// itself the generic character protocol (id 32, "Asynch Generic") whose frames
// are described by the exchanges and settings alone.
//
// A line character is a start bit (0), "data_bits" data bits least
// significant first, a parity bit when a parity mode is set, and one or two
// stop bits (1). On a plain COM port the serial driver frames the characters;
// on the line adapter's raw-bit ports the protocol finds the start bits,
// checks parity and stop bits and builds the characters it sends.
//
// Line bits are held in line order: bit k of the line is bit k of the array
// counted least significant bit first in every octet, or most significant bit
// first when "flags" has 0x2. The port turns received octets into that order
// (and undoes "Invert Data") before the protocol sees them, and the transmit
// path turns the characters written here back into the octets the adapter
// sends, so what InsertCharacter writes is what ExtractCharacter reads.
#pragma once

#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_ids.h"

class CProtocolAsynch : public CProtocol {
public:
    static constexpr int kProtocolId = protocol_id::kAsynchGeneric;
    static constexpr LONG kDefaultIdleLimit = 2;

    CProtocolAsynch() = default;
    CProtocolAsynch(const CProtocolAsynch&) = default;
    CProtocolAsynch& operator=(const CProtocolAsynch&) = default;
    ~CProtocolAsynch() override;

    // The base settings, then one stop bit for a "stop" setting of 0 or 1 and
    // two for any other.
    void Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                   const CKTDict& settings, const ValueList& specialDefaults) override;
    BOOL IsAsynchronous() override;
    PropertyPageList GetPropertyPages() override;

    // Reads one character at the cursor. FS_COMPLETE: a character (raw =
    // data = the data bits; error flags 0x1 parity, 0x2 a stop bit that is
    // 0; the cursor after its last stop bit; state = the time stamp of its
    // last data bit). FS_ERROR: more than idle limit x character bits of idle
    // line before the next start bit: the frame has ended, and the cursor
    // moves past the idle bits. FS_UNKNOWN: no whole character yet (the
    // cursor stays).
    FrameStatus ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw, ULONGLONG& data,
                                 DWORD& errorFlags, DWORD& state, BOOL frameEnd) override;
    // Writes the word as one line character at the position (advanced),
    // growing the array. "force_error" 0x1 complements the parity bit and 0x4
    // sends the stop bits as 0; a positive "force_error" damages only the
    // first character of each frame (the one after a character written with
    // `last` set), a negative one one character in 500 at random. 0; 1 when
    // the array cannot hold the character.
    int InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) override;
    // One 8-bit word, least significant bit first. 1; 0 when it cannot be
    // written.
    int WriteWord(CQorBitArray& bits, UINT& position, DWORD word) override;
    // One 8-bit word, whatever the count. 1; 0 (value 0, position kept) when
    // the 8 bits are not all there.
    int ReadWords(const CQorBitArray& bits, UINT& position, int count, ULONGLONG& value, int direction) override;

    LONG GetIdleLimit() const { return m_idleLimit; }
    void SetIdleLimit(LONG limit) { m_idleLimit = limit; }

protected:
    // Idle line bits longer than this many characters end a frame.
    LONG m_idleLimit = kDefaultIdleLimit;

private:
    // The next character written starts a frame.
    BOOL m_nextIsFirst = TRUE;
};
