#include "protocols/dnp3/protocol_dnp3.h"

#include <fstream>
#include <sstream>
#include <string>

#include "core/value_text.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/protocol_keys.h"
#include "engine/registry/proto_factory.h"
#include "platform/file.h"
#include "platform/string_table.h"
#include "protocols/dnp3/dnp3_link.h"
#include "protocols/dnp3/dnp3_master.h"
#include "protocols/dnp3/dnp3_rtu_sim.h"
#include "protocols/dnp3/dnp3_strings.h"
#include "protocols/dnp3/exchange_dnp3.h"

namespace {

CKTProtoFactory<CProtocolAsynchDNP, CProtocolAsynchDNP::kProtocolId> s_dnpFactory;
CKTProtoFactory<CProtocolAsynchDNP_LANWAN, CProtocolAsynchDNP_LANWAN::kProtocolId> s_dnpLanFactory;

constexpr const char* kIndications = "indications";
constexpr const char* kFragmentSize = "FragmentSize";
constexpr const char* kTimeBase = "TimeBase";

// An application header with its IIN and one object header with a range.
constexpr int kMinFragmentSize = 4 + 3 + 4;

// Parity or framing error of a start octet.
constexpr DWORD kStartOctetErrors = CEF_PARITY | CEF_FRAMING;

// The next word that carries a value, from index on.
BOOL ReadValidWord(CProtocol& protocol, const CQorBitArray& records, int& index, ReceivedWord& word) {
    do {
        word = ReceivedWord{};
        if (!protocol.ReadNextWord(records, index, word)) return FALSE;
    } while (!word.valid);
    return TRUE;
}

// The two states a control of each relay type sends: the control codes and
// the field of the code that names them.
struct ControlStates {
    UINT choices;
    DWORD mask;
    DWORD codes[2];
};
constexpr ControlStates kControlStates[] = {
    {dnp3_strings::kTripCloseChoices, 0xC0, {0x81, 0x41}},  // trip, close
    {dnp3_strings::kPulseLatchChoices, 0x07, {3, 4}},       // latch on, latch off
};

// The names of object groups, application functions and link functions.
const CaptionPair kGroupCaptions[] = {
    {0, dnp3_strings::GroupName(0)},     {1, dnp3_strings::GroupName(1)},
    {2, dnp3_strings::GroupName(2)},     {3, dnp3_strings::GroupName(3)},
    {4, dnp3_strings::GroupName(4)},     {10, dnp3_strings::GroupName(10)},
    {11, dnp3_strings::GroupName(11)},   {12, dnp3_strings::GroupName(12)},
    {13, dnp3_strings::GroupName(13)},   {20, dnp3_strings::GroupName(20)},
    {21, dnp3_strings::GroupName(21)},   {22, dnp3_strings::GroupName(22)},
    {23, dnp3_strings::GroupName(23)},   {30, dnp3_strings::GroupName(30)},
    {31, dnp3_strings::GroupName(31)},   {32, dnp3_strings::GroupName(32)},
    {33, dnp3_strings::GroupName(33)},   {34, dnp3_strings::GroupName(34)},
    {40, dnp3_strings::GroupName(40)},   {41, dnp3_strings::GroupName(41)},
    {42, dnp3_strings::GroupName(42)},   {43, dnp3_strings::GroupName(43)},
    {50, dnp3_strings::GroupName(50)},   {51, dnp3_strings::GroupName(51)},
    {52, dnp3_strings::GroupName(52)},   {60, dnp3_strings::GroupName(60)},
    {70, dnp3_strings::GroupName(70)},   {80, dnp3_strings::GroupName(80)},
    {81, dnp3_strings::GroupName(81)},   {82, dnp3_strings::GroupName(82)},
    {83, dnp3_strings::GroupName(83)},   {85, dnp3_strings::GroupName(85)},
    {86, dnp3_strings::GroupName(86)},   {87, dnp3_strings::GroupName(87)},
    {88, dnp3_strings::GroupName(88)},   {90, dnp3_strings::GroupName(90)},
    {100, dnp3_strings::GroupName(100)}, {101, dnp3_strings::GroupName(101)},
    {110, dnp3_strings::GroupName(110)}, {111, dnp3_strings::GroupName(111)},
    {112, dnp3_strings::GroupName(112)}, {113, dnp3_strings::GroupName(113)},
    {120, dnp3_strings::GroupName(120)}, {0, 0},
};

const CaptionPair kFunctionCaptions[] = {
    {0, dnp3_strings::FunctionName(0)},
    {1, dnp3_strings::FunctionName(1)},
    {2, dnp3_strings::FunctionName(2)},
    {3, dnp3_strings::FunctionName(3)},
    {4, dnp3_strings::FunctionName(4)},
    {5, dnp3_strings::FunctionName(5)},
    {6, dnp3_strings::FunctionName(6)},
    {7, dnp3_strings::FunctionName(7)},
    {8, dnp3_strings::FunctionName(8)},
    {9, dnp3_strings::FunctionName(9)},
    {10, dnp3_strings::FunctionName(10)},
    {11, dnp3_strings::FunctionName(11)},
    {12, dnp3_strings::FunctionName(12)},
    {13, dnp3_strings::FunctionName(13)},
    {14, dnp3_strings::FunctionName(14)},
    {15, dnp3_strings::FunctionName(15)},
    {16, dnp3_strings::FunctionName(16)},
    {17, dnp3_strings::FunctionName(17)},
    {18, dnp3_strings::FunctionName(18)},
    {19, dnp3_strings::FunctionName(19)},
    {20, dnp3_strings::FunctionName(20)},
    {21, dnp3_strings::FunctionName(21)},
    {22, dnp3_strings::FunctionName(22)},
    {23, dnp3_strings::FunctionName(23)},
    {24, dnp3_strings::FunctionName(24)},
    {25, dnp3_strings::FunctionName(25)},
    {26, dnp3_strings::FunctionName(26)},
    {27, dnp3_strings::FunctionName(27)},
    {28, dnp3_strings::FunctionName(28)},
    {29, dnp3_strings::FunctionName(29)},
    {30, dnp3_strings::FunctionName(30)},
    {32, dnp3_strings::FunctionName(32)},
    {33, dnp3_strings::FunctionName(33)},
    {129, dnp3_strings::FunctionName(129)},
    {130, dnp3_strings::FunctionName(130)},
    {131, dnp3_strings::FunctionName(131)},
    {0, 0},
};

const CaptionPair kPrimaryLinkCaptions[] = {
    {0, dnp3_strings::PrimaryLinkFunction(0)},
    {1, dnp3_strings::PrimaryLinkFunction(1)},
    {2, dnp3_strings::PrimaryLinkFunction(2)},
    {3, dnp3_strings::PrimaryLinkFunction(3)},
    {4, dnp3_strings::PrimaryLinkFunction(4)},
    {9, dnp3_strings::PrimaryLinkFunction(9)},
    {0, 0},
};

const CaptionPair kSecondaryLinkCaptions[] = {
    {0, dnp3_strings::SecondaryLinkFunction(0)},   {1, dnp3_strings::SecondaryLinkFunction(1)},
    {11, dnp3_strings::SecondaryLinkFunction(11)}, {14, dnp3_strings::SecondaryLinkFunction(14)},
    {15, dnp3_strings::SecondaryLinkFunction(15)}, {0, 0},
};

// The point key part of a time and date with interval.
constexpr LONG kTimeWithInterval = (50 << 16) | 2;
constexpr LONG kTimeWithLongInterval = (50 << 16) | 4;

}  // namespace

