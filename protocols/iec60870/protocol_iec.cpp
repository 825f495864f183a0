/*
 * Decodes IEC 60870-5 frames into indexed message values, finds the exchange each frame belongs to
 * and turns the header values into text, for FT 1.2 links and for 104 APDUs. Decoding puts the
 * link or APDU header first and the four ASDU header values from AsduStartIndex on; matching and
 * formatting rely on these positions. The decoded object addresses and values are kept in the
 * protocol, so a message has to be matched before the next frame is decoded. A successful ASDU
 * match writes the received data into the exchange. Configuration must come before decoding, as it
 * sets the field sizes.
 */
#include "protocols/iec60870/protocol_iec.h"

#include <algorithm>
#include <typeinfo>

#include "core/keys.h"
#include "core/value_text.h"
#include "engine/protocol/protocol_keys.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/iec60870/exchange_iec.h"
#include "protocols/iec60870/iec_link.h"
#include "protocols/iec60870/iec_runners.h"
#include "protocols/iec60870/iec_runners101.h"
#include "protocols/iec60870/iec_strings.h"

namespace {

// One factory for each concrete protocol, tied to its id. They are constructed during static
// initialisation, and nothing else in these functions refers to them.
CKTProtoFactory<CProtocolAsynchIEC_101, CProtocolAsynchIEC_101::kProtocolId> s_iec101Factory;
CKTProtoFactory<CProtocolAsynchIEC_103, CProtocolAsynchIEC_103::kProtocolId> s_iec103Factory;
CKTProtoFactory<CProtocolAsynchIEC_104, CProtocolAsynchIEC_104::kProtocolId> s_iec104Factory;

namespace ids = iec_strings;

// Keys looked up in the default, option and setting dictionaries. A spelling that no dictionary
// holds raises no error: ReadSetting then returns the value already in use.
constexpr const char* kCotSize = "cot_size";
constexpr const char* kCommonAddressSize = "common_address_size";
constexpr const char* kObjectAddressSize = "object_address_size";
constexpr const char* kDlPointFormat = "dl_point_format";
constexpr const char* kCaPointFormat = "ca_point_format";
constexpr const char* kObjPointFormat = "obj_point_format";
constexpr const char* kSendTo = "send_to";
constexpr const char* kAckTo = "ack_to";
constexpr const char* kIdleTo = "idle_to";
constexpr const char* kMaxXmt = "max_xmt";
constexpr const char* kMaxRcv = "max_rcv";

// The character errors for which CheckFrame refuses a start octet, even when its value is right.
constexpr DWORD kCharacterErrors = CEF_PARITY | CEF_FRAMING;

// A setting from the document settings, over the protocol options, over
// the protocol defaults.
int ReadSetting(const CKTDict& defaults, const CKTDict& options, const CKTDict& settings, const char* key,
                int current) {
    // With a default of 2, an option of 1 and no document setting the result is 1; a document
    // setting of 2 would win over both. If all three lack the key, current comes back.
    const int below = options.GetOrDefault<int>(key, defaults.GetOrDefault<int>(key, current));
    return settings.GetOrDefault<int>(key, below);
}

// Out-of-range values are ignored, not clamped: a cause size of 3 against the range 1 to 2 leaves
// the field as it was.
void TakeInRange(int& field, int value, int low, int high) {
    if (value >= low && value <= high) field = value;
}

// Finds the first valid word without consuming anything, since the index is local. The word is
// reset on each round so that flags of a skipped word do not stick. False means no valid word is
// held yet.
bool PeekFirst(CProtocol& p, const CQorBitArray& records, ReceivedWord& word) {
    int index = 0;
    do {
        word = ReceivedWord{};
        if (!p.ReadWordAt(records, index, word)) return false;
    } while (!word.valid);
    return true;
}

// The index after the elements of the message's direction, counted from the
// first such element.
int ElementsOfDirection(const CKTExchange& exchange, int channel) {
    // Elements flagged 0, 0, 1, 1 give 2 for channel 0 and 4 for channel 1. If no element has the
    // direction, the first loop runs to the end and the result is the element count.
    const auto& elements = exchange.GetElements();
    size_t i = 0;
    while (i < elements.size() && static_cast<int>(elements[i].GetFlags()) != channel) ++i;
    while (i < elements.size() && static_cast<int>(elements[i].GetFlags()) == channel) ++i;
    return static_cast<int>(i);
}

// The exchange as an IEC exchange of class E, or null: the exact class is
// told apart without the cost of a cast through the hierarchy, which the
// walk over every exchange of the document would pay for each frame.
template <class E, class X>
E* AsIec(X* exchange) {
    if (!exchange) return nullptr;
    // An exact match needs no run-time cast. An exchange of a class derived from E fails this test
    // and is still found by the dynamic_cast below.
    if (typeid(*exchange) == typeid(E)) return static_cast<E*>(exchange);
    return dynamic_cast<E*>(exchange);
}

// NOT_SET and 0 both mean that the value is not tied to a parameter. Tied values are left to the
// base class formatting.
bool LinkedToParameter(const PointKey& key) {
    const int reported = key.Get(PointKey::PointNumber);
    return reported != NOT_SET && reported != 0;
}

// The exchange a frame belongs to: the current one when it matches, else the
// first of the list that does; elementIndex is what the match gave, 0 when
// none did.
template <class Matches>
CKTExchange* SearchExchanges(CKTExchange* current, const ExchangeList* list, int& elementIndex, Matches matches) {
    elementIndex = 0;
    // The current exchange may be null here, so a matcher has to turn null down itself; those in
    // use do so through AsIec.
    if (matches(current)) return current;
    if (list)
        for (CKTExchange* e : *list)
            if (e != current && matches(e)) return e;
    // The matcher writes elementIndex itself, so it is set back to 0 when the search fails.
    elementIndex = 0;
    return nullptr;
}

}  // namespace

// ---- CProtocolAsynchIEC_DL -------------------------------------------------------------------

