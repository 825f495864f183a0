/*
 * Reads, matches, builds and names frames made of a sync octet, an address octet with a six-bit
 * RTU number and two flags, optionally a length octet with function blocks, and a CRC-16.
 * DecodeFrame takes the octets in line order through one TelegyrFrame, hands the counted part to
 * ReadBlocks and ReadBlock, checks the code and then looks for the exchange. Requests are
 * remembered by RTU so that a later answer finds its own. The encoders mirror the bit layouts of
 * ReadBlock and advance running point counts as they go, so a layout changed on one side must be
 * changed on the other.
 */
#include "protocols/telegyr/protocol_tg6500.h"

#include <algorithm>
#include <memory>

#include "core/component.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/telegyr/telegyr_strings.h"

namespace {

CKTProtoFactory<CProtocolAsynchTG6500, CProtocolAsynchTG6500::kProtocolId> s_tg6500Factory;

namespace ts = telegyr_strings;
using P = CProtocolAsynchTG6500;

// clang-format off
const CaptionPair kRequestFunctions[] = {
    {0x14, ts::kRequest14}, {0x18, ts::kRequest18}, {0x20, ts::kRequest20}, {0x28, ts::kRequest28},
    {0x30, ts::kRequest30}, {0x38, ts::kRequest38}, {0x40, ts::kRequest40}, {0x48, ts::kRequest48},
    {0x50, ts::kRequest50}, {0x58, ts::kRequest58}, {0, 0}};
// The counted answers are listed with their low five bits clear, because FormatData looks them up
// through ResponseClass. A code such as 0x63 would not be found under its own value.
const CaptionPair kResponseFunctions[] = {
    {0x08, ts::kResponse08}, {0x10, ts::kResponse10}, {0x18, ts::kResponse18}, {0x40, ts::kResponse40},
    {0x48, ts::kResponse48}, {0xC0, ts::kResponseC0}, {0xA0, ts::kResponseA0}, {0xE0, ts::kResponseE0},
    {0x80, ts::kResponse80}, {0x60, ts::kResponse60}, {0x20, ts::kResponse20}, {0, 0}};
const CaptionPair kGroups[] = {
    {P::kGroupSoe, ts::kGroupSoe}, {P::kGroupInd, ts::kGroupInd}, {P::kGroupSoeLog, ts::kGroupSoeLog}, {0, 0}};
// clang-format on

// The function octet of a response as it is named: the classes of counted
// records by their top three bits, the others as they are.
int ResponseClass(int f) {
    // Top bits 0 and 2 cover codes like 0x18 and 0x48, whose low bits belong to the code.
    // Elsewhere the low five bits hold a count and point bits and are dropped: 0x63 has top 3 and
    // becomes 0x60, while 0x48 has top 2 and stays 0x48.
    const int top = (f >> 5) & 7;
    return top == 0 || top == 2 ? f : f & 0xE0;
}

// Tells whether a constant of the exchange is filled from the count parameter. GetPointCount
// answers 0 for an exchange without one.
bool CarriesCount(const CKTExchange& exchange) {
    for (const CKTExchangeElement& e : exchange.GetElements())
        if (e.GetType() == ET_CONSTANT && e.HasValueBit(P::kParamCount)) return true;
    return false;
}

}  // namespace

CProtocolAsynchTG6500::CProtocolAsynchTG6500() {
    m_security = std::make_unique<CSecurityCRC16>();
    m_unknown = CStringTable::Load(ts::kUnknown);
    m_function = CStringTable::Load(ts::kFunction);
    m_count = CStringTable::Load(ts::kCount);
    m_feedback = CStringTable::Load(ts::kAnalogFeedback);
    m_interval = CStringTable::Load(ts::kInterval);
    m_secs = CStringTable::Load(ts::kSecs);
    m_bias = CStringTable::Load(ts::kBias);
    m_errorCode = CStringTable::Load(ts::kErrorCode);
    m_configuration = CStringTable::Load(ts::kConfiguration);
    LoadCaptionMap(m_requestFunctions, kRequestFunctions);
    LoadCaptionMap(m_responseFunctions, kResponseFunctions);
    LoadCaptionMap(m_groups, kGroups);
    // Both flags share the address octet with the RTU number. DecodeFrame keeps the raw octet as
    // attribute 2, and FormatConstant prints these captions from it.
    m_addressFlags.SetField(0, ts::kAddressC, kBlocksFollow, FM_NUMBER);
    m_addressFlags.SetField(1, ts::kAddressA, kAlternate, FM_NUMBER);
}

CProtocolAsynchTG6500::~CProtocolAsynchTG6500() = default;

CString CProtocolAsynchTG6500::CheckCodeName() { return CStringTable::Load(ts::kCrc); }

// ---- framing and decoding ------------------------------------------------------------------------

FrameStatus CProtocolAsynchTG6500::CheckFrame(const CQorBitArray& records, const ExchangeList*, ComponentList&, int&,
                                              CKTExchange*&, int&, int& length) {
    return telegyr::CheckSync(records, kSync, length);
}

