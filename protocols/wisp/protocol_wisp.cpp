#include "protocols/wisp/protocol_wisp.h"

#include <algorithm>
#include <bit>

#include "core/exchange.h"
#include "core/message.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/wisp/master_wisp.h"
#include "protocols/wisp/rtu_sim_wisp.h"
#include "protocols/wisp/wisp_strings.h"

namespace {

CKTProtoFactory<CProtocolAsynchWisp, protocol_id::kWisp> s_wispFactory;
CKTProtoFactory<CProtocolAsynchWispX, protocol_id::kWispExtended> s_wispXFactory;

using namespace wisp_strings;
using W = CProtocolAsynchWisp;

constexpr DWORD kCharacterErrors = CEF_PARITY | CEF_FRAMING;

const CaptionPair kClassNames[] = {
    {0x00, kNotification}, {0x40, kRequest}, {0x80, kClassUnknown}, {0xC0, kReply}, {0, 0}};
const CaptionPair kQualityNames[] = {
    {0x00, kValid}, {0x40, kFailed}, {0x80, kInvalid}, {0xC0, kQualityUnknown}, {0, 0}};
const int kTasks[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                      26, 27, 28, 29, 30, 31, 33, 35, 36, 38, 39, 40, 41, 42, 43, 44, 45, 49, 50, 51, 52, 55};

// The caption index (into m_captions) of each data field; -1: no caption.
int FieldCaptionIndex(int field) {
    switch (field) {
    case W::kFieldMdu: return 0;
    case W::kFieldRate: return 2;
    case W::kFieldJitter: return 3;
    case W::kFieldPriority: return 4;
    case W::kFieldAverage: return 5;
    case W::kFieldCode: return 6;
    case W::kFieldMin:
    case W::kFieldPlcMin: return 7;
    case W::kFieldMax:
    case W::kFieldPlcMax: return 8;
    case W::kFieldOption16:
    case W::kFieldOption: return 9;
    case W::kFieldQuality: return 10;
    case W::kFieldType: return 11;
    case W::kFieldInnerLow: return 12;
    case W::kFieldOuterLow: return 13;
    case W::kFieldHigh: return 14;
    case W::kFieldDeadband: return 15;
    case W::kFieldStatus: return 16;
    case W::kFieldBits: return 17;
    case W::kFieldStates: return 18;
    case W::kFieldOutput: return 19;
    case W::kFieldFreeze: return 20;
    case W::kFieldAction: return 21;
    case W::kFieldRxTime: return 22;
    case W::kFieldTxTime: return 23;
    case W::kFieldFlag: return 24;
    case W::kFieldDelta: return 25;
    case W::kFieldSize: return 26;
    case W::kFieldAddress: return 27;
    case W::kFieldPort: return 28;
    case W::kFieldCurrent: return 29;
    case W::kFieldNew: return 30;
    case W::kFieldStage: return 31;
    default: return -1;
    }
}

bool IsShort(DWORD start) { return start == W::kShortReset || start == W::kShortPoll; }
bool IsLong(DWORD start) { return start == W::kLong || start == W::kLongBroadcast; }
bool NeedsEscape(DWORD octet) { return octet == W::kEscape || (octet >= 0x84 && octet <= 0x87); }

// The first stored character, without taking it.
bool PeekFirst(CProtocol& p, const CQorBitArray& records, ReceivedWord& word) {
    int index = 0;
    do {
        word = ReceivedWord{};
        if (!p.ReadWordAt(records, index, word)) return false;
    } while (!word.valid);
    return true;
}

// A time of day from the line (tenths of a millisecond since midnight) on
// today's date; false when it is no time of day.
bool TimeOfDayStamp(ULONGLONG tenths, CQorDateTime& out) {
    if (tenths >= 864000000ull) return false;
    SYSTEMTIME today;
    GetLocalTime(&today);
    const ULONGLONG ms = tenths / 10;
    LineDateFields f;
    f.year = today.wYear;
    f.month = today.wMonth;
    f.day = today.wDay;
    f.hour = static_cast<int>(ms / 3600000);
    f.minute = static_cast<int>(ms / 60000 % 60);
    f.second = static_cast<int>(ms / 1000 % 60);
    f.millisecond = static_cast<int>(ms % 1000);
    return BuildLineDate(f, out);
}

}  // namespace

// ---- construction -------------------------------------------------------------------------

CProtocolAsynchWisp::CProtocolAsynchWisp() {
    m_security = std::make_unique<CSecurityCRC16>();
    LoadCaptions();
}

CProtocolAsynchWisp::CProtocolAsynchWisp(const CProtocolAsynchWisp& other)
    : CProtocolAsynch(other), m_extendedHeader(other.m_extendedHeader), m_sequenceChannel(other.m_sequenceChannel) {
    LoadCaptions();
}

CProtocolAsynchWisp& CProtocolAsynchWisp::operator=(const CProtocolAsynchWisp& other) {
    if (this == &other) return *this;
    CProtocolAsynch::operator=(other);
    m_sequenceBits = other.m_sequenceBits;
    m_sequenceSync = other.m_sequenceSync;
    m_sequenceChannel = other.m_sequenceChannel;
    return *this;
}

CProtocolAsynchWisp::~CProtocolAsynchWisp() = default;

CProtocolAsynchWispX::CProtocolAsynchWispX() { m_extendedHeader = 1; }

void CProtocolAsynchWisp::LoadCaptions() {
    for (int i = 0; i < 32; ++i) m_captions[i] = CStringTable::Load(kMdu + static_cast<UINT>(i));
    m_checkCaption = CStringTable::Load(kCrc);
    m_addressFlags = CQorCStringArray();
    m_addressFlags.SetField(0, kSequenceS, 0x80, FM_NUMBER);
    m_addressFlags.SetField(1, kSequenceD, 0x40, FM_NUMBER);
    m_analogStatusFlags = CQorCStringArray();
    m_analogStatusFlags.SetField(0, kManual, 0x2000, FM_FLAG);
    m_analogStatusFlags.SetField(1, kDisabled, 0x4000, FM_FLAG);
    m_analogStatusFlags.SetField(2, kOverrange, 0x8000, FM_FLAG);
    m_classNames.clear();
    LoadCaptionMap(m_classNames, kClassNames);
    m_qualityNames.clear();
    LoadCaptionMap(m_qualityNames, kQualityNames);
    m_taskNames.clear();
    for (int task : kTasks) m_taskNames[task] = CStringTable::Load(kTaskBase + static_cast<UINT>(task));
}

std::unique_ptr<CKTRTUSim> CProtocolAsynchWisp::CreateRtuSim(const RunnerArgs& args) {
    return std::make_unique<CKTRtuSimWisp>(*this, args);
}

std::unique_ptr<CKTMasterSim> CProtocolAsynchWisp::CreateMasterSim(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSimWisp>(*this, args);
}

std::unique_ptr<CKTMasterSend> CProtocolAsynchWisp::CreateMasterSend(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSendWisp>(*this, args);
}

std::unique_ptr<CKTMasterControl> CProtocolAsynchWisp::CreateMasterControl(const RunnerArgs& args) {
    return std::make_unique<CKTMasterControlWisp>(*this, args);
}

CString CProtocolAsynchWisp::CheckCodeName() { return m_checkCaption; }

DWORD CProtocolAsynchWisp::HeaderValue(const CKTExchange& exchange, int n) const {
    const int at = n + 3 + (m_extendedHeader ? 1 : 0);
    if (at < 0 || at >= exchange.GetElementCount()) return 0xFFFFFFFF;
    return exchange.GetElement(at).GetValueWord();
}

int CProtocolAsynchWisp::LongHeaderOctets(DWORD start, int direction) const {
    const bool wide = start == kLongBroadcast && direction == 0;
    const int address = wide ? 8 : (m_extendedHeader ? 2 : 1);
    const int extra = wide && m_extendedHeader ? 1 : 0;
    return 1 + extra + address + 1;
}

// ---- receiving ----------------------------------------------------------------------------

