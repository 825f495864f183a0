#include "protocols/scomm/protocol_scomm.h"

#include <algorithm>

#include "core/exchange.h"
#include "core/message.h"
#include "core/value_text.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/scomm/scomm_strings.h"

namespace {

CKTProtoFactory<CProtocolAsynchScomm111, CProtocolAsynchScomm111::kProtocolId> s_scomm111Factory;
CKTProtoFactory<CProtocolAsynchScomm11, CProtocolAsynchScomm11::kProtocolId> s_scomm11Factory;
CKTProtoFactory<CProtocolAsynchScommDis, CProtocolAsynchScommDis::kProtocolId> s_scommDisFactory;

using namespace scomm_strings;

constexpr int kFirstBlock111 = 30;
constexpr int kFirstBlock11 = 26;
constexpr int kMinutesPerDay = 1440;

bool IsLimitFunction(int code) { return code == '*' || code == '+'; }

// Function codes whose count comes with the frame (rounded up to even for
// the analog scans) or from the exchange.
bool CountFromFrameEven(int code) {
    return code == 1 || code == 'A' || code == 'C' || code == 'E' || code == 'G' || code == 'I' || code == 'K' ||
           code == 'M';
}
bool CountFromFrame(int code) { return code == 2 || code == 3 || code == 4; }
bool CountFromExchange(int code) {
    return code == 6 || code == 11 || code == 12 || IsLimitFunction(code) || code == 'B' || code == 'D' ||
           code == 'F' || code == 'H' || code == 'J' || code == 'L' || code == 'N';
}

// A field of the record, bits from `first` on.
ULONGLONG Bits(ULONGLONG record, int first, int count) { return (record >> first) & ((1ull << count) - 1); }

}  // namespace

// ---- construction -------------------------------------------------------------------------

CProtocolAsynchScomm::CProtocolAsynchScomm(int functionIndex, int firstBlockLength,
                                           const std::array<UINT, 16>& statusCaptions)
    : m_functionIndex(functionIndex), m_firstBlockLength(firstBlockLength), m_statusCaptionIds(statusCaptions) {
    m_security = std::make_unique<CSecurityCRC8>();
    m_plainWordRecords = false;    // inner block checks are no words
    m_plainConstantMatch = false;  // the known header grows for '*' and '+'
    LoadCaptions();
}

CProtocolAsynchScomm::CProtocolAsynchScomm(const CProtocolAsynchScomm& other)
    : CProtocolAsynch(other),
      m_functionIndex(other.m_functionIndex),
      m_firstBlockLength(other.m_firstBlockLength),
      m_statusCaptionIds(other.m_statusCaptionIds) {
    LoadCaptions();
}

CProtocolAsynchScomm& CProtocolAsynchScomm::operator=(const CProtocolAsynchScomm& other) {
    if (this != &other) CProtocolAsynch::operator=(other);
    return *this;
}

CProtocolAsynchScomm::~CProtocolAsynchScomm() = default;

void CProtocolAsynchScomm::LoadCaptions() {
    m_statusCaptions = CQorCStringArray(m_statusCaptionIds);
    m_requestCaptions = CQorCStringArray();
    m_requestCaptions.SetField(7, kRetry, 0x80, FM_FLAG);
}

CProtocolAsynchScomm111::CProtocolAsynchScomm111()
    : CProtocolAsynchScomm(1, kFirstBlock111,
                           {kStatusChange, kRtuReset, kExtStatus, 0, kControlError, kAiException, kCiSoe, kAiSoe}) {}

CProtocolAsynchScomm11::CProtocolAsynchScomm11()
    : CProtocolAsynchScomm(1, kFirstBlock11,
                           {kStatusChange, kPowerFail, kHwFailure, kInvalidMsg, kControlError, kAiException}) {}