// ---- DNP 3.0 on a serial line ----------------------------------------------------------------

CProtocolAsynchDNP::CProtocolAsynchDNP() {
    m_security = std::make_unique<CSecurityCRC16>();
    LoadCaptions();
    TakeClockSnapshot();
}

CProtocolAsynchDNP::~CProtocolAsynchDNP() = default;

void CProtocolAsynchDNP::LoadCaptions() {
    namespace ids = dnp3_strings;
    m_sections = {CStringTable::Load(ids::kDataLinkHeader), CStringTable::Load(ids::kTransportHeader),
                  CStringTable::Load(ids::kApplicationData)};
    LoadCaptionMap(m_groupNames, kGroupCaptions);
    LoadCaptionMap(m_functionNames, kFunctionCaptions);
    m_noObject = CStringTable::Load(ids::kNoObject);
    m_reservedFunction = CStringTable::Load(ids::kReserved);
    m_headerCaptions = {CStringTable::Load(ids::kObject),    CStringTable::Load(ids::kVar),
                        CStringTable::Load(ids::kQualifier), CStringTable::Load(ids::kStart),
                        CStringTable::Load(ids::kStop),      CStringTable::Load(ids::kCount),
                        CStringTable::Load(ids::kIndex),     CStringTable::Load(ids::kObjectSize)};
    CaptionMap primary, secondary;
    LoadCaptionMap(primary, kPrimaryLinkCaptions);
    LoadCaptionMap(secondary, kSecondaryLinkCaptions);
    const CString notUsed = CStringTable::Load(ids::kNotUsed);
    for (int code = 0; code < 16; ++code) {
        m_primaryLinkNames[code] = primary.contains(code) ? primary[code] : notUsed;
        m_secondaryLinkNames[code] = secondary.contains(code) ? secondary[code] : notUsed;
    }

    struct FieldRow {
        Fields set;
        UINT label;
        DWORD mask;
        int mode;
    };
    static constexpr FieldRow kFieldRows[] = {
        {Fields::PrimaryControl, ids::kDir, 0x80, FM_NUMBER},
        {Fields::PrimaryControl, ids::kPrm, 0x40, FM_NUMBER},
        {Fields::PrimaryControl, ids::kFcv, 0x10, FM_NUMBER},
        {Fields::FrameCount, ids::kFcb, 0x20, FM_NUMBER},
        {Fields::SecondaryControl, ids::kDir, 0x80, FM_NUMBER},
        {Fields::SecondaryControl, ids::kPrm, 0x40, FM_NUMBER},
        {Fields::SecondaryControl, ids::kRes, 0x20, FM_FLAG},
        {Fields::SecondaryControl, ids::kDfc, 0x10, FM_NUMBER},
        {Fields::Transport, ids::kFin, 0x80, FM_NUMBER},
        {Fields::Transport, ids::kFir, 0x40, FM_NUMBER},
        {Fields::Transport, ids::kSeq, 0x3F, FM_NUMBER},
        {Fields::ApplicationControl, ids::kFir, 0x80, FM_NUMBER},
        {Fields::ApplicationControl, ids::kFin, 0x40, FM_NUMBER},
        {Fields::ApplicationControl, ids::kCon, 0x20, FM_NUMBER},
        {Fields::ApplicationControl, ids::kUns, 0x10, FM_NUMBER},
        {Fields::ApplicationControl, ids::kSeq, 0x0F, FM_NUMBER},
        {Fields::ControlCode, ids::kTripCloseChoices, 0xC0, FM_CHOICE},
        {Fields::ControlCode, ids::kClear, 0x20, FM_FLAG},
        {Fields::ControlCode, ids::kRequeued, 0x10, FM_FLAG},
        {Fields::ControlCode, ids::kPulseLatchChoices, 0x0F, FM_CHOICE},
        {Fields::BinaryFlags, ids::kOnline, 0x01, FM_CHOICE},
        {Fields::BinaryFlags, ids::kRestart, 0x02, FM_FLAG},
        {Fields::BinaryFlags, ids::kCommLost, 0x04, FM_FLAG},
        {Fields::BinaryFlags, ids::kRemoteForced, 0x08, FM_FLAG},
        {Fields::BinaryFlags, ids::kLocalForced, 0x10, FM_FLAG},
        {Fields::BinaryFlags, ids::kChatterFilter, 0x20, FM_FLAG},
        {Fields::AnalogFlags, ids::kOnline, 0x01, FM_CHOICE},
        {Fields::AnalogFlags, ids::kRestart, 0x02, FM_FLAG},
        {Fields::AnalogFlags, ids::kCommLost, 0x04, FM_FLAG},
        {Fields::AnalogFlags, ids::kRemoteForced, 0x08, FM_FLAG},
        {Fields::AnalogFlags, ids::kLocalForced, 0x10, FM_FLAG},
        {Fields::AnalogFlags, ids::kOverRange, 0x20, FM_FLAG},
        {Fields::AnalogFlags, ids::kRefCheck, 0x40, FM_FLAG},
        {Fields::CounterFlags, ids::kOnline, 0x01, FM_CHOICE},
        {Fields::CounterFlags, ids::kRestart, 0x02, FM_FLAG},
        {Fields::CounterFlags, ids::kCommLost, 0x04, FM_FLAG},
        {Fields::CounterFlags, ids::kRemoteForced, 0x08, FM_FLAG},
        {Fields::CounterFlags, ids::kLocalForced, 0x10, FM_FLAG},
        {Fields::CounterFlags, ids::kRollOver, 0x20, FM_FLAG},
        {Fields::CounterFlags, ids::kError, 0x40, FM_FLAG},
        {Fields::Permissions, ids::kReadPermission, 256, FM_CHOICE},
        {Fields::Permissions, ids::kWritePermission, 128, FM_CHOICE},
        {Fields::Permissions, ids::kExecutePermission, 64, FM_CHOICE},
        {Fields::Permissions, ids::kReadPermission, 32, FM_CHOICE},
        {Fields::Permissions, ids::kWritePermission, 16, FM_CHOICE},
        {Fields::Permissions, ids::kExecutePermission, 8, FM_CHOICE},
        {Fields::Permissions, ids::kReadPermission, 4, FM_CHOICE},
        {Fields::Permissions, ids::kWritePermission, 2, FM_CHOICE},
        {Fields::Permissions, ids::kExecutePermission, 1, FM_CHOICE},
    };
    std::array<UINT, static_cast<size_t>(Fields::Count)> used{};
    for (const FieldRow& row : kFieldRows) {
        const auto set = static_cast<size_t>(row.set);
        m_fields[set].SetField(used[set]++, row.label, row.mask, row.mode);
    }
    std::array<UINT, CQorCStringArray::kFields> iin{};
    for (int bit = 0; bit < 16; ++bit) iin[bit] = bit < 14 ? ids::IinBit(bit) : ids::kReserved;
    m_fields[static_cast<size_t>(Fields::Indications)] = CQorCStringArray(iin);
}

