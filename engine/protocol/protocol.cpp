// The protocol object: construction, configuration, the base behaviour of the
// virtual interface that needs no frame machinery, and the helpers.
#include "engine/protocol/protocol.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/component.h"
#include "core/dict.h"
#include "core/exchange.h"
#include "core/message.h"
#include "core/value_text.h"
#include "engine/protocol/protocol_keys.h"
#include "engine/protocol/protocol_strings.h"
#include "engine/runners/master_control.h"
#include "engine/runners/master_send.h"
#include "engine/runners/rtu_sim.h"
#include "platform/string_table.h"

namespace {

// The point-field captions of the base class: element type -> string id.
constexpr CaptionPair kFieldCaptions[] = {
    {ET_ANALOG, protocol_strings::kAnalogPoints},
    {ET_DIGITAL, protocol_strings::kDigitalPoints},
    {ET_MCD, protocol_strings::kDigitalMcd},
    {ET_PULSE, protocol_strings::kPulsePoints},
    {ET_XANALOG, protocol_strings::kAnalogExceptionPoints},
    {ET_XDIGITAL, protocol_strings::kDigitalExceptionPoints},
    {ET_XMCD, protocol_strings::kDigitalMcdException},
    {ET_SOE, protocol_strings::kDigitalSoeException},
    {ET_XPULSE, protocol_strings::kPulseException},
    {ET_POINTS, protocol_strings::kPointData},
    {ET_EXCEPTION, protocol_strings::kPointExceptionData},
    {ET_DIGITAL_CTL, protocol_strings::kDigitalControl},
    {ET_ANALOG_CTL, protocol_strings::kAnalogControl},
    {ET_PULSE_CTL, protocol_strings::kPulseControl},
    {0, 0},
};

// The 0-based index of a 1-based parameter number; -1 for "none" (0 or less).
int ParamIndex(LONG number) { return number > 0 ? number - 1 : -1; }

// How the point-value formatters and parsers group the point types.
enum class PointClass { Mcd, Digital, DigitalOutput, Analog, AnalogOutput, Pulse, PulseOutput, Generic };

// FormatPointValue and ParsePointValue both switch on this class, so moving a type to another one
// changes how its values are shown and also how typed text is read. The status types do not all go
// the same way: PT_DO_STATUS and PT_AO_STATUS sit with their outputs, PT_PO_STATUS with the pulse
// inputs. A deadband is handled as an analog value.
PointClass ClassOfPointType(int pointType) {
    switch (pointType) {
    case PT_MCD: return PointClass::Mcd;
    case PT_DI:
    case PT_DI2: return PointClass::Digital;
    case PT_DO_STATUS:
    case PT_DO: return PointClass::DigitalOutput;
    case PT_AI:
    case PT_DEADBAND: return PointClass::Analog;
    case PT_AO_STATUS:
    case PT_AO: return PointClass::AnalogOutput;
    case PT_PI:
    case PT_PI_FROZEN:
    case PT_PO_STATUS: return PointClass::Pulse;
    case PT_PO: return PointClass::PulseOutput;
    default: return PointClass::Generic;
    }
}

}  // namespace

// ---- captions -------------------------------------------------------------------

void ProtocolCaptions::Load() {
    // Ties a caption member to its string id, so that one loop can fill them all. A caption added
    // to the struct needs a row here to get its text; the separator that FormatGroupText uses has
    // no row and keeps the value it was made with.
    struct Row {
        CString ProtocolCaptions::*member;
        UINT id;
    };
    using namespace protocol_strings;
    static constexpr Row kRows[] = {
        {&ProtocolCaptions::security, kSecurity},
        {&ProtocolCaptions::parityFrame, kParityFrame},
        {&ProtocolCaptions::parity, kParity},
        {&ProtocolCaptions::frame, kFrame},
        {&ProtocolCaptions::unknownRequest, kUnknownRequest},
        {&ProtocolCaptions::unknownResponse, kUnknownResponse},
        {&ProtocolCaptions::group, kGroup},
        {&ProtocolCaptions::ai, kAi},
        {&ProtocolCaptions::pi, kPi},
        {&ProtocolCaptions::piFrozen, kPiFrozen},
        {&ProtocolCaptions::di, kDi},
        {&ProtocolCaptions::di2, kDi2},
        {&ProtocolCaptions::mcd, kMcd},
        {&ProtocolCaptions::pt, kPt},
        {&ProtocolCaptions::sts, kSts},
        {&ProtocolCaptions::chg, kChg},
        {&ProtocolCaptions::ao, kAo},
        {&ProtocolCaptions::po, kPo},
        {&ProtocolCaptions::do_, kDo},
        {&ProtocolCaptions::aoStatus, kAoStatus},
        {&ProtocolCaptions::poStatus, kPoStatus},
        {&ProtocolCaptions::doStatus, kDoStatus},
        {&ProtocolCaptions::deadband, kDeadband},
        {&ProtocolCaptions::tripped, kTripped},
        {&ProtocolCaptions::closed, kClosed},
        {&ProtocolCaptions::seconds, kSeconds},
        {&ProtocolCaptions::responseTimeout, kResponseTimeout},
        {&ProtocolCaptions::badResponse, kBadResponse},
        {&ProtocolCaptions::requestTimeout, kRequestTimeout},
        {&ProtocolCaptions::name, kName},
        {&ProtocolCaptions::raw, kRaw},
        {&ProtocolCaptions::value, kValue},
        {&ProtocolCaptions::quality, kQuality},
        {&ProtocolCaptions::time, kTime},
        {&ProtocolCaptions::limits, kLimits},
    };
    for (const Row& r : kRows) this->*r.member = CStringTable::Load(r.id);
}

