#include "protocols/vancomm/protocol_vancomm.h"

#include <algorithm>
#include <bit>

#include "core/exchange_element.h"
#include "core/message.h"
#include "engine/protocol/line_bits.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "platform/system_time.h"
#include "protocols/vancomm/vancomm_strings.h"

namespace {

CKTProtoFactory<CProtocolVanComm, CProtocolVanComm::kProtocolId> s_vanCommFactory;

constexpr int kWordBits = 8;

}  // namespace

CProtocolVanComm::CProtocolVanComm() {
    using namespace vancomm_strings;
    m_plainWordRecords = false;
    const UINT status[] = {kAck, kIse, kPwr, kScd, kRst, kGfa};
    for (UINT i = 0; i < 6; ++i) m_responseStatus.SetField(i, status[i], 1u << i, FM_FLAG);
    // MEM and CMD share their bits with ACF and CLE.
    const std::pair<UINT, DWORD> word1[] = {{kDae, 0x1},  {kRle, 0x2}, {kAcf, 0x4}, {kCle, 0x8},
                                            {kCfe, 0x20}, {kMem, 0x4}, {kCmd, 0x8}, {kPf, 0x80}};
    for (UINT i = 0; i < 8; ++i) m_statusWord1.SetField(i, word1[i].first, word1[i].second, FM_FLAG);
    m_statusWord1Caption = CStringTable::Load(kStatusWord1);
    m_statusWord2Caption = CStringTable::Load(kStatusWord2);
    m_raise = CStringTable::Load(kRaise);
    m_lower = CStringTable::Load(kLower);
    m_soeStatus = CStringTable::Load(kSoeStatus);
    m_statusType = CStringTable::Load(kStatusType);
    m_headerFlags.SetField(0, kSeq, 0x1, FM_NUMBER);
    m_headerFlags.SetField(1, kLfi, 0x4, FM_NUMBER);
    m_headerFlags.SetField(2, kBcp, 0x8, FM_NUMBER);
    m_headerFlags.SetField(3, kCdc, 0x2, FM_FLAG);
    m_addressFlags.SetField(0, kNrp, 0x40, FM_FLAG);
    m_addressFlags.SetField(1, kAls, 0x80, FM_FLAG);
    m_analogQuality.SetField(0, kAnalogDlt, 0x1, FM_FLAG);
    m_analogQuality.SetField(1, kChg, 0x2, FM_FLAG);
    const std::pair<UINT, DWORD> digital[] = {{kTmr, 0x1}, {kDigitalDlt, 0x2}, {kHlf, 0x4}, {kOvf, 0x8},
                                              {kQl, 0x10}, {kCs, 0x20},        {kS, 0x80}};
    for (UINT i = 0; i < 7; ++i)
        m_digitalQuality.SetField(i, digital[i].first, digital[i].second, i == 6 ? FM_NUMBER : FM_FLAG);
}

CProtocolVanComm::~CProtocolVanComm() = default;

void CProtocolVanComm::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                 const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_blockCheck.Configure(SecuritySettingsFromDict(protocolDefaults));
    m_plainWordRecords = false;
}

void CProtocolVanComm::ResetLinkState() {
    CProtocol::ResetLinkState();
    ResetReceiveState();
}

void CProtocolVanComm::ResetReceiveState() {
    for (CutState& c : m_cut) c = CutState();
    m_txFirstBlock = kPlainBlockWords;
    m_txLaterBlock = kPlainLaterWords;
}

void CProtocolVanComm::GetFillPattern(int, int& first, int& second) {
    first = 0;
    second = 0;
}

CString CProtocolVanComm::CheckCodeName() { return CStringTable::Load(vancomm_strings::kBch); }

DWORD CProtocolVanComm::HeaderWord(int count, bool more, bool bit1, int block) {
    DWORD header = (static_cast<DWORD>(count) & 0xF) << 4;
    if (more) header |= 0x4;
    if (bit1) header |= 0x2;
    if (block & 1) header |= 0x1;
    if ((std::popcount(header >> 4) & 1) == 0) header |= 0x8;
    return header;
}

