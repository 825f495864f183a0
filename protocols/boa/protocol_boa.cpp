#include "protocols/boa/protocol_boa.h"

#include <algorithm>
#include <climits>

#include "core/message.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "platform/system_time.h"
#include "protocols/boa/boa_strings.h"

namespace {

CKTProtoFactory<CProtocolBOA, CProtocolBOA::kProtocolId> s_boaFactory;

// Bits of the reader state the frame keeps with its line bits.
constexpr DWORD kLeadInTaken = 0x1;
constexpr int kRunBitShift = 1;
constexpr int kRunLengthShift = 2;
constexpr int kRunLimit = 12;  // equal bits before an inserted complement

// The first (up to four) characters of a frame from its records.
std::vector<DWORD> LeadingCharacters(const CQorBitArray& records, int start, int count) {
    std::vector<DWORD> chars;
    for (int i = 0; i < std::min(count, 4); ++i) {
        ReceivedWord w;
        if (!ReadOneWordRecord(records, start + i, 0xFFFFFFFFu, w)) break;
        chars.push_back(w.word);
    }
    return chars;
}

// One line bit in line order; false when it is not there yet.
bool ReadBit(const FrameState& frame, UINT& at, int& bit) {
    const UINT before = at;
    WORD stamp = 0;
    const WORD b = frame.ReadBitsLsbFirst(&at, 1, &stamp);
    if (at != before + 1) return false;
    bit = b & 1;
    return true;
}

int Century() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now.wYear / 100 * 100;
}

}  // namespace

// ---- layout ----------------------------------------------------------------------------------

int CProtocolBOA::Layout::WidthAt(int i) const {
    if (i < 0) return 8;
    if (i < header) return widths[std::min(i, 3)];
    if (type < 0 || type > 4 || header < 2 || i >= Total() - 2) return 8;
    const int j = i - header;
    if (type == 0 || type == 2) {
        static constexpr int kPattern[3] = {8, 8, 4};
        return kPattern[j % 3];
    }
    // Types 1, 3 and 4: an 8-bit character, then 8 and 4 by turns.
    if (j == 0) return 8;
    return (j - 1) % 2 == 0 ? 8 : 4;
}

CProtocolBOA::Layout CProtocolBOA::LayoutOf(const std::vector<DWORD>& chars, int direction) {
    Layout l;
    if (chars.empty()) return l;
    const DWORD control = chars[0];
    const bool isShort = (control & kShort) != 0;
    if (isShort) {
        l.header = 1;
        std::fill(std::begin(l.widths), std::end(l.widths), 8);
    } else {
        l.header = 3;
    }
    if (direction == 1 && (control & kToggle)) {
        if (!isShort) {
            const int widths[4] = {8, 8, 5, 7};
            std::copy(std::begin(widths), std::end(widths), std::begin(l.widths));
        }
        ++l.header;
    }
    // Only a long frame has a type and a length character.
    if (!isShort && static_cast<int>(chars.size()) >= l.header) {
        l.type = static_cast<int>(chars[static_cast<size_t>(l.header - 2)] & 0x1F);
        l.body = 2 + static_cast<int>(chars[static_cast<size_t>(l.header - 1)] & 0x7F);
    }
    return l;
}

// ---- the class -------------------------------------------------------------------------------

CProtocolBOA::CProtocolBOA() {
    using namespace boa_strings;
    m_security = std::make_unique<CSecurityCRC16>();
    m_plainConstantMatch = false;
    m_requestControl.SetField(0, kShi, 0x01, FM_NUMBER);
    m_requestControl.SetField(1, kAck, 0x40, FM_NUMBER);
    m_requestControl.SetField(2, kCon, 0x80, FM_FLAG);
    m_responseControl.SetField(0, kShi, 0x01, FM_NUMBER);
    m_responseControl.SetField(1, kExc, 0x40, FM_FLAG);
    m_responseControl.SetField(2, kCon, 0x80, FM_FLAG);
    m_responseStatus.SetField(0, kInd, 0x01, FM_FLAG);
    m_responseStatus.SetField(1, kSch, 0x02, FM_FLAG);
    m_responseStatus.SetField(2, kSlg, 0x04, FM_FLAG);
    m_responseStatus.SetField(3, kRst, 0x08, FM_FLAG);
    m_responseStatus.SetField(4, kEc, 0xF0, FM_NUMBER);
    m_checkName = CStringTable::Load(kCrc);
}

