#include "protocols/trw/protocol_trw850.h"

#include <algorithm>

#include "core/exchange_element.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/line_bits.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/trw/trw_strings.h"

namespace {

CKTProtoFactory<CProtocolTRW850, CProtocolTRW850::kProtocolId> s_trw850Factory;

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
    const int stored = StoredRecordCount(frame);
    if (stored == 0) {
        // The start pattern, where a 0 precedes it; the cursor rests on that
        // 0 while the bits to tell have not come.
        for (;;) {
            UINT at = cursor;
            DWORD zero = 0;
            if (!ReadLineMsb(frame, at, 1, zero)) return FS_UNKNOWN;
            if (zero == 0) {
                UINT start = at;
                DWORD head = 0;
                if (!ReadLineMsb(frame, start, 4, head)) return FS_UNKNOWN;
                if (head == kResponseStart) {
                    cursor = start;
                    raw = data = kResponseStart;
                    return FS_COMPLETE;
                }
                if (head == 0xF) {
                    DWORD tail = 0;
                    if (!ReadLineMsb(frame, start, 4, tail)) return FS_UNKNOWN;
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
        if (!ReadLineMsb(frame, probe, bits, ignored)) return FS_UNKNOWN;
    DWORD value = 0;
    ReadLineMsb(frame, cursor, bits, value);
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

bool CProtocolTRW850::AdjustsComponent(int direction, int, const CKTExchangeElement&, int componentNumber) {
    return componentNumber == kPointParam && WidePoint(FunctionCode(direction));
}

void CProtocolTRW850::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                      int componentNumber, CKTComponent& component) {
    if (!AdjustsComponent(direction, elementNumber, element, componentNumber)) return;
    component.m_wordsPer = 2;
    component.m_mask = 0x3F;
    component.m_shift = {4, 0};
}

DWORD CProtocolTRW850::EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) {
    DWORD code = CProtocol::EncodeComponentValue(direction, component, value, mask, format);
    if ((format & 0xFF) == 3 && code != 0) return 0xF;
    if (component == kPointParam && WidePoint(FunctionCode(direction < 0 ? 0 : direction))) {
        // The point as sent, before the base's own point offset.
        const LONGLONG point = static_cast<LONGLONG>(code);
        if (point >= 0 && point < 16)
            code = 0x50 + static_cast<DWORD>(point);
        else if (point >= 16 && point < 32)
            code = 0x60 + static_cast<DWORD>(point - 16);
    }
    return code;
}

LONGLONG CProtocolTRW850::DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw,
                                               DWORD mask, int format) {
    LONGLONG number = CProtocol::DecodeComponentValue(value, direction, component, raw, mask, format);
    if ((format & 0xFF) == 3 && raw != 0) {
        number = 1;
        value.Assign(number, value.GetBitWidth(), TD_UNSIGNED);
    } else if (component == kPointParam && WidePoint(FunctionCode(direction))) {
        if ((raw & 0x30) == 0x10)
            number = static_cast<LONGLONG>(raw & 0xF);
        else if ((raw & 0x30) == 0x20)
            number = static_cast<LONGLONG>(raw & 0xF) + 16;
        else
            return number;
        if (component + 1 == m_pointSpcl) number += m_firstCtlPoint;
        value.Assign(number, value.GetBitWidth(), TD_UNSIGNED);
    }
    return number;
}

LONGLONG CProtocolTRW850::DecodeSignedValue(ULONGLONG raw) {
    if (m_aiType != 5) return CProtocol::DecodeSignedValue(raw);
    if (raw & 0x2000) return CProtocol::DecodeSignedValue(raw & 0x1FFF);
    const int n = std::clamp<LONG>(m_perAi, 1, 64);
    return CProtocol::DecodeSignedValue(raw | (1ull << (n - 1)));
}

ULONGLONG CProtocolTRW850::EncodeSignedValue(LONGLONG number) {
    const ULONGLONG raw = CProtocol::EncodeSignedValue(number);
    if (m_aiType != 5) return raw;
    const int n = std::clamp<LONG>(m_perAi, 1, 64);
    if (raw & (1ull << (n - 1))) return raw & 0x1FFF;
    return raw | 0x2000;
}