CProtocolAsynchIEC_DL::CProtocolAsynchIEC_DL() {
    m_dataLinkCaption = CStringTable::Load(ids::kDataLink);
    m_noAckCaption = CStringTable::Load(ids::kNoLinkAck);
    const CString reserved = CStringTable::Load(ids::kReserved);
    // The function code has four bits, hence 16 names for each direction. Codes without a string
    // of their own show the reserved text, so a lookup never yields an empty name for want of one.
    for (int code = 0; code < 16; ++code) {
        const CString primary = CStringTable::Load(ids::PrimaryFunction(code));
        const CString secondary = CStringTable::Load(ids::SecondaryFunction(code));
        m_primaryNames[static_cast<size_t>(code)] = primary.IsEmpty() ? reserved : primary;
        m_secondaryNames[static_cast<size_t>(code)] = secondary.IsEmpty() ? reserved : secondary;
    }
    // The direction bit is listed only in the balanced sets, since it has no use on an unbalanced
    // link.
    m_primaryUnbalanced.SetField(0, ids::kPrm, iec::kCtlPrm, FM_NUMBER);
    m_primaryUnbalanced.SetField(1, ids::kFcv, iec::kCtlFcv, FM_NUMBER);
    m_primaryBalanced.SetField(0, ids::kDir, iec::kCtlDir, FM_NUMBER);
    m_primaryBalanced.SetField(1, ids::kPrm, iec::kCtlPrm, FM_NUMBER);
    m_primaryBalanced.SetField(2, ids::kFcv, iec::kCtlFcv, FM_NUMBER);
    // Kept apart from the primary sets because the frame count bit is shown only when the bit that
    // makes it valid is set.
    m_frameCount.SetField(0, ids::kFcb, iec::kCtlFcb, FM_NUMBER);
    m_secondaryUnbalanced.SetField(0, ids::kPrm, iec::kCtlPrm, FM_NUMBER);
    // Secondary frames reuse the two bits that primary frames use for FCB and FCV, so the masks
    // are the same and only the captions differ. The PRM bit must pick the set before the bits are
    // read.
    m_secondaryUnbalanced.SetField(1, ids::kAcd, iec::kCtlFcb, FM_NUMBER);
    m_secondaryUnbalanced.SetField(2, ids::kDfc, iec::kCtlFcv, FM_NUMBER);
    m_secondaryBalanced.SetField(0, ids::kDir, iec::kCtlDir, FM_NUMBER);
    m_secondaryBalanced.SetField(1, ids::kPrm, iec::kCtlPrm, FM_NUMBER);
    m_secondaryBalanced.SetField(2, ids::kAcd, iec::kCtlFcb, FM_NUMBER);
    m_secondaryBalanced.SetField(3, ids::kDfc, iec::kCtlFcv, FM_NUMBER);
}

CProtocolAsynchIEC_DL::CProtocolAsynchIEC_DL(const CProtocolAsynchIEC_DL& other)
    : CProtocolAsynchIEC_FT12(other),
      m_awaitingAck(other.m_awaitingAck),
      m_awaitingResponse(other.m_awaitingResponse) {}

CProtocolAsynchIEC_DL& CProtocolAsynchIEC_DL::operator=(const CProtocolAsynchIEC_DL& other) {
    if (this == &other) return *this;
    CProtocolAsynchIEC_FT12::operator=(other);
    m_awaitingAck = other.m_awaitingAck;
    m_awaitingResponse = other.m_awaitingResponse;
    return *this;
}

CProtocolAsynchIEC_DL::~CProtocolAsynchIEC_DL() = default;

void CProtocolAsynchIEC_DL::ResetLinkState() {
    CProtocolAsynchIEC_FT12::ResetLinkState();
    m_awaitingAck = {};
    m_awaitingResponse = {};
    // The times of early answers need no reset, as they are read only where the matching
    // m_earlyAnswer is nonzero.
    m_earlyAnswer = {};
}

// An index outside the list gives NOT_SET, which callers take as having no default.
LONG CProtocolAsynchIEC_DL::ParameterDefault(int index) const {
    return index >= 0 && index < static_cast<int>(m_specialDefaults.size())
               ? m_specialDefaults[static_cast<size_t>(index)]
               : NOT_SET;
}

// Start octet, control, length and second start octet take values 0 to 3, and a link address takes
// 4 when the link has one. The type is then value 5, otherwise 4.
int CProtocolAsynchIEC_DL::AsduStartIndex() const { return m_addressSize > 0 ? 5 : 4; }

// Gives 0 for frames without a control field, such as a single character. That looks like a
// secondary function 0, so callers must test the start octet first where the difference matters.
int CProtocolAsynchIEC_DL::LinkControl(const CKTMessage& message) const {
    const int start = IECStartOctet(message);
    if (start != iec::kStartFixed && start != iec::kStartVariable) return 0;
    return ValueAt(message, 1) & 0xFF;
}

int CProtocolAsynchIEC_DL::AsduTypeId(const CKTMessage& message) const {
    return ValueAt(message, AsduStartIndex()) & 0xFF;
}

int CProtocolAsynchIEC_DL::AsduVsq(const CKTMessage& message) const {
    return ValueAt(message, AsduStartIndex() + 1) & 0xFF;
}

// Only the low octet is the cause. In a two-octet field the other one is the originator address:
// 0x0506 gives cause 6.
int CProtocolAsynchIEC_DL::CauseOfTransmission(const CKTMessage& message) const {
    return ValueAt(message, AsduStartIndex() + 2) & 0xFF;
}

// Returns -1 both when the link has no address field and when none was decoded, so callers can
// test for a negative value.
long CProtocolAsynchIEC_DL::DecodedLinkAddress(const CKTMessage& message) const {
    if (m_addressSize == 0) return -1;
    const LONG value = message.GetParamValue(0);
    return value == NOT_SET ? -1 : value;
}

bool CProtocolAsynchIEC_DL::IsBroadcast(const CKTMessage& message) const {
    const long address = DecodedLinkAddress(message);
    // The sign test keeps a missing address, -1, from ever comparing equal to the broadcast
    // address.
    return address >= 0 && address == BroadcastLinkAddress();
}

// A broadcast is read as addressed to the default station, or to 0 without a default, so it can
// match exchanges written for that station. Use DecodedLinkAddress for the address as received.
long CProtocolAsynchIEC_DL::LinkAddress(const CKTMessage& message) const {
    const int start = IECStartOctet(message);
    if (m_addressSize == 0 || (start != iec::kStartFixed && start != iec::kStartVariable)) return -1;
    const long address = DecodedLinkAddress(message);
    if (address >= 0 && address == BroadcastLinkAddress()) {
        const LONG fallback = ParameterDefault(iec::kLinkAddressValue);
        return fallback == NOT_SET ? 0 : fallback;
    }
    return address;
}

CString CProtocolAsynchIEC_DL::LinkFunctionName(int control) const {
    // The mask keeps the index within the 16 names whatever else is set in the control octet.
    return (control & iec::kCtlPrm ? m_primaryNames : m_secondaryNames)[static_cast<size_t>(control & 0x0F)];
}

const CQorCStringArray& CProtocolAsynchIEC_DL::ControlBits(int control) const {
    if (control & iec::kCtlPrm) return m_balanced ? m_primaryBalanced : m_primaryUnbalanced;
    return m_balanced ? m_secondaryBalanced : m_secondaryUnbalanced;
}