// Starts from the defaults of SecuritySettings and replaces only what the dictionary holds, so a
// missing key means the default and not zero. The high-first setting is brought to exactly TRUE or
// FALSE, whatever number other than 0 was given.
SecuritySettings SecuritySettingsFromDict(const CKTDict& d) {
    SecuritySettings s;
    if (d.Has(keys::flags)) s.flags = static_cast<DWORD>(d.GetInt(keys::flags));
    if (d.Has(keys::security_init)) s.initial = d.GetInt(keys::security_init);
    if (d.Has(keys::poly)) s.poly = d.GetInt(keys::poly);
    if (d.Has(keys::security_high_1st)) s.high_first = d.GetInt(keys::security_high_1st) != 0 ? TRUE : FALSE;
    return s;
}

// ---- lifecycle --------------------------------------------------------------------

CProtocol::CProtocol() {
    // Seeded from the time, so the errors IsErrorForced picks at random differ from run to run.
    m_random.seed(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    // The accumulator keeps its own copy of the word size and bit order. It is set here for a
    // protocol that is used with its default settings, and again in Configure once the real ones
    // are read.
    m_accumulator.m_unitBits = static_cast<UINT>(m_wordSize);
    m_accumulator.m_lsbFirst = (m_flags & PF_LOW_WORD_FIRST) ? TRUE : FALSE;
    m_captions.Load();
    LoadCaptionMap(m_fieldCaptions, kFieldCaptions);
}

// The check code object is cloned, so two protocols do not share one, and a protocol without one
// gives a copy without one. Only ProtocolData and m_security are carried over: a further member
// added to CProtocol itself would have to be copied here and in operator= by hand.
CProtocol::CProtocol(const CProtocol& other)
    : ProtocolData(other), m_security(other.m_security ? other.m_security->Clone() : nullptr) {}

CProtocol& CProtocol::operator=(const CProtocol& other) {
    if (this != &other) {
        ProtocolData::operator=(other);
        m_security = other.m_security ? other.m_security->Clone() : nullptr;
    }
    return *this;
}

CProtocol::~CProtocol() = default;

// Merges the settings into the fields in three groups: point layout from pointInfo, user choices
// from settings, and the line and frame format from protocolDefaults. What is derived from them
// (the accumulator, the check code settings, the parity mode) comes after the reads, since it
// depends on their results.
void CProtocol::Configure(const CKTDict& protocolDefaults, const CKTDict& /*protocolOptions*/, const CKTDict& pointInfo,
                          const CKTDict& settings, const ValueList& specialDefaults) {
    ++m_configureCount;
    // Each key present replaces the field; an absent one keeps its value.
    auto read = [](const CKTDict& d, std::string_view key, auto& field) {
        field = d.GetOrDefault(CString(key), field);
    };

    m_specialDefaults = specialDefaults;

    read(pointInfo, keys::per_di, m_perDi);
    read(pointInfo, keys::per_mcd, m_perMcd);
    read(pointInfo, keys::per_ai, m_perAi);
    read(pointInfo, keys::per_pi, m_perPi);
    read(pointInfo, keys::analog_low, m_analogLow);
    read(pointInfo, keys::analog_high, m_analogHigh);
    read(pointInfo, keys::pa_wrap, m_pulseWrap);
    read(pointInfo, keys::dsp_di, m_dspDi);
    read(pointInfo, keys::dsp_mcd, m_dspMcd);
    read(pointInfo, keys::dsp_ai, m_dspAi);
    read(pointInfo, keys::dsp_pi, m_dspPi);
    read(pointInfo, keys::dsp_pointid, m_dspPointId);

    read(settings, keys::protocol, m_protocol);
    read(settings, keys::analog_deadband, m_analogDeadband);
    read(settings, keys::raw_format, m_rawFormat);
    read(settings, keys::force_error, m_forceError);
    read(settings, keys::ai_choices, m_aiChoices);
    read(settings, keys::analogTypeLimit, m_analogTypeLimit);
    // The read below binds to element 0, so the list must have one by then. 2000 stays in force
    // when the settings name no response time, and any further entries are left alone.
    if (m_responseTimeouts.empty()) m_responseTimeouts.push_back(2000);
    read(settings, keys::resp_time, m_responseTimeouts[0]);
    // The position in this list is also the index into m_rtuClock, so the order must stay year,
    // month, day, hour, minute, second, millisecond. The fourth key, rtu_hour, lands in element 3,
    // which is where RtuClockAt looks for the hour.
    static constexpr std::string_view kClockKeys[RC_FIELDS] = {
        keys::rtu_year,   keys::rtu_month,  keys::rtu_day,  keys::rtu_hour,
        keys::rtu_minute, keys::rtu_second, keys::rtu_msec,
    };
    for (int i = 0; i < RC_FIELDS; ++i) read(settings, kClockKeys[i], m_rtuClock[static_cast<size_t>(i)]);

    read(protocolDefaults, keys::per_entity, m_wordSize);
    read(protocolDefaults, keys::max_know_len, m_knownHeaderLength);
    read(protocolDefaults, keys::len_loc, m_lenLoc);
    read(protocolDefaults, keys::len_words, m_lenWords);
    read(protocolDefaults, keys::len_bias, m_lenBias);
    // A length field counts units of at least one word: a factor below 1
    // would make every frame end at its length field, and is not taken.
    LONG lenFactor = m_lenFactor;
    read(protocolDefaults, keys::len_factor, lenFactor);
    // Read into a local first, so that a refused factor such as 0 leaves the earlier one in place.
    if (lenFactor >= 1) m_lenFactor = lenFactor;
    read(protocolDefaults, keys::func_index, m_funcIndex);
    read(protocolDefaults, keys::func_mask, m_funcMask);
    read(protocolDefaults, keys::value_spcl, m_valueSpcl);
    read(protocolDefaults, keys::control_spcl, m_controlSpcl);
    read(protocolDefaults, keys::point_spcl, m_pointSpcl);
    read(protocolDefaults, keys::start_spcl, m_startSpcl);
    read(protocolDefaults, keys::flags, m_flags);
    read(protocolDefaults, keys::flags2, m_flags2);
    read(protocolDefaults, keys::prot_unique, m_protUnique);
    read(protocolDefaults, keys::MCD_bitoff, m_mcdBitOffset);
    read(protocolDefaults, keys::pt_header_mask, m_ptHeaderMask);
    read(protocolDefaults, keys::data_bits, m_dataBits);
    read(protocolDefaults, keys::stop, m_stopBits);
    read(protocolDefaults, keys::parity, m_parity);
    read(protocolDefaults, keys::num_of_1st_ctl_point, m_firstCtlPoint);
    read(protocolDefaults, keys::num_of_1st_di_pt, m_firstDiPoint);
    read(protocolDefaults, keys::num_of_1st_ai_pt, m_firstAiPoint);
    read(protocolDefaults, keys::num_of_1st_pi_pt, m_firstPiPoint);
    read(protocolDefaults, keys::num_of_1st_mcd_pt, m_firstMcdPoint);
    read(protocolDefaults, keys::ai_type, m_aiType);
    read(protocolDefaults, keys::pi_type, m_piType);

    // Repeats the constructor's two assignments, because the flags and the word size may just have
    // changed. Moved above the reads, they would leave the accumulator working with the old
    // values.
    m_accumulator.m_lsbFirst = (m_flags & PF_LOW_WORD_FIRST) ? TRUE : FALSE;
    m_accumulator.m_unitBits = static_cast<UINT>(m_wordSize);

    // Unlike the reads above, the settings handed over here start from fresh defaults, so a key
    // that is absent does not bring along a value from an earlier call.
    if (m_security) m_security->Configure(SecuritySettingsFromDict(protocolDefaults));

    // The "parity" setting counts 0 none, 1 odd, 2 ignore (a mark bit that is
    // not compared), 3 even.
    switch (m_parity) {
    case 1: m_parity = PM_ODD; break;
    case 2:
        // Mark differs from PM_NONE, so GetCharacterBits still counts the bit in the length of a
        // character even though it is not compared.
        m_parity = PM_MARK;
        m_checkParity = FALSE;
        break;
    case 3: m_parity = PM_EVEN; break;
    // Takes 0 and also any number that has no meaning here.
    default: m_parity = PM_NONE; break;
    }
}

int CProtocol::GetConnectionPort() { return 0; }

int CProtocol::HuntFrameStart(const BYTE*, int) const { return -1; }

int CProtocol::FrameLengthAhead(const BYTE*, int) const { return 0; }

void CProtocol::ResetLinkState() {
    // Clears just these two flags of the running traffic; the settings, captions and check code
    // object stay as they were configured.
    m_requestPending = FALSE;
    m_badResponse = FALSE;
}

void CProtocol::ResetChannel(int) {}
void CProtocol::OnLineSignalChange(int, int) {}

BOOL CProtocol::IsAsynchronous() { return FALSE; }
BOOL CProtocol::IsSynchronousSdlc() { return FALSE; }
BOOL CProtocol::NeedsTransmitExchange() { return TRUE; }

// ---- point identity ------------------------------------------------------------

void CProtocol::FillPointId(const ComponentList& components, const ValueList& values, PointKey& key) {
    // Pairs each part of the key with the parameter that supplies it: RTU from the first, group
    // number from the second, point number from the one m_pointSpcl names. That setting counts
    // from 1, so 3 means index 2, and 0 means that no parameter carries the point number.
    const struct {
        int part;
        int index;
    } sources[] = {{PointKey::Rtu, 0}, {PointKey::GroupNumber, 1}, {PointKey::PointNumber, ParamIndex(m_pointSpcl)}};
    for (const auto& s : sources) {
        if (s.index < 0 || static_cast<size_t>(s.index) >= components.size()) continue;
        // The two lists may differ in length, so the index is checked against both.
        if (static_cast<size_t>(s.index) >= values.size()) continue;
        // A parameter not marked as part of the point identity is passed over, and the key keeps
        // what it held for that part.
        if (!(components[static_cast<size_t>(s.index)].m_attr & CKTComponent::kAttrPointId)) continue;
        key.Set(s.part, values[static_cast<size_t>(s.index)]);
    }
}

int CProtocol::GetMessageAddress(const CKTMessage& message) {
    int value = -1;
    // Takes the first value of the message as the address; -1 stands for a message that does not
    // yield one.
    return message.GetValueInt(0, value) ? value : -1;
}

PointKey CProtocol::NextPointId(const PointKey& key) {
    PointKey next = key;
    LONG& number = next.part[PointKey::PointNumber];
    // The sum is done unsigned, so the highest LONG wraps round instead of overflowing a signed
    // number. An unset number stays unset and does not turn into a real one.
    if (number != NOT_SET) number = static_cast<LONG>(static_cast<DWORD>(number) + 1);
    return next;
}

CString CProtocol::FormatPointIdPart(const PointKey& key, int part, int displayFormat) {
    CString text;
    AppendPointIdPart(text, key, part, displayFormat);
    return text;
}

// Both FormatPointIdPart and the point texts further down get their numbers from here. Only the
// point number has defaults of its own: a format of 0 or less becomes the configured m_dspPointId,
// and the width is 3. The other parts pass the format on as given, with width 0.
void CProtocol::AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat) {
    int width = 0;
    if (part == PointKey::PointNumber) {
        if (displayFormat <= 0) displayFormat = m_dspPointId;
        width = 3;
    }
    AppendDisplayInt(text, key.Get(static_cast<UINT>(part)), displayFormat, width);
}

