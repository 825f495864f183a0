#include "protocols/indactic/protocol_indactic.h"

#include <algorithm>
#include <bit>

#include "core/message.h"
#include "engine/protocol/line_bits.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "platform/system_time.h"
#include "protocols/indactic/indactic_strings.h"

namespace {

CKTProtoFactory<CProtocolIndactic, protocol_id::kIndacticBase> s_indacticBaseFactory;
CKTProtoFactory<CProtocolIndactic, protocol_id::kIndacticExtended> s_indacticExtendedFactory;

// Bits of the reader state the frame keeps with its line bits.
constexpr DWORD kEnded = 0x1;      // the word part has ended
constexpr DWORD kBlock12 = 0x2;    // a raw block of 12-bit items is announced
constexpr DWORD kBlock8 = 0x4;     // ... of 8-bit items
constexpr DWORD kBlockRead = 0x8;  // the block is in the character records
constexpr int kCountShift = 4;     // bits 7-4: the item count minus one
constexpr int kReaderWord = 1;     // the framing word of the reader state
constexpr int kDirectionWord = 3;  // the framing word of the frame's channel
constexpr int kFirstWordEnd = 2;   // requests: the line bit after the frame's first word

// The frame's channel in bit 0 of its framing word; the framing keeps its
// own marks in the higher bits.
void SetDirectionWord(FrameState& frame, int direction) {
    DWORD& word = frame.FramingState()[kDirectionWord];
    word = (word & ~1u) | (direction == 1 ? 1u : 0u);
}
constexpr int kWordBits = 16;
constexpr DWORD kDataMask = 0x7FF;

const char kTypeLetters[] = "BGDC";

// Line bits held by the frame state.
UINT LineBitCount(const FrameState& frame) {
    return FrameState::RawToDataBit(static_cast<UINT>(std::max<LONG>(frame.GetBitLength(), 0)) / 24 * 24);
}

int Parity(DWORD v) { return std::popcount(v) & 1; }

// The packed octets of a field of n octets, first octet in the top.
ULONGLONG Pack(const BYTE* o, int n) {
    ULONGLONG v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | o[i];
    return v;
}

}  // namespace

CProtocolIndactic::CProtocolIndactic() {
    using namespace indactic_strings;
    m_plainConstantMatch = false;
    m_plainWordRecords = false;
    m_accumulator.m_lsbFirst = FALSE;
    static constexpr CaptionPair kFunctions[] = {{1, kNoCos}, {3, kNotWired}, {8, kFunctionTest},
                                                 {12, kNack}, {14, kAck},     {15, kAckMore}};
    LoadCaptionMap(m_functionNames, kFunctions);
    const CString validity = CStringTable::Load(kValidity);
    const int split = validity.Find(';');
    m_validity[0] = split >= 0 ? validity.Left(split) : validity;
    m_validity[1] = split >= 0 ? validity.Mid(split + 1) : validity;
    m_checkName = CStringTable::Load(kCrc);
    GetLocalTime(&m_lastTime);
    m_notWired.SetType(ET_CONSTANT);
    m_notWired.SetFlags(1);
    m_notWired.SetCount(1);
    m_notWired.SetValue(CQorTypeData(static_cast<LONGLONG>(0x603), 32, TD_UNSIGNED));
    m_notWired.SetAddl(CQorTypeData(static_cast<LONGLONG>(1), 32, TD_UNSIGNED));
}

CProtocolIndactic::~CProtocolIndactic() = default;

void CProtocolIndactic::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                  const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_savedKnownLength = m_knownHeaderLength;
    // Whole words on the line: no start, stop or parity bits around them.
    m_startBits = 0;
    m_stopBits = 0;
    m_checkParity = FALSE;
    m_flags |= PF_NEED_FRAME_END;
    m_accumulator.m_lsbFirst = FALSE;
}

void CProtocolIndactic::ResetChannel(int channel) {
    CProtocol::ResetChannel(channel);
    m_soeByte = 0;
    m_soeRecord = 0;
}

// ---- words -----------------------------------------------------------------------------------

WORD CProtocolIndactic::CodeWord(DWORD data) {
    static const CSecurityHamming hamming;
    DWORD w = ((data >> 8) & 7) << 13;
    w |= ((data >> 4) & 0xF) << 9;
    w |= ((data >> 1) & 7) << 5;
    w |= (data & 1) << 3;
    return hamming.Encode(static_cast<WORD>(w));
}

DWORD CProtocolIndactic::DataOf(WORD code) {
    return (((code >> 13) & 7u) << 8) | (((code >> 9) & 0xFu) << 4) | (((code >> 5) & 7u) << 1) | ((code >> 3) & 1u);
}

int CProtocolIndactic::BlockItemBits(DWORD data) {
    if (TypeOf(data) != kC) return 0;
    const DWORD function = data & 0xF;
    return function == 5 ? 12 : function == 4 ? 8 : 0;
}

void CProtocolIndactic::BlockBits::Append(DWORD v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (m_count % 8 == 0) m_bytes.push_back(0);
        if ((v >> i) & 1) m_bytes.back() |= static_cast<BYTE>(0x80 >> (m_count % 8));
        ++m_count;
    }
}