// Continues after the start octet, which must already be a value of the message. FS_UNKNOWN means
// the frame ends too early for the next link field. A field with errors is only noted, so the
// remaining fields are still decoded and can be shown.
FrameStatus CProtocolAsynchIEC_DL::DecodeLinkFrame(FrameRead& read, ComponentList& components, int direction) {
    CKTMessage& m = read.message;
    const int start = IECStartOctet(m);
    if (start == iec::kSingleAck || start == iec::kSingleNack) return FS_COMPLETE;
    bool errors = false;
    ULONGLONG control = 0;
    // Taken before the read, so that the difference in span count afterwards tells which spans the
    // value covers: 3 before and 4 after means one span starting at 3.
    int firstSpan = static_cast<int>(m.GetSpanCount());
    FrameStatus status = ReadFieldValue(read, control);
    if (status == FS_UNKNOWN) return FS_UNKNOWN;
    errors |= status == FS_ERROR;
    // C goes before L and the second 68h of a variable frame.
    m.InsertValue(1, CQorTypeData(static_cast<LONGLONG>(control), 32, TD_UNSIGNED), PointKey(), ET_CONSTANT,
                  DSP_POSITIVE, firstSpan, static_cast<int>(m.GetSpanCount()) - firstSpan, FALSE);
    if (m_addressSize > 0) {
        ULONGLONG address = 0;
        firstSpan = static_cast<int>(m.GetSpanCount());
        status = ReadMultiOctetValue(read, address, static_cast<int>(m_addressSize));
        if (status == FS_UNKNOWN) return FS_UNKNOWN;
        errors |= status == FS_ERROR;
        // The parameter list is empty when the caller decodes without components; the address is
        // then kept only as a header value.
        if (!m.GetParamValues().empty()) m.SetParamValue(iec::kLinkAddressValue, static_cast<LONG>(address));
        AddHeaderValue(m, address, firstSpan, iec::kLinkAddressValue);
    }
    if (start == iec::kStartVariable) {
        status = DecodeAsdu(read, components, direction);
        if (status == FS_UNKNOWN) {
            // The ASDU ends inside a field.
            read.errorFlags |= CEF_INCOMPLETE;
            return FS_ERROR;
        }
        errors |= status == FS_ERROR;
    }
    return errors ? FS_ERROR : FS_COMPLETE;
}

// A link without ASDU decoding accepts the frame as it is. Derived protocols override this
// together with MatchAsduToExchange.
FrameStatus CProtocolAsynchIEC_DL::DecodeAsdu(FrameRead&, ComponentList&, int) { return FS_COMPLETE; }

// With this default no variable frame matches an exchange, since MatchesExchange requires the ASDU
// to match as well.
bool CProtocolAsynchIEC_DL::MatchAsduToExchange(CKTExchange&, const CKTMessage&) { return false; }

CKTExchange* CProtocolAsynchIEC_DL::FindFrameExchange(CKTExchange* current, const CKTMessage& message,
                                                      int& elementIndex) {
    return SearchExchanges(current, GetExchangeList(), elementIndex,
                           [&](const CKTExchange* e) { return MatchesExchange(e, message, elementIndex); });
}

// Tests run from the start octet through function and link address to the ASDU. The ASDU test
// stays last because its success writes received data into the exchange, which a later refusal
// would leave behind.
bool CProtocolAsynchIEC_DL::MatchesExchange(const CKTExchange* exchange, const CKTMessage& message, int& elementIndex) {
    const auto* e = AsIec<const CKTExchangeIEC>(exchange);
    if (!e || e->GetName().IsEmpty()) return false;
    const int start = IECStartOctet(message);
    if (start != e->GetDLFrame()) return false;
    if (start != iec::kSingleAck) {
        const int c = LinkControl(message);
        const int want = e->GetDLFunction();
        const int fc = c & iec::kCtlFunction;
        const int wantFc = want & iec::kCtlFunction;
        const bool userData = [](int f) { return f == 3 || f == 4; }(wantFc);
        if (!(c & iec::kCtlPrm) && (want & iec::kCtlPrm)) {
            // An exchange described by its primary frame also takes the secondary frame that
            // carries user data. With function 3 or 4 wanted, a received secondary function 8
            // matches; other secondary functions do not.
            if (fc != 8 || !userData) return false;
        } else {
            if ((c & iec::kCtlPrm) != (want & iec::kCtlPrm)) return false;
            // Functions 3 and 4 both send user data, with and without confirmation, so either one
            // received matches either one wanted.
            const bool same = fc == wantFc || ((fc == 3 || fc == 4) && userData);
            if (!same) return false;
        }
    }
    // Bit 0 of m_openParameters leaves the link address open, and any address then matches.
    if (m_addressSize > 0 && start != iec::kSingleAck && !(m_openParameters & 1u)) {
        const bool uses = e->AnyElementHasValueBit(iec::kLinkAddressValue) != FALSE;
        // A broadcast matches an exchange that names no link address without further comparison.
        // Otherwise the exchange's own address is expected, then the default if that is unset;
        // with neither set, every address passes.
        if (!(IsBroadcast(message) && !uses)) {
            LONG expected = uses ? e->GetValueAt(iec::kLinkAddressValue) : BroadcastLinkAddress();
            if (expected == NOT_SET) expected = ParameterDefault(iec::kLinkAddressValue);
            if (expected != NOT_SET && expected != LinkAddress(message)) return false;
        }
    }
    // The cast is needed because a match stores the received addresses and values in the exchange.
    if (start == iec::kStartVariable && !MatchAsduToExchange(const_cast<CKTExchangeIEC&>(*e), message)) return false;
    elementIndex = ElementsOfDirection(*e, message.GetChannel());
    return true;
}

// Formats by value index, which works only because decoding puts the start octet at 0 and the
// control octet at 1. Whatever finds no caption ends up as hexadecimal.
FieldLayout CProtocolAsynchIEC_DL::FormatConstant(CString& text, const FieldFormatArgs& f) {
    if (LinkedToParameter(f.key)) return CProtocolAsynchIEC_FT12::FormatConstant(text, f);
    text.Empty();
    const int start = f.message ? IECStartOctet(*f.message) : -1;
    const auto value = static_cast<int>(f.value.GetInt64());
    if (f.valueIndex == 0) {
        text = start == iec::kStartFixed      ? m_fixedFrameCaption
               : start == iec::kStartVariable ? m_variableFrameCaption
               : start == iec::kSingleAck     ? m_ackFrameCaption
                                              : CString();
        // An unlisted start octet, or a caption that is empty, falls through to the hexadecimal
        // form below instead of showing nothing.
        if (!text.IsEmpty()) return FieldLayout::None;
    }
    if (f.valueIndex == 1 && (start == iec::kStartFixed || start == iec::kStartVariable)) {
        text = m_dataLinkCaption + " " + LinkFunctionName(value);
        const CString bits = ControlBits(value).Format(static_cast<DWORD>(value), ':');
        if (!bits.IsEmpty()) text += " " + bits;
        // The frame count bit has a meaning only in primary frames that mark it as valid, so it is
        // left out of all others.
        if ((value & iec::kCtlPrm) && (value & iec::kCtlFcv))
            text += " " + m_frameCount.Format(static_cast<DWORD>(value), ':');
        return FieldLayout::None;
    }
    FormatGenericValue(text, f.value, DSP_HEX);
    return FieldLayout::None;
}

// ---- CProtocolAsynchIEC ----------------------------------------------------------------------

CProtocolAsynchIEC::CProtocolAsynchIEC() = default;

CProtocolAsynchIEC::CProtocolAsynchIEC(const CProtocolAsynchIEC& other) : CProtocolAsynchIEC_DL(other) {}