FrameStatus CProtocolAsynchWisp::CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges, ComponentList&,
                                            int&, CKTExchange*& exchange, int& elementIndex, int& length) {
    if (exchanges) SetExchangeList(exchanges);
    exchange = nullptr;
    elementIndex = 0;
    ReceivedWord first;
    if (!PeekFirst(*this, records, first)) {
        length = 1;
        return FS_MORE_DATA;
    }
    if (first.errorFlags & kCharacterErrors) return FS_UNKNOWN;
    const DWORD start = first.word & 0xFF;
    return IsShort(start) || IsLong(start) ? FS_COMPLETE : FS_UNKNOWN;
}

FrameStatus CProtocolAsynchWisp::ReadOctet(FrameRead& read, ULONGLONG& value) {
    value = 0;
    WordList raw;
    int unbounded = INT_MAX;
    ULONGLONG c = 0;
    FrameStatus status = ReadCharValue(read.records, read.wordIndex, read.message, raw, read.errorFlags, unbounded, c);
    if (status == FS_UNKNOWN) return FS_UNKNOWN;
    if ((c & 0xFF) == kEscape) {
        ULONGLONG next = 0;
        const FrameStatus second =
            ReadCharValue(read.records, read.wordIndex, read.message, raw, read.errorFlags, unbounded, next);
        if (second == FS_UNKNOWN) return FS_UNKNOWN;
        if (second == FS_ERROR) status = FS_ERROR;
        c = next ^ kEscape;
    }
    value = c & 0xFF;
    read.words.push_back(static_cast<INT>(value));
    --read.remaining;
    return status;
}

FrameStatus CProtocolAsynchWisp::ReadOctets(FrameRead& read, int n, ULONGLONG& value) {
    value = 0;
    n = std::clamp(n, 0, 8);
    if (read.remaining < n) {
        // The field runs past the MDU octets L announced.
        read.errorFlags |= CEF_INCOMPLETE;
        return FS_ERROR;
    }
    FrameStatus result = FS_COMPLETE;
    for (int i = 0; i < n; ++i) {
        ULONGLONG octet = 0;
        const FrameStatus status = ReadOctet(read, octet);
        if (status == FS_UNKNOWN) return FS_UNKNOWN;
        if (status == FS_ERROR) result = FS_ERROR;
        value |= octet << (8 * i);
    }
    return result;
}

void CProtocolAsynchWisp::AddValue(FrameRead& read, int firstSpan, const CQorTypeData& value, const PointKey& key,
                                   int kind, int format) {
    const int spans = static_cast<int>(read.message.GetSpanCount()) - firstSpan;
    read.message.InsertValue(read.message.GetValueCount(), value, key, kind, format, firstSpan, spans, FALSE);
}

FrameStatus CProtocolAsynchWisp::ReadHeader(FrameRead& read, int octets, int parameter, int format, ULONGLONG& out) {
    const int firstSpan = static_cast<int>(read.message.GetSpanCount());
    const FrameStatus status = ReadOctets(read, octets, out);
    if (status == FS_UNKNOWN || read.errorFlags & CEF_INCOMPLETE) return status;
    PointKey key;
    if (parameter >= 0 && parameter < 32) key.Set(PointKey::PointNumber, static_cast<int>(1u << parameter));
    AddValue(read, firstSpan, CQorTypeData(static_cast<LONGLONG>(out), 8 * octets, TD_UNSIGNED), key,
             parameter >= 0 ? ET_CONSTANT : ET_DATA, format);
    if (parameter >= 0) read.message.SetParamValue(static_cast<UINT>(parameter), static_cast<LONG>(out));
    return status;
}

FrameStatus CProtocolAsynchWisp::ReadField(FrameRead& read, int field, int octets, ULONGLONG& out) {
    const int firstSpan = static_cast<int>(read.message.GetSpanCount());
    const FrameStatus status = ReadOctets(read, octets, out);
    if (status == FS_UNKNOWN || read.errorFlags & CEF_INCOMPLETE) return status;
    PointKey key = read.key;
    key.Set(PointKey::PointType, kFieldBase + field);
    AddValue(read, firstSpan, CQorTypeData(static_cast<LONGLONG>(out), 8 * octets, TD_UNSIGNED), key, ET_DATA,
             DSP_POSITIVE);
    return status;
}

FrameStatus CProtocolAsynchWisp::ReadRaw(FrameRead& read, int octets) {
    FrameStatus result = FS_COMPLETE;
    for (int i = 0; i < octets; ++i) {
        const int firstSpan = static_cast<int>(read.message.GetSpanCount());
        ULONGLONG octet = 0;
        const FrameStatus status = ReadOctets(read, 1, octet);
        if (status == FS_UNKNOWN || read.errorFlags & CEF_INCOMPLETE) return status;
        if (status == FS_ERROR) result = FS_ERROR;
        AddValue(read, firstSpan, CQorTypeData(static_cast<LONGLONG>(octet), 8, TD_UNSIGNED), PointKey(), ET_DATA,
                 DSP_HEX);
    }
    return result;
}

FrameStatus CProtocolAsynchWisp::ReadPointGroup(FrameRead& read, ULONGLONG& g) {
    const FrameStatus status = ReadHeader(read, 1, kParamGroup, DSP_POSITIVE, g);
    read.key.Set(PointKey::GroupNumber, static_cast<int>(g & 0x3F));
    return status;
}

FrameStatus CProtocolAsynchWisp::ReadPointMask(FrameRead& read, ULONGLONG& m) {
    return ReadHeader(read, 2, kParamMask, DSP_HEX, m);
}

FrameStatus CProtocolAsynchWisp::ReadPointNumber(FrameRead& read, ULONGLONG& p) {
    return ReadHeader(read, 1, kParamPoint, DSP_POSITIVE, p);
}

FrameStatus CProtocolAsynchWisp::ReadTimeOfDay(FrameRead& read, int field) {
    const int firstSpan = static_cast<int>(read.message.GetSpanCount());
    ULONGLONG tenths = 0;
    const FrameStatus status = ReadOctets(read, 4, tenths);
    if (status == FS_UNKNOWN || read.errorFlags & CEF_INCOMPLETE) return status;
    CQorTypeData value(static_cast<LONGLONG>(tenths), 32, TD_UNSIGNED);
    CQorDateTime stamp;
    if (TimeOfDayStamp(tenths, stamp)) value.SetTimeStamp(stamp, 2);
    PointKey key = read.key;
    key.Set(PointKey::PointType, kFieldBase + field);
    AddValue(read, firstSpan, value, key, ET_DATA, DSP_POSITIVE);
    return status;
}

FrameStatus CProtocolAsynchWisp::ReadDateTime(FrameRead& read, bool& zero) {
    const int firstSpan = static_cast<int>(read.message.GetSpanCount());
    ULONGLONG tenths = 0, date = 0;
    FrameStatus status = ReadOctets(read, 4, tenths);
    if (status == FS_UNKNOWN || read.errorFlags & CEF_INCOMPLETE) return status;
    const FrameStatus second = ReadOctets(read, 3, date);
    if (second == FS_UNKNOWN || read.errorFlags & CEF_INCOMPLETE) return second;
    if (second == FS_ERROR) status = FS_ERROR;
    zero = tenths == 0 && date == 0;
    CQorTypeData value(static_cast<LONGLONG>(date << 32 | tenths), 56, TD_UNSIGNED);
    if (!zero && tenths < 864000000ull) {
        const int yy = static_cast<int>((date >> 16) & 0xFF);
        const ULONGLONG ms = tenths / 10;
        LineDateFields f;
        f.year = yy < 50 ? 2000 + yy : 1900 + yy;
        f.month = static_cast<int>((date >> 8) & 0xFF);
        f.day = static_cast<int>(date & 0xFF);
        f.hour = static_cast<int>(ms / 3600000);
        f.minute = static_cast<int>(ms / 60000 % 60);
        f.second = static_cast<int>(ms / 1000 % 60);
        f.millisecond = static_cast<int>(ms % 1000);
        CQorDateTime stamp;
        if (BuildLineDate(f, stamp)) value.SetTimeStamp(stamp, 0);
    }
    PointKey key = read.key;
    key.Set(PointKey::PointType, PT_POINT);
    AddValue(read, firstSpan, value, key, ET_DATETIME, DSP_DEFAULT);
    return status;
}

