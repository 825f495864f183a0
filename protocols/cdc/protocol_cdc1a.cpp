#include "protocols/cdc/protocol_cdc1a.h"

#include <algorithm>

#include "core/message.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/cdc/cdc_strings.h"

namespace {

CKTProtoFactory<CProtocolCDC1A, CProtocolCDC1A::kProtocolId> s_cdc1aFactory;

// 8 line bits, the first least significant; false when they are not all there.
bool ReadOctet(const FrameState& frame, UINT at, DWORD& value) {
    value = 0;
    for (int i = 0; i < 8; ++i) {
        const UINT before = at;
        WORD stamp = 0;
        const WORD bit = frame.ReadBitsLsbFirst(&at, 1, &stamp);
        if (at != before + 1) return false;
        value |= static_cast<DWORD>(bit & 1) << i;
    }
    return true;
}

// Reader state bit: the frame has ended with its EOT.
constexpr DWORD kEnded = 0x100;

}  // namespace

CProtocolCDC1A::CProtocolCDC1A() {
    m_security = std::make_unique<CSecurityCRC16>();
    m_plainWordRecords = false;
}

void CProtocolCDC1A::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                               const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    // Byte-synchronous: the characters carry no start, stop or parity bits.
    m_startBits = 0;
    m_stopBits = 0;
    m_parity = PM_NONE;
    m_checkParity = FALSE;
}

int CProtocolCDC1A::NextState(int state, DWORD c) {
    switch (state) {
    case kHeader: return c == kStx ? kText : c == kEtb ? kCheck1 : kHeader;
    case kText: return c == kDle ? kAfterDle : kText;
    case kAfterDoubled: return c == kDle ? kAfterDle : kText;
    case kAfterDle: return c == kDle ? kAfterDoubled : c == kEtx ? kCheck1 : kText;
    case kCheck1: return kCheck2;
    case kCheck2: return kTrailer;
    default: return kHeader;
    }
}

FrameStatus CProtocolCDC1A::HuntStartBit(FrameState& frame, UINT& cursor) {
    if (frame.CharRecords().GetBitLength() > 0) return FS_COMPLETE;  // a frame is under way
    // Bit by bit up to a SYN character.
    for (;;) {
        DWORD c = 0;
        if (!ReadOctet(frame, cursor, c)) return FS_UNKNOWN;
        if (c == kSyn) return FS_COMPLETE;
        ++cursor;
    }
}

FrameStatus CProtocolCDC1A::ExtractCharacter(FrameState& frame, UINT& cursor, int, ULONGLONG& raw, ULONGLONG& data,
                                             DWORD& errorFlags, DWORD& state, BOOL) {
    errorFlags = 0;
    if (state & kEnded) return FS_ERROR;
    DWORD c = 0;
    if (!ReadOctet(frame, cursor, c)) return FS_UNKNOWN;
    cursor += 8;
    const int before = static_cast<int>(state & 0xFF);
    const int after = NextState(before, c);
    // The second DLE of a pair in the text stands for no word of its own.
    if (before == kAfterDle && after == kAfterDoubled) errorFlags = kDoubledDle;
    if (before == kTrailer && c == kEot)
        state = kEnded;
    else
        state = static_cast<DWORD>(after);
    raw = data = c;
    return FS_COMPLETE;
}

BOOL CProtocolCDC1A::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    if (!CProtocol::ReadNextWord(records, wordIndex, word)) return FALSE;
    if (word.errorFlags & kDoubledDle) {
        word.valid = 0;
        word.errorFlags &= ~kDoubledDle;
    }
    return TRUE;
}

