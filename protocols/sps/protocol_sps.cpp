/*
 * Reads and writes frames whose header and data each carry their own CRC-16, by overriding steps
 * of CProtocolAsynch. On receipt ReadNextWord sets the header's check words apart, VerifyCheckCode
 * tests both parts, and the Decode methods cut points out of fields of 8 to 64 bits. Sending
 * mirrors this: WriteLengthField allows for the header's check words and AppendCheckCode then
 * inserts them. Running point counts and a half-finished analog pair live in members, so fields
 * must be handled in frame order. The ACK toggle advances on responses and goes into the control
 * octet of requests.
 */
#include "protocols/sps/protocol_sps.h"

#include <algorithm>

#include "core/exchange.h"
#include "core/message.h"
#include "core/value_text.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/sps/sps_strings.h"

namespace {

CKTProtoFactory<CProtocolAsynchSPS, CProtocolAsynchSPS::kProtocolId> s_spsFactory;

using namespace sps_strings;
using S = CProtocolAsynchSPS;

const CaptionPair kGroupCaptions[] = {{S::kGroupAdc, kAdc}, {S::kGroupSoe, kSoe}, {0, 0}};

// Words of the header check code, right after the header.
constexpr int kHeaderCheckFirst = S::kHeaderWords;
// Each word carries one octet, so the 16-bit code takes two words, the low octet first.
constexpr int kHeaderCheckWords = 2;
// Year, month, day, hour, minute, second, hundreds of milliseconds and the remaining milliseconds
// take one octet each; ReadBcdTime and BcdTimeNow must keep the same order.
constexpr int kBcdOctets = 8;

// Octet 0 is the lowest, which is the first one on the line: Octet(0x527834, 0) is 0x34 and
// Octet(0x527834, 2) is 0x52.
DWORD Octet(ULONGLONG v, int k) { return static_cast<DWORD>((v >> (8 * k)) & 0xFF); }

// Function codes whose responses are handed to the ACK toggle by CheckFrameTrailer; a response to
// another code leaves the toggle where it was.
bool TogglesAck(int function) {
    switch (function) {
    case 1:
    case 2:
    case 5:
    case 6:
    case 8:
    case 13:
    case 21: return true;
    default: return false;
    }
}

}  // namespace

CProtocolAsynchSPS::CProtocolAsynchSPS() {
    m_security = std::make_unique<CSecurityCRC16>();
    m_plainWordRecords = false;  // the header check code's words are marked as read
    LoadCaptions();
}

// The caption sets are built anew from the string table instead of being copied, so of this
// class's own state only the toggle is taken over.
CProtocolAsynchSPS::CProtocolAsynchSPS(const CProtocolAsynchSPS& other)
    : CProtocolAsynch(other), m_ackToggle(other.m_ackToggle) {
    LoadCaptions();
}

// Captions need no reload here: both constructors have already filled them, and they do not depend
// on the object assigned from.
CProtocolAsynchSPS& CProtocolAsynchSPS::operator=(const CProtocolAsynchSPS& other) {
    if (this != &other) {
        CProtocolAsynch::operator=(other);
        m_ackToggle = other.m_ackToggle;
    }
    return *this;
}

CProtocolAsynchSPS::~CProtocolAsynchSPS() = default;

// The three control sets share the ACK/NACK, CONT and INIT bits; the error set adds the 0x40 flag
// and the code in the low three bits. Each set is emptied before it is filled, so a repeated call
// does not pile up fields.
void CProtocolAsynchSPS::LoadCaptions() {
    auto control = [](CQorCStringArray& set) {
        set = CQorCStringArray();
        set.SetField(0, kAckNack, 0x08, FM_NUMBER);
        set.SetField(1, kCont, 0x10, FM_FLAG);
        set.SetField(2, kInit, 0x20, FM_FLAG);
    };
    control(m_requestControlFlags);
    control(m_responseControlFlags);
    control(m_responseErrorFlags);
    m_responseErrorFlags.SetField(3, kErr, 0x40, FM_FLAG);
    m_responseErrorFlags.SetField(4, kCode, 0x07, FM_NUMBER);
    m_controlActionFlags = CQorCStringArray();
    m_controlActionFlags.SetField(0, kSelectActivate, 0x04, FM_CHOICE);
    m_deadbandFlags = CQorCStringArray();
    m_deadbandFlags.SetField(0, kDeadband, 0x80, FM_NUMBER);
    m_groupNames.clear();
    LoadCaptionMap(m_groupNames, kGroupCaptions);
}

// The toggle belongs to the link's state, so it has to start over together with the base's.
void CProtocolAsynchSPS::ResetLinkState() {
    CProtocolAsynch::ResetLinkState();
    m_ackToggle.Reset();
}

// ---- words, groups, captions ---------------------------------------------------------------

