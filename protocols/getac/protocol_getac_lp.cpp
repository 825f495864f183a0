#include "protocols/getac/protocol_getac_lp.h"

#include <algorithm>
#include <bit>

#include "core/message.h"
#include "engine/protocol/line_bits.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/getac/getac_strings.h"

namespace {

CKTProtoFactory<CProtocolGetacLP, CProtocolGetacLP::kProtocolId> s_getacLpFactory;

constexpr DWORD kGroupMask = 0x1F;
// Idle (0) bits after a frame's last word that tell the line has gone idle.
constexpr int kIdleBits = 16;

// The expected parity of a group: odd (1) for group 0 of a response and
// groups 1-4 of a request.
int OddParity(int direction, int group) { return ((direction == 0) != (group == 0)) ? 1 : 0; }

// Word bits of the ten digital points of a status word, point 0 first.
constexpr int kStatusBits[10] = {0, 5, 6, 7, 10, 11, 12, 15, 16, 17};
constexpr DWORD kStatusMarks = (1u << 4) | (1u << 9) | (1u << 14);

// `n` line bits from the cursor, first bit lowest; false when they are not
// all there.
bool ReadLsb(const FrameState& frame, UINT& at, int n, DWORD& value) {
    value = 0;
    for (int done = 0; done < n;) {
        const int piece = std::min(16, n - done);
        const UINT before = at;
        WORD stamp = 0;
        const WORD part = frame.ReadBitsLsbFirst(&at, static_cast<UINT>(piece), &stamp);
        if (at != before + static_cast<UINT>(piece)) return false;
        value |= static_cast<DWORD>(part) << done;
        done += piece;
    }
    return true;
}

}  // namespace

CProtocolGetacLP::CProtocolGetacLP() {
    m_bcdDigitBits = 5;
    m_lpcCaption = CStringTable::Load(getac_strings::kLpcError);
    m_parityCaption = CStringTable::Load(getac_strings::kParityError);
}

CProtocolGetacLP::~CProtocolGetacLP() = default;

void CProtocolGetacLP::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                 const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_bcdDigitBits = 5;
    m_checkParity = FALSE;
    m_dataBits = kWordBits;
    m_stopBits = std::clamp<LONG>(m_stopBits, 1, 8);
}

DWORD CProtocolGetacLP::LineGroups(DWORD data, int direction) {
    DWORD out = 0;
    DWORD sum = 0;
    for (int g = 0; g < kGroups; ++g) {
        DWORD bits = g < 4 ? (data >> (5 * g)) & kGroupMask : ~sum & kGroupMask;
        sum ^= bits;
        const int ones = std::popcount(bits);
        if ((ones & 1) != OddParity(direction, g)) bits |= 0x20;
        out |= bits << (kGroupBits * g);
    }
    return out;
}

DWORD CProtocolGetacLP::GroupErrors(DWORD groups, int direction) {
    DWORD flags = 0;
    DWORD sum = 0;
    for (int g = 0; g < kGroups; ++g) {
        const DWORD bits = (groups >> (kGroupBits * g)) & 0x3F;
        if ((std::popcount(bits) & 1) != OddParity(direction, g)) flags |= kParityError;
        sum ^= bits & kGroupMask;
    }
    if (sum != kGroupMask) flags |= kLpcError;
    return flags;
}

DWORD CProtocolGetacLP::DataOf(DWORD groups) {
    DWORD data = 0;
    for (int g = 0; g < 4; ++g) data |= ((groups >> (kGroupBits * g)) & kGroupMask) << (5 * g);
    return data;
}

void CProtocolGetacLP::GetFillPattern(int, int& first, int& second) {
    first = 0;
    second = 0;
}

FrameStatus CProtocolGetacLP::HuntStartBit(FrameState& frame, UINT& cursor) {
    if (frame.CharRecords().GetBitLength() > 0) return FS_COMPLETE;  // a frame is under way
    // The line idles at 0: a 1 after a 0 is the first word's start bit, and
    // that word is read whatever its checks say, so a damaged first word
    // shows as one. On a line held at mark (ones before the frame, or from
    // the start of the bits) a start bit cannot be told from the idle: there
    // the first word is the one that checks.
    for (;;) {
        UINT at = cursor;
        DWORD start = 0, groups = 0, stop = 0;
        if (!ReadLsb(frame, at, 1, start)) return FS_UNKNOWN;
        if (start == 1) {
            UINT back = cursor - 1;
            DWORD before = 1;
            const bool afterZero = cursor > 0 && ReadLsb(frame, back, 1, before) && before == 0;
            UINT word = at;
            if (!ReadLsb(frame, word, kWordBits, groups) || !ReadLsb(frame, word, 1, stop)) return FS_UNKNOWN;
            const bool idleWord = groups == (1u << kWordBits) - 1 && stop != 0;
            if (afterZero && !idleWord) return FS_COMPLETE;
            if (!afterZero && stop == 0 && (GroupErrors(groups, 0) == 0 || GroupErrors(groups, 1) == 0))
                return FS_COMPLETE;
        }
        cursor = at;
    }
}

