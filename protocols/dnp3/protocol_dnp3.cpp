#include "protocols/dnp3/protocol_dnp3.h"

#include <fstream>
#include <sstream>
#include <string>

#include "core/value_text.h"
#include "engine/checkcode/security.h"
#include "engine/protocol/protocol_keys.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/dnp3/dnp3_link.h"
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

CKTExchangeDNP* AsDnp(CKTExchange& exchange) { return dynamic_cast<CKTExchangeDNP*>(&exchange); }

}  // namespace

// ---- DNP 3.0 on a serial line ----------------------------------------------------------------

CProtocolAsynchDNP::CProtocolAsynchDNP() {
    m_security = std::make_unique<CSecurityCRC16>();
    TakeClockSnapshot();
}

CProtocolAsynchDNP::~CProtocolAsynchDNP() = default;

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
    if (CKTExchangeDNP* dnp = AsDnp(exchange)) dnp->Indexes() = LongVector2{LongVector{value}};
}

void CProtocolAsynchDNP::SetValueParam(CKTExchange& exchange, LONG value) {
    if (CKTExchangeDNP* dnp = AsDnp(exchange))
        dnp->Values() = dnp3::DataRows{DataVector{CQorTypeData(static_cast<LONGLONG>(value), 32, TD_SIGNED)}};
}

LONG CProtocolAsynchDNP::GetControlParam(const CKTExchange&) { return 0; }

void CProtocolAsynchDNP::SetControlParam(CKTExchange& exchange, LONG value) {
    CKTExchangeDNP* dnp = AsDnp(exchange);
    if (dnp && !dnp->Objects().empty()) SetValueParam(exchange, value);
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
    std::ifstream in(path.str());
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

PropertyPageList CProtocolAsynchDNP_LANWAN::GetPropertyPages() {
    return {SettingsPageId::Dnp, SettingsPageId::DnpHost};
}