const CString& CProtocolAsynchDNP::ObjectGroupName(int group) const {
    const auto it = m_groupNames.find(group);
    return it != m_groupNames.end() ? it->second : m_noObject;
}

const CString& CProtocolAsynchDNP::FunctionName(int code) const {
    const auto it = m_functionNames.find(code);
    return it != m_functionNames.end() ? it->second : m_reservedFunction;
}

const CString& CProtocolAsynchDNP::LinkFunctionName(BYTE control) const {
    return (control & dnp3::kCtlPrm ? m_primaryLinkNames : m_secondaryLinkNames)[control & 0x0F];
}

void CProtocolAsynchDNP::TakeClockSnapshot() {
    if (m_timeBase)
        GetSystemTime(&m_clock);
    else
        GetLocalTime(&m_clock);
}

void CProtocolAsynchDNP::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                   const CKTDict& pointInfo, const CKTDict& settings,
                                   const ValueList& specialDefaults) {
    CProtocolAsynch::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_indications = static_cast<WORD>(settings.GetOrDefault<int>(kIndications, m_indications) & 0xFFFF);
    const int fragment = settings.GetOrDefault<int>(kFragmentSize, m_fragmentSize);
    if (fragment >= kMinFragmentSize) m_fragmentSize = fragment;
    m_timeBase = settings.GetBoolDefault(kTimeBase, m_timeBase);
    TakeClockSnapshot();
}