BYTE CProtocolIndactic::BlockBits::Check() const {
    DWORD r = 0;
    DWORD p = 0;
    for (int at = 0; at + 4 <= m_count; at += 4) {
        const BYTE octet = m_bytes[static_cast<size_t>(at / 8)];
        const DWORD c = (at % 8 == 0) ? octet >> 4 : octet & 0xF;
        const DWORD q = static_cast<DWORD>(Parity(c));
        p ^= q;
        r = ((((((r & 0xFE) ^ c) << 3) ^ c) << 1) ^ ((r >> 3) & 0xFE) ^ (r & 0xF0) ^ ((r & 1) ^ q)) & 0xFF;
    }
    p ^= static_cast<DWORD>(Parity(r));
    return static_cast<BYTE>((r & 0xFE) | p);
}

// ---- receiving -------------------------------------------------------------------------------

namespace {

// n line bits as a number whose most significant bit came first, the
// line's inversion undone; false when they are not all there.
bool ReadLine(const FrameState& frame, UINT& at, int n, bool inverted, DWORD& value) {
    value = 0;
    for (int done = 0; done < n; ++done) {
        const UINT before = at;
        WORD stamp = 0;
        const WORD bit = frame.ReadBitsLsbFirst(&at, 1, &stamp);
        if (at != before + 1) return false;
        value = (value << 1) | ((bit ^ (inverted ? 1 : 0)) & 1);
    }
    return true;
}

}  // namespace

FrameStatus CProtocolIndactic::HuntStartBit(FrameState& frame, UINT& cursor) {
    if ((frame.FramingState()[kDirectionWord] & 1) != 0) return CProtocol::HuntStartBit(frame, cursor);
    if (frame.CharRecords().GetBitLength() > 0) return FS_COMPLETE;  // a frame is under way
    const bool inverted = (m_flags & PF_INVERT_DATA) != 0;
    // A request's words start after the last of a run of patterns. The run
    // is taken whole once the bits after it are there.
    for (;;) {
        UINT at = cursor;
        DWORD v = 0;
        if (!ReadLine(frame, at, kWordBits, inverted, v)) return FS_UNKNOWN;
        if (v != kSync) {
            ++cursor;
            continue;
        }
        for (UINT next = at;;) {
            UINT peek = next;
            if (!ReadLine(frame, peek, kWordBits, inverted, v)) return FS_UNKNOWN;
            if (v != kSync) {
                cursor = next;
                return FS_COMPLETE;
            }
            next = peek;
        }
    }
}

FrameStatus CProtocolIndactic::ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw,
                                                ULONGLONG& data, DWORD& errorFlags, DWORD& state, BOOL) {
    errorFlags = 0;
    if (state & kEnded) return FS_ERROR;  // the word part is over
    const bool inverted = (m_flags & PF_INVERT_DATA) != 0;
    UINT at = cursor;
    DWORD v = 0;
    if (direction == 1 && frame.CharRecords().GetBitLength() == 0) {
        // A 0 start bit and the 7-bit character.
        if (!ReadLine(frame, at, 8, inverted, v)) return FS_UNKNOWN;
        cursor = at;
        raw = data = v & 0x7F;
        return FS_COMPLETE;
    }
    if (!ReadLine(frame, at, kWordBits, inverted, v)) return FS_UNKNOWN;
    if (direction == 0 && frame.CharRecords().GetBitLength() == 0) frame.FramingState()[kFirstWordEnd] = at;
    cursor = at;
    const WORD code = static_cast<WORD>(v);
    raw = code;
    data = DataOf(code);
    if (!IsValidWord(code)) errorFlags |= kHammingError;
    const int itemBits = direction == 1 ? BlockItemBits(static_cast<DWORD>(data)) : 0;
    if (itemBits != 0) {
        // The announcing word ends the word part; the block follows it.
        state |=
            kEnded | (itemBits == 12 ? kBlock12 : kBlock8) | (((static_cast<DWORD>(data) >> 4) & 0xF) << kCountShift);
    } else if (!(data & kMoreBit)) {
        state |= kEnded;
    }
    return FS_COMPLETE;
}

LONGLONG CProtocolIndactic::FrameStartUs(const FrameState& frame, int direction, LONGLONG firstByteUs,
                                         DWORD bitTimeUs) {
    // A request is timed by its first word after the synchronisation: the
    // time of that word's last bit less the word's sixteen bit times.
    const DWORD end = frame.FramingState()[kFirstWordEnd];
    if (direction != 0 || end < static_cast<DWORD>(kWordBits) || frame.CharRecords().GetBitLength() <= 0)
        return CProtocol::FrameStartUs(frame, direction, firstByteUs, bitTimeUs);
    const LONGLONG lastBitUs = firstByteUs + (static_cast<LONGLONG>(end) - 1 - 7) * bitTimeUs;
    return lastBitUs - static_cast<LONGLONG>(kWordBits) * bitTimeUs;
}

bool CProtocolIndactic::WordPartEnded(const FrameState& frame) {
    return (frame.FramingState()[kReaderWord] & kEnded) != 0;
}

