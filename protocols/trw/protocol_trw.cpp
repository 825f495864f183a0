#include "protocols/trw/protocol_trw.h"

#include <algorithm>

#include "core/exchange.h"
#include "core/exchange_element.h"
#include "core/message.h"
#include "engine/protocol/line_bits.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/trw/trw_strings.h"

namespace {

CKTProtoFactory<CProtocolTRW9550, CProtocolTRW9550::kProtocolId> s_trw9550Factory;
CKTProtoFactory<CProtocolTRWSys9B, CProtocolTRWSys9B::kProtocolId> s_trwSys9BFactory;
CKTProtoFactory<CProtocolTRWSys9C, CProtocolTRWSys9C::kProtocolId> s_trwSys9CFactory;

bool HasBits(const FrameState& frame, UINT cursor, int n) {
    DWORD ignored = 0;
    for (; n > 0; n -= std::min(n, 24))
        if (!ReadLineMsb(frame, cursor, std::min(n, 24), ignored)) return false;
    return true;
}

}  // namespace

CProtocolTRW::CProtocolTRW() {
    m_startBits = 0;
    m_plainWordRecords = false;  // the pattern and the check words are no words
}

CProtocolTRW::~CProtocolTRW() = default;

void CProtocolTRW::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                             const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_blockCheck.Configure(SecuritySettingsFromDict(protocolDefaults));
    m_startBits = 0;
    m_dataBits = 8;
    m_stopBits = 1;  // the space bit of a request word
    m_plainWordRecords = false;
}

void CProtocolTRW::ResetLinkState() {
    CProtocol::ResetLinkState();
    m_rx = {};
    m_tx = BlockState();
}

void CProtocolTRW::GetFillPattern(int, int& first, int& second) {
    first = 0;
    second = 0;
}

CString CProtocolTRW::CheckCodeName() { return CStringTable::Load(trw_strings::kBch); }

int CProtocolTRW::RequestWordsPerBlock(DWORD first, DWORD second) const {
    switch (first & 0xF) {
    case 1:
    case 2: return (second & 0xC0) == 0xC0 ? 3 : 5;
    case 4: return m_function4Words;
    case 5: return 3;
    default: return 5;
    }
}

void CProtocolTRW::StartBlock(BlockState& s, bool request) {
    s = BlockState();
    s.request = request;
    s.wordsPerBlock = request ? 3 : kResponseWordsPerBlock;
}

void CProtocolTRW::TakeWord(BlockState& s, DWORD value, DWORD sent) {
    s.blockWords.push_back(static_cast<INT>(sent));
    ++s.dataWords;
    if (!s.request) return;
    if (s.dataWords == 1) s.firstValue = value;
    if (s.dataWords == 2) s.wordsPerBlock = RequestWordsPerBlock(s.firstValue, value);
}

DWORD CProtocolTRW::BlockCheck(const BlockState& s) {
    DWORD check = 0;
    m_blockCheck.ComputeRangeCheck(std::span<const INT>(s.blockWords), 0, static_cast<int>(s.blockWords.size()),
                                   s.request ? 0 : 1, check);
    return check & 0x7F;
}

// ---- receiving -----------------------------------------------------------------------------

FrameStatus CProtocolTRW::HuntStartBit(FrameState&, UINT&) {
    return FS_COMPLETE;  // ExtractCharacter hunts the pattern itself
}