FrameStatus CProtocolAsynchWisp::ReadAnalog(FrameRead& read, int pointType, LONG number, int kind, int format,
                                            bool withTime) {
    const int firstSpan = static_cast<int>(read.message.GetSpanCount());
    ULONGLONG word = 0;
    FrameStatus status = ReadOctets(read, 2, word);
    if (status == FS_UNKNOWN || read.errorFlags & CEF_INCOMPLETE) return status;
    CQorTypeData value(DecodeSignedValue(word & 0x1FFF), m_perAi, TD_SIGNED);
    value.SetAttribute2(static_cast<LONGLONG>(word));
    if (withTime) {
        ULONGLONG tenths = 0;
        const FrameStatus time = ReadOctets(read, 4, tenths);
        if (time == FS_UNKNOWN || read.errorFlags & CEF_INCOMPLETE) return time;
        if (time == FS_ERROR) status = FS_ERROR;
        CQorDateTime stamp;
        if (TimeOfDayStamp(tenths, stamp)) value.SetTimeStamp(stamp, 2);
    }
    PointKey key = read.key;
    key.Set(PointKey::PointType, pointType);
    key.Set(PointKey::PointNumber, number);
    AddValue(read, firstSpan, value, key, kind, format);
    return status;
}

FrameStatus CProtocolAsynchWisp::ReadCounter(FrameRead& read, int pointType, LONG number, int format) {
    const int firstSpan = static_cast<int>(read.message.GetSpanCount());
    ULONGLONG counter = 0;
    const FrameStatus status = ReadOctets(read, 4, counter);
    if (status == FS_UNKNOWN || read.errorFlags & CEF_INCOMPLETE) return status;
    PointKey key = read.key;
    key.Set(PointKey::PointType, pointType);
    key.Set(PointKey::PointNumber, number);
    AddValue(read, firstSpan, CQorTypeData(static_cast<LONGLONG>(counter), m_perPi, TD_UNSIGNED), key, ET_XPULSE,
             format);
    return status;
}

FrameStatus CProtocolAsynchWisp::ReadControl(FrameRead& read, bool complemented, bool digital, LONG point) {
    const int firstSpan = static_cast<int>(read.message.GetSpanCount());
    ULONGLONG raw = 0;
    const FrameStatus status = ReadOctets(read, 2, raw);
    if (status == FS_UNKNOWN || read.errorFlags & CEF_INCOMPLETE) return status;
    const ULONGLONG v = complemented ? (~raw & 0xFFFF) : raw;
    read.message.SetParamValue(kParamControl, static_cast<LONG>(static_cast<int16_t>(v)));
    PointKey key = read.key;
    key.Set(PointKey::PointType, digital ? PT_DO : PT_AO);
    key.Set(PointKey::PointNumber, point);
    AddValue(read, firstSpan, CQorTypeData(static_cast<int16_t>(v), 16, TD_SIGNED), key,
             digital ? ET_DIGITAL_CTL : ET_ANALOG_CTL, DSP_DEFAULT);
    return status;
}

FrameStatus CProtocolAsynchWisp::ReadChange(FrameRead& read, ULONGLONG g, bool withTime) {
    const int firstSpan = static_cast<int>(read.message.GetSpanCount());
    ULONGLONG v = 0;
    FrameStatus status = ReadOctets(read, 1, v);
    if (status == FS_UNKNOWN || read.errorFlags & CEF_INCOMPLETE) return status;
    const bool dual = (g & 0x40) != 0;
    const LONG number = static_cast<LONG>(((v >> 4) & 0xF) * 8 + (dual ? (v >> 2) & 3 : (v >> 1) & 7) + 1);
    CQorTypeData value(static_cast<LONGLONG>(dual ? v & 3 : v & 1), dual ? 2 : 1, TD_BITS);
    if (withTime) {
        ULONGLONG tenths = 0;
        const FrameStatus time = ReadOctets(read, 4, tenths);
        if (time == FS_UNKNOWN || read.errorFlags & CEF_INCOMPLETE) return time;
        if (time == FS_ERROR) status = FS_ERROR;
        CQorDateTime stamp;
        if (TimeOfDayStamp(tenths, stamp)) value.SetTimeStamp(stamp, 2);
    }
    PointKey key = read.key;
    key.Set(PointKey::PointType, PT_DI);
    key.Set(PointKey::PointNumber, number);
    AddValue(read, firstSpan, value, key, ET_XDIGITAL, DSP_DEFAULT);
    return status;
}

FrameStatus CProtocolAsynchWisp::DecodeMdus(FrameRead& read) {
    FrameStatus result = FS_COMPLETE;
    read.key = PointKey();
    // A point's RTU is the station of the frame it came in.
    if (read.station != NOT_SET) read.key.Set(PointKey::Rtu, static_cast<int>(read.station));
    const LONG group = read.message.GetParamValue(kParamGroup);
    if (group != NOT_SET) read.key.Set(PointKey::GroupNumber, static_cast<int>(group & 0x3F));
    bool first = true;
    while (read.remaining > 0) {
        const int firstSpan = static_cast<int>(read.message.GetSpanCount());
        ULONGLONG code = 0;
        const FrameStatus status = ReadOctets(read, 1, code);
        if (status == FS_UNKNOWN) return FS_UNKNOWN;
        if (status == FS_ERROR) result = FS_ERROR;
        PointKey key;
        key.Set(PointKey::PointType, kFieldBase + kFieldMdu);
        AddValue(read, firstSpan, CQorTypeData(static_cast<LONGLONG>(code), 8, TD_UNSIGNED), key, ET_DATA,
                 DSP_POSITIVE);
        if (first) read.message.SetCode(static_cast<int>(code));
        first = false;
        const FrameStatus mdu = DecodeMdu(read, static_cast<int>(code));
        if (mdu == FS_UNKNOWN) return FS_UNKNOWN;
        if (mdu == FS_ERROR || read.bad || (read.errorFlags & CEF_INCOMPLETE)) return FS_ERROR;
    }
    return result;
}

