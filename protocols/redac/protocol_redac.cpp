/*
 * Encodes, decodes, matches and formats frames whose 32-bit line words each carry two data words
 * of up to 12 bits, a check and marker bits. CProtocolRedac does the line work: it finds and reads
 * a line word, stores its two halves as separate words, and packs them again on sending. The 70H
 * and 70DE classes add a position field that combines a group with an offset, and supply the
 * arithmetic both ways for matching, decoding and encoding. The Southern Co. and Rockwell classes
 * change idle level, markers, shifts and captions. Decoding a position can take two successive
 * calls, linked by the remembered element and word.
 */
#include "protocols/redac/protocol_redac.h"

#include <algorithm>

#include "core/message.h"
#include "core/value_text.h"
#include "engine/checkcode/security.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/redac/redac_strings.h"
#include "protocols/redac/sync_hunt.h"

namespace {

CKTProtoFactory<CProtocolRedac70H, protocol_id::kRedac70H> s_redac70HFactory;
CKTProtoFactory<CProtocolRedac70DE, protocol_id::kRedac70De> s_redac70DEFactory;
CKTProtoFactory<CProtocolRedacSouth, protocol_id::kSouthernCo> s_southFactory;
CKTProtoFactory<CProtocolRockwell_5020, protocol_id::kRockwell5020> s_rockwell5020Factory;

constexpr int kWordsPerLineWord = 2;
constexpr DWORD kIdleWord = sync_hunt::kIdleWord;

// Integer division rounded toward minus infinity, so that a position below
// a group's first lands in the group before it rather than in group 1.
int FloorDiv(int a, int b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// Tells whether the element carries the numbered parameter. The numbers used below are 0 for the
// group held in the position field, 1 for the sub-address, 4 for the first point and 6 for the
// count.
bool Carries(const CKTExchangeElement& element, int parameter) { return (element.GetParamBits() >> parameter) & 1; }

// A list shorter than the index reads as unset, so callers need only the one test against NOT_SET.
LONG At(const ValueList& values, size_t i) { return i < values.size() ? values[i] : NOT_SET; }

}  // namespace

// ---- the line word ---------------------------------------------------------------------------

CProtocolRedac::CProtocolRedac() {
    m_security = std::make_unique<CSecurityBCH>();
    m_plainConstantMatch = false;  // the position field is matched by hand
}

CProtocolRedac::~CProtocolRedac() = default;

void CProtocolRedac::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                               const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    // The base call comes first, so that the fixed framing below wins over whatever the options
    // set.
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    // A line word is the lead bit and the code word: nothing around it.
    m_startBits = 1;
    m_stopBits = 0;
    m_parity = PM_NONE;
    m_checkParity = FALSE;
    line_word::UseMsbFirstFields(m_accumulator, WordBits());
}

// The cap at 12 keeps a line word within 32 bits: two 12-bit fields above the six low bits fill
// bits 6 to 29, and leave bits 30 and 31 for the markers.
int CProtocolRedac::EntityBits() const { return std::min(WordBits(), 12); }

line_word::LineWordLayout CProtocolRedac::Layout() const {
    // With p = 12 the first data word sits in raw bits 18 to 29 and the second in bits 6 to 17.
    // Bits 1 to 5 hold the check and bit 0 closes the word.
    const int p = EntityBits();
    return {{p + 6, p}, {6, p}};
}

// Bit numbers here are those of the code word, which is the raw word shifted right by one: code
// bits 30 and 29 are raw bits 31 and 30.
DWORD CProtocolRedac::Markers(DWORD code, int direction) const {
    code |= 1u << 30;  // the sync bit, as bit 30 of the code word
    if (direction == 1) code |= 1u << 29;
    return code;
}

// The order matters: the markers go in before the check is computed, so that the check covers
// them. The code word is 31 bits, hence the masks. The final shift makes room for bit 0, which is
// the inverse of the lead bit.
DWORD CProtocolRedac::LineWord(DWORD first, DWORD second, int direction) {
    const line_word::LineWordLayout layout = Layout();
    const DWORD raw = layout.second.Put(layout.first.Put(0, first), second);
    const DWORD code = Markers(raw >> 1, direction) & 0x7FFFFFFFu;
    const DWORD checked = line_word::WithCheck(m_security.get(), code, direction) & 0x7FFFFFFFu;
    return checked << 1 | (LeadOf().bit ? 0u : 1u);
}

