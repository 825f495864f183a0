/*
 * Turns the adapter's bit stream into protocol words, one per 32-bit line word, and names the
 * points they carry. The base class does the line work: sync hunt, word reading, BCH check,
 * encoding and raw display. The derived classes let the shared decoder take a value, see from its
 * counter that one was taken, and then rewrite the group and point in the key. Groups come from
 * parameters used as bit lists, read from a start mask downwards, and the display text walks them
 * the same way. Configure has to run first, because word size, group masks and numbering base
 * depend on it.
 */
#include "protocols/redac/protocol_rockwell.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "core/message.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/settings_pages.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/conitel/line_word.h"
#include "protocols/redac/redac_strings.h"
#include "protocols/redac/sync_hunt.h"

namespace {

// Several protocol ids create the same class. Inside the class the numbering variant is picked by
// m_protUnique in Configure, not by the id or the type.
CKTProtoFactory<CProtocolRockwell_10, protocol_id::kRockwell5010Wisconsin> s_rock10WFactory;
CKTProtoFactory<CProtocolRockwell_10, protocol_id::kRockwell5010Cajun> s_rock10CFactory;
CKTProtoFactory<CProtocolRockwell_10, protocol_id::kRockwell5010Lansing> s_rock10LFactory;
CKTProtoFactory<CProtocolRockwell_11, protocol_id::kRockwell5011> s_rock11Factory;
CKTProtoFactory<CProtocolRockwell_11, protocol_id::kRockwell5011Psi> s_rock11PFactory;
CKTProtoFactory<CProtocolRockwell_12, protocol_id::kRockwell5012> s_rock12Factory;

// Ten steps cover bits 9 to 0 when a walk starts at mask 512. A lower start mask runs out of bits
// sooner and ends the walk by itself. CountSetBits masks with the same ten bits.
constexpr int kMaxWalk = 10;

// An index past the end reads as NOT_SET, so callers may ask for a parameter the exchange did not
// fill in.
LONG At(const ValueList& values, size_t i) { return i < values.size() ? values[i] : NOT_SET; }

bool Carries(const CKTExchangeElement& element, int parameter) { return (element.GetParamBits() >> parameter) & 1; }

// Reports a partly filled word as BA_UNEVEN_EMPTY in place of BA_UNEVEN; other statuses pass
// unchanged. The analog and pulse encoders use it. The 5012 digital and MCD encoders do not,
// because FillWord has to see the plain BA_UNEVEN.
UINT NoUnitYet(UINT status) { return status == BA_UNEVEN ? BA_UNEVEN_EMPTY : status; }

// A null exchange counts as carrying nothing, so the keying code falls back to plain field order.
bool ExchangeCarries(const CKTExchange* exchange, int parameter) {
    return exchange && exchange->AnyElementHasValueBit(parameter);
}

// The bits of a word a parameter's component occupies.
MatchMask ComponentBits(const CKTComponent& component) {
    // A negative shift moves the mask up into the word, a positive one down: mask 0xF with shift
    // -8 gives 0xF00. The limit of 32 keeps the shift of the 64-bit mask defined.
    const int shift = component.GetShift(0);
    const ULONGLONG mask = component.m_mask;
    return static_cast<MatchMask>(shift < 0 ? mask << std::min(-shift, 32) : mask >> std::min(shift, 32));
}

// The first protocol word of a message.
bool FirstWord(const CKTMessage& message, int wordBits, DWORD& word) {
    int low = 0, high = 0, flags = 0;
    if (!message.GetSpan(0, low, high, flags)) return false;
    // The span's low value is the raw line word. Shifting by 6 drops bit 0 and the five check
    // bits, and the mask removes the direction and sync bits above the data.
    word = (static_cast<DWORD>(low) >> 6) & ((1u << wordBits) - 1);
    return true;
}

}  // namespace

// ---- the line word ---------------------------------------------------------------------------

CProtocolRockwell::CProtocolRockwell() { m_security = std::make_unique<CSecurityBCH>(); }