// The layouts of the MDU codes. Every reader appends its value and keeps the
// worst status; the walk stops at the first status other than complete that
// ends the frame (characters ran out, a field past L).
FrameStatus CProtocolAsynchWisp::DecodeMdu(FrameRead& read, int code) {
    FrameStatus worst = FS_COMPLETE;
    bool stop = false;
    // Each step: false ends the MDU (the frame ran out, or a field went past L).
    auto keep = [&](FrameStatus s) {
        if (s == FS_UNKNOWN) {
            worst = FS_UNKNOWN;
            stop = true;
            return false;
        }
        if (read.errorFlags & CEF_INCOMPLETE) {
            worst = FS_ERROR;
            stop = true;
            return false;
        }
        if (s == FS_ERROR) worst = FS_ERROR;
        return true;
    };
    ULONGLONG g = 0, m = 0, p = 0, v = 0;
    auto field = [&](int f, int n) { return keep(ReadField(read, f, n, v)); };
    auto group = [&] { return keep(ReadPointGroup(read, g)); };
    auto mask = [&] { return keep(ReadPointMask(read, m)); };
    auto number = [&] { return keep(ReadPointNumber(read, p)); };
    auto raw = [&](int n) { return keep(ReadRaw(read, n)); };
    auto sizeAndRaw = [&](int firstField) {
        ULONGLONG n = 0;
        if (!keep(ReadField(read, kFieldSize, 1, n))) return;
        if (n == 0) return;
        if (!field(firstField, 1)) return;
        raw(static_cast<int>(n) - 1);
    };
    auto dateTime = [&](bool* zeroOut) {
        bool zero = false;
        const bool ok = keep(ReadDateTime(read, zero));
        if (zeroOut) *zeroOut = zero;
        return ok;
    };
    // Points of the mask: the first value is flagged as the point value.
    auto perBit = [&](auto&& one, bool flagFirst) {
        bool firstBit = true;
        for (int i = 0; i < 16 && !stop; ++i) {
            if (!(m & (1u << i))) continue;
            const int format = (flagFirst && firstBit) ? static_cast<int>(kDisplayPointValue) : 0;
            firstBit = false;
            if (!one(i, format)) return;
        }
    };
    auto analogs = [&](int type, int kind, LONG first, bool flagFirst, bool withTime = false) {
        perBit([&](int i, int format) { return keep(ReadAnalog(read, type, first + i, kind, format, withTime)); },
               flagFirst);
    };
    auto controlBlock = [&](bool complemented, bool digital) {
        if (!group() || !field(kFieldType, 1) || !number()) return;
        keep(ReadControl(read, complemented, digital, static_cast<LONG>(p)));
    };
    // Select reply, execute request: the value is plain, the MDU may end
    // after the type or the point.
    auto controlAnswer = [&](bool digital) {
        if (!group() || !field(kFieldType, 1) || (g & 0x80) || !number() || (g & 0x40)) return;
        keep(ReadControl(read, false, digital, static_cast<LONG>(p)));
    };
    auto controlCode = [&] {
        if (!group() || !field(kFieldType, 1) || (g & 0x80) || !number() || (g & 0x40)) return;
        if (keep(ReadField(read, kFieldCode, 1, v))) read.message.SetParamValue(kParamControl, static_cast<LONG>(v));
    };
    auto twoBlocks = [&](bool digital) {
        for (int block = 0; block < 2 && !stop; ++block) {
            const int from = static_cast<int>(read.words.size());
            if (block == 1) {
                // The second block repeats the MDU octet.
                if (!field(kFieldMdu, 1)) return;
            }
            const int blockStart = block == 0 ? from - 1 : from;
            if (!group() || !field(kFieldType, 1) || !number()) return;
            if (!keep(ReadControl(read, block == 0, digital, static_cast<LONG>(p)))) return;
            // Each block closes with a CRC over it from its MDU octet,
            // escaped as the block's octets are.
            DWORD expected = 0;
            const bool computed = ComputeCheckCode(read.words, std::max(blockStart, 0), 1, expected);
            const int firstSpan = static_cast<int>(read.message.GetSpanCount());
            ULONGLONG received = 0;
            if (!keep(ReadOctets(read, 2, received))) return;
            const bool mismatch = !computed || (received & 0xFFFF) != (expected & 0xFFFF);
            if (mismatch) read.errorFlags |= CEF_CHECK_CODE;
            AddValue(read, firstSpan, CQorTypeData(static_cast<LONGLONG>(received), 16, TD_UNSIGNED), PointKey(),
                     ET_DATA, DSP_HEX);
            if (mismatch) worst = FS_ERROR;
        }
    };

    switch (code) {
    case 65:
    case 66:
    case 193:
    case 194:
    case 195:
    case 68:
    case 201: break;
    case 67: field(kFieldAction, 1); break;
    case 196:
        // The receive time is a time of day, the transmit time a date and time.
        if (keep(ReadTimeOfDay(read, kFieldRxTime)) && dateTime(nullptr) && field(kFieldFlag, 1)) field(kFieldDelta, 4);
        break;
    case 69:
        if (dateTime(nullptr)) field(kFieldDelta, 4);
        break;
    case 197:
        if (dateTime(nullptr)) field(kFieldCode, 1);
        break;
    case 70:
    case 198: dateTime(nullptr); break;
    case 71:
    case 199: {
        ULONGLONG n = 0;
        if (keep(ReadField(read, kFieldSize, 1, n))) raw(static_cast<int>(n));
        break;
    }
    case 8:
    case 72:
    case 200: sizeAndRaw(kFieldCode); break;
    case 73: field(kFieldSize, 1); break;
    case 10:
    case 74:
    case 202: sizeAndRaw(kFieldAddress); break;
    case 75: field(kFieldPort, 1); break;
    case 203:
        if (field(kFieldPort, 1)) field(kFieldCode, 1);
        break;
    case 76:
    case 204: sizeAndRaw(kFieldPort); break;
    case 78:
        if (field(kFieldCurrent, 1) && dateTime(nullptr)) field(kFieldNew, 1);
        break;
    case 206:
    case 210:
    case 223:
    case 242: field(kFieldCode, 1); break;
    case 79:
    case 207: field(kFieldStage, 1); break;
    case 81:
        if (group() && mask() && field(kFieldRate, 1) && field(kFieldJitter, 1)) field(kFieldPriority, 1);
        break;
    case 209:
    case 225:
    case 237:
    case 241: group(); break;
    case 82: field(kFieldAverage, 1); break;
    case 83:
    case 84:
    case 85:
    case 86:
    case 94:
    case 100:
    case 115:
    case 116:
    case 211:
    case 243:
        if (group()) mask();
        break;
    case 20:
    case 212:
        if (!group() || (g & 0x80) || !mask() || (g & 0x40)) break;
        analogs(PT_AI, ET_XANALOG, m_firstAiPoint, true);
        break;
    case 213:
        if (!group() || (g & 0x80) || !mask()) break;
        perBit(
            [&](int i, int format) {
                return keep(ReadAnalog(read, kFieldBase + kFieldMin, m_firstAiPoint + i, ET_DATA, format, true)) &&
                       keep(ReadAnalog(read, kFieldBase + kFieldMax, m_firstAiPoint + i, ET_DATA, 0, true));
            },
            true);
        break;
    case 214:
        if (!group() || (g & 0x80) || !mask()) break;
        analogs(kFieldBase + kFieldRate2, ET_DATA, m_firstAiPoint, true);
        break;
    case 87:
    case 119:
        if (group() && mask()) dateTime(nullptr);
        break;
    case 215: {
        bool zero = false;
        if (!group() || (g & 0x80) || !mask() || !dateTime(&zero) || zero) break;
        perBit(
            [&](int i, int format) {
                if (!keep(ReadField(read, kFieldQuality, 1, v))) return false;
                return keep(ReadAnalog(read, kFieldBase + kFieldArchive, m_firstAiPoint + i, ET_DATA, format, false));
            },
            true);
        break;
    }
    case 24:
    case 216:
    case 221:
        if (group() && !(g & 0x80)) mask();
        break;
    case 88:
        if (!group() || !mask() || !field(kFieldOption16, 2)) break;
        analogs(kFieldBase + kFieldManual, ET_DATA, m_firstAiPoint, true);
        break;
    case 89: controlBlock(true, false); break;
    case 217:
    case 90: controlAnswer(false); break;
    case 218:
    case 27:
    case 219:
    case 234:
    case 43:
    case 235: controlCode(); break;
    case 91: twoBlocks(false); break;
    case 28:
    case 220:
        if (!group() || !mask() || (g & 0x40) || !field(kFieldType, 1) || (g & 0x80)) break;
        analogs(PT_AO, ET_ANALOG_CTL, m_firstCtlPoint, true);
        break;
    case 92:
        if (group() && mask()) field(kFieldType, 1);
        break;
    case 108:
        if (group()) field(kFieldType, 1);
        break;
    case 93:
        if (group() && mask() && field(kFieldInnerLow, 2) && field(kFieldHigh, 2) && field(kFieldDeadband, 1) &&
            field(kFieldOuterLow, 2) && field(kFieldHigh, 2))
            field(kFieldDeadband, 1);
        break;
    case 30:
    case 222: {
        if (!group() || (g & 0xC0) || !mask()) break;
        ULONGLONG status = 0;
        if (!keep(ReadField(read, kFieldStatus, 1, status))) break;
        keep(ReadAnalog(read, kFieldBase + kFieldAlarm, m_firstAiPoint, ET_DATA, 0, (status & 0x80) != 0));
        break;
    }
    case 95: {
        ULONGLONG t = 0;
        if (!keep(ReadField(read, kFieldType, 1, t))) break;
        if (t == 0) {
            raw(39);
            break;
        }
        if (group() && mask() && field(kFieldPlcMin, 1)) field(kFieldPlcMax, 1);
        break;
    }
    case 97:
    case 113:
        if (group() && mask()) field(kFieldPriority, 1);
        break;
    case 99:
    case 227:
        if (!group() || !mask()) break;
        perBit(
            [&](int i, int) {
                const int firstSpan = static_cast<int>(read.message.GetSpanCount());
                ULONGLONG octet = 0;
                if (!keep(ReadOctets(read, 1, octet))) return false;
                PointKey key = read.key;
                key.Set(PointKey::PointType, kFieldBase + kFieldIndication);
                key.Set(PointKey::PointNumber, m_firstDiPoint + 8 * i);
                AddValue(read, firstSpan, CQorTypeData(static_cast<LONGLONG>(octet), m_perDi, TD_BITS), key, ET_DATA,
                         0);
                return true;
            },
            false);
        break;
    case 36:
    case 228:
        if (!group() || (g & 0x80) || !mask() || (g & 0x40)) break;
        perBit(
            [&](int i, int) {
                const int firstSpan = static_cast<int>(read.message.GetSpanCount());
                ULONGLONG block = 0;
                if (!keep(ReadOctets(read, 2, block))) return false;
                const ULONGLONG mcd = (block & 0xFF) | ((block >> 8) & 0xFF) << 32;
                PointKey key = read.key;
                key.Set(PointKey::PointType, PT_DI);
                key.Set(PointKey::PointNumber, m_firstDiPoint + 8 * i);
                AddValue(read, firstSpan, CQorTypeData(static_cast<LONGLONG>(mcd), 16, TD_BITS), key, ET_MCD, 0);
                return true;
            },
            false);
        break;
    case 38:
        if (group()) keep(ReadChange(read, g, false));
        break;
    case 39:
        if (group()) keep(ReadChange(read, g, true));
        break;
    case 40:
    case 104:
    case 232:
        if (!group() || (g & 0x80) || !mask()) break;
        perBit([&](int, int) { return field(kFieldBits, 1) && field(kFieldOption, 1) && field(kFieldStates, 1); },
               false);
        break;
    case 105: controlBlock(true, true); break;
    case 233:
    case 106: controlAnswer(true); break;
    case 107: twoBlocks(true); break;
    case 44:
    case 236: {
        if (!group() || !field(kFieldType, 1) || (g & 0x80)) break;
        for (int k = 0; k < 2 && !stop; ++k) {
            const int firstSpan = static_cast<int>(read.message.GetSpanCount());
            ULONGLONG octet = 0;
            if (!keep(ReadOctets(read, 1, octet))) break;
            PointKey key = read.key;
            key.Set(PointKey::PointType, kFieldBase + kFieldOutputs);
            key.Set(PointKey::PointNumber, static_cast<LONG>((g & 0x3F) * 8) + (k == 0 ? -7 : 1));
            AddValue(read, firstSpan, CQorTypeData(static_cast<LONGLONG>(octet), 8, TD_BITS), key, ET_DATA, 0);
        }
        break;
    }
    case 109: {
        ULONGLONG output = 0;
        if (!group() || !keep(ReadField(read, kFieldOutput, 1, output)) || (output & 0x80)) break;
        const int n = (output & 0x7F) == 0 ? 8 : static_cast<int>(output & 0x7F);
        for (int k = 0; k < n && !stop; ++k)
            if (!field(kFieldLamp, 1)) break;
        break;
    }
    case 114: field(kFieldFreeze, 1); break;
    case 52:
    case 244:
        if (!group() || (g & 0x80) || !mask() || (g & 0x40)) break;
        perBit([&](int i, int format) { return keep(ReadCounter(read, PT_PI, m_firstPiPoint + i, format)); }, true);
        break;
    case 247: {
        bool zero = false;
        if (!group() || (g & 0x80) || !mask() || !dateTime(&zero) || zero) break;
        perBit(
            [&](int i, int format) {
                return keep(ReadCounter(read, kFieldBase + kFieldCounterArchive, m_firstPiPoint + i, format));
            },
            true);
        break;
    }
    default:
        read.errorFlags |= CEF_INCOMPLETE;
        read.bad = true;
        return FS_ERROR;
    }
    return worst;
}

