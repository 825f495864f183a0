/*
 * Finds asynchronous characters in a stream of line bits and builds them again for sending.
 * ExtractCharacter pulls bits one at a time through LineBitReader, while InsertCharacter lays them
 * down through PutLineBit; both take the bit order from the same flag, and the settings left by
 * Configure give both the character's shape. WriteWord and ReadWords handle plain 8-bit words with
 * no line framing. Sending carries state from call to call: the `last` argument of one
 * InsertCharacter tells the next that it opens a frame.
 */
#include "engine/protocol/protocol_asynch.h"

#include <algorithm>
#include <bit>

#include "engine/protocol/protocol_keys.h"
#include "engine/registry/proto_factory.h"

namespace {

CKTProtoFactory<CProtocolAsynch, CProtocolAsynch::kProtocolId> s_genericFactory;

// Widest character the reader and writer handle.
constexpr LONG kMaxDataBits = 64;

// Line bits of one character in line order (see the header).
class LineBitReader {
public:
    LineBitReader(const FrameState& frame, BOOL msbFirst) : m_frame(frame), m_msbFirst(msbFirst) {}
    // The bit at the cursor (advanced); -1 when it is not there.
    int Next(UINT& cursor) {
        const WORD bit = m_msbFirst ? m_frame.ReadBitsMsbFirst(&cursor, 1, &m_stamp)
                                    : m_frame.ReadBitsLsbFirst(&cursor, 1, &m_stamp);
        return bit == kBitReadError ? -1 : bit;
    }
    WORD LastStamp() const { return m_stamp; }

private:
    // Held by reference, so a reader must not outlive the frame it was made from.
    const FrameState& m_frame;
    BOOL m_msbFirst;
    WORD m_stamp = 0;
};

void PutLineBit(CQorBitArray& array, UINT& position, int bit, BOOL msbFirst) {
    if (msbFirst)
        array.WriteBitsMsbFirst(static_cast<WORD>(bit & 1), &position, 1);
    else
        array.WriteBitsLsbFirst(static_cast<WORD>(bit & 1), &position, 1);
}

}  // namespace

CProtocolAsynch::~CProtocolAsynch() = default;

void CProtocolAsynch::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_stopBits = (m_stopBits == 0 || m_stopBits == 1) ? 1 : 2;
}

BOOL CProtocolAsynch::IsAsynchronous() { return TRUE; }

// The character-line settings page (data bits, stop bits, parity).
PropertyPageList CProtocolAsynch::GetPropertyPages() { return {SettingsPageId::Asynch}; }

FrameStatus CProtocolAsynch::ExtractCharacter(FrameState& frame, UINT& cursor, int, ULONGLONG& raw, ULONGLONG& data,
                                              DWORD& errorFlags, DWORD& state, BOOL) {
    // The upper bound also keeps the shift by `i` below the 64 bits of `value`.
    if (m_dataBits < 1 || m_dataBits > kMaxDataBits) return FS_UNKNOWN;
    const LONGLONG characterBits = GetCharacterBits();
    LineBitReader line(frame, (m_flags & PF_MSB_FIRST) ? TRUE : FALSE);

    // Idle (mark) bits up to the start bit, which the cursor then rests on.
    UINT at = cursor;
    LONGLONG idle = 0;
    int bit;
    UINT startBit = at;
    while ((bit = line.Next(at)) == 1) {
        ++idle;
        // Trails `at` by the bit just read: from cursor 10 with bits 1, 1, 0, `at` ends at 13 and
        // this at 12, the start bit.
        startBit = at;
    }
    // Tested before the missing-bit case, so a long idle run ends the frame even if no start bit
    // follows yet. With a limit of 2 and 10-bit characters, 20 idle bits pass and 21 end it.
    if (idle > 0 && idle > m_idleLimit * characterBits) {
        cursor = startBit;
        return FS_ERROR;
    }
    if (bit != 0) return FS_UNKNOWN;  // no start bit yet

    // `at` is past the start bit. Data bits, least significant first, the
    // parity bit and the stop bits; all of them must be there.
    bool missing = false;
    // A missing bit reads as 0 and is remembered, so the loops below need no exits of their own.
    auto next = [&] {
        const int b = line.Next(at);
        missing = missing || b < 0;
        return b == 1 ? 1 : 0;
    };
    ULONGLONG value = 0;
    for (LONG i = 0; i < m_dataBits; ++i) value |= ULONGLONG(next()) << i;
    // Taken before the parity and stop bits are read, because each read overwrites the stamp.
    const WORD stamp = line.LastStamp();
    DWORD flags = 0;
    if (m_parity != PM_NONE) {
        const int p = next();
        // For data 0x41 (two ones) and parity bit 1 this gives 1: right for odd parity, an error
        // for even.
        const int ones = (std::popcount(value) + p) & 1;  // 1: an odd number of one bits
        bool bad = false;
        switch (m_parity) {
        case PM_ODD: bad = ones == 0; break;
        case PM_EVEN: bad = ones == 1; break;
        case PM_MARK: bad = p == 0; break;
        case PM_SPACE: bad = p == 1; break;
        default: break;
        }
        if (bad && m_checkParity) flags |= CEF_PARITY;
    }
    for (LONG i = 0; i < m_stopBits; ++i)
        if (next() != 1) flags |= CEF_FRAMING;
    // Comes before any output is written, so the caller can retry from the same cursor once more
    // bits arrive.
    if (missing) return FS_UNKNOWN;

    raw = value;
    data = value;
    errorFlags = flags;
    state = stamp;
    cursor = at;
    return FS_COMPLETE;
}