CProtocolAsynchScommDis::CProtocolAsynchScommDis()
    : CProtocolAsynchScomm(2, kFirstBlock111,
                           {kStatusChange, kRtuReset, 0, 0, kControlError, 0, kCiSoe, kAiSoe, kAi0, kAi0 + 1, kAi0 + 2,
                            kAi0 + 3, kAi0 + 4, kAi0 + 5, kAi0 + 6, kAi0 + 7}) {}

LONG CProtocolAsynchScomm::FunctionGroup(int) { return kNoGroup; }

LONG CProtocolAsynchScommDis::FunctionGroup(int functionCode) {
    if (functionCode == 1 || functionCode == 6) return 0;
    if (functionCode >= 'A' && functionCode <= 'N') return (functionCode - 'A') / 2 + 1;
    return kNoGroup;
}

// ---- words, blocks and matching -----------------------------------------------------------

bool CProtocolAsynchScomm::IsInnerBlockCheck(const CQorBitArray& records, int position) const {
    const int first = m_firstBlockLength;
    const bool check = position == first || (position > first + 1 && (position - first) % (kLaterBlockLength + 1) == 0);
    // The last block's check is the frame's own: only a check that more
    // characters follow closes an inner block.
    return check && StoredRecord(records, position + 1) != nullptr;
}

BOOL CProtocolAsynchScomm::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    const int at = wordIndex;
    if (!CProtocolAsynch::ReadNextWord(records, wordIndex, word)) return FALSE;
    if (IsInnerBlockCheck(records, at)) {
        word.errorFlags |= CEF_CHECK_CHARACTER;
        word.valid = 0;
    }
    return TRUE;
}

CString CProtocolAsynchScomm::CheckCodeName() { return CStringTable::Load(kBch); }

bool CProtocolAsynchScomm::AdjustsComponent(int, int, const CKTExchangeElement&, int componentNumber) {
    const int code = m_requestFunction & 0x7F;
    return (code == ' ' || code == '!') && (componentNumber == m_pointSpcl - 1 || componentNumber == kParamBit);
}

void CProtocolAsynchScomm::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                           int componentNumber, CKTComponent& component) {
    if (!CProtocolAsynchScomm::AdjustsComponent(direction, elementNumber, element, componentNumber)) return;
    component.m_wordsPer = 1;
    if (componentNumber == m_pointSpcl - 1) {
        // The point in bits 7-3, its bit in bits 2-0.
        component.m_mask = 31;
        component.m_shift.assign(2, -3);
    } else {
        component.m_mask = 7;
        component.m_shift.assign(1, 0);
    }
}

bool CProtocolAsynchScommDis::AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                               int componentNumber) {
    const int code = m_requestFunction & 0x7F;
    return CProtocolAsynchScomm::AdjustsComponent(direction, elementNumber, element, componentNumber) ||
           (IsLimitFunction(code) && componentNumber == kParamCount);
}

void CProtocolAsynchScommDis::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                              int componentNumber, CKTComponent& component) {
    CProtocolAsynchScomm::AdjustComponent(direction, elementNumber, element, componentNumber, component);
    if (!IsLimitFunction(m_requestFunction & 0x7F) || componentNumber != kParamCount) return;
    component.m_wordsPer = 1;
    component.m_mask = 31;
    component.m_shift.assign(1, 0);
}

void CProtocolAsynchScomm::GetFrameDirection(const CQorBitArray& records, int start, int& direction) {
    int index = start;
    ReceivedWord w;
    for (int k = 0; k < m_functionIndex;) {
        if (!ReadNextWord(records, index, w)) return;
        if (w.valid) ++k;
    }
    direction = (w.word & 0x80) ? 0 : 1;
}

MatchResult CProtocolAsynchScomm::MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                                                const CKTExchangeElement& element, int& score) {
    const MatchResult result = CProtocolAsynch::MatchConstant(word, elementNumber, exchange, element, score);
    if (elementNumber == 0) m_knownHeaderLength = m_functionIndex + 1;
    if (elementNumber == 1 && element.GetFlags() == 0)
        m_knownHeaderLength = m_functionIndex + (IsLimitFunction(static_cast<int>(word & 0x7F)) ? 2 : 1);
    return result;
}

