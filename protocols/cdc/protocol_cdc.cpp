#include "protocols/cdc/protocol_cdc.h"

#include <algorithm>

#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/cdc/cdc_strings.h"

namespace {

CKTProtoFactory<CProtocolCDC1, CProtocolCDC1::kProtocolId> s_cdc1Factory;
CKTProtoFactory<CProtocolCDC1x, CProtocolCDC1x::kProtocolId> s_cdc1xFactory;
CKTProtoFactory<CProtocolCDC2, CProtocolCDC2::kProtocolId> s_cdc2Factory;
CKTProtoFactory<CProtocolCDC2Synch, CProtocolCDC2Synch::kProtocolId> s_cdc2SynchFactory;

// Framing words of the frame state: the reader's cursor, and one more than
// the bit where the message being cut starts (0: none yet).
enum { kCursor = 0, kMessageStart = 1 };

// One line bit; false when it has not come.
bool ReadBit(const FrameState& frame, UINT& at, DWORD& bit) {
    const UINT before = at;
    WORD stamp = 0;
    bit = frame.ReadBitsLsbFirst(&at, 1, &stamp) & 1;
    return at == before + 1;
}

// n line bits, the first least significant.
bool ReadLsb(const FrameState& frame, UINT& at, int n, DWORD& value) {
    value = 0;
    for (int i = 0; i < n; ++i) {
        DWORD bit = 0;
        if (!ReadBit(frame, at, bit)) return false;
        value |= bit << i;
    }
    return true;
}

// Whether the n bits from `at` are all there (`known`) and all 1.
bool OnesAhead(const FrameState& frame, UINT at, int n, bool& known) {
    known = false;
    for (int i = 0; i < n; ++i) {
        DWORD bit = 0;
        if (!ReadBit(frame, at, bit)) return false;
        if (bit == 0) {
            known = true;
            return false;
        }
    }
    known = true;
    return true;
}

int HeldBytes(const FrameState& frame) { return static_cast<int>(std::max<LONG>(frame.GetBitLength(), 0) / 24); }

// Writes n bits of value in line order, least significant first, into
// octets that carry the first line bit in their most significant bit.
bool PutLine(CQorBitArray& bits, UINT& position, DWORD value, int n) {
    for (int i = 0; i < n; ++i)
        if (!CProtocol::AppendBits(bits, position, (value >> i) & 1, 1, TRUE)) return false;
    return true;
}

}  // namespace

// ---- CDC Type 1 --------------------------------------------------------------------------------

CProtocolCDC1::CProtocolCDC1() { m_plainWordRecords = false; }
CProtocolCDC1::~CProtocolCDC1() = default;

void CProtocolCDC1::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions, const CKTDict& pointInfo,
                              const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_savedKnownLength = m_knownHeaderLength;
    m_blockCheck.Configure(SecuritySettingsFromDict(protocolDefaults));
}

int CProtocolCDC1::BlockWordCount(DWORD word) {
    static constexpr int kCounts[16] = {2, 2, 4, 4, 2, 3, 3, 4, 2, 2, 2, 3, 3, 3, 0, 0};
    return kCounts[word & 0xF];
}

int CProtocolCDC1x::BlockWordCount(DWORD word) {
    const int count = CProtocolCDC1::BlockWordCount(word);
    return count == 0 ? 0 : count + 1;
}

void CProtocolCDC1::ResetBlocks(Blocks& b) {
    b = Blocks();
    b.expected = 2;
}

void CProtocolCDC1::NextReceiveBlock(Blocks& b, int words) {
    ++b.block;
    b.words.clear();
    b.position = 0;
    b.expected = words;
}

void CProtocolCDC1::NextTransmitBlock(Blocks& b, int words) {
    ++b.block;
    b.words.clear();
    b.position = 0;
    b.expected = words;
}

void CProtocolCDC1::OnReceiveWord(Blocks&, DWORD) {}

DWORD CProtocolCDC1::PrepareTransmitWord(Blocks&, DWORD word, int) { return word; }

DWORD CProtocolCDC1::BlockCheck(const std::vector<INT>& words, int from, int to, int direction) {
    DWORD out = 0;
    m_blockCheck.ComputeRangeCheck(words, from, to, direction, out);
    return out & 0xFF;
}

