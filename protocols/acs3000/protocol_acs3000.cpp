/*
 * Translates between exchanges and frames of 32-bit line words, each with 26 data bits above six
 * check bits. The first word holds direction, station and function, and the function decides what
 * the other fields and further words mean. For sending, EncodeExchange fills a buffer with bare
 * data words, and InsertCharacter adds check and stop bits. For receiving, ExtractCharacter finds
 * and checks line words, and DecodeFrame turns their data into constants and points. A scan
 * response carries neither its first point nor its count, so DecodeFrame takes both from the
 * request's parameters.
 */
#include "protocols/acs3000/protocol_acs3000.h"

#include <algorithm>

#include "core/message.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/acs3000/acs3000_strings.h"

using namespace acs3000_strings;

namespace {

CKTProtoFactory<CProtocolAcs3000, CProtocolAcs3000::kProtocolId> s_acs3000Factory;

// The 26 data bits, 0x3FFFFFF. In a frame's first word bit 0 is the direction (1 for a response),
// bits 1-5 the station and bits 6-9 the function; bits 10-25 depend on the function.
constexpr DWORD kDataMask = (1u << 26) - 1;

// A field of the data: `bits` bits from bit `at`.
DWORD Field(DWORD data, int at, int bits) { return (data >> at) & ((1u << bits) - 1); }

// Indexed by the 4-bit timing code. The order is not ascending (code 0 is 500 msec, code 1 is 100
// msec), so the entries must not be sorted.
const char* const kTiming[16] = {"500 msec", "100 msec", "250 msec", "750 msec", "1.0 sec", "1.5 sec",
                                 "2.0 sec",  "2.5 sec",  "3.0 sec",  "4.0 sec",  "5.0 sec", "6.0 sec",
                                 "7.0 sec",  "8.0 sec",  "9.0 sec",  "10.0 sec"};
// Indexed by the 4-bit duration code. From code 2 on the text is 250 * (code - 1) msec: code 5
// gives 1000, code 15 gives 3500.
const char* const kDuration[16] = {"null",      "100 msec",  "250 msec",  "500 msec",  "750 msec",  "1000 msec",
                                   "1250 msec", "1500 msec", "1750 msec", "2000 msec", "2250 msec", "2500 msec",
                                   "2750 msec", "3000 msec", "3250 msec", "3500 msec"};

// Functions and the parts of their frames.
bool IsScan(int f) { return f == 1 || f == 2 || f == 7; }
// These share one layout in both directions: point in bits 10-17, code in bits 18-21, timing in
// bits 22-25.
bool IsCodeFunction(int f) { return f == 3 || f == 6 || f == 9; }
// Point number in bits 10-13 and a 12-bit value in bits 14-25, in both directions.
bool IsAnalogControl(int f) { return f == 5 || f == 10; }
// A response of this function has one further word for each event.
constexpr int kEvents = 11;
// Bits 10-25 hold one 16-bit value made of two output commands, a byte each; FormatConstant takes
// it apart.
constexpr int kOutputPair = 12;

// A missing entry reads as NOT_SET, so callers need no check of their own for a short list or a
// negative index.
LONG At(const ValueList& v, int i) {
    return i >= 0 && static_cast<size_t>(i) < v.size() ? v[static_cast<size_t>(i)] : NOT_SET;
}

}  // namespace

CProtocolAcs3000::CProtocolAcs3000() {
    // ComputeWordCheck of this object serves both ways: LineWord builds the six check bits with it
    // and ExtractCharacter recomputes them to compare.
    m_security = std::make_unique<CSecurityACS3000>();
    m_dataBits = kLineWordBits;
    m_wordSize = kLineWordBits;
    // No start or stop bits are declared here, since ExtractCharacter and InsertCharacter deal
    // with the framing bits themselves.
    m_startBits = 0;
    m_stopBits = 0;
    m_accumulator.m_unitBits = kLineWordBits;
    const UINT labels[8] = {kStsChg, kSoe, kPowerFail, kSoeOverrun, kAccStore, kClosedLoop, kControlMode, kControlFlag};
    for (UINT i = 0; i < 8; ++i) {
        // Label i belongs to status bit i. Function 1 returns eight status bits, the other scans
        // only the lower four, hence the shorter second table.
        m_longStatus.SetField(i, labels[i], 1u << i, FM_NUMBER);
        if (i < 4) m_shortStatus.SetField(i, labels[i], 1u << i, FM_NUMBER);
    }
    m_raise = CStringTable::Load(kRaise);
    m_lower = CStringTable::Load(kLower);
}