void CProtocolRedac::GetFillPattern(int, int& first, int& second) {
    // The line idles at 0: the bits a sync bit may follow.
    first = 0;
    second = 0;
}

// The hunt for a sync word runs only before the first word of a frame. Once a word is stored, the
// next is expected where the last one ended, and ExtractCharacter judges the gap.
FrameStatus CProtocolRedac::HuntStartBit(FrameState& frame, UINT& cursor) {
    if (frame.CharRecords().GetBitLength() > 0) return FS_COMPLETE;  // a frame is under way
    return sync_hunt::HuntSyncWord(frame, cursor);
}

// Reads one line word and reports its raw form, its data and its check result. A failed check only
// sets an error flag; the word is still delivered as complete, so that it can be shown. The cursor
// moves past a word once it has been read whole.
FrameStatus CProtocolRedac::ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw,
                                             ULONGLONG& data, DWORD& errorFlags, DWORD&, BOOL lineEnded) {
    errorFlags = 0;
    DWORD word = 0;
    const line_word::Lead lead = LeadOf();
    // Southern Co.: the start bit must come at once. The line staying at 1
    // ends the frame; a word that goes on without it broke off.
    if (lead.maxIdle == 0) {
        // Peeks with a copy of the cursor, so that the start bit is still there for ReadLineWord
        // below. When no bit has arrived yet the cursor stays put and the read can be tried again.
        UINT at = cursor;
        DWORD bit = 0;
        if (!ReadLineMsb(frame, at, 1, bit)) return FS_UNKNOWN;
        if (bit != static_cast<DWORD>(lead.bit))
            return sync_hunt::EndOrBreak(frame, cursor, lead.bit ? 0 : 1, lineEnded, kFrameError, raw, errorFlags);
    }
    UINT at = cursor;
    const FrameStatus status = line_word::ReadLineWord(frame, at, lead, word);
    if (status != FS_COMPLETE) {
        // More idle bits than a gap between words may hold (Southern Co.:
        // none): the frame has ended.
        if (status == FS_ERROR) cursor = at;
        return status;
    }
    // Where the lead bit is 1, a line idling at mark also looks like a start bit, so the whole
    // word has to be compared with the idle pattern. The idle bits are consumed and the frame
    // ends.
    if (lead.bit == 1 && word == kIdleWord) {
        cursor = at;
        return FS_ERROR;  // the line idling at mark: the frame has ended
    }
    cursor = at;
    raw = word;
    data = Layout().Data(word);
    if (!line_word::CheckHolds(m_security.get(), word >> 1, direction)) errorFlags |= kBchError;
    return FS_COMPLETE;
}

// Joins two stored words into one value with the first in the low bits: for p = 12, 0x123 followed
// by 0x456 gives 0x456123. InsertCharacter splits a value in the same order, so the two must
// change together.
int CProtocolRedac::ReadWords(const CQorBitArray& bits, UINT& position, int, ULONGLONG& value, int direction) {
    const int p = EntityBits();
    const ULONGLONG mask = (1ull << p) - 1;
    ULONGLONG first = 0, second = 0;
    CProtocol::ReadWords(bits, position, 1, first, direction);
    CProtocol::ReadWords(bits, position, 1, second, direction);
    value = (first & mask) | (second & mask) << p;
    return 1;
}

// Returns 0 when the line word was written and 1 when it was not. The forced errors touch only the
// word at position 0: one flips the lowest check bit, the other the closing bit 0.
int CProtocolRedac::InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL) {
    const int p = EntityBits();
    const DWORD mask = (1u << p) - 1;
    DWORD raw = LineWord(static_cast<DWORD>(word) & mask, static_cast<DWORD>(word >> p) & mask, direction);
    if (position == 0 && IsErrorForced(kForceBch, FALSE, 10)) raw ^= 0x2u;
    if (position == 0 && IsErrorForced(kForceLastBit, FALSE, 10)) raw ^= 0x1u;
    return line_word::WriteLineWord(lineBits, position, raw) ? 0 : 1;
}

int CProtocolRedac::GetNeededBits(int wordCount, const FrameState& frame, int) {
    return line_word::NeededBits(frame.FramingState()[0], wordCount, StoredWordCount(frame.CharRecords()),
                                 kWordsPerLineWord);
}