CProtocolAsynchIEC& CProtocolAsynchIEC::operator=(const CProtocolAsynchIEC& other) {
    CProtocolAsynchIEC_DL::operator=(other);
    return *this;
}

CProtocolAsynchIEC::~CProtocolAsynchIEC() = default;

BOOL CProtocolAsynchIEC::NeedsTransmitExchange() { return FALSE; }

bool CProtocolAsynchIEC::IsIec103() const { return false; }

// The broadcast value of a two-octet common address; protocols with a one-octet address override
// it.
long CProtocolAsynchIEC::BroadcastCommonAddress() const { return 0xFFFF; }

bool CProtocolAsynchIEC::IsIec104() const { return false; }

// Collects the low octet of each span from the type identification to the end of the ASDU. The
// result is empty when the message holds no ASDU type or the type covers no span.
std::vector<BYTE> CProtocolAsynchIEC::AsduOctets(const CKTMessage& message) const {
    std::vector<BYTE> out;
    const auto start = static_cast<size_t>(AsduStartIndex());
    const std::vector<MessageValue>& values = message.GetValues();
    const std::vector<MessageSpan>& spans = message.GetSpans();
    if (values.size() <= start || values[start].firstSpan < 0) return out;
    // An FT 1.2 frame ends in its checksum and end octet.
    const size_t trailer = IsIec104() ? 0 : 2;
    const auto first = static_cast<size_t>(values[start].firstSpan);
    // The trailer is added to i rather than taken from the size, which would wrap for a message
    // with fewer spans than that. With 20 spans, first 7 and trailer 2, spans 7 to 17 are taken.
    for (size_t i = first; i + trailer < spans.size(); ++i) out.push_back(static_cast<BYTE>(spans[i].rawLow & 0xFF));
    return out;
}

std::vector<long> CProtocolAsynchIEC::AsduObjectAddresses(const CKTMessage& message) const {
    std::vector<long> out;
    // The ASDU header always takes four values, whatever its sizes in octets, so the objects begin
    // four values after the type.
    for (UINT i = static_cast<UINT>(AsduStartIndex() + 4); i < message.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        // Constants carry no object address. Each remaining value adds one entry, so an address
        // used by several values appears several times.
        if (message.GetValue(i, kind, value, key, format) && kind != ET_CONSTANT)
            out.push_back(static_cast<long>(key.Get(PointKey::PointNumber)));
    }
    return out;
}

long CProtocolAsynchIEC::CommonAddress(const CKTMessage& message) const {
    const long address = ValueAt(message, AsduStartIndex() + 3);
    // A broadcast common address becomes the default one, or 0 without a default, so that matching
    // treats the message as meant for that station.
    if (address != BroadcastCommonAddress()) return address;
    const LONG fallback = ParameterDefault(iec::kCommonAddressValue);
    return fallback == NOT_SET ? 0 : fallback;
}

std::unique_ptr<CKTExchange> CProtocolAsynchIEC::CreateExchange() { return std::make_unique<CKTExchangeIEC>(); }

// An exchange of another class is converted: the result is a new IEC exchange that takes over what
// Assign can carry across.
std::unique_ptr<CKTExchange> CProtocolAsynchIEC::CloneExchange(const CKTExchange& exchange) {
    if (const auto* e = dynamic_cast<const CKTExchangeIEC*>(&exchange)) return std::make_unique<CKTExchangeIEC>(*e);
    auto copy = std::make_unique<CKTExchangeIEC>();
    copy->Assign(exchange);
    return copy;
}

std::unique_ptr<CKTExchange> CProtocolAsynchIEC::CreateExchangeFromDict(const CKTDict& record, int valueCount) {
    return std::make_unique<CKTExchangeIEC>(record, valueCount);
}

// ---- CProtocolAsynchIEC_101 ------------------------------------------------------------------

CProtocolAsynchIEC_101::CProtocolAsynchIEC_101() {
    // Four link entries and four confirmation entries, the layout that the exchange tracking
    // indexes.
    m_linkTimeouts.resize(8, 0);
    m_asduCaption = CStringTable::Load(ids::kAsdu);
    m_typeCaption = CStringTable::Load(ids::kTypeId);
    m_sqCaption = CStringTable::Load(ids::kSq);
    m_countCaption = CStringTable::Load(ids::kCount);
    m_causeCaption = CStringTable::Load(ids::kCause);
    m_originCaption = CStringTable::Load(ids::kOrigin);
    m_commonCaption = CStringTable::Load(ids::kCommonAddress);
    m_dcName = CStringTable::Load(ids::kDc);
    m_rcName = CStringTable::Load(ids::kRc);
}

CProtocolAsynchIEC_101::CProtocolAsynchIEC_101(const CProtocolAsynchIEC_101& other)
    : CProtocolAsynchIEC(other),
      m_cotSize(other.m_cotSize),
      m_commonAddressSize(other.m_commonAddressSize),
      m_objectAddressSize(other.m_objectAddressSize),
      m_dlPointFormat(other.m_dlPointFormat),
      m_caPointFormat(other.m_caPointFormat),
      m_objPointFormat(other.m_objPointFormat),
      m_dcName(other.m_dcName),
      m_rcName(other.m_rcName) {}

CProtocolAsynchIEC_101& CProtocolAsynchIEC_101::operator=(const CProtocolAsynchIEC_101& other) {
    // A size or format field added to the class has to be copied here and in the copy constructor,
    // or a copy would decode with a different layout.
    if (this == &other) return *this;
    CProtocolAsynchIEC::operator=(other);
    m_cotSize = other.m_cotSize;
    m_commonAddressSize = other.m_commonAddressSize;
    m_objectAddressSize = other.m_objectAddressSize;
    m_dlPointFormat = other.m_dlPointFormat;
    m_caPointFormat = other.m_caPointFormat;
    m_objPointFormat = other.m_objPointFormat;
    m_dcName = other.m_dcName;
    m_rcName = other.m_rcName;
    return *this;
}

CProtocolAsynchIEC_101::~CProtocolAsynchIEC_101() = default;

void CProtocolAsynchIEC_101::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                       const CKTDict& pointInfo, const CKTDict& settings,
                                       const ValueList& specialDefaults) {
    CProtocolAsynchIEC::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    // The value in use is the last resort, so when Configure runs again a key missing from all
    // dictionaries keeps what an earlier call set.
    auto read = [&](const char* key, int current) {
        return ReadSetting(protocolDefaults, protocolOptions, settings, key, current);
    };
    // These three sizes decide how many octets each ASDU field takes. A value outside its range
    // keeps the previous size, so the decoder never sees a size of 0.
    TakeInRange(m_cotSize, read(kCotSize, m_cotSize), 1, 2);
    TakeInRange(m_commonAddressSize, read(kCommonAddressSize, m_commonAddressSize), 1, 2);
    TakeInRange(m_objectAddressSize, read(kObjectAddressSize, m_objectAddressSize), 1, 3);
    TakeInRange(m_dlPointFormat, read(kDlPointFormat, m_dlPointFormat), 0, 1);
    TakeInRange(m_caPointFormat, read(kCaPointFormat, m_caPointFormat), 0, 1);
    TakeInRange(m_objPointFormat, read(kObjPointFormat, m_objPointFormat), 0, 4);
}