CProtocolAcs3000::~CProtocolAcs3000() = default;

void CProtocolAcs3000::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                 const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    // The base class goes first, so that the fixed word format set below holds whatever the
    // options say.
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_dataBits = kLineWordBits;
    m_wordSize = kLineWordBits;
    m_startBits = 0;
    m_stopBits = 0;
    m_accumulator.m_unitBits = kLineWordBits;
}

int CProtocolAcs3000::GetCharacterBits() { return kLineWordBits; }

DWORD CProtocolAcs3000::LineWord(DWORD data, int direction) {
    // Moves the data up to bits 6-31 and leaves the low six bits free for the check; data 0x46
    // becomes 0x1180 before the check is added.
    const DWORD shifted = (data & kDataMask) << 6;
    return m_security ? m_security->ComputeWordCheck(shifted, FALSE, direction) : shifted;
}

const char* CProtocolAcs3000::TimingText(int code) { return code >= 0 && code < 16 ? kTiming[code] : ""; }
const char* CProtocolAcs3000::DurationText(int code) { return code >= 0 && code < 16 ? kDuration[code] : ""; }

// ---- line words ------------------------------------------------------------------------------

FrameStatus CProtocolAcs3000::ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw,
                                               ULONGLONG& data, DWORD& errorFlags, DWORD&, BOOL) {
    // One bits up to the word's 0 bit; past kMaxIdleBits the line is idle.
    UINT at = cursor;
    // Looks at one bit at a time and moves on only past ones, so `at` ends on the 0 bit itself.
    // That bit is the first bit of the word, not a start bit in front of it.
    for (int ones = 0;; ++ones) {
        if (ones > kMaxIdleBits) {
            // The idle ones are consumed here, so the next call goes on behind them. The
            // FS_UNKNOWN returns leave the cursor alone, and the same word can be tried again when
            // more bits have come.
            cursor = at;
            return FS_ERROR;
        }
        UINT next = at;
        WORD stamp = 0;
        const WORD bit = frame.ReadBitsLsbFirst(&next, 1, &stamp);
        if (next == at) return FS_UNKNOWN;
        if (bit == 0) break;
        at = next;
    }
    UINT read = at;
    WORD stamp = 0;
    // Read as two halves because a read returns at most a WORD. The first half on the line is the
    // lower one.
    const WORD low = frame.ReadBitsLsbFirst(&read, 16, &stamp);
    if (read != at + 16) return FS_UNKNOWN;
    const UINT half = read;
    const WORD high = frame.ReadBitsLsbFirst(&read, 16, &stamp);
    if (read != half + 16) return FS_UNKNOWN;
    const DWORD word = (static_cast<DWORD>(high) << 16) | low;
    cursor = read;
    raw = word;
    data = (word >> 6) & kDataMask;
    errorFlags = 0;
    // Clears the six check bits, builds the word anew and compares all 32 bits. A mismatch is only
    // flagged: the data is still returned, with FS_COMPLETE.
    if (m_security && m_security->ComputeWordCheck(word & ~0x3Fu, FALSE, direction) != word)
        errorFlags |= CEF_CHECK_CODE;
    return FS_COMPLETE;
}

int CProtocolAcs3000::InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG value,
                                      BOOL last) {
    DWORD word = LineWord(static_cast<DWORD>(value), direction);
    // A forced error flips the lowest check bit in the first word of a frame and leaves the data
    // bits as they are.
    if (m_firstWord && IsErrorForced(FE_PARITY, FALSE, 10)) word ^= 1;
    // The word after a last one opens the next frame.
    m_firstWord = last != FALSE;
    if (!AppendBits(lineBits, position, word, kLineWordBits, FALSE)) return 1;
    // Four one bits after each word; after the last, idle ones up to a whole
    // octet, so that the frame goes out in whole octets as it was built.
    const int stop = last ? kStopBits + static_cast<int>((8 - (position + kStopBits) % 8) % 8) : kStopBits;
    // After one 32-bit word from position 0 and with four stop bits, 36 % 8 is 4, so four more
    // ones make 40 bits. After two words the stop bits end at 72 and nothing is added. The total
    // stays within the eight ones that 0xFF supplies as long as positions are multiples of four.
    return AppendBits(lineBits, position, 0xFF, stop, FALSE) ? 0 : 1;
}