CProtocolRockwell::~CProtocolRockwell() = default;

void CProtocolRockwell::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                  const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    // The base runs first so that the framing values below stand whatever the settings asked for,
    // and so that WordBits() is read after configuration.
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_startBits = 1;
    m_stopBits = 0;
    m_parity = PM_NONE;
    m_checkParity = FALSE;
    line_word::UseMsbFirstFields(m_accumulator, WordBits());
}

// Data starts at bit 6 of the line word and the direction sits at bit 30, which leaves room for 24
// bits. A larger word size is cut to that.
int CProtocolRockwell::WordBitsOnLine() const { return std::min(WordBits(), 24); }

// Builds the word one bit lower than it is sent, because the check is computed over the 31-bit
// code without the trailing 0. The final shift moves the sync bit from 30 to 31, the direction
// from 29 to 30 and the data from bit 5 to bit 6. Word 1 in direction 1 thus gives 0xC0000040 plus
// its check bits.
DWORD CProtocolRockwell::LineWord(DWORD word, int direction) {
    const int p = WordBitsOnLine();
    DWORD code = (word & ((1u << p) - 1)) << 5 | 1u << 30;
    if (direction == 1) code |= 1u << 29;
    return (line_word::WithCheck(m_security.get(), code, direction) & 0x7FFFFFFFu) << 1;
}

UINT CProtocolRockwell::EncodeAnalogPoints(ElementEncodeArgs& a) { return NoUnitYet(CProtocol::EncodeAnalogPoints(a)); }

UINT CProtocolRockwell::EncodePulsePoints(ElementEncodeArgs& a) { return NoUnitYet(CProtocol::EncodePulsePoints(a)); }

void CProtocolRockwell::GetFillPattern(int, int& first, int& second) {
    first = 0;  // the line idles at 0
    second = 0;
}

FrameStatus CProtocolRockwell::HuntStartBit(FrameState& frame, UINT& cursor) {
    // Hunting applies to the first word of a frame. Later words must follow at once, and
    // ExtractCharacter checks that itself.
    if (frame.CharRecords().GetBitLength() > 0) return FS_COMPLETE;  // a frame is under way
    return sync_hunt::HuntSyncWord(frame, cursor);
}

// Reads one line word. A failed check does not reject it: the word is returned as complete with
// kBchError set, so it can still be stored and shown. An FS_ERROR return means the frame is over,
// and errorFlags tells a break from a normal end.
FrameStatus CProtocolRockwell::ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw,
                                                ULONGLONG& data, DWORD& errorFlags, DWORD&, BOOL lineEnded) {
    errorFlags = 0;
    DWORD word = 0;
    // Reading goes through a copy, so when the word is not all there yet the cursor stays put and
    // the same word is tried again later.
    UINT at = cursor;
    const FrameStatus status = line_word::ReadLineWord(frame, at, {1, 0}, word);
    if (status == FS_UNKNOWN) return status;
    // The sync bit must come at once: the line staying at 0 ends the frame,
    // a word that goes on without it broke off.
    if (status == FS_ERROR) return sync_hunt::EndOrBreak(frame, cursor, 0, lineEnded, kFrameError, raw, errorFlags);
    cursor = at;
    if (word == sync_hunt::kIdleWord) return FS_ERROR;  // the line at mark: the frame has ended
    raw = word;
    data = (word >> 6) & ((1u << WordBitsOnLine()) - 1);
    // The shift drops bit 0, which the check does not cover, and lines the word up as LineWord had
    // it when the check was made.
    if (!line_word::CheckHolds(m_security.get(), word >> 1, direction)) errorFlags |= kBchError;
    return FS_COMPLETE;
}

