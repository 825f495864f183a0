// Transmit side of the protocol object: an exchange encoded element by
// element into the words of a frame, with the length field and the check
// code, then written as line characters; the simulated values that move from
// one transmission to the next; idle fill and the errors a user may force.
//
// The element walk is the decoder's walk run the other way (protocol_frame):
// the same elements, REPEAT groups and point counts give the words the
// decoder reads back, so whatever the encoders write the decoders read.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <climits>

#include "core/component.h"
#include "core/exchange.h"
#include "core/value_text.h"
#include "engine/protocol/protocol.h"
#include "platform/file.h"

namespace {

// Calls of an element encoder for one point; a point never needs more than
// one call per word of a 64-bit field, so an encoder that goes on past this
// never ends the frame.
constexpr int kMaxCallsPerPoint = 80;
// Encoder calls for one frame, points that write nothing included.
constexpr LONGLONG kMaxCallsPerFrame = 4LL * kMaxEncodedWords;

// A shift either way: left for a positive count, right for a negative one.
ULONGLONG ShiftBy(ULONGLONG v, int count) {
    return count >= 0 ? CBitAccumulator::ShiftLeft(v, count) : CBitAccumulator::ShiftRight(v, -count);
}

// The walk over one direction of an exchange that encodes its elements into
// the word list.
class FrameEncoder {
public:
    FrameEncoder(CProtocol& p, CQorBitArray& wordBuffer, CKTExchange& exchange, ComponentList& components,
                 ValueList& values, const ValueList& specialValues, int direction, WordList& words)
        : p_(p),
          wordBuffer_(wordBuffer),
          exchange_(exchange),
          components_(components),
          values_(values),
          specialValues_(specialValues),
          direction_(direction),
          words_(words),
          count_(exchange.GetElementCount()) {}

    int functionCode = 0;

    // Encodes from element `first` on; end gets the element where the walk
    // stopped. False when an encoder failed or the frame grew too long.
    bool Run(int first, int& end);

private:
    CKTExchangeElement& element(int j) { return exchange_.GetElements()[static_cast<size_t>(j)]; }
    bool Ends(int j) { return j >= count_ || element(j).GetFlags() != direction_ || element(j).GetType() == ET_LINK; }

    // Points of element j for one repetition of its group; next is the
    // element encoded after it.
    bool EncodePoints(int j, int repetition, int next);
    bool EncodeOnePoint(int j, int pointIndex);
    // The point count of an element or group whose count is 0; 0 when
    // nothing is left to encode.
    int CountFromPoints(int j, const CKTExchangeElement& head, int repetition);
    // After an element whose points left part of a word in the accumulator:
    // when the element that follows is not of the same direction and type,
    // the part is padded with 0 bits into a word of its own.
    void FlushPartialWord(int j, int next);
    bool Append(DWORD word) {
        if (static_cast<int>(words_.size()) >= kMaxEncodedWords) return false;
        words_.push_back(static_cast<INT>(word));
        return true;
    }