FrameStatus CProtocolIndactic::CheckBitStreamFrame(FrameState& frame, BOOL& frameEnd, const ExchangeList* exchanges,
                                                   ComponentList& components, int& direction, CKTExchange*& exchange,
                                                   int& elementIndex, int& length) {
    // The port cuts both channels with the one protocol object: the
    // channel goes with the frame's own state.
    SetDirectionWord(frame, direction);
    m_knownHeaderLength = direction == 1 ? 2 : m_savedKnownLength;
    const BOOL lineEnded = frameEnd;
    if (WordPartEnded(frame)) frameEnd = TRUE;
    FrameStatus status = CProtocol::CheckBitStreamFrame(frame, frameEnd, exchanges, components, direction, exchange,
                                                        elementIndex, length);
    if (status == FS_MORE_DATA && !frameEnd && WordPartEnded(frame)) {
        frameEnd = TRUE;
        status = CProtocol::CheckBitStreamFrame(frame, frameEnd, exchanges, components, direction, exchange,
                                                elementIndex, length);
    }
    // A raw block after the word part: the frame is whole with its bits.
    const DWORD state = frame.FramingState()[kReaderWord];
    if (status == FS_COMPLETE && direction == 1 && (state & (kBlock12 | kBlock8)) && !(state & kBlockRead)) {
        UINT needed = 0;
        if (!ReadRawBlock(frame, needed) && !lineEnded) {
            frameEnd = FALSE;
            length = static_cast<int>((needed + 7) / 8);
            return FS_MORE_DATA;
        }
    }
    return status;
}

bool CProtocolIndactic::ReadRawBlock(FrameState& frame, UINT& needed) {
    DWORD& state = frame.FramingState()[kReaderWord];
    const int bits = (state & kBlock12) ? 12 : 8;
    const int count = static_cast<int>((state >> kCountShift) & 0xF) + 1;
    const int groups = (count + 7) / 8;
    UINT at = frame.FramingState()[0];
    needed = at + static_cast<UINT>(count * bits + 16 * groups);
    if (LineBitCount(frame) < needed) return false;

    const bool inverted = (m_flags & PF_INVERT_DATA) != 0;
    CQorBitArray& records = frame.CharRecords();
    auto store = [&](DWORD raw, DWORD data, DWORD flags) {
        UINT position = static_cast<UINT>(std::max<LONG>(records.GetBitLength(), 0));
        return StoreCharRecord(records, position, raw, 0, flags, 1, data, 0) != 0;
    };
    // The block is taken whole; records that no longer fit are left out.
    auto readGroups = [&] {
        BlockBits block;
        for (int first = 0; first < count; first += 8) {
            const int n = std::min(8, count - first);
            // The group's flag byte comes after its items.
            UINT flagAt = at + static_cast<UINT>(n * bits);
            DWORD flags = 0, item = 0, check = 0;
            ReadLine(frame, flagAt, 8, inverted, flags);
            for (int k = 0; k < n; ++k) {
                ReadLine(frame, at, bits, inverted, item);
                block.Append(item, bits);
                const DWORD valid = (flags >> k) & 1 ? kItemValid : 0;
                if (!store(item | (bits == 12 ? kRawItem12 : kRawItem8), kItemWord | valid | item, 0)) return false;
            }
            ReadLine(frame, at, 8, inverted, flags);
            block.Append(flags, 8);
            if (!store(flags, flags, CEF_CHECK_CHARACTER)) return false;
            ReadLine(frame, at, 8, inverted, check);
            const bool good = check == (~static_cast<DWORD>(block.Check()) & 0xFF);
            if (!good) m_blockCheckFailed = true;
            if (!store(check, check, CEF_CHECK_CHARACTER | (good ? 0u : DWORD(CEF_CHECK_CODE)))) return false;
            block.Clear();
        }
        return true;
    };
    readGroups();
    frame.FramingState()[0] = needed;
    state |= kBlockRead;
    return true;
}

FrameStatus CProtocolIndactic::DecodeBitStreamFrame(FrameState& frame, BOOL complete, CKTExchange*& exchange,
                                                    int& elementIndex, ComponentList& components, int direction,
                                                    CKTMessage& message, DWORD& errorFlags, int& length) {
    // The port cuts both channels with the one protocol object: the
    // channel goes with the frame's own state.
    SetDirectionWord(frame, direction);
    m_soeByte = 0;
    m_soeRecord = 0;
    m_blockCheckFailed = false;
    const DWORD state = frame.FramingState()[kReaderWord];
    bool blockMissing = false;
    if (direction == 1 && (state & (kBlock12 | kBlock8)) && !(state & kBlockRead)) {
        UINT needed = 0;
        if (!ReadRawBlock(frame, needed)) {
            if (!complete) {
                errorFlags = 0;
                length = static_cast<int>((needed + 7) / 8);
                return FS_UNKNOWN;
            }
            blockMissing = true;  // the line went quiet before the block was whole
        }
    }
    // A block read before this call has had its check judged then.
    for (int i = 0;; ++i) {
        const BYTE* r = StoredRecord(frame.CharRecords(), i);
        if (!r) break;
        ReceivedWord w;
        ReadRecordFields(r, w);
        if ((w.errorFlags & (CEF_CHECK_CHARACTER | CEF_CHECK_CODE)) == (CEF_CHECK_CHARACTER | CEF_CHECK_CODE))
            m_blockCheckFailed = true;
    }
    const BOOL end = complete || WordPartEnded(frame);
    FrameStatus status = CProtocol::DecodeBitStreamFrame(frame, end, exchange, elementIndex, components, direction,
                                                         message, errorFlags, length);
    if (status == FS_UNKNOWN) return status;
    if (m_blockCheckFailed) {
        errorFlags |= CEF_CHECK_CODE;
        status = FS_ERROR;
    }
    if (blockMissing) {
        errorFlags |= CEF_INCOMPLETE;
        status = FS_ERROR;
    }
    return status;
}