CProtocolCDC1::Cut CProtocolCDC1::CutMessage(FrameState& frame, int direction, BOOL frameEnd) {
    Cut cut;
    DWORD* framing = frame.FramingState();
    CQorBitArray& records = frame.CharRecords();
    // Every call cuts the message anew from its first bit, once found.
    UINT at = framing[kMessageStart] > 0 ? framing[kMessageStart] - 1 : framing[kCursor];
    records.SetByteLength(0);
    const int wordBits = WordBits();
    if (m_bitFramed) {
        // Idle ones up to the first start bit.
        for (;;) {
            UINT next = at;
            DWORD bit = 0;
            if (!ReadBit(frame, next, bit)) {
                framing[kCursor] = at;
                framing[kMessageStart] = 0;
                return cut;
            }
            if (bit == 0) break;
            at = next;
        }
    } else if (framing[kMessageStart] == 0) {
        // Bit by bit up to two SYN characters.
        for (;;) {
            UINT next = at;
            DWORD first = 0, second = 0;
            if (!ReadLsb(frame, next, wordBits, first) || !ReadLsb(frame, next, wordBits, second)) {
                framing[kCursor] = at;
                return cut;
            }
            if (first == CProtocolCDC2Synch::kSyn && second == CProtocolCDC2Synch::kSyn) break;
            ++at;
        }
    }
    cut.started = true;
    const UINT messageStart = at;
    framing[kMessageStart] = at + 1;
    UINT position = 0;
    auto store = [&](DWORD word, DWORD flags) { StoreCharRecord(records, position, word, 0, flags, 1, word, 0); };
    // The block's check word: its flags against the words before it.
    auto checkFlags = [&](const Blocks& b, DWORD word) {
        const int from = b.block == 0 ? m_firstCounted : 0;
        const int to = static_cast<int>(b.words.size()) - 1;
        DWORD flags = CEF_CHECK_CHARACTER;
        if (BlockCheck(b.words, from, to, direction) != word) flags |= CEF_CHECK_CODE;
        return flags;
    };
    Blocks b;
    ResetBlocks(b);
    auto finish = [&](bool complete) {
        cut.complete = complete || frameEnd;
        // The reader's cursor: past a whole message, else at its start.
        framing[kCursor] = cut.complete ? at : messageStart;
        return cut;
    };
    for (;;) {
        if (b.position == 0 && m_bitFramed) {
            DWORD startBit = 0;
            UINT next = at;
            if (!ReadBit(frame, next, startBit)) return finish(false);
            if (startBit != 0) return finish(true);  // the idle line
            at = next;
        }
        DWORD word = 0;
        UINT next = at;
        if (!ReadLsb(frame, next, wordBits, word)) return finish(false);
        at = next;
        if (b.block == 0 && b.position == m_firstCounted) b.expected = BlockWordCount(word);
        OnReceiveWord(b, word);
        b.words.push_back(static_cast<INT>(word));
        ++b.position;
        bool known = false;
        if (b.expected == 0) {
            // No length: the block ends where the line idles, or at the cap.
            store(word, 0);
            if (b.position >= kOpenBlockWords) return finish(true);
            if (OnesAhead(frame, at, wordBits + 1, known)) return finish(true);
            if (!known) return finish(false);
            continue;
        }
        if (b.position >= b.expected && !m_bitFramed) {
            // No stop bit: the message ends with the block that leaves no
            // data words pending.
            store(word, checkFlags(b, word));
            if (b.pending <= 0) return finish(true);
            NextReceiveBlock(b, m_maxContinuation + 1);
            continue;
        }
        if (b.position >= b.expected) {
            DWORD flags = checkFlags(b, word);
            DWORD stopBit = 0;
            next = at;
            if (!ReadBit(frame, next, stopBit)) return finish(false);
            at = next;
            if (stopBit == 0) flags |= CEF_FRAMING;
            store(word, flags);
            DWORD idle = 0;
            UINT peek = at;
            if (!ReadBit(frame, peek, idle)) return finish(false);
            if (idle == 1) return finish(true);
            NextReceiveBlock(b, m_maxContinuation + 1);
            continue;
        }
        if (b.block > 0 && !m_exactBlocks && OnesAhead(frame, at, wordBits + 1, known)) {
            // A last block shorter than the longest: its stop bit and the
            // idle line follow its check word. A word that does not check
            // is taken as data while the line is not plainly idle.
            const DWORD flags = checkFlags(b, word);
            bool idleKnown = false;
            if (!(flags & CEF_CHECK_CODE) || OnesAhead(frame, at, 3 * wordBits + 1, idleKnown)) {
                at += 1;
                store(word, flags);
                return finish(true);
            }
            if (!idleKnown) return finish(false);
        } else if (!known && b.block > 0 && !m_exactBlocks) {
            return finish(false);
        }
        store(word, 0);
    }
}