// Judges the first stored word alone and does not search further along. With nothing stored it
// asks for one word through start = 1; otherwise start is 0 and the word either is the sync octet
// or the answer is NotFound.
FrameStart CProtocolAsynchTG6500::FindFrameStart(const CQorBitArray& records, int, int& start) {
    ReceivedWord w;
    if (!ReadOneWordRecord(records, 0, 0xFF, w)) {
        start = 1;
        return FrameStart::MoreData;
    }
    start = 0;
    return w.word == kSync ? FrameStart::Found : FrameStart::NotFound;
}

FrameStatus CProtocolAsynchTG6500::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                               int& elementIndex, ComponentList& components, int direction,
                                               CKTMessage& message, DWORD& errorFlags, int& length) {
    // The minimum of kParamLength + 1 leaves room for the length even when there are few
    // components; ReadBlocks stores it in the last parameter slot.
    message.Reset(static_cast<UINT>(std::max<size_t>(components.size(), kParamLength + 1)));
    // The digital, MCD and analog counts are the same ones the exception encoders add to their
    // point numbers, so decoding a frame restarts that numbering.
    m_digitalCount = m_mcdCount = m_analogCount = m_pulseCount = 0;
    m_accumulator.Clear();
    TelegyrFrame r(*this, records, message, direction);
    const int stored = StoredWordCount(records);
    errorFlags = 0;
    // Ends decoding when octets are lacking. If more may come, it asks for at least one word
    // beyond those stored, so the caller cannot be told to wait for what it already has: needed 4
    // with 6 stored gives 7. If the data is complete, the rest is kept and the whole of it becomes
    // one incomplete frame.
    auto incomplete = [&](int needed) {
        if (!complete) {
            length = std::max(needed, stored + 1);
            return FS_UNKNOWN;
        }
        telegyr::KeepRest(r);
        errorFlags = r.errorFlags | MEF_INCOMPLETE;
        length = stored;
        return FS_ERROR;
    };

    ULONGLONG sync = 0, address = 0;
    if (r.octets.Octet(sync) == FS_UNKNOWN) return incomplete(1);
    // A wrong first octet uses up everything stored as one error frame; no later sync octet is
    // looked for here.
    if (sync != kSync) {
        telegyr::KeepRest(r);
        errorFlags = r.errorFlags | MEF_INCOMPLETE;
        length = stored;
        return FS_ERROR;
    }
    r.words.clear();  // the check code starts after the sync octet
    const int firstSpan = static_cast<int>(message.GetSpanCount());
    const FrameStatus status = r.octets.Octet(address);
    // The shortest frame is sync, address and check code, hence 2 plus the check code size.
    if (status == FS_UNKNOWN) return incomplete(2 + GetCheckCodeSize());
    bool good = status == FS_COMPLETE;
    PointKey key;
    key.Set(PointKey::PointNumber, 1 << kParamRtu);
    // The field's value is the RTU number, while attribute 2 keeps the flags. An octet of 0xC5
    // gives RTU 5, and its 0xC0 part remains for the flag texts.
    CQorTypeData value(static_cast<LONGLONG>(address & 0x3F), 8, TD_UNSIGNED);
    value.SetAttribute2(static_cast<LONGLONG>(address & 0xFF));  // the raw octet, for its flag texts
    r.octets.Insert(value, key, ET_CONSTANT, DSP_POSITIVE, firstSpan);
    message.SetParamValue(kParamRtu, static_cast<LONG>(address & 0x3F));
    r.key.Set(PointKey::Rtu, static_cast<int>(address & 0x3F));
    // A frame without blocks has no function code. ReadBlocks replaces this with the first block's
    // function octet.
    message.SetCode(NOT_SET);

    // With the flag clear the check code directly follows the address octet, so no length octet
    // may be read.
    if (address & kBlocksFollow) {
        int needed = 0;
        const FrameStatus blocks = ReadBlocks(r, needed);
        if (blocks == FS_UNKNOWN) return incomplete(needed);
        good = good && blocks == FS_COMPLETE;
    }
    // The check code is looked for at r.index, which is why ReadBlocks must have used up every
    // octet its length announced, even those no field claimed.
    const FrameStatus check = VerifyCheckCode(records, r.index, r.errorFlags, message, r.words, 0, direction);
    if (check == FS_UNKNOWN) return incomplete(r.index + GetCheckCodeSize());
    telegyr::KeepRest(r);  // octets after the check code belong to no field
    errorFlags = r.errorFlags;
    // A frame that failed without a parity or framing error still needs a reason in its flags, for
    // instance when a block ran past the announced length.
    if (!good && !(errorFlags & (CEF_PARITY | CEF_FRAMING))) errorFlags |= MEF_INCOMPLETE;
    length = r.index;

    message.SetChannel(direction);
    CKTExchange* pending = exchange;
    // The caller's exchange is saved in pending first, since the result overwrites the same
    // variable. Matching runs before the verdict, so a damaged frame can still be shown with its
    // exchange.
    exchange = FindMatchingExchange(message, direction, static_cast<BYTE>(address), pending, elementIndex);
    good = good && check == FS_COMPLETE && errorFlags == 0;
    // The toggle is told of an answer only after length, check code and flags have all passed.
    // EncodeConstant takes the alternate bit of later requests from it.
    if (good && direction == 1) m_toggle.OnResponse(errorFlags);
    return good ? FS_COMPLETE : FS_ERROR;
}