void CProtocolAsynchWisp::SkipOctets(FrameRead& read, int n) {
    const int firstSpan = static_cast<int>(read.message.GetSpanCount());
    std::vector<BYTE> bytes;
    for (int i = 0; i < n; ++i) {
        ULONGLONG octet = 0;
        if (ReadOctet(read, octet) == FS_UNKNOWN) break;
        bytes.push_back(static_cast<BYTE>(octet));
    }
    if (static_cast<int>(read.message.GetSpanCount()) > firstSpan)
        AddValue(read, firstSpan, CQorTypeData(bytes), PointKey(), ET_DATA, DSP_HEX);
}

void CProtocolAsynchWisp::SkipRest(FrameRead& read) {
    const int firstSpan = static_cast<int>(read.message.GetSpanCount());
    std::vector<BYTE> bytes;
    WordList raw;
    int unbounded = INT_MAX;
    ULONGLONG c = 0;
    while (ReadCharValue(read.records, read.wordIndex, read.message, raw, read.errorFlags, unbounded, c) != FS_UNKNOWN)
        bytes.push_back(static_cast<BYTE>(c));
    if (static_cast<int>(read.message.GetSpanCount()) > firstSpan)
        AddValue(read, firstSpan, CQorTypeData(bytes), PointKey(), ET_DATA, DSP_HEX);
}

FrameStatus CProtocolAsynchWisp::VerifyCrc(FrameRead& read, int direction) {
    DWORD flags = read.errorFlags;
    const FrameStatus check =
        VerifyCheckCode(read.records, read.wordIndex, flags, read.message, read.words, 0, direction);
    read.errorFlags = flags;
    return check;
}

FrameStatus CProtocolAsynchWisp::DecodeShortFrame(FrameRead& read, DWORD start, int direction) {
    ULONGLONG value = 0;
    int firstSpan = static_cast<int>(read.message.GetSpanCount());
    if (ReadOctets(read, 1, value) == FS_UNKNOWN) return FS_UNKNOWN;
    AddValue(read, firstSpan, CQorTypeData(static_cast<LONGLONG>(value), 8, TD_UNSIGNED), PointKey(), ET_CONSTANT,
             DSP_HEX);
    if (!IsShort(start)) {
        read.errorFlags |= CEF_INCOMPLETE;
        return FS_ERROR;
    }
    firstSpan = static_cast<int>(read.message.GetSpanCount());
    ULONGLONG raw = 0;
    const FrameStatus address = ReadOctets(read, m_extendedHeader ? 2 : 1, raw);
    if (address == FS_UNKNOWN) return FS_UNKNOWN;
    const ULONGLONG reduced = m_extendedHeader ? ((raw >> 8) & 0xFF) << 6 | (raw & 0x3F) : raw & 0x3F;
    CQorTypeData addressValue(static_cast<LONGLONG>(reduced), 16, TD_UNSIGNED);
    addressValue.SetAttribute2(static_cast<LONGLONG>(raw & 0xFF));
    PointKey key;
    key.Set(PointKey::PointNumber, 1 << kParamAddress);
    AddValue(read, firstSpan, addressValue, key, ET_CONSTANT, DSP_POSITIVE);
    read.message.SetParamValue(kParamAddress, static_cast<LONG>(reduced));
    const FrameStatus check = VerifyCrc(read, direction);
    if (check == FS_UNKNOWN) return FS_UNKNOWN;
    return address == FS_ERROR || check == FS_ERROR ? FS_ERROR : FS_COMPLETE;
}

int CProtocolAsynchWisp::NeededCharacters(const CQorBitArray& records, int headerOctets, int mduOctets) {
    // Walk the characters held: the header's and the MDUs' octets, each an
    // escape pair or a plain character, then two CRC characters.
    const int held = StoredWordCount(records);
    int index = 0;
    int octets = 0;
    const int want = headerOctets + mduOctets;
    while (octets < want && index < held) {
        ReceivedWord w;
        int at = index;
        if (!ReadWordAt(records, at, w)) break;
        index = at;
        // The start octet is never escaped.
        if (octets > 0 && (w.word & 0xFF) == kEscape) ++index;
        ++octets;
    }
    return index + (want - octets) + 2;
}