BOOL CProtocolAsynchSPS::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    // The position is kept before the base call, which moves wordIndex on to the next word.
    const int at = wordIndex;
    if (!CProtocolAsynch::ReadNextWord(records, wordIndex, word)) return FALSE;
    if (at < kHeaderCheckFirst || at >= kHeaderCheckFirst + kHeaderCheckWords) return TRUE;
    // Behind a header whose length is not 0 lies the header check code: no
    // data, shown apart. A frame of header alone ends with its check code.
    ReceivedWord length;
    // The length is the header's last word. When it is 0, or cannot be read yet, the words here
    // are passed on as ordinary ones, because a header alone is followed by its single check code.
    if (!ReadOneWordRecord(records, kHeaderWords - 1, WordMask(), length) || length.word == 0) return TRUE;
    word.errorFlags |= CEF_CHECK_CHARACTER;
    word.valid = 0;
    return TRUE;
}

// The group's caption is the name of the ninth component; the size test keeps shorter lists from
// being indexed past their end and sends them to the base.
CString CProtocolAsynchSPS::PointIdPartCaption(const ComponentList& components, int part) {
    if (part == PointKey::GroupNumber && components.size() > 8) return components[8].m_name;
    return CProtocolAsynch::PointIdPartCaption(components, part);
}

CaptionMap CProtocolAsynchSPS::GetGroupNames() { return m_groupNames; }

CString CProtocolAsynchSPS::GroupName(int groupCode) { return CaptionOf(m_groupNames, groupCode); }

LONG CProtocolAsynchSPS::GroupFromName(const CString& name) { return CodeOfCaption(m_groupNames, name); }

void CProtocolAsynchSPS::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    // Attribute 2 is the 0x80 bit that DecodeAnalogDeadband splits from the value. The text was
    // emptied first, so callers can take an empty result to mean that there is no annotation.
    if (value.HasAttribute2() && key.Get(PointKey::PointType) == PT_DEADBAND)
        text = m_deadbandFlags.Format(static_cast<DWORD>(value.GetAttribute2()), ':');
}

LONGLONG CProtocolAsynchSPS::DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw,
                                                  DWORD mask, int format) {
    LONGLONG v = CProtocolAsynch::DecodeComponentValue(value, direction, component, raw, mask, format);
    // The line carries 2 for the action that is 0 inside the program. Both the value object and
    // the returned number are changed, so that they agree; EncodeComponentValue turns 0 back into
    // 2.
    if (component == kParamAction && v == 2) {
        v = 0;
        value = v;
    }
    return v;
}

DWORD CProtocolAsynchSPS::EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) {
    const DWORD code = CProtocolAsynch::EncodeComponentValue(direction, component, value, mask, format);
    // The test uses the value given, not the base's code: 0 becomes 2 and any other set value
    // becomes 1. An unset action keeps what the base made of it.
    if (component != kParamAction || value == NOT_SET) return code;
    return value == 0 ? 2 : 1;
}

CString CProtocolAsynchSPS::CheckCodeName() { return CStringTable::Load(kBcs); }

void CProtocolAsynchSPS::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                          ComponentList& components, const ValueList& values,
                                          const ValueList& specialValues) {
    // The base has to run first, since the mask it puts into the element is the one narrowed
    // below.
    CProtocolAsynch::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    if (elementNumber != 0) return;
    // The control octet: a response's flags and error code, and a request's
    // ACK/NACK, CONT and INIT bits, change from frame to frame.
    const DWORD mask = element.GetMatchMask();
    // The 0x7F covers 0x40, 0x20, 0x10, 0x08 and the three code bits; 0x38 covers only the three
    // flags. A mask of 0xFF thus becomes 0x80 for a response and 0xC7 for a request, whose low
    // three bits must still match.
    element.SetMatchMask(element.GetFlags() == 1 ? (mask & ~0x7Fu) : (mask & ~0x38u));
}

// ---- check codes ---------------------------------------------------------------------------