FrameStatus CProtocolGetacLP::ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw,
                                               ULONGLONG& data, DWORD& errorFlags, DWORD&, BOOL lineEnded) {
    errorFlags = 0;
    UINT at = cursor;
    DWORD start = 0;
    if (!ReadLsb(frame, at, 1, start)) return FS_UNKNOWN;
    if (start == 0) {
        // A 0 where a word starts: the line gone idle ends the frame; a word
        // that goes on at once broke off and is kept as a framing error.
        switch (LineAfterWordEnd(frame, cursor, 0, kIdleBits, lineEnded)) {
        case LineAfter::Unknown: return FS_UNKNOWN;
        case LineAfter::Idle: cursor = at; return FS_ERROR;
        case LineAfter::Busy: break;
        }
        DWORD groups = 0;
        if (!ReadLsb(frame, at, kWordBits, groups)) groups = 0;
        cursor = at;
        raw = groups;
        data = 0;
        errorFlags = kFrameError;
        return FS_ERROR;
    }
    const int stopBits = static_cast<int>(std::clamp<LONG>(m_stopBits, 1, 8));
    DWORD groups = 0, stop = 0;
    if (!ReadLsb(frame, at, kWordBits, groups) || !ReadLsb(frame, at, stopBits, stop)) return FS_UNKNOWN;
    if (groups == (1u << kWordBits) - 1 && stop != 0) {
        cursor = at;
        return FS_ERROR;  // the idle line
    }
    cursor = at;
    raw = groups;
    data = DataOf(groups);
    errorFlags = GroupErrors(groups, direction);
    if (stop != 0) errorFlags |= kFrameError;
    return FS_COMPLETE;
}

int CProtocolGetacLP::InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL) {
    const DWORD data = static_cast<DWORD>(word) & 0xFFFFF;
    DWORD groups = LineGroups(data, direction);
    // Forced errors: a bit of the LPC group, the parity bits, the stop bit.
    if (IsErrorForced(2, FALSE, 10)) groups ^= 1u << (kGroupBits * 4);
    if (IsErrorForced(1, FALSE, 10))
        for (int g = 0; g < kGroups; ++g) groups ^= 0x20u << (kGroupBits * g);
    const DWORD stop = IsErrorForced(4, FALSE, 10) ? 1 : 0;
    if (!AppendBits(lineBits, position, 1, 1, FALSE)) return 1;
    if (!AppendBits(lineBits, position, groups, kWordBits, FALSE)) return 1;
    return AppendBits(lineBits, position, stop, 1, FALSE) ? 0 : 1;
}

FieldLayout CProtocolGetacLP::FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) {
    int low = 0, high = 0, flags = 0;
    text.Empty();
    if (spanIndex < 0 || !message.GetSpan(static_cast<UINT>(spanIndex), low, high, flags)) return FieldLayout::NoValue;
    const DWORD groups = static_cast<DWORD>(low);
    for (int g = kGroups - 1; g >= 0; --g) {
        CString part;
        FormatRawValue(part, (groups >> (kGroupBits * g)) & 0x3F, kGroupBits);
        if (g != kGroups - 1) text += " ";
        text += part;
    }
    CString prefix;
    if ((flags & kLpcError) && (flags & kParityError))
        prefix = m_lpcCaption + ": " + m_parityCaption + ": ";
    else if (flags & kLpcError)
        prefix = m_lpcCaption + ": ";
    else if (flags & kParityError)
        prefix = m_parityCaption + ": ";
    else if (flags & kFrameError)
        prefix = m_captions.frame + ": ";
    text = prefix + text;
    return FieldLayout::None;
}

ULONGLONG CProtocolGetacLP::BinaryToBcd(ULONGLONG value, int digits) {
    const int n = std::clamp(digits, 1, 12);
    ULONGLONG out = 0;
    for (int i = n - 1; i >= 0; --i, value /= 10) out |= (0x10 + value % 10) << (5 * i);
    return out;
}