// Returns FS_UNKNOWN with the number of words needed in length, FS_ERROR when a block ran past its
// bound, else FS_COMPLETE. The caller's length is written in the first case alone.
FrameStatus CProtocolAsynchTG6500::ReadBlocks(TelegyrFrame& r, int& length) {
    CKTMessage& m = *r.message;
    const int stored = StoredWordCount(*r.records);
    ULONGLONG n = 0;
    int firstSpan = static_cast<int>(m.GetSpanCount());
    if (r.octets.Octet(n) == FS_UNKNOWN) {
        length = r.index + 1 + GetCheckCodeSize();
        return FS_UNKNOWN;
    }
    telegyr::PutParam(r, static_cast<int>(m.GetParamValues().size()) - 1, n, 8, firstSpan);
    // Sync, address, length, the blocks and the check code.
    const int frame = static_cast<int>(n) + 3 + GetCheckCodeSize();
    // With n = 5 and a two-octet check code the frame is 5 + 3 + 2 = 10 words. Waiting for all of
    // them before reading a block means that no half-read block has to be resumed.
    if (stored < frame) {
        length = frame;
        return FS_UNKNOWN;
    }
    // Limits the reader to the announced n octets until the function returns, so a block that
    // claims too much cannot take the check code for data.
    const COctetReader::Bound blocks(r.octets, static_cast<int>(n));
    bool first = true;
    // Blocks follow one another without a separator: the octet after one block's data is the next
    // function octet. A function without data, such as 0x10 in an answer, uses just its own octet.
    while (r.octets.Left() > 0 && !r.octets.Overrun() && !r.outOfData) {
        ULONGLONG f = 0;
        if (!telegyr::ReadOctets(r, 1, f, firstSpan)) break;
        PointKey key;
        key.Set(PointKey::PointType, kTypeFunction);
        r.octets.Insert(CQorTypeData(static_cast<LONGLONG>(f), 8, TD_UNSIGNED), key, ET_DATA, DSP_POSITIVE, firstSpan);
        // A frame may hold several blocks, but the first one gives the message its code; the later
        // ones appear as data.
        if (first) {
            m.SetCode(static_cast<int>(f));
            (r.channel == 1 ? m_responseFunction : m_requestFunction) = static_cast<LONG>(f);
            first = false;
        }
        ReadBlock(r, static_cast<BYTE>(f));
    }
    // What a block that did not fit left is kept as it came.
    const bool fitted = !r.octets.Overrun();
    // Besides keeping the octets, this moves the reader on to the check code. The break guards
    // against looping on a reader that reports octets left but delivers none.
    for (ULONGLONG v = 0; r.octets.Left() > 0;)
        if (r.octets.Octet(v) == FS_UNKNOWN) break;
    return fitted ? FS_COMPLETE : FS_ERROR;
}

// Stores the count as the line carries it, one less than the number of records. For 0x63 the field
// and the parameter are 3 while ReadBlock reads four records; GetPointCount adds the same one when
// encoding.
void CProtocolAsynchTG6500::PutCount(TelegyrFrame& r, int count) {
    PointKey key;
    key.Set(PointKey::PointType, kTypeCount);
    // The count shares the function octet's span.
    const int span = static_cast<int>(r.message->GetSpanCount());
    r.octets.Insert(CQorTypeData(count, 8, TD_UNSIGNED), key, ET_DATA, DSP_POSITIVE, span);
    r.message->SetParamValue(kParamCount, count);
}

// Starts from a copy of r.key, so the RTU number and any group code set before the call go into
// the point's key. Set the group first, then put the points.
void CProtocolAsynchTG6500::PutPoint(TelegyrFrame& r, const CQorTypeData& value, int pointType, LONG number, int kind,
                                     int format, int firstSpan) {
    PointKey key = r.key;
    key.Set(PointKey::PointType, pointType);
    key.part[PointKey::PointNumber] = number;
    r.octets.Insert(value, key, kind, (format & 0xFFFF) | static_cast<int>(kDisplayPointValue), firstSpan);
}

// When the octets run out nothing is inserted and the result is false; the block then ends with
// what it has so far.
bool CProtocolAsynchTG6500::ReadField(TelegyrFrame& r, int n, int type, LONG number, int kind) {
    ULONGLONG v = 0;
    int span = 0;
    if (!telegyr::ReadOctets(r, n, v, span)) return false;
    PointKey key = r.key;
    key.Set(PointKey::PointType, type);
    key.part[PointKey::PointNumber] = number;
    r.octets.Insert(CQorTypeData(static_cast<LONGLONG>(v), 8 * n, TD_UNSIGNED), key, kind, DSP_POSITIVE, span);
    return true;
}