FrameStatus CProtocolRockwell::DecodeBitStreamFrame(FrameState& frame, BOOL complete, CKTExchange*& exchange,
                                                    int& elementIndex, ComponentList& components, int direction,
                                                    CKTMessage& message, DWORD& errorFlags, int& length) {
    // The base call takes elementIndex by reference and may move it, so the start of the run is
    // kept here for the count below.
    const int first = elementIndex;
    const FrameStatus status = CProtocol::DecodeBitStreamFrame(frame, complete, exchange, elementIndex, components,
                                                               direction, message, errorFlags, length);
    // The word count is tested on a frame the base accepted and the caller calls complete; a frame
    // still growing may well be short.
    if (status != FS_COMPLETE || !exchange || !complete) return status;
    // Each constant element of the frame's run is one line word.
    const ElementRange run = std::as_const(*exchange).DirectionRange(first, direction);
    int constants = 0;
    for (int i = run.first; i < run.end; ++i)
        if (std::as_const(*exchange).GetElementPtr(static_cast<UINT>(i))->GetType() == ET_CONSTANT) ++constants;
    // Fewer stored words than constant elements means the line stopped early. With three constants
    // and two words the frame is turned from complete into a frame error.
    if (StoredWordCount(frame.CharRecords()) >= constants) return status;
    errorFlags |= kFrameError;
    return FS_ERROR;
}

// Forced errors go into the word at position 0, the first of the transmission, leaving later words
// intact. The first flips the lowest check bit, the second the closing 0 bit. Returns 0 when the
// word was written and 1 when it was not.
int CProtocolRockwell::InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL) {
    DWORD raw = LineWord(static_cast<DWORD>(word), direction);
    if (position == 0 && IsErrorForced(kForceBch, FALSE, 10)) raw ^= 0x2u;
    if (position == 0 && IsErrorForced(kForceLastBit, FALSE, 10)) raw ^= 0x1u;
    return line_word::WriteLineWord(lineBits, position, raw) ? 0 : 1;
}

int CProtocolRockwell::GetNeededBits(int wordCount, const FrameState& frame, int) {
    return line_word::NeededBits(frame.FramingState()[0], wordCount, StoredWordCount(frame.CharRecords()), 1);
}

// Takes the direction from the first record flagged lastWord, at the bit where LineWord leaves it
// after its shift. Without such a record the caller's value stays as it was.
void CProtocolRockwell::GetFrameDirection(const CQorBitArray& records, int start, int& direction) {
    int index = std::max(start, 0);
    ReceivedWord word;
    while (ReadNextWord(records, index, word))
        if (word.lastWord) {
            direction = static_cast<int>((word.raw >> 30) & 1);
            return;
        }
}

FieldLayout CProtocolRockwell::FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) {
    int low = 0, high = 0, flags = 0;
    text.Empty();
    if (spanIndex < 0 || !message.GetSpan(static_cast<UINT>(spanIndex), low, high, flags)) return FieldLayout::NoValue;
    const DWORD raw = static_cast<DWORD>(low);
    const int p = WordBitsOnLine();
    CString word, check;
    // Data and check are printed apart, as [data check]; a word whose check failed is wrapped as
    // BCH ([data check]).
    FormatRawValue(word, (raw >> 6) & ((1u << p) - 1), p);
    FormatRawValue(check, (raw >> 1) & line_word::kCheckMask, line_word::kCheckBits);
    const CString bracket = "[" + word + " " + check + "]";
    text = (flags & kBchError) ? "BCH (" + bracket + ")" : bracket;
    text.TrimRight();
    return FieldLayout::None;
}

PropertyPageList CProtocolRockwell::GetPropertyPages() { return {SettingsPageId::Rockwell}; }

// Returns the distance from the start mask to the n-th set bit, with n counted from 0. For value
// 0x280 and start mask 512, n = 0 gives 0 (bit 9) and n = 1 gives 2 (bit 7). It also returns 0
// when there are too few set bits, so a caller cannot tell that from a hit on the first bit.
int CProtocolRockwell::NthSetBit(LONG value, LONG startMask, int n) {
    DWORD bit = static_cast<DWORD>(startMask);
    // The mask is unsigned so that shifting right brings in zeros and reaches 0, which ends the
    // walk for low start masks.
    for (int index = 0; index < kMaxWalk && bit != 0; ++index, bit >>= 1)
        if ((static_cast<DWORD>(value) & bit) && n-- == 0) return index;
    return 0;
}