// ---- frames ----------------------------------------------------------------------------------

int CProtocolAcs3000::FunctionOf(const CKTExchange& exchange, int elementIndex) {
    // 0 stands for no such element; none of the function tests in this file accepts it.
    if (elementIndex < 0 || elementIndex >= exchange.GetElementCount()) return 0;
    return static_cast<int>((exchange.GetElements()[static_cast<size_t>(elementIndex)].GetValueWord() >> 6) & 0xF);
}

void CProtocolAcs3000::GetFrameDirection(const CQorBitArray& records, int start, int& direction) {
    // Works on a copy of the start index and stops at the first valid word. If there is none, the
    // caller's direction stays as it was.
    int index = start;
    ReceivedWord w;
    while (ReadNextWord(records, index, w))
        if (w.valid) {
            direction = static_cast<int>(w.word & 1);
            return;
        }
}

FrameStatus CProtocolAcs3000::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                          int& elementIndex, ComponentList& components, int direction,
                                          CKTMessage& message, DWORD& errorFlags, int& length) {
    errorFlags = 0;
    // The parameters of the request answered, as the port hands them over.
    ValueList values = message.GetParamValues();
    // Copied before the message is reset, and sized so that each component has an entry.
    // Parameters the request did not supply read as NOT_SET.
    values.resize(components.size(), NOT_SET);
    message.Reset(static_cast<UINT>(components.size()));
    m_digitalCount = m_analogCount = m_pulseCount = 0;
    for (CKTComponent& c : components) c.m_currentWord = 0;

    WordList words;
    int index = 0;
    int remaining = INT_MAX;
    ULONGLONG first = 0;
    if (ReadCharValue(records, index, message, words, errorFlags, remaining, first) == FS_UNKNOWN) {
        length = 2;
        return FS_UNKNOWN;
    }
    DWORD wordErrors = 0;
    {
        int low = 0, high = 0, flags = 0;
        if (message.GetSpan(0, low, high, flags)) wordErrors |= static_cast<DWORD>(flags);
    }
    const DWORD d = static_cast<DWORD>(first);
    const int frameDirection = static_cast<int>(d & 1);
    const int function = static_cast<int>(Field(d, 6, 4));
    // Kept in a member because AdjustsComponent and AdjustComponent receive no function number.
    m_componentFunction = function;
    message.SetCode(function);
    if (frameDirection == 0)
        m_requestFunction = function;
    else
        m_responseFunction = function;

    const int valueSpan = 0;
    // Records a parameter found in the first word, both in the list handed back at the end and as
    // a message value. Its key is the parameter's bit, 1 << param, which FormatConstant uses to
    // recognise the timing and the output pair.
    auto constant = [&](int param, LONG value, int bits) {
        if (static_cast<size_t>(param) < values.size()) values[static_cast<size_t>(param)] = value;
        PointKey key;
        key.part[PointKey::PointNumber] = static_cast<LONG>(1u << param);
        message.InsertValue(message.GetValueCount(), CQorTypeData(static_cast<LONGLONG>(value), bits, TD_UNSIGNED), key,
                            ET_CONSTANT, DSP_DECIMAL, valueSpan, 1, FALSE);
    };
    auto point = [&](int kind, int type, LONG number, const CQorTypeData& value, int span) {
        PointKey key;
        key.part[PointKey::PointType] = type;
        key.part[PointKey::PointNumber] = number;
        message.InsertValue(message.GetValueCount(), value, key, kind, static_cast<int>(kDisplayPointValue), span, 1,
                            FALSE);
    };
    constant(kParamStation, static_cast<LONG>(Field(d, 1, 5)), 5);

    // On a scan response this is the first point the request asked for; without one, numbering
    // starts at 0.
    const LONG firstPoint = At(values, kParamFirst) == NOT_SET ? 0 : At(values, kParamFirst);
    auto digital = [&](DWORD byte, int span) {
        // The address counts groups of eight points. With first point 2 the first byte starts at
        // point 16, the next at 24.
        point(ET_DIGITAL, PT_DI, firstPoint * 8 + m_digitalCount, CQorTypeData(static_cast<LONGLONG>(byte), 8, TD_BITS),
              span);
        m_digitalCount += 8;
    };
    auto analog = [&](DWORD raw, int span) {
        // Function 2 returns signed analog values, function 7 unsigned pulse counts; each kind has
        // its own running point number.
        if (function == 2) {
            point(ET_ANALOG, PT_AI, firstPoint + m_analogCount, CQorTypeData(DecodeSignedValue(raw), 12, TD_SIGNED),
                  span);
            ++m_analogCount;
        } else {
            point(ET_PULSE, PT_PI, firstPoint + m_pulseCount, CQorTypeData(static_cast<LONGLONG>(raw), 12, TD_UNSIGNED),
                  span);
            ++m_pulseCount;
        }
    };

    int further = 0;
    if (frameDirection == 0) {
        if (IsScan(function)) {
            constant(kParamFirst, static_cast<LONG>(Field(d, 10, 8)), 8);
            constant(kParamCount, static_cast<LONG>(Field(d, 18, 8)), 8);
        } else if (function == 4 || function == kEvents) {
            constant(kParamCount, static_cast<LONG>(Field(d, 18, 8)), 8);
        }
    } else if (IsScan(function)) {
        // The status goes with the station's field; the first data item.
        if (function == 1) {
            digital(Field(d, 18, 8), 0);
        } else {
            analog(Field(d, 14, 12), 0);
        }
        // The count is in words, and the first word already holds one data item. A count of 5
        // leaves four words to read; 0, 1 or NOT_SET leaves none.
        const LONG count = At(values, kParamCount);
        further = count == NOT_SET || count < 2 ? 0 : count - 1;
    } else if (function == kEvents) {
        const LONG count = static_cast<LONG>(Field(d, 10, 8));
        constant(kParamCount, count, 8);
        further = count;  // one word for each event the count announces
    }
    if (IsCodeFunction(function)) {
        constant(kParamPoint, static_cast<LONG>(Field(d, 10, 8)), 8);
        constant(kParamCode, static_cast<LONG>(Field(d, 18, 4)), 4);
        constant(kParamTiming, static_cast<LONG>(Field(d, 22, 4)), 4);
    } else if (IsAnalogControl(function)) {
        const LONG number = static_cast<LONG>(Field(d, 10, 4));
        const LONG value = static_cast<LONG>(Field(d, 14, 12));
        constant(kParamPoint, number, 4);
        // point() below fills only the message, so the value is put into the parameter list here.
        values[kParamValue] = value;
        point(ET_ANALOG_CTL, PT_AO, number, CQorTypeData(static_cast<LONGLONG>(value), 12, TD_UNSIGNED), 0);
    } else if (function == kOutputPair) {
        constant(kParamValue, static_cast<LONG>(Field(d, 10, 16)), 16);
    }

    for (int k = 0; k < further; ++k) {
        ULONGLONG next = 0;
        // Taken before the read, so it is the index of the span that the read adds.
        const int span = static_cast<int>(message.GetSpanCount());
        if (ReadCharValue(records, index, message, words, errorFlags, remaining, next) == FS_UNKNOWN) {
            if (!complete) {
                // The first word, the k words read since and the missing one: with k = 0 that is
                // 2.
                length = k + 2;
                return FS_UNKNOWN;
            }
            // No more words will come, so the points decoded so far are kept and the frame is
            // marked as incomplete.
            errorFlags |= CEF_INCOMPLETE;
            break;
        }
        int low = 0, high = 0, flags = 0;
        if (message.GetSpan(static_cast<UINT>(span), low, high, flags)) wordErrors |= static_cast<DWORD>(flags);
        const DWORD w = static_cast<DWORD>(next);
        if (function == kEvents) {
            // An event word has the point number in bits 18-25 and the new state in bit 2.
            point(ET_SOE, PT_DI, static_cast<LONG>(Field(w, 18, 8)),
                  CQorTypeData(static_cast<LONGLONG>(Field(w, 2, 1)), 1, TD_BITS), span);
        } else if (function == 1) {
            // A further word holds three bytes of digital points, or below two 12-bit values; bits
            // 0 and 1 are not data. For count 3 and first point 2 the bytes start at points 16,
            // then 24, 32, 40, then 48, 56, 64.
            for (int at : {2, 10, 18}) digital(Field(w, at, 8), span);
        } else {
            for (int at : {2, 14}) analog(Field(w, at, 12), span);
        }
    }
    // Of the flags gathered from the word spans only the check code error counts against the
    // frame.
    errorFlags |= wordErrors & CEF_CHECK_CODE;
    message.GetParamValues() = values;
    length = index;
    // A response ends the exchange, so the index moves past its last element.
    if (exchange && frameDirection == 1) elementIndex = exchange->GetElementCount();
    return errorFlags != 0 ? FS_ERROR : FS_COMPLETE;
}