// Takes the direction from the first stored word that completes a line word, since the raw line
// word with its direction marker is read there. Without such a word the caller's direction is left
// as it was.
void CProtocolRedac::GetFrameDirection(const CQorBitArray& records, int start, int& direction) {
    int index = std::max(start, 0);
    ReceivedWord word;
    while (ReadNextWord(records, index, word))
        if (word.lastWord) {
            direction = DirectionOf(static_cast<DWORD>(word.raw));
            return;
        }
}

FieldLayout CProtocolRedac::FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) {
    using namespace redac_strings;
    int low = 0, high = 0, flags = 0;
    text.Empty();
    if (spanIndex < 0 || !message.GetSpan(static_cast<UINT>(spanIndex), low, high, flags)) return FieldLayout::NoValue;
    const DWORD raw = static_cast<DWORD>(low);
    const int p = EntityBits();
    CString words, check;
    // Shows both data words as one number of 2p bits, from raw bit 6 upwards, and the check
    // separately. Any error captions go in front, with the bracketed word in parentheses.
    FormatRawValue(words, (raw >> 6) & ((1ull << (2 * p)) - 1), 2 * p);
    FormatRawValue(check, (raw >> 1) & line_word::kCheckMask, line_word::kCheckBits);
    const CString bracket = "[" + words + " " + check + "]";
    CString errors;
    if (flags & kBchError) errors += CStringTable::Load(redac_strings::kBchError) + " ";
    if (flags & kFrameError) errors += CStringTable::Load(redac_strings::kFrameError) + " ";
    text = errors.IsEmpty() ? bracket : errors + "(" + bracket + ") ";
    text.TrimRight();
    return FieldLayout::None;
}

// For digital and MCD elements the parameter counts groups of m_perDi points: a first of 3 with 12
// points each gives point 36. An unset parameter counts as 0.
int CProtocolRedac::GetFirstPointNumber(int, int, const CKTExchange&, const CKTExchangeElement& element, int, int,
                                        const ValueList& values) {
    LONG first = At(values, 4);
    if (first == NOT_SET) first = 0;
    const int type = element.GetType();
    if (type == ET_DIGITAL || type == ET_MCD) first *= m_perDi;
    return static_cast<int>(first);
}

int CProtocolRedac::GetPointCount(int, const CKTExchange&, const CKTExchangeElement& element, int, int,
                                  const ValueList& values, const ComponentList&, const ValueList&) {
    const LONG count = At(values, 6);
    if (element.GetFlags() == 0 || count == NOT_SET) return 1;
    // A count of 3 gives 7 data words. The clamp turns a negative count into 0 and keeps the
    // result at 131071 or less, so the casts to int cannot overflow.
    const LONGLONG n = 2LL * std::clamp<LONG>(count, 0, 0xFFFF) + 1;
    switch (element.GetType()) {
    case ET_ANALOG:
    case ET_DIGITAL:
    case ET_POINTS: return static_cast<int>(n);
    case ET_PULSE: {
        // Pulse fields of per_pi bits, per 12-bit word; a field no wider
        // than one word is one point a word.
        const LONGLONG wordsPerField = std::max<LONGLONG>(1, m_perPi / 12);
        return static_cast<int>(n / wordsPerField);
    }
    // Two data words make one point here and an odd word left over is dropped: 7 words give 3
    // points.
    case ET_MCD: return static_cast<int>(n / 2);
    default: return 0;
    }
}

// ---- Redac 70H: the position field -----------------------------------------------------------

CProtocolRedac70H::CProtocolRedac70H() {
    m_flagCaptions.SetField(0, redac_strings::kCa, 4, FM_FLAG);
    m_flagCaptions.SetField(1, redac_strings::kCgf, 1, FM_FLAG);
}

// Positions 0 to 2 belong to group 0; after that each group takes five: 3 to 7 are group 1, 8 to
// 12 group 2. OffsetInGroup and PositionOfGroup rest on the same layout, so position 10 is group
// 2, offset 2, and group 2 starts at 8.
int CProtocolRedac70H::GroupOfPosition(int p) const { return p <= 2 ? 0 : FloorDiv(p - 3, 5) + 1; }

int CProtocolRedac70H::OffsetInGroup(int p) const { return p <= 2 ? 0 : (p - 3) % 5; }

int CProtocolRedac70H::PositionOfGroup(int g) const { return g == 0 ? 0 : 5 * g - 2; }