void CProtocolAsynchScomm::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                            ComponentList& components, const ValueList& values,
                                            const ValueList& specialValues) {
    CProtocolAsynch::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    // A request's function character carries the retry mark in bit 7.
    if (elementNumber == m_functionIndex && element.GetFlags() == 0)
        element.SetMatchMask(element.GetMatchMask() & ~0x80u);
}

// ---- block check codes --------------------------------------------------------------------

int CProtocolAsynchScomm::AppendCheckCode(WordList& words, int from, int direction) {
    if (!m_security || from < 0 || from > static_cast<int>(words.size())) return 1;
    WordList out(words.begin(), words.begin() + from);
    size_t at = static_cast<size_t>(from);
    for (int block = 0;; ++block) {
        const size_t length = static_cast<size_t>(BlockLength(block));
        if (words.size() - at <= length) break;
        const size_t first = out.size();
        out.insert(out.end(), words.begin() + static_cast<long>(at), words.begin() + static_cast<long>(at + length));
        DWORD check = 0;
        if (!m_security->ComputeRangeCheck(std::span<const INT>(out), static_cast<int>(first),
                                           static_cast<int>(out.size()), direction, check))
            return 1;
        if (IsErrorForced(FE_CHECK_CODE, FALSE, 10)) check ^= 1u;
        out.push_back(static_cast<INT>(check & 0xFF));
        at += length;
    }
    const int lastBlock = static_cast<int>(out.size());
    out.insert(out.end(), words.begin() + static_cast<long>(at), words.end());
    if (CProtocolAsynch::AppendCheckCode(out, lastBlock, direction) != 0) return 1;
    words = std::move(out);
    return 0;
}

FrameStatus CProtocolAsynchScomm::VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags,
                                                  CKTMessage& message, WordList& words, int from, int direction) {
    if (!m_security || from < 0 || from > static_cast<int>(words.size())) return FS_ERROR;
    int at = from;        // first data word of the block
    int position = from;  // its record
    for (int block = 0;; ++block) {
        const int length = BlockLength(block);
        if (static_cast<int>(words.size()) - at <= length || !IsInnerBlockCheck(records, position + length)) break;
        DWORD expected = 0;
        if (!m_security->ComputeRangeCheck(std::span<const INT>(words), at, at + length, direction, expected))
            return FS_ERROR;
        ReceivedWord w;
        if (!ReadOneWordRecord(records, position + length, WordMask(), w)) return FS_UNKNOWN;
        const bool bad = (w.word & 0xFF) != (expected & 0xFF);
        if (bad) errorFlags |= CEF_CHECK_CODE;
        int rawLow = 0, rawHigh = 0, flags = 0;
        const UINT span = static_cast<UINT>(position + length);
        if (message.GetSpan(span, rawLow, rawHigh, flags))
            message.SetSpan(span, rawLow, rawHigh, flags | CEF_CHECK_CHARACTER | (bad ? DWORD(CEF_CHECK_CODE) : 0u));
        at += length;
        position += length + 1;
    }
    const FrameStatus last =
        CProtocolAsynch::VerifyCheckCode(records, wordIndex, errorFlags, message, words, at, direction);
    if (last == FS_UNKNOWN) return last;
    return last == FS_ERROR || (errorFlags & CEF_CHECK_CODE) ? FS_ERROR : FS_COMPLETE;
}

// ---- points -------------------------------------------------------------------------------

int CProtocolAsynchScomm::GetFirstPointNumber(int firstPoint, int, const CKTExchange& exchange,
                                              const CKTExchangeElement& element, int, int, const ValueList& values) {
    if (!exchange.AnyElementHasValueBit(kParamFirstPoint)) return firstPoint;
    const LONG v = LookupParamValue(kParamFirstPoint, values, exchange.GetValues());
    const int first = v == NOT_SET ? 0 : static_cast<int>(v);
    switch (element.GetType()) {
    case ET_ANALOG:
    case ET_PULSE: return first;
    case ET_MCD: return 8 * first;
    default: return firstPoint;
    }
}