int CProtocolRockwell::CountSetBits(LONG value) { return std::popcount(static_cast<DWORD>(value) & 0x3FFu); }

// Lists the positions NthSetBit would return, raised by the numbering base: value 0x280 from mask
// 512 with base 1 gives "1 3 ". Each number leaves a blank behind it, which callers trim.
CString CProtocolRockwell::FormatBitList(LONG value, LONG startMask) const {
    CString text;
    DWORD bit = static_cast<DWORD>(startMask);
    for (int index = 0; index < kMaxWalk && bit != 0; ++index, bit >>= 1)
        if (static_cast<DWORD>(value) & bit) {
            CString item;
            item.Format("%d ", index + m_pointBase);
            text += item;
        }
    return text;
}

// A missing value list and an unset parameter both read as 0, so a group walk finds no bits rather
// than the bits of NOT_SET.
LONG CProtocolRockwell::ParamOf(const ElementDecodeArgs& a, int i) const {
    const LONG v = a.values ? At(*a.values, static_cast<size_t>(i)) : NOT_SET;
    return v == NOT_SET ? 0 : v;
}

// ---- Rockwell 5010 and 5011 ------------------------------------------------------------------

CProtocolRockwell_10::CProtocolRockwell_10() {
    // Each caption is tied to the mask of its flag in the first word of a response: 32, 16 and 1.
    // FormatConstant shows them for the bits m_statusMask lets through.
    m_statusCaptions.SetField(0, redac_strings::kRst, 32, FM_FLAG);
    m_statusCaptions.SetField(1, redac_strings::kGcos, 16, FM_FLAG);
    m_statusCaptions.SetField(2, redac_strings::kFrz, 1, FM_FLAG);
}

void CProtocolRockwell_10::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                     const CKTDict& pointInfo, const CKTDict& settings,
                                     const ValueList& specialDefaults) {
    CProtocolRockwell::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    // This variant numbers from 1 and has shorter group lists: the analog walk starts at bit 4
    // (five positions), the pulse walk at bit 1 (two).
    if (m_protUnique == 2) {
        m_pointBase = 1;
        m_analogGroupMask = 16;
        m_pulseGroupMask = 2;
    }
}

LONGLONG CProtocolRockwell_10::DecodeComponentValue(CQorTypeData& value, int direction, int component, ULONGLONG raw,
                                                    DWORD mask, int format) {
    LONGLONG decoded = CProtocolRockwell::DecodeComponentValue(value, direction, component, raw, mask, format);
    if (component == 1) {
        // The base is added to the returned number and to the typed value alike, so the two agree.
        // With base 1 a raw 3 becomes 4, and EncodeComponentValue turns 4 back into 3.
        decoded += m_pointBase;
        value.Assign(decoded, 32, TD_SIGNED);
    }
    return decoded;
}

DWORD CProtocolRockwell_10::EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask, int format) {
    // Zero and NOT_SET go through unchanged: subtracting would make 0 negative and turn the marker
    // into an ordinary number.
    if (component == 1 && value != 0 && value != NOT_SET) value -= m_pointBase;
    return CProtocolRockwell::EncodeComponentValue(direction, component, value, mask, format);
}

