#include "protocols/toshiba/protocol_toshiba.h"

#include <algorithm>

#include "core/keys.h"
#include "core/message.h"
#include "engine/protocol/line_bits.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/toshiba/toshiba_strings.h"

namespace {

CKTProtoFactory<CProtocolToshiba, CProtocolToshiba::kProtocolId> s_toshibaFactory;

constexpr DWORD kProtocolWordMask = 0xFFF;
// The point number's bits in a word, and its parity bit.
constexpr DWORD kPointBits = 0x7F0;
constexpr DWORD kParityBit = 0x8;

// One line bit; false when it has not come.
bool ReadBit(const FrameState& frame, UINT& at, DWORD& bit, WORD* stamp = nullptr) {
    const UINT before = at;
    WORD s = 0;
    bit = frame.ReadBitsLsbFirst(&at, 1, &s) & 1;
    if (stamp) *stamp = s;
    return at == before + 1;
}

// The data of a code word: the first protocol word low, the second above it.
ULONGLONG WordsOf(DWORD code) { return ((code >> 17) & kProtocolWordMask) | (((code >> 5) & kProtocolWordMask) << 12); }

}  // namespace

CProtocolToshiba::CProtocolToshiba() {
    using namespace toshiba_strings;
    m_security = std::make_unique<CSecurityBCH>();
    m_plainConstantMatch = false;
    m_bchCaption = CStringTable::Load(kBch);
    m_parityCaption = CStringTable::Load(kParityError);
    m_unitCaption = CStringTable::Load(kUnit);
    m_errorCaption = CStringTable::Load(kError);
    m_statusCaptions.SetField(0, kOutstationFailure, 0x4, FM_FLAG);
    m_statusCaptions.SetField(1, kBchError, 0x8, FM_FLAG);
    m_statusCaptions.SetField(2, kCarrierFailure, 0x10, FM_FLAG);
}

// A copy keeps the configuration and the status captions; its own captions
// are loaded anew.
CProtocolToshiba::CProtocolToshiba(const CProtocolToshiba& other) : CProtocolToshiba() { *this = other; }

CProtocolToshiba& CProtocolToshiba::operator=(const CProtocolToshiba& other) {
    if (this == &other) return *this;
    CProtocol::operator=(other);
    m_statusCaptions = other.m_statusCaptions;
    m_rtu = other.m_rtu;
    return *this;
}

CProtocolToshiba::~CProtocolToshiba() = default;

void CProtocolToshiba::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                 const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_startBits = 0;
    m_stopBits = 0;
    m_checkParity = FALSE;
    m_accumulator.m_lsbFirst = (m_flags & PF_LOW_WORD_FIRST) ? TRUE : FALSE;
    m_rtu = settings.GetInt(CString(keys::rtu));
}

void CProtocolToshiba::ResetChannel(int channel) { m_synchronised[Channel(channel)] = false; }

void CProtocolToshiba::OnLineSignalChange(int channel, int signalState) {
    // The carrier came back: what was being read belongs to no frame.
    if (signalState != 0) m_synchronised[Channel(channel)] = false;
}

void CProtocolToshiba::GetFillPattern(int direction, int& first, int& second) {
    // The master's idle line is held at 0 unless the line or the flags say
    // otherwise.
    const int fill = (direction != 0 || m_rtu != 0 || (m_flags & 0x4)) ? 0xFF : 0x00;
    first = second = fill;
}

void CProtocolToshiba::WriteFillBits(CQorBitArray& lineBits, int direction, int bitsBefore, int bitsAfter) {
    // No forced framing error touches the fill: the preamble follows it.
    const LONG forced = m_forceError;
    m_forceError &= ~static_cast<LONG>(FE_FRAMING);
    CProtocol::WriteFillBits(lineBits, direction, bitsBefore, bitsAfter);
    m_forceError = forced;
}

int CProtocolToshiba::GetCharacterBits() { return static_cast<int>(std::clamp<LONG>(m_dataBits, 1, 32)); }

FrameStatus CProtocolToshiba::HuntStartBit(FrameState&, UINT&) {
    // The reader finds the preamble itself.
    return FS_COMPLETE;
}