bool CProtocolVanComm::HeaderParityGood(DWORD header) { return (std::popcount((header >> 3) & 0x1F) & 1) == 1; }

DWORD CProtocolVanComm::BlockCheck(const std::vector<INT>& words, int from, int to, int direction) {
    DWORD check = 0;
    m_blockCheck.ComputeRangeCheck(std::span<const INT>(words), from, to, direction, check);
    return check & 0xFF;
}

// ---- receiving -----------------------------------------------------------------------------

CProtocolVanComm::Cut CProtocolVanComm::CutBlocks(FrameState& frame, int direction) {
    DWORD* framing = frame.FramingState();
    UINT cursor = framing[0];
    CQorBitArray& records = frame.CharRecords();
    CutState& c = m_cut[direction == 1 ? 1 : 0];
    if (StoredRecordCount(frame) == 0) {
        // The fill before a frame: 0 bits up to the first 1. A frame state
        // without records is a new frame, whatever was left of one the port
        // gave up (its block state would run on into this one).
        for (;;) {
            UINT at = cursor;
            const int bit = ReadLineBit(frame, at);
            if (bit < 0) {
                framing[0] = cursor;
                return Cut::More;
            }
            if (bit == 1) break;
            cursor = at;
        }
        c = CutState();
        c.inFrame = true;
    }
    if (!c.inFrame) return c.error ? Cut::Error : Cut::Done;
    for (;;) {
        UINT at = cursor;
        DWORD word = 0;
        bool missing = false;
        for (int i = 0; i < kWordBits && !missing; ++i) {
            const int bit = ReadLineBit(frame, at);
            if (bit < 0) missing = true;
            word = (word << 1) | static_cast<DWORD>(bit & 1);
        }
        if (missing) {
            framing[0] = cursor;
            return Cut::More;
        }
        cursor = at;
        DWORD flags = 0;
        const int headerPosition = c.blockCount == 0 ? 1 : 0;
        bool endFrame = false;
        if (c.position == headerPosition) {
            const int count = static_cast<int>(word >> 4);
            if (word == 0xFF || count == 0) {
                // The idle line (or a block of no words) where a header
                // belongs: the frame ends here, in error.
                flags |= CEF_FRAMING;
                endFrame = true;
                c.error = true;
            } else {
                c.header = word;
                c.expected = c.blockCount == 0 ? count + 2 : count + 1;
                if (!HeaderParityGood(word)) flags |= CEF_PARITY;
            }
            if (c.blockCount > 0) flags |= kBlockHeader;
        }
        c.blockWords.push_back(static_cast<INT>(word));
        ++c.position;
        if (!endFrame && c.position >= c.expected && c.position > headerPosition + 1) {
            // The block's check word.
            flags |= CEF_CHECK_CHARACTER;
            const int last = static_cast<int>(c.blockWords.size()) - 1;
            if (BlockCheck(c.blockWords, headerPosition, last, direction) != word) flags |= CEF_CHECK_CODE;
            if ((c.header & 0x4) && c.blockCount + 1 < kMaxBlocks) {
                ++c.blockCount;
                c.blockWords.clear();
                c.position = 0;
                c.expected = 3;
            } else {
                if (c.header & 0x4) {
                    flags |= CEF_FRAMING;  // more blocks than a frame holds
                    c.error = true;
                }
                endFrame = true;
            }
        }
        UINT position = static_cast<UINT>(std::max<LONG>(records.GetBitLength(), 0));
        StoreCharRecord(records, position, word, 0, flags, 1, word, 0);
        if (endFrame) {
            framing[0] = cursor;
            c.inFrame = false;
            return c.error ? Cut::Error : Cut::Done;
        }
    }
}

