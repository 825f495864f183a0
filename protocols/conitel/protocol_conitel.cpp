#include "protocols/conitel/protocol_conitel.h"

#include <algorithm>

#include "core/keys.h"
#include "core/message.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/line_bits.h"
#include "engine/protocol/protocol_strings.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/conitel/conitel_strings.h"

namespace {

CKTProtoFactory<CProtocolConitel, protocol_id::kConitel2020> s_conitel2020Factory;
CKTProtoFactory<CProtocolConitel, protocol_id::kConitel2020CwEdison> s_conitel2020CwFactory;
CKTProtoFactory<CProtocolConitel, protocol_id::kConitel2100B> s_conitel2100BFactory;
CKTProtoFactory<CProtocolConitel, protocol_id::kConitel2100M> s_conitel2100MFactory;
CKTProtoFactory<CProtocolConitel2000, protocol_id::kConitel2000> s_conitel2000Factory;
CKTProtoFactory<CProtocolConitel2000, protocol_id::kConitel2000CwEdison> s_conitel2000CwFactory;
CKTProtoFactory<CProtocolConitel2100H, protocol_id::kConitel2100H> s_conitel2100HFactory;
CKTProtoFactory<CProtocolPert2631, protocol_id::kPert2631> s_pertFactory;

constexpr int kWordsPerLineWord = 2;
// Mark bits after a frame's last word (and the gap a variant allows) that
// tell the line has gone idle.
constexpr int kIdleBits = 16;

LONG SettingOf(const CKTDict& settings, std::string_view key, LONG fallback) {
    const CString name(key);
    return settings.Has(name) ? settings.GetInt(name) : fallback;
}

}  // namespace

CProtocolConitel::CProtocolConitel() {
    m_security = std::make_unique<CSecurityBCH>();
    m_plainConstantMatch = true;
    m_plainWordRecords = false;  // ReadNextWord adds the A/B tests
}

CProtocolConitel::~CProtocolConitel() = default;

void CProtocolConitel::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                 const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    // A line word is the start bit and the code word: nothing around it.
    m_startBits = 1;
    m_stopBits = 0;
    m_parity = PM_NONE;
    m_checkParity = FALSE;
    m_abOnly = SettingOf(settings, keys::ab_only, 0) != 0 ? 1 : 0;
    m_rlInverted = SettingOf(settings, keys::rl_inverted, 0) != 0 ? 1 : 0;
    line_word::UseMsbFirstFields(m_accumulator, WordBits());
}

line_word::LineWordLayout CProtocolConitel::Layout() const {
    const int p = SectionBits();
    return {{p + 7, p}, {6, p}};
}

DWORD CProtocolConitel::LineWord(DWORD a, int aBit, DWORD b, int bBit, int direction) {
    const int p = SectionBits();
    const line_word::LineWordLayout layout = Layout();
    DWORD raw = layout.first.Put(0, a);
    raw = layout.second.Put(raw, b);
    if (aBit) raw |= 1u << (p + 6);
    if (bBit) raw |= 1u << 5;
    return line_word::WithCheck(m_security.get(), raw & 0x7FFFFFFFu, direction);
}

// ---- line words ------------------------------------------------------------------------------

FrameStatus CProtocolConitel::ExtractCharacter(FrameState& frame, UINT& cursor, int direction, ULONGLONG& raw,
                                               ULONGLONG& data, DWORD& errorFlags, DWORD&, BOOL lineEnded) {
    errorFlags = 0;
    const int idle = m_idleMs ? line_word::IdleBits(m_idleMs, frame.GetBitTime()) : 0;
    DWORD word = 0;
    UINT at = cursor;
    const FrameStatus status = line_word::ReadLineWord(frame, at, {0, idle}, word);
    if (status == FS_UNKNOWN) return status;
    if (status == FS_ERROR) {
        // One mark bit more than a gap between words may hold: the line
        // gone idle ends the frame; a word that starts again at once broke
        // off, and is kept as a framing error with the bits from the first
        // extra mark bit as its raw word.
        const UINT extra = at - 1;
        switch (LineAfterWordEnd(frame, extra, 1, kIdleBits, lineEnded)) {
        case LineAfter::Unknown: return FS_UNKNOWN;
        case LineAfter::Idle: cursor = at; return FS_ERROR;
        case LineAfter::Busy: break;
        }
        UINT from = extra;
        DWORD bits = 0;
        if (!ReadLineMsb(frame, from, line_word::kLineBits, bits)) bits = 0;
        cursor = at;
        raw = bits;
        data = 0;
        errorFlags = kFrameError;
        return FS_ERROR;
    }
    cursor = at;
    raw = word;
    data = Layout().Data(word);
    if (!line_word::CheckHolds(m_security.get(), word, direction)) errorFlags |= kBchError;
    return FS_COMPLETE;
}