FrameStatus CProtocolToshiba::ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw,
                                               ULONGLONG& data, DWORD& errorFlags, DWORD&, BOOL frameEnd) {
    const int channel = Channel(direction);
    errorFlags = 0;
    // Where the reader goes on when the first word has not all come: the
    // preamble is found again from there.
    UINT resume = cursor;
    if (frame.CharRecords().GetBitLength() <= 0) {
        // The preamble: a 1 after at least kLeastPreambleZeros 0 bits. When
        // the bits run out, the reader goes on from the last of the 0 bits
        // that may still begin one (a line held at 0 is not read again).
        UINT at = cursor;
        int zeros = 0;
        for (;;) {
            DWORD bit = 0;
            WORD stamp = 0;
            if (!ReadBit(frame, at, bit, &stamp)) {
                cursor = at - static_cast<UINT>(std::min(zeros, kLeastPreambleZeros));
                return FS_UNKNOWN;
            }
            if (bit == 0) {
                ++zeros;
                continue;
            }
            if (zeros >= kLeastPreambleZeros) {
                frame.FramingState()[2] = stamp;
                resume = at - 1 - kLeastPreambleZeros;
                break;
            }
            zeros = 0;
        }
        cursor = at;
        m_synchronised[channel] = true;
        m_wordCount[channel] = 0;
    } else if (!m_synchronised[channel]) {
        return FS_ERROR;  // the frame has ended
    }

    auto needMore = [&] {
        if (frame.CharRecords().GetBitLength() <= 0) cursor = resume;
        return FS_UNKNOWN;
    };
    DWORD code = 0;
    UINT word = cursor;
    if (!ReadLineMsb(frame, word, kWordBits, code)) return needMore();
    UINT next = cursor + kWordBits;
    if (m_security && m_security->ComputeWordCheck(code, FALSE, direction) != code) {
        // A word one bit late is taken when it checks; otherwise the word
        // stays as it came, marked, and the reader keeps to the word grid.
        DWORD late = 0;
        UINT lateWord = cursor + 1;
        if (ReadLineMsb(frame, lateWord, kWordBits, late)) {
            if (m_security->ComputeWordCheck(late, FALSE, direction) == late) {
                code = late;
                next = cursor + kWordBits + 1;
            } else {
                errorFlags = kBchError;
            }
        } else if (frameEnd) {
            errorFlags = kBchError;
        } else {
            return needMore();
        }
    }
    cursor = next;
    raw = code;
    data = WordsOf(code);
    ++m_wordCount[channel];
    if (!(code & kM) || m_wordCount[channel] >= kMaxWords) m_synchronised[channel] = false;
    return FS_COMPLETE;
}

DWORD CProtocolToshiba::CodeWord(DWORD first, DWORD second, bool f, bool m, int direction) {
    DWORD code = ((first & kProtocolWordMask) << 17) | ((second & kProtocolWordMask) << 5);
    if (f) code |= kF;
    if (m) code |= kM;
    return m_security ? m_security->ComputeWordCheck(code, FALSE, direction) : code;
}

int CProtocolToshiba::ReadWords(const CQorBitArray& bits, UINT& position, int, ULONGLONG& value, int direction) {
    const UINT total = static_cast<UINT>(std::max<LONG>(bits.GetBitLength(), 0));
    const bool first = position == 0;
    ULONGLONG words = 0;
    CProtocol::ReadWords(bits, position, 2, words, direction);
    const DWORD low = static_cast<DWORD>(words) & kProtocolWordMask;
    const DWORD high = static_cast<DWORD>(words >> 12) & kProtocolWordMask;
    const bool more = position < total;
    bool f = first || direction == 0;
    if (!more && m_finalWord) f = true;
    value = low | (more ? 1u << 12 : 0u) | (f ? 1u << 13 : 0u) | (static_cast<ULONGLONG>(high) << 14);
    return 1;
}

int CProtocolToshiba::InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL) {
    const DWORD v = static_cast<DWORD>(word);
    DWORD code =
        CodeWord(v & kProtocolWordMask, (v >> 14) & kProtocolWordMask, (v >> 13) & 1, (v >> 12) & 1, direction);
    if (position == 0) {
        if (IsErrorForced(FE_CHECK_CODE, FALSE, 10)) code ^= 1;
        if (!AppendLineMsb(lineBits, position, 1, kPreambleZeros + 1)) return 1;
    }
    return AppendLineMsb(lineBits, position, code, kWordBits) ? 0 : 1;
}