PropertyPageList CProtocolAsynchIEC_101::GetPropertyPages() {
    PropertyPageList pages = CProtocolAsynch::GetPropertyPages();
    pages.push_back(SettingsPageId::Iec101);
    return pages;
}

// The broadcast address is all ones over the configured width, so it must follow
// m_commonAddressSize.
long CProtocolAsynchIEC_101::BroadcastCommonAddress() const { return m_commonAddressSize == 1 ? 0xFF : 0xFFFF; }

// One control octet plus the link address: 2 for a one-octet address, 1 when the link has none.
int CProtocolAsynchIEC_101::LinkHeaderSize() const { return static_cast<int>(m_addressSize) + 1; }

FrameStatus CProtocolAsynchIEC_101::DecodeAsdu(FrameRead& read, ComponentList& components, int direction) {
    const FrameStatus header = DecodeAsduHeader(read, components, direction);
    // Objects are laid out by the type and count in the header, so a header that is cut short or
    // has errors ends the decoding here.
    if (header != FS_COMPLETE) return header;
    return DecodeInformationObjects(read, components, direction);
}

FrameStatus CProtocolAsynchIEC_101::DecodeAsduHeader(FrameRead& read, ComponentList&, int) {
    CKTMessage& m = read.message;
    bool errors = false;
    // Pairs of octet count and parameter slot, -1 for none: type, variable structure qualifier,
    // cause and common address. Each yields exactly one value, so their positions stay fixed even
    // when the cause has two octets.
    const std::pair<int, int> fields[] = {{1, -1}, {1, -1}, {m_cotSize, -1}, {m_commonAddressSize, 1}};
    for (const auto& [octets, parameter] : fields) {
        ULONGLONG value = 0;
        const int firstSpan = static_cast<int>(m.GetSpanCount());
        const FrameStatus status = ReadMultiOctetValue(read, value, octets);
        // The field that could not be read adds no value. Matching later recognises the broken
        // header by the low value count.
        if (status == FS_UNKNOWN) return FS_UNKNOWN;
        errors |= status == FS_ERROR;
        if (parameter >= 0 && parameter < static_cast<int>(m.GetParamValues().size()))
            m.SetParamValue(static_cast<UINT>(parameter), static_cast<LONG>(value));
        AddHeaderValue(m, value, firstSpan, parameter);
    }
    return errors ? FS_ERROR : FS_COMPLETE;
}

// Compares the ASDU just decoded with the exchange and, only if all tests pass, stores the
// received data there. It uses m_objectAddresses and m_objectValues, so the message must be the
// one decoded last.
bool CProtocolAsynchIEC_101::MatchAsduToExchange(CKTExchange& exchange, const CKTMessage& message) {
    CKTExchangeIEC* e = nullptr;
    // A 104 exchange is not exactly a CKTExchangeIEC, so AsIec would fall back to the slower cast
    // for each of them; this test spares that.
    if (typeid(exchange) == typeid(CKTExchangeIEC104))
        e = static_cast<CKTExchangeIEC104*>(&exchange);
    else
        e = AsIec<CKTExchangeIEC>(&exchange);
    if (!e) return false;
    // A message whose ASDU header did not decode holds no type.
    if (message.GetValueCount() <= static_cast<UINT>(AsduStartIndex() + 3)) return false;
    if (e->GetAPType() != AsduTypeId(message)) return false;
    // Without an address of its own the exchange expects the default one, and without that any
    // address matches. Bit 1 of m_openParameters switches the test off.
    LONG expected = e->GetCommonAddress();
    if (expected == NOT_SET) expected = ParameterDefault(iec::kCommonAddressValue);
    if (expected != NOT_SET && !(m_openParameters & 2u) && expected != CommonAddress(message)) return false;
    // Select and execute share the same type and differ in the top bit of the qualifier. Without
    // comparing it, a select could be taken for the execute exchange. With no object on either
    // side there is nothing to compare, so the match fails.
    if (iec::IsSelectExecuteType(e->GetAPType())) {
        if (m_objectValues.empty() || e->ObjectValues().empty()) return false;
        if ((m_objectValues.front().GetAttribute2() & 0x80) != (e->ObjectValues().front().GetAttribute2() & 0x80))
            return false;
    }
    // The broadcast address is already replaced at this point, so the exchange receives the
    // default address in that case.
    e->SetReceivedCommonAddress(CommonAddress(message));
    e->SetReceivedVsq(static_cast<BYTE>(AsduVsq(message)));
    e->ReceivedObjectAddresses().assign(m_objectAddresses.begin(), m_objectAddresses.end());
    e->ReceivedObjectValues() = m_objectValues;
    return true;
}

FieldLayout CProtocolAsynchIEC_101::FormatConstant(CString& text, const FieldFormatArgs& f) {
    const int asdu = AsduStartIndex();
    // Only the four ASDU header values are formatted here, those from asdu to asdu + 3; link
    // values and everything else go to the link class.
    const bool inAsdu = f.message && HasAsdu(*f.message) && f.valueIndex >= asdu && f.valueIndex <= asdu + 3;
    if (!inAsdu) return CProtocolAsynchIEC_DL::FormatConstant(text, f);
    text.Empty();
    AppendAsduHeaderText(text, f.valueIndex - asdu, static_cast<long>(f.value.GetInt64()));
    // The type identification opens the ASDU and so starts a new line; the three values after it
    // continue that line.
    return f.valueIndex == asdu ? FieldLayout::NewLine : FieldLayout::None;
}

// ---- CProtocolAsynchIEC_104 ------------------------------------------------------------------

CProtocolAsynchIEC_104::CProtocolAsynchIEC_104() {
    m_iCaption = CStringTable::Load(ids::kIFormat);
    m_sCaption = CStringTable::Load(ids::kSFormat);
    m_nrCaption = CStringTable::Load(ids::kNr);
    m_nsCaption = CStringTable::Load(ids::kNs);
    // Field i shows bit i, with captions taken from consecutive string ids. The ids from
    // kUFunction on must therefore stay in bit order.
    for (UINT i = 0; i < 8; ++i) m_uFunctions.SetField(i, ids::kUFunction + i, 1u << i, FM_FLAG);
    FixSizes();
}

CProtocolAsynchIEC_104::CProtocolAsynchIEC_104(const CProtocolAsynchIEC_104& other)
    : CProtocolAsynchIEC_101(other),
      m_connectionPort(other.m_connectionPort),
      m_sendTo(other.m_sendTo),
      m_ackTo(other.m_ackTo),
      m_idleTo(other.m_idleTo),
      m_maxXmt(other.m_maxXmt),
      m_maxRcv(other.m_maxRcv) {}