    CProtocol& p_;
    CQorBitArray& wordBuffer_;
    CKTExchange& exchange_;
    ComponentList& components_;
    ValueList& values_;
    const ValueList& specialValues_;
    const int direction_;
    WordList& words_;
    const int count_;
    int runStart_ = 0;
    LONGLONG calls_ = 0;
};

int FrameEncoder::CountFromPoints(int j, const CKTExchangeElement& head, int repetition) {
    const int total = p_.GetPointCount(functionCode, exchange_, element(j), j - runStart_, repetition, values_,
                                       components_, specialValues_);
    if (total == 0) return 1;
    return std::max(0, total - p_.CurrentPointNumber(head, total));
}

bool FrameEncoder::EncodeOnePoint(int j, int pointIndex) {
    CKTExchangeElement& el = element(j);
    const int number = j - runStart_;
    if (number == p_.FunctionElementNumber()) {
        const LONG value = static_cast<LONG>(el.GetValueWord());
        functionCode = value;
        const LONG code = static_cast<LONG>(static_cast<DWORD>(value) & p_.m_funcMask);
        if (direction_ == 0 && !(p_.m_funcIndex & FI_REQUEST_NO_CODE)) p_.m_requestFunction = code;
        if (direction_ == 1 && !(p_.m_funcIndex & FI_RESPONSE_NO_CODE)) p_.m_responseFunction = code;
    }
    ElementEncodeArgs a;
    a.wordBuffer = &wordBuffer_;
    a.functionCode = functionCode;
    a.elementValue = static_cast<LONG>(el.GetValueWord());
    a.words = &words_;
    a.exchange = &exchange_;
    a.element = &el;
    a.elementNumber = number;
    a.pointIndex = pointIndex;
    a.values = &values_;
    a.components = &components_;
    a.specialValues = &specialValues_;
    for (int call = 0; call < kMaxCallsPerPoint; ++call) {
        if (++calls_ > kMaxCallsPerFrame) return false;
        a.callNumber = call;
        a.outWord = 0;
        const UINT status = p_.EncodeElement(a);
        if (status == 1) return false;
        if ((status & BA_EMPTY) && !Append(a.outWord)) return false;
        if ((status & 0xFF) == 2) continue;  // the encoder asks to be called again
        if (!(status & BA_UNEVEN)) return true;
    }
    return false;
}

void FrameEncoder::FlushPartialWord(int j, int next) {
    CBitAccumulator& acc = p_.m_accumulator;
    if (acc.m_bitCount == 0 || acc.m_bitCount >= acc.m_unitBits) return;
    const CKTExchangeElement& el = element(j);
    if (!Ends(next) && element(next).GetType() == el.GetType()) return;
    ULONGLONG out = 0;
    if (acc.PutBits(acc.m_unitBits - acc.m_bitCount, 0, &out) & BA_EMPTY) Append(static_cast<DWORD>(out));
    acc.Clear();
}

bool FrameEncoder::EncodePoints(int j, int repetition, int next) {
    CKTExchangeElement& el = element(j);
    if (++calls_ > kMaxCallsPerFrame) return false;
    int count = el.GetCount();
    if (count <= 0) count = CountFromPoints(j, el, repetition);
    for (int point = 0; point < count; ++point)
        if (!EncodeOnePoint(j, std::max(point, repetition))) return false;
    FlushPartialWord(j, next);
    return static_cast<int>(words_.size()) <= kMaxEncodedWords;
}

bool FrameEncoder::Run(int first, int& end) {
    int i = first;
    runStart_ = exchange_.DirectionRunStart(first, direction_);
    while (!Ends(i)) {
        CKTExchangeElement& el = element(i);
        if (el.GetType() != ET_REPEAT) {
            if (!EncodePoints(i, 0, i + 1)) return false;
            ++i;
            continue;
        }
        // A REPEAT group: the next (value) elements, (count) times.
        const int span = static_cast<int>(std::clamp<LONGLONG>(el.GetValue().GetInt64(), 0, count_ - i - 1));
        const int groupFirst = i + 1;
        int groupEnd = groupFirst;
        while (groupEnd < groupFirst + span && !Ends(groupEnd)) ++groupEnd;
        int repetitions = el.GetCount();
        if (repetitions <= 0) repetitions = CountFromPoints(i, span > 0 ? element(groupFirst) : el, 0);
        for (int r = 0; r < repetitions && groupEnd > groupFirst; ++r) {
            for (int j = groupFirst; j < groupEnd; ++j) {
                // After the group's last element comes its first again, until
                // the last repetition.
                const int next = j + 1 < groupEnd || r + 1 == repetitions ? j + 1 : groupFirst;
                if (!EncodePoints(j, r, next)) return false;
            }
        }
        i = groupEnd < groupFirst + span ? groupEnd : groupFirst + span;
    }
    end = i;
    return true;
}

}  // namespace

// ---- frames ------------------------------------------------------------------------------------

int CProtocol::TransmitFrame(CQorBitArray& lineBits, CKTExchange& exchange, int& elementIndex,
                             ComponentList& components, const ValueList& specialValues, int direction) {
    m_wordBuffer.SetByteLength(0);
    const int result = EncodeExchange(m_wordBuffer, exchange, elementIndex, components, specialValues, direction);
    if (result != 0) return result;
    EmitWords(lineBits, direction);
    if (!(m_flags & PF_MSB_FIRST)) lineBits.ReverseBitOrder();
    if (m_flags & PF_INVERT_DATA) lineBits.Invert();
    return 0;
}

void CProtocol::ResetFrameState(ComponentList& components) {
    m_wordCursor = 0;
    m_digitalCount = m_mcdCount = m_analogCount = m_pulseCount = 0;
    m_componentCursor = 0;
    m_accumulator.Clear();
    for (CKTComponent& component : components) component.m_currentWord = 0;
}

CString CProtocol::TakeTransmitNotice() {
    CString notice = m_transmitNotice;
    m_transmitNotice.Empty();
    return notice;
}