BOOL CProtocolIndactic::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    if (!CProtocol::ReadNextWord(records, wordIndex, word)) return FALSE;
    // A block's flag and check bytes are no words of the frame.
    if (word.errorFlags & CEF_CHECK_CHARACTER) word.valid = 0;
    return TRUE;
}

// ---- transmitting ----------------------------------------------------------------------------

int CProtocolIndactic::InsertCharacter(CQorBitArray& lineBits, UINT& position, int, ULONGLONG word, BOOL last) {
    DWORD data = static_cast<DWORD>(word) & kDataMask;
    data = last ? data & ~kMoreBit : data | kMoreBit;
    WORD code = CodeWord(data);
    if (IsErrorForced(FE_PARITY, FALSE, 10)) code ^= 1;
    return AppendLineMsb(lineBits, position, code, kWordBits) ? 0 : 1;
}

int CProtocolIndactic::TransmitFrame(CQorBitArray& lineBits, CKTExchange& exchange, int& elementIndex,
                                     ComponentList& components, const ValueList& specialValues, int direction) {
    m_txDirection = direction;
    m_wordBuffer.SetByteLength(0);
    const int result = EncodeExchange(m_wordBuffer, exchange, elementIndex, components, specialValues, direction);
    if (result != 0) return result;
    std::vector<DWORD> words;
    const UINT total = static_cast<UINT>(std::max<LONG>(m_wordBuffer.GetBitLength(), 0));
    for (UINT read = 0; read < total;) {
        const UINT before = read;
        ULONGLONG value = 0;
        if (!ReadWords(m_wordBuffer, read, 1, value, direction) || read <= before) break;
        words.push_back(static_cast<DWORD>(value));
    }

    lineBits.SetByteLength(0);
    UINT position = 0;
    size_t i = 0;
    if (direction == 1 && !words.empty()) {
        // A 0 start bit and the 7-bit character.
        if (!AppendLineMsb(lineBits, position, words[0] & 0x7F, 8)) return 1;
        i = 1;
    }
    for (; i < words.size(); ++i) {
        const DWORD w = words[i];
        const int itemBits = direction == 1 ? BlockItemBits(w) : 0;
        if (InsertCharacter(lineBits, position, direction, w, (i + 1 == words.size() || itemBits) ? TRUE : FALSE) != 0)
            return 1;
        if (!itemBits) continue;
        // The raw block: count + 1 items, a flag and a check byte after
        // each group of eight. Items the frame lacks go as invalid zeros.
        const int count = static_cast<int>((w >> 4) & 0xF) + 1;
        const DWORD mask = (1u << itemBits) - 1;
        BlockBits block;
        DWORD flags = 0;
        for (int k = 0; k < count; ++k) {
            const DWORD item = i + 1 < words.size() ? words[++i] : 0;
            if (!AppendLineMsb(lineBits, position, item & mask, itemBits)) return 1;
            block.Append(item & mask, itemBits);
            if (item & kItemValid) flags |= 1u << (k % 8);
            if (k % 8 == 7 || k == count - 1) {
                block.Append(flags, 8);
                DWORD check = ~static_cast<DWORD>(block.Check()) & 0xFF;
                if (IsErrorForced(FE_CHECK_CODE, FALSE, 10)) check ^= 1;
                if (!AppendLineMsb(lineBits, position, flags, 8) || !AppendLineMsb(lineBits, position, check, 8))
                    return 1;
                block.Clear();
                flags = 0;
            }
        }
        break;  // the block ends the frame
    }
    if (!(m_flags & PF_MSB_FIRST)) lineBits.ReverseBitOrder();
    if (m_flags & PF_INVERT_DATA) lineBits.Invert();
    return 0;
}

void CProtocolIndactic::GetFillPattern(int, int& first, int& second) {
    // The idle line. The port also puts this character in front of what it
    // receives after a frame, where a synchronisation octet would read as a
    // response's start bit; the patterns around a request are written by
    // WriteFillBits.
    first = second = (m_flags & PF_INVERT_DATA) ? 0x00 : 0xFF;
}