// Unpacks year, month, day, hour, minute and second from one byte each, lowest first, and
// milliseconds from the top 16 bits. The raw value is kept in any case; the time stamp is added
// only for a date that can be built. ClockField packs the same layout.
CQorTypeData CProtocolAsynchTG6500::TimeValue(ULONGLONG raw) const {
    CQorTypeData value(static_cast<LONGLONG>(raw), 64, TD_BITS);
    SYSTEMTIME now;
    GetLocalTime(&now);
    LineDateFields d;
    // The line carries two year digits, so the century comes from this computer's clock: during
    // 2025 an octet of 24 gives 2024 and one of 99 gives 2099.
    d.year = now.wYear / 100 * 100 + static_cast<int>(raw & 0xFF) % 100;
    d.month = static_cast<int>((raw >> 8) & 0xFF);
    d.day = static_cast<int>((raw >> 16) & 0xFF);
    d.hour = static_cast<int>((raw >> 24) & 0xFF);
    d.minute = static_cast<int>((raw >> 32) & 0xFF);
    d.second = static_cast<int>((raw >> 40) & 0xFF);
    d.millisecond = static_cast<int>((raw >> 48) & 0xFFFF);
    CQorDateTime stamp;
    // The modulo above would turn a year octet of 124 into 24, so the raw octet is tested here and
    // such a value goes without a time stamp.
    if ((raw & 0xFF) < 100 && BuildLineDate(d, stamp)) value.SetTimeStamp(stamp, 0);
    return value;
}

// Works on a copy of m_rtuClock, so whatever RtuClockNow does to the overrides ends with the call.
ULONGLONG CProtocolAsynchTG6500::ClockField() const {
    RtuClockOverrides overrides = m_rtuClock;
    const SYSTEMTIME c = RtuClockNow(overrides);
    return static_cast<ULONGLONG>(c.wYear % 100) | static_cast<ULONGLONG>(c.wMonth & 0xFF) << 8 |
           static_cast<ULONGLONG>(c.wDay & 0xFF) << 16 | static_cast<ULONGLONG>(c.wHour & 0xFF) << 24 |
           static_cast<ULONGLONG>(c.wMinute & 0xFF) << 32 | static_cast<ULONGLONG>(c.wSecond & 0xFF) << 40 |
           static_cast<ULONGLONG>(c.wMilliseconds) << 48;
}