LONG CProtocolAsynchScomm::CountOf(const ValueList& frameValues, const CKTExchange* exchange) {
    LONG n = ValueAt(frameValues, kParamCount);
    if (n == NOT_SET && exchange) n = exchange->GetValueAt(kParamCount);
    if (n == NOT_SET) n = ValueAt(m_specialDefaults, kParamCount);
    return n == NOT_SET ? 0 : n;
}

int CProtocolAsynchScomm::GetPointCount(int functionCode, const CKTExchange& exchange,
                                        const CKTExchangeElement& element, int, int, const ValueList& values,
                                        const ComponentList&, const ValueList& specialValues) {
    const int type = element.GetType();
    if (!((type >= ET_DATA && type <= ET_XDIGITAL) || type == ET_MCD)) return 0;
    const int code = functionCode & 0x7F;
    // The values handed in with the frame: those decoded, or when encoding
    // those of the request being answered.
    const ValueList& frame = specialValues.empty() ? values : specialValues;
    if (CountFromFrameEven(code) || CountFromFrame(code)) {
        const LONG n = ValueAt(frame, kParamCount);
        if (n == NOT_SET || n <= 0) return 0;
        return static_cast<int>(CountFromFrameEven(code) ? (n + 1) / 2 * 2 : n);
    }
    if (CountFromExchange(code)) {
        LONG n = exchange.GetValueAt(kParamCount);
        if (n == NOT_SET) n = ValueAt(m_specialDefaults, kParamCount);
        return n == NOT_SET || n < 0 ? 0 : static_cast<int>(n);
    }
    return 0;
}

bool CProtocolAsynchScomm::ComplementsPoint(int functionCode, int flags) {
    const int code = functionCode & 0x7F;
    return (flags == 1 && code >= 16 && code <= 20) || (flags == 0 && (code == 22 || code == 24 || code == 25));
}

UINT CProtocolAsynchScomm::DecodeConstant(ElementDecodeArgs& a) {
    const UINT status = CProtocolAsynch::DecodeConstant(a);
    const int point = m_pointSpcl - 1;
    if (!a.element || !a.values || !a.components || point < 0 || point >= static_cast<int>(a.values->size()) ||
        point >= static_cast<int>(a.components->size()))
        return status;
    const bool carries = static_cast<DWORD>(a.key.Get(PointKey::PointNumber)) == (1u << point);
    if (!carries || !ComplementsPoint(a.functionCode, a.element->GetFlags())) return status;
    if ((status & 0xFF00) == 0 || (*a.components)[static_cast<size_t>(point)].m_currentWord != 0) return status;
    LONG& v = (*a.values)[static_cast<size_t>(point)];
    if (v == NOT_SET) return status;
    const DWORD mask = (*a.components)[static_cast<size_t>(point)].m_mask;
    v = static_cast<LONG>(mask & ~static_cast<DWORD>(v));
    a.value = static_cast<LONGLONG>(v);
    return status;
}

UINT CProtocolAsynchScomm::EncodeConstant(ElementEncodeArgs& a) {
    const UINT status = CProtocolAsynch::EncodeConstant(a);
    const int point = m_pointSpcl - 1;
    if (status == 1 || !a.element || point < 0 || !(a.element->GetParamBits() & (1u << point))) return status;
    if (ComplementsPoint(a.functionCode, a.element->GetFlags())) a.outWord = ~a.outWord & WordMask();
    return status;
}

LONG CProtocolAsynchScomm::PointOf(const ElementEncodeArgs& a) {
    static const ValueList kNone;
    const LONG v =
        LookupParamValue(m_pointSpcl - 1, a.specialValues ? *a.specialValues : kNone, a.values ? *a.values : kNone);
    return v == NOT_SET ? 0 : v;
}