void CProtocolIndactic::WriteFillBits(CQorBitArray& lineBits, int direction, int bitsBefore, int bitsAfter) {
    if (m_txDirection != 0) {
        CProtocol::WriteFillBits(lineBits, direction, bitsBefore, bitsAfter);
        return;
    }
    // A request: whole synchronisation patterns around it, at least three
    // before and one after.
    const int before = std::max(3, (std::max(bitsBefore, 0) + 15) / 16);
    const int after = std::max(1, (std::max(bitsAfter, 0) + 15) / 16);
    const int invert = (m_flags & PF_INVERT_DATA) ? 1 : 0;
    std::vector<int> bits;
    auto pattern = [&] {
        for (int i = 15; i >= 0; --i) bits.push_back(((kSync >> i) & 1) ^ invert);
    };
    for (int k = 0; k < before; ++k) pattern();
    for (UINT at = 0; static_cast<LONG>(at) < lineBits.GetBitLength();) {
        const UINT was = at;
        const WORD bit = lineBits.ReadBitsMsbFirst(&at, 1);
        if (at == was) break;
        bits.push_back(bit & 1);
    }
    for (int k = 0; k < after; ++k) pattern();
    while (bits.size() % 8 != 0) bits.push_back(1 ^ invert);
    lineBits.SetByteLength(0);
    UINT position = 0;
    for (int bit : bits)
        if (!AppendBits(lineBits, position, static_cast<ULONGLONG>(bit), 1, FALSE)) break;
    lineBits.ReverseBitOrder();
}

// ---- matching --------------------------------------------------------------------------------

MatchResult CProtocolIndactic::MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                                             const CKTExchangeElement& element, int& score) {
    const int direction = element.GetFlags();
    // A B word ending in 1 holds the frame to one word more than the
    // channel's known header.
    if (elementNumber == 0) m_knownHeaderLength = direction == 1 ? 2 : m_savedKnownLength;
    const bool firstCharacter = direction == 1 && elementNumber == 0;  // a 7-bit character, no word
    if (!firstCharacter && (word & kItemWord) == 0 && TypeOf(word) == kB && (word & 0xF) == 1)
        m_knownHeaderLength = (direction == 1 ? 2 : m_savedKnownLength) + 1;
    // The second word of a response: data of any kind.
    if (direction == 1 && elementNumber == 1 && (word & kItemWord) == 0 && TypeOf(word) == kD)
        return MatchResult::Matched;
    MatchResult result = CProtocol::MatchConstant(word, elementNumber, exchange, element, score);
    if (elementNumber == 0 && HasFlag(result, MatchResult::Matched)) {
        // The first word decides, unless it is the general request C F2.
        const bool decides = direction == 1 ? ((element.GetValueWord() >> 4) & 0xF) == 5
                                            : !(TypeOf(word) == kC && (word & 0xFF) == 0xF2);
        if (decides) result |= MatchResult::Decided;
    }
    return result;
}

void CProtocolIndactic::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                         ComponentList& components, const ValueList& values,
                                         const ValueList& specialValues) {
    CProtocol::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    // The more bit is the line's, not the exchange's.
    if (!(direction == 1 && elementNumber == 0)) element.SetMatchMask(element.GetMatchMask() & ~kMoreBit);
}

int CProtocolIndactic::GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                                           const CKTExchangeElement& element, int elementNumber, int repetition,
                                           const ValueList& values) {
    if (element.GetType() == ET_PULSE && values.size() > 1 && values[1] != NOT_SET) return values[1];
    return CProtocol::GetFirstPointNumber(firstPoint, functionCode, exchange, element, elementNumber, repetition,
                                          values);
}

// ---- point fields ----------------------------------------------------------------------------

UINT CProtocolIndactic::TakeBytes(ElementDecodeArgs& a, int bits, ULONGLONG& field) {
    if (TypeOf(a.word) != kD || (a.word & kItemWord)) return ES_SKIP;
    const UINT unit = m_accumulator.m_unitBits;
    m_accumulator.m_unitBits = 8;
    const UINT status = TakeBits(static_cast<UINT>(std::clamp(bits, 1, 64)), a.word & 0xFF, field);
    m_accumulator.m_unitBits = unit;
    return status;
}

UINT CProtocolIndactic::PutBytes(ElementEncodeArgs& a, int bits, ULONGLONG field) {
    const UINT unit = m_accumulator.m_unitBits;
    m_accumulator.m_unitBits = 8;
    const UINT status = PutField(a, std::clamp(bits, 1, 64), field);
    m_accumulator.m_unitBits = unit;
    if (status & BA_EMPTY) a.outWord = (static_cast<DWORD>(kD) << 9) | (a.outWord & 0xFF);
    return status;
}

namespace {

// A byte-wise decode of the base with the word cut to its byte.
template <class Decode>
UINT OnByte(CProtocol& p, ElementDecodeArgs& a, Decode decode) {
    const DWORD word = a.word;
    const UINT unit = p.m_accumulator.m_unitBits;
    p.m_accumulator.m_unitBits = 8;
    a.word = word & 0xFF;
    const UINT status = decode();
    a.word = word;
    p.m_accumulator.m_unitBits = unit;
    return status;
}

}  // namespace

UINT CProtocolIndactic::DecodeDigitalPoints(ElementDecodeArgs& a) {
    if (a.word & kItemWord) return ES_SKIP;
    if (TypeOf(a.word) != kD) {
        // A control word where a byte of points stands (the RTU's "Not
        // Wired"): shown as the word it is; the byte's points keep their
        // numbers for the bytes after it.
        if (m_accumulator.m_bitCount > 0) return ES_SKIP;
        const CKTExchangeElement* element = a.element;
        const DWORD word = a.word;
        a.element = &m_notWired;
        a.word = word & ~kMoreBit;
        const UINT status = CProtocol::DecodeConstant(a);
        a.element = element;
        a.word = word;
        a.value.Assign(static_cast<LONGLONG>(word & kDataMask & ~kMoreBit), 11, TD_UNSIGNED);
        a.kind = ET_CONSTANT;
        m_digitalCount += m_perDi;
        return status;
    }
    return OnByte(*this, a, [&] { return CProtocol::DecodeDigitalPoints(a); });
}