int CProtocolAcs3000::EncodeExchange(CQorBitArray& wordBuffer, CKTExchange& exchange, int& elementIndex,
                                     ComponentList& components, const ValueList& specialValues, int direction) {
    PrepareChangedExchange(exchange, components);
    const int count = exchange.GetElementCount();
    if (elementIndex < 0 || elementIndex >= count) return 1;
    const ElementRange range = exchange.DirectionRange(elementIndex, direction, true);
    m_digitalCount = m_analogCount = m_pulseCount = 0;
    AdvanceExchangeValues(exchange);

    // The copy is taken after AdvanceExchangeValues, so the frame is built from the values as that
    // call leaves them.
    const ValueList values = exchange.GetValues();
    auto param = [&](int index) -> DWORD {
        const LONG v = LookupParamValue(index, specialValues, values);
        // A parameter that is not set goes out as 0, never as the NOT_SET marker.
        return v == NOT_SET ? 0u : static_cast<DWORD>(v);
    };
    const int function = FunctionOf(exchange, elementIndex);
    m_componentFunction = function;
    // Function 1, station 3, request: 1 << 6 | 3 << 1 gives 0x46. A first point of 2 and a count
    // of 5 then make it 0x140846.
    DWORD first = static_cast<DWORD>(function) << 6 | (param(kParamStation) & 0x1F) << 1 | (direction == 1 ? 1u : 0u);
    WordList words;
    auto element = [&](int i) -> const CKTExchangeElement* {
        const int at = elementIndex + i;
        // The offset counts from the frame's header element: 1 and 2 are the status and data of a
        // scan response, and 1 is the event of an event response. Past the end of this direction's
        // range the result is null and the field is sent as 0.
        return at < range.end ? &exchange.GetElements()[static_cast<size_t>(at)] : nullptr;
    };

    if (direction == 0) {
        if (IsScan(function)) first |= (param(kParamFirst) & 0xFF) << 10 | (param(kParamCount) & 0xFF) << 18;
        if (function == 4 || function == kEvents) first |= (param(kParamCount) & 0xFF) << 18;
    }
    if (IsCodeFunction(function))
        first |=
            (param(kParamPoint) & 0xFF) << 10 | (param(kParamCode) & 0xF) << 18 | (param(kParamTiming) & 0xF) << 22;
    if (IsAnalogControl(function)) first |= (param(kParamPoint) & 0xF) << 10 | (param(kParamValue) & 0xFFF) << 14;
    if (function == kOutputPair) first |= (param(kParamValue) & 0xFFFF) << 10;

    if (direction == 1 && IsScan(function)) {
        const CKTExchangeElement* status = element(1);
        const CKTExchangeElement* item = element(2);
        if (status) first |= (status->GetValueWord() & (function == 1 ? 0xFF : 0xF)) << 10;
        DWORD data = 0;
        if (item) {
            const LONGLONG v = item->m_value.GetInt64();
            data = function == 1   ? static_cast<DWORD>(v) & 0xFF
                   : function == 2 ? static_cast<DWORD>(EncodeSignedValue(v)) & 0xFFF
                                   : static_cast<DWORD>(EncodePulseRaw(static_cast<ULONGLONG>(v))) & 0xFFF;
        }
        first |= function == 1 ? data << 18 : data << 14;
        words.push_back(static_cast<INT>(first));
        int points = item ? GetPointCount(function, exchange, *item, 2, 0, values, components, specialValues) : 1;
        // At least the first word goes out even for a count of 0, and no more than 256 words are
        // built.
        points = std::clamp(points, 1, 256);
        // The exchange has one data item, so it is repeated in each field of the further words.
        // With function 1 and data 0x0F such a word is 0x3C3C3F. The number of words matches what
        // DecodeFrame expects for the same count.
        for (int k = 1; k < points; ++k)
            words.push_back(static_cast<INT>(function == 1 ? 3u | data << 2 | data << 10 | data << 18
                                                           : 1u | data << 2 | data << 14));
    } else if (direction == 1 && function == kEvents) {
        const DWORD events = param(kParamCount) & 0xFF;
        first |= events << 10;
        words.push_back(static_cast<INT>(first));
        const CKTExchangeElement* item = element(1);
        const DWORD state = item ? static_cast<DWORD>(item->m_value.GetInt64()) & 1 : 0;
        const DWORD point = param(m_pointSpcl - 1);
        // All events carry the same state, and their point numbers count up and wrap at eight
        // bits: three events from point 254 give 254, 255 and 0.
        for (DWORD k = 0; k < events; ++k)
            words.push_back(static_cast<INT>(1u | state << 2 | ((point + k) & 0xFF) << 18));
    } else {
        words.push_back(static_cast<INT>(first));
    }

    wordBuffer.SetByteLength(0);
    UINT position = 0;
    // The buffer takes data bits only; LineWord adds the check when InsertCharacter puts a word on
    // the line.
    for (INT w : words)
        if (!WriteWord(wordBuffer, position, static_cast<DWORD>(w) & kDataMask)) return 1;
    // Moved only on success, so after a failed write the caller still has the index of this frame.
    elementIndex = range.end;
    return 0;
}