FrameStatus CProtocolTRW::ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw,
                                           ULONGLONG& data, DWORD& errorFlags, DWORD&, BOOL) {
    errorFlags = 0;
    BlockState& s = m_rx[direction == 1 ? 1 : 0];
    if (StoredRecordCount(frame) == 0) {
        // The pattern, where a 0 precedes it; the cursor rests on that 0
        // while the bits to tell have not come.
        for (;;) {
            UINT at = cursor;
            DWORD zero = 0;
            if (!ReadLineMsb(frame, at, 1, zero)) return FS_UNKNOWN;
            if (zero == 0) {
                UINT start = at;
                DWORD head = 0;
                if (!ReadLineMsb(frame, start, 9, head)) return FS_UNKNOWN;
                if (head == kResponseSync) {
                    cursor = start;
                    StartBlock(s, false);
                    raw = data = kResponseSync;
                    return FS_COMPLETE;
                }
                if (head == 0x1FF) {
                    DWORD tail = 0;
                    if (!ReadLineMsb(frame, start, 2, tail)) return FS_UNKNOWN;
                    if (((head << 2) | tail) == kRequestSync) {
                        cursor = start;
                        StartBlock(s, true);
                        raw = data = kRequestSync;
                        return FS_COMPLETE;
                    }
                }
            }
            cursor = at;  // nothing starts here: one bit on
        }
    }
    if (s.ended) return FS_ERROR;  // the message has ended
    const int wordBits = s.request ? 9 : 8;
    const int position = static_cast<int>(s.blockWords.size());
    const int trailing = s.request ? 0 : 2;
    // The rest of the block must be there: its data words, the check and,
    // in a response, the two bits after it.
    if (!HasBits(frame, cursor, (s.wordsPerBlock - 1 - position) * wordBits + kCheckBits + trailing)) return FS_UNKNOWN;
    if (position < s.wordsPerBlock - 1) {
        DWORD sent = 0;
        ReadLineMsb(frame, cursor, wordBits, sent);
        const DWORD value = s.request ? sent >> 1 : sent;
        if (s.request && (sent & 1)) errorFlags |= kSpaceError;
        TakeWord(s, value, sent);
        raw = sent;
        data = value;
        return FS_COMPLETE;
    }
    DWORD check = 0, after = 0;
    ReadLineMsb(frame, cursor, kCheckBits, check);
    errorFlags |= CEF_CHECK_CHARACTER;
    if (check != BlockCheck(s)) errorFlags |= CEF_CHECK_CODE;
    s.blockWords.clear();
    if (s.request) {
        s.ended = true;
        raw = data = check;
        return FS_COMPLETE;
    }
    ReadLineMsb(frame, cursor, 2, after);
    raw = (check << 2) | after;
    data = check;
    if (after != 1) s.ended = true;
    return FS_COMPLETE;
}

BOOL CProtocolTRW::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    const int at = wordIndex;
    const BYTE* r = StoredRecord(records, at);
    if (!r) return FALSE;
    word.word = static_cast<DWORD>(ReadRecordFields(r, word)) & 0xFF;
    word.wordInCharacter = 0;
    word.lastWord = 1;
    word.valid = (at == 0 || (word.errorFlags & CEF_CHECK_CHARACTER)) ? 0 : 1;
    ++wordIndex;
    return TRUE;
}

FrameStart CProtocolTRW::FindFrameStart(const CQorBitArray& records, int, int& start) {
    start = 1;
    return StoredRecord(records, 0) ? FrameStart::Found : FrameStart::MoreData;
}

void CProtocolTRW::GetFrameDirection(const CQorBitArray& records, int, int& direction) {
    ReceivedWord w;
    if (ReadOneWordRecord(records, 0, 0xFFF, w)) direction = w.word == kRequestSync ? 0 : 1;
}

// ---- transmitting --------------------------------------------------------------------------

void CProtocolTRW::EmitWords(CQorBitArray& lineBits, int direction) {
    m_txFirst = true;
    CProtocol::EmitWords(lineBits, direction);
    m_txFirst = false;
}

int CProtocolTRW::InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) {
    auto put = [&](DWORD value, int n) {
        for (int i = n - 1; i >= 0; --i)
            if (!AppendBits(lineBits, position, (value >> i) & 1u, 1, FALSE)) return false;
        return true;
    };
    const bool request = direction != 1;
    if (m_txFirst) {
        m_txFirst = false;
        StartBlock(m_tx, request);
        if (!(request ? put(kRequestSync, 11) : put(kResponseSync, 9))) return 1;
    }
    const DWORD value = static_cast<DWORD>(word) & 0xFF;
    DWORD sent = request ? value << 1 : value;
    if (request && m_tx.dataWords == 0 && IsErrorForced(1, FALSE, 10)) sent ^= 1;
    if (!put(sent, request ? 9 : 8)) return 1;
    TakeWord(m_tx, value, sent);
    if (static_cast<int>(m_tx.blockWords.size()) >= m_tx.wordsPerBlock - 1 || last) {
        DWORD check = BlockCheck(m_tx);
        if (IsErrorForced(2, FALSE, 10)) check ^= 1;
        if (!put(check, kCheckBits)) return 1;
        if (!request && !put(last ? 0 : 1, 2)) return 1;
        m_tx.blockWords.clear();
    }
    return 0;
}

LONG CProtocolTRW::ExchangeValue(const CKTExchange& exchange, int index) {
    const ValueList& values = exchange.GetValues();
    return index >= 0 && static_cast<size_t>(index) < values.size() ? values[static_cast<size_t>(index)] : NOT_SET;
}