FrameStatus CProtocolAsynchSPS::VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags,
                                                CKTMessage& message, WordList& words, int from, int direction) {
    // A length too short to hold the data's own check code: the frame ends
    // after the octets its length gives, and only the header is checked.
    ReceivedWord lengthWord;
    // A length word that cannot be read does not count as short, so the decision then rests on the
    // number of words alone.
    const bool hasLength = ReadOneWordRecord(records, from + kHeaderWords - 1, WordMask(), lengthWord);
    const bool shortLength = hasLength && lengthWord.word > 0 && lengthWord.word < 3;
    if (!shortLength && static_cast<int>(words.size()) <= from + kHeaderWords) {
        // A frame of header alone: its one check code covers the header.
        return CProtocolAsynch::VerifyCheckCode(records, wordIndex, errorFlags, message, words, from, direction);
    }
    // A short length gets past the test above even when the header is not whole, and the range
    // check below needs all of the header's words.
    if (static_cast<int>(words.size()) < from + kHeaderWords) return FS_ERROR;
    DWORD expected = 0;
    if (!m_security ||
        !m_security->ComputeRangeCheck(std::span<const INT>(words), from, from + kHeaderWords, direction, expected))
        return FS_ERROR;
    // The header check code, read where it lies without moving the caller on.
    DWORD received = 0;
    // The low octet comes first: 34 then 12 gives 0x1234. A word that cannot be read yet ends the
    // check with FS_UNKNOWN, before any flag is set.
    for (int i = 0; i < kHeaderCheckWords; ++i) {
        int at = from + kHeaderCheckFirst + i;
        ReceivedWord w;
        if (!ReadNextWord(records, at, w)) return FS_UNKNOWN;
        received |= (w.word & 0xFF) << (8 * i);
    }
    const bool headerBad = (received & 0xFFFF) != (expected & 0xFFFF);
    // A wrong header code does not end the check: its two words are marked, the data are still
    // verified, and the two results are joined at the end.
    if (headerBad) {
        errorFlags |= CEF_CHECK_CODE;
        for (int i = 0; i < kHeaderCheckWords; ++i) {
            int rawLow = 0, rawHigh = 0, flags = 0;
            const UINT span = static_cast<UINT>(from + kHeaderCheckFirst + i);
            // The flags already on the span are kept and the check code flag is added to them; a
            // word without a span in the message is passed over.
            if (message.GetSpan(span, rawLow, rawHigh, flags))
                message.SetSpan(span, rawLow, rawHigh, flags | CEF_CHECK_CODE);
        }
    }
    // A short length is an error even when the header code is right, since the data's check code
    // has no room in the frame.
    if (shortLength) {
        errorFlags |= CEF_INCOMPLETE;
        return FS_ERROR;
    }
    // In words the data follow the header directly, so the data's check starts at from +
    // kHeaderWords, without the two check words that lie between them in the records.
    const FrameStatus data = CProtocolAsynch::VerifyCheckCode(records, wordIndex, errorFlags, message, words,
                                                              from + kHeaderWords, direction);
    // Waiting for more input takes precedence over a bad header; otherwise either failure makes
    // the whole frame an error.
    if (data == FS_UNKNOWN) return FS_UNKNOWN;
    return headerBad || data == FS_ERROR ? FS_ERROR : FS_COMPLETE;
}

int CProtocolAsynchSPS::AppendCheckCode(WordList& words, int from, int direction) {
    // With data behind the header, the header's code is computed first and put between the two;
    // the base then appends the data's code at the end. A header alone goes straight to the base
    // and gets one code.
    if (static_cast<int>(words.size()) > from + kHeaderWords && m_security) {
        DWORD value = 0;
        if (!m_security->ComputeRangeCheck(std::span<const INT>(words), from, from + kHeaderWords, direction, value))
            return 1;
        // A forced error flips the lowest bit, so 0x1234 goes out as 0x1235 and the receiver's
        // comparison fails.
        if (IsErrorForced(FE_CHECK_CODE, FALSE, 10)) value ^= 1u;
        const auto at = words.begin() + from + kHeaderWords;
        // The low octet goes first, as VerifyCheckCode reads it. The insertion moves the data on
        // by two words, hence the larger start in the next call: the data's code must not cover
        // the header's.
        words.insert(at, {static_cast<INT>(value & 0xFF), static_cast<INT>((value >> 8) & 0xFF)});
        return CProtocolAsynch::AppendCheckCode(words, from + kHeaderWords + kHeaderCheckWords, direction);
    }
    return CProtocolAsynch::AppendCheckCode(words, from, direction);
}

// Only responses reach the toggle, which gets the error flags to judge them by. The trailer itself
// never fails a frame.
FrameStatus CProtocolAsynchSPS::CheckFrameTrailer(const CQorBitArray&, int, DWORD& errorFlags, CKTMessage& message, int,
                                                  int direction) {
    if (direction == 1 && TogglesAck(message.GetCode())) m_ackToggle.OnResponse(errorFlags);
    return FS_COMPLETE;
}

int CProtocolAsynchSPS::WriteLengthField(WordList& words, int length, int functionCode, int prefixWords,
                                         CKTExchange& exchange, const ValueList& values, ComponentList& components,
                                         const ValueList& specialValues, int direction) {
    // The header check code comes in after the length is written.
    if (length != 0) length += kHeaderCheckWords;
    // A length of 5 is written as 7, while 0 stays 0: ReadNextWord and VerifyCheckCode take 0 to
    // mean that no separate header check code follows.
    return CProtocolAsynch::WriteLengthField(words, length, functionCode, prefixWords, exchange, values, components,
                                             specialValues, direction);
}

// ---- points --------------------------------------------------------------------------------

int CProtocolAsynchSPS::GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange&,
                                            const CKTExchangeElement&, int, int, const ValueList& values) {
    // For these functions the exchange itself names the first point, in the parameter that
    // m_pointSpcl gives counting from 1. When that parameter is unset, and for all other
    // functions, the configured first point stands.
    switch (functionCode) {
    case 0:
    case 1:
    case 3:
    case 5:
    case 8: {
        const LONG v = ValueAt(values, m_pointSpcl - 1);
        return v == NOT_SET ? firstPoint : static_cast<int>(v);
    }
    default: return firstPoint;
    }
}