// Reads the data after one function octet. Counted answers are told apart by their top three bits,
// all other blocks by the whole octet. A read that fails returns at once, leaving the points
// already inserted in the message; ReadBlocks sees the failure through the reader's state.
void CProtocolAsynchTG6500::ReadBlock(TelegyrFrame& r, BYTE f) {
    ULONGLONG w = 0;
    int span = 0;
    // The low three bits hold the count less one, and bits 3 and 4 extend the point numbers of the
    // block. For 0x6A that is three records with high = 1, which puts MCD points at 64 and above.
    // Both values have meaning in the counted answers only.
    const int count = (f & 7) + 1;
    const LONG high = (f >> 3) & 3;
    // Serves 0x40 and 0x48 in both directions, since requests and answers share the layout. 0x48
    // carries a point octet and no control octet.
    auto selectOrOperate = [&](BYTE function) {
        if (function == 0x48) {
            ULONGLONG point = 0;
            if (telegyr::ReadOctets(r, 1, point, span)) telegyr::PutParam(r, kParamPoint, point, 8, span);
            return;
        }
        // Control select: point octet and control octet.
        if (!telegyr::ReadOctets(r, 2, w, span)) return;
        // The two octets are read as one word whose halves depend on PF_LOW_WORD_FIRST. Choosing
        // the half by the same flag keeps point and control octet from being swapped.
        const bool low = (m_flags & PF_LOW_WORD_FIRST) != 0;
        const LONG point = static_cast<LONG>(low ? w & 0xFF : w >> 8);
        // Bit 5 is the control state and the low four bits the interval. A control octet of 0x23
        // gives state 1 and interval 3, which FormatValueAnnotation shows as one second.
        const LONG k = static_cast<LONG>(low ? w >> 8 : w & 0xFF);
        r.message->SetParamValue(kParamPoint, point);
        r.message->SetParamValue(kParamControl, (k >> 5) & 1);
        r.message->SetParamValue(kParamInterval, k & 0xF);
        CQorTypeData v((k >> 5) & 1, 1, TD_UNSIGNED);
        v.SetAttribute1(k & 0xF);
        PutPoint(r, v, PT_DO, point, ET_DIGITAL_CTL, DSP_DECIMAL, span);
        // Bit 7 of the control octet announces a further feedback octet. It has to be read here,
        // or it would be taken for the next block's function.
        if (k & 0x80) ReadField(r, 1, kTypeFeedback);
    };
    if (r.channel == 1) {
        switch (f & 0xE0) {
        case 0x20: {
            PutCount(r, f & 7);
            r.key.Set(PointKey::GroupCode, kGroupSoeLog);
            ULONGLONG t = 0;
            // One eight-octet time precedes the events and applies to all of them. Without it
            // there is nothing to date them by, so the block ends.
            if (!telegyr::ReadOctets(r, 8, t, span)) return;
            PointKey timeKey = r.key;
            timeKey.Set(PointKey::PointType, PT_POINT);
            const CQorTypeData time = TimeValue(t);
            r.octets.Insert(time, timeKey, ET_DATETIME, DSP_DEFAULT, span);
            for (int i = 0; i < count; ++i) {
                if (!telegyr::ReadOctets(r, 1, w, span)) return;
                // Bit 7 is the state and the low six bits the point, extended by high. With high =
                // 1 an octet of 0x85 is point 69 in state 1.
                CQorTypeData v(static_cast<LONGLONG>((w >> 7) & 1), 1, TD_UNSIGNED);
                if (time.HasTimeStamp()) v.SetTimeStamp(time.GetTimeStamp(), 0);
                PutPoint(r, v, PT_DI, static_cast<LONG>(w & 0x3F) | (high << 6), ET_SOE, m_dspDi, span);
            }
            return;
        }
        // Both codes have the same record layout and differ in the group code, which must be set
        // before the points are put.
        case 0x60:
        case 0x80:
            PutCount(r, f & 7);
            r.key.Set(PointKey::GroupCode, (f & 0xE0) == 0x60 ? kGroupSoe : kGroupInd);
            for (int i = 0; i < count; ++i) {
                if (!telegyr::ReadOctets(r, 1, w, span)) return;
                // The state goes to bit 0 and the change bit to bit 32, the upper half serving as
                // a second set of bits. An octet of 0xC5 has both set and gives 0x100000001 for
                // point 5.
                const ULONGLONG field = (((w >> 6) & 1) << 32) | ((w >> 7) & 1);
                PutPoint(r, CQorTypeData(static_cast<LONGLONG>(field), 2, TD_BITS), PT_MCD,
                         static_cast<LONG>(w & 0x3F) | (high << 6), ET_XMCD, m_dspMcd, span);
            }
            return;
        case 0xA0:
        case 0xE0:
            PutCount(r, f & 7);
            for (int i = 0; i < count; ++i) {
                if (!telegyr::ReadOctets(r, 2, w, span)) return;
                // The point number has seven bits from three places: four in the record, two from
                // high and bit 6 of the function octet, which is what separates 0xA0 from 0xE0.
                // With f = 0xE9 and w = 0x3452 the point is 5 + 16 + 64 = 85 and the raw value
                // 0x234.
                const LONG point = static_cast<LONG>((w >> 4) & 0xF) | (high << 4) | (f & 0x40);
                const ULONGLONG raw = ((w & 0xF) << 8) | ((w >> 8) & 0xFF);
                const bool isUnsigned = m_aiType == 5 || m_aiType == 7;
                // For the unsigned types the width comes from a setting, so it is clamped to 1 to
                // 64 bits before use.
                const CQorTypeData v(DecodeSignedValue(raw), isUnsigned ? std::clamp<LONG>(m_perAi, 1, 64) : 16,
                                     isUnsigned ? TD_UNSIGNED : TD_SIGNED);
                PutPoint(r, v, PT_AI, point, ET_ANALOG, m_dspAi, span);
            }
            return;
        case 0xC0:
            PutCount(r, f & 7);
            for (int i = 0; i < count; ++i) {
                if (!telegyr::ReadOctets(r, 2, w, span)) return;
                // These records carry no point number, so the position in the block, starting at
                // 0, serves as one.
                PutPoint(r, CQorTypeData(static_cast<LONGLONG>(DecodePulseRaw(w & 0xFFFF)), 16, TD_UNSIGNED), PT_PI, i,
                         ET_PULSE, m_dspPi, span);
            }
            return;
        default: break;
        }
        switch (f) {
        case 0x08: ReadField(r, 1, kTypeErrorCode); return;
        case 0x18: ReadField(r, 2, kTypeConfiguration); return;
        case 0x40:
        case 0x48: selectOrOperate(f); return;
        default: return;
        }
    }
    // Reached for requests alone, because every path through the answer branch returns.
    switch (f) {
    case 0x30:
    case 0x38: {
        ULONGLONG c = 0;
        if (!telegyr::ReadOctets(r, 1, c, span)) return;
        PointKey key;
        key.Set(PointKey::PointType, kTypeCount);
        r.octets.Insert(CQorTypeData(static_cast<LONGLONG>(c), 8, TD_UNSIGNED), key, ET_DATA, DSP_POSITIVE, span);
        r.message->SetParamValue(kParamCount, static_cast<LONG>(c));
        // The count octet is one less than the number of entries, hence the inclusive limit: c = 2
        // reads three. Unlike the answers, the full octet counts here, not three bits.
        for (ULONGLONG i = 0; i <= c; ++i) {
            ULONGLONG point = 0;
            int pointSpan = 0;
            if (!telegyr::ReadOctets(r, 1, point, pointSpan)) return;
            if (f == 0x30) {
                if (!telegyr::ReadOctets(r, 1, w, span)) return;
                // Passing pointSpan, the span of the point octet, makes the field cover that octet
                // as well as the value after it.
                PutPoint(r, CQorTypeData(static_cast<LONGLONG>(w), 8, TD_UNSIGNED), PT_DEADBAND,
                         static_cast<LONG>(point), ET_DEADBAND, DSP_DECIMAL, pointSpan);
            } else {
                if (!telegyr::ReadOctets(r, 2, w, span)) return;
                LONGLONG v = static_cast<LONGLONG>(w & 0xFFF);
                // Extends the sign of a 12-bit value: 0xFFF becomes -1 and 0x800 becomes -2048,
                // while 0x7FF stays 2047.
                if (v & 0x800) v -= 0x1000;
                PutPoint(r, CQorTypeData(v, 12, TD_SIGNED), PT_AO, static_cast<LONG>(point), ET_ANALOG_CTL, DSP_DECIMAL,
                         pointSpan);
            }
        }
        return;
    }
    case 0x40:
    case 0x48: selectOrOperate(f); return;
    case 0x50: ReadField(r, 1, kTypeBias); return;
    case 0x58: {
        ULONGLONG t = 0;
        if (!telegyr::ReadOctets(r, 8, t, span)) return;
        PutPoint(r, TimeValue(t), PT_POINT, NOT_SET, ET_DATETIME, DSP_DEFAULT, span);
        return;
    }
    default: return;
    }
}