// Blocks of four positions alternate between two ranges of groups, chosen by bit 2. Positions 4 to
// 7 are group 64 and 12 to 15 group 65, while 8 to 11 are group 1 and 16 to 19 group 2. Positions
// 1 to 3 reach group 0 only because FloorDiv rounds down: (1 - 8) / 8 becomes -1, plus 1.
int CProtocolRedac70DE::GroupOfPosition(int p) const {
    if (p == 0) return 0;
    if (p & 4) return FloorDiv(p - 4, 8) + 64;
    return FloorDiv(p - 8, 8) + 1;
}

int CProtocolRedac70DE::OffsetInGroup(int p) const { return p & 3; }

int CProtocolRedac70DE::PositionOfGroup(int g) const {
    if (g == 0) return 0;
    // The inverse of GroupOfPosition for offset 0: group 65 gives 8 * 65 - 508 = 12, and group 2
    // gives 16.
    return g >= 64 ? 8 * g - 508 : 8 * g;
}

// The sub-address is the group modulo 8, one higher from group 8 on unless the option suppresses
// that: group 7 gives 7, group 8 gives 1 and group 15 gives 0.
int CProtocolRedac70H::SubAddressOfGroup(int group) const {
    const int carry = (group >= 8 && !(m_protUnique & kNoSubAddressCarry)) ? 1 : 0;
    return (group + carry) & 7;
}

// The exchange's own group comes before the configured default. NOT_SET means that any group will
// do, and MatchConstant then skips the group test.
LONG CProtocolRedac70H::GroupOf(const CKTExchange& exchange) const {
    if (MatchesAnyStation()) return NOT_SET;
    LONG group = At(exchange.GetValues(), 0);
    if (group == NOT_SET) group = At(m_specialDefaults, 0);
    return group;
}

void CProtocolRedac70H::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                         ComponentList& components, const ValueList& values,
                                         const ValueList& specialValues) {
    // The position field is matched by MatchConstant itself.
    if (Carries(element, 0)) return;
    CProtocolRedac::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
}

// Adds 3 to the score when the word agrees with a known value and 2 when the value is unset, so
// that a specific exchange scores above an open one. Where the tests here find no match, the score
// is left alone.
MatchResult CProtocolRedac70H::MatchConstant(DWORD word, int elementNumber, const CKTExchange& exchange,
                                             const CKTExchangeElement& element, int& score) {
    if (!Carries(element, 0)) {
        if (!Carries(element, 4)) return CProtocolRedac::MatchConstant(word, elementNumber, exchange, element, score);
        LONG point = At(exchange.GetValues(), 4);
        if (point == NOT_SET) point = At(m_specialDefaults, 4);
        if (point == NOT_SET) {
            score += 2;
            return MatchResult::Matched;
        }
        bool same;
        if (SubAddressFromConstant()) {
            // The point field: equal, or both in the same band below 200.
            const LONG f = static_cast<LONG>((word >> 3) & 0x1FF);
            // Below 200 the values fall into two bands, 0 to 39 and 40 to 199, and any two in one
            // band agree: 10 matches 35 but not 50. From 200 up only equal values match.
            auto band = [](LONG v) { return v < 40 ? 0 : v < 200 ? 1 : 2; };
            same = f == point || (band(f) == band(point) && band(f) < 2);
        } else {
            // Compares the top three bits of the 9-bit point with word bits 9 to 11. The values 3
            // to 7 count as one: 4 matches 5, but 2 matches only 2.
            const LONG d = (point >> 6) & 7;
            const LONG w = (word >> 9) & 7;
            same = d == w || (d >= 3 && w >= 3);
        }
        if (!same) return MatchResult::NoMatch;
        score += 3;
        return MatchResult::Matched;
    }
    const DWORD v = element.GetValueWord();
    const DWORD positionMask = (1u << PositionBits()) - 1;
    const int position = static_cast<int>(word & positionMask);
    // 1. A request's function bits.
    if (element.GetFlags() == 0 && ((word ^ v) & 0xE00u) != 0) return MatchResult::NoMatch;
    if (SubAddressFromConstant() && !Carries(element, 1) && ((word ^ v) & 0x1C0u) != 0) return MatchResult::NoMatch;
    // 2. The offset.
    if (static_cast<int>(v & positionMask) != OffsetInGroup(position)) return MatchResult::NoMatch;
    // 3, 4. The group.
    const LONG group = GroupOf(exchange);
    // An open group also ends the matching here, so the sub-address is not looked at.
    if (group == NOT_SET) {
        score += 2;
        return MatchResult::Matched;
    }
    if (group != GroupOfPosition(position)) return MatchResult::NoMatch;
    if (HasSubAddress() && !SubAddressFromConstant()) {
        if (!Carries(element, 1)) {
            // 5. Bits 6-8 follow the group.
            if (!(m_protUnique & kGroupInSubAddress) &&
                static_cast<int>((word >> 6) & 7) != SubAddressOfGroup(static_cast<int>(group)))
                return MatchResult::NoMatch;
        } else {
            // 6. The sub-address.
            LONG sub = At(exchange.GetValues(), 1);
            if (sub == NOT_SET) sub = At(m_specialDefaults, 1);
            if (sub == NOT_SET) {
                score += 2;
                return MatchResult::Matched;
            }
            if ((sub & 7) != static_cast<LONG>((word >> 6) & 7)) return MatchResult::NoMatch;
        }
    } else if (SubAddressFromConstant() && Carries(element, 1)) {
        LONG sub = At(exchange.GetValues(), 1);
        if (sub == NOT_SET) sub = At(m_specialDefaults, 1);
        if (sub == NOT_SET) {
            score += 2;
            return MatchResult::Matched;
        }
        if ((sub & 7) != static_cast<LONG>((word >> 6) & 7)) return MatchResult::NoMatch;
    }
    score += 3;
    return MatchResult::Matched;
}