int CProtocolToshiba::GetNeededBits(int, const FrameState& frame, int) {
    // The bits read so far, a word more.
    const LONGLONG bits = static_cast<LONGLONG>(frame.FramingState()[0]) + kWordBits + 1;
    return static_cast<int>(std::clamp<LONGLONG>(bits, 0, INT_MAX - 7));
}

FieldLayout CProtocolToshiba::FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) {
    int low = 0, high = 0, flags = 0;
    text.Empty();
    if (spanIndex < 0 || !message.GetSpan(static_cast<UINT>(spanIndex), low, high, flags)) return FieldLayout::NoValue;
    const DWORD c = static_cast<DWORD>(low);
    const int perEntity = static_cast<int>(std::clamp<LONG>(m_wordSize, 1, 12));
    CString fm, first, second, check;
    FormatRawValue(fm, (c >> 29) & 3, 2);
    FormatRawValue(first, (c >> 17) & kProtocolWordMask, perEntity);
    FormatRawValue(second, (c >> 5) & kProtocolWordMask, perEntity);
    FormatRawValue(check, c & 0x1F, 5);
    text = "[" + fm + " " + first + " " + second + " " + check + " ]";
    text.Replace(" ]", "]");
    if (flags & kBchError) text = m_bchCaption + " (" + text + ")";
    text.TrimRight();
    return FieldLayout::None;
}

// ---- length field ------------------------------------------------------------------------------

FrameStatus CProtocolToshiba::GetFrameLength(const CQorBitArray& records, BOOL& complete, int start,
                                             CKTExchange* exchange, ComponentList& components, const ValueList& values,
                                             int direction, CKTMessage& message, int& length) {
    const BOOL known = complete;
    const FrameStatus status =
        CProtocol::GetFrameLength(records, complete, start, exchange, components, values, direction, message, length);
    if (status == FS_UNKNOWN && !known) return FS_UNKNOWN;
    if (status != FS_COMPLETE || !exchange || m_lenLoc == -1 || components.empty() ||
        exchange->FindElementWithValueBit(direction, static_cast<int>(components.size()) - 1) < 0)
        return status;
    // The field counts code words: n of them hold 2n protocol words.
    const LONGLONG factor = std::max<LONG>(m_lenFactor, 1);
    const LONGLONG n = (static_cast<LONGLONG>(length) - start - GetCheckCodeTextWidth(direction)) / factor - m_lenBias;
    const LONGLONG words = start + static_cast<LONGLONG>(m_lenBias) + 2 * n;
    if (n >= 0 && words <= kMaxWords * 2 + start) length = static_cast<int>(words);
    return status;
}

int CProtocolToshiba::WriteLengthField(WordList& words, int length, int functionCode, int prefixWords,
                                       CKTExchange& exchange, const ValueList& values, ComponentList& components,
                                       const ValueList& specialValues, int direction) {
    return CProtocol::WriteLengthField(words, length / 2, functionCode, prefixWords, exchange, values, components,
                                       specialValues, direction);
}

// ---- constants -------------------------------------------------------------------------------

bool CProtocolToshiba::CarriesPoint(const CKTExchangeElement& element) const {
    const int point = static_cast<int>(m_pointSpcl) - 1;
    return point >= 0 && point < 32 && element.HasValueBit(point) && !element.HasValueBit(0);
}

bool CProtocolToshiba::CarriesRtuAndPoint(const CKTExchangeElement& element) const {
    const int point = static_cast<int>(m_pointSpcl) - 1;
    return point > 0 && point < 32 && element.HasValueBit(point) && element.HasValueBit(0);
}

void CProtocolToshiba::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                        ComponentList& components, const ValueList& values,
                                        const ValueList& specialValues) {
    CProtocol::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    // A status reply's first word carries the status flags below the code;
    // a point word is matched on its fixed bits only.
    if (element.GetFlags() == 1 && element.HasValueBit(0) && element.GetValueWord() == kStatusFunction)
        element.SetMatchMask(0xF00);
    else if (CarriesPoint(element))
        element.SetMatchMask(0x807);
}