// ---- Raw view ------------------------------------------------------------------------------

FieldLayout CProtocolTRW::FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) {
    int low = 0, high = 0, flags = 0;
    text.Empty();
    if (spanIndex < 0 || !message.GetSpan(static_cast<UINT>(spanIndex), low, high, flags)) return FieldLayout::NoValue;
    const DWORD raw = static_cast<DWORD>(low);
    // The frame's pattern tells the direction of its words.
    int first = 0, ignored = 0, firstFlags = 0;
    const bool request = message.GetSpan(0, first, ignored, firstFlags) && static_cast<DWORD>(first) == kRequestSync;
    CString a, b;
    if (spanIndex == 0) {
        FormatRawValue(a, raw >> 2, request ? 9 : 7);
        FormatRawValue(b, raw & 3, 2);
        text.Format("%s %s", a.c_str(), b.c_str());
    } else if (flags & CEF_CHECK_CHARACTER) {
        if (request) {
            FormatRawValue(text, raw & 0x7F, kCheckBits);
        } else {
            FormatRawValue(a, (raw >> 2) & 0x7F, kCheckBits);
            FormatRawValue(b, raw & 3, 2);
            text.Format("%s %s", a.c_str(), b.c_str());
        }
    } else if (request) {
        FormatRawValue(a, (raw >> 1) & 0xFF, 8);
        FormatRawValue(b, raw & 1, 1);
        text.Format("%s %s", a.c_str(), b.c_str());
    } else {
        FormatRawValue(text, raw & 0xFF, 8);
    }
    if (flags & kSpaceError) {
        const CString shown = text;
        text.Format("%s(%s)", shown.c_str(), CStringTable::Load(trw_strings::kSpace).c_str());
    }
    if (flags & CEF_CHECK_CODE) {
        const CString shown = text;
        text.Format("%s(%s)", shown.c_str(), CheckCodeName().c_str());
    }
    text.TrimRight();
    return FieldLayout::None;
}

// ---- TRW 9550 ------------------------------------------------------------------------------

CProtocolTRW9550::CProtocolTRW9550() {
    m_function4Flags.SetField(0, trw_strings::kPf, 0x80, FM_FLAG);
    m_function4Flags.SetField(1, trw_strings::kSd, 0x40, FM_FLAG);
    m_function4Flags.SetField(2, trw_strings::kFrame, 0x3F, FM_NUMBER);
    m_responseFlags.SetField(0, trw_strings::kPf, 0x80, FM_FLAG);
    m_responseFlags.SetField(1, trw_strings::kSd, 0x40, FM_FLAG);
}

int CProtocolTRW9550::GetFirstPointNumber(int firstPoint, int, const CKTExchange& exchange,
                                          const CKTExchangeElement& element, int, int, const ValueList&) {
    int group = 0;
    switch (element.GetType()) {
    case ET_ANALOG: group = 4; break;
    case ET_DIGITAL: group = 48; break;
    case ET_PULSE: group = 3; break;
    case ET_MCD: group = 24; break;
    default: return firstPoint;
    }
    const LONG base = ExchangeValue(exchange, 4);
    return base == NOT_SET ? firstPoint : static_cast<int>(base) * group;
}

int CProtocolTRW9550::GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                                    int elementNumber, int repetition, const ValueList& values,
                                    const ComponentList& components, const ValueList& specialValues) {
    if (element.GetFlags() == 0) return 1;
    if (element.GetType() == ET_REPEAT) {
        const LONG count = ExchangeValue(exchange, 5);
        if (count != NOT_SET) return static_cast<int>(count);
    }
    return CProtocolTRW::GetPointCount(functionCode, exchange, element, elementNumber, repetition, values, components,
                                       specialValues);
}

void CProtocolTRW9550::AdvanceExchangeValues(CKTExchange& exchange) {
    CProtocolTRW::AdvanceExchangeValues(exchange);
    m_sequence = 0;
}

UINT CProtocolTRW9550::EncodeData(ElementEncodeArgs& a) {
    const UINT status = CProtocolTRW::EncodeData(a);
    if (a.functionCode == 4 && (status & BA_EMPTY)) {
        a.outWord = (a.outWord & 0xC0) | static_cast<DWORD>(m_sequence);
        m_sequence = (m_sequence + 1) & 0x3F;
    }
    return status;
}