// ---- matching ----------------------------------------------------------------------------------------

DWORD CProtocolAsynchTG6500::StationParameters() { return 1u << kParamRtu; }

// Takes the first exchange that agrees in direction, station and blocks flag, and for a request
// with blocks also in its function. On success elementIndex is set past the elements of that
// direction; null means that no template fits. Matching a request also records it for the answer,
// so calls must follow the order of the frames.
CKTExchange* CProtocolAsynchTG6500::FindMatchingExchange(const CKTMessage& message, int channel, BYTE address,
                                                         CKTExchange* pending, int& elementIndex) {
    const ExchangeList* list = GetExchangeList();
    if (!list) return nullptr;
    auto answerStart = [&](CKTExchange* e) {
        const int partStart = e->FindElementByFlags(0, channel, FALSE);
        return e->DirectionRange(partStart, channel, true).end;
    };
    for (CKTExchange* e : *list) {
        if (!e || e->GetElementCount() == 0) continue;
        if (e->FindElementByFlags(0, channel, FALSE) < 0) continue;
        // With bit 0 of m_openParameters set, the station is left out of the comparison and
        // templates of other RTUs may match.
        if (!(m_openParameters & 1u)) {
            bool carried = false;
            for (const CKTExchangeElement& el : e->GetElements())
                if (el.GetType() == ET_CONSTANT && el.HasValueBit(kParamRtu)) carried = true;
            LONG rtu = carried ? e->GetValueAt(kParamRtu)
                               : (e->GetElementCount() > 1 ? static_cast<LONG>(e->GetElement(1).GetValueWord() & 0x3F)
                                                           : NOT_SET);
            if (rtu == NOT_SET) rtu = ValueAt(m_specialDefaults, kParamRtu);
            // An exchange whose RTU is still unknown here matches any station. Both sides are
            // masked, as the flags share the octet.
            if (rtu != NOT_SET && (rtu & 0x3F) != (address & 0x3F)) continue;
        }
        if ((e->GetElement(0).GetValueWord() & kBlocksFollow) != (address & kBlocksFollow)) continue;
        const int rtu = address & 0x3F;
        // Remembers a request only if its exchange also has elements in the answer direction; one
        // that expects no answer would otherwise be paired with an unrelated frame.
        auto requestRead = [&] {
            if (e->FindElementByFlags(0, 1, FALSE) < 0) return;
            m_requestOfRtu[rtu] = e;
            m_lastRead = e;
            m_lastReadRtu = rtu;
        };
        // Without blocks there is no function to compare, so the first exchange of the station
        // with the same flag is taken.
        if (!(address & kBlocksFollow)) {
            elementIndex = answerStart(e);
            if (channel == 0) requestRead();
            return e;
        }
        if (channel == 0) {
            CQorTypeData f;
            // Index 2 is the first block's function octet, after the RTU number and the length.
            // Later blocks take no part in the choice.
            if (!message.GetValueData(2, f) || e->GetElementCount() < 3 ||
                (e->GetElement(2).GetValueWord() & 0xFF) != (f.GetValue() & 0xFF))
                continue;
            elementIndex = answerStart(e);
            requestRead();
            return e;
        }
        // An answer with blocks belongs to the request it answers.
        CKTExchange* answered = AnsweredRequest(rtu, pending);
        // The loop's own template only shows that the station and flag are known. The exchange
        // returned is the one the answer belongs to, provided it has elements in this direction.
        if (answered && answered->FindElementByFlags(0, channel, FALSE) >= 0) {
            elementIndex = answerStart(answered);
            return answered;
        }
    }
    return nullptr;
}

// Finds the request that an RTU's answer belongs to when requests to several RTUs overlap. After
// requests to RTU 3 and then 5, pending is that of 5; an answer from 3 then gets the exchange
// stored for 3. In other cases pending is returned unchanged. The stored entry is removed, so it
// serves one answer.
CKTExchange* CProtocolAsynchTG6500::AnsweredRequest(int rtu, CKTExchange* pending) {
    CKTExchange* own = nullptr;
    if (const auto it = m_requestOfRtu.find(rtu); it != m_requestOfRtu.end()) {
        own = it->second;
        m_requestOfRtu.erase(it);
    }
    const bool elsewhere = pending && pending == m_lastRead && m_lastReadRtu != rtu;
    const ExchangeList* list = GetExchangeList();
    // The stored pointer is not owned and the list may have changed since, so it is compared with
    // the list's entries before it is handed out.
    if (!elsewhere || !own || !list) return pending;
    // Still a template of the list.
    return std::find(list->begin(), list->end(), own) != list->end() ? own : pending;
}

// ---- encoding -------------------------------------------------------------------------------------