PropertyPageList CProtocolAsynchDNP::GetPropertyPages() {
    PropertyPageList pages = CProtocolAsynch::GetPropertyPages();
    pages.push_back(SettingsPageId::Dnp);
    return pages;
}

FrameStatus CProtocolAsynchDNP::CheckFrame(const CQorBitArray& records, const ExchangeList*, ComponentList&,
                                           int& direction, CKTExchange*& exchange, int& elementIndex, int& length) {
    exchange = nullptr;
    elementIndex = 0;
    int index = 0;
    ReceivedWord word;
    if (!ReadValidWord(*this, records, index, word)) {
        length = 1;
        return FS_MORE_DATA;
    }
    if ((word.word & 0xFF) != dnp3::kStart1 || (word.errorFlags & kStartOctetErrors)) return FS_UNKNOWN;
    if (!ReadValidWord(*this, records, index, word)) {
        length = 2;
        return FS_MORE_DATA;
    }
    if ((word.word & 0xFF) != dnp3::kStart2 || (word.errorFlags & kStartOctetErrors)) return FS_UNKNOWN;
    const int header = static_cast<int>(m_knownHeaderLength);
    if (StoredWordCount(records) < header) {
        length = header;
        return FS_MORE_DATA;
    }
    GetFrameDirection(records, 0, direction);
    return FS_COMPLETE;
}