ULONGLONG CProtocolGetacLP::BcdToBinary(ULONGLONG value, int digits) {
    const int n = std::clamp(digits, 1, 12);
    ULONGLONG out = 0;
    for (int i = 0; i < n; ++i) out = out * 10 + ((value >> (5 * i)) & 0xF);
    return out;
}

bool CProtocolGetacLP::AdjustsComponent(int direction, int, const CKTExchangeElement&, int componentNumber) {
    return componentNumber == 0 && direction == 1;
}

void CProtocolGetacLP::AdjustComponent(int direction, int, const CKTExchangeElement&, int componentNumber,
                                       CKTComponent& component) {
    // A response carries the RTU one group higher than a request.
    if (componentNumber != 0 || direction != 1) return;
    if (component.m_shift.empty()) component.m_shift.push_back(0);
    for (int& shift : component.m_shift) shift = -5;
}

bool CProtocolGetacLP::TakesWord(const ElementDecodeArgs& a) const {
    return m_accumulator.m_bitCount > 0 || (a.word & 0x10) != 0;
}

UINT CProtocolGetacLP::DecodeAnalogPoints(ElementDecodeArgs& a) {
    return TakesWord(a) ? CProtocol::DecodeAnalogPoints(a) : ES_SKIP;
}

UINT CProtocolGetacLP::DecodePulsePoints(ElementDecodeArgs& a) {
    return TakesWord(a) ? CProtocol::DecodePulsePoints(a) : ES_SKIP;
}

DWORD CProtocolGetacLP::StatusWord(DWORD value) {
    DWORD word = kStatusMarks;
    for (int i = 0; i < 10; ++i)
        if (value & (1u << i)) word |= 1u << kStatusBits[i];
    return word;
}

DWORD CProtocolGetacLP::StatusValue(DWORD word) {
    DWORD value = 0;
    for (int i = 0; i < 10; ++i)
        if (word & (1u << kStatusBits[i])) value |= 1u << i;
    return value;
}

UINT CProtocolGetacLP::DecodeDigitalPoints(ElementDecodeArgs& a) {
    if (!TakesWord(a)) return ES_SKIP;
    ULONGLONG field = 0;
    const UINT status = TakeBits(m_accumulator.m_unitBits, a.word, field);
    if (status & (BA_MORE_INPUT | ES_SKIP)) return status;
    const int width = static_cast<int>(std::clamp<LONG>(m_perDi, 1, 10));
    a.kind = ET_DIGITAL;
    a.value.Assign(static_cast<LONGLONG>(StatusValue(static_cast<DWORD>(field)) & ((1u << width) - 1)), width, TD_BITS);
    a.key = PointKey();
    a.key.part[PointKey::PointType] = PT_DI;
    a.key.part[PointKey::PointNumber] = m_firstDiPoint + m_digitalCount;
    a.displayFlags |= kDisplayPointValue;
    m_digitalCount += width;
    return status;
}

UINT CProtocolGetacLP::EncodeDigitalPoints(ElementEncodeArgs& a) {
    const UINT status =
        PutField(a, static_cast<int>(m_accumulator.m_unitBits), StatusWord(static_cast<DWORD>(a.elementValue)));
    if (a.callNumber == 0 && status != 0) ++m_digitalCount;
    return status;
}

CString CProtocolGetacLP::MessageName(ULONGLONG raw) {
    using namespace getac_strings;
    static const UINT kNames[4] = {kNcdp, kIndp, kRend, 0};
    const UINT id = kNames[raw & 3];
    return id ? CStringTable::Load(id) : CString();
}

FieldLayout CProtocolGetacLP::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocol::FormatConstant(text, f);
    if (!f.message || f.message->GetChannel() != 1 || !(f.key.part[PointKey::PointNumber] & 1)) return layout;
    for (UINT s = 0; s < f.message->GetSpanCount(); ++s) {
        int valueIndex = -1, link = 0;
        if (!f.message->GetSpanLink(s, valueIndex, link) || valueIndex != f.valueIndex) continue;
        int low = 0, high = 0, flags = 0;
        if (!f.message->GetSpan(s, low, high, flags)) break;
        const CString name = MessageName(static_cast<DWORD>(low));
        if (!name.IsEmpty()) {
            text = name + " " + text;
            text.TrimLeft();
        }
        break;
    }
    return layout;
}