int CProtocol::EncodeExchange(CQorBitArray& wordBuffer, CKTExchange& exchange, int& elementIndex,
                              ComponentList& components, const ValueList& specialValues, int direction) {
    PrepareChangedExchange(exchange, components);
    ResetFrameState(components);
    m_transmitNotice.Empty();
    const int count = exchange.GetElementCount();
    if (elementIndex < 0 || elementIndex >= count) return 1;

    ValueList values = exchange.GetValues();
    const int point = m_pointSpcl - 1;
    if (point >= 0 && static_cast<size_t>(point) < values.size() && values[static_cast<size_t>(point)] == NOT_SET) {
        const LONG fallback = ValueAt(m_specialDefaults, point);
        values[static_cast<size_t>(point)] = fallback == NOT_SET ? 0 : fallback;
    }
    AdvanceExchangeValues(exchange);

    WordList words;
    DWORD prefixCharacter = 0;
    const int prefix = std::clamp(GetFramePrefix(direction, prefixCharacter), 0, kMaxEncodedWords);
    words.assign(static_cast<size_t>(prefix), static_cast<INT>(prefixCharacter));

    FrameEncoder encoder(*this, wordBuffer, exchange, components, values, specialValues, direction, words);
    encoder.functionCode = direction == 1 ? m_requestFunction : 0;
    int end = elementIndex;
    const bool encoded = encoder.Run(elementIndex, end);
    m_accumulator.Clear();
    if (!encoded) return 1;
    // What is left of this direction up to the next LINK is done with.
    const ElementRange rest = exchange.DirectionRange(end, direction, true);
    if (rest.first == end) end = rest.end;

    const int checkWords = GetCheckCodeSize();
    const int length = checkWords + static_cast<int>(words.size()) - m_lenBias - prefix;
    if (WriteLengthField(words, length, encoder.functionCode, prefix, exchange, values, components, specialValues,
                         direction) != 0)
        return 1;
    if (AppendCheckCode(words, prefix, direction) == 1) return 1;
    if (static_cast<int>(words.size()) > kMaxEncodedWords) return 1;

    wordBuffer.SetByteLength(0);
    UINT position = 0;
    for (int i = 0; i < static_cast<int>(words.size()); ++i)
        if (!WriteListedWord(wordBuffer, position, words, i)) return 1;
    WriteFrameSuffix(wordBuffer, position, direction);
    elementIndex = end;
    return 0;
}

int CProtocol::WriteLengthField(WordList& words, int length, int, int prefixWords, CKTExchange& exchange,
                                const ValueList& values, ComponentList& components, const ValueList& specialValues,
                                int direction) {
    if (m_lenLoc == -1 || components.empty() || components.size() > 32) return 0;
    const int lengthComponent = static_cast<int>(components.size()) - 1;
    const std::vector<CKTExchangeElement>& elements = exchange.GetElements();
    const int found = exchange.FindElementWithValueBit(direction, lengthComponent);
    if (found < 0) return 0;

    // The field counts units of len_factor words and sits len_factor words
    // per unit into the frame, as the receive side reads it.
    const LONGLONG factor = std::max<LONG>(m_lenFactor, 1);
    const LONGLONG fieldWords = static_cast<LONGLONG>(m_lenWords) * factor;
    if (fieldWords <= 0) return 0;
    const LONGLONG firstWord = prefixWords + (static_cast<LONGLONG>(m_lenLoc) - m_lenWords) * factor;
    if (firstWord < prefixWords || firstWord + fieldWords > static_cast<LONGLONG>(words.size())) return 1;
    if (found + fieldWords > static_cast<LONGLONG>(elements.size())) return 1;
    const LONGLONG frameWords = static_cast<LONGLONG>(length) + m_lenBias;
    const LONGLONG units = (frameWords + factor - 1) / factor - m_lenBias;

    ValueList withLength = specialValues;
    withLength.resize(std::max({withLength.size(), values.size(), components.size()}), NOT_SET);
    withLength[static_cast<size_t>(lengthComponent)] = static_cast<LONG>(units);
    ValueList exchangeValues = values;
    m_accumulator.Clear();
    for (CKTComponent& component : components) component.m_currentWord = 0;
    const int runStart = exchange.DirectionRunStart(found, direction);
    for (LONGLONG k = 0; k < fieldWords; ++k) {
        const int index = found + static_cast<int>(k);
        ElementEncodeArgs a;
        a.elementValue = static_cast<LONG>(elements[static_cast<size_t>(index)].GetValueWord());
        a.words = &words;
        a.exchange = &exchange;
        a.element = &exchange.GetElements()[static_cast<size_t>(index)];
        a.elementNumber = index - runStart;
        a.values = &exchangeValues;
        a.components = &components;
        a.specialValues = &withLength;
        EncodeConstant(a);
        words[static_cast<size_t>(firstWord + k)] = static_cast<INT>(a.outWord);
    }
    for (CKTComponent& component : components) component.m_currentWord = 0;
    return 0;
}