bool CProtocolRedac70H::HasRsValue(const CKTExchangeElement& element) const {
    return Carries(element, 0) && !Carries(element, 1);
}

// Under the option the value is the group of the low six bits: position 13 gives group 3.
// Otherwise it is the sub-address in bits 6 to 8.
LONG CProtocolRedac70H::RsValueOf(DWORD word) const {
    if (m_protUnique & kGroupInSubAddress) return GroupOfPosition(static_cast<int>(word & 0x3F));
    return static_cast<LONG>((word >> 6) & 7);
}

bool CProtocolRedac70DE::HasRsValue(const CKTExchangeElement& element) const { return Carries(element, 0); }

LONG CProtocolRedac70DE::RsValueOf(DWORD word) const { return GroupOfPosition(static_cast<int>(word & 0x1FF)); }

// A position word may yield two values. The first call reports the group, remembers the element
// and word and returns ES_COMPONENT_DONE; a following call with the same pair delivers the "RS"
// value. Any other call clears the memory first, so that a stale pair is not taken up later.
UINT CProtocolRedac70H::DecodeConstant(ElementDecodeArgs& a) {
    if (a.element && a.element == m_rsElement && a.word == m_rsWord) {
        // The position word once more: its "RS" value.
        m_rsElement = nullptr;
        a.value.Assign(static_cast<LONGLONG>(RsValueOf(a.word)), 32, TD_SIGNED);
        a.key = PointKey();
        // Point number -1 marks the "RS" value; FormatConstant recognises it by this number.
        a.key.part[PointKey::PointNumber] = -1;
        a.displayFlags = (a.displayFlags & ~0xFFFFu) | DSP_DECIMAL;
        return BA_EMPTY;
    }
    m_rsElement = nullptr;
    const bool position = a.element && Carries(*a.element, 0) && m_componentCursor == 0;
    const UINT status = CProtocolRedac::DecodeConstant(a);
    if (!position) return status;
    // Parameter 0 is the group of the position, not the field's bits.
    const int group = GroupOfPosition(static_cast<int>(a.word & ((1u << PositionBits()) - 1)));
    // The group replaces the raw field in the parameter list as well as in the key, so that both
    // agree with what EncodeConstant expects as parameter 0.
    if (a.values && !a.values->empty()) (*a.values)[0] = group;
    a.key.part[PointKey::Rtu] = group;
    if (a.key.part[PointKey::PointNumber] != 1) return status;
    a.value.Assign(static_cast<LONGLONG>(group), 32, TD_SIGNED);
    if (!HasRsValue(*a.element)) return status;
    // Keep the word: the "RS" value follows from it.
    m_rsElement = a.element;
    m_rsWord = a.word;
    return ES_COMPONENT_DONE;
}