CProtocolAsynchIEC_104& CProtocolAsynchIEC_104::operator=(const CProtocolAsynchIEC_104& other) {
    if (this == &other) return *this;
    CProtocolAsynchIEC_101::operator=(other);
    m_connectionPort = other.m_connectionPort;
    m_sendTo = other.m_sendTo;
    m_ackTo = other.m_ackTo;
    m_idleTo = other.m_idleTo;
    m_maxXmt = other.m_maxXmt;
    m_maxRcv = other.m_maxRcv;
    return *this;
}

CProtocolAsynchIEC_104::~CProtocolAsynchIEC_104() = default;

// 104 does not let these sizes vary: two octets each for cause and common address, three for the
// object address.
void CProtocolAsynchIEC_104::FixSizes() {
    m_cotSize = 2;
    m_commonAddressSize = 2;
    m_objectAddressSize = 3;
}

void CProtocolAsynchIEC_104::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                       const CKTDict& pointInfo, const CKTDict& settings,
                                       const ValueList& specialDefaults) {
    CProtocolAsynchIEC_101::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    // The 101 part has just read the sizes from the dictionaries, so they have to be set back
    // here, after it and not before.
    FixSizes();
    // The port comes from the protocol options or defaults only; a document setting with this key
    // has no effect.
    const CString portKey(keys::connection_port);
    TakeInRange(m_connectionPort,
                protocolOptions.GetOrDefault(portKey, protocolDefaults.GetOrDefault(portKey, m_connectionPort)), 1,
                0xFFFF);
    auto read = [&](const char* key, int current) {
        return ReadSetting(protocolDefaults, protocolOptions, settings, key, current);
    };
    TakeInRange(m_sendTo, read(kSendTo, m_sendTo), 1, 255);
    TakeInRange(m_ackTo, read(kAckTo, m_ackTo), 1, 255);
    // The upper limit also keeps the timer value within a 32-bit int: -1000 * 172800 is
    // -172800000.
    TakeInRange(m_idleTo, read(kIdleTo, m_idleTo), 1, 172800);
    TakeInRange(m_maxXmt, read(kMaxXmt, m_maxXmt), 1, 32767);
    TakeInRange(m_maxRcv, read(kMaxRcv, m_maxRcv), 1, 32767);
}

int CProtocolAsynchIEC_104::GetConnectionPort() { return m_connectionPort; }

PropertyPageList CProtocolAsynchIEC_104::GetPropertyPages() {
    // Builds its own list instead of extending the inherited one, so the pages of the 101 protocol
    // do not appear.
    return {SettingsPageId::Iec104, SettingsPageId::IecHost};
}

int CProtocolAsynchIEC_104::GetMessageAddress(const CKTMessage&) { return NOT_SET; }

BOOL CProtocolAsynchIEC_104::HasAsdu(const CKTMessage& message) const {
    // The length octet counts the control field too. A length equal to kApciLength is a control
    // field alone, as in S and U frames.
    return IECStartOctet(message) == iec::kStartVariable && ValueAt(message, 1) > iec::kApciLength;
}

// Start octet, length and control field are values 0 to 2. The ASDU header follows as 3 to 6 and
// the objects begin at 7.
int CProtocolAsynchIEC_104::AsduStartIndex() const { return 3; }

int CProtocolAsynchIEC_104::LinkHeaderSize() const { return iec::kApduHeader; }

bool CProtocolAsynchIEC_104::IsIec104() const { return true; }

void CProtocolAsynchIEC_104::FillPointId(const ComponentList& components, const ValueList& values, PointKey& key) {
    CProtocolAsynchIEC_101::FillPointId(components, values, key);
    // An APDU has no link address to tell stations apart, so the station part of the key is
    // cleared after the base has filled it. Keys would otherwise differ by a part that 104 does
    // not have.
    key.Set(PointKey::Rtu, 0);
}

DWORD CProtocolAsynchIEC_104::ControlField(const CKTMessage& message) const {
    return static_cast<DWORD>(ValueAt(message, 2));
}

// Decides only whether enough words are held to start decoding. FS_MORE_DATA comes with the number
// of words wanted in length, and FS_UNKNOWN means this cannot be the start of an APDU. No exchange
// is sought here.
FrameStatus CProtocolAsynchIEC_104::CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges,
                                               ComponentList&, int&, CKTExchange*& exchange, int& elementIndex,
                                               int& length) {
    // Remembered for FindFrameExchange, which walks this list after the frame is decoded.
    if (exchanges) SetExchangeList(exchanges);
    exchange = nullptr;
    elementIndex = 0;
    ReceivedWord first;
    if (!PeekFirst(*this, records, first)) {
        length = 1;
        return FS_MORE_DATA;
    }
    if ((first.errorFlags & kCharacterErrors) || (first.word & 0xFF) != iec::kStartVariable) return FS_UNKNOWN;
    const int held = StoredWordCount(records);
    if (held < 2) {
        length = 2;
        return FS_MORE_DATA;
    }
    int index = 1;
    ReceivedWord lengthWord;
    if (!ReadWordAt(records, index, lengthWord)) {
        length = 2;
        return FS_MORE_DATA;
    }
    // An APDU too short for its control field ends where its length says.
    const int header = std::min(iec::kApduHeader, static_cast<int>(lengthWord.word & 0xFF) + 2);
    if (held < header) {
        length = header;
        return FS_MORE_DATA;
    }
    return FS_COMPLETE;
}

// The length octet leaves out itself and the start octet: 4 means 6 octets in all. Returns 0 when
// the length cannot be told yet or the start octet is wrong.
int CProtocolAsynchIEC_104::FrameLengthAhead(const BYTE* bytes, int count) const {
    if (count < 2 || bytes[0] != iec::kStartVariable) return 0;
    return bytes[1] + 2;
}