void CProtocolRockwell_10::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                            ComponentList& components, const ValueList& values,
                                            const ValueList& specialValues) {
    CProtocolRockwell::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    // The bits taken out below belong to the first word, so the masks of later elements stay as
    // the base set them.
    if (elementNumber != 0) return;
    MatchMask mask = element.GetMatchMask();
    // Takes bits 0-5 and 16-18 out of the comparison when the word carries parameter 4, since
    // their content then varies between messages of the same exchange.
    if (element.GetFlags() != 0 && Carries(element, 4)) mask &= 0xFFF8FFC0u;
    // Bits holding parameters 2 to 7 vary too and are taken out at the place each component
    // occupies. The size test guards against a component list shorter than the parameter bits
    // suggest.
    for (int i = 2; i <= 7; ++i)
        if (Carries(element, i) && static_cast<size_t>(i) < components.size())
            mask &= ~ComponentBits(components[static_cast<size_t>(i)]);
    element.SetMatchMask(mask);
}

void CProtocolRockwell_10::KeyAnalog(ElementDecodeArgs& a, LONG mask) {
    a.key.part[PointKey::GroupNumber] = NthSetBit(ParamOf(a, 7), mask, 0) + m_pointBase;
}

// The k-th field belongs to the k-th group named in parameter 6, counted from bit 9, or to group k
// when the exchange does not carry it. Points restart at firstPoint in each group, so the group
// alone tells two fields apart.
void CProtocolRockwell_10::KeyDigitalField(ElementDecodeArgs& a, int k, int, LONG firstPoint) {
    const int group = ExchangeCarries(a.exchange, 6) ? NthSetBit(ParamOf(a, 6), 512, k) : k;
    a.key.part[PointKey::GroupNumber] = group + m_pointBase;
    a.key.part[PointKey::PointNumber] = firstPoint;
}

UINT CProtocolRockwell_10::DecodeAnalogPoints(ElementDecodeArgs& a) {
    const int before = m_analogCount;
    const UINT status = CProtocolRockwell::DecodeAnalogPoints(a);
    // An unchanged counter means the base took no value on this call, and the key is then left
    // alone.
    if (m_analogCount != before) KeyAnalog(a, m_analogGroupMask);
    return status;
}

UINT CProtocolRockwell_10::DecodePulsePoints(ElementDecodeArgs& a) {
    const int before = m_pulseCount;
    const UINT status = CProtocolRockwell::DecodePulsePoints(a);
    if (m_pulseCount != before) KeyAnalog(a, m_pulseGroupMask);
    return status;
}

UINT CProtocolRockwell_10::DecodeFields(ElementDecodeArgs& a, bool mcd) {
    int& counter = mcd ? m_mcdCount : m_digitalCount;
    const int before = counter;
    const UINT status = mcd ? CProtocolRockwell::DecodeMcdPoints(a) : CProtocolRockwell::DecodeDigitalPoints(a);
    // The base's own advance of the counter is replaced by a step of one, so the value before the
    // call is the index of the field. KeyDigitalField relies on this to find the right group, and
    // GetPointCount counts the same way, one per group.
    if (counter != before) {
        // The counter counts fields: each field is one group.
        counter = before + 1;
        // An MCD field spans half as many points as m_perMcd, a digital field as many as m_perDi.
        // The 5011 keying multiplies by this to number its points.
        KeyDigitalField(a, before, mcd ? static_cast<int>(m_perMcd / 2) : static_cast<int>(m_perDi),
                        mcd ? m_firstMcdPoint : m_firstDiPoint);
    }
    return status;
}

UINT CProtocolRockwell_10::DecodeDigitalPoints(ElementDecodeArgs& a) { return DecodeFields(a, false); }

UINT CProtocolRockwell_10::DecodeMcdPoints(ElementDecodeArgs& a) { return DecodeFields(a, true); }

int CProtocolRockwell_10::GetPointCount(int, const CKTExchange& exchange, const CKTExchangeElement& element, int, int,
                                        const ValueList& values, const ComponentList&, const ValueList&) {
    // An element without flags or values is a single item. Otherwise the count comes from the
    // request's parameters.
    if (element.GetFlags() == 0 || values.empty()) return 1;
    switch (element.GetType()) {
    case ET_ANALOG:
    case ET_PULSE: {
        const LONG count = At(values, 5);
        // Parameter 5 counts pairs, so 3 asks for 6 values. The clamp keeps negative counts out
        // and the doubled result at 131070 or less.
        return count == NOT_SET ? 0 : 2 * std::clamp<LONG>(count, 0, 0xFFFF);
    }
    case ET_DIGITAL:
    case ET_MCD: return exchange.AnyElementHasValueBit(6) ? CountSetBits(At(values, 6)) : 0;
    default: return 0;
    }
}