FrameStatus CProtocolCDC1::CheckBitStreamFrame(FrameState& frame, BOOL& frameEnd, const ExchangeList* exchanges,
                                               ComponentList& components, int& direction, CKTExchange*& exchange,
                                               int& elementIndex, int& length) {
    const Cut cut = CutMessage(frame, direction, frameEnd);
    const CQorBitArray& records = frame.CharRecords();
    if (!cut.started || records.GetBitLength() <= 0 || !cut.complete) {
        length = HeldBytes(frame) + 1;
        return FS_MORE_DATA;
    }
    frameEnd = TRUE;
    const FrameStatus status = CheckFrame(records, exchanges, components, direction, exchange, elementIndex, length);
    // The message is whole: more words will not come.
    return status == FS_MORE_DATA ? FS_ERROR : status;
}

FrameStatus CProtocolCDC1::DecodeBitStreamFrame(FrameState& frame, BOOL complete, CKTExchange*& exchange,
                                                int& elementIndex, ComponentList& components, int direction,
                                                CKTMessage& message, DWORD& errorFlags, int& length) {
    const Cut cut = CutMessage(frame, direction, complete);
    const FrameStatus status = DecodeFrame(frame.CharRecords(), cut.complete ? TRUE : FALSE, exchange, elementIndex,
                                           components, direction, message, errorFlags, length);
    if (status != FS_UNKNOWN) return status;
    if (cut.complete) {
        errorFlags |= CEF_INCOMPLETE;
        return FS_ERROR;
    }
    length = HeldBytes(frame) + 1;
    return FS_UNKNOWN;
}

int CProtocolCDC1::TransmitFrame(CQorBitArray& lineBits, CKTExchange& exchange, int& elementIndex,
                                 ComponentList& components, const ValueList& specialValues, int direction) {
    m_wordBuffer.SetByteLength(0);
    const int result = EncodeExchange(m_wordBuffer, exchange, elementIndex, components, specialValues, direction);
    if (result != 0) return result;
    const int wordBits = WordBits();
    std::vector<DWORD> words;
    for (UINT read = 0; static_cast<LONG>(read) + wordBits <= m_wordBuffer.GetBitLength();) {
        ULONGLONG value = 0;
        CProtocol::ReadWords(m_wordBuffer, read, 1, value, direction);
        words.push_back(static_cast<DWORD>(value));
    }
    const int total = static_cast<int>(words.size());
    lineBits.SetByteLength(0);
    UINT position = 0;
    Blocks b;
    ResetBlocks(b);
    auto put = [&](DWORD word) {
        if (b.position == 0 && m_bitFramed) PutLine(lineBits, position, 0, 1);
        PutLine(lineBits, position, word, wordBits);
        b.words.push_back(static_cast<INT>(word));
        ++b.position;
    };
    auto closeBlock = [&](int left) {
        // A continuation block of an odd number of data words gets a 0
        // word before its check word.
        if (b.block > 0 && b.expected % 2 == 0) {
            put(0);
            ++b.expected;
        }
        DWORD check =
            BlockCheck(b.words, b.block == 0 ? m_firstCounted : 0, static_cast<int>(b.words.size()), direction);
        if (IsErrorForced(FE_CHECK_CODE, FALSE, 10)) check ^= 1;
        put(check);
        if (m_bitFramed) PutLine(lineBits, position, 1, 1);  // the stop bit
        if (left > 0) NextTransmitBlock(b, std::min(m_maxContinuation, left) + 1);
    };
    for (int i = 0; i < total; ++i) {
        if (b.block == 0 && b.position == m_firstCounted) b.expected = BlockWordCount(words[static_cast<size_t>(i)]);
        put(PrepareTransmitWord(b, words[static_cast<size_t>(i)], total));
        if (b.expected > 0 && b.position >= b.expected - 1) closeBlock(total - i - 1);
    }
    if (b.expected > 0 && b.position > 0 && b.position < b.expected - 1) {
        // A first block the exchange leaves short is filled with 0 words.
        while (b.position < b.expected - 1) put(PrepareTransmitWord(b, 0, total));
        closeBlock(0);
    }
    return 0;
}