void CProtocolAsynchTG6500::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                            int componentNumber, CKTComponent& component) {
    CProtocolAsynch::AdjustComponent(direction, elementNumber, element, componentNumber, component);
    // Asking AdjustsComponent keeps the two methods in step: the change is made for exactly the
    // components reported as changed.
    if (!AdjustsComponent(direction, elementNumber, element, componentNumber)) return;
    component.m_wordsPer = 1;
    // In answers the count shares the function octet, so it may fill three bits at no shift. In
    // requests it has an octet to itself and is left alone.
    component.m_mask = 7;
    component.m_shift = {0};
}

bool CProtocolAsynchTG6500::AdjustsComponent(int, int, const CKTExchangeElement& element, int componentNumber) {
    return componentNumber == kParamCount && element.GetFlags() == DIRC_TO_MASTER;
}

int CProtocolAsynchTG6500::WriteLengthField(WordList& words, int length, int functionCode, int prefixWords,
                                            CKTExchange& exchange, const ValueList& values, ComponentList& components,
                                            const ValueList& specialValues, int direction) {
    // The word after the prefix is the address octet. With its blocks flag clear, or with no such
    // word yet, no length octet is written and 0 is returned, which matches what DecodeFrame
    // expects.
    if (prefixWords < 0 || static_cast<size_t>(prefixWords) >= words.size() ||
        !(static_cast<DWORD>(words[static_cast<size_t>(prefixWords)]) & kBlocksFollow))
        return 0;
    return CProtocolAsynch::WriteLengthField(words, length, functionCode, prefixWords, exchange, values, components,
                                             specialValues, direction);
}

int CProtocolAsynchTG6500::GetFramePrefix(int, DWORD& character) {
    // The prefix opens a new frame, so the point numbering of EncodeComponentValue restarts here.
    // Without this, numbers would run on from the previous request.
    m_requestPoints = 0;
    character = kSync;
    return 1;
}

DWORD CProtocolAsynchTG6500::EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask,
                                                  int format) {
    // Repeated point components of one request get consecutive numbers: with a start of 4 they are
    // sent as 4, 5 and 6. The count goes up with every call for this component, so an extra call
    // would skip a point.
    if (direction == DIRC_TO_RTU && component == m_pointSpcl - 1) value += m_requestPoints++;
    return CProtocolAsynch::EncodeComponentValue(direction, component, value, mask, format);
}

int CProtocolAsynchTG6500::GetPointCount(int, const CKTExchange& exchange, const CKTExchangeElement& element, int, int,
                                         const ValueList&, const ComponentList&, const ValueList&) {
    const int type = element.GetType();
    if (type != ET_PULSE && type != ET_XANALOG && type != ET_REPEAT && type != ET_XMCD && type != ET_SOE) return 0;
    if (!CarriesCount(exchange)) return 0;
    LONG count = exchange.GetValueAt(kParamCount);
    if (count == NOT_SET) count = ValueAt(m_specialDefaults, kParamCount);
    if (count == NOT_SET) count = 0;
    // A count of 3 gives four points and an unset count gives one. Larger values wrap as they do
    // on the line: 9 keeps 1 and gives two points.
    return static_cast<int>((count & 7) + 1);  // the function octet holds three bits of it
}

int CProtocolAsynchTG6500::CurrentPointNumber(const CKTExchangeElement&, int) { return 0; }

UINT CProtocolAsynchTG6500::EncodeConstant(ElementEncodeArgs& a) {
    if (a.element && a.elementNumber == 0 && a.element->GetFlags() == DIRC_TO_RTU &&
        a.element->HasValueBit(kParamRtu)) {
        // The alternate bit is cleared before it is decided anew, so a bit already in the template
        // has no influence. One forced error sets it whatever the toggle says, the other leaves it
        // clear, and otherwise the toggle decides.
        DWORD octet = static_cast<DWORD>(a.elementValue) & ~kAlternate;
        if (IsErrorForced(8, FALSE, 10))
            octet |= kAlternate;
        else if (!IsErrorForced(16, FALSE, 10) && m_toggle.Bit())
            octet |= kAlternate;
        a.elementValue = static_cast<LONG>(octet);
    }
    return CProtocolAsynch::EncodeConstant(a);
}

// Gives the start point for the exception encoders. Missing lists are replaced by empty ones and
// an unset parameter counts as 0, so numbering then begins at point 0.
LONG CProtocolAsynchTG6500::PointParameter(const ElementEncodeArgs& a) {
    static const ValueList kNone;
    int maskBits = 0;
    const LONG v =
        GetParamValue(m_pointSpcl - 1, a.values ? *a.values : kNone, a.components ? *a.components : ComponentList(),
                      a.specialValues ? *a.specialValues : kNone, maskBits);
    return v == NOT_SET ? 0 : v;
}