BOOL CProtocol::ParsePointIdPart(PointKey& key, int part, const CString& text) {
    // The part is checked before any text is read, and the key is set only after the text has
    // parsed, so a FALSE result leaves the key as it was.
    if (part < 0 || part >= PointKey::kParts) return FALSE;
    CQorTypeData value;
    if (!ParseValueText(text, value)) return FALSE;
    key.Set(part, static_cast<int>(value.GetValue()));
    return TRUE;
}

// ---- value texts -------------------------------------------------------------------

void CProtocol::AppendComponentValue(CString& text, const CQorTypeData& value, int displayFormat) {
    AppendDisplayValue(text, value, displayFormat, TRUE);
}

CString CProtocol::FormatComponentValue(const CQorTypeData& value, int displayFormat) {
    CString text;
    AppendComponentValue(text, value, displayFormat);
    return text;
}

void CProtocol::FormatGenericValue(CString& text, const CQorTypeData& value, int displayFormat) {
    switch (displayFormat) {
    case DSP_DECIMAL:
    case DSP_OCTAL:
    case DSP_HEX:
    case DSP_ASCII:
    case DSP_POSITIVE:
    case DSP_FLOAT: break;
    // A format not in the list above, including 0 for "none chosen", is shown as hex.
    default: displayFormat = DSP_HEX; break;
    }
    text = FormatDisplayValue(value, displayFormat, 0, 0, 0, TRUE);
}