void CProtocolCDC1::GetFrameDirection(const CQorBitArray& records, int start, int&) {
    ReceivedWord w;
    int index = start + m_firstCounted;
    m_knownHeaderLength = m_savedKnownLength;
    if (ReadNextWord(records, index, w) && (w.word & 0xF) == 2) m_knownHeaderLength += 2;
}

BOOL CProtocolCDC1::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    if (!CProtocol::ReadNextWord(records, wordIndex, word)) return FALSE;
    // A block's check word belongs to no element; the walk passes it by.
    if (word.errorFlags & CEF_CHECK_CHARACTER) word.valid = 0;
    return TRUE;
}

CString CProtocolCDC1::CheckCodeName() { return CStringTable::Load(cdc_strings::kCrc); }

CString CProtocolCDC1::PointTypeCaption(const CString& shortName, int pointType) {
    if (pointType == PT_MCD || pointType == PT_DI || pointType == PT_AI || pointType == PT_PI)
        return CProtocol::PointTypeCaption(shortName, pointType);
    return CString();
}

LONG CProtocolCDC1::GetPointParam(const CKTExchange& exchange) {
    if (!exchange.AnyElementHasValueBit(6)) return CProtocol::GetPointParam(exchange);
    const ValueList& values = exchange.GetValues();
    LONG value = values.size() > 6 ? values[6] : NOT_SET;
    if (value == NOT_SET) value = m_specialDefaults.size() > 6 ? m_specialDefaults[6] : NOT_SET;
    return value;
}

void CProtocolCDC1::SetPointParam(CKTExchange& exchange, LONG value) {
    if (!exchange.AnyElementHasValueBit(6)) {
        CProtocol::SetPointParam(exchange, value);
        return;
    }
    exchange.SetValueAt(6, value);
}

int CProtocolCDC1::Function2FirstPoint(int firstPoint, int functionCode, const ValueList& values) {
    if (!IsFunction2(functionCode) || values.size() <= 4 || values[4] == NOT_SET) return firstPoint;
    return values[4];
}

int CProtocolCDC1::Function2PointCount(int functionCode, const CKTExchangeElement& element, const ValueList& values,
                                       const ValueList& specialValues) {
    if (element.GetFlags() == 0) return 1;
    const int type = element.GetType();
    const bool points =
        type == ET_ANALOG || type == ET_DIGITAL || type == ET_PULSE || type == ET_POINTS || type == ET_MCD;
    if (!points || !IsFunction2(functionCode)) return 0;
    auto param = [&](size_t i) {
        LONG v = i < specialValues.size() ? specialValues[i] : NOT_SET;
        if (v == NOT_SET && i < values.size()) v = values[i];
        return v;
    };
    const LONG first = param(4), last = param(5);
    if (first == NOT_SET || last == NOT_SET || last < first) return 0;
    // A range wider than any frame holds is a range no frame holds.
    return static_cast<int>(std::min<LONGLONG>(static_cast<LONGLONG>(last) - first + 1, 4096));
}

int CProtocolCDC1::GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange&, const CKTExchangeElement&,
                                       int, int, const ValueList& values) {
    return Function2FirstPoint(firstPoint, static_cast<int>(static_cast<DWORD>(functionCode) & m_funcMask), values);
}

int CProtocolCDC1::GetPointCount(int functionCode, const CKTExchange&, const CKTExchangeElement& element, int, int,
                                 const ValueList& values, const ComponentList&, const ValueList& specialValues) {
    // The encoder hands the function word as it stands: the code is its
    // masked part.
    return Function2PointCount(static_cast<int>(static_cast<DWORD>(functionCode) & m_funcMask), element, values,
                               specialValues);
}

UINT CProtocolCDC1::DecodeAnalogPoints(ElementDecodeArgs& a) {
    // A 12-bit value in the upper twelve bits of a 16-bit field.
    const LONG width = m_perAi;
    m_perAi = 16;
    const UINT status = CProtocol::DecodeAnalogPoints(a);
    m_perAi = width;
    if (!(status & (BA_MORE_INPUT | ES_SKIP))) {
        const LONGLONG v = a.value.GetInt64();
        a.value.Assign(v >> 4, 12, a.value.GetType());
    }
    return status;
}