DWORD CProtocolAcs3000::StationParameters() { return 1u << kParamStation; }

// ---- matching and components -----------------------------------------------------------------

void CProtocolAcs3000::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                        ComponentList& components, const ValueList& values,
                                        const ValueList& specialValues) {
    // Set before the base class is called, because the component hooks choose their fields by it.
    m_componentFunction = static_cast<int>((element.GetValueWord() >> 6) & 0xF);
    const int function = m_componentFunction;
    CProtocol::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    if (elementNumber != 0 || !element.HasValueBit(kParamStation)) return;
    // Clears bits 10-25, so a scan is matched on direction, station and function and not on its
    // range or status.
    if (IsScan(function)) element.SetMatchMask(element.GetMatchMask() & 0xFC0003FF);
    // Clears bits 18-25: the point number still has to match, the code and timing do not.
    if (function == 6) element.SetMatchMask(element.GetMatchMask() & 0xFC03FFFF);
    // What the master asks for or commands, and an event response's count,
    // are the frame's own: an RTU answers whatever count or value comes.
    DWORD open = 0;
    // The count is in bits 10-17 of a response and in bits 18-25 of a request.
    if (function == 4 || function == kEvents) open = element.GetFlags() == 1 ? 0xFFu << 10 : 0xFFu << 18;
    if (IsAnalogControl(function)) open = 0xFFFu << 14;
    if (function == kOutputPair) open = 0xFFFFu << 10;
    element.SetMatchMask(element.GetMatchMask() & ~open);
}