FrameStatus CProtocolVanComm::CheckBitStreamFrame(FrameState& frame, BOOL& frameEnd, const ExchangeList* exchanges,
                                                  ComponentList& components, int& direction, CKTExchange*& exchange,
                                                  int& elementIndex, int& length) {
    const Cut cut = CutBlocks(frame, direction);
    if (cut == Cut::More) {
        length = static_cast<int>(std::max<LONG>(frame.GetBitLength(), 0) / 24) + 1;
        return FS_MORE_DATA;
    }
    frameEnd = TRUE;
    const FrameStatus status =
        CheckFrame(frame.CharRecords(), exchanges, components, direction, exchange, elementIndex, length);
    if (status == FS_MORE_DATA || status == FS_UNKNOWN) return cut == Cut::Error ? FS_ERROR : FS_UNKNOWN;
    return status;
}

FrameStatus CProtocolVanComm::DecodeBitStreamFrame(FrameState& frame, BOOL, CKTExchange*& exchange, int& elementIndex,
                                                   ComponentList& components, int direction, CKTMessage& message,
                                                   DWORD& errorFlags, int& length) {
    CutBlocks(frame, direction);
    const CQorBitArray& records = frame.CharRecords();
    FrameStatus status =
        DecodeFrame(records, TRUE, exchange, elementIndex, components, direction, message, errorFlags, length);
    // The marks of the block headers and check words the walk passed over.
    for (int i = 0;; ++i) {
        ReceivedWord w;
        const BYTE* r = StoredRecord(records, i);
        if (!r) break;
        ReadRecordFields(r, w);
        errorFlags |= w.errorFlags & (CEF_PARITY | CEF_FRAMING | CEF_CHECK_CODE);
    }
    if (errorFlags & (CEF_PARITY | CEF_FRAMING | CEF_CHECK_CODE)) status = FS_ERROR;
    m_cut[direction == 1 ? 1 : 0] = CutState();
    return status;
}

BOOL CProtocolVanComm::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    const BYTE* r = StoredRecord(records, wordIndex);
    if (!r) return FALSE;
    word.word = static_cast<DWORD>(ReadRecordFields(r, word)) & 0xFF;
    word.wordInCharacter = 0;
    word.lastWord = 1;
    word.valid = (word.errorFlags & (CEF_CHECK_CHARACTER | kBlockHeader)) ? 0 : 1;
    ++wordIndex;
    return TRUE;
}

void CProtocolVanComm::GetFrameDirection(const CQorBitArray& records, int start, int& direction) {
    ReceivedWord w;
    if (ReadOneWordRecord(records, start, 0xFF, w)) direction = w.word == kResponseAddress ? 1 : 0;
}

void CProtocolVanComm::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                        ComponentList& components, const ValueList& values,
                                        const ValueList& specialValues) {
    CProtocol::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    const int header = static_cast<int>(components.size()) - 1;
    if (header >= 0 && header < 32 && (element.GetParamBits() >> header) & 1u) element.SetMatchMask(0);
}

// ---- transmitting --------------------------------------------------------------------------