void CProtocol::FormatPointValue(CString& text, int pointType, const CQorTypeData& value, int displayFormat) {
    // Each class goes to a formatter of its own that returns directly; Generic leaves the switch
    // and takes the common one below. The cases match those of ParsePointValue, so a new class has
    // to be added to both.
    switch (ClassOfPointType(pointType)) {
    case PointClass::Mcd: return FormatMcdValue(text, value, displayFormat);
    case PointClass::Digital: return FormatDigitalValue(text, value, displayFormat);
    case PointClass::DigitalOutput: return FormatDigitalOutputValue(text, value, displayFormat);
    case PointClass::Analog: return FormatAnalogValue(text, value, displayFormat);
    case PointClass::AnalogOutput: return FormatAnalogOutputValue(text, value, displayFormat);
    case PointClass::Pulse: return FormatPulseValue(text, value, displayFormat);
    case PointClass::PulseOutput: return FormatPulseOutputValue(text, value, displayFormat);
    case PointClass::Generic: break;
    }
    FormatGenericValue(text, value, displayFormat);
}

void CProtocol::FormatDigitalValue(CString& text, const CQorTypeData& value, int) {
    text.Empty();
    // The display format plays no part: the value is written as a signed decimal number made from
    // its low 32 bits.
    AppendDecimal(text, static_cast<int>(value.GetInt64()));
}

void CProtocol::FormatAnalogOutputValue(CString& text, const CQorTypeData& value, int displayFormat) {
    // Has no rules of its own, so a change to how analog inputs are shown reaches analog outputs
    // as well.
    FormatAnalogValue(text, value, displayFormat);
}

void CProtocol::FormatDigitalOutputValue(CString& text, const CQorTypeData& value, int) {
    // Only the lowest bit decides: 1 and 3 read as tripped, 0 and 2 as closed.
    // ParseDigitalOutputValue turns the same two captions back into 1 and 0.
    text = (value.GetValue() & 1) ? m_captions.tripped : m_captions.closed;
}

void CProtocol::FormatPulseOutputValue(CString& text, const CQorTypeData& value, int displayFormat) {
    FormatPulseValue(text, value, displayFormat);
}

// ---- groups and point types ---------------------------------------------------------

CaptionMap CProtocol::GetGroupNames() { return {}; }

CString CProtocol::GroupName(int) { return m_captions.group; }

// Returns a reference into m_captions, so no text is copied. It must not be kept longer than the
// protocol object, and it shows new text if the captions are loaded again. A type without a
// caption of its own gets the general point caption.
const CString& CProtocol::PointTypeName(int pointType) {
    switch (pointType) {
    case PT_MCD: return m_captions.mcd;
    case PT_DI: return m_captions.di;
    case PT_DI2: return m_captions.di2;
    case PT_DO_STATUS: return m_captions.doStatus;
    case PT_AI: return m_captions.ai;
    case PT_AO_STATUS: return m_captions.aoStatus;
    case PT_PI: return m_captions.pi;
    case PT_PI_FROZEN: return m_captions.piFrozen;
    case PT_PO_STATUS: return m_captions.poStatus;
    case PT_DO: return m_captions.do_;
    case PT_AO: return m_captions.ao;
    case PT_PO: return m_captions.po;
    case PT_DEADBAND: return m_captions.deadband;
    default: return m_captions.pt;
    }
}

LONG CProtocol::PointTypeFromName(const CString& name) {
    // Tries the types in number order, so the lowest one wins if two captions are equal. The loop
    // relies on PT_MCD and PT_DEADBAND being the ends of the range: a type numbered outside them
    // would not be found. An unknown name comes back as PT_DI, which the caller cannot tell from a
    // real match.
    for (int type = PT_MCD; type <= PT_DEADBAND; ++type)
        if (PointTypeName(type) == name) return type;
    return PT_DI;
}

CString CProtocol::PointTypeCaption(const CString& shortName, int) { return shortName; }

void CProtocol::FormatRtuText(CString& text, const PointKey& key) { text = FormatPointIdPart(key, PointKey::Rtu, 0); }

void CProtocol::FormatGroupText(CString& text, const PointKey& key) {
    // The name comes from the group code while the number shown behind it comes from the group
    // number, two separate parts of the key. With no number set, the name stands alone without a
    // separator.
    text = GroupName(key.Get(PointKey::GroupCode));
    if (key.Get(PointKey::GroupNumber) != NOT_SET)
        text += m_captions.separator + FormatPointIdPart(key, PointKey::GroupNumber, 0);
    // Drops blanks at the front, as can arise when the name is empty and the text begins with the
    // separator.
    text.TrimLeft();
}

