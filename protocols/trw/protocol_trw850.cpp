#include "protocols/trw/protocol_trw850.h"

#include <algorithm>

#include "core/exchange_element.h"
#include "engine/checkcode/security.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/trw/trw_strings.h"

namespace {

CKTProtoFactory<CProtocolTRW850, CProtocolTRW850::kProtocolId> s_trw850Factory;

int RecordCount(const FrameState& frame) {
    return static_cast<int>(std::max<LONG>(frame.CharRecords().GetBitLength(), 0) / kCharRecordBits);
}

// n line bits from the cursor, first bit most significant; false when they
// have not all come (the cursor is then left as it was).
bool ReadMsb(const FrameState& frame, UINT& cursor, int n, DWORD& value) {
    UINT at = cursor;
    value = 0;
    for (int i = 0; i < n; ++i) {
        const UINT before = at;
        WORD stamp = 0;
        const WORD bit = frame.ReadBitsLsbFirst(&at, 1, &stamp);
        if (at == before) return false;
        value = (value << 1) | (bit & 1u);
    }
    cursor = at;
    return true;
}

}  // namespace

CProtocolTRW850::CProtocolTRW850() {
    m_startBits = 0;
    m_security = std::make_unique<CSecurityTRW850>();
    m_plainWordRecords = false;  // the start pattern is no word
}

CProtocolTRW850::~CProtocolTRW850() = default;

void CProtocolTRW850::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_startBits = 0;
    m_dataBits = std::clamp<LONG>(m_dataBits, 4, 16);
    m_plainWordRecords = false;
}

void CProtocolTRW850::GetFillPattern(int, int& first, int& second) {
    first = 0;
    second = 0;
}

CString CProtocolTRW850::CheckCodeName() { return CStringTable::Load(trw_strings::kParity); }

FrameStatus CProtocolTRW850::HuntStartBit(FrameState&, UINT&) {
    return FS_COMPLETE;  // ExtractCharacter hunts the start pattern itself
}

FrameStatus CProtocolTRW850::ExtractCharacter(FrameState& frame, UINT& cursor, int, ULONGLONG& raw, ULONGLONG& data,
                                              DWORD& errorFlags, DWORD&, BOOL) {
    errorFlags = 0;
    const int stored = RecordCount(frame);
    if (stored == 0) {
        // The start pattern, where a 0 precedes it; the cursor rests on that
        // 0 while the bits to tell have not come.
        for (;;) {
            UINT at = cursor;
            DWORD zero = 0;
            if (!ReadMsb(frame, at, 1, zero)) return FS_UNKNOWN;
            if (zero == 0) {
                UINT start = at;
                DWORD head = 0;
                if (!ReadMsb(frame, start, 4, head)) return FS_UNKNOWN;
                if (head == kResponseStart) {
                    cursor = start;
                    raw = data = kResponseStart;
                    return FS_COMPLETE;
                }
                if (head == 0xF) {
                    DWORD tail = 0;
                    if (!ReadMsb(frame, start, 4, tail)) return FS_UNKNOWN;
                    if (((head << 4) | tail) == kRequestStart) {
                        cursor = start;
                        raw = data = kRequestStart;
                        return FS_COMPLETE;
                    }
                }
            }
            cursor = at;  // nothing starts here: one bit on
        }
    }
    ReceivedWord first;
    if (!ReadOneWordRecord(frame.CharRecords(), 0, 0xFF, first)) return FS_UNKNOWN;
    const int total = first.word == kRequestStart ? kRequestCharacters : kResponseCharacters;
    if (stored >= total) return FS_ERROR;  // the frame is complete
    // The rest of the frame must be there before its characters are read.
    const int bits = GetCharacterBits();
    UINT probe = cursor;
    DWORD ignored = 0;
    for (int i = stored; i < total; ++i)
        if (!ReadMsb(frame, probe, bits, ignored)) return FS_UNKNOWN;
    DWORD value = 0;
    ReadMsb(frame, cursor, bits, value);
    raw = value;
    data = value & 0xF;
    return FS_COMPLETE;
}

int CProtocolTRW850::InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL) {
    auto put = [&](DWORD value, int n) {
        for (int i = n - 1; i >= 0; --i)
            if (!AppendBits(lineBits, position, (value >> i) & 1u, 1, FALSE)) return false;
        return true;
    };
    if (m_txFirst) {
        m_txFirst = false;
        if (!(direction == 1 ? put(kResponseStart, 4) : put(kRequestStart, 8))) return 1;
    }
    return put(static_cast<DWORD>(word) & 0xF, GetCharacterBits()) ? 0 : 1;
}

void CProtocolTRW850::EmitWords(CQorBitArray& lineBits, int direction) {
    m_txFirst = true;
    CProtocol::EmitWords(lineBits, direction);
    m_txFirst = false;
}

BOOL CProtocolTRW850::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    const int at = wordIndex;
    const BYTE* r = StoredRecord(records, at);
    if (!r) return FALSE;
    word.word = static_cast<DWORD>(ReadRecordFields(r, word)) & 0xF;
    word.wordInCharacter = 0;
    word.lastWord = 1;
    word.valid = at == 0 ? 0 : 1;  // the start pattern
    ++wordIndex;
    return TRUE;
}

FrameStart CProtocolTRW850::FindFrameStart(const CQorBitArray& records, int, int& start) {
    if (!StoredRecord(records, 0)) {
        start = 1;
        return FrameStart::MoreData;
    }
    start = 1;
    return FrameStart::Found;
}

void CProtocolTRW850::GetFrameDirection(const CQorBitArray& records, int, int& direction) {
    ReceivedWord w;
    if (ReadOneWordRecord(records, 0, 0xFF, w)) direction = w.word == kRequestStart ? 0 : 1;
}

int CProtocolTRW850::GetFirstPointNumber(int firstPoint, int, const CKTExchange& exchange,
                                         const CKTExchangeElement& element, int, int, const ValueList& values) {
    if (element.GetType() != ET_ANALOG && element.GetType() != ET_PULSE) return firstPoint;
    const LONG v = LookupParamValue(2, values, exchange.GetValues());
    return v == NOT_SET ? firstPoint : static_cast<int>(v);
}