UINT CProtocolIndactic::DecodePulsePoints(ElementDecodeArgs& a) {
    if (TypeOf(a.word) != kD || (a.word & kItemWord)) return ES_SKIP;
    const UINT status = OnByte(*this, a, [&] { return CProtocol::DecodePulsePoints(a); });
    if (!(status & (BA_MORE_INPUT | ES_SKIP))) a.key.part[PointKey::GroupNumber] = NOT_SET;
    return status;
}

namespace {

void SetAnalog(CProtocol& p, ElementDecodeArgs& a, DWORD raw, int pointType) {
    const bool isUnsigned = p.m_aiType == 5 || p.m_aiType == 7;
    const int width = static_cast<int>(std::clamp<LONG>(p.m_perAi, 1, 16));
    a.kind = pointType == PT_AI ? ET_ANALOG : ET_ANALOG_CTL;
    if (isUnsigned)
        a.value.Assign(static_cast<LONGLONG>(raw & ((1u << width) - 1)), width, TD_UNSIGNED);
    else
        a.value.Assign(p.DecodeSignedValue(raw), width, TD_SIGNED);
    a.key = PointKey();
    a.key.part[PointKey::PointType] = pointType;
    a.key.part[PointKey::PointNumber] = p.m_firstAiPoint + p.m_analogCount;
    ++p.m_analogCount;
    a.displayFlags |= kDisplayPointValue;
}

}  // namespace

UINT CProtocolIndactic::DecodeAnalogPoints(ElementDecodeArgs& a) {
    if (a.word & kItemWord) {
        // A raw block item, its validity as the value's quality.
        SetAnalog(*this, a, a.word & 0xFFF, PT_AI);
        a.value.SetAttribute2((a.word & kItemValid) ? 1 : 0);
        return BA_EMPTY;
    }
    const UINT status = DecodeAnalogControl(a);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_ANALOG;
    a.key.part[PointKey::PointType] = PT_AI;
    return status;
}

UINT CProtocolIndactic::DecodeAnalogControl(ElementDecodeArgs& a) {
    const bool wide = m_perAi != 8;
    ULONGLONG field = 0;
    const UINT status = TakeBytes(a, wide ? 16 : 8, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    SetAnalog(*this, a, wide ? AnalogOfField(static_cast<DWORD>(field)) : static_cast<DWORD>(field), PT_AO);
    return status;
}

UINT CProtocolIndactic::DecodeConstant(ElementDecodeArgs& a) {
    // A response's data word where a constant stands: the constant is
    // passed over and the word left to the next element.
    if (a.element && a.element->GetFlags() == 1 && a.elementNumber > 0 && (a.word & kItemWord) == 0 &&
        TypeOf(a.word) == kD)
        return ES_SKIP;
    return CProtocol::DecodeConstant(a);
}

bool CProtocolIndactic::AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement&,
                                         int componentNumber) {
    return direction == 1 && elementNumber == 0 && componentNumber == 0;
}

void CProtocolIndactic::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                        int componentNumber, CKTComponent& component) {
    // The RTU of a response is its first character as it stands, wherever
    // the requests' words carry it.
    if (!AdjustsComponent(direction, elementNumber, element, componentNumber)) return;
    for (size_t i = 0; i < std::min<size_t>(2, component.m_shift.size()); ++i) component.m_shift[i] = 0;
}

UINT CProtocolIndactic::EncodeConstant(ElementEncodeArgs& a) {
    if (a.elementNumber == 0) {
        m_txBlock = false;
        m_soeCount = 0;
    }
    const UINT status = CProtocol::EncodeConstant(a);
    if (a.element && a.element->GetFlags() == 1 && BlockItemBits(a.outWord)) m_txBlock = true;
    return status;
}

UINT CProtocolIndactic::EncodeDigitalPoints(ElementEncodeArgs& a) {
    const UINT status = PutBytes(a, static_cast<int>(m_perDi), static_cast<DWORD>(a.elementValue));
    if (a.callNumber == 0 && status != 0) m_digitalCount += m_perDi;
    return status;
}

UINT CProtocolIndactic::EncodePulsePoints(ElementEncodeArgs& a) {
    const UINT status = PutBytes(a, static_cast<int>(m_perPi), static_cast<DWORD>(a.elementValue));
    if (a.callNumber == 0 && status != 0) ++m_pulseCount;
    return status;
}