int CProtocolConitel::ReadWords(const CQorBitArray& bits, UINT& position, int, ULONGLONG& value, int direction) {
    const int p = SectionBits();
    const ULONGLONG mask = (1ull << p) - 1;
    ULONGLONG a = 0, b = 0;
    CProtocol::ReadWords(bits, position, 1, a, direction);
    a &= mask;
    // The A bit is clear in the first line word of the frame only.
    int aBit = position == static_cast<UINT>(WordBits()) ? 0 : 1;
    if (IsErrorForced(kForceFirstABit, FALSE, 10)) aBit = 1;
    if (IsErrorForced(kForceNoABit, FALSE, 10)) aBit = 0;
    CProtocol::ReadWords(bits, position, 1, b, direction);
    b &= mask;
    const int bBit = IsErrorForced(kForceBBit, FALSE, 10) ? 1 : 0;
    value = ((a << 1) | static_cast<ULONGLONG>(aBit)) | (((b << 1) | static_cast<ULONGLONG>(bBit)) << (p + 1));
    return 1;
}

int CProtocolConitel::InsertCharacter(CQorBitArray& lineBits, UINT& position, int direction, ULONGLONG word, BOOL) {
    const int p = SectionBits();
    const ULONGLONG partMask = (1ull << (p + 1)) - 1;
    const DWORD aPart = static_cast<DWORD>(word & partMask);
    const DWORD bPart = static_cast<DWORD>((word >> (p + 1)) & partMask);
    DWORD raw = LineWord(aPart >> 1, static_cast<int>(aPart & 1), bPart >> 1, static_cast<int>(bPart & 1), direction);
    if (position == 0 && IsErrorForced(kForceBch, FALSE, 10)) raw ^= 1;
    if (!line_word::WriteLineWord(lineBits, position, raw)) return 1;
    // After the eighth line word of a frame, an idle octet.
    if (m_idleOctetAfterEighth && position >= 8 * line_word::kLineBits && position < 9 * line_word::kLineBits &&
        !AppendLineMsb(lineBits, position, 0xFF, 8))
        return 1;
    return 0;
}

BOOL CProtocolConitel::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    const int index = wordIndex;
    if (!CProtocol::ReadNextWord(records, wordIndex, word)) return FALSE;
    const DWORD raw = static_cast<DWORD>(word.raw);
    const int p = SectionBits();
    const bool aBit = (raw >> (p + 6)) & 1;
    if (index < kWordsPerLineWord && aBit) word.errorFlags |= kABitNotClear;
    if (index >= kWordsPerLineWord && !aBit) word.errorFlags |= kABitNotSet;
    if ((raw >> 5) & 1) word.errorFlags |= kBBitNotClear;
    // A word that breaks the A/B rules keeps its data but is a damaged
    // character: the frame it is in is in error.
    if (word.errorFlags & (kABitNotClear | kABitNotSet | kBBitNotClear)) word.errorFlags |= kWordRuleError;
    return TRUE;
}

int CProtocolConitel::GetNeededBits(int wordCount, const FrameState& frame, int) {
    return line_word::NeededBits(frame.FramingState()[0], wordCount, StoredWordCount(frame.CharRecords()),
                                 kWordsPerLineWord);
}