int CProtocol::AppendCheckCode(WordList& words, int from, int direction) {
    const int checkWords = GetCheckCodeSize();
    if (checkWords <= 0) return 0;
    DWORD value = 0;
    if (!ComputeCheckCode(words, from, direction, value)) return 1;
    if (IsErrorForced(FE_CHECK_CODE, FALSE, 10)) value ^= 1u;
    const int bits = WordBits();
    for (int i = 0; i < checkWords; ++i)
        words.push_back(static_cast<INT>(CBitAccumulator::ShiftRight(value, i * bits) & WordMask()));
    return 0;
}

// ---- simulated values ------------------------------------------------------------------------

void CProtocol::AdvanceExchangeValues(CKTExchange& exchange) {
    // Linked exchanges move with this one; each exchange moves once, also
    // when the links form a cycle.
    exchange.ForEachLinkedElement([this](CKTExchangeElement& element, CKTExchange&) {
        CQorTypeData value = element.GetValue();
        const LONGLONG v = value.GetInt64();
        const LONGLONG step = element.GetAddl().GetInt64();
        switch (element.GetType()) {
        case ET_ANALOG:
        case ET_XANALOG:
        case ET_POINTS:
        case ET_EXCEPTION: {
            LONGLONG s = step;
            if (v + s > m_analogHigh && s >= 0) s = -s;
            if (v + s < m_analogLow && s <= 0) s = -s;
            value = static_cast<LONGLONG>(v + s);
            element.SetValue(value);
            element.SetAddl(CQorTypeData(static_cast<LONGLONG>(static_cast<LONG>(s)), 32, TD_SIGNED));
            break;
        }
        case ET_DIGITAL:
        case ET_XDIGITAL:
        case ET_MCD:
        case ET_XMCD:
        case ET_SOE:
            value = static_cast<LONGLONG>(v ^ step);
            element.SetValue(value);
            break;
        case ET_PULSE:
        case ET_XPULSE: {
            const LONGLONG next = v + step;
            value = static_cast<LONGLONG>(next >= m_pulseWrap ? 0 : next);
            element.SetValue(value);
            break;
        }
        default: break;
        }
        return false;
    });
}

// ---- line characters and fill ------------------------------------------------------------------

int CProtocol::InsertCharacter(CQorBitArray& lineBits, UINT& position, int, ULONGLONG word, BOOL) {
    const int bits = m_dataBits;
    if (bits <= 0 || bits > 64) return 1;
    // In line order: the first bit on the line is the word's least
    // significant one unless the line sends the most significant bit first.
    const BOOL msbFirst = (m_flags & PF_MSB_FIRST) ? TRUE : FALSE;
    return AppendBits(lineBits, position, word & CQorTypeData::WidthMask(bits), bits, msbFirst) ? 0 : 1;
}

void CProtocol::EmitWords(CQorBitArray& lineBits, int direction) {
    lineBits.SetByteLength(0);
    const int perCharacter = WordsPerCharacter();
    const UINT total = static_cast<UINT>(std::max<LONG>(m_wordBuffer.GetBitLength(), 0));
    UINT read = 0;
    UINT position = 0;
    while (read < total) {
        const UINT before = read;
        ULONGLONG value = 0;
        if (!ReadWords(m_wordBuffer, read, perCharacter, value, direction) || read <= before) break;
        if (InsertCharacter(lineBits, position, direction, value, read >= total ? TRUE : FALSE) != 0) break;
    }
}

namespace {

// The octets the adapter sends carry the first line bit in their most
// significant bit. While it is held, the bits are in line order counted
// least significant bit first, so that fill groups of any size go in front
// of the frame or after it without moving the frame's bits within octets.
class LineOrderScope {
public:
    explicit LineOrderScope(CQorBitArray& bits) : bits_(bits) { bits_.ReverseBitOrder(); }
    ~LineOrderScope() { bits_.ReverseBitOrder(); }
    LineOrderScope(const LineOrderScope&) = delete;
    LineOrderScope& operator=(const LineOrderScope&) = delete;

private:
    CQorBitArray& bits_;
};

}  // namespace