CProtocolBOA::~CProtocolBOA() = default;

void CProtocolBOA::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                             const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    // Characters are their data bits alone.
    m_startBits = 0;
    m_stopBits = 0;
    m_checkParity = FALSE;
}

void CProtocolBOA::ResetLinkState() {
    CProtocol::ResetLinkState();
    m_toggle.Reset();
}

CString CProtocolBOA::CheckCodeName() { return m_checkName; }

// ---- characters ------------------------------------------------------------------------------

FrameStatus CProtocolBOA::ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw,
                                           ULONGLONG& data, DWORD& errorFlags, DWORD& state, BOOL) {
    errorFlags = 0;
    const CQorBitArray& records = frame.CharRecords();
    const int stored = StoredWordCount(records);
    UINT at = cursor;
    DWORD next = state;
    if (stored == 0 && !(state & kLeadInTaken)) {
        int lead = 0;
        if (!ReadBit(frame, at, lead)) return FS_UNKNOWN;
        if (lead != 0) {
            cursor = at;
            return FS_ERROR;
        }
        next = kLeadInTaken;  // no run yet
    }
    const Layout l = LayoutOf(LeadingCharacters(records, 0, stored), direction);
    if (stored >= l.header && stored >= l.Total()) return FS_ERROR;  // every character is in
    const int width = l.WidthAt(stored);
    int runBit = static_cast<int>((next >> kRunBitShift) & 1);
    int runLength = static_cast<int>((next >> kRunLengthShift) & 0xF);
    DWORD value = 0;
    for (int i = 0; i < width; ++i) {
        int bit = 0;
        if (!ReadBit(frame, at, bit)) return FS_UNKNOWN;
        value |= static_cast<DWORD>(bit) << i;
        if (runLength > 0 && bit == runBit) {
            ++runLength;
        } else {
            runBit = bit;
            runLength = 1;
        }
        if (runLength == kRunLimit) {
            // The inserted complement; the same bit again ends the frame.
            int stuffed = 0;
            if (!ReadBit(frame, at, stuffed)) return FS_UNKNOWN;
            if (stuffed == bit) {
                cursor = at;
                return FS_ERROR;
            }
            runLength = 0;
        }
    }
    cursor = at;
    state = kLeadInTaken | (static_cast<DWORD>(runBit) << kRunBitShift) |
            (static_cast<DWORD>(runLength) << kRunLengthShift);
    raw = data = value;
    return FS_COMPLETE;
}

int CProtocolBOA::InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL last) {
    if (m_txStart) {
        if (!AppendBits(lineBits, position, 0, 1, FALSE)) return 1;  // the lead-in
        m_txChars.clear();
        m_txRunBit = -1;
        m_txRunLength = 0;
        m_txStart = false;
    }
    const Layout l =
        LayoutOf(m_txChars.size() > 4 ? std::vector<DWORD>(m_txChars.begin(), m_txChars.begin() + 4) : m_txChars,
                 direction);
    const int width = l.WidthAt(static_cast<int>(m_txChars.size()));
    for (int i = 0; i < width; ++i) {
        const int bit = static_cast<int>((word >> i) & 1);
        if (!AppendBits(lineBits, position, static_cast<ULONGLONG>(bit), 1, FALSE)) return 1;
        if (bit == m_txRunBit) {
            ++m_txRunLength;
        } else {
            m_txRunBit = bit;
            m_txRunLength = 1;
        }
        if (m_txRunLength == kRunLimit) {
            if (!AppendBits(lineBits, position, static_cast<ULONGLONG>(bit ^ 1), 1, FALSE)) return 1;
            m_txRunBit = -1;  // the inserted bit starts no run
            m_txRunLength = 0;
        }
    }
    m_txChars.push_back(static_cast<DWORD>(word));
    if (last) {
        m_txStart = true;
        if (!AppendBits(lineBits, position, 1, 1, FALSE)) return 1;  // the trailer
    }
    return 0;
}