int CProtocolAsynchDNP::FrameLengthAhead(const BYTE* bytes, int count) const {
    // Only a header that checks: a bad one ends its frame at the header, as
    // the decoder finds when it looks.
    if (count < dnp3::kHeaderOctets || m_knownHeaderLength > dnp3::kHeaderOctets) return 0;
    const dnp3::LinkCheck check = dnp3::CheckLinkFrame(std::span<const uint8_t>(bytes, dnp3::kHeaderOctets));
    return check.status == dnp3::LinkCheck::NeedMore || check.status == dnp3::LinkCheck::Complete ? check.octets : 0;
}

void CProtocolAsynchDNP::GetFrameDirection(const CQorBitArray& records, int start, int& direction) {
    // The control octet is the fourth word that carries a value.
    int index = std::max(start, 0);
    ReceivedWord word;
    for (int i = 0; i < 4; ++i)
        if (!ReadValidWord(*this, records, index, word)) return;
    direction = (word.word & dnp3::kCtlDir) ? 0 : 1;
}

FrameStatus CProtocolAsynchDNP::GetFrameLength(const CQorBitArray& records, BOOL& complete, int start, CKTExchange*,
                                               ComponentList&, const ValueList&, int, CKTMessage&, int& length) {
    // The octets held from the frame's start, up to a whole frame's worth.
    m_rxFrame.clear();
    int index = std::max(start, 0);
    ReceivedWord word;
    while (m_rxFrame.size() < static_cast<size_t>(dnp3::kMaxFrameOctets) && ReadValidWord(*this, records, index, word))
        m_rxFrame.push_back(static_cast<uint8_t>(word.word));
    m_rxCheck = dnp3::CheckLinkFrame(m_rxFrame);
    switch (m_rxCheck.status) {
    case dnp3::LinkCheck::NotFrame: return FS_ERROR;
    case dnp3::LinkCheck::NeedMore: length = start + m_rxCheck.octets; return FS_UNKNOWN;
    default:
        m_rxFrame.resize(static_cast<size_t>(m_rxCheck.octets));
        length = start + m_rxCheck.octets;
        complete = TRUE;
        return FS_COMPLETE;
    }
}