// The reverse of the analog record in ReadBlock: point 5 with value 0x234 becomes 0x3452. Only
// four bits of the point fit here; the higher ones belong to the function octet.
UINT CProtocolAsynchTG6500::EncodeAnalogException(ElementEncodeArgs& a) {
    const ULONGLONG point = static_cast<ULONGLONG>(PointParameter(a) + m_analogCount) & 0xF;
    const ULONGLONG value = EncodeSignedValue(a.elementValue);
    const ULONGLONG field = (point << 4) | ((value >> 8) & 0xF) | ((value & 0xFF) << 8);
    const UINT status = PutField(a, 16, field);
    // The count moves on only at call number 0 and after a field was put, so further calls for the
    // same element and failed ones do not skip a point.
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

// Packs the state into bit 7 above a six-bit point: point 5 in state 1 is sent as 0x85. Point bits
// above the sixth are cut off, as they travel in the function octet.
UINT CProtocolAsynchTG6500::EncodeSoeException(ElementEncodeArgs& a) {
    const ULONGLONG point = static_cast<ULONGLONG>(PointParameter(a) + m_digitalCount) & 0x3F;
    const UINT status = PutField(a, 8, point | ((static_cast<ULONGLONG>(a.elementValue) & 1) << 7));
    if (a.callNumber == 0 && status != 0) ++m_digitalCount;
    return status;
}

UINT CProtocolAsynchTG6500::EncodeMcdException(ElementEncodeArgs& a) {
    const ULONGLONG point = static_cast<ULONGLONG>(PointParameter(a) + m_mcdCount) & 0x3F;
    // The change bit is taken from bit 0 of the element's match mask, not from its value. With
    // mask 1, value 1 and point 5 the octet is 0xC5.
    const ULONGLONG change = a.element ? (a.element->GetMatchMask() & 1u) : 0u;
    const UINT status = PutField(a, 8, point | (change << 6) | ((static_cast<ULONGLONG>(a.elementValue) & 1) << 7));
    if (a.callNumber == 0 && status != 0) ++m_mcdCount;
    return status;
}

// Sends the value parameter rather than the element's own value, with 0 when it is unset. A value
// of -1 goes out as 0xFFFF, and ReadBlock gets -1 back from the low 12 bits.
UINT CProtocolAsynchTG6500::EncodeAnalogControl(ElementEncodeArgs& a) {
    static const ValueList kNone;
    int maskBits = 0;
    LONG value =
        GetParamValue(kParamValue, a.values ? *a.values : kNone, a.components ? *a.components : ComponentList(),
                      a.specialValues ? *a.specialValues : kNone, maskBits);
    if (value == NOT_SET) value = 0;
    const UINT status = PutField(a, 16, static_cast<ULONGLONG>(static_cast<DWORD>(value)) & 0xFFFF);
    if (a.callNumber == 0 && status != 0) ++m_analogCount;
    return status;
}

// The element's value is ignored: the octets carry the RTU clock at the moment of encoding.
UINT CProtocolAsynchTG6500::EncodeDateTime(ElementEncodeArgs& a) { return PutField(a, 64, ClockField()); }

// ---- groups and texts ------------------------------------------------------------------------------

CaptionMap CProtocolAsynchTG6500::GetGroupNames() { return m_groups; }

CString CProtocolAsynchTG6500::GroupName(int groupCode) { return CaptionOf(m_groups, groupCode); }

LONG CProtocolAsynchTG6500::GroupFromName(const CString& name) { return CodeOfCaption(m_groups, name); }

void CProtocolAsynchTG6500::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    if (key.Get(PointKey::PointType) != PT_DO || !value.HasAttribute1()) return;
    const int n = static_cast<int>(value.GetAttribute1());
    // The interval counts quarter seconds less one, so 0 shows 0.25 and 3 shows 1.
    text.Format("%s %d (%g %s)", m_interval.c_str(), n, (n + 1) * 0.25, m_secs.c_str());
}

FieldLayout CProtocolAsynchTG6500::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout result = CProtocolAsynch::FormatConstant(text, f);
    // Attribute 2 is set by DecodeFrame on the address field; a first constant without it gets no
    // flag text.
    if (f.valueIndex == 0 && f.value.HasAttribute2())
        text += m_captions.separator + "[" +
                m_addressFlags.Format(static_cast<DWORD>(f.value.GetAttribute2()) & 0xC0, ':') + "]";
    return result;
}

FieldLayout CProtocolAsynchTG6500::FormatData(CString& text, const FieldFormatArgs& f) {
    const LONG type = f.key.Get(PointKey::PointType);
    const int v = static_cast<int>(f.value.GetValue() & 0xFFFF);
    switch (type) {
    case kTypeFunction: {
        const bool response = f.message && f.message->GetChannel() == 1;
        // Answers show the class, not the octet received: 0x63 is printed as 60, and its low bits
        // appear in part through the separate count field. Without a message the request names are
        // used.
        const int code = response ? ResponseClass(v & 0xFF) : (v & 0xFF);
        const CaptionMap& names = response ? m_responseFunctions : m_requestFunctions;
        const auto it = names.find(code);
        text.Format("%s %02X <%s>", m_function.c_str(), code, (it == names.end() ? m_unknown : it->second).c_str());
        return FieldLayout::NewLine;
    }
    // Prints the count as carried on the line, so a block with four records shows 3.
    case kTypeCount: text.Format("%s %d", m_count.c_str(), v); return FieldLayout::None;
    case kTypeFeedback: text.Format("%s %d", m_feedback.c_str(), v); return FieldLayout::None;
    case kTypeBias: text.Format("%s %d", m_bias.c_str(), v); return FieldLayout::None;
    case kTypeErrorCode: text.Format("%s %d", m_errorCode.c_str(), v); return FieldLayout::None;
    case kTypeConfiguration: text.Format("%s %d", m_configuration.c_str(), v); return FieldLayout::None;
    default: return CProtocolAsynch::FormatData(text, f);
    }
}