int CProtocolBOA::GetNeededBits(int wordCount, const FrameState& frame, int direction) {
    // The missing characters with the widths the frame's first characters
    // give them (8 bits while unknown), after the bits already read.
    const CQorBitArray& records = frame.CharRecords();
    const int stored = StoredWordCount(records);
    const Layout l = LayoutOf(LeadingCharacters(records, 0, stored), direction);
    const int wanted = std::max(wordCount, stored + 1);
    LONGLONG bits = frame.FramingState()[0];
    for (int i = stored; i < wanted; ++i) bits += l.WidthAt(i);
    return static_cast<int>(std::clamp<LONGLONG>(bits, 0, INT_MAX - 7));
}

BOOL CProtocolBOA::ComputeCheckCode(const WordList& words, int from, int direction, DWORD& value) {
    auto* crc = dynamic_cast<CSecurityCRC16*>(m_security.get());
    if (!crc || from < 0) return FALSE;
    WORD reg = static_cast<WORD>(crc->GetInitialValue());
    std::vector<DWORD> chars;
    Layout l;
    for (size_t i = static_cast<size_t>(from); i < words.size(); ++i) {
        const int width = l.WidthAt(static_cast<int>(i) - from);
        const DWORD w = static_cast<DWORD>(words[i]) & ((1u << width) - 1);
        crc->UpdateCrcBits(w, reg, width);
        if (chars.size() < 4) {
            chars.push_back(w);
            l = LayoutOf(chars, direction);
        }
    }
    DWORD out = reg;
    if (!crc->GetHighFirst()) out = ((out & 0xFF) << 8) | (out >> 8);
    crc->InvertCheck(direction, out);
    crc->ReverseCheckBits(direction, out);
    value = out & 0xFFFF;
    return TRUE;
}

// ---- frame length ----------------------------------------------------------------------------

FrameStatus CProtocolBOA::GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange*,
                                         ComponentList&, const ValueList&, int direction, CKTMessage&, int& length) {
    const int stored = StoredWordCount(records) - start;
    if (stored <= 0) {
        length = start + 1;
        return complete ? FS_COMPLETE : FS_UNKNOWN;
    }
    const std::vector<DWORD> chars = LeadingCharacters(records, start, stored);
    const Layout l = LayoutOf(chars, direction);
    if (!(chars[0] & kShort) && static_cast<int>(chars.size()) < l.header) {
        length = start + l.header;
        return complete ? FS_COMPLETE : FS_UNKNOWN;
    }
    length = start + l.Total();
    complete = TRUE;
    return FS_COMPLETE;
}

int CProtocolBOA::WriteLengthField(WordList& words, int, int functionCode, int prefixWords, CKTExchange& exchange,
                                   const ValueList& values, ComponentList& components, const ValueList& specialValues,
                                   int direction) {
    if (prefixWords < 0 || static_cast<size_t>(prefixWords) >= words.size()) return 0;
    const DWORD control = static_cast<DWORD>(words[static_cast<size_t>(prefixWords)]);
    if (control & kShort) return 0;
    const int header = (direction == 1 && (control & kToggle)) ? 4 : 3;
    const int data = static_cast<int>(words.size()) - prefixWords - header;
    // The length character holds seven bits: a longer frame is not sent
    // with a wrong length.
    if (data < 0 || data > kMaxDataCharacters) return 1;
    const LONG lenLoc = m_lenLoc;
    m_lenLoc = header;
    const int result = CProtocol::WriteLengthField(words, data, functionCode, prefixWords, exchange, values, components,
                                                   specialValues, direction);
    m_lenLoc = lenLoc;
    return result;
}