void CProtocol::WriteFillBits(CQorBitArray& lineBits, int direction, int bitsBefore, int bitsAfter) {
    const LineOrderScope lineOrder(lineBits);
    const bool damageAfter = IsErrorForced(FE_FRAMING, FALSE, 10) != FALSE;
    const bool damageBefore = IsErrorForced(FE_FRAMING, FALSE, 10) != FALSE;
    int fill = 0xFF;
    int second = 0xFF;
    GetFillPattern(direction, fill, second);

    // Leading fill, group by group in front of the frame. The group that
    // completes it is the first on the line; a forced fault turns its
    // second bit (its first for a group of one bit).
    for (int count = 0; count < bitsBefore;) {
        const int n = std::min(8, bitsBefore - count);
        count += n;
        UINT at = 0;
        if (lineBits.GetBitLength() == 0) {
            if (!AppendBits(lineBits, at, 0, n, FALSE)) return;
        } else {
            const LONG length = lineBits.GetBitLength();
            if (lineBits.GetByteCount() + 1 > lineBits.GetSize()) lineBits.SetSize(lineBits.GetSize() + 16);
            lineBits.InsertBitsLsbFirst(static_cast<WORD>(n));
            if (lineBits.GetBitLength() != length + n) return;  // no room for it
        }
        DWORD character = static_cast<DWORD>(fill);
        if (count >= bitsBefore && damageBefore) character ^= n >= 2 ? 0x2u : 0x1u;
        at = 0;
        lineBits.WriteBitsLsbFirst(static_cast<WORD>(character & CQorBitArray::FieldMask(static_cast<UINT>(n))), &at,
                                   static_cast<UINT>(n));
    }

    // Trailing fill after the frame. A forced fault turns the fill bit two
    // before its end (its only bit when it has one).
    UINT position = static_cast<UINT>(std::max<LONG>(lineBits.GetBitLength(), 0));
    const UINT trailStart = position;
    for (int count = 0; count < bitsAfter;) {
        const int n = std::min(8, bitsAfter - count);
        if (!AppendBits(lineBits, position, static_cast<ULONGLONG>(fill), n, FALSE)) return;
        count += n;
    }
    if (damageAfter && bitsAfter > 0) {
        UINT at = trailStart + static_cast<UINT>(std::max(0, bitsAfter - 2));
        UINT read = at;
        const WORD bit = lineBits.ReadBitsLsbFirst(&read, 1);
        if (bit != kBitReadError) lineBits.WriteBitsLsbFirst(static_cast<WORD>(bit ^ 1u), &at, 1);
    }

    // Whole octets.
    const int pad = static_cast<int>((8 - position % 8) % 8);
    if (pad > 0) AppendBits(lineBits, position, static_cast<ULONGLONG>(fill), pad, FALSE);
}

// ---- element encoders --------------------------------------------------------------------

UINT CProtocol::EncodeElement(ElementEncodeArgs& a) {
    if (!a.element) return 1;
    switch (a.element->GetType()) {
    case ET_CONSTANT:
    case ET_OPTIONAL:
    case ET_FILLIN:
    case ET_OPTIONAL_ID: return EncodeConstant(a);
    case ET_DATA: return EncodeData(a);
    case ET_ANALOG: return EncodeAnalogPoints(a);
    case ET_PULSE: return EncodePulsePoints(a);
    case ET_DIGITAL: return EncodeDigitalPoints(a);
    case ET_MCD: return EncodeMcdPoints(a);
    case ET_POINTS: return EncodePointData(a);
    case ET_XANALOG: return EncodeAnalogException(a);
    case ET_EXCEPTION: return EncodePointExceptionData(a);
    case ET_XPULSE: return EncodePulseException(a);
    case ET_XDIGITAL: return EncodeDigitalException(a);
    case ET_SOE: return EncodeSoeException(a);
    case ET_XMCD: return EncodeMcdException(a);
    case ET_BLOCK: return EncodeFile(a);
    case ET_DIGITAL_CTL: return EncodeDigitalControl(a);
    case ET_ANALOG_CTL: return EncodeAnalogControl(a);
    case ET_PULSE_CTL: return EncodePulseControl(a);
    case ET_DATETIME: return EncodeDateTime(a);
    case ET_TIMEDELAY: return EncodeTimeDelay(a);
    case ET_DEADBAND: return EncodeAnalogDeadband(a);
    case ET_XDEADBAND: return EncodeAnalogDeadbandPoint(a);
    default: return 1;
    }
}