bool CProtocolAsynchScomm::YearTime(ULONGLONG minutes, ULONGLONG ms, CQorDateTime& out) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const LONGLONG msOfDay = static_cast<LONGLONG>((minutes % kMinutesPerDay) * 60000 + ms);
    return BuildLineDateFromDays(now.wYear, 1, 1, static_cast<LONGLONG>(minutes / kMinutesPerDay), msOfDay, out);
}

void CProtocolAsynchScomm::ClockMinutes(ULONGLONG& minutes, ULONGLONG& ms) {
    const SYSTEMTIME now = RtuClockNow(m_rtuClock);
    const LONGLONG days = LineDaysSince(now, now.wYear, 1, 1);
    minutes = static_cast<ULONGLONG>(days) * kMinutesPerDay + now.wHour * 60ull + now.wMinute;
    ms = now.wSecond * 1000ull + now.wMilliseconds;
}

namespace {

void SetAnalog(CProtocol& p, ElementDecodeArgs& a, ULONGLONG raw, LONG point) {
    a.value.Assign(p.DecodeSignedValue(raw), std::clamp<LONG>(p.m_perAi, 1, 64), TD_SIGNED);
    a.key = p.m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_AI;
    a.key.part[PointKey::PointNumber] = point;
    a.displayFlags |= kDisplayPointValue;
}

}  // namespace

UINT CProtocolAsynchScomm::DecodeTimedAnalog(ElementDecodeArgs& a, ULONGLONG record, int groupBits) {
    // groupBits 0: the 7-character form; else the Distribution form with
    // the group in bits 24-27.
    const int timeAt = groupBits ? 28 : 20;
    SetAnalog(*this, a, Bits(record, 8, 12), static_cast<LONG>(Bits(record, 0, 8)));
    if (groupBits) a.key.part[PointKey::GroupNumber] = static_cast<LONG>(Bits(record, 24, 4));
    CQorDateTime stamp;
    if (YearTime(Bits(record, timeAt, 20), Bits(record, timeAt + 20, 16), stamp)) a.value.SetTimeStamp(stamp, 0);
    ++m_analogCount;
    return BA_EMPTY;
}