FrameStatus CProtocolAsynchDNP::VerifyCheckCode(const CQorBitArray& records, int& wordIndex, DWORD& errorFlags,
                                                CKTMessage& message, WordList& words, int from, int direction) {
    if (m_rxCheck.status != dnp3::LinkCheck::Complete && m_rxCheck.status != dnp3::LinkCheck::BadHeader)
        return CProtocolAsynch::VerifyCheckCode(records, wordIndex, errorFlags, message, words, from, direction);
    // The base compares the frame's last CRC, here over the octets of the
    // last block alone (the header's eight without user data).
    const size_t end = m_rxFrame.size() - 2;
    size_t first = 0;
    if (m_rxCheck.status == dnp3::LinkCheck::Complete && end > static_cast<size_t>(dnp3::kHeaderOctets)) {
        const int userData = dnp3::UserDataOctets(m_rxFrame[2]);
        const int lastBlock = userData % dnp3::kBlockOctets == 0 ? dnp3::kBlockOctets : userData % dnp3::kBlockOctets;
        first = end - static_cast<size_t>(lastBlock);
    }
    WordList last(m_rxFrame.begin() + static_cast<std::ptrdiff_t>(first),
                  m_rxFrame.begin() + static_cast<std::ptrdiff_t>(end));
    const size_t lastSize = last.size();
    FrameStatus status = CProtocolAsynch::VerifyCheckCode(records, wordIndex, errorFlags, message, last, 0, direction);
    words.insert(words.end(), last.begin() + static_cast<std::ptrdiff_t>(lastSize), last.end());
    if (status == FS_UNKNOWN) return status;
    // A LENGTH below 5 under a CRC that fits, and the blocks before the last.
    const int blocks = (std::max(dnp3::UserDataOctets(m_rxFrame[2]), 0) + dnp3::kBlockOctets - 1) / dnp3::kBlockOctets;
    bool earlierBad = m_rxCheck.status == dnp3::LinkCheck::BadHeader && m_rxFrame[2] < dnp3::kMinLength;
    for (int b : m_rxCheck.badBlocks)
        if (b != blocks - 1) earlierBad = true;
    if (earlierBad) {
        errorFlags |= CEF_CHECK_CODE;
        status = FS_ERROR;
    }
    return status;
}

CString CProtocolAsynchDNP::CheckCodeName() { return CStringTable::Load(dnp3_strings::kCrc); }

std::unique_ptr<CKTMasterSim> CProtocolAsynchDNP::CreateMasterSim(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSimDNP>(*this, args);
}

std::unique_ptr<CKTMasterSend> CProtocolAsynchDNP::CreateMasterSend(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSendDNP>(*this, args);
}

std::unique_ptr<CKTMasterControl> CProtocolAsynchDNP::CreateMasterControl(const RunnerArgs& args) {
    return std::make_unique<CKTMasterControlDNP>(*this, args);
}

std::unique_ptr<CKTExchange> CProtocolAsynchDNP::CreateExchange() { return std::make_unique<CKTExchangeDNP>(); }

std::unique_ptr<CKTExchange> CProtocolAsynchDNP::CloneExchange(const CKTExchange& exchange) {
    if (const auto* dnp = dynamic_cast<const CKTExchangeDNP*>(&exchange)) return std::make_unique<CKTExchangeDNP>(*dnp);
    // A plain exchange (one made before the protocol was chosen) keeps its
    // base fields.
    auto copy = std::make_unique<CKTExchangeDNP>();
    copy->Assign(exchange);
    return copy;
}

std::unique_ptr<CKTExchange> CProtocolAsynchDNP::CreateExchangeFromDict(const CKTDict& record, int valueCount) {
    return std::make_unique<CKTExchangeDNP>(record, valueCount);
}

void CProtocolAsynchDNP::SetPointParam(CKTExchange& exchange, LONG value) {
    if (CKTExchangeDNP* dnp = AsDnpExchange(&exchange)) dnp->Indexes() = LongVector2{LongVector{value}};
}

LONG CProtocolAsynchDNP::GetPointParam(const CKTExchange& exchange) {
    const auto* dnp = dynamic_cast<const CKTExchangeDNP*>(&exchange);
    if (!dnp) return NOT_SET;
    // The first row's first index prefix, else the start of its range.
    if (!dnp->Indexes().empty() && !dnp->Indexes()[0].empty()) return dnp->Indexes()[0][0];
    if (!dnp->Objects().empty() && !dnp->Qualifiers().empty() && dnp3::IsStartStop(dnp->Qualifiers()[0]) &&
        !dnp->Ranges1().empty())
        return dnp->Ranges1()[0];
    return NOT_SET;
}

LONG CProtocolAsynchDNP::GetValueParam(const CKTExchange& exchange) {
    const auto* dnp = dynamic_cast<const CKTExchangeDNP*>(&exchange);
    if (!dnp || dnp->Values().empty() || dnp->Values()[0].empty()) return NOT_SET;
    return static_cast<LONG>(dnp->Values()[0][0].GetInt64());
}