FrameStatus CProtocolAsynchWisp::DecodeLongFrame(FrameRead& read, DWORD start, BOOL complete, int direction,
                                                 int& needed) {
    CKTMessage& m = read.message;
    ULONGLONG value = 0;
    int firstSpan = static_cast<int>(m.GetSpanCount());
    if (ReadOctets(read, 1, value) == FS_UNKNOWN) return FS_UNKNOWN;
    AddValue(read, firstSpan, CQorTypeData(static_cast<LONGLONG>(value), 8, TD_UNSIGNED), PointKey(), ET_CONSTANT,
             DSP_HEX);
    if (!IsLong(start)) {
        read.errorFlags |= CEF_INCOMPLETE;
        return FS_ERROR;
    }
    const bool wide = start == kLongBroadcast && direction == 0;
    FrameStatus result = FS_COMPLETE;
    auto take = [&](FrameStatus s) {
        if (s == FS_ERROR) result = FS_ERROR;
        return s != FS_UNKNOWN;
    };
    if (wide && m_extendedHeader) {
        firstSpan = static_cast<int>(m.GetSpanCount());
        if (!take(ReadOctets(read, 1, value))) return FS_UNKNOWN;
        AddValue(read, firstSpan, CQorTypeData(static_cast<LONGLONG>(value), 8, TD_UNSIGNED), PointKey(), ET_DATA,
                 DSP_HEX);
    }
    firstSpan = static_cast<int>(m.GetSpanCount());
    ULONGLONG raw = 0;
    const int addressOctets = wide ? 8 : (m_extendedHeader ? 2 : 1);
    if (!take(ReadOctets(read, addressOctets, raw))) return FS_UNKNOWN;
    PointKey key;
    key.Set(PointKey::PointNumber, 1 << kParamAddress);
    if (wide) {
        AddValue(read, firstSpan, CQorTypeData(static_cast<LONGLONG>(raw), 64, TD_UNSIGNED), key, ET_CONSTANT, DSP_HEX);
        m.SetParamValue(kParamAddress, static_cast<LONG>(raw & 0x7FFFFFFF));
    } else {
        const ULONGLONG reduced = m_extendedHeader ? ((raw >> 8) & 0xFF) << 6 | (raw & 0x3F) : raw & 0x3F;
        CQorTypeData address(static_cast<LONGLONG>(reduced), 16, TD_UNSIGNED);
        address.SetAttribute2(static_cast<LONGLONG>(raw & 0xFF));
        AddValue(read, firstSpan, address, key, ET_CONSTANT, DSP_POSITIVE);
        m.SetParamValue(kParamAddress, static_cast<LONG>(reduced));
        read.station = static_cast<LONG>(reduced);
    }
    const int lastParameter = static_cast<int>(m.GetParamValues().size()) - 1;
    ULONGLONG length = 0;
    if (!take(ReadHeader(read, 1, lastParameter >= 0 ? lastParameter : -1, DSP_POSITIVE, length))) return FS_UNKNOWN;
    const int header = LongHeaderOctets(start, direction);
    const int total = NeededCharacters(read.records, header, static_cast<int>(length));
    if (StoredWordCount(read.records) < total && !complete) {
        needed = total;
        return FS_UNKNOWN;
    }
    read.remaining = static_cast<int>(length);
    const FrameStatus mdus = DecodeMdus(read);
    if (mdus == FS_UNKNOWN) {
        // The line went quiet inside the frame.
        read.errorFlags |= CEF_INCOMPLETE;
        SkipRest(read);
        return FS_ERROR;
    }
    // What no MDU took of L is kept as octets; the CRC still closes the frame.
    if (read.remaining > 0) SkipOctets(read, read.remaining);
    const FrameStatus check = VerifyCrc(read, direction);
    if (check == FS_UNKNOWN) {
        read.errorFlags |= CEF_INCOMPLETE;
        SkipRest(read);
        return FS_ERROR;
    }
    return check == FS_ERROR || mdus == FS_ERROR ? FS_ERROR : result;
}

FrameStatus CProtocolAsynchWisp::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                             int& elementIndex, ComponentList& components, int direction,
                                             CKTMessage& message, DWORD& errorFlags, int& length) {
    message.Reset(static_cast<UINT>(components.size()));
    message.GetParamValues().assign(components.size(), NOT_SET);
    ResetFrameState(components);
    ReceivedWord first;
    if (!PeekFirst(*this, records, first)) {
        length = 1;
        return FS_UNKNOWN;
    }
    FrameRead read(records, message);
    read.errorFlags = errorFlags;
    const DWORD start = first.word & 0xFF;
    FrameStatus result = FS_ERROR;
    int needed = 0;
    if (IsShort(start)) {
        result = DecodeShortFrame(read, start, direction);
        needed = NeededCharacters(records, 1 + (m_extendedHeader ? 2 : 1), 0);
        if (result == FS_UNKNOWN && complete) {
            read.errorFlags |= CEF_INCOMPLETE;
            SkipRest(read);
            result = FS_ERROR;
        }
    } else if (IsLong(start)) {
        result = DecodeLongFrame(read, start, complete, direction, needed);
        if (result == FS_UNKNOWN && needed == 0) {
            needed = LongHeaderOctets(start, direction) + 2;
            if (complete) {
                read.errorFlags |= CEF_INCOMPLETE;
                SkipRest(read);
                result = FS_ERROR;
            }
        }
    } else {
        const int firstSpan = static_cast<int>(message.GetSpanCount());
        WordList raw;
        int unbounded = INT_MAX;
        ULONGLONG octet = 0;
        ReadCharValue(records, read.wordIndex, message, raw, read.errorFlags, unbounded, octet);
        AddValue(read, firstSpan, CQorTypeData(), PointKey(), ET_UNMATCHED, DSP_DEFAULT);
        errorFlags = read.errorFlags | CEF_INCOMPLETE;
        message.SetErrorFlags(errorFlags);
        exchange = nullptr;
        return FS_ERROR;
    }
    if (result == FS_UNKNOWN) {
        length = std::max(needed, StoredWordCount(records) + 1);
        return FS_UNKNOWN;
    }
    errorFlags = read.errorFlags;
    if (result == FS_COMPLETE && errorFlags != 0) result = FS_ERROR;
    // The sequence state follows the peer's frames.
    if (result == FS_COMPLETE && direction == m_sequenceChannel && message.GetValueCount() > 1) {
        CQorTypeData address;
        const int addressValue = (start == kLongBroadcast && direction == 0 && m_extendedHeader) ? 2 : 1;
        if (start == kShortReset) {
            m_sequenceBits = 0;
            m_sequenceSync = 1;
        } else if (!(start == kLongBroadcast && direction == 0) &&
                   message.GetValueData(static_cast<UINT>(addressValue), address) && address.HasAttribute2()) {
            const auto a = static_cast<BYTE>(address.GetAttribute2());
            m_sequenceBits = static_cast<BYTE>((m_sequenceBits & 0x7F) | ((a & 0x40) << 1));
            if (((m_sequenceBits >> 6) & 1) == ((a >> 7) & 1)) m_sequenceSync = 1;
        }
    }
    message.SetErrorFlags(errorFlags);
    message.SetChannel(direction);
    int element = 0;
    exchange = FindExchange(message, element);
    elementIndex = element;
    return result;
}