FieldLayout CProtocolRockwell_10::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocolRockwell::FormatConstant(text, f);
    if (f.continuation != 0) return layout;
    // The key's point number tells which value is shown, as a single bit: 64 stands for parameter
    // 6 and 128 for parameter 7. These are walked from the same start masks as in the keying, so
    // the listed numbers match the decoded groups.
    const LONG set = f.key.part[PointKey::PointNumber];
    const LONG value = static_cast<LONG>(f.value.GetInt64());
    CString list;
    if (set == 16 || set == 64) list = FormatBitList(value, 512);
    if (set == 128) list = FormatBitList(value, m_analogGroupMask);
    if (set == 256) list = FormatBitList(value, m_pulseGroupMask);
    if (!list.IsEmpty()) {
        list.TrimRight();
        text += " " + list;
    }
    DWORD first = 0;
    const bool haveFirst = f.message && FirstWord(*f.message, WordBitsOnLine(), first);
    // Bit counting on a zero mask would give a shift of 32, which is undefined for a DWORD, hence
    // the test for a non-zero mask.
    if (set == 8 && haveFirst && m_funcMask != 0) {
        const DWORD function = (first & m_funcMask) >> std::countr_zero(m_funcMask);
        if (function == static_cast<DWORD>(kControlFunction)) {
            const CString raise = CStringTable::Load(redac_strings::kRaise);
            const CString lower = CStringTable::Load(redac_strings::kLower);
            // The word holds three 4-bit groups, each with a direction bit on top and a time in
            // steps of 200 below. 0xB25 reads as raise 600, lower 400, lower 1000; the longest
            // time is 1400. The result replaces the text built so far.
            auto dir = [&](int bit) { return ((value >> bit) & 1) ? raise : lower; };
            text.Format(CStringTable::Load(redac_strings::kControlTiming).c_str(), dir(11).c_str(),
                        ((value >> 8) & 7) * 200, dir(7).c_str(), ((value >> 4) & 7) * 200, dir(3).c_str(),
                        (value & 7) * 200);
        }
    }
    // Flags are shown for channel 1 when at least one is set, in brackets before the text and its
    // group list.
    if (set == 16 && haveFirst && f.message->GetChannel() == 1 && (first & static_cast<DWORD>(m_statusMask))) {
        const CString flags = m_statusCaptions.Format(first & static_cast<DWORD>(m_statusMask), ',');
        CString joined;
        joined.Format("[%s] %s", flags.c_str(), text.c_str());
        text = joined;
    }
    return layout;
}

CProtocolRockwell_11::CProtocolRockwell_11() {
    m_statusCaptions = CQorCStringArray({redac_strings::kExfz, redac_strings::kDg3, redac_strings::kDg2,
                                         redac_strings::kDg1, redac_strings::kDg0, redac_strings::kDc});
    // Six captions go with the six low bits, 0 to 5, so the mask has to grow with the list.
    m_statusMask = 63;
}

void CProtocolRockwell_11::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                            ComponentList& components, const ValueList& values,
                                            const ValueList& specialValues) {
    CProtocolRockwell_10::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    if (elementNumber == 0 && element.GetFlags() != 0 && Carries(element, 4))
        element.SetMatchMask(element.GetMatchMask() & 0xFFFEFFC0u);
}

// The group is parameter 1 itself and not a position in a bit list, so the start mask goes unused
// and the point number stays as the base decoder left it.
void CProtocolRockwell_11::KeyAnalog(ElementDecodeArgs& a, LONG) { a.key.part[PointKey::GroupNumber] = ParamOf(a, 1); }