int CProtocolVanComm::TransmitFrame(CQorBitArray& lineBits, CKTExchange& exchange, int& elementIndex,
                                    ComponentList& components, const ValueList& specialValues, int direction) {
    ResetReceiveState();
    m_wordBuffer.SetByteLength(0);
    const int result = EncodeExchange(m_wordBuffer, exchange, elementIndex, components, specialValues, direction);
    if (result != 0) return result;
    std::vector<INT> words;
    const UINT total = static_cast<UINT>(std::max<LONG>(m_wordBuffer.GetBitLength(), 0));
    for (UINT read = 0; read < total && words.size() < static_cast<size_t>(kMaxEncodedWords);) {
        const UINT before = read;
        ULONGLONG value = 0;
        if (!ReadWords(m_wordBuffer, read, 1, value, direction) || read <= before) break;
        words.push_back(static_cast<INT>(value & 0xFF));
    }
    if (words.size() < 2) return 1;

    std::vector<INT> out{words[0]};
    size_t next = 1;
    int remaining = static_cast<int>(words.size()) - 1;  // header and data words
    const bool bit1 = (words[1] & 0x2) != 0;
    for (int block = 0; remaining > 0 && block < kMaxBlocks; ++block) {
        std::vector<INT> blockWords;
        int count = 0;
        if (block == 0) {
            const int h = std::min(m_txFirstBlock, remaining);
            remaining -= h;
            count = h;
            ++next;  // the template's header word is replaced
            blockWords.push_back(0);
            for (int i = 1; i < h; ++i) blockWords.push_back(words[next++]);
        } else {
            const int h = std::min(m_txLaterBlock, remaining);
            remaining -= h;
            count = h + 1;
            blockWords.push_back(0);
            for (int i = 0; i < h; ++i) blockWords.push_back(words[next++]);
        }
        const bool more = remaining > 0 && block + 1 < kMaxBlocks;
        DWORD header = HeaderWord(count, more, bit1, block);
        if (IsErrorForced(1, FALSE, 10)) header ^= 0x8;
        blockWords[0] = static_cast<INT>(header);
        DWORD check = BlockCheck(blockWords, 0, static_cast<int>(blockWords.size()), direction);
        if (IsErrorForced(2, FALSE, 10)) check ^= 1;
        out.insert(out.end(), blockWords.begin(), blockWords.end());
        out.push_back(static_cast<INT>(check));
    }

    lineBits.SetByteLength(0);
    UINT position = 0;
    for (INT w : out)
        for (int i = kWordBits - 1; i >= 0; --i)
            if (!AppendBits(lineBits, position, static_cast<ULONGLONG>((w >> i) & 1), 1, FALSE)) return 1;
    if (!(m_flags & PF_MSB_FIRST)) lineBits.ReverseBitOrder();
    if (m_flags & PF_INVERT_DATA) lineBits.Invert();
    return 0;
}

// ---- time record and texts ------------------------------------------------------------------

ULONGLONG CProtocolVanComm::TimeRecord(int hour, int minute, int second, int millisecond, LONG elementValue) {
    ULONGLONG r = static_cast<ULONGLONG>(elementValue) & 0xF1;
    r |= IntToBcd(static_cast<ULONGLONG>(millisecond), 3) << 8;
    r |= IntToBcd(static_cast<ULONGLONG>(second), 2) << 20;
    r |= IntToBcd(static_cast<ULONGLONG>(minute), 2) << 27;
    r |= IntToBcd(static_cast<ULONGLONG>(hour), 2) << 34;
    return r & ((1ULL << 40) - 1);
}

UINT CProtocolVanComm::EncodeDateTime(ElementEncodeArgs& a) {
    const SYSTEMTIME clock = RtuClockNow(m_rtuClock);
    return PutField(a, 40, TimeRecord(clock.wHour, clock.wMinute, clock.wSecond, clock.wMilliseconds, a.elementValue));
}