UINT CProtocolCDC1::EncodeAnalogPoints(ElementEncodeArgs& a) {
    const UINT status = PutField(a, 16, (EncodeSignedValue(a.elementValue) << 4) & 0xFFFF);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolCDC1::DecodePointData(ElementDecodeArgs& a) {
    const LONG size = m_wordSize;
    m_wordSize = 16;
    const UINT status = CProtocol::DecodePointData(a);
    m_wordSize = size;
    return status;
}

FieldLayout CProtocolCDC1::FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) {
    int low = 0, high = 0, flags = 0;
    text.Empty();
    if (spanIndex < 0 || !message.GetSpan(static_cast<UINT>(spanIndex), low, high, flags)) return FieldLayout::NoValue;
    FormatRawValue(text, static_cast<DWORD>(low) & WordMask(), WordBits());
    if (flags & CEF_CHECK_CODE) text = m_captions.security + " " + text;
    if (flags & CEF_FRAMING) text = m_captions.frame + " " + text;
    return FieldLayout::None;
}

// ---- CDC Type 2 --------------------------------------------------------------------------------

CProtocolCDC2::CProtocolCDC2() {
    using namespace cdc_strings;
    m_maxContinuation = 14;
    m_exactBlocks = true;
    const UINT requestIds[] = {kSoeClear, kSoeReq, kSoeAck, kSoe};
    for (UINT i = 0; i < 4; ++i) m_requestFlags.SetField(i, requestIds[i], 1u << i, FM_FLAG);
    const UINT responseIds[] = {kRestart, kSoeError, kSoeData, kMoreSoeData, kDiag, kBroadcast};
    for (UINT i = 0; i < 6; ++i) m_responseFlags.SetField(i, responseIds[i], 1u << i, FM_FLAG);
}

int CProtocolCDC2::BlockWordCount(DWORD) { return 5; }

void CProtocolCDC2::ResetBlocks(Blocks& b) {
    CProtocolCDC1::ResetBlocks(b);
    b.expected = 5;
}

void CProtocolCDC2::OnReceiveWord(Blocks& b, DWORD word) {
    // The first block's fourth counted word: the data-word pairs that follow.
    if (b.block == 0 && b.position == m_firstCounted + 3) b.pending = static_cast<int>(word) * 2;
}

void CProtocolCDC2::NextReceiveBlock(Blocks& b, int words) {
    CProtocolCDC1::NextReceiveBlock(b, words);
    if (b.pending > 0) {
        b.expected = std::min(b.pending + 1, words);
        b.pending -= b.expected - 1;
    } else {
        b.expected = 0;
    }
}

DWORD CProtocolCDC2::PrepareTransmitWord(Blocks& b, DWORD word, int total) {
    if (b.block != 0 || b.position != m_firstCounted + 3) return word;
    // The pairs cover every data word: an odd one is padded in its block.
    if (total < m_firstCounted + 4) return 0;
    return static_cast<DWORD>((total - m_firstCounted - 3) / 2);
}

void CProtocolCDC2::GetFrameDirection(const CQorBitArray& records, int start, int&) {
    ReceivedWord w;
    int index = start + 1;
    m_knownHeaderLength = m_savedKnownLength;
    if (ReadNextWord(records, index, w) && w.word == 2) m_knownHeaderLength += 4;
}

UINT CProtocolCDC2::DecodeAnalogPoints(ElementDecodeArgs& a) { return CProtocol::DecodeAnalogPoints(a); }

UINT CProtocolCDC2::EncodeAnalogPoints(ElementEncodeArgs& a) { return CProtocol::EncodeAnalogPoints(a); }