UINT CProtocol::PutField(ElementEncodeArgs& a, int bits, ULONGLONG field) {
    CBitAccumulator& acc = m_accumulator;
    if (bits <= 0 || bits > 64 || acc.m_unitBits == 0 || acc.m_unitBits > 64) return 0;
    if (a.callNumber > 0 && acc.m_bitCount < acc.m_unitBits) return 0;  // the field is in; no word is held
    ULONGLONG out = 0;
    const UINT status = acc.PutBits(static_cast<UINT>(bits), field, &out);
    if (status & BA_EMPTY) a.outWord = static_cast<DWORD>(out);
    return status;
}

UINT CProtocol::EncodeConstant(ElementEncodeArgs& a) {
    if (!a.element) return 1;
    DWORD out = static_cast<DWORD>(a.elementValue);
    const int componentCount = a.components ? static_cast<int>(std::min<size_t>(a.components->size(), 32)) : 0;
    const DWORD carried = a.element->GetParamBits() & static_cast<DWORD>(CQorTypeData::WidthMask(componentCount));
    static const ValueList kNone;
    const ValueList& special = a.specialValues ? *a.specialValues : kNone;
    const ValueList& values = a.values ? *a.values : kNone;
    const int direction = a.element->GetFlags();
    for (int c = 0; c < componentCount; ++c) {
        if (!(carried & (1u << c))) continue;
        CKTComponent& stored = (*a.components)[static_cast<size_t>(c)];
        const CKTComponent& component = AdjustedComponent(direction, a.elementNumber, *a.element, c, stored);
        const int words = std::max(1, component.m_wordsPer);
        const int current = std::clamp(stored.m_currentWord, 0, words - 1);
        const int shift = component.GetShift(current);
        stored.m_currentWord = current + 1 >= words ? 0 : current + 1;
        const LONG value = LookupParamValue(c, special, values);
        const DWORD code = EncodeComponentValue(direction, c, value, component.m_mask, component.m_format);
        DWORD bits;
        DWORD part;
        if (shift < 0) {
            bits = static_cast<DWORD>(CBitAccumulator::ShiftLeft(component.m_mask, -shift));
            part = static_cast<DWORD>(CBitAccumulator::ShiftLeft(code & component.m_mask, -shift));
        } else {
            bits = static_cast<DWORD>(CBitAccumulator::ShiftRight(component.m_mask, shift));
            const int low = bits == 0 ? 0 : std::countr_zero(bits);
            part = bits & static_cast<DWORD>(ShiftBy(code, -(shift - low)));
        }
        out = (out & ~bits) | (part & bits);
    }
    a.outWord = out;
    return BA_EMPTY;
}

UINT CProtocol::EncodeData(ElementEncodeArgs& a) {
    static const ValueList kNone;
    const ValueList& values = a.values ? *a.values : kNone;
    LONG value = 0;
    if (m_valueSpcl >= 2 && m_valueSpcl < static_cast<LONG>(values.size())) {
        value = ValueAt(values, m_valueSpcl - 1);
        if (value == NOT_SET) value = ValueAt(m_specialDefaults, m_valueSpcl - 1);
        if (value == NOT_SET) value = 0;
    }
    // As many words as the decoder takes into one value.
    const int wordBits = WordBits();
    const int words = std::clamp<int>(a.elementValue, 1, std::max(1, 64 / wordBits));
    return PutField(a, words * wordBits, static_cast<ULONGLONG>(static_cast<DWORD>(value)));
}

ULONGLONG CProtocol::SwapAnalog32(ULONGLONG raw) const {
    DWORD v = static_cast<DWORD>(raw);
    if (m_flags & PF_SWAP_HALVES) v = (v >> 16) | (v << 16);
    if (m_flags & PF_SWAP_OCTETS) v = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
    return v;
}

UINT CProtocol::EncodeAnalogPoints(ElementEncodeArgs& a) {
    ULONGLONG raw = EncodeSignedValue(a.elementValue);
    if (m_perAi == 32) raw = SwapAnalog32(raw);
    const UINT status = PutField(a, m_perAi, raw);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocol::EncodePulsePoints(ElementEncodeArgs& a) {
    const UINT status =
        PutField(a, m_perPi, EncodePulseRaw(static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue))));
    if (a.callNumber == 0 && status != 0) ++m_pulseCount;
    return status;
}