void CProtocolRockwell_11::KeyDigitalField(ElementDecodeArgs& a, int k, int perField, LONG firstPoint) {
    a.key.part[PointKey::GroupNumber] = ParamOf(a, 1);
    const int field = ExchangeCarries(a.exchange, 6) ? NthSetBit(ParamOf(a, 6), 512, k) : k;
    // Points run on through the fields instead of restarting: field 2 with 12 points a field and
    // first point 0 starts at 24. A field named in parameter 6 counts by its position in the list,
    // so skipped fields leave a gap in the numbers.
    a.key.part[PointKey::PointNumber] = field * perField + firstPoint;
}

// ---- Rockwell 5012 ---------------------------------------------------------------------------

CProtocolRockwell_12::CProtocolRockwell_12() {
    m_statusCaptions.SetField(0, redac_strings::kGcos, 16, FM_FLAG);
    m_pointBase = 1;
}

void CProtocolRockwell_12::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                            ComponentList& components, const ValueList& values,
                                            const ValueList& specialValues) {
    CProtocolRockwell::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    if (elementNumber != 0) return;
    MatchMask mask = element.GetMatchMask();
    // With parameter 3 in the word, bits 0-11 and 16-18 are taken out of the comparison. Parameter
    // 2 is taken out separately, at its component's own place.
    if (element.GetFlags() != 0 && Carries(element, 3)) mask &= 0xFFF8F000u;
    if (Carries(element, 2) && components.size() > 2) mask &= ~ComponentBits(components[2]);
    element.SetMatchMask(mask);
}

UINT CProtocolRockwell_12::DecodePairs(ElementDecodeArgs& a, bool pulse) {
    int& counter = pulse ? m_pulseCount : m_analogCount;
    const int before = counter;
    const UINT status = pulse ? CProtocolRockwell::DecodePulsePoints(a) : CProtocolRockwell::DecodeAnalogPoints(a);
    if (counter != before && counter > 0) {
        // Two values a group.
        const int g = (counter - 1) / 2;
        // The list starts at bit 3. A parameter 1 of 10 has bits 3 and 1 set, so with base 1 the
        // first pair belongs to group 1 and the second to group 3.
        a.key.part[PointKey::GroupNumber] =
            ExchangeCarries(a.exchange, 3) ? NthSetBit(ParamOf(a, 1), 8, g) + m_pointBase : g;
        // An even count marks the second value of a pair. With first point 0, the third and fourth
        // values get points 2 and 3.
        a.key.part[PointKey::PointNumber] =
            2 * g + (pulse ? m_firstPiPoint : m_firstAiPoint) + (counter % 2 == 0 ? 1 : 0);
    }
    return status;
}

UINT CProtocolRockwell_12::DecodeAnalogPoints(ElementDecodeArgs& a) { return DecodePairs(a, false); }

UINT CProtocolRockwell_12::DecodePulsePoints(ElementDecodeArgs& a) { return DecodePairs(a, true); }

UINT CProtocolRockwell_12::DecodeFields(ElementDecodeArgs& a, bool mcd) {
    int& counter = mcd ? m_mcdCount : m_digitalCount;
    const int before = counter;
    UINT status = mcd ? CProtocolRockwell::DecodeMcdPoints(a) : CProtocolRockwell::DecodeDigitalPoints(a);
    if (counter != before) {
        // As in the 5010 class, the counter is made to count fields, so its old value picks the
        // bit of parameter 1 that names the group.
        counter = before + 1;
        const int group = ExchangeCarries(a.exchange, 3) ? NthSetBit(ParamOf(a, 1), 8, before) : before;
        a.key.part[PointKey::GroupNumber] = group + m_pointBase;
        a.key.part[PointKey::PointNumber] = mcd ? m_firstMcdPoint : m_firstDiPoint;
        // The rest of the word is not data: the next field starts a word.
        const int rest = WordBitsOnLine() - static_cast<int>(mcd ? m_perMcd : m_perDi);
        if (rest > 0 && m_accumulator.m_bitCount >= static_cast<UINT>(rest)) {
            m_accumulator.GetBits(static_cast<UINT>(rest), 0, nullptr);
            // When the dropped bits were the last ones held, the status has to say so, or the
            // caller would go on as if data remained.
            if (m_accumulator.m_bitCount == 0) status = BA_EMPTY;
        }
    }
    return status;
}