int CProtocolAsynchSPS::GetPointCount(int functionCode, const CKTExchange&, const CKTExchangeElement& element, int, int,
                                      const ValueList& values, const ComponentList&, const ValueList&) {
    if (values.empty()) return 1;
    if (element.GetFlags() == 0 || (functionCode != 13 && functionCode != 18)) return 0;
    const LONG n = ValueAt(values, kParamCount);
    if (n == NOT_SET) return 1;
    // The same count parameter means a different number of points for each element type: a count
    // of 12 gives 192 data points, 4 analog or 3 MCD ones. The divisions drop a remainder.
    switch (element.GetType()) {
    case ET_DATA: return 16 * n;
    case ET_XANALOG: return n / 3;
    case ET_XMCD: return n / 4;
    default: return 0;
    }
}

namespace {

// GetFirstPointNumber takes the exchange and the element by reference, so without either of them
// the setting is returned as it is. The empty list is static because it is bound to a reference.
LONG FirstOf(CProtocol& p, const ElementDecodeArgs& a, LONG setting) {
    static const ValueList kNone;
    if (!a.exchange || !a.element) return setting;
    return p.GetFirstPointNumber(setting, a.functionCode, *a.exchange, *a.element, a.elementNumber, a.repetition,
                                 a.values ? *a.values : kNone);
}

}  // namespace

void CProtocolAsynchSPS::SetStatusGroup(ElementDecodeArgs& a, DWORD s, DWORD sc, DWORD c) {
    // Status goes to bits 0 to 7, status change to bits 8 to 15 and change to bits 32 to 39, where
    // FormatMcdPoints picks them up again. The octets 01, 02 and 03 give 0x300000201.
    const ULONGLONG value = static_cast<ULONGLONG>(c) << 32 | sc << 8 | s;
    a.value.Assign(static_cast<LONGLONG>(value), 64, TD_BITS);
    a.displayFlags |= kDisplayPointValue;
}

UINT CProtocolAsynchSPS::DecodeMcdPoints(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    const UINT status = TakeBits(24, a.word, r);
    // Leaving here before the count moves matters: a field that is still incomplete is asked for
    // again and must get the same point number.
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    SetStatusGroup(a, Octet(r, 0), Octet(r, 1), Octet(r, 2));
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_MCD;
    a.key.part[PointKey::PointNumber] = FirstOf(*this, a, m_firstMcdPoint) + m_mcdCount;
    // Half of m_perMcd is the number of points in a group, so 16 moves the next group on by 8. The
    // minimum of 1 keeps successive groups from sharing a number.
    m_mcdCount += std::max<LONG>(m_perMcd / 2, 1);
    return status;
}

UINT CProtocolAsynchSPS::DecodeDigitalPoints(ElementDecodeArgs& a) {
    const UINT status = CProtocolAsynch::DecodeDigitalPoints(a);
    // Only a finished value is given the MCD type, so that these points are identified like those
    // of DecodeMcdPoints.
    if (!(status & (BA_MORE_INPUT | ES_SKIP))) a.key.part[PointKey::PointType] = PT_MCD;
    return status;
}