UINT CProtocol::EncodeDigitalPoints(ElementEncodeArgs& a) {
    const UINT status = PutField(a, m_perDi, static_cast<DWORD>(a.elementValue));
    if (a.callNumber == 0 && status != 0) m_digitalCount += m_perDi;
    return status;
}

ULONGLONG CProtocol::JoinMcdField(DWORD states, DWORD changes, int width) const {
    // Every bit of the field is one point's state or change bit, where
    // SplitMcdField takes it from.
    const ULONGLONG wanted = (static_cast<ULONGLONG>(changes) << 32) | states;
    ULONGLONG field = 0;
    int points = 0;
    for (int bit = 0; bit < std::min(width, 64); ++bit)
        if (SplitMcdField(1ull << bit, width, points) & wanted) field |= 1ull << bit;
    return field;
}

UINT CProtocol::EncodeMcdPoints(ElementEncodeArgs& a) {
    const DWORD changes = a.element ? a.element->GetMatchMask() : 0;
    const UINT status = PutField(a, m_perMcd, JoinMcdField(static_cast<DWORD>(a.elementValue), changes, m_perMcd));
    if (a.callNumber == 0 && status != 0) {
        int points = 0;
        SplitMcdField(0, m_perMcd, points);
        m_mcdCount += points;
    }
    return status;
}

UINT CProtocol::EncodePointData(ElementEncodeArgs& a) {
    const UINT status = PutField(a, WordBits(), static_cast<DWORD>(a.elementValue));
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

namespace {

// An exception point's field: its point number in the low p bits, then the
// value. The point number is the point parameter plus the points of the kind
// already in the frame.
struct ExceptionField {
    ULONGLONG field = 0;
    int bits = 0;
};

ExceptionField MakeExceptionField(CProtocol& p, const ElementEncodeArgs& a, int taken, ULONGLONG value, int valueBits) {
    static const ValueList kNone;
    int pointBits = 0;
    const LONG param =
        p.GetParamValue(p.m_pointSpcl - 1, a.values ? *a.values : kNone, a.components ? *a.components : ComponentList(),
                        a.specialValues ? *a.specialValues : kNone, pointBits);
    const ULONGLONG number = static_cast<DWORD>(param) + static_cast<DWORD>(taken);
    ExceptionField f;
    f.bits = valueBits + pointBits;
    f.field = (number & CQorTypeData::WidthMask(pointBits)) |
              CBitAccumulator::ShiftLeft(value & CQorTypeData::WidthMask(valueBits), pointBits);
    return f;
}

}  // namespace

UINT CProtocol::EncodeAnalogException(ElementEncodeArgs& a) {
    const ExceptionField f = MakeExceptionField(*this, a, m_analogCount, EncodeSignedValue(a.elementValue), m_perAi);
    const UINT status = PutField(a, f.bits, f.field);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocol::EncodePulseException(ElementEncodeArgs& a) {
    const ExceptionField f =
        MakeExceptionField(*this, a, m_pulseCount,
                           EncodePulseRaw(static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue))), m_perPi);
    const UINT status = PutField(a, f.bits, f.field);
    if (a.callNumber == 0 && status != 0) ++m_pulseCount;
    return status;
}

UINT CProtocol::EncodeDigitalException(ElementEncodeArgs& a) {
    const ExceptionField f =
        MakeExceptionField(*this, a, m_digitalCount, static_cast<DWORD>(a.elementValue), WordBits());
    const UINT status = PutField(a, f.bits, f.field);
    if (a.callNumber == 0 && status != 0) m_digitalCount += m_perDi;
    return status;
}

UINT CProtocol::EncodeMcdException(ElementEncodeArgs& a) {
    const DWORD state = static_cast<DWORD>(a.elementValue) & 1u;
    const DWORD change = a.element ? (a.element->GetMatchMask() & 1u) : 0u;
    const DWORD pair = m_mcdBitOffset > 0 ? (state << 1) | change : (change << 1) | state;
    const ExceptionField f = MakeExceptionField(*this, a, m_mcdCount, pair, WordBits());
    const UINT status = PutField(a, f.bits, f.field);
    if (a.callNumber == 0 && status != 0) ++m_mcdCount;
    return status;
}

UINT CProtocol::EncodeSoeException(ElementEncodeArgs& a) { return EncodeDigitalException(a); }
UINT CProtocol::EncodePointExceptionData(ElementEncodeArgs& a) { return EncodeAnalogException(a); }