bool CProtocolToshiba::AdjustsComponent(int, int, const CKTExchangeElement& element, int componentNumber) {
    return componentNumber == m_pointSpcl - 1 && CarriesRtuAndPoint(element);
}

void CProtocolToshiba::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                       int componentNumber, CKTComponent& component) {
    if (!AdjustsComponent(direction, elementNumber, element, componentNumber)) return;
    component.m_mask = 0x1F;
    component.m_shift.assign(2, 0);
}

UINT CProtocolToshiba::DecodeConstant(ElementDecodeArgs& a) {
    m_lastConstantWord = a.word;
    const UINT status = CProtocol::DecodeConstant(a);
    if (a.element && CarriesPoint(*a.element)) {
        const LONGLONG point = a.value.GetInt64();
        const bool bad = CProtocol::Parity16(static_cast<DWORD>(point)) != static_cast<int>((a.word >> 3) & 1);
        a.value.SetAttribute2(bad ? 1 : 0);
    }
    return status;
}

UINT CProtocolToshiba::EncodeConstant(ElementEncodeArgs& a) {
    const UINT status = CProtocol::EncodeConstant(a);
    if (!a.element) return status;
    if (CarriesPoint(*a.element)) {
        DWORD parity = CProtocol::Parity16(a.outWord & kPointBits) ? kParityBit : 0;
        if (IsErrorForced(FE_PARITY, FALSE, 10)) parity ^= kParityBit;
        a.outWord = (a.outWord & ~kParityBit) | parity;
    }
    if (a.element->HasValueBit(0)) m_finalWord = false;
    return status;
}

UINT CProtocolToshiba::DecodeData(ElementDecodeArgs& a) {
    const UINT status = CProtocol::DecodeData(a);
    if (!(status & (BA_MORE_INPUT | ES_SKIP))) a.value.SetAttribute2((m_lastConstantWord >> 11) & 1);
    return status;
}

// ---- point words -----------------------------------------------------------------------------