namespace {

// The name up to a NUL it holds; cleared and appended, which costs less than
// an assignment that must allow for the name lying within out.
void AssignPointTypeName(std::string& out, const CString& name) {
    const std::string_view shown = name.UpToNul();
    out.clear();
    out.append(shown.data(), shown.size());
}

// A point number's text put at the end of text as "%s" wrote it: up to a
// NUL a family's text may hold.
void AppendPointNumberUpToNul(CProtocol& p, CString& text, const PointKey& key) {
    // Marks where the number begins, so that the search below does not cut into what the text
    // already held.
    const size_t from = text.str().size();
    p.AppendPointIdPart(text, key, PointKey::PointNumber, 0);
    // The few characters of a number are looked at in place (a call to find
    // them costs more than the look).
    std::string& out = text.str();
    const size_t size = out.size();
    for (size_t i = from; i < size; ++i) {
        if (out[i] == '\0') {
            out.resize(i);
            break;
        }
    }
}

}  // namespace

void CProtocol::FormatPointText(CString& text, const PointKey& key) {
    // As "%s %s" wrote them.
    std::string& out = text.str();
    // This also clears the text, so whatever the caller had in it is gone. The number is then
    // appended to the same string.
    AssignPointTypeName(out, PointTypeName(key.Get(PointKey::PointType)));
    out += ' ';
    AppendPointNumberUpToNul(*this, text, key);
}

void CProtocol::FormatPointRange(CString& text, const PointKey& key, int count) {
    PointKey first = key;
    PointKey last = key;
    const LONG number = key.Get(PointKey::PointNumber);
    // Only a set number and a count above 1 make a range; otherwise both ends stay equal and a
    // single point is written. For number 10 and count 8 the last is 10 + 7 = 17. As in
    // NextPointId, the sum is unsigned so that it wraps instead of overflowing.
    if (number != NOT_SET && count > 1)
        last.part[PointKey::PointNumber] =
            static_cast<LONG>(static_cast<DWORD>(number) + static_cast<DWORD>(count - 1));
    // Highest number first, in the order of the binary text, unless the
    // points are taken from the most significant end.
    if (!(m_flags & PF_MSB_POINTS)) std::swap(first, last);
    // As "%s %s" and "%s %s-%s" wrote them.
    std::string& out = text.str();
    // The type is the same at both ends, so the swap does not matter for the name and it is
    // written once.
    AssignPointTypeName(out, PointTypeName(first.Get(PointKey::PointType)));
    out += ' ';
    AppendPointNumberUpToNul(*this, text, first);
    if (first == last) return;
    out += '-';
    AppendPointNumberUpToNul(*this, text, last);
}

LONG CProtocol::GroupFromName(const CString&) { return NOT_SET; }

// ---- value parsing -------------------------------------------------------------------

BOOL CProtocol::ParseGenericValue(CQorTypeData& value, const CString& text) { return ParseValueText(text, value); }

BOOL CProtocol::ParsePointValue(CQorTypeData& value, const CString& text, int pointType) {
    // The counterpart of the switch in FormatPointValue: both go by ClassOfPointType, so a point's
    // typed text reaches the parser for the class it was shown with.
    switch (ClassOfPointType(pointType)) {
    case PointClass::Mcd: return ParseMcdValue(value, text);
    case PointClass::Digital: return ParseDigitalValue(value, text);
    case PointClass::DigitalOutput: return ParseDigitalOutputValue(value, text);
    case PointClass::Analog: return ParseAnalogValue(value, text);
    case PointClass::AnalogOutput: return ParseAnalogOutputValue(value, text);
    case PointClass::Pulse: return ParsePulseValue(value, text);
    case PointClass::PulseOutput: return ParsePulseOutputValue(value, text);
    case PointClass::Generic: break;
    }
    return ParseGenericValue(value, text);
}

BOOL CProtocol::ParseAnalogValue(CQorTypeData& value, const CString& text) { return ParseValueText(text, value); }
BOOL CProtocol::ParsePulseValue(CQorTypeData& value, const CString& text) { return ParseValueText(text, value); }
BOOL CProtocol::ParseDigitalValue(CQorTypeData& value, const CString& text) { return ParseValueText(text, value); }

BOOL CProtocol::ParseMcdValue(CQorTypeData& value, const CString& text) {
    // A leading "-" is the sign of a single value, not the joint.
    CString trimmed = text;
    trimmed.Trim();
    // Looking from the second character on leaves a sign in front alone: "-5" has no joint and is
    // read as one number, while "3-1" splits into change 3 and state 1.
    const int joint = trimmed.Find('-', 1);
    if (joint < 0) return ParseValueText(trimmed, value);
    CQorTypeData change, state;
    // Both halves go into locals, so text that fails in either one leaves the caller's value
    // untouched.
    if (!ParseValueText(trimmed.Left(joint).Trim(), change)) return FALSE;
    if (!ParseValueText(trimmed.Mid(joint + 1).Trim(), state)) return FALSE;
    // Change bits go into the upper 32 bits and state bits into the lower 32: change 3 and state 1
    // give 0x300000001. The state is masked because a negative or oversized one would otherwise
    // spill into the change half.
    const ULONGLONG joined = (change.GetValue() << 32) | (state.GetValue() & 0xFFFFFFFFull);
    value = CQorTypeData(static_cast<LONGLONG>(joined), 64, TD_UNSIGNED);
    return TRUE;
}

BOOL CProtocol::ParseAnalogOutputValue(CQorTypeData& value, const CString& text) { return ParseValueText(text, value); }

BOOL CProtocol::ParseDigitalOutputValue(CQorTypeData& value, const CString& text) {
    // The captions are tried first and must match exactly, blanks and case included. Other text is
    // read as a number, so "1" works as well as the caption.
    if (text == m_captions.closed || text == m_captions.tripped) {
        value = CQorTypeData(text == m_captions.tripped ? 1 : 0, 32, TD_SIGNED);
        return TRUE;
    }
    return ParseValueText(text, value);
}