UINT CProtocolAsynchScomm::DecodeAnalogException(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    UINT status = 0;
    if ((a.functionCode & 0x7F) == 12) {
        status = TakeBits(56, a.word, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        DecodeTimedAnalog(a, r, 0);
        return status;
    }
    const LONG n = CountOf(a.values ? *a.values : ValueList(), a.exchange);
    const bool odd = n % 2 == 1;
    if (m_analogCount % 2 == 1) {
        // The pair's second value: its high octet, its low nibble with the first.
        status = TakeBits(8, a.word, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        SetAnalog(*this, a, (r << 4) | Bits(m_savedPairWord, 28, 4), static_cast<LONG>(Bits(m_savedPairWord, 8, 8)));
    } else if (odd && m_analogCount + 1 >= n) {
        status = TakeBits(24, a.word, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        SetAnalog(*this, a, Bits(r, 8, 16), static_cast<LONG>(Bits(r, 0, 8)));
    } else {
        status = TakeBits(32, a.word, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        m_savedPairWord = r;
        SetAnalog(*this, a, Bits(r, 16, 12), static_cast<LONG>(Bits(r, 0, 8)));
    }
    ++m_analogCount;
    return status;
}

UINT CProtocolAsynchScommDis::DecodeAnalogException(ElementDecodeArgs& a) {
    if ((a.functionCode & 0x7F) == 12) {
        ULONGLONG r = 0;
        const UINT status = TakeBits(64, a.word, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        DecodeTimedAnalog(a, r, 4);
        return status;
    }
    const UINT status = CProtocolAsynchScomm::DecodeAnalogException(a);
    if (!(status & (BA_MORE_INPUT | ES_SKIP))) a.key.part[PointKey::GroupNumber] = FunctionGroup(a.functionCode & 0x7F);
    return status;
}

UINT CProtocolAsynchScommDis::DecodeAnalogPoints(ElementDecodeArgs& a) {
    const UINT status = CProtocolAsynchScomm::DecodeAnalogPoints(a);
    if (!(status & (BA_MORE_INPUT | ES_SKIP))) a.key.part[PointKey::GroupNumber] = FunctionGroup(a.functionCode & 0x7F);
    return status;
}

UINT CProtocolAsynchScomm::DecodeDigitalException(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    const UINT status = TakeBits(48, a.word, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(static_cast<LONGLONG>(Bits(r, 8, 1)), 1, TD_BITS);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_DI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(Bits(r, 0, 8) << 3 | Bits(r, 9, 3));
    a.displayFlags |= kDisplayPointValue;
    CQorDateTime stamp;
    if (YearTime(Bits(r, 12, 20), Bits(r, 32, 16), stamp)) a.value.SetTimeStamp(stamp, 0);
    ++m_digitalCount;
    return status;
}

UINT CProtocolAsynchScomm::DecodeDateTime(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    const UINT status = TakeBits(40, a.word, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(static_cast<LONGLONG>(r), 40, TD_UNSIGNED);
    CQorDateTime stamp;
    if (YearTime(Bits(r, 4, 20), Bits(r, 24, 16), stamp)) a.value.SetTimeStamp(stamp, 0);
    a.kind = ET_DATETIME;
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

// ---- encoding -----------------------------------------------------------------------------

UINT CProtocolAsynchScomm::EncodeAnalogException(ElementEncodeArgs& a) {
    const LONG n = CountOf(a.specialValues ? *a.specialValues : ValueList(), a.exchange);
    const ULONGLONG v = EncodeSignedValue(a.elementValue);
    const ULONGLONG point = static_cast<ULONGLONG>(PointOf(a) + m_analogCount);
    UINT status = 0;
    if ((a.functionCode & 0x7F) == 12) {
        ULONGLONG minutes = 0, ms = 0;
        ClockMinutes(minutes, ms);
        status = PutField(a, 56, (point & 0xFF) | (v & 0xFFF) << 8 | (minutes & 0xFFFFF) << 20 | (ms & 0xFFFF) << 40);
    } else if (n == 0) {
        return 0;
    } else if (m_analogCount % 2 == 1) {
        ++m_analogCount;  // written with the first of the pair
        return 0;
    } else if (n % 2 == 1 && m_analogCount + 1 >= n) {
        status = PutField(a, 24, (point & 0xFF) | (v & 0xFFFF) << 8);
    } else {
        status = PutField(a, 40, (point & 0xFF) | ((point + 1) & 0xFF) << 8 | (v & 0xFFF) << 16 | (v & 0xFFF) << 28);
    }
    if (!(status & BA_UNEVEN)) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchScommDis::EncodeAnalogException(ElementEncodeArgs& a) {
    if ((a.functionCode & 0x7F) != 12) return CProtocolAsynchScomm::EncodeAnalogException(a);
    ULONGLONG minutes = 0, ms = 0;
    ClockMinutes(minutes, ms);
    const ULONGLONG v = EncodeSignedValue(a.elementValue);
    const ULONGLONG point = static_cast<ULONGLONG>(PointOf(a) + m_analogCount);
    const UINT status =
        PutField(a, 64, (point & 0xFF) | (v & 0xFFF) << 8 | (minutes & 0xFFFFF) << 28 | (ms & 0xFFFF) << 48);
    if (!(status & BA_UNEVEN)) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchScomm::EncodeDigitalException(ElementEncodeArgs& a) {
    ULONGLONG minutes = 0, ms = 0;
    ClockMinutes(minutes, ms);
    const ULONGLONG point = static_cast<ULONGLONG>(PointOf(a) + m_digitalCount);
    const ULONGLONG record = Bits(point, 3, 8) | (static_cast<ULONGLONG>(a.elementValue) & 1) << 8 |
                             Bits(point, 0, 3) << 9 | (minutes & 0xFFFFF) << 12 | (ms & 0xFFFF) << 32;
    const UINT status = PutField(a, 48, record);
    if (!(status & BA_UNEVEN)) ++m_digitalCount;
    return status;
}

UINT CProtocolAsynchScomm::EncodeDateTime(ElementEncodeArgs& a) {
    ULONGLONG minutes = 0, ms = 0;
    ClockMinutes(minutes, ms);
    return PutField(a, 40, (minutes & 0xFFFFF) << 4 | (ms & 0xFFFF) << 24);
}

// ---- texts --------------------------------------------------------------------------------

FieldLayout CProtocolAsynchScomm::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout result = CProtocolAsynch::FormatConstant(text, f);
    if (f.message && f.message->GetChannel() == 0 && f.valueIndex == 0 && (f.value.GetValue() & 0x80)) {
        const CString retry = m_requestCaptions.Format(static_cast<DWORD>(f.value.GetValue()), ':');
        if (!retry.IsEmpty()) text += (text.IsEmpty() ? "" : " ") + retry;
    }
    return result;
}

FieldLayout CProtocolAsynchScomm::FormatData(CString& text, const FieldFormatArgs& f) {
    if (!f.message) return CProtocolAsynch::FormatData(text, f);
    const int code = f.message->GetCode() & 0x7F;
    const DWORD value = static_cast<DWORD>(f.value.GetValue());
    if (f.message->GetChannel() == 1) {
        if (f.valueIndex == 1) {
            if (value == 0) {
                text.Empty();
                return FieldLayout::None;
            }
            text = m_statusCaptions.Format(value, ':');
            EncloseInBrackets(text);
            text += " ";
            return FieldLayout::None;
        }
        if (code == 10 && f.valueIndex == 2) {
            text.Format("%s %04x", CStringTable::Load(kExtendedStatus).c_str(), value);
            return FieldLayout::None;
        }
        return CProtocolAsynch::FormatData(text, f);
    }
    if (!IsLimitFunction(code)) return CProtocolAsynch::FormatData(text, f);
    int kind = -1;
    if (!f.message->GetValueInt(2, kind)) kind = -1;
    switch (kind) {
    case 0:
        text.Format("%s %d %s %d", CStringTable::Load(kLowLimit).c_str(), static_cast<int>(value & 0xFFF),
                    CStringTable::Load(kHighLimit).c_str(), static_cast<int>((value >> 12) & 0xFFF));
        return FieldLayout::None;
    case 1:
        text.Format("%s %d (%d)", CStringTable::Load(kDeadband).c_str(), static_cast<int>(value),
                    static_cast<int>(value << 4));
        return FieldLayout::None;
    case 2:
        if (f.valueIndex == 3)
            text.Format("%s %02x", CStringTable::Load(kOptions).c_str(), value);
        else if (f.valueIndex == 4)
            text.Format("%s %2.1f", CStringTable::Load(kPause).c_str(), value / 10.0);
        else
            text.Format("%d %d", static_cast<int>((value >> 4) & 0xF), static_cast<int>(value & 0xF));
        return FieldLayout::None;
    default: return CProtocolAsynch::FormatData(text, f);
    }
}

FieldLayout CProtocolAsynchScommDis::FormatAnalogException(CString& text, const FieldFormatArgs& f) {
    const LONG group = f.key.Get(PointKey::GroupNumber);
    text.Empty();
    if (group != NOT_SET) {
        CString groupText;
        FormatGroupText(groupText, f.key);
        text = GroupName(-1) + " " + groupText;
    }
    auto add = [&text](const CString& piece) {
        if (piece.IsEmpty()) return;
        if (!text.IsEmpty()) text += " ";
        text += piece;
    };
    CString piece;
    FormatPointText(piece, f.key);
    add(piece);
    piece.Empty();
    FormatPointValue(piece, f.key.Get(PointKey::PointType), f.value, f.displayFormat);
    add(piece);
    piece.Empty();
    FormatValueAnnotation(piece, f.value, f.key);
    add(piece);
    piece.Empty();
    FormatTimestamp(piece, f.value, 0);
    add(piece);
    return FieldLayout::None;
}