FieldLayout CProtocolConitel::FormatRawCharacter(CString& text, const CKTMessage& message, int spanIndex) {
    using namespace conitel_strings;
    int low = 0, high = 0, flags = 0;
    text.Empty();
    if (spanIndex < 0 || !message.GetSpan(static_cast<UINT>(spanIndex), low, high, flags)) return FieldLayout::NoValue;
    const DWORD raw = static_cast<DWORD>(low);
    const int p = SectionBits();
    const DWORD mask = (1u << p) - 1;
    CString a, b, check;
    FormatRawValue(a, (raw >> (p + 7)) & mask, p);
    FormatRawValue(b, (raw >> 6) & mask, p);
    CString bracket = "[" + a + " ";
    if (!m_abOnly) {
        CString bit;
        bit.Format("%01X ", (raw >> (p + 6)) & 1);
        bracket += bit;
    }
    bracket += b;
    if (!m_abOnly) {
        CString bit;
        bit.Format(" %01X ", (raw >> 5) & 1);
        FormatRawValue(check, raw & line_word::kCheckMask, 6);
        bracket += bit + check;
    }
    bracket += "]";
    CString errors;
    const std::pair<DWORD, UINT> names[] = {
        {kBchError, conitel_strings::kBchError},         {kFrameError, 0},
        {kABitNotClear, conitel_strings::kABitNotClear}, {kABitNotSet, conitel_strings::kABitNotSet},
        {kBBitNotClear, conitel_strings::kBBitNotClear},
    };
    for (const auto& [flag, id] : names)
        if (flags & flag) errors += (id ? CStringTable::Load(id) : m_captions.frame) + " ";
    text = errors.IsEmpty() ? bracket + " " : errors + "(" + bracket + ") ";
    text.TrimRight();
    return FieldLayout::None;
}

CString CProtocolConitel::PointTypeCaption(const CString& shortName, int pointType) {
    switch (pointType) {
    case PT_MCD:
    case PT_DI:
    case PT_AI:
    case PT_PI: return CProtocol::PointTypeCaption(shortName, pointType);
    default: return CString();
    }
}

PropertyPageList CProtocolConitel::GetPropertyPages() { return {SettingsPageId::Conitel}; }

// ---- constants -------------------------------------------------------------------------------

void CProtocolConitel::AdjustPointComponent(CKTComponent& component) const {
    component.m_format = (component.m_format & ~0xFF) | ((m_flags & kFirstControlMsb) ? 2 : 3);
}

bool CProtocolConitel::AdjustsComponent(int, int, const CKTExchangeElement&, int componentNumber) {
    return m_pointSpcl > 0 && componentNumber == m_pointSpcl - 1;
}

void CProtocolConitel::AdjustComponent(int, int, const CKTExchangeElement&, int componentNumber,
                                       CKTComponent& component) {
    if (m_pointSpcl > 0 && componentNumber == m_pointSpcl - 1) AdjustPointComponent(component);
}

UINT CProtocolConitel::DecodeConstant(ElementDecodeArgs& a) {
    if (a.valuePosition != 0) return CProtocol::DecodeConstant(a);
    // The first value of a message is its whole first word. The parameters
    // it carries still go into the frame's values.
    if (a.element && a.element->GetParamBits() != 0) {
        ElementDecodeArgs parameters = a;
        for (int guard = 0; guard < 32; ++guard)
            if (CProtocol::DecodeConstant(parameters) != ES_COMPONENT_DONE) break;
    }
    a.value.Assign(static_cast<LONGLONG>(a.word & WordMask()), WordBits(), TD_UNSIGNED);
    a.key = PointKey();
    m_componentCursor = 0;
    return BA_EMPTY;
}

// ---- texts -----------------------------------------------------------------------------------