ULONGLONG CProtocolCDC2::SoeRecord(int point, int state, int hour, int minute, int second, int msec) {
    const ULONGLONG p = static_cast<ULONGLONG>(std::max(point, 0));
    ULONGLONG r = static_cast<ULONGLONG>(msec % 1000) & 0xFFF;
    r |= static_cast<ULONGLONG>(second % 10) << 12 | static_cast<ULONGLONG>((second / 10) & 7) << 16;
    r |= ((p / 48) & 0x1F) << 19 | ((p % 48) & 0x3F) << 24;
    r |= static_cast<ULONGLONG>(state & 1) << 30;
    r |= static_cast<ULONGLONG>(minute % 10) << 32 | static_cast<ULONGLONG>((minute / 10) & 0xF) << 36;
    r |= static_cast<ULONGLONG>(hour % 10) << 40 | static_cast<ULONGLONG>((hour / 10) & 7) << 44;
    return r | 1ull << 47;
}

ULONGLONG CProtocolCDC2::DateTimeValue(int dayOfYear, int hour, int minute, int second, int msec) {
    auto digit = [](int v, int at) { return static_cast<ULONGLONG>(v % 10) << at; };
    ULONGLONG r = static_cast<ULONGLONG>(msec % 1000) & 0xFFF;
    r |= digit(second, 12) | digit(second / 10, 16) | digit(minute, 20) | digit(minute / 10, 24);
    r |= digit(hour, 28) | digit(hour / 10, 32);
    r |= digit(dayOfYear, 36) | digit(dayOfYear / 10, 40) | digit(dayOfYear / 100, 44);
    return r;
}

namespace {

int MonthDays(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && year % 4 == 0) return 29;
    return month >= 1 && month <= 12 ? kDays[month - 1] : 0;
}

}  // namespace

int CProtocolCDC2::DayOfYear(int year, int month, int day) {
    int days = day;
    for (int m = 1; m < month && m <= 12; ++m) days += MonthDays(year, m);
    return days;
}

void CProtocolCDC2::MonthAndDay(int year, int dayOfYear, int& month, int& day) {
    month = 1;
    day = dayOfYear;
    while (month <= 12 && day > MonthDays(year, month)) day -= MonthDays(year, month++);
}

UINT CProtocolCDC2::DecodeSoeException(ElementDecodeArgs& a) {
    // The record's first word says its form: the long one has bit 47 set,
    // which its first word carries in its top bit.
    if (m_soeWords == 0) m_soeWords = (a.word & (1u << (WordBits() - 1))) ? 6 : 4;
    ULONGLONG record = 0;
    const UINT status = TakeBits(static_cast<UINT>(m_soeWords * WordBits()), a.word, record);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    if (m_soeWords == 4) record = (record & 0xFFFFFFFFull) | (m_lastSoe & 0xFFFF00000000ull);
    m_soeWords = 0;
    m_lastSoe = record;
    auto bits = [&](int at, int n) { return static_cast<int>((record >> at) & ((1u << n) - 1)); };
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LineDateFields fields;
    fields.year = now.wYear;
    fields.month = now.wMonth;
    fields.day = now.wDay;
    fields.hour = bits(44, 3) * 10 + bits(40, 4);
    fields.minute = bits(36, 4) * 10 + bits(32, 4);
    fields.second = bits(16, 3) * 10 + bits(12, 4);
    fields.millisecond = bits(0, 12);
    const bool digits = bits(40, 4) <= 9 && bits(32, 4) <= 9 && bits(12, 4) <= 9;
    a.value.Assign(bits(30, 1), 1, TD_UNSIGNED);
    CQorDateTime stamp;
    if (digits && BuildLineDate(fields, stamp))
        a.value.SetTimeStamp(stamp, 2);
    else
        a.value.SetAttribute1(kRefusedLineTime);
    a.kind = ET_SOE;
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_DI;
    a.key.part[PointKey::GroupNumber] = bits(19, 5);
    a.key.part[PointKey::PointNumber] = bits(24, 6);
    a.displayFlags |= kDisplayPointValue | kDisplayOwnIdentity;
    ++m_digitalCount;
    return status;
}

UINT CProtocolCDC2::EncodeSoeException(ElementEncodeArgs& a) {
    LONG point = 0;
    const int index = static_cast<int>(m_pointSpcl) - 1;
    if (a.values && index >= 0 && static_cast<size_t>(index) < a.values->size()) {
        point = (*a.values)[static_cast<size_t>(index)];
        if (point == NOT_SET) point = 0;
    }
    const SYSTEMTIME clock = RtuClockNow(m_rtuClock);
    const ULONGLONG record = SoeRecord(point + m_digitalCount, a.elementValue & 1, clock.wHour, clock.wMinute,
                                       clock.wSecond, clock.wMilliseconds);
    const bool longForm = a.pointIndex == 0;
    const UINT status = PutField(a, (longForm ? 6 : 4) * WordBits(), longForm ? record : record & 0xFFFFFFFFull);
    if (a.callNumber == 0 && status != 0) ++m_digitalCount;
    return status;
}