BOOL CProtocol::ParsePulseOutputValue(CQorTypeData& value, const CString& text) { return ParseValueText(text, value); }

void CProtocol::FormatValueAnnotation(CString& text, const CQorTypeData&, const PointKey&) { text.Empty(); }

void CProtocol::ReservedHook(int, int) {}

void CProtocol::FormatTimeQuality(CString& text, const CQorTypeData&) { text.Empty(); }

// ---- runners and exchanges -----------------------------------------------------------

// The generic runners.
std::unique_ptr<CKTMasterSim> CProtocol::CreateMasterSim(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSim>(*this, args);
}
std::unique_ptr<CKTMasterSend> CProtocol::CreateMasterSend(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSend>(*this, args);
}
std::unique_ptr<CKTMasterControl> CProtocol::CreateMasterControl(const RunnerArgs& args) {
    return std::make_unique<CKTMasterControl>(*this, args);
}
std::unique_ptr<CKTRTUSim> CProtocol::CreateRtuSim(const RunnerArgs& args) {
    return std::make_unique<CKTRTUSim>(*this, args);
}

std::unique_ptr<CKTExchange> CProtocol::CreateExchange() { return std::make_unique<CKTExchange>(); }

std::unique_ptr<CKTExchange> CProtocol::CloneExchange(const CKTExchange& exchange) {
    // Makes a plain CKTExchange whatever the source really is, so what a derived exchange adds
    // does not come along. A family with its own exchange type needs its own way to clone it.
    return std::make_unique<CKTExchange>(exchange);
}

std::unique_ptr<CKTExchange> CProtocol::CreateExchangeFromDict(const CKTDict& record, int valueCount) {
    return std::make_unique<CKTExchange>(record, valueCount);
}

LONG CProtocol::GetPointParam(const CKTExchange& exchange) {
    // The setting counts parameters from 1: 3 reads index 2, and 0 or less means the protocol has
    // no point parameter, which gives NOT_SET.
    const int i = ParamIndex(m_pointSpcl);
    if (i < 0) return NOT_SET;
    const LONG value = exchange.GetValueAt(i);
    // A value missing from the exchange is filled from the protocol's special defaults.
    // GetValueParam and GetControlParam do not do this and hand back NOT_SET instead.
    return value != NOT_SET ? value : ValueAt(m_specialDefaults, i);
}

void CProtocol::SetPointParam(CKTExchange& exchange, LONG value) {
    // Without a point parameter the value is dropped and the exchange stays unchanged; the caller
    // is not told. The setters for the value and control parameters do the same.
    if (const int i = ParamIndex(m_pointSpcl); i >= 0) exchange.SetValueAt(i, value);
}

LONG CProtocol::GetValueParam(const CKTExchange& exchange) {
    const int i = ParamIndex(m_valueSpcl);
    // No fallback to the special defaults here: an unset value reaches the caller as NOT_SET.
    return i < 0 ? NOT_SET : exchange.GetValueAt(i);
}

void CProtocol::SetValueParam(CKTExchange& exchange, LONG value) {
    if (const int i = ParamIndex(m_valueSpcl); i >= 0) exchange.SetValueAt(i, value);
}

LONG CProtocol::GetControlParam(const CKTExchange& exchange) {
    const int i = ParamIndex(m_controlSpcl);
    return i < 0 ? NOT_SET : exchange.GetValueAt(i);
}

void CProtocol::SetControlParam(CKTExchange& exchange, LONG value) {
    if (const int i = ParamIndex(m_controlSpcl); i >= 0) exchange.SetValueAt(i, value);
}

CString CProtocol::ControlParamText(int controlValue, const ComponentList& components, const CKTExchange*) {
    const int i = ParamIndex(m_controlSpcl);
    // A protocol without a control parameter, or a component list too short to hold it, gives an
    // empty text.
    if (i < 0 || static_cast<size_t>(i) >= components.size()) return CString();
    const CKTComponent& component = components[static_cast<size_t>(i)];
    // -1 asks for the name of the parameter itself; any other number picks the part of its name
    // that belongs to that control value.
    return controlValue == -1 ? component.m_name : component.GetNamePart(controlValue);
}

PropertyPageList CProtocol::GetPropertyPages() { return {}; }

void CProtocol::GetFillPattern(int, int& first, int& second) {
    first = 0xFF;
    second = 0xFF;
}

int CProtocol::GetPointHeaderMask() { return m_ptHeaderMask; }

// ---- number coding ------------------------------------------------------------------

namespace {
// Digits of a BCD conversion: 1 to 16; 0 or anything else means all 16.
int BcdDigits(int digits) { return digits > 0 && digits < 16 ? digits : 16; }
}  // namespace

// Adds up the 4-bit digits from the lowest, each with ten times the weight of the one before:
// 0x1234 gives 4 + 30 + 200 + 1000 = 1234. A count of 2 takes only the low two digits, 34. Unlike
// BcdToInt it does not refuse a digit above 9 but takes it at its binary value, so 0x1A gives 10 +
// 10 = 20.
ULONGLONG CProtocol::BcdToBinary(ULONGLONG value, int digits) {
    ULONGLONG result = 0;
    ULONGLONG scale = 1;
    for (int i = 0, n = BcdDigits(digits); i < n; ++i, scale *= 10) result += ((value >> (4 * i)) & 0xF) * scale;
    return result;
}

ULONGLONG CProtocol::BinaryToBcd(ULONGLONG value, int digits) {
    ULONGLONG result = 0;
    // Stops early once nothing is left, as higher digits would only be zero. Digits that do not
    // fit the count are lost from the top: 12345 in 4 digits gives 0x2345.
    for (int i = 0, n = BcdDigits(digits); i < n && value != 0; ++i, value /= 10) result |= (value % 10) << (4 * i);
    return result;
}