FrameStatus CProtocolBOA::CheckFrameTrailer(const CQorBitArray&, int, DWORD& errorFlags, CKTMessage&, int,
                                            int direction) {
    // The toggle moves on only for a response that arrived whole with a good
    // check code: the RTU answers a damaged request with the old toggle.
    if (direction == 1) m_toggle.OnResponse(errorFlags & (CEF_CHECK_CODE | CEF_PARITY | CEF_FRAMING | CEF_INCOMPLETE));
    return FS_COMPLETE;
}

// ---- constants -------------------------------------------------------------------------------

void CProtocolBOA::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                    ComponentList& components, const ValueList& values,
                                    const ValueList& specialValues) {
    CProtocol::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    if (elementNumber == 0) element.SetMatchMask(element.GetMatchMask() & ~0xC0u);
    if (direction == 1 && elementNumber == 1) element.SetMatchMask(0);
}

MatchResult CProtocolBOA::MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                                        const CKTExchangeElement& element, int& score) {
    const int direction = element.GetFlags();
    // The status character is there only behind a control character with
    // bit 6.
    if (direction == 1 && elementNumber == 1 && !(m_lastControl & kToggle))
        return MatchResult::Matched | MatchResult::SameWord;
    const MatchResult result = CProtocol::MatchConstant(word, elementNumber, exchange, element, score);
    if (element.HasValueBit(0)) {
        m_lastControl = word;
        m_knownHeaderLength = (word & kShort) ? 1 : (direction == 1 && (word & kToggle)) ? 3 : 2;
    }
    return result;
}

UINT CProtocolBOA::DecodeConstant(ElementDecodeArgs& a) {
    if (a.element && a.element->GetFlags() == 1 && a.elementNumber == 1 && !(m_lastControl & kToggle)) return ES_SKIP;
    if (a.elementNumber == 0) m_soePoint = NOT_SET;  // a frame starts
    const UINT status = CProtocol::DecodeConstant(a);
    if (a.element && a.element->HasValueBit(0)) m_lastControl = a.word;
    return status;
}

UINT CProtocolBOA::EncodeConstant(ElementEncodeArgs& a) {
    if (!a.element) return 1;
    const int direction = a.element->GetFlags();
    if (direction == 1 && a.elementNumber == 1 && !(m_lastControl & kToggle)) return 0;  // no status character
    const UINT status = CProtocol::EncodeConstant(a);
    if (a.element->HasValueBit(0) && a.elementNumber == 0) {
        if (direction == 0) {
            bool bit = m_toggle.Bit() != 0;
            if (IsErrorForced(kForceToggleSet, FALSE, 10)) bit = true;
            if (IsErrorForced(kForceToggleClear, FALSE, 10)) bit = false;
            a.outWord = (a.outWord & ~kToggle) | (bit ? kToggle : 0);
        }
        m_lastControl = a.outWord;
    }
    return status;
}

// ---- points ----------------------------------------------------------------------------------

int CProtocolBOA::UnitsPerPoint(int elementType) {
    switch (elementType) {
    case ET_ANALOG:
    case ET_PULSE:
    case ET_POINTS:
    case ET_MCD: return 2;
    case ET_DIGITAL: return 1;
    case ET_SOE: return 9;
    default: return 0;
    }
}

int CProtocolBOA::GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                                int elementNumber, int repetition, const ValueList& values,
                                const ComponentList& components, const ValueList& specialValues) {
    const int type = element.GetType();
    const int units = UnitsPerPoint(type);
    if (element.GetFlags() != 1 || units == 0)
        return CProtocol::GetPointCount(functionCode, exchange, element, elementNumber, repetition, values, components,
                                        specialValues);
    const LONG first = LookupParamValue(4, specialValues, values);
    const LONG last = LookupParamValue(5, specialValues, values);
    if (first == NOT_SET || last == NOT_SET) return 0;
    LONGLONG count =
        type == ET_MCD ? static_cast<LONGLONG>(last) / 8 - first / 8 + 1 : static_cast<LONGLONG>(last) - first + 1;
    if (last < first) count = 0;
    // No more points than the length character can count, beside the
    // function character.
    return static_cast<int>(std::min<LONGLONG>(count, (kMaxDataCharacters - 1) / units));
}