void CProtocolAsynchDNP::SetValueParam(CKTExchange& exchange, LONG value) {
    if (CKTExchangeDNP* dnp = AsDnpExchange(&exchange))
        dnp->Values() = dnp3::DataRows{DataVector{CQorTypeData(static_cast<LONGLONG>(value), 32, TD_SIGNED)}};
}

LONG CProtocolAsynchDNP::GetControlParam(const CKTExchange&) { return 0; }

void CProtocolAsynchDNP::SetControlParam(CKTExchange& exchange, LONG value) {
    CKTExchangeDNP* dnp = AsDnpExchange(&exchange);
    if (dnp && !dnp->Objects().empty()) SetValueParam(exchange, value);
}

CString CProtocolAsynchDNP::ControlParamText(int controlValue, const ComponentList&, const CKTExchange* exchange) {
    const auto* dnp = dynamic_cast<const CKTExchangeDNP*>(exchange);
    const LONG type = dnp ? dnp->Control().type : dnp3::kBreakerRelay;
    if (type < 0 || type >= static_cast<LONG>(std::size(kControlStates))) return CString();
    const ControlStates& states = kControlStates[type];
    CQorCStringArray field;
    field.SetField(0, states.choices, states.mask, FM_CHOICE);
    if (controlValue == 0 || controlValue == 1) return field.Format(states.codes[controlValue], ':');
    if (controlValue != -1) return CString();
    return field.Format(states.codes[0], ':') + "/" + field.Format(states.codes[1], ':');
}

int CProtocolAsynchDNP::GetMessageAddress(const CKTMessage& message) {
    if (message.GetParamValues().size() < 2) return -1;
    return message.GetParamValue(message.GetChannel() == 1 ? 1 : 0);
}

FieldLayout CProtocolAsynchDNP::FormatDigitalControl(CString& text, const FieldFormatArgs& f) {
    if (!f.value.HasTimeStamp()) return FormatDigitalPoints(text, f);
    const ULONGLONG block = f.value.GetValue();
    const auto code = static_cast<DWORD>(block & 0xFF);
    const auto count = static_cast<int>((block >> 8) & 0xFF);
    // A decoded block carries both times in full in attribute 1 (on time
    // low, off time high); the value itself has room for 16 bits of each.
    const ULONGLONG times = f.value.HasAttribute1() ? static_cast<ULONGLONG>(f.value.GetAttribute1())
                                                    : (((block >> 32) & 0xFFFF) | (((block >> 48) & 0xFFFF) << 32));
    const auto onTime = static_cast<unsigned>(times & 0xFFFFFFFF);
    const auto offTime = static_cast<unsigned>(times >> 32);

    CString point;
    FormatPointText(point, f.key);
    text += point;
    CString part;
    part.Format(",%s,%s %d", GetFields(Fields::ControlCode).Format(code, ':').c_str(),
                CStringTable::Load(dnp3_strings::kCount).c_str(), count);
    text += part;
    part.Format(",%s %u-%u %s", CStringTable::Load(dnp3_strings::kOnOffTime).c_str(), onTime, offTime,
                CStringTable::Load(dnp3_strings::kMsecs).c_str());
    text += part;
    CString annotation;
    FormatValueAnnotation(annotation, f.value, f.key);
    if (!annotation.IsEmpty()) text += CString(",[") + annotation + "]";
    return FieldLayout::None;
}

FieldLayout CProtocolAsynchDNP::FormatDateTime(CString& text, const FieldFormatArgs& f) {
    const FieldLayout layout = CProtocolAsynch::FormatDateTime(text, f);
    const LONG form = f.key.Get(PointKey::kParts - 1);
    if (form == kTimeWithInterval || form == kTimeWithLongInterval) {
        CString interval;
        interval.Format(" %s %u", CStringTable::Load(dnp3_strings::kInterval).c_str(),
                        static_cast<unsigned>(f.value.GetInt64() & 0xFFFFFFFF));
        text += interval;
        if (form == kTimeWithLongInterval && f.value.HasAttribute2()) {
            interval.Format(" %s %u", CStringTable::Load(dnp3_strings::kIntervalUnits).c_str(),
                            static_cast<unsigned>(f.value.GetAttribute2() & 0xFF));
            text += interval;
        }
    }
    return layout;
}