// Counts what one character takes on the line: 8 data, 1 start and 1 stop bit make 10, and 11 with
// parity. The comparison needs the mode Configure puts in m_parity, not the number from the
// settings.
int CProtocol::GetCharacterBits() { return m_dataBits + m_startBits + m_stopBits + (m_parity != PM_NONE ? 1 : 0); }

ULONGLONG CProtocol::EncodePulseRaw(ULONGLONG number) {
    // Only pulse type 5 is coded as BCD; for the others the number goes out as it is.
    if (m_piType != 5) return number;
    const int d = m_bcdDigitBits > 0 ? m_bcdDigitBits : 4;
    // Rounds the width of a pulse value up to whole digits: with 4 bits a digit, 16 bits give 4
    // digits and 18 bits give (18 + 3) / 4 = 5. A width of 0 gives 0 digits, which BinaryToBcd
    // takes as all 16.
    return BinaryToBcd(number, (m_perPi + d - 1) / d);
}

// ---- check code ------------------------------------------------------------------------

int CProtocol::GetCheckCodeSize() { return m_security ? m_security->GetSize() : 0; }

BOOL CProtocol::ComputeCheckCode(const WordList& words, int from, int direction, DWORD& value) {
    // Without a check code object the result is FALSE and value is not written, so the caller must
    // look at the result before using it.
    if (!m_security) return FALSE;
    // Covers everything from the given word to the end of the list, so the list must not yet hold
    // words that are outside the check.
    return m_security->ComputeRangeCheck(words, from, static_cast<int>(words.size()), direction, value);
}

CString CProtocol::CheckCodeName() { return m_captions.security; }

int CProtocol::GetCheckCodeTextWidth(int) { return 0; }

// ---- parameters ----------------------------------------------------------------------------

void CProtocol::AdjustComponent(int, int, const CKTExchangeElement&, int, CKTComponent&) {}

// Has to agree with AdjustComponent: a family that changes a parameter there must answer true here
// for the same arguments. CheckUnadjusted ends the program when it finds the two at odds.
bool CProtocol::AdjustsComponent(int, int, const CKTExchangeElement&, int) { return false; }

LONGLONG CProtocol::FrameStartUs(const FrameState&, int, LONGLONG firstByteUs, DWORD) { return firstByteUs; }

namespace {

// The placement of a parameter in the words: what AdjustComponent may change.
bool SamePlacement(const CKTComponent& a, const CKTComponent& b) {
    // Compares the same fields that AdjustedCopy carries over; the name is in neither. A new
    // placement field belongs in both places, or a change to it would go unnoticed here and would
    // be stale there.
    return a.m_wordsPer == b.m_wordsPer && a.m_mask == b.m_mask && a.m_shift == b.m_shift &&
           a.m_currentWord == b.m_currentWord && a.m_base == b.m_base && a.m_format == b.m_format &&
           a.m_attr == b.m_attr;
}

}  // namespace

void CProtocol::CheckUnadjusted(int direction, int elementNumber, const CKTExchangeElement& element,
                                int componentNumber, const CKTComponent& stored) {
    CKTComponent adjusted = stored;
    // Runs the adjustment on a private copy, so the stored parameter is not touched by the test.
    AdjustComponent(direction, elementNumber, element, componentNumber, adjusted);
    if (!SamePlacement(adjusted, stored)) {
        std::fprintf(stderr, "AdjustsComponent says no change, but AdjustComponent changed parameter %d\n",
                     componentNumber);
        // Stops at once, because a wrong "no change" would have parameters read from the wrong
        // place without any sign of it.
        std::abort();
    }
}

// Fills one component kept in the protocol instead of building a new one on each call. The
// reference returned is therefore good only until the next call, which overwrites it, and one
// protocol object must not do this on two threads at a time. The name in the result is not that of
// the stored parameter, so take it from there.
const CKTComponent& CProtocol::AdjustedCopy(int direction, int elementNumber, const CKTExchangeElement& element,
                                            int componentNumber, const CKTComponent& stored) {
    // Everything but the name: families change how a parameter sits in the
    // words, not what it is called.
    CKTComponent& c = m_adjustedComponent;
    c.m_wordsPer = stored.m_wordsPer;
    c.m_mask = stored.m_mask;
    // Mostly the same one or two shifts as the call before: compared in
    // place rather than copied.
    const size_t shifts = stored.m_shift.size();
    bool same = c.m_shift.size() == shifts;
    // Equal sizes are established first, so the index is valid in both lists; the loop ends at the
    // first difference.
    for (size_t i = 0; same && i < shifts; ++i) same = c.m_shift[i] == stored.m_shift[i];
    if (!same) c.m_shift = stored.m_shift;
    c.m_currentWord = stored.m_currentWord;
    c.m_base = stored.m_base;
    c.m_format = stored.m_format;
    c.m_attr = stored.m_attr;
    // Comes after all fields are set afresh, so that what a family changed for the previous
    // parameter does not carry over to this one.
    AdjustComponent(direction, elementNumber, element, componentNumber, m_adjustedComponent);
    return m_adjustedComponent;
}

namespace {
// Takes the first list that has a value at the index, in the order given. If none has, the result
// is 0 and not NOT_SET, so a caller can compute with it but cannot tell a missing value from a
// real 0.
LONG FirstSetValue(int index, const ValueList& first, const ValueList& second, const ValueList& third) {
    for (const ValueList* list : {&first, &second, &third})
        if (const LONG v = ValueAt(*list, index); v != NOT_SET) return v;
    return 0;
}
}  // namespace

LONG CProtocol::LookupParamValue(int componentNumber, const ValueList& messageValues, const ValueList& exchangeValues) {
    // What the message itself carried goes before the exchange's setting, and that before the
    // protocol's default. With 5 in the message and 7 in the exchange the result is 5; with the
    // message value unset it is 7.
    return FirstSetValue(componentNumber, messageValues, exchangeValues, m_specialDefaults);
}