bool CProtocolAcs3000::AdjustsComponent(int, int, const CKTExchangeElement&, int componentNumber) {
    const int f = m_componentFunction;
    // The member counts from one, so 0 turns into -1 here instead of naming the first component.
    const int point = m_pointSpcl - 1;
    const int value = m_valueSpcl - 1;
    if (componentNumber == point && (IsCodeFunction(f) || IsAnalogControl(f))) return true;
    if (componentNumber == value && (IsAnalogControl(f) || f == kOutputPair)) return true;
    return componentNumber == kParamCount && (IsScan(f) || f == kEvents);
}

void CProtocolAcs3000::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                       int componentNumber, CKTComponent& component) {
    if (!AdjustsComponent(direction, elementNumber, element, componentNumber)) return;
    const int f = m_componentFunction;
    // Describes a field of one word by the width of its mask and its lowest bit. The positions
    // must agree with those EncodeExchange writes and DecodeFrame reads.
    auto place = [&](DWORD mask, int at) {
        component.m_wordsPer = 1;
        component.m_mask = mask;
        component.m_shift.assign(2, -at);
    };
    if (componentNumber == m_pointSpcl - 1) {
        if (IsCodeFunction(f)) place(255, 10);
        if (IsAnalogControl(f)) place(15, 10);
    } else if (componentNumber == m_valueSpcl - 1) {
        if (IsAnalogControl(f)) place(4095, 14);
        if (f == kOutputPair) place(0xFFFF, 10);
    } else if (componentNumber == kParamCount) {
        // An event response carries its count at bit 10; event requests and scans have it at bit
        // 18.
        place(255, f == kEvents && element.GetFlags() == 1 ? 10 : 18);
    }
}