FieldLayout CProtocolTRW9550::FormatData(CString& text, const FieldFormatArgs& f) {
    // A request's function code is its first word; a response answers the
    // last request.
    int code = m_requestFunction & 0xF;
    if (f.message && f.message->GetChannel() == 0 && f.message->GetValueInt(0, code)) code &= 0xF;
    if (code == 4) {
        text = m_function4Flags.Format(static_cast<DWORD>(f.value.GetValue()) & 0xFF, ':');
        return FieldLayout::None;
    }
    const bool response = f.message && f.message->GetChannel() == 1;
    const DWORD flags = static_cast<DWORD>(f.value.GetValue()) & 0xC0;
    if (response && f.valueIndex == 1 && (code == 1 || code == 2 || code == 5) && flags != 0) {
        text = m_responseFlags.Format(flags, ':');
        return FieldLayout::None;
    }
    return CProtocolTRW::FormatData(text, f);
}

// ---- System 9 ------------------------------------------------------------------------------

CProtocolTRWSys9B::CProtocolTRWSys9B() {
    using namespace trw_strings;
    const std::pair<UINT, DWORD> status[] = {{kXmtErr, 0x8000},       {kBadOperate, 0x4000}, {kPower, 0x2000},
                                             {kBadMsgSelect, 0x1000}, {kDaInhibit, 0x20},    {kRelayInhibit, 0x10}};
    for (UINT i = 0; i < 6; ++i) m_status.SetField(i, status[i].first, status[i].second, FM_FLAG);
}

bool CProtocolTRWSys9B::AdjustsComponent(int direction, int, const CKTExchangeElement&, int componentNumber) {
    return direction == 1 && (componentNumber == 3 || componentNumber == 4);
}

void CProtocolTRWSys9B::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                        int componentNumber, CKTComponent& component) {
    if (!AdjustsComponent(direction, elementNumber, element, componentNumber)) return;
    component.m_wordsPer = 2;
    component.m_shift = {2, -6};
}

int CProtocolTRWSys9B::PointGroup(int elementType) {
    switch (elementType) {
    case ET_ANALOG:
    case ET_PULSE: return 4;
    case ET_DIGITAL: return 56;
    case ET_MCD: return 28;
    default: return 0;
    }
}

int CProtocolTRWSys9B::FirstPointValue(int) const { return 4; }
int CProtocolTRWSys9B::CountValue(int) const { return 5; }

int CProtocolTRWSys9C::FirstPointValue(int elementNumber) const {
    return elementNumber == 6 ? 4 : elementNumber == 7 ? 6 : -1;
}

int CProtocolTRWSys9C::CountValue(int elementNumber) const {
    return elementNumber == 6 ? 5 : elementNumber == 7 ? 7 : -1;
}

int CProtocolTRWSys9B::GetFirstPointNumber(int firstPoint, int, const CKTExchange& exchange,
                                           const CKTExchangeElement& element, int elementNumber, int,
                                           const ValueList&) {
    const int group = PointGroup(element.GetType());
    if (group == 0) return firstPoint;
    const int index = FirstPointValue(elementNumber);
    const LONG base = index < 0 ? 0 : ExchangeValue(exchange, index);
    return base == NOT_SET ? firstPoint : static_cast<int>(base) * group;
}

int CProtocolTRWSys9B::GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                                     int elementNumber, int repetition, const ValueList& values,
                                     const ComponentList& components, const ValueList& specialValues) {
    if (element.GetFlags() == 0) return 1;
    if (PointGroup(element.GetType()) != 0) {
        const int index = CountValue(elementNumber);
        const LONG count = index < 0 ? 0 : ExchangeValue(exchange, index);
        if (count != NOT_SET) return static_cast<int>(count) * 4;
    }
    return CProtocolTRW::GetPointCount(functionCode, exchange, element, elementNumber, repetition, values, components,
                                       specialValues);
}

FieldLayout CProtocolTRWSys9B::FormatData(CString& text, const FieldFormatArgs& f) {
    const int code = m_requestFunction & 0xF;
    const bool response = f.message && f.message->GetChannel() == 1;
    const DWORD v = static_cast<DWORD>(f.value.GetValue());
    if (response && f.valueIndex == 1 && (code == 1 || code == 2 || code == 4 || code == 5) && (v & 0xF030) != 0) {
        text = m_status.Format(v, ':');
        return FieldLayout::None;
    }
    return CProtocolTRW::FormatData(text, f);
}