// The base call leaves the group number in the position bits, and this replaces it with the real
// position. For 70H, group 3 with offset 2 becomes 5 * 3 - 2 + 2 = 15, which decodes back to group
// 3, offset 2. A status of 1 leaves the word untouched.
UINT CProtocolRedac70H::EncodeConstant(ElementEncodeArgs& a) {
    const UINT status = CProtocolRedac::EncodeConstant(a);
    if (status == 1 || !a.element || !Carries(*a.element, 0)) return status;
    const DWORD positionMask = (1u << PositionBits()) - 1;
    const int group = static_cast<int>(a.outWord & positionMask);
    const DWORD offset = static_cast<DWORD>(a.elementValue) & positionMask;
    DWORD out = (a.outWord & ~positionMask) | ((static_cast<DWORD>(PositionOfGroup(group)) + offset) & positionMask);
    const bool response = a.element->GetFlags() != 0;
    // Bits 6 to 8 are derived from the group only when neither the constant nor parameter 1
    // supplies them. Under the group option a response keeps the bits it has.
    if (HasSubAddress() && !SubAddressFromConstant() && !Carries(*a.element, 1) &&
        !((m_protUnique & kGroupInSubAddress) && response))
        out = (out & ~0x1C0u) | static_cast<DWORD>(SubAddressOfGroup(group)) << 6;
    a.outWord = out;
    return status;
}

FieldLayout CProtocolRedac70H::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const LONG set = f.key.part[PointKey::PointNumber];
    if (set == -1) {
        text =
            CStringTable::Load(redac_strings::kRs) + " " + FormatDisplayValue(f.value, f.displayFormat, 0, 0, 0, TRUE);
        return FieldLayout::None;
    }
    if (set != 1 || !f.message) return CProtocolRedac::FormatConstant(text, f);
    // The position field: its raw position in octal, then the field text.
    const auto& values = f.message->GetValues();
    const LONG span = f.valueIndex >= 0 && static_cast<size_t>(f.valueIndex) < values.size()
                          ? values[static_cast<size_t>(f.valueIndex)].firstSpan
                          : 0;
    int low = 0, high = 0, flags = 0;
    if (span < 0 || !f.message->GetSpan(static_cast<UINT>(span), low, high, flags))
        return CProtocolRedac::FormatConstant(text, f);
    // The decoded value is the group by now, so the raw position has to be fetched from the line
    // word's first data word.
    const DWORD first = Layout().first.Get(static_cast<DWORD>(low));
    FieldFormatArgs raw = f;
    raw.value = CQorTypeData(static_cast<LONG>(first & ((1u << PositionBits()) - 1)), 32, TD_UNSIGNED);
    raw.displayFormat = DSP_OCTAL;
    const FieldLayout layout = CProtocolRedac::FormatConstant(text, raw);
    if (!HasSubAddress() || f.continuation != 0) return layout;
    if (f.message->GetChannel() == 1) {
        // CGF when bit 9 is set, CA when bit 11 is clear.
        const DWORD word = ((first >> 9) & 1) | (((~first >> 11) & 1) << 2);
        const CString shown = m_flagCaptions.Format(word, ',');
        if (!shown.IsEmpty()) text += " [" + shown + "]";
    }
    if (SubAddressFromConstant())
        text += " " + CStringTable::Load(redac_strings::kRs) + " " +
                FormatDisplayValue(f.value, f.displayFormat, 0, 0, 0, TRUE);
    return layout;
}

// ---- Southern Co. ----------------------------------------------------------------------------

void CProtocolRedacSouth::GetFillPattern(int direction, int& first, int& second) {
    CProtocol::GetFillPattern(direction, first, second);  // the line idles at 1
}

// Goes past the Redac class to the plain start-bit hunt, because Markers below sets no sync bit
// that a hunt could look for.
FrameStatus CProtocolRedacSouth::HuntStartBit(FrameState& frame, UINT& cursor) {
    return CProtocol::HuntStartBit(frame, cursor);
}

LONGLONG CProtocolRedacSouth::DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw,
                                                   DWORD mask, int format) {
    const LONGLONG decoded = CProtocolRedac70H::DecodeComponentValue(value, direction, component, raw, mask, format);
    // Only the set point is a signed analog quantity; its masked bits are decoded again as such,
    // replacing the value the base call stored.
    if (component != kSetPointParameter) return decoded;
    DecodeAnalogValue(raw & mask, value);
    return value.GetInt64();
}