FrameStatus CProtocolAsynchIEC_104::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                                int& elementIndex, ComponentList& components, int direction,
                                                CKTMessage& message, DWORD& errorFlags, int& length) {
    message.Reset(static_cast<UINT>(components.size()));
    message.GetParamValues().assign(components.size(), NOT_SET);
    ResetFrameState(components);
    // Matching reads both lists. Left over from the frame before, they could make this one match
    // by the wrong objects.
    m_objectAddresses.clear();
    m_objectValues.clear();
    ReceivedWord first;
    if (!PeekFirst(*this, records, first)) {
        length = 1;
        return FS_UNKNOWN;
    }
    FrameRead read(*this, records, message, complete);
    read.errorFlags = errorFlags;
    const int held = StoredWordCount(records);
    ULONGLONG start = 0;
    int firstSpan = 0;
    if ((first.word & 0xFF) != iec::kStartVariable) {
        ReadFieldValue(read, start);
        // Nothing can be decoded without the start octet, so what was read is covered by one
        // unmatched value and no exchange is sought.
        message.InsertValue(message.GetValueCount(), CQorTypeData(), PointKey(), ET_UNMATCHED, DSP_DEFAULT, 0,
                            static_cast<int>(message.GetSpanCount()), FALSE);
        errorFlags = read.errorFlags | CEF_INCOMPLETE;
        exchange = nullptr;
        return FS_ERROR;
    }
    if (held < 2 && !complete) {
        length = 2;
        return FS_UNKNOWN;
    }
    // The APDU is read only once it is all there.
    int lengthAt = 1;
    ReceivedWord lengthWord;
    const bool lengthHeld = ReadWordAt(records, lengthAt, lengthWord);
    if (lengthHeld && held < static_cast<int>(lengthWord.word & 0xFF) + 2 && !complete) {
        length = static_cast<int>(lengthWord.word & 0xFF) + 2;
        return FS_UNKNOWN;
    }
    // Room for the words, spans and values of the APDU its length octet
    // tells, taken before the first octet is read rather than grown.
    const ULONGLONG told = lengthHeld ? (lengthWord.word & 0xFF) : 0;
    read.words.reserve(static_cast<size_t>(told) + 3);
    message.ReserveSpans(static_cast<UINT>(told) + 2);
    // An estimate only. A length of 14 gives 4 + 4 + (14 - 10) / 2 = 10 values; a length up to 10
    // reserves just the first 4.
    message.ReserveValues(static_cast<UINT>(4 + (told > 10 ? 4 + (told - 10) / 2 : 0)));
    bool errors = false;
    // Start octet and length must come from the first two words. The limit is raised to the whole
    // APDU once its length is known.
    read.limit = 2;
    ReadFieldValue(read, start);
    AddHeaderValue(message, start, firstSpan);
    ULONGLONG apduLength = 0;
    firstSpan = static_cast<int>(message.GetSpanCount());
    if (ReadFieldValue(read, apduLength) == FS_UNKNOWN) {
        errorFlags = read.errorFlags | CEF_INCOMPLETE;
        return FS_ERROR;
    }
    // The last parameter slot, if there is one, receives the APDU length.
    const int lastParameter = static_cast<int>(message.GetParamValues().size()) - 1;
    AddHeaderValue(message, apduLength, firstSpan, lastParameter);
    if (lastParameter >= 0) message.SetParamValue(static_cast<UINT>(lastParameter), static_cast<LONG>(apduLength));
    const int total = static_cast<int>(apduLength) + 2;
    if (held < total && !complete) {
        length = total;
        return FS_UNKNOWN;
    }
    // From here on no field can read beyond this APDU, even when the records already hold the
    // beginning of the next one.
    read.limit = total;
    if (apduLength < iec::kApciLength) {
        // No room for the control field: the octets the length covers, and
        // not one more.
        SkipToLimit(read);
        errorFlags = read.errorFlags | CEF_INCOMPLETE;
        message.SetErrorFlags(errorFlags);
        message.SetChannel(direction);
        exchange = nullptr;
        elementIndex = 0;
        return FS_ERROR;
    }
    ULONGLONG control = 0;
    firstSpan = static_cast<int>(message.GetSpanCount());
    // The four control octets become a single value, so ControlField finds them at index 2.
    const FrameStatus controlStatus = ReadMultiOctetValue(read, control, 4);
    if (controlStatus == FS_UNKNOWN) {
        errorFlags = read.errorFlags | CEF_INCOMPLETE;
        return FS_ERROR;
    }
    errors |= controlStatus == FS_ERROR;
    AddHeaderValue(message, control, firstSpan);
    if (iec::FormatOf(static_cast<uint32_t>(control)) == iec::ApciFormat::I) {
        const FrameStatus asdu = DecodeAsdu(read, components, direction);
        if (asdu == FS_UNKNOWN) {
            // All words of the APDU are in, so an ASDU ending inside a field is an error and not a
            // reason to wait for more.
            read.errorFlags |= CEF_INCOMPLETE;
            errors = true;
        }
        errors |= asdu == FS_ERROR;
    }
    // Octets that the length covers but no field used are consumed as well, so that they stay part
    // of this frame.
    SkipToLimit(read);
    if (read.wordIndex < total) {
        read.errorFlags |= CEF_INCOMPLETE;
        errors = true;
    }
    errorFlags = read.errorFlags;
    message.SetErrorFlags(errorFlags);
    // Has to be set before the search, because the element index of a match is counted for the
    // message's channel.
    message.SetChannel(direction);
    int element = 0;
    exchange = FindFrameExchange(exchange, message, element);
    elementIndex = element;
    // A frame with errors still goes through the search, so an exchange may be set along with
    // FS_ERROR.
    return errors || errorFlags ? FS_ERROR : FS_COMPLETE;
}

CProtocolAsynchIEC_104::FrameProbe CProtocolAsynchIEC_104::ProbeFrame(const CKTMessage& message) const {
    FrameProbe probe;
    probe.apci = message.GetValueCount() >= 3;
    if (!probe.apci) return probe;
    probe.control = ControlField(message);
    // MatchAsduToExchange turns down a message without its ASDU header and
    // an exchange of another type.
    if (message.GetValueCount() > static_cast<UINT>(AsduStartIndex() + 3)) probe.type = AsduTypeId(message);
    return probe;
}

// Tests one exchange against what ProbeFrame read. The control field decides which rule applies,
// and elementIndex is written only on a match.
bool CProtocolAsynchIEC_104::MatchesProbe(const CKTExchange* exchange, const FrameProbe& probe,
                                          const CKTMessage& message, int& elementIndex) {
    const auto* e = AsIec<const CKTExchangeIEC104>(exchange);
    if (!e || e->GetName().IsEmpty()) return false;
    if (!probe.apci) return false;
    const DWORD control = probe.control;
    const DWORD want = e->GetDL104Control();
    bool matched = false;
    switch (iec::FormatOf(control)) {
    // The sequence number of an S frame changes all the time, so only the format is compared.
    case iec::ApciFormat::S: matched = iec::FormatOf(want) == iec::ApciFormat::S; break;
    // U frames have no counters, so the whole control field must be equal; a start request does
    // not match its confirmation.
    case iec::ApciFormat::U: matched = iec::FormatOf(want) == iec::ApciFormat::U && want == control; break;
    case iec::ApciFormat::I:
        // The type is compared before the ASDU, which spares most of the work for exchanges of
        // other types. MatchAsduToExchange comes last because it stores the received data in the
        // exchange.
        matched = iec::FormatOf(want) == iec::ApciFormat::I && probe.type >= 0 && e->GetAPType() == probe.type &&
                  MatchAsduToExchange(const_cast<CKTExchangeIEC104&>(*e), message);
        break;
    }
    if (matched) elementIndex = ElementsOfDirection(*e, message.GetChannel());
    return matched;
}

bool CProtocolAsynchIEC_104::MatchesExchange(const CKTExchange* exchange, const CKTMessage& message,
                                             int& elementIndex) {
    // For a single comparison the probe is built on the spot; FindFrameExchange builds it once for
    // the whole list.
    return MatchesProbe(exchange, ProbeFrame(message), message, elementIndex);
}

CKTExchange* CProtocolAsynchIEC_104::FindFrameExchange(CKTExchange* current, const CKTMessage& message,
                                                       int& elementIndex) {
    // What every exchange is held against is read from the message once.
    const FrameProbe probe = ProbeFrame(message);
    return SearchExchanges(current, GetExchangeList(), elementIndex,
                           [&](const CKTExchange* e) { return MatchesProbe(e, probe, message, elementIndex); });
}