CKTExchange* CProtocolAsynchWisp::FindExchange(const CKTMessage& message, int& elementIndex) {
    elementIndex = 0;
    const ExchangeList* list = GetExchangeList();
    if (!list) return nullptr;
    int startValue = 0;
    if (!message.GetValueInt(0, startValue)) return nullptr;
    const DWORD start = static_cast<DWORD>(startValue) & 0xFF;
    const int channel = message.GetChannel();
    const LONG address = message.GetParamValue(kParamAddress);
    const LONG defaultAddress = ValueAt(m_specialDefaults, kParamAddress);
    // The MDU octet: the first value of point type MDU.
    LONG mdu = NOT_SET;
    for (UINT i = 0; i < message.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (message.GetValue(i, kind, value, key, format) && key.Get(PointKey::PointType) == kFieldBase + kFieldMdu) {
            mdu = static_cast<LONG>(value.GetValue());
            break;
        }
    }
    for (CKTExchange* exchange : *list) {
        if (!exchange) continue;
        const int from = exchange->FindElementByFlags(0, channel, FALSE);
        if (from < 0) continue;
        if ((exchange->GetElement(from).GetValueWord() & 0xFF) != start) continue;
        // A frame to every station (an 8-octet address) matches on its MDU.
        const bool wide = start == kLongBroadcast && channel == 0;
        const bool carriesAddress =
            from + 1 < exchange->GetElementCount() && (exchange->GetElement(from + 1).GetParamBits() & 1u);
        const LONG own = exchange->GetValueAt(kParamAddress);
        if (wide) {
        } else if (carriesAddress && own != NOT_SET) {
            if (address != own) continue;
        } else if (defaultAddress != NOT_SET && address != defaultAddress) {
            continue;
        }
        if (IsLong(start)) {
            // The MDU octet's element follows the header's octets.
            const int at = from + LongHeaderOctets(start, channel);
            if (at >= exchange->GetElementCount() ||
                static_cast<LONG>(exchange->GetElement(at).GetValueWord() & 0xFF) != mdu)
                continue;
        }
        const int other = exchange->FindElementByFlags(from, channel ^ 1, TRUE);
        elementIndex = other < 0 ? exchange->GetElementCount() : other;
        return exchange;
    }
    return nullptr;
}

PendingRequest CProtocolAsynchWisp::TrackExchange(CKTMessage& message, CKTExchange* exchange, int elementIndex,
                                                  MessageList& timeoutMessages, ValueList& timeouts,
                                                  TimeoutEventList& events, const ValueList& values) {
    const PendingRequest waiting =
        CProtocolAsynch::TrackExchange(message, exchange, elementIndex, timeoutMessages, timeouts, events, values);
    int start = 0;
    if (message.GetChannel() != 0 || message.GetValueCount() == 0 || !message.GetValueInt(0, start)) return waiting;
    if (IsShort(static_cast<DWORD>(start) & 0xFF)) return waiting;
    // A long frame from the master gets its answer at the next poll.
    m_requestPending = FALSE;
    m_badResponse = FALSE;
    timeouts.clear();
    events.clear();
    return PendingRequest::Idle;
}

void CProtocolAsynchWisp::AdvanceExchangeValues(CKTExchange&) {}

// ---- sending ------------------------------------------------------------------------------

int CProtocolAsynchWisp::WriteLengthField(WordList& words, int, int, int prefixWords, CKTExchange&, const ValueList&,
                                          ComponentList&, const ValueList&, int direction) {
    const size_t at = static_cast<size_t>(std::max(prefixWords, 0));
    if (words.size() <= at) return 0;
    const DWORD start = static_cast<DWORD>(words[at]) & 0xFF;
    if (!IsLong(start)) return 0;
    const size_t lengthAt = at + static_cast<size_t>(LongHeaderOctets(start, direction)) - 1;
    if (lengthAt >= words.size()) return 1;
    // One octet counts the MDU octets: a longer frame cannot be sent.
    const size_t octets = words.size() - lengthAt - 1;
    if (octets > 255) return 1;
    words[lengthAt] = static_cast<INT>(octets);
    return 0;
}

int CProtocolAsynchWisp::WriteListedWord(CQorBitArray& wordBuffer, UINT& position, const WordList& words, int index) {
    if (index < 0 || index >= static_cast<int>(words.size())) return 0;
    const DWORD octet = static_cast<DWORD>(words[static_cast<size_t>(index)]) & 0xFF;
    // The start octet and the CRC go as they are.
    const bool inside = index >= 1 && index < static_cast<int>(words.size()) - GetCheckCodeSize();
    if (inside && NeedsEscape(octet)) {
        if (!WriteWord(wordBuffer, position, kEscape)) return 0;
        return WriteWord(wordBuffer, position, octet ^ kEscape);
    }
    return WriteWord(wordBuffer, position, octet);
}

int CProtocolAsynchWisp::GetPointCount(int, const CKTExchange& exchange, const CKTExchangeElement& element, int, int,
                                       const ValueList& values, const ComponentList&, const ValueList& specialValues) {
    switch (element.GetType()) {
    case ET_ANALOG:
    case ET_DIGITAL:
    case ET_PULSE:
    case ET_REPEAT:
    case ET_MCD:
    case ET_ANALOG_CTL: break;
    default: return 0;
    }
    LONG mask = ValueAt(specialValues, kParamMask);
    if (mask == NOT_SET) mask = ValueAt(values, kParamMask);
    if (mask == NOT_SET) mask = exchange.GetValueAt(kParamMask);
    if (mask == NOT_SET) return 0;
    return std::popcount(static_cast<DWORD>(mask) & 0xFFFFu);
}

LONG CProtocolAsynchWisp::ParamOf(const ElementEncodeArgs& a, int index) {
    static const ValueList kNone;
    static const ComponentList kNoComponents;
    int bits = 0;
    return GetParamValue(index, a.values ? *a.values : kNone, a.components ? *a.components : kNoComponents,
                         a.specialValues ? *a.specialValues : kNone, bits);
}

UINT CProtocolAsynchWisp::EncodeConstant(ElementEncodeArgs& a) {
    const UINT status = CProtocolAsynch::EncodeConstant(a);
    if (status == 1 || !a.element || !a.words) return status;
    const size_t position = a.words->size();  // where this octet goes
    if (a.elementNumber == 0) {
        const DWORD start = a.outWord & 0xFF;
        m_controlValues = 0;
        if (start == kShortReset) {
            m_sequenceBits = 0;
            m_sequenceSync = 1;
        } else if (start == kLong || (start == kLongBroadcast && a.element->GetFlags() == 1)) {
            if (m_sequenceSync == 1) m_sequenceBits ^= 0x40;
            m_sequenceSync = 0;
        }
        return status;
    }
    const DWORD code = a.outWord & 0xFF;
    if (a.element->GetParamBits() == 0 && (code == 91 || code == 107) && a.functionCode == static_cast<int>(code))
        m_blockStart = position;
    if (!(a.element->GetParamBits() & 1u)) return status;
    // The address: bits 0-5 of the first octet (the second holds bits 6-13
    // in WISP+ Extended), the sequence bits in bits 7-6.
    const LONG address = ParamOf(a, kParamAddress);
    const bool second = m_extendedHeader && a.elementNumber == 2;
    if (second) {
        a.outWord = static_cast<DWORD>(address >> 6) & 0xFF;
        return status;
    }
    a.outWord = (static_cast<DWORD>(address) & 0x3F) | (m_sequenceBits & 0xC0);
    m_sequenceBits = static_cast<BYTE>(a.outWord & 0xC0) | (m_sequenceBits & 0x3F);
    return status;
}

UINT CProtocolAsynchWisp::EncodeData(ElementEncodeArgs& a) {
    if ((a.functionCode != 91 && a.functionCode != 107) || !a.words) return CProtocolAsynch::EncodeData(a);
    // The command check word: a CRC over the control block from its MDU octet.
    DWORD crc = 0;
    const int from = static_cast<int>(std::min(m_blockStart, a.words->size()));
    if (!ComputeCheckCode(*a.words, from, 1, crc)) return 1;
    const UINT status = PutField(a, 16, crc & 0xFFFF);
    // The next block starts after this one.
    m_blockStart = a.words->size() + 2;
    return status;
}

ULONGLONG CProtocolAsynchWisp::TimeOfDayNow() const {
    const SYSTEMTIME now = RtuClockNow(m_rtuClock);
    return static_cast<ULONGLONG>(LineMsOfDay(now)) * 10;
}

UINT CProtocolAsynchWisp::EncodeAnalogPoints(ElementEncodeArgs& a) {
    const ULONGLONG r = EncodeSignedValue(a.elementValue) & 0xFFFF;
    switch (a.functionCode) {
    case 30:
    case 222: return PutField(a, 56, 0x80 | r << 8 | TimeOfDayNow() << 24);
    case 213: return PutField(a, 48, r | TimeOfDayNow() << 16);
    case 215: return PutField(a, 24, r << 8);
    default: return PutField(a, 16, r);
    }
}