UINT CProtocolVanComm::DecodeDateTime(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    const UINT status = TakeBits(40, a.word, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    SYSTEMTIME today{};
    GetLocalTime(&today);
    LineDateFields d;
    d.year = today.wYear;
    d.month = today.wMonth;
    d.day = today.wDay;
    d.millisecond = BcdToInt((r >> 8) & 0xFFF, 3);
    d.second = BcdToInt((r >> 20) & 0x7F, 2);
    d.minute = BcdToInt((r >> 27) & 0x7F, 2);
    d.hour = BcdToInt((r >> 34) & 0x3F, 2);
    CQorDateTime stamp;
    if (BuildLineDate(d, stamp)) {
        a.value.Assign(static_cast<LONGLONG>(((r >> 4) & 0xF) * 100), 16, TD_UNSIGNED);
        a.value.SetTimeStamp(stamp, TSK_TIME_MS);
        a.value.SetAttribute2(static_cast<LONGLONG>(r & 0x3));
    } else {
        MarkRefusedLineTime(a.value, r, 40);
    }
    a.kind = ET_DATETIME;
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_POINT;
    return status;
}

FieldLayout CProtocolVanComm::FormatData(CString& text, const FieldFormatArgs& f) {
    int code = -1;
    if (f.message && FunctionElementNumber() >= 0) {
        int v = 0;
        const UINT index = (m_funcIndex & FI_KEEP_ORDER) ? static_cast<UINT>(FunctionElementNumber()) : 0;
        if (f.message->GetValueInt(index, v)) code = v & static_cast<int>(m_funcMask);
    }
    const bool response = f.message && f.message->GetChannel() == 1;
    const DWORD v = static_cast<DWORD>(f.value.GetValue());
    if (code == 35) {
        text.Empty();
        for (int nibble = 0; nibble < 4; ++nibble) {
            const DWORD n = (v >> (4 * nibble)) & 0xF;
            CString piece;
            piece.Format("pt %d %s %d", nibble + 1, ((n & 0x8) ? m_raise : m_lower).c_str(), static_cast<int>(n & 0x7));
            if (!text.IsEmpty()) text += " ";
            text += piece;
        }
        return FieldLayout::None;
    }
    if (response && code == 19) {
        text.Format("%s %d", m_statusType.c_str(), static_cast<int>(v));
        return FieldLayout::None;
    }
    if (response && code == 61 && f.valueIndex == 4) {
        if (v == 0)
            text.Format("%s %d", m_statusWord1Caption.c_str(), 0);
        else
            text = m_statusWord1Caption + " [" + m_statusWord1.Format(v, ':') + "]";
        return FieldLayout::None;
    }
    if (response && code == 61 && f.valueIndex == 5) {
        text.Format("%s %d", m_statusWord2Caption.c_str(), static_cast<int>(v));
        return FieldLayout::None;
    }
    if (response && code == 48 && v != 0) {
        text.Format("%s %d", m_soeStatus.c_str(), static_cast<int>(v));
        return FieldLayout::None;
    }
    if (response && f.valueIndex == 3 && v != 0) {
        text = "[" + m_responseStatus.Format(v, ':') + "]";
        return FieldLayout::None;
    }
    return CProtocol::FormatData(text, f);
}

FieldLayout CProtocolVanComm::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocol::FormatConstant(text, f);
    if (!f.message) return layout;
    const int header = f.components ? static_cast<int>(f.components->size()) - 1 : -1;
    const DWORD carried = static_cast<DWORD>(f.key.Get(PointKey::PointNumber));
    if (header >= 0 && header < 32 && carried == (1u << header)) {
        text += " [" + m_headerFlags.Format(static_cast<DWORD>(f.value.GetValue()) & 0xF, ':') + "]";
        return layout;
    }
    if (f.message->GetChannel() != 0 || f.valueIndex != 0) return layout;
    // The address flags live in the raw word of the request's first field.
    for (UINT s = 0; s < f.message->GetSpanCount(); ++s) {
        int valueIndex = -1, link = 0, low = 0, high = 0, flags = 0;
        if (!f.message->GetSpanLink(s, valueIndex, link) || valueIndex != 0) continue;
        if (f.message->GetSpan(s, low, high, flags) && (low & 0xC0) != 0)
            text += " [" + m_addressFlags.Format(static_cast<DWORD>(low) & 0xC0, ':') + "]";
        break;
    }
    return layout;
}

void CProtocolVanComm::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    if (!value.HasAttribute2()) return;
    const DWORD quality = static_cast<DWORD>(value.GetAttribute2());
    text = (key.Get(PointKey::PointType) == PT_DI ? m_digitalQuality : m_analogQuality).Format(quality, ':');
}