void CProtocolAsynchIEC_104::AppendControlText(CString& text, DWORD d) const {
    // As "%s %s:%d %s:%d" and "%s %s:%d" wrote them.
    std::string& out = text.str();
    switch (iec::FormatOf(d)) {
    case iec::ApciFormat::I:
        out += m_iCaption.UpToNul();
        out += ' ';
        out += m_nsCaption.UpToNul();
        out += ':';
        AppendDecimal(text, iec::SendSequence(d));
        out += ' ';
        out += m_nrCaption.UpToNul();
        out += ':';
        AppendDecimal(text, iec::ReceiveSequence(d));
        break;
    case iec::ApciFormat::S:
        out += m_sCaption.UpToNul();
        out += ' ';
        out += m_nrCaption.UpToNul();
        out += ':';
        AppendDecimal(text, iec::ReceiveSequence(d));
        break;
    // The mask removes the two low bits, which mark the format and are not functions: 0x43 leaves
    // 0x40, shown as bit 6.
    case iec::ApciFormat::U: m_uFunctions.AppendFormat(text, d & 0xFC, ','); break;
    }
}

FieldLayout CProtocolAsynchIEC_104::FormatConstant(CString& text, const FieldFormatArgs& f) {
    // Value 2 is the control field here, whereas the FT 1.2 classes hold the length there. It must
    // be caught before the call to the base.
    if (f.valueIndex == 2 && !LinkedToParameter(f.key)) {
        text.Empty();
        AppendControlText(text, static_cast<DWORD>(f.value.GetValue()));
        return FieldLayout::None;
    }
    // The start octet is the same as that of a variable FT 1.2 frame, so the base would give it
    // that frame's caption.
    if (f.valueIndex == 0 && !LinkedToParameter(f.key)) {
        FormatGenericValue(text, f.value, DSP_HEX);
        return FieldLayout::None;
    }
    return CProtocolAsynchIEC_101::FormatConstant(text, f);
}

std::unique_ptr<CKTMasterSim> CProtocolAsynchIEC_101::CreateMasterSim(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSimIEC>(*this, args);
}

std::unique_ptr<CKTMasterSend> CProtocolAsynchIEC_101::CreateMasterSend(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSendIEC>(*this, args);
}

std::unique_ptr<CKTMasterControl> CProtocolAsynchIEC_101::CreateMasterControl(const RunnerArgs& args) {
    return std::make_unique<CKTMasterControlIEC>(*this, args);
}

std::unique_ptr<CKTRTUSim> CProtocolAsynchIEC_101::CreateRtuSim(const RunnerArgs& args) {
    return std::make_unique<CKTRTUSimIEC>(*this, args);
}

// Without this override and the three after it a 104 protocol would run with the 101 runners it
// inherits.
std::unique_ptr<CKTMasterSim> CProtocolAsynchIEC_104::CreateMasterSim(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSimIEC104>(*this, args);
}

std::unique_ptr<CKTMasterSend> CProtocolAsynchIEC_104::CreateMasterSend(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSendIEC104>(*this, args);
}

std::unique_ptr<CKTMasterControl> CProtocolAsynchIEC_104::CreateMasterControl(const RunnerArgs& args) {
    return std::make_unique<CKTMasterControlIEC104>(*this, args);
}

std::unique_ptr<CKTRTUSim> CProtocolAsynchIEC_104::CreateRtuSim(const RunnerArgs& args) {
    return std::make_unique<CKTRTUSimIEC104>(*this, args);
}

// Exchanges of a 104 protocol have to be of this class or one derived from it, as MatchesProbe
// turns down all others.
std::unique_ptr<CKTExchange> CProtocolAsynchIEC_104::CreateExchange() { return std::make_unique<CKTExchangeIEC104>(); }

// An exchange of another protocol is converted by Assign into a 104 exchange; a plain copy would
// keep a class that never matches a 104 frame.
std::unique_ptr<CKTExchange> CProtocolAsynchIEC_104::CloneExchange(const CKTExchange& exchange) {
    if (const auto* e = dynamic_cast<const CKTExchangeIEC104*>(&exchange))
        return std::make_unique<CKTExchangeIEC104>(*e);
    auto copy = std::make_unique<CKTExchangeIEC104>();
    copy->Assign(exchange);
    return copy;
}

std::unique_ptr<CKTExchange> CProtocolAsynchIEC_104::CreateExchangeFromDict(const CKTDict& record, int valueCount) {
    return std::make_unique<CKTExchangeIEC104>(record, valueCount);
}

// ---- CProtocolAsynchIEC_103 ------------------------------------------------------------------

CProtocolAsynchIEC_103::CProtocolAsynchIEC_103() = default;

CProtocolAsynchIEC_103::CProtocolAsynchIEC_103(const CProtocolAsynchIEC_103& other)
    : CProtocolAsynchIEC(other),
      m_lastScanNumber(other.m_lastScanNumber),
      m_lastReturnInfoId(other.m_lastReturnInfoId) {}

CProtocolAsynchIEC_103& CProtocolAsynchIEC_103::operator=(const CProtocolAsynchIEC_103& other) {
    CProtocolAsynchIEC::operator=(other);
    m_lastScanNumber = other.m_lastScanNumber;
    m_lastReturnInfoId = other.m_lastReturnInfoId;
    return *this;
}

CProtocolAsynchIEC_103::~CProtocolAsynchIEC_103() = default;

PropertyPageList CProtocolAsynchIEC_103::GetPropertyPages() {
    PropertyPageList pages = CProtocolAsynch::GetPropertyPages();
    pages.push_back(SettingsPageId::Iec103);
    return pages;
}

bool CProtocolAsynchIEC_103::IsIec103() const { return true; }

// The common address of 103 is a single octet, so its broadcast value is 0xFF.
long CProtocolAsynchIEC_103::BroadcastCommonAddress() const { return 0xFF; }

std::unique_ptr<CKTExchange> CProtocolAsynchIEC_103::CreateExchange() { return std::make_unique<CKTExchangeIEC103>(); }

// As with the other protocols, the result is of this protocol's own class whatever the source was,
// with foreign exchanges taken over through Assign.
std::unique_ptr<CKTExchange> CProtocolAsynchIEC_103::CloneExchange(const CKTExchange& exchange) {
    if (const auto* e = dynamic_cast<const CKTExchangeIEC103*>(&exchange))
        return std::make_unique<CKTExchangeIEC103>(*e);
    auto copy = std::make_unique<CKTExchangeIEC103>();
    copy->Assign(exchange);
    return copy;
}

std::unique_ptr<CKTExchange> CProtocolAsynchIEC_103::CreateExchangeFromDict(const CKTDict& record, int valueCount) {
    // A record with fewer values than the protocol needs is raised to kValueCount, while a larger
    // count is kept.
    return std::make_unique<CKTExchangeIEC103>(record, std::max(valueCount, kValueCount));
}