// Elements the base class writes nothing for.
UINT CProtocol::EncodeDigitalControl(ElementEncodeArgs&) { return 0; }
UINT CProtocol::EncodeAnalogControl(ElementEncodeArgs&) { return 0; }
UINT CProtocol::EncodePulseControl(ElementEncodeArgs&) { return 0; }
UINT CProtocol::EncodeDateTime(ElementEncodeArgs&) { return 0; }
UINT CProtocol::EncodeTimeDelay(ElementEncodeArgs&) { return 0; }
UINT CProtocol::EncodeAnalogDeadband(ElementEncodeArgs&) { return 0; }
UINT CProtocol::EncodeAnalogDeadbandPoint(ElementEncodeArgs&) { return 0; }

// ---- file elements --------------------------------------------------------------------------

namespace {

// Lines of a file element are read up to this many characters; the rest of
// a longer line is read as the next line.
constexpr size_t kFileLineChars = 256;

// Reads the words of a file element: each line split at blanks, each token a
// value of the value text syntax, a quoted text one word per character. The
// file is read in pieces; at most `room` words are taken.
class FileWordReader {
public:
    FileWordReader(WordList& words, size_t room) : words_(words), room_(room) {}

    // False when the file held more words than there was room for.
    bool Read(CFile& file) {
        char buffer[4096];
        for (;;) {
            const UINT got = file.Read(buffer, sizeof buffer);
            if (got == 0) break;
            for (UINT i = 0; i < got; ++i) {
                const char c = buffer[i];
                if (c == '\n' || line_.size() >= kFileLineChars) {
                    if (!TakeLine()) return false;
                    if (c == '\n') continue;
                }
                line_.push_back(c);
            }
        }
        return TakeLine();
    }

    size_t Taken() const { return taken_; }

private:
    bool TakeLine() {
        const std::string line = std::move(line_);
        line_.clear();
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && IsBlank(line[i])) ++i;
            const size_t start = i;
            while (i < line.size() && !IsBlank(line[i])) ++i;
            if (i > start && !TakeToken(CString(line.substr(start, i - start)))) return false;
        }
        return true;
    }

    bool TakeToken(const CString& token) {
        CQorTypeData value(0LL, 32, TD_SIGNED);
        if (!ParseValueText(token, value)) return true;  // not a value: nothing to send
        if (value.GetType() == TD_STRING) {
            const CString text = value.GetText();
            for (int i = 0; i < text.GetLength(); ++i)
                if (!Take(static_cast<BYTE>(text[i]))) return false;
            return true;
        }
        return Take(static_cast<DWORD>(value.GetValue()));
    }

    bool Take(DWORD word) {
        if (taken_ >= room_) return false;
        words_.push_back(static_cast<INT>(word));
        ++taken_;
        return true;
    }

    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

    WordList& words_;
    size_t room_;
    size_t taken_ = 0;
    std::string line_;
};

}  // namespace

UINT CProtocol::EncodeFile(ElementEncodeArgs& a) {
    if (!a.element || !a.words) return 0;
    const CString path = a.element->GetValue().GetText();
    // Only a plain file is read: a device or a pipe could block the port or
    // never end.
    struct stat info {};
    if (path.IsEmpty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        m_transmitNotice.Format("File \"%s\" cannot be read: nothing of it is sent", path.c_str());
        return 0;
    }
    CFile file;
    if (!file.TryOpen(path, CFile::modeRead)) {
        m_transmitNotice.Format("File \"%s\" cannot be read: nothing of it is sent", path.c_str());
        return 0;
    }
    // Room for the file in the longest frame, with the check code after it.
    const size_t used = a.words->size() + static_cast<size_t>(std::max(GetCheckCodeSize(), 0));
    const size_t room = used < static_cast<size_t>(kMaxEncodedWords) ? kMaxEncodedWords - used : 0;
    FileWordReader reader(*a.words, room);
    bool whole = true;
    try {
        whole = reader.Read(file);
    } catch (const CFileException& e) {
        m_transmitNotice.Format("File \"%s\" could not be read to its end (%s): %d words of it are sent", path.c_str(),
                                e.Reason().c_str(), static_cast<int>(reader.Taken()));
        return 0;
    }
    if (!whole)
        m_transmitNotice.Format("File \"%s\" is longer than the longest frame: its first %d words are sent",
                                path.c_str(), static_cast<int>(reader.Taken()));
    return 0;
}