FieldLayout CProtocolVanComm::FormatDateTime(CString& text, const FieldFormatArgs& f) {
    CString time, annotation;
    FormatTimestamp(time, f.value, 1);
    text.Format("%s.%d", time.c_str(), static_cast<int>(f.value.GetValue()));
    FormatValueAnnotation(annotation, f.value, f.key);
    if (!annotation.IsEmpty()) text += " " + annotation;
    return FieldLayout::None;
}

// ---- point numbering and block sizes ---------------------------------------------------------

namespace {

LONG ExchangeValue(const CKTExchange& exchange, int index) {
    const ValueList& values = exchange.GetValues();
    return index >= 0 && static_cast<size_t>(index) < values.size() ? values[static_cast<size_t>(index)] : NOT_SET;
}

}  // namespace

int CProtocolVanComm::GetFirstPointNumber(int firstPoint, int, const CKTExchange& exchange,
                                          const CKTExchangeElement& element, int, int, const ValueList&) {
    const LONG base = ExchangeValue(exchange, 4);
    if (base == NOT_SET) return firstPoint;
    switch (element.GetType()) {
    case ET_DIGITAL: return static_cast<int>(base) * 16;
    case ET_MCD: return static_cast<int>(base) * 8;
    default: return static_cast<int>(base);
    }
}

int CProtocolVanComm::GetPointCount(int functionCode, const CKTExchange& exchange, const CKTExchangeElement& element,
                                    int elementNumber, int repetition, const ValueList& values,
                                    const ComponentList& components, const ValueList& specialValues) {
    if (element.GetFlags() == 0) return 1;
    switch (element.GetType()) {
    case ET_ANALOG:
    case ET_DIGITAL:
    case ET_PULSE:
    case ET_XDIGITAL:
    case ET_MCD:
    case ET_SOE: {
        const LONG count = ExchangeValue(exchange, 6);
        if (count != NOT_SET) return static_cast<int>(count);
        break;
    }
    default: break;
    }
    return CProtocol::GetPointCount(functionCode, exchange, element, elementNumber, repetition, values, components,
                                    specialValues);
}

int CProtocolVanComm::FirstBlockWords(int elementType, int functionCode) {
    switch (elementType) {
    case ET_ANALOG: return kFirstBlockWords;
    case ET_PULSE: return functionCode == 25 ? 13 : 11;
    case ET_SOE: return 11;
    default: return 13;  // digital points, MCD points and digital exceptions
    }
}

void CProtocolVanComm::SetBlockSizes(const ElementEncodeArgs& a) {
    if (!a.element) return;
    m_txFirstBlock = FirstBlockWords(a.element->GetType(), static_cast<int>(a.functionCode));
    m_txLaterBlock = kLaterBlockWords;
}

UINT CProtocolVanComm::EncodeAnalogPoints(ElementEncodeArgs& a) {
    SetBlockSizes(a);
    return CProtocol::EncodeAnalogPoints(a);
}

UINT CProtocolVanComm::EncodeDigitalPoints(ElementEncodeArgs& a) {
    SetBlockSizes(a);
    return CProtocol::EncodeDigitalPoints(a);
}

UINT CProtocolVanComm::EncodePulsePoints(ElementEncodeArgs& a) {
    SetBlockSizes(a);
    return CProtocol::EncodePulsePoints(a);
}

UINT CProtocolVanComm::EncodeMcdPoints(ElementEncodeArgs& a) {
    SetBlockSizes(a);
    return CProtocol::EncodeMcdPoints(a);
}

UINT CProtocolVanComm::EncodeDigitalException(ElementEncodeArgs& a) {
    SetBlockSizes(a);
    static const ValueList kNone;
    int bits = 0;
    const LONG param =
        GetParamValue(m_pointSpcl - 1, a.values ? *a.values : kNone, a.components ? *a.components : ComponentList(),
                      a.specialValues ? *a.specialValues : kNone, bits);
    const int stateBits = std::clamp<int>(m_perDi, 1, 32);
    const ULONGLONG group = static_cast<ULONGLONG>((param == NOT_SET ? 0 : param) / 16 + m_digitalCount) & 0xFF;
    const ULONGLONG state =
        static_cast<ULONGLONG>(static_cast<DWORD>(a.elementValue)) & CQorTypeData::WidthMask(stateBits);
    const UINT status = PutField(a, stateBits + kWordBits, (group << stateBits) | state);
    if (a.callNumber == 0 && status != 0) ++m_digitalCount;
    return status;
}