UINT CProtocolToshiba::DecodeAnalogPoints(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(static_cast<UINT>(WordBits()), a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const bool unsignedValue = m_aiType == 5 || m_aiType == 7;
    const int width = static_cast<int>(std::clamp<LONG>(m_perAi, 1, 64));
    a.value.Assign(DecodeSignedValue(field & 0x7FF), width, unsignedValue ? TD_UNSIGNED : TD_SIGNED);
    a.value.SetAttribute2((field >> 11) & 1);
    static const ValueList kNone;
    LONG first = m_firstAiPoint;
    if (a.exchange && a.element)
        first = GetFirstPointNumber(m_firstAiPoint, a.functionCode, *a.exchange, *a.element, a.elementNumber,
                                    a.repetition, a.values ? *a.values : kNone);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_AI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(static_cast<DWORD>(first) + m_analogCount);
    a.displayFlags |= kDisplayPointValue;
    ++m_analogCount;
    return status;
}

UINT CProtocolToshiba::EncodeAnalogPoints(ElementEncodeArgs& a) {
    const UINT status = PutField(a, WordBits(), EncodeSignedValue(a.elementValue) & 0x7FF);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolToshiba::DecodeAnalogException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(24, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const bool unsignedValue = m_aiType == 5 || m_aiType == 7;
    const int width = static_cast<int>(std::clamp<LONG>(m_perAi, 1, 64));
    a.value.Assign(DecodeSignedValue((field >> 12) & 0x7FF), width, unsignedValue ? TD_UNSIGNED : TD_SIGNED);
    a.value.SetAttribute2(0);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_AI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(field & 0xFF);
    a.displayFlags |= kDisplayPointValue | kDisplayOwnIdentity;
    ++m_analogCount;
    return status;
}

UINT CProtocolToshiba::EncodeAnalogException(ElementEncodeArgs& a) {
    // The point in the low word, the value in the high word, as read back.
    LONG point = 0;
    const int index = static_cast<int>(m_pointSpcl) - 1;
    if (a.values && index >= 0 && static_cast<size_t>(index) < a.values->size()) {
        point = (*a.values)[static_cast<size_t>(index)];
        if (point == NOT_SET) point = 0;
    }
    const DWORD low = (static_cast<DWORD>(point) + static_cast<DWORD>(m_analogCount)) & 0xFF;
    const ULONGLONG value = EncodeSignedValue(a.elementValue) & 0x7FF;
    const UINT status = PutField(a, 24, low | (value << 12));
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolToshiba::DecodePulseException(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBits(24, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const int width = static_cast<int>(std::clamp<LONG>(m_perPi, 1, 64));
    a.value.Assign(static_cast<LONGLONG>(DecodePulseRaw((field >> 12) & 0xFFF)), width, TD_UNSIGNED);
    a.value.SetAttribute2((field >> 11) & 1);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_PI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(field & 0xFF);
    a.displayFlags |= kDisplayPointValue | kDisplayOwnIdentity;
    ++m_pulseCount;
    return status;
}

UINT CProtocolToshiba::EncodePulseException(ElementEncodeArgs& a) {
    LONG point = 0;
    const int index = static_cast<int>(m_pointSpcl) - 1;
    if (a.values && index >= 0 && static_cast<size_t>(index) < a.values->size()) {
        point = (*a.values)[static_cast<size_t>(index)];
        if (point == NOT_SET) point = 0;
    }
    const DWORD low = ((static_cast<DWORD>(point) + static_cast<DWORD>(m_pulseCount)) & 0xFF) | 0x600;
    const ULONGLONG count = EncodePulseRaw(static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue))) & 0xFFF;
    const UINT status = PutField(a, 24, low | (count << 12));
    if (a.callNumber == 0 && status != 0) ++m_pulseCount;
    m_finalWord = true;
    return status;
}

// ---- texts -----------------------------------------------------------------------------------

FieldLayout CProtocolToshiba::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocol::FormatConstant(text, f);
    if (!f.message) return layout;
    const LONG marked = f.key.part[PointKey::PointNumber];
    const int point = static_cast<int>(m_pointSpcl) - 1;
    if (marked == 1 && f.message->GetChannel() == 1 && f.message->GetCode() == kStatusFunction) {
        // The status flags: the low bits of the first protocol word of the
        // field's last character.
        int last = -1;
        for (UINT s = 0; s < f.message->GetSpanCount(); ++s) {
            int valueIndex = -1, link = 0;
            if (f.message->GetSpanLink(s, valueIndex, link) && valueIndex == f.valueIndex) last = static_cast<int>(s);
        }
        int low = 0, high = 0, flags = 0;
        if (last >= 0 && f.message->GetSpan(static_cast<UINT>(last), low, high, flags)) {
            const DWORD status = (static_cast<DWORD>(low) >> 17) & 0x1F;
            if (status != 0) text += "[" + m_statusCaptions.Format(status, ',') + "]";
        }
    } else if (point >= 0 && point < 31 && marked == (1L << point) && f.value.GetAttribute2() != 0) {
        text += " " + m_parityCaption;
    }
    return layout;
}

CString CProtocolToshiba::ControlText(DWORD value, const CString& note) const {
    using namespace toshiba_strings;
    CString text;
    for (int unit = 1; unit <= 4; ++unit) {
        const DWORD code = (value >> (3 * (4 - unit))) & 7;
        const UINT id = code == 0 ? kNoControl : code == 3 ? kRaise : code == 5 ? kLower : kUnknown;
        CString part;
        part.Format("%s %d %s ", m_unitCaption.c_str(), unit, CStringTable::Load(id).c_str());
        text += part;
        if (!note.IsEmpty()) text += note + " ";
    }
    return text;
}

FieldLayout CProtocolToshiba::FormatData(CString& text, const FieldFormatArgs& f) {
    if (!f.message || f.message->GetCode() != kControlFunction) return CProtocol::FormatData(text, f);
    CString note;
    FormatValueAnnotation(note, f.value, f.key);
    text = ControlText(static_cast<DWORD>(f.value.GetInt64()), note);
    return FieldLayout::None;
}

void CProtocolToshiba::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey&) {
    text.Empty();
    if (value.HasAttribute2() && value.GetAttribute2() != 0) text = m_errorCaption;
}