CString CProtocolAsynchDNP::PointIdPartCaption(const ComponentList&, int part) {
    switch (part) {
    case PointKey::Rtu: return CStringTable::Load(dnp3_strings::kRtu);
    case PointKey::PointType: return CStringTable::Load(dnp3_strings::kPointType);
    case PointKey::PointNumber: return CStringTable::Load(dnp3_strings::kPoint);
    default: return CString();
    }
}

CString CProtocolAsynchDNP::PointTypeCaption(const CString&, int pointType) {
    static constexpr UINT kCaptions[] = {
        dnp3_strings::kBinaryInput,   dnp3_strings::kDoubleBitInput,     dnp3_strings::kBinaryOutputStatus,
        dnp3_strings::kAnalogInput,   dnp3_strings::kAnalogOutputStatus, dnp3_strings::kFrozenCounter,
        dnp3_strings::kBinaryCounter,
    };
    if (pointType < 1 || pointType > static_cast<int>(std::size(kCaptions))) return CString();
    return CStringTable::Load(kCaptions[pointType - 1]);
}

CString CProtocolAsynchDNP::FormatCountOrUnknown(LONG value) {
    if (value == -1) return CStringTable::Load(dnp3_strings::kUnknown);
    CString text;
    text.Format("%u", static_cast<unsigned>(value));
    return text;
}

CString CProtocolAsynchDNP::FormatBlockNumber(DWORD value) {
    CString text;
    if (value & 0x80000000u)
        text.Format("%u (%s)", static_cast<unsigned>(value & 0x7FFFFFFFu),
                    CStringTable::Load(dnp3_strings::kLastBlock).c_str());
    else
        text.Format("%u", static_cast<unsigned>(value));
    return text;
}

int CProtocolAsynchDNP::ValueFileSize(const CString& path) {
    // Only a regular file: a pipe would hold the read.
    std::istringstream in(ReadTextFile(path).value_or(std::string()));
    if (!in) return 0;
    static constexpr size_t kLineLimit = 256;
    int size = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kLineLimit) line.resize(kLineLimit);
        std::istringstream tokens(line);
        std::string token;
        while (tokens >> token) {
            CQorTypeData value;
            const bool parsed = ParseValueText(CString(token), value) != FALSE;
            size += parsed && value.GetType() == TD_STRING ? static_cast<int>(value.GetText().GetLength()) : 1;
        }
    }
    return size;
}

// ---- DNP 3.0 over TCP or UDP ------------------------------------------------------------------

CProtocolAsynchDNP_LANWAN::CProtocolAsynchDNP_LANWAN() = default;

CProtocolAsynchDNP_LANWAN::~CProtocolAsynchDNP_LANWAN() = default;

void CProtocolAsynchDNP_LANWAN::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                          const CKTDict& pointInfo, const CKTDict& settings,
                                          const ValueList& specialDefaults) {
    CProtocolAsynchDNP::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    const CString key(keys::connection_port);
    const int port = protocolOptions.GetOrDefault(key, protocolDefaults.GetOrDefault(key, m_connectionPort));
    if (port > 0 && port <= 0xFFFF) m_connectionPort = port;
}

int CProtocolAsynchDNP_LANWAN::GetConnectionPort() { return m_connectionPort; }

int CProtocolAsynchDNP_LANWAN::HuntFrameStart(const BYTE* bytes, int count) const {
    for (int i = 0; i < count; ++i) {
        if (bytes[i] != dnp3::kStart1) continue;
        if (i + 1 == count || bytes[i + 1] == dnp3::kStart2) return i;
    }
    return count;
}

PropertyPageList CProtocolAsynchDNP_LANWAN::GetPropertyPages() {
    return {SettingsPageId::Dnp, SettingsPageId::DnpHost};
}

std::unique_ptr<CKTRTUSim> CProtocolAsynchDNP::CreateRtuSim(const RunnerArgs& args) {
    return std::make_unique<CKTRTUSimDNP>(*this, args);
}