int CProtocolBOA::GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                                      const CKTExchangeElement& element, int elementNumber, int repetition,
                                      const ValueList& values) {
    const LONG first = values.size() > 4 ? values[4] : NOT_SET;
    if (first == NOT_SET)
        return CProtocol::GetFirstPointNumber(firstPoint, functionCode, exchange, element, elementNumber, repetition,
                                              values);
    const int type = element.GetType();
    if (type == ET_MCD || type == ET_XMCD) return first & ~7;
    if (type == ET_DIGITAL) return first * 16;
    return first;
}

namespace {

LONG FirstOf(const ElementDecodeArgs& a, LONG fallback) {
    return a.values && a.values->size() > 4 && (*a.values)[4] != NOT_SET ? (*a.values)[4] : fallback;
}

}  // namespace

UINT CProtocolBOA::DecodeAnalogPoints(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(16, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const int width = static_cast<int>(std::clamp<LONG>(m_perAi, 1, 16));
    const ULONGLONG raw = field & ((1u << width) - 1);
    a.kind = ET_ANALOG;
    if (m_aiType == 5 || m_aiType == 7)
        a.value.Assign(static_cast<LONGLONG>(raw), width, TD_UNSIGNED);
    else
        a.value.Assign(DecodeSignedValue(raw), width, TD_SIGNED);
    a.key = m_receive.pointId;  // the frame's RTU
    a.key.part[PointKey::PointType] = PT_AI;
    a.key.part[PointKey::PointNumber] = FirstOf(a, m_firstAiPoint) + m_analogCount;
    ++m_analogCount;
    a.displayFlags |= kDisplayPointValue;
    return status;
}

UINT CProtocolBOA::EncodeAnalogPoints(ElementEncodeArgs& a) {
    const UINT status = PutField(a, 16, EncodeSignedValue(a.elementValue) & 0xFFFF);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolBOA::DecodeAnalogException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(24, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const int width = static_cast<int>(std::clamp<LONG>(m_perAi, 1, 16));
    a.kind = ET_XANALOG;
    a.value.Assign(DecodeSignedValue((field >> 8) & ((1u << width) - 1)), width, TD_SIGNED);
    a.key = m_receive.pointId;  // the frame's RTU
    a.key.part[PointKey::PointType] = PT_AI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(field & 0xFF);
    a.displayFlags |= kDisplayPointValue;
    return status;
}

UINT CProtocolBOA::EncodeAnalogException(ElementEncodeArgs& a) {
    const DWORD point = static_cast<DWORD>(m_firstAiPoint + m_analogCount) & 0xFF;
    const UINT status = PutField(a, 24, point | ((EncodeSignedValue(a.elementValue) & 0xFFFF) << 8));
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolBOA::DecodeMcdException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(24, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_MCD;
    const int width = static_cast<int>(std::clamp<LONG>(m_perMcd, 1, 16));
    a.value.Assign(static_cast<LONGLONG>(((field >> 8) & 0xFF) | (((field >> 16) & 0xFF) << 8)), width, TD_BITS);
    a.key = m_receive.pointId;  // the frame's RTU
    a.key.part[PointKey::PointType] = PT_MCD;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(field & 0xFF);
    a.displayFlags |= kDisplayPointValue;
    return status;
}

UINT CProtocolBOA::EncodeMcdException(ElementEncodeArgs& a) {
    const DWORD changes = a.element ? a.element->GetMatchMask() & 0xFF : 0;
    const DWORD point = static_cast<DWORD>(m_firstCtlPoint + m_mcdCount) & 0xFF;
    const UINT status = PutField(a, 24, point | ((static_cast<DWORD>(a.elementValue) & 0xFF) << 8) | (changes << 16));
    if (a.callNumber == 0 && status != 0) m_mcdCount += 8;
    return status;
}

ULONGLONG CProtocolBOA::TimeTag(int state) {
    const SYSTEMTIME t = RtuClockNow(m_rtuClock);
    const ULONGLONG units[8] = {static_cast<ULONGLONG>(((state & 1) << 7) | (t.wYear % 100)),
                                t.wMonth,
                                t.wDay,
                                t.wHour,
                                t.wMinute,
                                t.wSecond,
                                static_cast<ULONGLONG>(t.wMilliseconds & 0xFF),
                                static_cast<ULONGLONG>(t.wMilliseconds >> 8)};
    ULONGLONG tag = 0;
    for (int i = 0; i < 8; ++i) tag |= units[i] << (8 * i);
    return tag;
}

bool CProtocolBOA::ReadTimeTag(ULONGLONG field, CQorDateTime& stamp, int& state) const {
    auto unit = [&](int i) { return static_cast<int>((field >> (8 * i)) & 0xFF); };
    state = (unit(0) >> 7) & 1;
    LineDateFields d;
    d.year = Century() + (unit(0) & 0x7F);
    d.month = unit(1);
    d.day = unit(2);
    d.hour = unit(3);
    d.minute = unit(4);
    d.second = unit(5);
    d.millisecond = unit(6) | (unit(7) << 8);
    return BuildLineDate(d, stamp);
}

UINT CProtocolBOA::DecodeSoeException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    if (m_accumulator.m_bitCount == 0 && m_soePoint == NOT_SET) {
        // The point number, one unit; the time tag follows.
        const UINT status = TakeBits(8, a.word, field);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        m_soePoint = static_cast<LONG>(field);
        return BA_NEED_UNIT;
    }
    const UINT status = TakeBits(64, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_SOE;
    a.key = m_receive.pointId;  // the frame's RTU
    a.key.part[PointKey::PointType] = PT_DI;
    a.key.part[PointKey::PointNumber] = m_soePoint == NOT_SET ? 0 : m_soePoint;
    m_soePoint = NOT_SET;
    CQorDateTime stamp;
    int state = 0;
    const bool dated = ReadTimeTag(field, stamp, state);
    a.value.Assign(static_cast<LONGLONG>(state), 1, TD_BITS);
    if (dated) a.value.SetTimeStamp(stamp, 0);
    a.displayFlags |= kDisplayPointValue | kDisplayOwnIdentity;
    return status;
}

UINT CProtocolBOA::EncodeSoeException(ElementEncodeArgs& a) {
    ULONGLONG out = 0;
    if (a.callNumber == 0) {
        const DWORD point = static_cast<DWORD>(m_firstDiPoint + m_digitalCount) & 0xFF;
        ++m_digitalCount;
        const UINT status = m_accumulator.PutBits(8, point, &out);
        if (status & BA_EMPTY) a.outWord = static_cast<DWORD>(out);
        return (status & BA_EMPTY) | 2;  // the time tag on the next call
    }
    if (a.callNumber == 1) {
        const UINT status = m_accumulator.PutBits(64, TimeTag(static_cast<int>(a.elementValue & 1)), &out);
        if (status & BA_EMPTY) a.outWord = static_cast<DWORD>(out);
        return status;
    }
    return PutField(a, 64, 0);
}

UINT CProtocolBOA::DecodeDateTime(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(64, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_DATETIME;
    CQorDateTime stamp;
    int state = 0;
    if (ReadTimeTag(field & ~0x80ull, stamp, state)) {
        a.value.Assign(static_cast<LONGLONG>(field), 64, TD_BITS);
        a.value.SetTimeStamp(stamp, 0);
    } else {
        MarkRefusedLineTime(a.value, field, 64);
    }
    a.key = m_receive.pointId;  // the frame's RTU
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

UINT CProtocolBOA::EncodeDateTime(ElementEncodeArgs& a) { return PutField(a, 64, a.callNumber == 0 ? TimeTag(0) : 0); }

// ---- texts -----------------------------------------------------------------------------------

FieldLayout CProtocolBOA::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocol::FormatConstant(text, f);
    if (!f.message) return layout;
    const bool response = f.message->GetChannel() == 1;
    // The characters as they came: the control character is the frame's first.
    auto rawOf = [&](int valueIndex, DWORD& raw) {
        int first = 0, count = 0, low = 0, high = 0, flags = 0;
        if (!f.message->GetValueExtra(static_cast<UINT>(valueIndex), first, count) || count <= 0) return false;
        if (!f.message->GetSpan(static_cast<UINT>(first), low, high, flags)) return false;
        raw = static_cast<DWORD>(low);
        return true;
    };
    DWORD raw = 0;
    if (f.key.part[PointKey::PointNumber] == 1) {
        if (rawOf(f.valueIndex, raw))
            text += " [" + (response ? m_responseControl : m_requestControl).Format(raw, ':') + "]";
    } else if (response && f.valueIndex == 1) {
        // The status character behind a control character with bit 6.
        DWORD control = 0;
        if (rawOf(0, control) && (control & kToggle) && rawOf(1, raw))
            text = "[" + m_responseStatus.Format(raw, ':') + "]";
    }
    return layout;
}

FieldLayout CProtocolBOA::FormatData(CString& text, const FieldFormatArgs& f) {
    using namespace boa_strings;
    if (!f.message) return CProtocol::FormatData(text, f);
    const DWORD v = static_cast<DWORD>(f.value.GetValue());
    auto load = [](UINT id) { return CStringTable::Load(id); };
    auto unitOf = [&](DWORD byte) { return load((byte & 2) ? kSec : kMsec); };
    const CString direction = load((v & 0x80) ? kRaise : kLower);
    CString part;
    switch (f.message->GetCode()) {
    case 14:
        text.Format("%s %d %s", direction.c_str(), static_cast<int>(v), unitOf(v).c_str());
        return FieldLayout::None;
    case 15:
        text.Format("%s %s %d", direction.c_str(), load(kCount).c_str(), static_cast<int>(v & 0x7F));
        for (int i = 1; i <= 2; ++i) {
            const DWORD byte = (v >> (8 * i)) & 0xFF;
            part.Format(" %s %d %s", load(i == 1 ? kOn : kOff).c_str(), static_cast<int>(byte), unitOf(byte).c_str());
            text += part;
        }
        return FieldLayout::None;
    case 17: text.Format("%s %x", load(kValue).c_str(), v); return FieldLayout::None;
    case 20:
        if (f.message->GetChannel() == 1) {
            int control = 0;
            const bool status = f.message->GetValueInt(0, control) && (static_cast<DWORD>(control) & kToggle);
            const int k = f.valueIndex - (status ? 1 : 0);
            if (k == 3)
                text.Format("%s %d", load(kNumberOfUnits).c_str(), static_cast<int>(v));
            else
                text.Format("%s %d %s %2d %02x", load(kUnit).c_str(), (k - 4) >> 4, load(kSlot).c_str(), (k - 4) & 0xF,
                            v);
        } else {
            text.Format("%s %d", load(kAccumulatorsRollover).c_str(), static_cast<int>(v));
        }
        return FieldLayout::None;
    case 22: text.Format("%d %s", static_cast<int>(v), load(kMsec).c_str()); return FieldLayout::None;
    case 23:
    case 24:
    case 26: text.Format("%s %d", load(kValue).c_str(), static_cast<int>(v)); return FieldLayout::None;
    case 25: {
        const int k = f.valueIndex;
        text.Format("%s(%3d-%3d):%02x", load(kBitmap).c_str(), 8 * k - 32, 8 * k - 25, v);
        return FieldLayout::None;
    }
    default: return CProtocol::FormatData(text, f);
    }
}