LONG CProtocol::GetParamValue(int index, const ValueList& exchangeValues, const ComponentList& components,
                              const ValueList& messageValues, int& maskBits) {
    // The number of bits set in the parameter's mask, so 0x00F0 gives 4. An index outside the
    // component list gives 0, yet the value is still looked up in the lists below.
    maskBits = index >= 0 && static_cast<size_t>(index) < components.size()
                   ? std::popcount(components[static_cast<size_t>(index)].m_mask)
                   : 0;
    return FirstSetValue(index, messageValues, exchangeValues, m_specialDefaults);
}

void CProtocol::SetComponentWordIndex(ComponentList& components, int index, int wordIndex) {
    // An index outside the list, such as the -1 that ParamIndex gives for "none", is ignored.
    if (index >= 0 && static_cast<size_t>(index) < components.size())
        components[static_cast<size_t>(index)].m_currentWord = wordIndex;
}

void CProtocol::GetFrameDirection(const CQorBitArray&, int, int&) {}

FrameStart CProtocol::FindFrameStart(const CQorBitArray&, int, int& start) {
    // Accepts the data without looking at it and has the frame begin at its very start. This fits
    // only a protocol whose frames need no search for a start pattern.
    start = 0;
    return FrameStart::Found;
}

FrameStatus CProtocol::CheckFrameTrailer(const CQorBitArray&, int, DWORD&, CKTMessage&, int, int) {
    return FS_COMPLETE;
}

int CProtocol::GetTrailerStatus(const CKTExchangeElement&, const CKTExchange&) { return 0; }

int CProtocol::GetFirstPointNumber(int firstPoint, int, const CKTExchange&, const CKTExchangeElement&, int, int,
                                   const ValueList&) {
    return firstPoint;
}

int CProtocol::GetPointCount(int, const CKTExchange&, const CKTExchangeElement&, int, int, const ValueList&,
                             const ComponentList&, const ValueList&) {
    return 0;
}

int CProtocol::GetFramePrefix(int, DWORD& character) {
    // Set even though the result says there is no prefix, so the caller is not left with an old
    // character.
    character = 0;
    return 0;
}

void CProtocol::WriteFrameSuffix(CQorBitArray&, UINT&, int) {}

// ---- helpers ----------------------------------------------------------------------------------

BOOL CProtocol::IsErrorForced(LONG mask, BOOL repeat, int divisor) {
    // The mask picks the kinds of error asked about, and nothing is forced unless one of them is
    // switched on.
    if ((mask & m_forceError) == 0) return FALSE;
    // A negative setting, the one with its top bit set, forces errors at random: with divisor 10
    // about one call in ten. A divisor of 1 or less forces one on each such call and also keeps
    // the remainder from dividing by zero.
    if (m_forceError < 0) return divisor <= 1 || m_random() % static_cast<unsigned>(divisor) == 0;
    // Any other setting spoils the first try and spares the repeat, so with 4 set and mask 4 the
    // answer is TRUE and then FALSE.
    return repeat ? FALSE : TRUE;
}

void CProtocol::LoadCaptionMap(CaptionMap& map, std::span<const CaptionPair> table) {
    for (const CaptionPair& row : table) {
        // A string id of 0 closes the table, as in the last row of kFieldCaptions. Rows behind
        // such an entry would not be loaded.
        if (row.stringId == 0) break;
        map.emplace(row.code, CStringTable::Load(row.stringId));
    }
}

CString CProtocol::CaptionOf(const CaptionMap& map, LONGLONG code, const CString& otherwise) {
    // The code is cut to an int for the search, so one beyond 32 bits is looked up by its low bits
    // alone.
    const auto it = map.find(static_cast<int>(code));
    return it == map.end() ? otherwise : it->second;
}

LONG CProtocol::CodeOfCaption(const CaptionMap& map, const CString& caption) {
    for (const auto& [code, text] : map)
        if (text == caption) return code;
    return NOT_SET;
}

// The leading :: reaches the free function; without it the method would call itself. Only the low
// 16 bits count.
int CProtocol::Parity16(DWORD value) { return ::Parity16(static_cast<WORD>(value)); }

// Counts the ones from bit 0 upwards: 0x7 gives 3 and 0 gives 0. A full mask gives 32, which is no
// bit of a DWORD, so the caller must check for it before shifting.
int CProtocol::FirstClearBit(DWORD mask) { return std::countr_one(mask); }

void CProtocol::AssignWordBuffer(const CProtocol& other) { m_wordBuffer = other.m_wordBuffer; }

// Turns the octet round unless the line sends the highest bit first: 0x01 becomes 0x80. Doing it
// twice gives the octet back, so the same call serves both directions.
BYTE CProtocol::LineBitOrder(BYTE value) const { return (m_flags & PF_MSB_FIRST) ? value : ReverseBits8(value); }

// Inverts all 32 bits, so 0x0F becomes 0xFFFFFFF0; a caller with shorter words has to mask the
// result.
DWORD CProtocol::LineInvert(DWORD value) const { return (m_flags & PF_INVERT_DATA) ? ~value : value; }

WORD CProtocol::ByteToHexDigits(BYTE value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The high digit goes into the upper byte: 0x3A gives '3' and 'A', which is 0x3341.
    return static_cast<WORD>((BYTE(kDigits[value >> 4]) << 8) | BYTE(kDigits[value & 0xF]));
}

int CProtocol::HexDigitsToByte(WORD digits) {
    auto nibble = [](int c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int high = nibble(digits >> 8);
    const int low = nibble(digits & 0xFF);
    // Undoes ByteToHexDigits, so 0x3341 gives 0x3A. Only digits and capital letters are known: a
    // small 'a' in either place makes the whole result -1, which no valid pair can give.
    return high < 0 || low < 0 ? -1 : (high << 4) | low;
}