UINT CProtocolIndactic::EncodeAnalogControl(ElementEncodeArgs& a) {
    const DWORD raw = static_cast<DWORD>(EncodeSignedValue(a.elementValue));
    const bool wide = m_perAi != 8;
    const UINT status = PutBytes(a, wide ? 16 : 8, wide ? AnalogField(raw) : raw & 0xFF);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

UINT CProtocolIndactic::EncodeAnalogPoints(ElementEncodeArgs& a) {
    if (!m_txBlock) return EncodeAnalogControl(a);
    // An item of the raw block, marked valid.
    if (a.callNumber > 0) return 0;
    a.outWord = kItemWord | kItemValid | (static_cast<DWORD>(EncodeSignedValue(a.elementValue)) & 0xFFF);
    ++m_analogCount;
    return BA_EMPTY;
}

// ---- times -----------------------------------------------------------------------------------

UINT CProtocolIndactic::EncodeDateTime(ElementEncodeArgs& a) {
    if (a.callNumber == 0) {
        const SYSTEMTIME t = RtuClockNow(m_rtuClock);
        m_lastTime = t;
        const BYTE o[8] = {
            static_cast<BYTE>((t.wMilliseconds % 10) << 4), static_cast<BYTE>(IntToBcd(t.wMilliseconds / 10, 2)),
            static_cast<BYTE>(IntToBcd(t.wSecond, 2)),      static_cast<BYTE>(IntToBcd(t.wMinute, 2)),
            static_cast<BYTE>(IntToBcd(t.wHour, 2)),        static_cast<BYTE>(IntToBcd(t.wDay, 2)),
            static_cast<BYTE>(IntToBcd(t.wMonth, 2)),       static_cast<BYTE>(IntToBcd(t.wYear % 100, 2))};
        return PutBytes(a, 64, Pack(o, 8));
    }
    return PutBytes(a, 64, 0);
}

namespace {

// The century of the local clock.
int Century() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now.wYear / 100 * 100;
}

}  // namespace