UINT CProtocolRockwell_12::DecodeDigitalPoints(ElementDecodeArgs& a) { return DecodeFields(a, false); }

UINT CProtocolRockwell_12::DecodeMcdPoints(ElementDecodeArgs& a) { return DecodeFields(a, true); }

// The sending side of the padding that DecodeFields drops. It acts on the first call for an
// element, when the field left a word partly filled; an empty or full accumulator is left alone.
UINT CProtocolRockwell_12::FillWord(ElementEncodeArgs& a, UINT status) {
    // Only a field just put in, short of a word: zeros complete the word.
    CBitAccumulator& acc = m_accumulator;
    if (a.callNumber != 0 || status != BA_UNEVEN || acc.m_bitCount == 0 || acc.m_bitCount >= acc.m_unitBits)
        return status;
    ULONGLONG out = 0;
    const UINT filled = acc.PutBits(acc.m_unitBits - acc.m_bitCount, 0, &out);
    // Unless the zeros completed a word there is nothing to send, so the earlier status stands and
    // outWord is not touched.
    if (!(filled & BA_EMPTY)) return status;
    a.outWord = static_cast<DWORD>(out);
    return filled;
}

// The base encoder runs first, as the arguments are evaluated before FillWord looks at the
// accumulator it filled.
UINT CProtocolRockwell_12::EncodeDigitalPoints(ElementEncodeArgs& a) {
    return FillWord(a, CProtocolRockwell::EncodeDigitalPoints(a));
}

UINT CProtocolRockwell_12::EncodeMcdPoints(ElementEncodeArgs& a) {
    return FillWord(a, CProtocolRockwell::EncodeMcdPoints(a));
}

int CProtocolRockwell_12::GetPointCount(int, const CKTExchange& exchange, const CKTExchangeElement& element, int, int,
                                        const ValueList& values, const ComponentList&, const ValueList&) {
    if (element.GetFlags() == 0 || values.empty()) return 1;
    // Without parameter 1 in the exchange there is no group list to count from. With three groups
    // set, analog and pulse elements hold 6 values, digital and MCD elements 3 fields.
    if (!exchange.AnyElementHasValueBit(1)) return 0;
    const int groups = CountSetBits(At(values, 1));
    switch (element.GetType()) {
    case ET_ANALOG:
    case ET_PULSE: return 2 * groups;
    case ET_DIGITAL:
    case ET_MCD: return groups;
    default: return 0;
    }
}

FieldLayout CProtocolRockwell_12::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocolRockwell::FormatConstant(text, f);
    if (f.continuation != 0) return layout;
    const LONG set = f.key.part[PointKey::PointNumber];
    if (set == 2 || set == 8) {
        // Start mask 8 is the one used in the keying, so the list shows at most four numbers,
        // counted from 1.
        CString list = FormatBitList(static_cast<LONG>(f.value.GetInt64()), 8);
        if (!list.IsEmpty()) {
            list.TrimRight();
            text += " " + list;
        }
    }
    DWORD first = 0;
    // The flag is bit 4 of the first word of a channel 1 message, the bit its caption is tied to
    // in the constructor. The prefix goes in front of the finished text, group list included.
    if (set == 8 && f.message && f.message->GetChannel() == 1 && FirstWord(*f.message, WordBitsOnLine(), first) &&
        (first & 0x10)) {
        CString joined;
        joined.Format("[%s] %s", m_statusCaptions.Format(first & 0x10, ',').c_str(), text.c_str());
        text = joined;
    }
    return layout;
}