// Two 12-bit values share three octets: the low eight bits of each, then an octet with the first
// value's top four bits in its low half and the second's in its high half. From 34 78 52 the first
// call returns 0x234 and the next one 0x578, without taking new input.
UINT CProtocolAsynchSPS::DecodeAnalogPoints(ElementDecodeArgs& a) {
    const int width = std::clamp<LONG>(m_perAi, 1, 12);
    const TypeDataType type = m_aiType == 7 ? TD_UNSIGNED : TD_SIGNED;
    LONGLONG raw = 0;
    UINT status = 0;
    if (!m_pairPending) {
        ULONGLONG r = 0;
        status = TakeBits(24, a.word, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        m_pendingAnalogPair = static_cast<DWORD>(r);
        raw = static_cast<LONGLONG>(Octet(r, 0) + 256 * (Octet(r, 2) & 0x0F));
        // The pair's second value shares the last octet: it stays for the
        // next call, unless the element ends here.
        const int count = a.element ? a.element->GetCount() : 0;
        // With a count of 3, item 2 opens a new pair but leaves nothing pending, so the padding in
        // its second half is not shown as a point. A count of 0 or less sets no end, and the
        // second value is then always delivered.
        m_pairPending = count <= 0 || a.item + 1 < count;
        status = m_pairPending ? BA_FIELD_IN_UNIT : BA_EMPTY;
    } else {
        raw = static_cast<LONGLONG>(Octet(m_pendingAnalogPair, 1) + 256 * (Octet(m_pendingAnalogPair, 2) >> 4));
        m_pendingAnalogPair = 0;
        m_pairPending = false;
        status = BA_EMPTY;
    }
    const LONG perAi = m_perAi;
    // DecodeSignedValue gets no width and goes by m_perAi, while the raw value here has 12 bits
    // whatever the setting. The setting must be put back straight afterwards, as the next call
    // takes its display width from it.
    m_perAi = 12;
    const LONGLONG value = type == TD_UNSIGNED ? raw : DecodeSignedValue(static_cast<ULONGLONG>(raw));
    m_perAi = perAi;
    a.value.Assign(value, width, type);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_AI;
    a.key.part[PointKey::PointNumber] = FirstOf(*this, a, m_firstAiPoint) + m_analogCount++;
    if (a.functionCode == 12) a.key.part[PointKey::GroupNumber] = kGroupAdc;
    a.displayFlags |= kDisplayPointValue;
    return status;
}

UINT CProtocolAsynchSPS::DecodeAnalogException(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    const UINT status = TakeBits(24, a.word, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    // The top four bits lie in the high half of the second octet, unlike in a pair: 05 30 A1 is
    // point 5 with the raw value 0x3A1.
    const ULONGLONG raw = (Octet(r, 1) >> 4) * 256 + Octet(r, 2);
    const LONG perAi = m_perAi;
    m_perAi = 12;
    a.value.Assign(DecodeSignedValue(raw), 12, TD_SIGNED);
    m_perAi = perAi;
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_AI;
    // An exception names its point itself, so neither the first point setting nor the running
    // count has a part in it.
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(Octet(r, 0));
    a.displayFlags |= kDisplayPointValue;
    return status;
}

UINT CProtocolAsynchSPS::DecodeMcdException(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    const UINT status = TakeBits(32, a.word, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    // The octets after the point number have the order of a DecodeMcdPoints group, so both share
    // one packed form; the kind set below marks the value as MCD.
    SetStatusGroup(a, Octet(r, 1), Octet(r, 2), Octet(r, 3));
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_MCD;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(Octet(r, 0));
    a.kind = ET_MCD;
    return status;
}

UINT CProtocolAsynchSPS::DecodeAnalogDeadband(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    const UINT status = TakeBits(8, a.word, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    // The top bit is a flag and not part of the number: 0x85 gives a deadband of 5, with 0x80 kept
    // as attribute 2 for FormatValueAnnotation.
    a.value.Assign(static_cast<LONGLONG>(r & 0x7F), 7, TD_UNSIGNED);
    a.value.SetAttribute2(static_cast<LONGLONG>(r & 0x80));
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_DEADBAND;
    a.key.part[PointKey::PointNumber] = FirstOf(*this, a, m_firstAiPoint) + m_analogCount++;
    a.displayFlags |= kDisplayPointValue;
    return status;
}

bool CProtocolAsynchSPS::ReadBcdTime(ULONGLONG octets, bool event, CQorDateTime& out) {
    // In an event the top bit of the month octet holds the point's state, so it is masked off
    // before the digits are read: 0x92 is December with the state set.
    auto field = [&](int k, DWORD mask = 0xFF) { return BcdToInt(Octet(octets, k) & mask, 2); };
    const int year = field(0), month = field(1, event ? 0x7F : 0xFF), day = field(2), hour = field(3),
              minute = field(4), second = field(5), hundreds = field(6), rest = field(7);
    // A negative field means that its octet does not hold two decimal digits; the whole time is
    // then refused and out is not touched.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || hundreds < 0 || rest < 0)
        return false;
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The two-digit year takes its century from the local clock: 24 read in 2025 becomes 2024. The
    // milliseconds come from two octets, so 7 and 45 make 745.
    return BuildLineDate({now.wYear / 100 * 100 + year, month, day, hour, minute, second, hundreds * 100 + rest}, out);
}

UINT CProtocolAsynchSPS::DecodeSoeException(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    // An event is read in two calls. The first takes the point number and asks for another unit;
    // the number has to wait in m_soePoint until the second call has the eight octets of state and
    // time.
    if (a.wordsTaken == 0) {
        const UINT status = TakeBits(8, a.word, r);
        if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
        m_soePoint = static_cast<LONG>(r);
        return BA_NEED_UNIT;  // the event's time follows
    }
    const UINT status = TakeBits(8 * kBcdOctets, a.word, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(static_cast<LONGLONG>(Octet(r, 1) >> 7), 1, TD_BITS);
    CQorDateTime stamp;
    // An unreadable time costs the event only its time stamp; the state assigned above is still
    // reported.
    if (ReadBcdTime(r, true, stamp)) a.value.SetTimeStamp(stamp, 0);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_DI;
    a.key.part[PointKey::GroupNumber] = kGroupSoe;
    a.key.part[PointKey::PointNumber] = m_soePoint;
    a.displayFlags |= kDisplayOwnIdentity;
    return status;
}

UINT CProtocolAsynchSPS::DecodeDateTime(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    const UINT status = TakeBits(8 * kBcdOctets, a.word, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    // The value keeps the eight octets as received, so they remain available when no time can be
    // made of them.
    a.value.Assign(static_cast<LONGLONG>(r), 64, TD_UNSIGNED);
    CQorDateTime stamp;
    if (ReadBcdTime(r, false, stamp)) a.value.SetTimeStamp(stamp, 0);
    a.kind = ET_DATETIME;
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_POINT;
    return BA_EMPTY;
}

UINT CProtocolAsynchSPS::DecodeOptional(ElementDecodeArgs& a) {
    UINT status = CProtocolAsynch::DecodeOptional(a);
    // Only a skipped field has the low octet of its status replaced; the bits above it are kept
    // and other results pass unchanged.
    if (status & ES_SKIP) status = (status & ~0xFFu) | 2;
    return status;
}

// ---- encoding ------------------------------------------------------------------------------

LONG CProtocolAsynchSPS::PointParamOf(const ElementEncodeArgs& a) {
    static const ValueList kNone;
    const LONG v =
        LookupParamValue(m_pointSpcl - 1, a.specialValues ? *a.specialValues : kNone, a.values ? *a.values : kNone);
    // An unset parameter becomes 0, because callers add their running count to the result and the
    // NOT_SET marker would spoil the sum.
    return v == NOT_SET ? 0 : v;
}

UINT CProtocolAsynchSPS::EncodeConstant(ElementEncodeArgs& a) {
    if (a.element && a.elementNumber == 0 && a.element->GetFlags() == 0) {
        // The template's own 0x08 bit is dropped first, so the bit sent comes from the toggle or a
        // forced error alone. Forcing it set wins over forcing it clear.
        a.elementValue &= ~0x08;
        if (IsErrorForced(kForceAckSet, FALSE, 10))
            a.elementValue |= 0x08;
        else if (!IsErrorForced(kForceAckClear, FALSE, 10) && m_ackToggle.Bit())
            a.elementValue |= 0x08;
    }
    return CProtocolAsynch::EncodeConstant(a);
}

UINT CProtocolAsynchSPS::EncodeMcdPoints(ElementEncodeArgs& a) {
    const DWORD change = a.element ? static_cast<DWORD>(a.element->GetMatchMask()) & 0xFF : 0;
    // The low octet of the match mask serves as both status change and change: status 05 with mask
    // 0F gives the field 0x0F0F05.
    const ULONGLONG field = (static_cast<DWORD>(a.elementValue) & 0xFF) | change << 8 | change << 16;
    const UINT status = PutField(a, 24, field);
    // BA_UNEVEN means that the field needs further calls; counting only without it moves the count
    // once for each group, however many words the group takes.
    if (!(status & BA_UNEVEN)) m_mcdCount += std::max<LONG>(m_perMcd / 2, 1);
    return status;
}

UINT CProtocolAsynchSPS::EncodeAnalogPoints(ElementEncodeArgs& a) {
    // Two values to three octets: each point's own value, the second half
    // of an odd count's last pair padded with 0.
    const int count = a.element ? a.element->GetCount() : 0;
    const LONG perAi = m_perAi;
    m_perAi = 12;
    const ULONGLONG v = EncodeSignedValue(a.elementValue) & 0xFFF;
    m_perAi = perAi;
    const bool second = a.pointIndex % 2 == 1;
    const bool last = count > 0 && a.pointIndex + 1 >= count;
    // The first value of a pair is only stored, and the 0 returned means that nothing has been
    // written yet. The test of callNumber keeps a repeated call from counting the point twice.
    if (!second && !last) {
        if (a.callNumber == 0) {
            m_pendingAnalogValue = static_cast<LONG>(v);
            ++m_analogCount;
        }
        return 0;  // written with the pair's second value
    }
    const ULONGLONG first = second ? static_cast<ULONGLONG>(m_pendingAnalogValue) & 0xFFF : v;
    const ULONGLONG next = second ? v : 0;
    // This is the layout DecodeAnalogPoints takes apart: 0x234 and 0x578 give 0x527834, sent as 34
    // 78 52. A last value without a partner is sent with 0 as its second half.
    const ULONGLONG field =
        (first & 0xFF) | (next & 0xFF) << 8 | ((first >> 8) & 0xF) << 16 | ((next >> 8) & 0xF) << 20;
    const UINT status = PutField(a, 24, field);
    if (!(status & BA_UNEVEN)) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchSPS::EncodeAnalogException(ElementEncodeArgs& a) {
    const LONG perAi = m_perAi;
    m_perAi = 12;
    const ULONGLONG v = EncodeSignedValue(a.elementValue) & 0xFFF;
    m_perAi = perAi;
    const ULONGLONG point = static_cast<ULONGLONG>(PointParamOf(a) + m_analogCount) & 0xFF;
    // The value's top four bits go into the high half of the second octet, as
    // DecodeAnalogException expects: point 5 with 0x3A1 gives 0xA13005, sent as 05 30 A1.
    const UINT status = PutField(a, 24, point | ((v >> 8) & 0xF) << 12 | (v & 0xFF) << 16);
    if (!(status & BA_UNEVEN)) ++m_analogCount;
    return status;
}

UINT CProtocolAsynchSPS::EncodeMcdException(ElementEncodeArgs& a) {
    // Exceptions are sent for groups of eight points, so the number is rounded down to a multiple
    // of 8: 21 becomes 16. The count moves by 8 below for the same reason.
    const ULONGLONG point = static_cast<ULONGLONG>(PointParamOf(a) + m_mcdCount) & 0xF8;
    const ULONGLONG change = a.element ? static_cast<ULONGLONG>(a.element->GetParamBits()) & 0xFF : 0;
    const UINT status =
        PutField(a, 32,
                 point | (static_cast<ULONGLONG>(static_cast<DWORD>(a.elementValue)) & 0xFF) << 8 | change << 24);
    if (!(status & BA_UNEVEN)) m_mcdCount += 8;
    return status;
}

ULONGLONG CProtocolAsynchSPS::BcdTimeNow(int state) {
    const SYSTEMTIME now = RtuClockNow(m_rtuClock);
    // The order must match the fields of ReadBcdTime. Milliseconds are split into hundreds and the
    // rest, since an octet holds only two decimal digits: 745 is sent as 07 45.
    const int parts[] = {
        now.wYear % 100,        now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds / 100,
        now.wMilliseconds % 100};
    ULONGLONG out = 0;
    for (int k = 0; k < kBcdOctets; ++k)
        out |= static_cast<ULONGLONG>(IntToBcd(static_cast<ULONGLONG>(parts[k]), 2)) << (8 * k);
    // The state shares the month's octet, whose top bit no month from 1 to 12 uses: December,
    // 0x12, becomes 0x92.
    if (state) out |= 0x80ull << 8;
    return out;
}

UINT CProtocolAsynchSPS::EncodeSoeException(ElementEncodeArgs& a) {
    static constexpr int kTimeCall = 1;
    if (a.callNumber == 0) {
        const UINT status = PutField(a, 8, static_cast<ULONGLONG>(PointParamOf(a) + m_digitalCount) & 0xFF);
        // BA_UNEVEN is set even though the octet is complete, because the event is not: it brings
        // about the next call, which writes the time.
        return status | BA_UNEVEN;  // the time follows
    }
    if (a.callNumber == kTimeCall) {
        // The time is a new field that begins on the event's second call, so PutField is given a
        // copy whose call number is 0. The word it produces lands in that copy and has to be
        // carried back.
        ElementEncodeArgs first = a;
        first.callNumber = 0;
        const UINT status = PutField(first, 64, BcdTimeNow(a.elementValue & 1));
        a.outWord = first.outWord;
        if (!(status & BA_UNEVEN)) ++m_digitalCount;
        return status;
    }
    const UINT status = PutField(a, 64, 0);
    if (!(status & BA_UNEVEN)) ++m_digitalCount;
    return status;
}

UINT CProtocolAsynchSPS::EncodeDateTime(ElementEncodeArgs& a) { return PutField(a, 64, BcdTimeNow(0)); }

UINT CProtocolAsynchSPS::EncodeAnalogDeadband(ElementEncodeArgs& a) {
    // The octet is sent whole, so a value of 0x85 carries both the deadband of 5 and the 0x80
    // flag.
    return PutField(a, 8, static_cast<ULONGLONG>(static_cast<DWORD>(a.elementValue)) & 0xFF);
}

// ---- texts ---------------------------------------------------------------------------------

FieldLayout CProtocolAsynchSPS::FormatConstant(CString& text, const FieldFormatArgs& f) {
    if (!f.message) return CProtocolAsynch::FormatConstant(text, f);
    int first = 0, count = 0;
    int raw = 0, rawHigh = 0, flags = 0;
    // The octet is taken from the last word the value covers. GetSpan runs only when the value has
    // at least one word, so the index cannot fall below the first.
    const bool hasSpan = f.message->GetValueExtra(static_cast<UINT>(f.valueIndex), first, count) && count > 0 &&
                         f.message->GetSpan(static_cast<UINT>(first + count - 1), raw, rawHigh, flags);
    const DWORD octet = static_cast<DWORD>(raw) & 0xFF;
    if (f.valueIndex == 1 && hasSpan) {
        // The second value is the control octet: channel 0 selects the request's captions, and for
        // a response the 0x40 bit decides whether the error code is shown as well.
        const CQorCStringArray& set = f.message->GetChannel() == 0 ? m_requestControlFlags
                                      : (octet & 0x40)             ? m_responseErrorFlags
                                                                   : m_responseControlFlags;
        text = set.Format(octet, ':');
        EncloseInBrackets(text);
        return FieldLayout::None;
    }
    const FieldLayout result = CProtocolAsynch::FormatConstant(text, f);
    const LONG carried = f.key.Get(PointKey::PointNumber);
    // The key's point number is read here as a set of bits, one for each parameter counted from 1:
    // an m_controlSpcl of 3 tests 0x04. The test for a positive setting keeps the shift from being
    // negative.
    if (hasSpan && m_controlSpcl > 0 && carried != NOT_SET &&
        (static_cast<DWORD>(carried) >> (m_controlSpcl - 1)) & 1) {
        CString action = m_controlActionFlags.Format(octet, ':');
        EncloseInBrackets(action);
        text += action;
    }
    return result;
}

FieldLayout CProtocolAsynchSPS::FormatData(CString& text, const FieldFormatArgs& f) {
    const int code = f.message ? f.message->GetCode() : -1;
    if (code == 17) {
        // Four values come before the first scan rate, so value index 5 is shown as group 1.
        text.Format("%s %d: %d Seconds", CStringTable::Load(kScanRateGroup).c_str(), f.valueIndex - 4,
                    static_cast<int>(f.value.GetInt64()));
        return FieldLayout::NewLine;
    }
    if (code == 22) {
        text.Format("%d %s", static_cast<int>(f.value.GetInt64()), CStringTable::Load(kMsec).c_str());
        return FieldLayout::None;
    }
    return CProtocolAsynch::FormatData(text, f);
}

FieldLayout CProtocolAsynchSPS::FormatMcdPoints(CString& text, const FieldFormatArgs& f) {
    const int n = std::clamp<LONG>(m_perMcd / 2, 1, 32);
    // A display format given with the call goes before the configured one; 0 means that none was
    // given.
    const int d = f.displayFormat != 0 ? f.displayFormat : m_dspMcd;
    const ULONGLONG v = f.value.GetValue();
    const DWORD status = static_cast<DWORD>(v & 0xFF), statusChange = static_cast<DWORD>((v >> 8) & 0xFF),
                change = static_cast<DWORD>((v >> 32) & 0xFF);
    const LONG number = f.key.Get(PointKey::PointNumber);
    if (d == 8 || d == 9) {
        // One point per line, the group's last point first.
        const int i = f.continuation;
        // In this form the method is called once for each point, with continuation counting up
        // from 0; an index outside the group yields no value.
        if (i < 0 || i >= n) return FieldLayout::NoValue;
        // With eight points, call 0 shows bit 7 and call 7 shows bit 0. The point number is raised
        // by the same bit, so number and state stay together.
        const int bit = n - i - 1;
        PointKey point = f.key;
        if (number != NOT_SET) point.Set(PointKey::PointNumber, number + bit);
        text.Format("%s %s:", f.key.Get(PointKey::PointType) == PT_DI2 ? "DI2" : "DI",
                    FormatPointIdPart(point, PointKey::PointNumber, 0).c_str());
        // The order is change, status change, status: 1-0-1 is a point with its change and status
        // bits set and its status change bit clear.
        text.AppendFormat("%d-%d-%d", static_cast<int>((change >> bit) & 1),
                          static_cast<int>((statusChange >> bit) & 1), static_cast<int>((status >> bit) & 1));
        // Every line but the last asks for another call, and only the first one starts on a new
        // line of its own.
        FieldLayout result = i < n - 1 ? FieldLayout::Continued : FieldLayout::None;
        if (i == 0) result |= FieldLayout::NewLine;
        return result;
    }
    PointKey from = f.key;
    CString range;
    FormatPointRange(range, from, n);
    text = number == NOT_SET ? CString() : range;
    if (!text.IsEmpty()) text += " ";
    auto bits = [n](DWORD word) {
        CString out;
        // The highest point comes first, with a gap after each four bits counted from the right:
        // 0xA5 for eight points reads "1010 0101".
        for (int b = n - 1; b >= 0; --b) {
            out += ((word >> b) & 1) ? "1" : "0";
            if (b > 0 && b % 4 == 0) out += " ";
        }
        return out;
    };
    const CString sts = CStringTable::Load(kSts), stsChg = CStringTable::Load(kStsChg), chg = CStringTable::Load(kChg);
    if (d == 11) {
        text += sts + " " + bits(status) + " " + stsChg + " " + bits(statusChange) + " " + chg + " " + bits(change);
    } else if ((d >= 1 && d <= 4) || d == 14) {
        auto number8 = [&](DWORD octet) {
            CString out;
            FormatGenericValue(out, CQorTypeData(static_cast<LONGLONG>(octet), 8, TD_UNSIGNED), d);
            return out;
        };
        text += sts + " " + number8(status) + " " + stsChg + " " + number8(statusChange) + " " + chg + " " +
                number8(change);
    } else {
        CString hex;
        // Formats not handled above show the packed 64-bit value as one number, so change stands
        // 32 bits above status, as SetStatusGroup placed it.
        FormatGenericValue(hex, f.value, 3);
        text += hex;
    }
    CString annotation;
    FormatValueAnnotation(annotation, f.value, f.key);
    if (!annotation.IsEmpty()) {
        EncloseInBrackets(annotation);
        text += " " + annotation;
    }
    CString time;
    FormatTimestamp(time, f.value, 0);
    if (!time.IsEmpty()) text += " " + time;
    return FieldLayout::None;
}