UINT CProtocolIndactic::DecodeDateTime(ElementDecodeArgs& a) {
    ULONGLONG field = 0;
    const UINT status = TakeBytes(a, 64, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    auto octet = [&](int i) { return static_cast<ULONGLONG>((field >> (56 - 8 * i)) & 0xFF); };
    LineDateFields d;
    const int units = static_cast<int>(octet(0) >> 4);
    const int tens = BcdToInt(octet(1), 2);
    d.millisecond = units > 9 || tens < 0 ? -1 : tens * 10 + units;
    d.second = BcdToInt(octet(2), 2);
    d.minute = BcdToInt(octet(3), 2);
    d.hour = BcdToInt(octet(4), 2);
    d.day = BcdToInt(octet(5), 2);
    d.month = BcdToInt(octet(6), 2);
    const int year = BcdToInt(octet(7), 2);
    d.year = year < 0 ? -1 : Century() + year;
    a.kind = ET_DATETIME;
    CQorDateTime stamp;
    if (BuildLineDate(d, stamp)) {
        a.value.Assign(static_cast<LONGLONG>(field), 64, TD_BITS);
        a.value.SetTimeStamp(stamp, 0);
    } else {
        MarkRefusedLineTime(a.value, field, 64);
    }
    a.key = PointKey();
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

UINT CProtocolIndactic::EncodeSoeException(ElementEncodeArgs& a) {
    if (a.callNumber > 0) return PutBytes(a, 8, 0);
    static const ValueList kNone;
    const LONG kind = LookupParamValue(1, a.specialValues ? *a.specialValues : kNone, a.values ? *a.values : kNone);
    const SYSTEMTIME t = RtuClockNow(m_rtuClock);
    BYTE o[5] = {};
    int n = 0;
    if (kind == 2) {
        // The time base: hour, day, month and year.
        o[n++] = 0x20;
        o[n++] = static_cast<BYTE>(IntToBcd(t.wHour, 2));
        o[n++] = static_cast<BYTE>(IntToBcd(t.wDay, 2));
        o[n++] = static_cast<BYTE>(IntToBcd(t.wMonth, 2));
        o[n++] = static_cast<BYTE>(IntToBcd(t.wYear % 100, 2));
    } else {
        const int point = m_soeCount + a.pointIndex;
        o[n++] = static_cast<BYTE>(((point * 2) | (a.elementValue & 1) | 0x20) & 0xFF);
        o[n++] = static_cast<BYTE>((t.wMilliseconds % 10) << 4);
        o[n++] = static_cast<BYTE>(IntToBcd(t.wMilliseconds / 10, 2));
        // Only what changed since the last event: the second, and the
        // minute with it when the minute changed.
        if (t.wMinute != m_lastTime.wMinute) {
            o[n++] = static_cast<BYTE>(IntToBcd(t.wSecond, 2));
            o[n++] = static_cast<BYTE>(IntToBcd(t.wMinute, 2));
        } else if (t.wSecond != m_lastTime.wSecond) {
            o[n++] = static_cast<BYTE>(IntToBcd(t.wSecond, 2));
        }
    }
    m_lastTime = t;
    const UINT status = PutBytes(a, 8 * n, Pack(o, n));
    if (status != 0) ++m_soeCount;
    return status;
}

UINT CProtocolIndactic::DecodeSoeException(ElementDecodeArgs& a) {
    if (TypeOf(a.word) != kD || (a.word & kItemWord)) return ES_SKIP;
    const LONG kind = a.values && a.values->size() > 1 ? (*a.values)[1] : NOT_SET;
    const int index = m_soeByte++;
    const DWORD b = a.word & 0xFF;
    if (index < 8) m_soeRecord = (m_soeRecord << 8) | b;
    auto bcd = [&](int fallback) {
        const int v = BcdToInt(b, 2);
        return v < 0 ? fallback : v;
    };
    if (kind == 2) {
        switch (index) {
        case 1: m_lastTime.wHour = static_cast<WORD>(bcd(m_lastTime.wHour)); break;
        case 2: m_lastTime.wDay = static_cast<WORD>(bcd(m_lastTime.wDay)); break;
        case 3: m_lastTime.wMonth = static_cast<WORD>(bcd(m_lastTime.wMonth)); break;
        case 4: m_lastTime.wYear = static_cast<WORD>(Century() + bcd(m_lastTime.wYear % 100)); break;
        default: break;
        }
    } else {
        switch (index) {
        case 0: m_soeEvent = b; break;
        case 1: m_lastTime.wMilliseconds = static_cast<WORD>((b >> 4) % 10 + m_lastTime.wMilliseconds / 10 * 10); break;
        case 2: m_lastTime.wMilliseconds = static_cast<WORD>(m_lastTime.wMilliseconds % 10 + bcd(0) * 10); break;
        case 3: m_lastTime.wSecond = static_cast<WORD>(bcd(m_lastTime.wSecond)); break;
        case 4: m_lastTime.wMinute = static_cast<WORD>(bcd(m_lastTime.wMinute)); break;
        default: break;
        }
    }
    if (a.word & kMoreBit) return BA_NEED_UNIT;  // the record goes on

    const int bytes = std::min(m_soeByte, 8);
    m_soeByte = 0;
    a.key = PointKey();
    if (kind == 2) {
        a.kind = ET_DATETIME;
        a.key.part[PointKey::PointType] = PT_POINT;
        a.value.Assign(static_cast<LONGLONG>(m_soeRecord), 8 * bytes, TD_BITS);
    } else {
        a.kind = ET_SOE;
        a.key.part[PointKey::PointType] = PT_DI;
        a.key.part[PointKey::PointNumber] = m_firstDiPoint + static_cast<LONG>((m_soeEvent >> 1) & 7);
        a.value.Assign(static_cast<LONGLONG>(m_soeEvent & 1), 1, TD_BITS);
        a.value.SetAttribute2(static_cast<LONGLONG>(m_soeEvent >> 4));
        a.displayFlags |= kDisplayPointValue | kDisplayOwnIdentity;
    }
    m_soeRecord = 0;
    const LineDateFields d{m_lastTime.wYear,   m_lastTime.wMonth,  m_lastTime.wDay,         m_lastTime.wHour,
                           m_lastTime.wMinute, m_lastTime.wSecond, m_lastTime.wMilliseconds};
    CQorDateTime stamp;
    if (BuildLineDate(d, stamp)) a.value.SetTimeStamp(stamp, 0);
    return BA_EMPTY;
}

// ---- texts -----------------------------------------------------------------------------------

CString CProtocolIndactic::CheckCodeName() { return m_checkName; }

FieldLayout CProtocolIndactic::FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) {
    int low = 0, high = 0, flags = 0;
    text.Empty();
    if (spanIndex < 0 || !message.GetSpan(static_cast<UINT>(spanIndex), low, high, flags)) return FieldLayout::NoValue;
    const DWORD raw = static_cast<DWORD>(low);
    if (flags & CEF_CHECK_CHARACTER) {
        CString value;
        FormatRawValue(value, raw & 0xFF, 8);
        text = (flags & CEF_CHECK_CODE) ? m_checkName + "(" + value + ")" : value;
    } else if (raw & kRawItem12) {
        text.Format("%03X", raw & 0xFFF);
    } else if (raw & kRawItem8) {
        text.Format("%02X", raw & 0xFF);
    } else if (message.GetChannel() == 1 && spanIndex == 0) {
        text.Format("%02X", raw & 0x7F);
    } else {
        FormatRawValue(text, raw & 0xFFFF, kWordBits);
        const DWORD data = DataOf(static_cast<WORD>(raw));
        CString word;
        word.Format(" [%c-%02X]", kTypeLetters[TypeOf(data)], data & 0xFF);
        text += word;
        if (flags & kHammingError) text = m_captions.parity + ": " + text;
    }
    return FieldLayout::None;
}

void CProtocolIndactic::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    if (key.Get(PointKey::PointType) == PT_AI && value.HasAttribute2()) text = m_validity[value.GetAttribute2() & 1];
}

FieldLayout CProtocolIndactic::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocol::FormatConstant(text, f);
    if (!f.message || f.key.part[PointKey::PointNumber] != 1) return layout;
    // The function name of a C word that carries the RTU.
    int first = 0, count = 0;
    if (!f.message->GetValueExtra(static_cast<UINT>(f.valueIndex), first, count) || count <= 0) return layout;
    int low = 0, high = 0, flags = 0;
    if (!f.message->GetSpan(static_cast<UINT>(first + count - 1), low, high, flags)) return layout;
    if (f.message->GetChannel() == 1 && first + count - 1 == 0) return layout;  // the response's first character
    const DWORD data = DataOf(static_cast<WORD>(low));
    if (TypeOf(data) != kC) return layout;
    const auto name = m_functionNames.find(static_cast<int>(data & 0xF));
    if (name != m_functionNames.end()) text += " " + name->second;
    return layout;
}