FrameStart CProtocolCDC1A::FindFrameStart(const CQorBitArray& records, int, int& start) {
    const int stored = StoredWordCount(records);
    if (stored <= 0) {
        start = 0;
        return FrameStart::NotFound;
    }
    int syn = 0;
    ReceivedWord w;
    for (int index = 0; syn <= kSynCount && index < stored;) {
        if (!CProtocol::ReadNextWord(records, index, w) || w.word != kSyn) break;
        ++syn;
    }
    if (syn == kSynCount) {
        start = kSynCount;
        return FrameStart::Found;
    }
    if (syn > kSynCount) {
        start = 0;
        return FrameStart::NotFound;
    }
    start = kSynCount;
    return FrameStart::MoreData;
}

FrameStatus CProtocolCDC1A::CheckFrameTrailer(const CQorBitArray& records, int wordIndex, DWORD& errorFlags,
                                              CKTMessage& message, int, int) {
    ReceivedWord w;
    int index = wordIndex;
    if (!CProtocol::ReadNextWord(records, index, w)) return FS_UNKNOWN;
    message.AddSpan(static_cast<int>(w.raw), static_cast<int>(w.raw >> 32), static_cast<int>(w.errorFlags),
                    static_cast<int>(message.GetValueCount()), 0, FALSE);
    if (w.word == kEot) return FS_COMPLETE;
    errorFlags |= CEF_FRAMING;
    return FS_ERROR;
}

// DLE and ETX come between the text and the check code.
int CProtocolCDC1A::GetTrailerStatus(const CKTExchangeElement&, const CKTExchange&) { return 2; }

bool CProtocolCDC1A::AdjustsComponent(int, int elementNumber, const CKTExchangeElement&, int componentNumber) {
    return componentNumber == 0 && elementNumber >= 2;
}

void CProtocolCDC1A::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                     int componentNumber, CKTComponent& component) {
    if (!AdjustsComponent(direction, elementNumber, element, componentNumber)) return;
    if (component.m_shift.size() < 2) component.m_shift.resize(2, 0);
    component.m_shift[0] = component.m_shift[1] = -4;
}

CString CProtocolCDC1A::CheckCodeName() { return CStringTable::Load(cdc_strings::kCrc); }

int CProtocolCDC1A::GetCheckCodeTextWidth(int) { return 1; }

int CProtocolCDC1A::GetFramePrefix(int, DWORD& character) {
    character = kSyn;
    return kSynCount;
}

void CProtocolCDC1A::WriteFrameSuffix(CQorBitArray& wordBuffer, UINT& position, int) {
    WriteWord(wordBuffer, position, kEot);
}

int CProtocolCDC1A::WriteListedWord(CQorBitArray& wordBuffer, UINT& position, const WordList& words, int index) {
    if (!CProtocol::WriteListedWord(wordBuffer, position, words, index)) return 0;
    // The text lies between the first STX after the SYN characters and the
    // DLE before ETX (four words before the end: DLE, ETX and the CRC).
    const int size = static_cast<int>(words.size());
    if (words[static_cast<size_t>(index)] != static_cast<INT>(kDle) || index >= size - 4) return 1;
    int stx = -1;
    for (int i = kSynCount; i < size; ++i)
        if (words[static_cast<size_t>(i)] == static_cast<INT>(kStx)) {
            stx = i;
            break;
        }
    if (stx < 0 || index <= stx) return 1;
    return WriteWord(wordBuffer, position, kDle);
}

UINT CProtocolCDC1A::DecodeAnalogPoints(ElementDecodeArgs& a) {
    // A 12-bit value in the upper twelve bits of a 16-bit field.
    const LONG width = m_perAi;
    m_perAi = 16;
    const UINT status = CProtocol::DecodeAnalogPoints(a);
    m_perAi = width;
    if (!(status & (BA_MORE_INPUT | ES_SKIP))) a.value.Assign(a.value.GetInt64() >> 4, 12, a.value.GetType());
    return status;
}

UINT CProtocolCDC1A::EncodeAnalogPoints(ElementEncodeArgs& a) {
    const UINT status = PutField(a, 16, (EncodeSignedValue(a.elementValue) << 4) & 0xFFFF);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}