int CProtocolAsynch::InsertCharacter(CQorBitArray& lineBits, UINT& position, int, ULONGLONG word, BOOL last) {
    // Read before the next line replaces the flag, which changes even when the write below fails.
    const BOOL repeat = m_nextIsFirst ? FALSE : TRUE;
    m_nextIsFirst = last;
    const BOOL parityFault = IsErrorForced(FE_PARITY, repeat, 500);
    const BOOL framingFault = IsErrorForced(FE_FRAMING, repeat, 500);

    const LONG dataBits = std::clamp<LONG>(m_dataBits, 0, kMaxDataBits);
    const LONG stopBits = std::max<LONG>(m_stopBits, 0);
    const ULONGLONG bits = 1 + dataBits + (m_parity != PM_NONE ? 1 : 0) + stopBits;
    // A position equal to the length appends; one beyond it is refused. Room for the whole
    // character is reserved first, so a refusal leaves no partial character.
    if (position > static_cast<UINT>(std::max<LONG>(lineBits.GetBitLength(), 0)) ||
        !lineBits.Reserve(ULONGLONG(position) + bits))
        return 1;

    const BOOL msbFirst = (m_flags & PF_MSB_FIRST) ? TRUE : FALSE;
    PutLineBit(lineBits, position, 0, msbFirst);
    int ones = 0;
    for (LONG i = 0; i < dataBits; ++i) {
        const int bit = static_cast<int>((word >> i) & 1);
        ones += bit;
        PutLineBit(lineBits, position, bit, msbFirst);
    }
    if (m_parity != PM_NONE) {
        int p = 0;
        switch (m_parity) {
        // Three ones are already odd and give 0; two ones give 1.
        case PM_ODD: p = (ones & 1) ? 0 : 1; break;
        case PM_EVEN: p = ones & 1; break;
        case PM_MARK: p = 1; break;
        default: p = 0; break;
        }
        if (parityFault) p ^= 1;
        PutLineBit(lineBits, position, p, msbFirst);
    }
    for (LONG i = 0; i < stopBits; ++i) PutLineBit(lineBits, position, framingFault ? 0 : 1, msbFirst);
    return 0;
}

// Keeps the low 8 bits of the word and, unlike InsertCharacter, ignores the bit order flag.
int CProtocolAsynch::WriteWord(CQorBitArray& bits, UINT& position, DWORD word) {
    if (position > static_cast<UINT>(std::max<LONG>(bits.GetBitLength(), 0)) || !bits.Reserve(ULONGLONG(position) + 8))
        return 0;
    return bits.WriteBitsLsbFirst(static_cast<WORD>(word & 0xFF), &position, 8) ? 1 : 0;
}

int CProtocolAsynch::ReadWords(const CQorBitArray& bits, UINT& position, int, ULONGLONG& value, int) {
    // Reading through a copy keeps the caller's position unchanged on failure.
    UINT at = position;
    const WORD word = bits.ReadBitsLsbFirst(&at, 8);
    if (word == kBitReadError) {
        value = 0;
        return 0;
    }
    value = word;
    position = at;
    return 1;
}