UINT CProtocolAsynchWisp::EncodeDigitalPoints(ElementEncodeArgs& a) {
    const ULONGLONG v = static_cast<ULONGLONG>(static_cast<LONGLONG>(a.elementValue));
    switch (a.functionCode) {
    case 39: return PutField(a, 40, (v & 0xFF) | TimeOfDayNow() << 8);
    case 236: return PutField(a, 16, v & 0xFFFF);
    default: return PutField(a, 8, v & 0xFF);
    }
}

UINT CProtocolAsynchWisp::EncodeAnalogControl(ElementEncodeArgs& a) {
    ULONGLONG v = static_cast<ULONGLONG>(static_cast<LONGLONG>(ParamOf(a, kParamControl))) & 0xFFFF;
    // Select requests, and the first block of a control request, carry the
    // value complemented.
    if (a.functionCode == 89 || (a.functionCode == 91 && m_controlValues == 0)) v = ~v & 0xFFFF;
    ++m_controlValues;
    return PutField(a, 16, v);
}

UINT CProtocolAsynchWisp::EncodeDigitalControl(ElementEncodeArgs& a) {
    ULONGLONG v = static_cast<ULONGLONG>(ParamOf(a, kParamControl)) & 0xFFFF;
    if (a.functionCode == 105 || (a.functionCode == 107 && m_controlValues == 0)) v = ~v & 0xFFFF;
    ++m_controlValues;
    return PutField(a, 16, v);
}

UINT CProtocolAsynchWisp::EncodeDateTime(ElementEncodeArgs& a) {
    const SYSTEMTIME now = RtuClockNow(m_rtuClock);
    const ULONGLONG tod = static_cast<ULONGLONG>(LineMsOfDay(now)) * 10;
    // The prime reply's receive time is a time of day alone.
    if (a.functionCode == 196 && a.elementNumber == 4 + (m_extendedHeader ? 1 : 0)) return PutField(a, 32, tod);
    const ULONGLONG date = static_cast<ULONGLONG>(now.wDay & 0xFF) | static_cast<ULONGLONG>(now.wMonth & 0xFF) << 8 |
                           static_cast<ULONGLONG>(now.wYear % 100) << 16;
    return PutField(a, 56, tod | date << 32);
}

// ---- texts --------------------------------------------------------------------------------

FieldLayout CProtocolAsynchWisp::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const DWORD marker = static_cast<DWORD>(f.key.Get(PointKey::PointNumber));
    const bool groupReply = marker == (1u << kParamGroup) && f.message && f.message->GetChannel() == 1;
    FieldLayout result;
    if (groupReply) {
        // The group number without its quality bits.
        FieldFormatArgs shown = f;
        shown.value = CQorTypeData(static_cast<LONGLONG>(f.value.GetValue() & 0x3F), 8, TD_UNSIGNED);
        result = CProtocolAsynch::FormatConstant(text, shown);
    } else {
        result = CProtocolAsynch::FormatConstant(text, f);
    }
    if (marker == 0 || marker == static_cast<DWORD>(NOT_SET)) return result;
    CString extra;
    if (marker == (1u << kParamAddress) && f.value.GetBitWidth() <= 16 && f.value.HasAttribute2()) {
        extra = m_addressFlags.Format(static_cast<DWORD>(f.value.GetAttribute2()), ':');
    } else if (groupReply) {
        const auto it = m_qualityNames.find(static_cast<int>(f.value.GetValue() & 0xC0));
        if (it != m_qualityNames.end()) extra = it->second;
    } else if (marker == (1u << kParamMask)) {
        const auto m = static_cast<DWORD>(f.value.GetValue());
        for (int i = 0; i < 16; ++i) {
            if (!(m & (1u << i))) continue;
            CString one;
            one.Format("%d ", i + 1);
            extra += one;
        }
    }
    if (!extra.IsEmpty()) text += " [" + extra + "]";
    return result;
}

FieldLayout CProtocolAsynchWisp::FormatData(CString& text, const FieldFormatArgs& f) {
    const int type = f.key.Get(PointKey::PointType);
    if (type < kFieldBase || type > kFieldBase + kFieldCounterArchive) return CProtocolAsynch::FormatData(text, f);
    const int field = type - kFieldBase;
    const int caption = FieldCaptionIndex(field);
    const CString name = caption >= 0 ? m_captions[caption] : CString();
    const auto v = static_cast<ULONGLONG>(f.value.GetValue());
    const int number = static_cast<int>(f.value.GetInt64());
    CString stamp;
    if (f.value.HasTimeStamp()) FormatTimestamp(stamp, f.value, 2);
    switch (field) {
    case kFieldMdu: {
        const auto task = m_taskNames.find(static_cast<int>(v & 0x3F));
        const auto kind = m_classNames.find(static_cast<int>(v & 0xC0));
        text.Format("%s %02X <%s:%s>", name.c_str(), static_cast<unsigned>(v & 0xFF),
                    task != m_taskNames.end() ? task->second.c_str() : m_captions[1].c_str(),
                    kind != m_classNames.end() ? kind->second.c_str() : "");
        break;
    }
    case kFieldAction:
    case kFieldQuality:
    case kFieldStatus:
    case kFieldBits:
    case kFieldOption:
    case kFieldStates:
    case kFieldOutput: text.Format("%s %02x", name.c_str(), static_cast<unsigned>(v)); break;
    case kFieldOption16: text.Format("%s %04x", name.c_str(), static_cast<unsigned>(v)); break;
    case kFieldLamp: text.Format("%02x", static_cast<unsigned>(v)); break;
    case kFieldRxTime:
    case kFieldTxTime: text.Format("%s %s", name.c_str(), stamp.c_str()); break;
    case kFieldMin:
    case kFieldMax:
    case kFieldRate2:
    case kFieldArchive:
    case kFieldManual:
    case kFieldAlarm:
    case kFieldIndication:
    case kFieldOutputs:
    case kFieldCounterArchive: {
        CString point;
        FormatPointText(point, f.key);
        CString shown;
        const int plain = field == kFieldIndication || field == kFieldOutputs ? PT_DI
                          : field == kFieldCounterArchive                     ? PT_PI
                                                                              : PT_AI;
        FormatPointValue(shown, plain, f.value, f.displayFormat & 0xFFFF);
        CString annotation;
        FormatValueAnnotation(annotation, f.value, [&] {
            PointKey k = f.key;
            k.Set(PointKey::PointType, plain);
            return k;
        }());
        text = point + " " + shown;
        if (!annotation.IsEmpty()) text += " [" + annotation + "]";
        if (!stamp.IsEmpty()) text += " " + stamp;
        if (field == kFieldMin || field == kFieldMax) text = name + ": " + text;
        break;
    }
    case kFieldPlcMin:
    case kFieldPlcMax: text.Format("%s: %d", name.c_str(), number); break;
    default:
        if (name.IsEmpty())
            text.Format("%d", number);
        else
            text.Format("%s %d", name.c_str(), number);
        break;
    }
    return FieldLayout::None;
}

void CProtocolAsynchWisp::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    if (key.Get(PointKey::PointType) != PT_AI || !value.HasAttribute2()) return;
    text = m_analogStatusFlags.Format(static_cast<DWORD>(value.GetAttribute2()), ':');
}

namespace {

// The ordinary point type a data field stands for; the type itself otherwise.
int PlainPointType(int pointType) {
    switch (pointType - W::kFieldBase) {
    case W::kFieldMin:
    case W::kFieldMax:
    case W::kFieldRate2:
    case W::kFieldArchive:
    case W::kFieldManual:
    case W::kFieldAlarm: return PT_AI;
    case W::kFieldIndication: return PT_DI;
    case W::kFieldOutputs: return PT_DO;
    case W::kFieldCounterArchive: return PT_PI;
    default: return pointType;
    }
}

}  // namespace

void CProtocolAsynchWisp::FormatPointValue(CString& text, int pointType, const CQorTypeData& value, int displayFormat) {
    CProtocolAsynch::FormatPointValue(text, PlainPointType(pointType), value, displayFormat);
}

const CString& CProtocolAsynchWisp::PointTypeName(int pointType) {
    return CProtocolAsynch::PointTypeName(PlainPointType(pointType));
}

void CProtocolAsynchWisp::FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int displayFormat) {
    FormatAnalogOutputValue(text, value, displayFormat);
}