UINT CProtocolCDC2::DecodeDateTime(ElementDecodeArgs& a) {
    ULONGLONG raw = 0;
    const UINT status = TakeBits(static_cast<UINT>(6 * WordBits()), a.word, raw);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const int day = BcdToInt((raw >> 36) & 0xFFF, 3);
    const int hour = BcdToInt((raw >> 28) & 0xFF, 2);
    const int minute = BcdToInt((raw >> 20) & 0xFF, 2);
    const int second = BcdToInt((raw >> 12) & 0xFF, 2);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LineDateFields fields;
    fields.year = now.wYear;
    MonthAndDay(now.wYear, day, fields.month, fields.day);
    fields.hour = hour;
    fields.minute = minute;
    fields.second = second;
    fields.millisecond = static_cast<int>(raw & 0xFFF);
    CQorDateTime stamp;
    // A day past the year or any digit or field out of range: no date.
    if (day >= 1 && hour >= 0 && minute >= 0 && second >= 0 && BuildLineDate(fields, stamp)) {
        a.value.Assign(static_cast<LONGLONG>(raw), 48, TD_UNSIGNED);
        a.value.SetTimeStamp(stamp, 0);
    } else {
        MarkRefusedLineTime(a.value, raw, 48);
    }
    a.kind = ET_DATETIME;
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

UINT CProtocolCDC2::EncodeDateTime(ElementEncodeArgs& a) {
    const SYSTEMTIME clock = RtuClockNow(m_rtuClock);
    return PutField(a, 6 * WordBits(),
                    DateTimeValue(DayOfYear(clock.wYear, clock.wMonth, clock.wDay), clock.wHour, clock.wMinute,
                                  clock.wSecond, clock.wMilliseconds));
}

UINT CProtocolCDC2::DecodeTimeDelay(ElementDecodeArgs& a) {
    ULONGLONG count = 0;
    const UINT status = TakeBits(static_cast<UINT>(2 * WordBits()), a.word, count);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.value.Assign(0, 64, TD_DOUBLE);  // seconds, with their fraction
    a.value = static_cast<double>(count) / 1000.0;
    a.displayFlags = (a.displayFlags & ~0xFFFFu) | 16u;
    a.kind = ET_TIMEDELAY;
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

UINT CProtocolCDC2::EncodeTimeDelay(ElementEncodeArgs& a) {
    return PutField(a, 2 * WordBits(), static_cast<DWORD>(a.elementValue));
}

FieldLayout CProtocolCDC2::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocol::FormatConstant(text, f);
    const DWORD value = static_cast<DWORD>(f.value.GetInt64());
    if (f.message && f.message->GetChannel() == 0 && f.key.part[PointKey::PointNumber] == (1 << 1) && value != 0)
        text += " [" + m_requestFlags.Format(value, ',') + "]";
    return layout;
}

FieldLayout CProtocolCDC2::FormatData(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocol::FormatData(text, f);
    const DWORD value = static_cast<DWORD>(f.value.GetInt64());
    if (f.message && f.message->GetChannel() == 1 && f.valueIndex == 2 && value != 0)
        text = "[" + m_responseFlags.Format(value, ',') + "]";
    return layout;
}

// ---- CDC Type 2 Sync ---------------------------------------------------------------------------

CProtocolCDC2Synch::CProtocolCDC2Synch() {
    m_firstCounted = 2;
    m_bitFramed = false;
}

FrameStart CProtocolCDC2Synch::FindFrameStart(const CQorBitArray&, int, int& start) {
    start = 2;  // after the two SYN characters
    return FrameStart::Found;
}

int CProtocolCDC2Synch::GetFramePrefix(int, DWORD& character) {
    character = kSyn;
    return 2;
}

int CProtocolCDC2Synch::BlockWordCount(DWORD) { return 7; }

void CProtocolCDC2Synch::ResetBlocks(Blocks& b) {
    CProtocolCDC2::ResetBlocks(b);
    b.expected = 7;
}