DWORD CProtocolRedacSouth::EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) {
    const DWORD code = CProtocolRedac70H::EncodeComponentValue(direction, component, value, mask, format);
    // An unset value keeps the base class's code, as NOT_SET must not be encoded as a number.
    if (component != kSetPointParameter || value == NOT_SET) return code;
    return static_cast<DWORD>(EncodeSignedValue(value)) & mask;
}

// The direction marker has the opposite sense to the Redac one: it is set for direction 0, and bit
// 30 is left alone.
DWORD CProtocolRedacSouth::Markers(DWORD code, int direction) const {
    if (direction == 0) code |= 1u << 29;
    return code;
}

// ---- Rockwell 5020 ---------------------------------------------------------------------------

CProtocolRockwell_5020::CProtocolRockwell_5020() {
    m_flagCaptions.SetField(0, redac_strings::kCos, 1, FM_NUMBER);
    m_flagCaptions.SetField(1, redac_strings::kCos, 2, FM_NUMBER);
    m_flagCaptions.SetField(2, redac_strings::kCosReset, 4, FM_FLAG);
    // Undoes the setting of the Redac constructor, since there is no position field to match by
    // hand here.
    m_plainConstantMatch = true;
}

bool CProtocolRockwell_5020::AdjustsComponent(int, int, const CKTExchangeElement&, int componentNumber) {
    return componentNumber == kPointParameter;
}

void CProtocolRockwell_5020::AdjustComponent(int direction, int, const CKTExchangeElement&, int componentNumber,
                                             CKTComponent& component) {
    if (componentNumber != kPointParameter) return;
    // The list may be shorter than two entries, so it is extended before every shift is
    // overwritten. Direction 0 uses -3 and the other direction 0.
    if (component.m_shift.size() < 2) component.m_shift.resize(2, 0);
    for (int& shift : component.m_shift) shift = direction == 0 ? -3 : 0;
}

void CProtocolRockwell_5020::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                              ComponentList& components, const ValueList& values,
                                              const ValueList& specialValues) {
    CProtocolRedac::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    if (elementNumber != 0 || element.GetFlags() == 0) return;
    // A response's first word: the change-of-state bits, and the request's
    // function bits copied back.
    MatchMask mask = element.GetMatchMask() & ~0xE00u;
    if (Carries(element, 0)) mask &= ~0x38u;
    element.SetMatchMask(mask);
}

UINT CProtocolRockwell_5020::EncodeConstant(ElementEncodeArgs& a) {
    const UINT status = CProtocolRedac::EncodeConstant(a);
    if (status == 1 || !a.element || a.element->GetFlags() == 0 || !Carries(*a.element, 0)) return status;
    // Copies function bits 9 to 11 into bits 3 to 5 of the response: 0xA00 becomes 0x28.
    // ComputeMatchMask leaves these same bits out of the comparison.
    a.outWord += (static_cast<DWORD>(a.functionCode) >> 6) & 0x38u;
    return status;
}

// The number starts at bit 4 of the field. The low four bits are dropped here and written as zeros
// by EncodePulseRaw, so the two shifts must stay equal.
ULONGLONG CProtocolRockwell_5020::DecodePulseRaw(ULONGLONG raw) { return CProtocolRedac::DecodePulseRaw(raw >> 4); }

ULONGLONG CProtocolRockwell_5020::EncodePulseRaw(ULONGLONG number) {
    return CProtocolRedac::EncodePulseRaw(number) << 4;
}

FieldLayout CProtocolRockwell_5020::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocolRedac::FormatConstant(text, f);
    // The flags belong to the first data word of a channel 1 message, so they are added once, to
    // its first value. Bits 9 and 10 appear as numbers and bit 11 as the reset flag.
    if (!f.message || f.valueIndex != 0 || f.continuation != 0 || f.message->GetChannel() != 1) return layout;
    int low = 0, high = 0, flags = 0;
    if (!f.message->GetSpan(0, low, high, flags)) return layout;
    const DWORD first = Layout().first.Get(static_cast<DWORD>(low));
    const CString shown = m_flagCaptions.Format((first >> 9) & 7, ':');
    if (!shown.IsEmpty()) text += " [" + shown + "]";
    return layout;
}