CString CProtocolConitel::BlockPrefix(const CKTMessage& message, int valueIndex, int continuation) const {
    if (continuation != 0 || valueIndex < 0) return CString();
    int first = 0, count = 0;
    if (!message.GetValueExtra(static_cast<UINT>(valueIndex), first, count) || first < 0) return CString();
    // A value starts in section B when an earlier value ended in the same
    // line word.
    bool inB = false;
    for (int i = 0; i < valueIndex && !inB; ++i) {
        int f = 0, n = 0;
        if (message.GetValueExtra(static_cast<UINT>(i), f, n) && f >= 0 && f + std::max(n, 1) - 1 == first) inB = true;
    }
    CString prefix;
    prefix.Format("%s %d/%s ", CStringTable::Load(conitel_strings::kBlock).c_str(), first + 1, inB ? "B" : "A");
    return prefix;
}

FieldLayout CProtocolConitel::WithBlockPrefix(CString& text, const FieldFormatArgs& f, FieldLayout layout) {
    if (f.message && f.continuation == 0) text = BlockPrefix(*f.message, f.valueIndex, 0) + text;
    return layout;
}

FieldLayout CProtocolConitel::FormatAnalogPoints(CString& text, const FieldFormatArgs& f) {
    return WithBlockPrefix(text, f, CProtocol::FormatAnalogPoints(text, f));
}

FieldLayout CProtocolConitel::FormatPulsePoints(CString& text, const FieldFormatArgs& f) {
    return WithBlockPrefix(text, f, CProtocol::FormatPulsePoints(text, f));
}

FieldLayout CProtocolConitel::FormatDigitalPoints(CString& text, const FieldFormatArgs& f) {
    return WithBlockPrefix(text, f, CProtocol::FormatDigitalPoints(text, f));
}

FieldLayout CProtocolConitel::FormatMcdPoints(CString& text, const FieldFormatArgs& f) {
    return WithBlockPrefix(text, f, CProtocol::FormatMcdPoints(text, f));
}

FieldLayout CProtocolConitel::FormatPointData(CString& text, const FieldFormatArgs& f) {
    return WithBlockPrefix(text, f, CProtocol::FormatPointData(text, f));
}

// ---- Conitel 2000 ----------------------------------------------------------------------------

void CProtocolConitel2000::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                            ComponentList& components, const ValueList& values,
                                            const ValueList& specialValues) {
    CProtocolConitel::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    if (elementNumber != 0) return;
    if (element.GetMatchMask() != 0xFFFFFE00u || (element.GetValueWord() & 0xFFFFFE00u) != 0) return;
    element.SetMatchMask(0xFFFFFE04u);
    element.SetValue(CQorTypeData(static_cast<LONG>(4), 32, TD_SIGNED));
}

// ---- Conitel 2100H ---------------------------------------------------------------------------

CProtocolConitel2100H::CProtocolConitel2100H() {
    m_idleMs = 32;
    m_idleOctetAfterEighth = true;
}

CString CProtocolConitel2100H::PointIdPartCaption(const ComponentList& components, int part) {
    if (part == PointKey::GroupNumber) return CStringTable::Load(protocol_strings::kGroup);
    return CProtocolConitel::PointIdPartCaption(components, part);
}

bool CProtocolConitel2100H::ComplementsPoints(int direction) const {
    return direction == 1 && (m_responseFunction == 6 || m_responseFunction == 0x801);
}

bool CProtocolConitel2100H::AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                             int componentNumber) {
    return CProtocolConitel::AdjustsComponent(direction, elementNumber, element, componentNumber);
}

void CProtocolConitel2100H::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                            int componentNumber, CKTComponent& component) {
    CProtocolConitel::AdjustComponent(direction, elementNumber, element, componentNumber, component);
    if (m_pointSpcl > 0 && componentNumber == m_pointSpcl - 1 && ComplementsPoints(direction))
        component.m_format |= 0x100;
}

UINT CProtocolConitel2100H::DecodeDigitalPoints(ElementDecodeArgs& a) {
    const UINT status = CProtocolConitel::DecodeDigitalPoints(a);
    if (status & 0xBF00) a.key.part[PointKey::GroupNumber] = (a.functionCode & kGroupBit) ? 2 : 1;
    return status;
}