UINT CProtocolVanComm::DecodeDigitalException(ElementDecodeArgs& a) {
    const int stateBits = std::clamp<int>(m_perDi, 1, 32);
    ULONGLONG r = 0;
    const UINT status = TakeBits(static_cast<UINT>(stateBits + kWordBits), a.word, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_DIGITAL;
    a.value.Assign(static_cast<LONGLONG>(r & CQorTypeData::WidthMask(stateBits)), stateBits, TD_BITS);
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_DI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>(((r >> stateBits) & 0xFF) * 16);
    a.displayFlags |= kDisplayPointValue;
    return status;
}

// ---- SOE records ---------------------------------------------------------------------------

ULONGLONG CProtocolVanComm::SoeRecord(int hour, int minute, int second, int millisecond, int point, LONG value) {
    ULONGLONG r = IntToBcd(static_cast<ULONGLONG>(millisecond), 3);
    r |= IntToBcd(static_cast<ULONGLONG>(second), 2) << 12;
    r |= IntToBcd(static_cast<ULONGLONG>(minute), 2) << 19;
    r |= IntToBcd(static_cast<ULONGLONG>(hour), 2) << 26;
    r |= (static_cast<ULONGLONG>(point) & 0xFF) << 32;
    r |= (static_cast<ULONGLONG>(value) & 0xFF) << 40;
    return r;
}

UINT CProtocolVanComm::EncodeSoeException(ElementEncodeArgs& a) {
    SetBlockSizes(a);
    static const ValueList kNone;
    int bits = 0;
    const LONG param =
        GetParamValue(m_pointSpcl - 1, a.values ? *a.values : kNone, a.components ? *a.components : ComponentList(),
                      a.specialValues ? *a.specialValues : kNone, bits);
    const int point = static_cast<int>((param == NOT_SET ? 0 : param) + m_digitalCount);
    const SYSTEMTIME clock = RtuClockNow(m_rtuClock);
    const UINT status =
        PutField(a, 48,
                 SoeRecord(clock.wHour, clock.wMinute, clock.wSecond, clock.wMilliseconds, point, a.elementValue));
    if (a.callNumber == 0 && status != 0) ++m_digitalCount;
    return status;
}

UINT CProtocolVanComm::DecodeSoeException(ElementDecodeArgs& a) {
    ULONGLONG r = 0;
    const UINT status = TakeBits(48, a.word, r);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    a.kind = ET_SOE;
    a.value.Assign(static_cast<LONGLONG>((r >> 47) & 1), 1, TD_BITS);
    SYSTEMTIME today{};
    GetLocalTime(&today);
    LineDateFields d;
    d.year = today.wYear;
    d.month = today.wMonth;
    d.day = today.wDay;
    d.millisecond = BcdToInt(r & 0xFFF, 3);
    d.second = BcdToInt((r >> 12) & 0x7F, 2);
    d.minute = BcdToInt((r >> 19) & 0x7F, 2);
    d.hour = BcdToInt((r >> 26) & 0x3F, 2);
    CQorDateTime stamp;
    if (BuildLineDate(d, stamp)) a.value.SetTimeStamp(stamp, TSK_TIME_MS);
    a.value.SetAttribute2(static_cast<LONGLONG>((r >> 40) & 0xFF));
    a.key = m_receive.pointId;
    a.key.part[PointKey::PointType] = PT_DI;
    a.key.part[PointKey::PointNumber] = static_cast<LONG>((r >> 32) & 0xFF);
    a.displayFlags |= kDisplayOwnIdentity;
    ++m_digitalCount;
    return status;
}