int CProtocolAcs3000::GetPointCount(int, const CKTExchange&, const CKTExchangeElement& element, int, int,
                                    const ValueList&, const ComponentList&, const ValueList& specialValues) {
    // Without special values, or for an element whose flags are 0, there is a single point.
    if (specialValues.empty() || element.GetFlags() == 0) return 1;
    switch (element.GetType()) {
    case ET_ANALOG:
    case ET_DIGITAL:
    case ET_PULSE:
    case ET_SOE: {
        const LONG count = At(specialValues, kParamCount);
        return count == NOT_SET ? 1 : static_cast<int>(count);
    }
    // EncodeExchange raises this 0 to 1 for a scan response, so one word is still sent.
    default: return 0;
    }
}

// ---- texts -----------------------------------------------------------------------------------

FieldLayout CProtocolAcs3000::FormatConstant(CString& text, const FieldFormatArgs& f) {
    FieldLayout layout = CProtocol::FormatConstant(text, f);
    if (!f.message) return layout;
    const DWORD marked = static_cast<DWORD>(f.key.Get(PointKey::PointNumber));
    const int function = f.message->GetCode();
    // Replaces the base class's number with the table text, after the component's name if there is
    // one.
    if (marked == (1u << kParamTiming) && f.value.GetValue() < 16) {
        const CKTComponent* c = f.components && static_cast<size_t>(kParamTiming) < f.components->size()
                                    ? &(*f.components)[kParamTiming]
                                    : nullptr;
        text = (c ? c->m_name + " " : CString()) + TimingText(static_cast<int>(f.value.GetValue()));
    }
    if (m_valueSpcl >= 1 && marked == (1u << (m_valueSpcl - 1)) && function == kOutputPair) {
        const DWORD v = static_cast<DWORD>(f.value.GetValue());
        // In each byte bits 0-2 are the point, bit 3 is set for lower, and bits 4-7 are the
        // duration; the high byte is PointB. 0x2B11 reads as PointB 3 Lower 250 msec, PointA 1
        // Raise 100 msec.
        text.Format("PointB %d %s %s, PointA %d %s %s", static_cast<int>((v >> 8) & 7),
                    ((v >> 11) & 1 ? m_lower : m_raise).c_str(), DurationText(static_cast<int>((v >> 12) & 0xF)),
                    static_cast<int>(v & 7), ((v >> 3) & 1 ? m_lower : m_raise).c_str(),
                    DurationText(static_cast<int>((v >> 4) & 0xF)));
    }
    // A response's status, from the first word of the frame.
    int firstSpan = 0, spans = 0;
    int low = 0, high = 0, flags = 0;
    // The station is the one constant DecodeFrame enters for a scan response, so the status text
    // appears once, behind the station.
    if (f.message->GetChannel() == 1 && IsScan(function) && f.message->GetValueExtra(f.valueIndex, firstSpan, spans) &&
        f.message->GetSpan(static_cast<UINT>(firstSpan), low, high, flags)) {
        // The span holds the raw line word as a signed int. The cast comes before the shift, so
        // that a set top bit is not spread into the data.
        const DWORD data = (static_cast<DWORD>(low) >> 6) & kDataMask;
        const CString flagsText = function == 1 ? m_longStatus.Format(Field(data, 10, 8), ':')
                                                : m_shortStatus.Format(Field(data, 10, 4), ':');
        text += " [" + flagsText + "]";
    }
    return layout;
}

FieldLayout CProtocolAcs3000::FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) {
    int low = 0, high = 0, flags = 0;
    text.Empty();
    if (spanIndex < 0 || !message.GetSpan(static_cast<UINT>(spanIndex), low, high, flags)) return FieldLayout::NoValue;
    const DWORD word = static_cast<DWORD>(low);
    CString part;
    text = "[";
    // Splits the 32 bits, highest first, into 25 data bits, the direction bit, five check bits and
    // the lowest bit, on which ExtractCharacter found the word.
    FormatRawValue(part, (word >> 7) & ((1u << 25) - 1), 25);
    text += part + " ";
    FormatRawValue(part, (word >> 6) & 1, 1);
    text += part + " ";
    FormatRawValue(part, (word >> 1) & 0x1F, 5);
    text += part + " ";
    FormatRawValue(part, word & 1, 1);
    text += part + "]";
    if (flags & CEF_CHECK_CODE) text = "(" + CheckCodeName() + ") " + text;
    return FieldLayout::None;
}
