/*
 * Decodes, builds, matches and formats Telegyr 800 frames on top of the FT1.2 link layer of the
 * base class. A received frame yields address and control first and then one information object
 * after another, each a header followed by its data. On sending, the object header has to be
 * encoded before the rest of its object, because it leaves the type id and the address in members
 * that the later encoders, the point count and the security word read. Decoding uses the same
 * members. The toggle bit for the next request follows the frames that were decoded without
 * errors.
 */
#include "protocols/tg800/protocol_tg800.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/date_time.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/line_time.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/tg800/rtu_sim_tg800.h"
#include "protocols/tg800/tg800_strings.h"

namespace {

CKTProtoFactory<CProtocolAsynchTG800, protocol_id::kTelegyr800> s_tg800Factory;

using namespace tg800_strings;
using T = CProtocolAsynchTG800;

constexpr DWORD kCharacterErrors = CEF_PARITY | CEF_FRAMING;
// Control bits compared when a frame is matched (function bits 7-5, FA, RB).
constexpr DWORD kControlMatchMask = 0xE9;
// The parameters of an object header, as element parameter bits.
constexpr DWORD kHeaderParams = 0x7C;
// Octets of an object address, indexed by bits 5-4 of the header's first octet. The first octet is
// counted, a separate TI octet is not: format 3 has 4 octets here and takes 5 on the line when the
// TI stands in an octet of its own.
constexpr int kAddressSizes[4] = {2, 3, 3, 4};

// Used for primary control octets without FA. The key is the control octet's high nibble, so 0x01
// looks up 0 and 0x11 looks up 1.
const CaptionPair kPrimaryFunctions[] = {{0, kResetVe}, {1, kStatusRequestVe}, {0, 0}};
// Used when FA is set. Bit 4 of the control octet is part of the key, which is why write, cyclic
// read and event read have two rows each: 0x69 gives 6 and 0x79 gives 7.
const CaptionPair kPrimaryFunctionsFA[] = {
    {0, kResetPe},     {6, kWrite0},      {7, kWrite1},      {8, kReadCyclic0},
    {9, kReadCyclic1}, {10, kReadEvent0}, {11, kReadEvent1}, {0, 0},
};
// Keyed by the point type that DecodeObjectData gives a plain data field. FormatData looks the
// caption up by that type, so a new field type needs a row here to be shown with its name.
const CaptionPair kFieldCaptions[] = {
    {T::kFieldRelTime, kRelTime},
    {T::kFieldFaultNum, kFaultNum},
    {T::kFieldAttributeSet, kAttributeSet},
    {T::kFieldProgramNumber, kProgramNumber},
    {T::kFieldPbn, kPbn},
    {T::kFieldGroupSet, kGroupSet},
    {T::kFieldXmtStation, kXmtStation},
    {0, 0},
};

// TIs whose header is a two-octet parameter 2 after the TI, and those with
// no header beyond the TI.
bool HasP2Header(int ti) {
    switch (ti) {
    case 133:
    case 134:
    case 158:
    case 159:
    case 162:
    case 166:
    case 168:
    case 169:
    case 175: return true;
    default: return false;
    }
}
// The header decoder and the header encoder both ask this function, so a TI added here is at once
// read and sent without an address. DecodeObjectData needs a matching case as well, or the object
// ends as not interpreted.
bool HasNoAddress(int ti) {
    switch (ti) {
    case 35:
    case 130:
    case 135:
    case 160:
    case 161:
    case 163:
    case 165: return true;
    default: return ti >= 140 && ti <= 145;
    }
}

// The octets of a security word's command, by TI; 0 for a TI without one.
int CommandLength(int ti) {
    // The counts include the object header. With a format 3 address, TI 128 has 4 address octets
    // and the TI octet, which makes 5; TI 131 adds a two-octet set point, 7. TI 133 has 4 header
    // octets, 12 characters and a set point, 18. The counts passed to VerifyCommandCheck must stay
    // equal to these, or the simulator and the decoder disagree about the same command.
    switch (ti) {
    case 128:
    case 129: return 5;
    case 131: return 7;
    case 133:
    case 134: return 18;
    default: return 0;
    }
}

SYSTEMTIME LocalNow() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return st;
}

}  // namespace

// ---- construction -------------------------------------------------------------------------

CProtocolAsynchTG800::CProtocolAsynchTG800() {
    LoadCaptions();
    SetUpCommandCheck();
}

// Only the base part is copied. The toggle bit, the last primary control and the object fields
// start as in a newly built protocol, while captions and command check are set up afresh.
CProtocolAsynchTG800::CProtocolAsynchTG800(const CProtocolAsynchTG800& other) : CProtocolAsynchIEC_FT12(other) {
    LoadCaptions();
    SetUpCommandCheck();
}

// Assigns the base part alone: the target keeps its own toggle bit, last primary control and
// object fields, and the captions and command check its constructor gave it.
CProtocolAsynchTG800& CProtocolAsynchTG800::operator=(const CProtocolAsynchTG800& other) {
    if (this != &other) CProtocolAsynchIEC_FT12::operator=(other);
    return *this;
}

CProtocolAsynchTG800::~CProtocolAsynchTG800() = default;

void CProtocolAsynchTG800::SetUpCommandCheck() {
    // Fixed by the protocol: the installed settings do not reach it.
    SecuritySettings s;
    s.poly = 0xC9DA;
    s.high_first = FALSE;
    s.flags = kSecReverseData | kSecReverseDir1 | kSecReverseDir0;
    m_commandCheck.Configure(s);
}

// Each map is cleared and each flag array replaced before it is filled, so a further call leaves
// no stale captions behind. The masks given to SetField are the bit positions that the decoders
// store as attributes, so the two must change together.
void CProtocolAsynchTG800::LoadCaptions() {
    m_securityCaption = CStringTable::Load(kSecurity);
    m_dataLinkCaption = CStringTable::Load(kDataLink);
    m_typeIdCaption = CStringTable::Load(kTypeIdCaption);
    m_fieldCaptions.clear();
    LoadCaptionMap(m_fieldCaptions, kFieldCaptions);
    m_primaryControlFlags = CQorCStringArray();
    m_primaryControlFlags.SetField(0, kFa, 0x08, FM_NUMBER);
    m_primaryControlFlags.SetField(1, kAe, 0x06, FM_CHOICE);
    m_primaryControlFlags.SetField(2, kRb, 0x01, FM_NUMBER);
    m_secondaryControlFlags = CQorCStringArray();
    m_secondaryControlFlags.SetField(0, kBa, 0x80, FM_FLAG);
    m_secondaryControlFlags.SetField(1, kOf, 0x20, FM_FLAG);
    m_secondaryControlFlags.SetField(2, kAq, 0x10, FM_FLAG);
    m_secondaryControlFlags.SetField(3, kAs, 0x08, FM_FLAG);
    m_secondaryControlFlags.SetField(4, kAe, 0x06, FM_CHOICE);
    m_secondaryControlFlags.SetField(5, kRb, 0x01, FM_NUMBER);
    m_addressFormatFlags = CQorCStringArray();
    m_addressFormatFlags.SetField(0, kAddressE, 0x02, FM_NUMBER);
    m_addressFormatFlags.SetField(1, kAddressS, 0x01, FM_NUMBER);
    m_doubleIndicationStates = CQorCStringArray();
    m_doubleIndicationStates.SetField(0, kDoubleIndication, 0x03, FM_CHOICE);
    m_indicationQuality = CQorCStringArray();
    m_indicationQuality.SetField(0, kValidInvalid, 0x80, FM_CHOICE);
    m_indicationQuality.SetField(1, kIndicationR, 0x40, FM_FLAG);
    m_indicationQuality.SetField(2, kIn2In4, 0x20, FM_CHOICE);
    m_measurandQuality = CQorCStringArray();
    m_measurandQuality.SetField(0, kValidInvalid, 0x01, FM_CHOICE);
    m_counterQuality = CQorCStringArray();
    m_counterQuality.SetField(0, kFzi, 0x40, FM_FLAG);
    m_counterQuality.SetField(1, kZng, 0x20, FM_FLAG);
    m_counterQuality.SetField(2, kSni, 0x10, FM_FLAG);
    m_counterQuality.SetField(3, kZue, 0x08, FM_FLAG);
    m_primaryFunctionNames.clear();
    LoadCaptionMap(m_primaryFunctionNames, kPrimaryFunctions);
    m_primaryFunctionNamesFA.clear();
    LoadCaptionMap(m_primaryFunctionNamesFA, kPrimaryFunctionsFA);
    m_typeIdNames.clear();
    for (int ti = 1; ti < 256; ++ti) {
        const CString caption = CStringTable::Load(kTi + static_cast<UINT>(ti));
        if (!caption.IsEmpty()) m_typeIdNames[ti] = caption;
    }
}

void CProtocolAsynchTG800::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                     const CKTDict& pointInfo, const CKTDict& settings,
                                     const ValueList& specialDefaults) {
    CProtocolAsynchIEC_FT12::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    // Repeated after the base has taken its settings, so that the command check ends up with its
    // fixed parameters whatever was configured.
    SetUpCommandCheck();
}

std::unique_ptr<CKTRTUSim> CProtocolAsynchTG800::CreateRtuSim(const RunnerArgs& args) {
    return std::make_unique<CKTRtuSimTG800>(*this, args);
}

CString CProtocolAsynchTG800::CheckCodeName() { return m_securityCaption; }

// The word is the complement of the computed check, cut to 16 bits: a check of 0x1234 is sent as
// 0xEDCB. Both callers pass the word count less n and the word count itself, which selects the
// last n words.
WORD CProtocolAsynchTG800::CommandSecurityWord(const WordList& octets, int from, int to) {
    DWORD check = 0;
    m_commandCheck.ComputeRangeCheck(octets, from, to, 0, check);
    return static_cast<WORD>(~check);
}

// ---- link layer ---------------------------------------------------------------------------

int CProtocolAsynchTG800::ControlOctet(const CKTMessage& message) {
    // DecodeLinkFrame puts the control octet at value index 1 for fixed and variable frames alike.
    // A single-character acknowledge, a message without a start octet and a missing value all give
    // 0, so a caller that must tell these from a real control of 0 has to check the start octet
    // itself.
    const int start = IECStartOctet(message);
    if (start == static_cast<int>(kSingleAck) || start < 0) return 0;
    int value = 0;
    return message.GetValueInt(1, value) ? (value & 0xFF) : 0;
}

int CProtocolAsynchTG800::LinkAddress(const CKTMessage& message) {
    const int start = IECStartOctet(message);
    // The indexes count the control value that DecodeLinkFrame inserts at index 1 and that moves
    // the later values up by one. Index 0 marks a frame without an address, for which the result
    // is -1.
    const UINT index = start == static_cast<int>(kFixedStart) ? 2 : start == static_cast<int>(kVariableStart) ? 4 : 0;
    int value = 0;
    if (index == 0 || !message.GetValueInt(index, value)) return -1;
    return value;
}

FrameStatus CProtocolAsynchTG800::CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges,
                                             ComponentList& components, int& direction, CKTExchange*& exchange,
                                             int& elementIndex, int& length) {
    // The base call may replace the exchange and the element index. Both are put back, so the
    // pairing from before this check survives and FindFrameExchange can still try the current
    // exchange first.
    CKTExchange* const paired = exchange;
    const int pairedElement = elementIndex;
    const FrameStatus status =
        CProtocolAsynchIEC_FT12::CheckFrame(records, exchanges, components, direction, exchange, elementIndex, length);
    exchange = paired;
    elementIndex = pairedElement;
    return status;
}

FrameStatus CProtocolAsynchTG800::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                              int& elementIndex, ComponentList& components, int direction,
                                              CKTMessage& message, DWORD& errorFlags, int& length) {
    // Kept so that a decode that turns out to be premature can hand the flags back unchanged.
    const DWORD before = errorFlags;
    FrameStatus result = CProtocolAsynchIEC_FT12::DecodeFrame(records, complete, exchange, elementIndex, components,
                                                              direction, message, errorFlags, length);
    if (result != FS_COMPLETE && result != FS_ERROR) return result;
    // Compares the characters stored with the spans the message took. A surplus in a reception
    // that is not yet complete asks for one character more than is held: with 12 stored and 10
    // taken, length becomes 13. The flags go back to their old value because the frame will be
    // decoded again.
    const int held = StoredWordCount(records);
    const int taken = static_cast<int>(message.GetSpanCount());
    if (held > taken) {
        if (!complete) {
            errorFlags = before;
            length = held + 1;
            return FS_UNKNOWN;
        }
        // No more characters will come, so the surplus is read into the message from the first
        // untaken word on, and the frame ends as an incomplete one with FS_ERROR.
        FrameRead rest(*this, records, message, complete);
        rest.wordIndex = taken;
        rest.limit = held;
        SkipToLimit(rest);
        errorFlags |= rest.errorFlags | CEF_INCOMPLETE;
        message.SetErrorFlags(errorFlags);
        result = FS_ERROR;
    }
    // Has to come last: TrackToggle looks at the message's error flags, which may have been set
    // just above, and must not count a frame that is only half received.
    TrackToggle(message);
    return result;
}

FrameStatus CProtocolAsynchTG800::GetControlDirection(const CQorBitArray& records, int index, int& direction,
                                                      int& needed) {
    // The control octet follows the address, so its place depends on the configured address size.
    // With index 4 and a one-octet address it is word 5, and needed becomes 6 while that word is
    // missing. A set RB bit means the primary station, direction 0.
    const int at = index + static_cast<int>(m_addressSize);
    if (StoredWordCount(records) < at + 1) {
        needed = at + 1;
        return FS_MORE_DATA;
    }
    int position = at;
    ReceivedWord word;
    if (!ReadWordAt(records, position, word)) {
        needed = at + 1;
        return FS_MORE_DATA;
    }
    if (word.errorFlags & kCharacterErrors) return FS_UNKNOWN;
    direction = (word.word & kCtlRb) ? 0 : 1;
    return FS_COMPLETE;
}

FrameStatus CProtocolAsynchTG800::DecodeLinkFrame(FrameRead& read, ComponentList&, int) {
    CKTMessage& m = read.message;
    const int start = IECStartOctet(m);
    // An acknowledge is its start octet alone, with neither address nor control to read.
    if (start == static_cast<int>(kSingleAck)) return FS_COMPLETE;
    bool errors = false;
    if (m_addressSize > 0) {
        ULONGLONG address = 0;
        const int firstSpan = static_cast<int>(m.GetSpanCount());
        const FrameStatus status = ReadMultiOctetValue(read, address, static_cast<int>(m_addressSize));
        if (status == FS_UNKNOWN) return FS_UNKNOWN;
        errors |= status == FS_ERROR;
        if (!m.GetParamValues().empty()) m.SetParamValue(kParamLinkAddress, static_cast<LONG>(address));
        AddHeaderValue(m, address, firstSpan, kParamLinkAddress);
    }
    ULONGLONG control = 0;
    const int firstSpan = static_cast<int>(m.GetSpanCount());
    const FrameStatus status = ReadFieldValue(read, control);
    if (status == FS_UNKNOWN) return FS_UNKNOWN;
    errors |= status == FS_ERROR;
    // The control octet goes before the address of a fixed frame and before
    // L of a variable one.
    m.InsertValue(1, CQorTypeData(static_cast<LONGLONG>(control), 32, TD_UNSIGNED), PointKey(), ET_CONSTANT,
                  DSP_POSITIVE, firstSpan, static_cast<int>(m.GetSpanCount()) - firstSpan, FALSE);
    // A frame with the fixed start octet ends its own part with the control octet; information
    // objects follow in the variable one only.
    if (start != static_cast<int>(kVariableStart)) return errors ? FS_ERROR : FS_COMPLETE;

    // Objects follow each other without a count, up to the read limit. The first one that fails
    // ends the loop, because its length is then unknown and the start of the next cannot be found.
    // An object that runs out of octets makes the frame incomplete and FS_ERROR; it does not ask
    // for more characters.
    while (!errors && read.wordIndex < read.limit) {
        const FrameStatus object = DecodeInformationObject(read);
        if (object == FS_COMPLETE) continue;
        errors = true;
        if (object == FS_UNKNOWN) read.errorFlags |= CEF_INCOMPLETE;
    }
    // What no object took is kept as bare octets (by the frame decoder).
    if (read.wordIndex < read.limit) read.errorFlags |= CEF_INCOMPLETE;
    return errors ? FS_ERROR : FS_COMPLETE;
}

// Follows both channels of the line. A clean primary frame is remembered by its control octet, and
// a clean answer then calls OnResponse if that control had FA set and a function nibble other than
// 0. A control of 0x69 counts, 0x09 does not, since it is not above 15. Messages with error flags
// change nothing.
void CProtocolAsynchTG800::TrackToggle(const CKTMessage& message) {
    if (message.GetErrorFlags() != 0) return;
    const int start = IECStartOctet(message);
    if (start != static_cast<int>(kFixedStart) && start != static_cast<int>(kVariableStart)) {
        if (start == static_cast<int>(kSingleAck) && message.GetChannel() == 1 && (m_lastPrimaryControl & kCtlFa) &&
            m_lastPrimaryControl > 15)
            m_toggleBit.OnResponse(0);
        return;
    }
    const int control = ControlOctet(message);
    if (message.GetChannel() == 1) {
        if ((m_lastPrimaryControl & kCtlFa) && m_lastPrimaryControl > 15) m_toggleBit.OnResponse(0);
        return;
    }
    // A broadcast leaves the remembered control octet as it was, so a later answer is still judged
    // by the last request that was addressed to a station.
    if (LinkAddress(message) == BroadcastLinkAddress()) return;
    m_lastPrimaryControl = static_cast<BYTE>(control);
    // The mask covers the function nibble and FA. A control of 0x01, the reset without FA, passes
    // and puts the toggle bit back to its start; 0x09 and 0x11 do not.
    if ((control & 0xF8) == 0) m_toggleBit.Reset();
}

// Reads the TI an exchange template stands for. The low octet of the element's value is the first
// header octet: 0x40 holds TI 1 in its top two bits, while 0x8030 has none there and gives TI 128
// from the second octet. If that octet is 0 too, the next element holds the TI. A repeat element
// in front of the header is stepped over, and -1 means the exchange has no such element.
int CProtocolAsynchTG800::ExpectedTypeId(const CKTExchange& exchange, int headerElement) {
    if (headerElement < exchange.GetElementCount() && exchange.GetElement(headerElement).GetType() == ET_REPEAT)
        ++headerElement;
    if (headerElement >= exchange.GetElementCount()) return -1;
    const DWORD v = exchange.GetElement(headerElement).GetValueWord();
    if (v & 0xC0) return static_cast<int>((v >> 6) & 3);
    const int ti = static_cast<int>((v >> 8) & 0xFF);
    if (ti != 0) return ti;
    if (headerElement + 1 >= exchange.GetElementCount()) return -1;
    return static_cast<int>(exchange.GetElement(headerElement + 1).GetValueWord() & 0xFF);
}

// The expected address comes from the exchange's link address parameter if an element carries one,
// otherwise from the constant in the address element. If that gives nothing, the special defaults
// are asked. With no address known at all, every station matches, but not the broadcast address.
bool CProtocolAsynchTG800::AddressMatches(const CKTExchange& exchange, int addressElement, int address) const {
    LONG expected = NOT_SET;
    if (exchange.AnyElementHasValueBit(kParamLinkAddress))
        expected = exchange.GetValueAt(kParamLinkAddress);
    else if (addressElement < exchange.GetElementCount())
        expected = static_cast<LONG>(exchange.GetElement(addressElement).GetValueWord());
    if (expected == NOT_SET) expected = ValueAt(m_specialDefaults, kParamLinkAddress);
    if (expected == NOT_SET) return address != BroadcastLinkAddress();
    return expected == address;
}

bool CProtocolAsynchTG800::Matches(const CKTExchange& exchange, const CKTMessage& message) const {
    const int channel = message.GetChannel();
    // The exchange must begin in the message's own channel, so an exchange that opens with a
    // request is not matched by an answer here; MatchesAnswer handles that case.
    if (exchange.GetElementCount() == 0 || exchange.FindElementByFlags(0, channel, FALSE) != 0) return false;
    const int start = IECStartOctet(message);
    if (static_cast<int>(exchange.GetElement(0).GetValueWord() & 0xFF) != start) return false;
    // An acknowledge has nothing beyond its start octet to compare.
    if (start != static_cast<int>(kFixedStart) && start != static_cast<int>(kVariableStart)) return true;
    const bool fixed = start == static_cast<int>(kFixedStart);
    // Elements of a fixed template are start, address, control; in a variable one the address is
    // element 4, the control element 5 and the object header element 6. EncodeConstant relies on
    // the same places for the control octet.
    const int controlElement = fixed ? 2 : 5;
    if (controlElement >= exchange.GetElementCount()) return false;
    const DWORD control = static_cast<DWORD>(ControlOctet(message));
    if (channel == 0) {
        // The mask leaves out the toggle bit, which changes between otherwise equal requests.
        // Without FA that bit does not toggle and belongs to the function: 0x01 and 0x11 are two
        // different requests, so it is compared for fixed frames. Control octets of channel 1 are
        // not compared.
        DWORD mask = kControlMatchMask;
        if (fixed && !(control & kCtlFa)) mask |= kCtlSfb;
        if ((control ^ exchange.GetElement(controlElement).GetValueWord()) & mask) return false;
    }
    if (!AddressMatches(exchange, fixed ? 1 : 4, LinkAddress(message))) return false;
    return fixed || ExpectedTypeId(exchange, 6) == message.GetCode();
}

// Checks a message of channel 1 against the answer part of the exchange that is already current.
// An exchange whose answer begins at element 0 is refused, as it has no request in front. For a
// variable frame the TI is compared too, with the header six elements after the start of the
// answer. On success elementIndex is the element after the answer.
bool CProtocolAsynchTG800::MatchesAnswer(const CKTExchange& exchange, const CKTMessage& message,
                                         int& elementIndex) const {
    if (message.GetChannel() != 1) return false;
    const ElementRange answer = exchange.DirectionRange(0, 1);
    if (answer.empty() || answer.first == 0) return false;
    const int start = IECStartOctet(message);
    if (static_cast<int>(exchange.GetElement(answer.first).GetValueWord() & 0xFF) != start) return false;
    if (start == static_cast<int>(kVariableStart) && ExpectedTypeId(exchange, answer.first + 6) != message.GetCode())
        return false;
    elementIndex = answer.end;
    return true;
}

// The current exchange goes first, so an answer stays with its request even when other exchanges
// look alike. Otherwise the first match in list order wins, and elementIndex points to the first
// element of the other channel, or past the end if there is none. Without a match the result is
// null with index 0.
CKTExchange* CProtocolAsynchTG800::FindFrameExchange(CKTExchange* current, const CKTMessage& message,
                                                     int& elementIndex) {
    elementIndex = 0;
    if (current && MatchesAnswer(*current, message, elementIndex)) return current;
    if (const ExchangeList* list = GetExchangeList()) {
        for (CKTExchange* e : *list) {
            if (!e || !Matches(*e, message)) continue;
            const int other = e->FindElementByFlags(0, 1 - message.GetChannel(), TRUE);
            elementIndex = other < 0 ? e->GetElementCount() : other;
            return e;
        }
    }
    elementIndex = 0;
    return nullptr;
}

BOOL CProtocolAsynchTG800::ComputeCheckCode(const WordList& words, int from, int direction, DWORD& value) {
    value = 0;
    // At least two words must lie from the given start on; otherwise the value stays 0 and the
    // base is not asked.
    if (from < 0 || words.size() < static_cast<size_t>(from) + 2) return TRUE;
    // A start of 0 means the whole frame, but the check leaves out the leading octets: one in a
    // fixed frame, four in a variable one, where the start octet appears twice around the two
    // length octets.
    if (from == 0) from = (static_cast<DWORD>(words[0]) & 0xFF) == kFixedStart ? 1 : 4;
    return CProtocolAsynchIEC_FT12::ComputeCheckCode(words, from, direction, value);
}

int CProtocolAsynchTG800::AppendCheckCode(WordList& words, int from, int direction) {
    if (words.empty()) return 1;
    // A single-character acknowledge carries no check code, and that is reported as success.
    if ((static_cast<DWORD>(words[0]) & 0xFF) == kSingleAck) return 0;
    return CProtocolAsynchIEC_FT12::AppendCheckCode(words, from, direction);
}

int CProtocolAsynchTG800::WriteLengthField(WordList& words, int length, int, int, CKTExchange&, const ValueList&,
                                           ComponentList&, const ValueList&, int) {
    if (words.empty()) return 1;
    if ((static_cast<DWORD>(words[0]) & 0xFF) != kVariableStart) return 0;
    // Both copies of the length octet get the frame length less 5, so a length of 15 writes 10
    // twice. Values that do not fit one octet fail with 1. Frames with another start octet have no
    // length field and are left as they are.
    const int value = length - 5;
    if (words.size() < 4 || value < 0 || value > 255) return 1;
    words[1] = words[2] = static_cast<INT>(value);
    return 0;
}

void CProtocolAsynchTG800::WriteFrameSuffix(CQorBitArray& wordBuffer, UINT& position, int) {
    if (position > 8) WriteWord(wordBuffer, position, kEndOctet);
}

// ---- information objects, read --------------------------------------------------------------

FrameStatus CProtocolAsynchTG800::Take(FrameRead& read, int n, ULONGLONG& value, bool& bad) {
    // A character error is noted in bad and does not stop the reading, so an object is still taken
    // to its end and the following object is found. Callers need to test for FS_UNKNOWN only and
    // let bad decide the final status.
    const FrameStatus status = ReadMultiOctetValue(read, value, n);
    if (status == FS_ERROR) bad = true;
    return status;
}

// Bits 15-1 hold a signed 15-bit number and bit 0 its quality. A word of 0xFFFE gives 0x7FFF,
// which is not below 0x4000 and becomes 32767 - 32768 = -1; 0x8000 gives the lowest value, -16384.
LONGLONG CProtocolAsynchTG800::MeasurandOf(ULONGLONG word) {
    const LONGLONG v = static_cast<LONGLONG>((word >> 1) & 0x7FFF);
    return v >= 0x4000 ? v - 0x8000 : v;
}

PointKey CProtocolAsynchTG800::ObjectKey(int pointType, LONG number) const {
    PointKey key;
    const LONG group = (m_objectExtended ? kGroupExtended : 0) | (m_objectAddress[0] & 0x3FF) << 9 |
                       (m_objectAddress[1] & 3) << 7 | (m_objectAddress[2] & 7) << 4 | (m_objectAddress[3] & 0xF);
    // A point's RTU is the link address it came from.
    if (m_objectRtu != NOT_SET) key.Set(PointKey::Rtu, m_objectRtu);
    key.Set(PointKey::GroupNumber, group);
    key.Set(PointKey::PointType, pointType);
    key.Set(PointKey::PointNumber, number);
    return key;
}

void CProtocolAsynchTG800::AppendData(CKTMessage& message, const CQorTypeData& value, const PointKey& key, int kind,
                                      int firstSpan) {
    message.InsertValue(message.GetValueCount(), value, key, kind, static_cast<int>(kDisplayPointValue), firstSpan,
                        static_cast<int>(message.GetSpanCount()) - firstSpan, FALSE);
}

// The header step fills m_typeId and the address fields, and the data step and ObjectKey read them
// back, so the two cannot change places. Data is not attempted after a bad header, since the type
// that decides its length is in doubt.
FrameStatus CProtocolAsynchTG800::DecodeInformationObject(FrameRead& read) {
    m_objectExtended = false;
    for (int k = 0; k < 4; ++k) m_objectAddress[static_cast<size_t>(k)] = 0;
    m_objectRtu = read.message.GetParamValue(kParamLinkAddress);
    const FrameStatus header = DecodeObjectHeader(read);
    if (header != FS_COMPLETE) return header;
    return DecodeObjectData(read);
}

FrameStatus CProtocolAsynchTG800::DecodeObjectHeader(FrameRead& read) {
    CKTMessage& m = read.message;
    bool bad = false;
    const int firstSpan = static_cast<int>(m.GetSpanCount());
    ULONGLONG first = 0;
    if (Take(read, 1, first, bad) == FS_UNKNOWN) return FS_UNKNOWN;
    // The first octet holds three things: the TI in bits 7-6, the address format in bits 5-4 and
    // the top of the address below them. Only if the TI bits are 0 does a whole TI octet follow,
    // in between the first octet and the rest of the address.
    const int format = static_cast<int>((first >> 4) & 3);
    const int size = kAddressSizes[format];
    int ti = static_cast<int>(first >> 6);
    if (ti == 0) {
        ULONGLONG octet = 0;
        if (Take(read, 1, octet, bad) == FS_UNKNOWN) return FS_UNKNOWN;
        ti = static_cast<int>(octet);
    }
    m_typeId = ti;
    // Set again by each object, so a message with several objects ends with the code of the last
    // one. Matches and MatchesAnswer compare that code with the TI of the exchange.
    m.SetCode(ti);
    CQorTypeData tiValue(ti, 8, TD_UNSIGNED);
    // The address format is attached only to a TI that has such an address. FormatData shows the
    // format whenever the attribute is there, and for the other types bits 5-4 say nothing about
    // an address.
    const bool addressed = !HasP2Header(ti) && !HasNoAddress(ti) && ti != 25;
    if (addressed) tiValue.SetAttribute2(format);
    PointKey tiKey;
    tiKey.Set(PointKey::PointType, kFieldTypeId);
    m.InsertValue(m.GetValueCount(), tiValue, tiKey, ET_DATA, DSP_POSITIVE, firstSpan,
                  static_cast<int>(m.GetSpanCount()) - firstSpan, FALSE);

    // Parameters 2 to 6 go into address fields 0 to 4. Only fields present in the address format
    // get here, so the message has no parameter for an absent one.
    auto store = [&](int k, LONG value, int from) {
        m.SetParamValue(static_cast<UINT>(k), value);
        if (k >= 2 && k <= 6) m_objectAddress[static_cast<size_t>(k - 2)] = value;
        AddHeaderValue(m, static_cast<ULONGLONG>(value), from, k);
    };
    if (ti == 25 || HasP2Header(ti)) {
        const int from = static_cast<int>(m.GetSpanCount());
        ULONGLONG v = 0;
        if (Take(read, 2, v, bad) == FS_UNKNOWN) return FS_UNKNOWN;
        // TI 25 has just ten significant bits in its two octets, which is why it is kept apart
        // from the types in HasP2Header.
        store(kParamStation, static_cast<LONG>(ti == 25 ? (v & 0x3FF) : v), from);
        return bad ? FS_ERROR : FS_COMPLETE;
    }
    if (HasNoAddress(ti)) return bad ? FS_ERROR : FS_COMPLETE;

    ULONGLONG rest = 0;
    if (Take(read, size - 1, rest, bad) == FS_UNKNOWN) return FS_UNKNOWN;
    // Puts the first octet back on top of the address. Its TI and format bits stay in the word,
    // and the masks below cut them off. For format 0 the octets 0x41 0x23 give 0x4123: bits 8-5
    // are 9 and the point in bits 4-0 is 3.
    const ULONGLONG w = rest | first << (8 * (size - 1));
    // Bit 17 exists in the three- and four-octet formats 2 and 3. When it is set, the low 15 bits
    // are one large point number in place of the separate fields.
    const bool extended = format >= 2 && (w & (1u << 17)) != 0;
    std::array<LONG, 5> p{NOT_SET, NOT_SET, NOT_SET, NOT_SET, NOT_SET};
    switch (format) {
    case 0:
        p[3] = static_cast<LONG>((w >> 5) & 0xF);
        p[4] = static_cast<LONG>(w & 0x1F);
        break;
    case 1:
        p[0] = static_cast<LONG>((w >> 12) & 0xFF);
        p[2] = static_cast<LONG>((w >> 9) & 7);
        p[3] = static_cast<LONG>((w >> 5) & 0xF);
        p[4] = static_cast<LONG>(w & 0x1F);
        break;
    default:
        if (format == 3) p[0] = static_cast<LONG>((w >> 18) & 0x3FF);
        if (extended) {
            p[4] = static_cast<LONG>(w & 0x7FFF);
        } else {
            p[1] = static_cast<LONG>((w >> 15) & 3);
            p[2] = static_cast<LONG>((w >> 12) & 7);
            p[3] = static_cast<LONG>((w >> 8) & 0xF);
            p[4] = static_cast<LONG>(w & 0xFF);
        }
        break;
    }
    m_objectExtended = extended;
    for (int k = 0; k < 5; ++k)
        if (p[static_cast<size_t>(k)] != NOT_SET) store(k + 2, p[static_cast<size_t>(k)], firstSpan);
    return bad ? FS_ERROR : FS_COMPLETE;
}

// Reads n octets as one unsigned value of 8 * n bits. The field type goes into the key as point
// type, which is how FormatData finds the caption later.
FrameStatus CProtocolAsynchTG800::DecodeDataField(FrameRead& read, int fieldType, int n, bool& bad) {
    CKTMessage& m = read.message;
    const int firstSpan = static_cast<int>(m.GetSpanCount());
    ULONGLONG v = 0;
    if (Take(read, n, v, bad) == FS_UNKNOWN) return FS_UNKNOWN;
    PointKey key;
    key.Set(PointKey::PointType, fieldType);
    m.InsertValue(m.GetValueCount(), CQorTypeData(static_cast<LONGLONG>(v), 8 * n, TD_UNSIGNED), key, ET_DATA,
                  DSP_POSITIVE, firstSpan, static_cast<int>(m.GetSpanCount()) - firstSpan, FALSE);
    return FS_COMPLETE;
}

FrameStatus CProtocolAsynchTG800::VerifyCommandCheck(FrameRead& read, int n, bool& bad) {
    CKTMessage& m = read.message;
    // Counted before the check word is read, because reading adds its octets to read.words and
    // would shift the range. With n of 7 and 20 words so far, the check covers words 13 to 19.
    const int covered = static_cast<int>(read.words.size());
    const WORD expected = covered >= n ? CommandSecurityWord(read.words, covered - n, covered) : 0;
    const int firstSpan = static_cast<int>(m.GetSpanCount());
    ULONGLONG v = 0;
    if (Take(read, 2, v, bad) == FS_UNKNOWN) return FS_UNKNOWN;
    AddHeaderValue(m, v, firstSpan, kParamSecurity);
    // Too few words for the command counts as a mismatch. A mismatch marks the frame and the spans
    // of the check word itself, yet the status stays FS_COMPLETE: the octets were all there, and
    // the caller learns of the error through bad.
    if (covered >= n && static_cast<WORD>(v) == expected) return FS_COMPLETE;
    bad = true;
    read.errorFlags |= CEF_CHECK_CODE;
    for (UINT s = static_cast<UINT>(firstSpan); s < m.GetSpanCount(); ++s) {
        int low = 0, high = 0, flags = 0;
        if (m.GetSpan(s, low, high, flags)) m.SetSpan(s, low, high, flags | static_cast<int>(CEF_CHECK_CODE));
    }
    return FS_COMPLETE;
}

// The low ten bits are milliseconds, the seconds start at bit 10: 0x14FA is 5 s and 250 ms. Only a
// four-octet tag has hour and minute; these are remembered, and a two-octet tag takes them from
// the last long one, so tags must be read in line order. The date comes from the local clock. When
// no valid date results, stamped is false and the value goes without a time.
FrameStatus CProtocolAsynchTG800::ReadTimeTag(FrameRead& read, int n, CQorDateTime& stamp, bool& stamped, bool& bad) {
    ULONGLONG c = 0;
    if (Take(read, n, c, bad) == FS_UNKNOWN) return FS_UNKNOWN;
    const int ms = static_cast<int>(c & 0x3FF);
    const int second = static_cast<int>((c >> 10) & 0xFF);
    if (n == 4) {
        m_lastTagHour = static_cast<int>((c >> 24) & 0x1F);
        m_lastTagMinute = static_cast<int>((c >> 18) & 0x3F);
    }
    const SYSTEMTIME now = LocalNow();
    stamped = BuildLineDate({now.wYear, now.wMonth, now.wDay, m_lastTagHour, m_lastTagMinute, second, ms}, stamp);
    return FS_COMPLETE;
}

FrameStatus CProtocolAsynchTG800::ReadClockTime(FrameRead& read, int n, bool& bad) {
    CKTMessage& m = read.message;
    const int firstSpan = static_cast<int>(m.GetSpanCount());
    ULONGLONG v = 0;
    if (Take(read, n, v, bad) == FS_UNKNOWN) return FS_UNKNOWN;
    const SYSTEMTIME now = LocalNow();
    // Whatever the field does not carry is taken from the local clock. The two-octet form has day,
    // hour and minute only: 0x61DE is day 12, 07:30, of the current month.
    LineDateFields f{now.wYear, now.wMonth, now.wDay, 0, 0, 0, 0};
    if (n == 6) {
        f.millisecond = static_cast<int>(v & 0x3FF);
        f.second = static_cast<int>((v >> 10) & 0x3F);
        f.minute = static_cast<int>((v >> 16) & 0x3F);
        f.hour = static_cast<int>((v >> 24) & 0x1F);
        f.day = static_cast<int>((v >> 32) & 0x1F);
        f.month = static_cast<int>((v >> 37) & 0xF);
        // The line carries the year within the century, and the century is that of the local
        // clock: 25 read in 2024 becomes 2025.
        f.year = now.wYear / 100 * 100 + static_cast<int>((v >> 41) & 0x7F);
    } else {
        f.day = static_cast<int>((v >> 11) & 0x1F);
        f.hour = static_cast<int>((v >> 6) & 0x1F);
        f.minute = static_cast<int>(v & 0x3F);
    }
    CQorTypeData value(static_cast<LONGLONG>(v), 8 * n, TD_UNSIGNED);
    CQorDateTime stamp;
    // The raw value is stored in any case; an impossible date only leaves it without a time stamp.
    if (BuildLineDate(f, stamp)) value.SetTimeStamp(stamp, 0);
    AppendData(m, value, ObjectKey(PT_POINT, m_objectAddress[4]), ET_DATETIME, firstSpan);
    return FS_COMPLETE;
}

FrameStatus CProtocolAsynchTG800::DecodeObjectData(FrameRead& read) {
    CKTMessage& m = read.message;
    bool bad = false;
    const LONG p6 = m_objectAddress[4];
    const int ti = m_typeId;
    int firstSpan = static_cast<int>(m.GetSpanCount());
    ULONGLONG v = 0;

// Both macros leave DecodeObjectData at once when the octets run out. Character errors do not end
// it; they gather in bad and turn the final status into FS_ERROR.
#define TG_TAKE(n, out)                                                   \
    do {                                                                  \
        if (Take(read, (n), (out), bad) == FS_UNKNOWN) return FS_UNKNOWN; \
    } while (0)
#define TG_STEP(call)                                \
    do {                                             \
        if ((call) == FS_UNKNOWN) return FS_UNKNOWN; \
    } while (0)

    auto indication = [&](bool tagged) -> FrameStatus {
        firstSpan = static_cast<int>(m.GetSpanCount());
        ULONGLONG octet = 0;
        if (Take(read, 1, octet, bad) == FS_UNKNOWN) return FS_UNKNOWN;
        CQorTypeData value(static_cast<LONGLONG>(octet & 3), 2, TD_BITS);
        // The whole octet is kept as attribute, quality bits included, while the value is just the
        // two state bits.
        value.SetAttribute2(static_cast<LONGLONG>(octet));
        if (tagged) {
            CQorDateTime stamp;
            bool stamped = false;
            // Bit 4 of the indication octet tells the length of the tag behind it: set for four
            // octets with hour and minute, clear for two. EncodeDateTime sets the bit to match.
            if (ReadTimeTag(read, (octet & 0x10) ? 4 : 2, stamp, stamped, bad) == FS_UNKNOWN) return FS_UNKNOWN;
            if (stamped) value.SetTimeStamp(stamp, 2);
        }
        AppendData(m, value, ObjectKey(PT_DI2, p6), ET_XDIGITAL, firstSpan);
        return FS_COMPLETE;
    };
    auto measurand = [&](LONG number, int kind) -> FrameStatus {
        firstSpan = static_cast<int>(m.GetSpanCount());
        ULONGLONG word = 0;
        if (Take(read, 2, word, bad) == FS_UNKNOWN) return FS_UNKNOWN;
        CQorTypeData value(MeasurandOf(word), 15, TD_SIGNED);
        value.SetAttribute2(static_cast<LONGLONG>(word & 1));
        AppendData(m, value, ObjectKey(PT_AI, number), kind, firstSpan);
        return FS_COMPLETE;
    };
    auto counter = [&](LONG number) -> FrameStatus {
        firstSpan = static_cast<int>(m.GetSpanCount());
        ULONGLONG word = 0;
        if (Take(read, 4, word, bad) == FS_UNKNOWN) return FS_UNKNOWN;
        // The count is in the upper 24 bits and the quality in the low octet: 0x0001F440 is a
        // count of 500 with quality 0x40.
        CQorTypeData value(static_cast<LONGLONG>(word >> 8), 24, TD_UNSIGNED);
        value.SetAttribute2(static_cast<LONGLONG>(word & 0xFF));
        AppendData(m, value, ObjectKey(PT_PI, number), ET_XPULSE, firstSpan);
        return FS_COMPLETE;
    };
    auto mask = [&](ULONGLONG& bits) -> FrameStatus {
        firstSpan = static_cast<int>(m.GetSpanCount());
        if (Take(read, 1, bits, bad) == FS_UNKNOWN) return FS_UNKNOWN;
        // The mask is stored twice, as the message's parameter and as a value whose key marks it
        // as that parameter. The caller gets the bits back and reads one entry for each bit that
        // is set.
        m.SetParamValue(kParamMask, static_cast<LONG>(bits));
        PointKey key;
        key.Set(PointKey::PointNumber, 1 << kParamMask);
        m.InsertValue(m.GetValueCount(), CQorTypeData(static_cast<LONGLONG>(bits), 8, TD_UNSIGNED), key, ET_CONSTANT,
                      DSP_HEX, firstSpan, static_cast<int>(m.GetSpanCount()) - firstSpan, FALSE);
        return FS_COMPLETE;
    };
    auto setPoint = [&](LONG number) -> FrameStatus {
        firstSpan = static_cast<int>(m.GetSpanCount());
        ULONGLONG word = 0;
        if (Take(read, 2, word, bad) == FS_UNKNOWN) return FS_UNKNOWN;
        // The cast to int16_t restores the sign, so 0xFFFF is a set point of -1.
        AppendData(m, CQorTypeData(static_cast<LONGLONG>(static_cast<int16_t>(word)), 16, TD_SIGNED),
                   ObjectKey(PT_AO, number), ET_ANALOG_CTL, firstSpan);
        return FS_COMPLETE;
    };
    auto pbn = [&]() -> FrameStatus {
        firstSpan = static_cast<int>(m.GetSpanCount());
        std::string text;
        // Twelve octets are taken whatever they hold. The text handed on ends at the first zero
        // octet, but the fields behind it are still found in their places.
        for (int i = 0; i < 12; ++i) {
            ULONGLONG c = 0;
            if (Take(read, 1, c, bad) == FS_UNKNOWN) return FS_UNKNOWN;
            text += static_cast<char>(c);
        }
        PointKey key;
        key.Set(PointKey::PointType, kFieldPbn);
        m.InsertValue(m.GetValueCount(), CQorTypeData(CString(text.c_str())), key, ET_DATA, DSP_ASCII, firstSpan,
                      static_cast<int>(m.GetSpanCount()) - firstSpan, FALSE);
        return FS_COMPLETE;
    };

    switch (ti) {
    case 1: TG_STEP(indication(false)); break;
    case 2:
    case 8: TG_STEP(indication(true)); break;
    case 6:
        TG_STEP(indication(true));
        TG_STEP(DecodeDataField(read, kFieldRelTime, 2, bad));
        TG_STEP(DecodeDataField(read, kFieldFaultNum, 2, bad));
        break;
    case 3: TG_STEP(measurand(p6, ET_XANALOG)); break;
    // The object carries the point twice, first as a 15-bit measurand and then as a 32-bit float.
    // firstSpan is taken anew in between, so the float's value covers its own octets and the time
    // tag but not the measurand.
    case 4: {
        TG_STEP(measurand(p6, ET_XANALOG));
        firstSpan = static_cast<int>(m.GetSpanCount());
        TG_TAKE(4, v);
        float f = 0;
        const uint32_t bits = static_cast<uint32_t>(v);
        std::memcpy(&f, &bits, sizeof f);
        CQorTypeData value;
        value.SetType(64, TD_DOUBLE);
        value = static_cast<double>(f);
        CQorDateTime stamp;
        bool stamped = false;
        TG_STEP(ReadTimeTag(read, 4, stamp, stamped, bad));
        if (stamped) value.SetTimeStamp(stamp, 2);
        AppendData(m, value, ObjectKey(PT_AI, p6), ET_XANALOG, firstSpan);
        TG_STEP(DecodeDataField(read, kFieldRelTime, 2, bad));
        TG_STEP(DecodeDataField(read, kFieldFaultNum, 2, bad));
        break;
    }
    case 10:
    case 11: {
        ULONGLONG bits = 0;
        TG_STEP(mask(bits));
        TG_STEP(ReadClockTime(read, 2, bad));
        // Counters are present only for set mask bits, in rising order. With mask 0x05 and address
        // 20, TI 10 gives points 20 and 22, while TI 11 counts in steps of two and gives 20 and
        // 24.
        for (int i = 0; i < 8; ++i)
            if (bits & (1u << i)) TG_STEP(counter(p6 + (ti == 10 ? i : 2 * i)));
        break;
    }
    case 12: TG_STEP(counter(p6)); break;
    case 148:
        TG_TAKE(3, v);
        AppendData(m, CQorTypeData(static_cast<LONGLONG>(v), 24, TD_UNSIGNED), ObjectKey(PT_PO, p6), ET_PULSE_CTL,
                   firstSpan);
        break;
    case 15:
    case 17: {
        ULONGLONG bits = 0;
        TG_STEP(mask(bits));
        // Each set mask bit stands for one 16-bit word. TI 15 packs eight states and their eight
        // quality bits into it, TI 17 sixteen states, so the point numbers step by 8 or 16: mask
        // bit 2 with address 0 starts at point 16 or at point 32.
        for (int i = 0; i < 8; ++i) {
            if (!(bits & (1u << i))) continue;
            firstSpan = static_cast<int>(m.GetSpanCount());
            TG_TAKE(2, v);
            CQorTypeData value;
            if (ti == 15) {
                value = CQorTypeData(static_cast<LONGLONG>(v >> 8), 8, TD_BITS);
                value.SetAttribute2(static_cast<LONGLONG>(v & 0xFF));
            } else {
                value = CQorTypeData(static_cast<LONGLONG>(v), 16, TD_BITS);
            }
            AppendData(m, value, ObjectKey(PT_DI, p6 + (ti == 15 ? 8 : 16) * i), ET_DIGITAL, firstSpan);
        }
        break;
    }
    case 16: {
        ULONGLONG bits = 0;
        TG_STEP(mask(bits));
        for (int i = 0; i < 8; ++i)
            if (bits & (1u << i)) TG_STEP(measurand(p6 + i, ET_ANALOG));
        break;
    }
    case 128:
    case 129: TG_STEP(VerifyCommandCheck(read, 5, bad)); break;
    case 131:
        TG_STEP(setPoint(p6));
        TG_STEP(VerifyCommandCheck(read, 7, bad));
        break;
    case 133:
        TG_STEP(pbn());
        // A two-octet header has no point address, so the set point goes under point number 0; the
        // text read before it identifies the target.
        TG_STEP(setPoint(0));
        TG_STEP(VerifyCommandCheck(read, 18, bad));
        break;
    case 134:
        TG_STEP(pbn());
        TG_STEP(DecodeDataField(read, kFieldAttributeSet, 1, bad));
        TG_STEP(DecodeDataField(read, kFieldProgramNumber, 1, bad));
        TG_STEP(VerifyCommandCheck(read, 18, bad));
        break;
    case 135: TG_STEP(ReadClockTime(read, 6, bad)); break;
    case 140:
    case 141:
    case 142:
    case 143:
    case 144:
    case 145: TG_STEP(DecodeDataField(read, kFieldGroupSet, 1, bad)); break;
    case 146: TG_STEP(DecodeDataField(read, kFieldXmtStation, 2, bad)); break;
    case 166:
    case 175: {
        firstSpan = static_cast<int>(m.GetSpanCount());
        TG_TAKE(1, v);
        m.InsertValue(m.GetValueCount(), CQorTypeData(static_cast<LONGLONG>(v), 8, TD_UNSIGNED), PointKey(), ET_DATA,
                      DSP_POSITIVE, firstSpan, static_cast<int>(m.GetSpanCount()) - firstSpan, FALSE);
        // The count octet comes from the line and may be up to 255. If it promises more than the
        // frame holds, the read inside the loop ends the object with FS_UNKNOWN.
        const int count = static_cast<int>(v);
        for (int i = 0; i < count; ++i) {
            firstSpan = static_cast<int>(m.GetSpanCount());
            ULONGLONG octet = 0;
            TG_TAKE(1, octet);
            m.InsertValue(m.GetValueCount(), CQorTypeData(static_cast<LONGLONG>(octet), 8, TD_UNSIGNED), PointKey(),
                          ET_DATA, DSP_HEX, firstSpan, static_cast<int>(m.GetSpanCount()) - firstSpan, FALSE);
        }
        break;
    }
    // These types consist of their header alone. They are listed so that they do not fall into the
    // default, which would stop the object loop in DecodeLinkFrame.
    case 25:
    case 35:
    case 130:
    case 158:
    case 159:
    case 160:
    case 161:
    case 163:
    case 165:
    case 168:
    case 169: break;
    default: return FS_ERROR;  // not interpreted
    }
#undef TG_TAKE
#undef TG_STEP
    return bad ? FS_ERROR : FS_COMPLETE;
}

// ---- information objects, sent --------------------------------------------------------------

void CProtocolAsynchTG800::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                            ComponentList& components, const ValueList& values,
                                            const ValueList& specialValues) {
    // Elements with address parameters or the security word keep the match mask they have; the
    // base handles the others. kHeaderParams is 0x7C, the bits of parameters 2 to 6.
    if (element.GetParamBits() & (kHeaderParams | 1u << kParamSecurity)) return;
    CProtocolAsynchIEC_FT12::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
}

// Null lists in the arguments are replaced by empty ones, so the lookup still runs and can fall
// back on its other sources.
LONG CProtocolAsynchTG800::ParamOf(const ElementEncodeArgs& a, int index) {
    static const ValueList kNone;
    static const ComponentList kNoComponents;
    int bits = 0;
    return GetParamValue(index, a.values ? *a.values : kNone, a.components ? *a.components : kNoComponents,
                         a.specialValues ? *a.specialValues : kNone, bits);
}

UINT CProtocolAsynchTG800::EncodeConstant(ElementEncodeArgs& a) {
    if (!a.element) return 1;
    const DWORD carried = a.element->GetParamBits();
    // Tested first: an element with any address parameter is a whole object header, whatever other
    // parameters it carries. The link address counts only when it is the element's sole parameter.
    if (carried & kHeaderParams) return EncodeObjectHeader(a);
    if (carried & (1u << kParamSecurity)) return EncodeSecurityWord(a);
    if (carried == (1u << kParamLinkAddress)) {
        if (m_addressSize == 0) return 0;  // no address field
        const ULONGLONG address = static_cast<ULONGLONG>(ParamOf(a, kParamLinkAddress));
        // The address is cut to the configured width: with one octet, 0x123 is sent as 0x23.
        return PutField(a, 8 * static_cast<int>(m_addressSize), address & ((1ull << (8 * m_addressSize)) - 1));
    }
    const UINT status = CProtocolAsynchIEC_FT12::EncodeConstant(a);
    if (status == 1 || !a.words || a.words->empty() || a.element->GetFlags() != 0) return status;
    const DWORD start = static_cast<DWORD>((*a.words)[0]) & 0xFF;
    // The toggle bit goes only into the control octet of a request, found by its element number
    // and the start octet already written as word 0. It needs FA and a function nibble other than
    // 0, the same condition under which TrackToggle reacts to the answer.
    const bool control =
        (start == kFixedStart && a.elementNumber == 2) || (start == kVariableStart && a.elementNumber == 5);
    if (control && (a.outWord & kCtlFa) && (a.outWord & 0xFF) > 15)
        a.outWord = (a.outWord & ~kCtlSfb) | (m_toggleBit.Bit() ? kCtlSfb : 0);
    return status;
}

// The element's value is a template: its low octet gives the TI bits, format and extended mark,
// its second octet the separate TI. The address fields come from the parameters, with 0 for one
// that is not set.
UINT CProtocolAsynchTG800::EncodeObjectHeader(ElementEncodeArgs& a) {
    const DWORD templ = a.element->GetValueWord();
    const DWORD firstTemplate = templ & 0xFF;
    const int ti = static_cast<int>((templ >> 8) & 0xFF);
    // Address and type are worked out on the first call and kept in the members; later calls for
    // the same header reuse them. The repetition index is added to the point number, so repeated
    // objects address consecutive points. The encoders that follow choose their layout by the
    // m_typeId set here.
    if (a.callNumber == 0) {
        std::array<LONG, 5> p{};
        for (int k = 0; k < 5; ++k) {
            const LONG v = ParamOf(a, k + 2);
            p[static_cast<size_t>(k)] = v == NOT_SET ? 0 : v;
        }
        p[4] += a.pointIndex;
        m_typeId = (firstTemplate >> 6) ? static_cast<int>(firstTemplate >> 6) : ti;
        m_objectAddress = p;
        m_objectExtended = false;
    }
    const std::array<LONG, 5>& p = m_objectAddress;
    const auto u = [](LONG v, int bits) {
        return static_cast<ULONGLONG>(static_cast<DWORD>(v)) & ((1ull << bits) - 1);
    };
    const int format = static_cast<int>((firstTemplate >> 4) & 3);
    const bool inFirst = (firstTemplate >> 6) != 0;
    // Types without a full address are sent whole from here: first octet and TI, and for the
    // second group a two-octet parameter behind them, of which TI 25 uses ten bits.
    if (!inFirst && HasNoAddress(ti)) return PutField(a, 16, static_cast<ULONGLONG>(firstTemplate) << 8 | ti);
    if (!inFirst && (ti == 25 || HasP2Header(ti)))
        return PutField(a, 32,
                        static_cast<ULONGLONG>(firstTemplate) << 24 | static_cast<ULONGLONG>(ti) << 16 |
                            u(p[0], ti == 25 ? 10 : 16));
    const int size = kAddressSizes[format];
    // In the template, bit 1 of the first octet asks for the extended form. In the address built
    // below the mark is bit 17, where DecodeObjectHeader looks for it.
    const bool extended = format >= 2 && (firstTemplate & 0x02) != 0;
    ULONGLONG w = 0;
    switch (format) {
    case 0: w = u(p[3], 4) << 5 | u(p[4], 5); break;
    case 1: w = u(p[0], 8) << 12 | u(p[2], 3) << 9 | u(p[3], 4) << 5 | u(p[4], 5); break;
    default:
        if (format == 3) w = u(p[0], 10) << 18;
        if (extended)
            w |= 1u << 17 | u(p[4], 15);
        else
            w |= u(p[1], 2) << 15 | u(p[2], 3) << 12 | u(p[3], 4) << 8 | u(p[4], 8);
        break;
    }
    // Only the TI and format bits are copied from the template; the low nibble of the first octet
    // belongs to the address.
    w |= static_cast<ULONGLONG>(firstTemplate >> 4) << (8 * size - 4);
    if (a.callNumber == 0) m_objectExtended = extended;
    int octets = size;
    if (!inFirst) {
        // The TI octet goes in after the first octet.
        const int restBits = 8 * (size - 1);
        const ULONGLONG rest = w & ((1ull << restBits) - 1);
        w = (w >> restBits) << (restBits + 8) | static_cast<ULONGLONG>(ti) << restBits | rest;
        ++octets;
    }
    return PutField(a, 8 * octets, w);
}

UINT CProtocolAsynchTG800::EncodeSecurityWord(ElementEncodeArgs& a) {
    // Later calls give a plain 0; the word itself is computed on the first call only.
    if (a.callNumber > 0) return PutField(a, 16, 0);
    const int n = CommandLength(m_typeId);
    WORD word = 0;
    // Covers the last n words written so far, so the security word must come directly after its
    // command. A type without a command, or too few words, gives 0.
    if (n > 0 && a.words && static_cast<int>(a.words->size()) >= n) {
        const int covered = static_cast<int>(a.words->size());
        word = CommandSecurityWord(*a.words, covered - n, covered);
    }
    return PutField(a, 16, word);
}

UINT CProtocolAsynchTG800::EncodeAnalogPoints(ElementEncodeArgs& a) {
    const LONG value = a.elementValue;
    // TI 4 sends the same point as measurand and as float. The two elements are told apart by
    // parity alone: the float must have an odd element number in the exchange, the measurand an
    // even one.
    if (m_typeId == 4 && (a.elementNumber & 1)) {
        // The value keeps its sign as a float.
        const float f = static_cast<float>(value);
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        return PutField(a, 32, bits);
    }
    const LONG quality = ParamOf(a, kParamQuality);
    // The reverse of MeasurandOf: 15 value bits above one quality bit.
    const ULONGLONG raw = (EncodeSignedValue(value) & 0x7FFF) << 1 | (static_cast<DWORD>(quality) & 1);
    return PutField(a, 16, raw);
}

UINT CProtocolAsynchTG800::EncodeAnalogException(ElementEncodeArgs& a) { return EncodeAnalogPoints(a); }

UINT CProtocolAsynchTG800::EncodeDigitalPoints(ElementEncodeArgs& a) {
    const ULONGLONG value = static_cast<DWORD>(a.elementValue);
    // States in the high octet and quality in the low one, as case 15 of DecodeObjectData reads
    // them. The other types fill all 16 bits with states.
    if (m_typeId == 15)
        return PutField(a, 16, (value & 0xFF) << 8 | (static_cast<DWORD>(ParamOf(a, kParamQuality)) & 0xFF));
    return PutField(a, 16, value & 0xFFFF);
}

UINT CProtocolAsynchTG800::EncodeDigitalException(ElementEncodeArgs& a) {
    // Only quality bits 7-5 are let through. Bit 4 stays clear here because EncodeDateTime uses it
    // to announce the length of the time tag.
    const DWORD quality = static_cast<DWORD>(ParamOf(a, kParamQuality)) & 0xE0;
    return PutField(a, 8, quality | (static_cast<DWORD>(a.elementValue) & 3));
}

UINT CProtocolAsynchTG800::EncodePulsePoints(ElementEncodeArgs& a) {
    // The mask lets through the four quality bits 6-3 named in LoadCaptions. The count is cut to
    // 24 bits and starts again at 0 after 16777215.
    const DWORD quality = static_cast<DWORD>(ParamOf(a, kParamQuality)) & 0x78;
    const ULONGLONG count = EncodePulseRaw(static_cast<ULONGLONG>(static_cast<DWORD>(a.elementValue))) & 0xFFFFFF;
    return PutField(a, 32, count << 8 | quality);
}

UINT CProtocolAsynchTG800::EncodePulseException(ElementEncodeArgs& a) { return EncodePulsePoints(a); }

UINT CProtocolAsynchTG800::EncodeAnalogControl(ElementEncodeArgs& a) {
    const LONG value = ParamOf(a, kParamControlValue);
    // Keeps the low 16 bits, so a value outside the signed 16-bit range wraps: 70000 is sent as
    // 4464.
    return PutField(a, 16, static_cast<ULONGLONG>(static_cast<WORD>(static_cast<int16_t>(value))));
}

UINT CProtocolAsynchTG800::EncodePulseControl(ElementEncodeArgs& a) {
    const LONG value = ParamOf(a, kParamControlValue);
    return PutField(a, 24, EncodePulseRaw(static_cast<ULONGLONG>(static_cast<DWORD>(value))) & 0xFFFFFF);
}

UINT CProtocolAsynchTG800::EncodeDateTime(ElementEncodeArgs& a) {
    const SYSTEMTIME now = RtuClockNow(m_rtuClock);
    const auto u = [](int v) { return static_cast<ULONGLONG>(static_cast<unsigned>(v)); };
    // The layout depends on the object type: two octets with day, hour and minute for TI 10 and
    // 11, six octets for TI 135, a time tag for the rest. The bit positions are those of
    // ReadClockTime and ReadTimeTag. The weekday in bits 31-29 has no counterpart there; the
    // decoder's hour mask passes over it.
    if (m_typeId == 10 || m_typeId == 11)
        return PutField(a, 16, (u(now.wDay) & 0x1F) << 11 | (u(now.wHour) & 0x1F) << 6 | (u(now.wMinute) & 0x3F));
    if (m_typeId == 135) {
        const SYSTEMTIME local = LocalNow();
        const ULONGLONG low = (u(now.wMilliseconds) & 0x3FF) | (u(now.wSecond) & 0x3F) << 10 |
                              (u(now.wMinute) & 0x3F) << 16 | (u(now.wHour) & 0x1F) << 24 |
                              (u(local.wDayOfWeek) & 7) << 29;
        const ULONGLONG high = (u(now.wYear % 100) & 0x7F) << 9 | (u(now.wMonth) & 0xF) << 5 | (u(now.wDay) & 0x1F);
        return PutField(a, 48, high << 32 | low);
    }
    // A time tag: four octets for the first repetition, two after it.
    const bool full = a.pointIndex == 0;
    // The indication octet is already written when its tag is encoded, so its bit 4 is corrected
    // afterwards in the last word. This needs the tag to follow the indication directly. The TIs
    // listed are the ones whose decoding reads that bit.
    if (a.callNumber == 0 && (m_typeId == 2 || m_typeId == 6 || m_typeId == 8) && a.words && !a.words->empty()) {
        INT& indication = a.words->back();
        indication = full ? (indication | 0x10) : (indication & ~0x10);
    }
    const ULONGLONG tag = (u(now.wSecond) & 0xFF) << 10 | (u(now.wMilliseconds) & 0x3FF);
    // The short form relies on the receiver having hour and minute from the long tag of the first
    // repetition.
    if (!full) return PutField(a, 16, tag);
    return PutField(a, 32, (u(now.wHour) & 0x1F) << 24 | (u(now.wMinute) & 0x3F) << 18 | tag);
}

int CProtocolAsynchTG800::GetPointCount(int, const CKTExchange& exchange, const CKTExchangeElement& element, int, int,
                                        const ValueList& values, const ComponentList&, const ValueList&) {
    const int type = element.GetType();
    // Elements of the request direction count as one point. In answers only analog, digital and
    // pulse elements hold points, the others give 0.
    if (element.GetFlags() == 0) return 1;
    if (type != ET_ANALOG && type != ET_DIGITAL && type != ET_PULSE) return 0;
    if (m_typeId == 10 || m_typeId == 11 || m_typeId == 15 || m_typeId == 16 || m_typeId == 17) {
        // For the types with a mask octet, the number of set bits is the number of points: 0x0B
        // gives 3. The mask is sought in the values, then in the exchange, then in the defaults;
        // without one, or with no bit set, the count is 1.
        LONG mask = ValueAt(values, kParamMask);
        if (mask == NOT_SET) mask = exchange.GetValueAt(kParamMask);
        if (mask == NOT_SET) mask = ValueAt(m_specialDefaults, kParamMask);
        const int bits = mask == NOT_SET ? 0 : std::popcount(static_cast<unsigned>(mask & 0xFF));
        if (bits > 1) return bits;
    }
    return 1;
}

// ---- texts and points ---------------------------------------------------------------------

FieldLayout CProtocolAsynchTG800::FormatConstant(CString& text, const FieldFormatArgs& f) {
    // Value 1 of a fixed or variable frame is the control octet, and it is stored without a
    // parameter mark. Everything else goes to the base.
    const bool marked = f.key.Get(PointKey::PointNumber) != NOT_SET && f.key.Get(PointKey::PointNumber) != 0;
    const int start = f.message ? IECStartOctet(*f.message) : -1;
    if (f.valueIndex != 1 || marked ||
        (start != static_cast<int>(kFixedStart) && start != static_cast<int>(kVariableStart)))
        return CProtocolAsynchIEC_FT12::FormatConstant(text, f);
    const DWORD control = static_cast<DWORD>(f.value.GetValue()) & 0xFF;
    text = m_dataLinkCaption + " ";
    // RB decides how the octet is read. A primary one shows the function name of its high nibble
    // and the flags of its low nibble; a secondary one has no function name, and its upper bits
    // are flags too.
    if (control & kCtlRb) {
        const CaptionMap& names = (control & kCtlFa) ? m_primaryFunctionNamesFA : m_primaryFunctionNames;
        const auto it = names.find(static_cast<int>(control >> 4));
        text += it == names.end() ? CString("??") : it->second;
        text += " " + m_primaryControlFlags.Format(control & 0xF, ',') + " ";
    } else {
        text += m_secondaryControlFlags.Format(control, ',') + " ";
    }
    return FieldLayout::None;
}

FieldLayout CProtocolAsynchTG800::FormatData(CString& text, const FieldFormatArgs& f) {
    const LONG type = f.key.Get(PointKey::PointType);
    if (type == kFieldTypeId) {
        const int ti = static_cast<int>(f.value.GetValue() & 0xFF);
        const auto it = m_typeIdNames.find(ti);
        const CString caption = it == m_typeIdNames.end() ? CString("??") : it->second;
        // The attribute is present only for types with an address, so the address format is left
        // out for the others.
        if (f.value.HasAttribute2())
            text.Format("%s %d %s <%s>", m_typeIdCaption.c_str(), ti,
                        m_addressFormatFlags.Format(static_cast<DWORD>(f.value.GetAttribute2()), ',').c_str(),
                        caption.c_str());
        else
            text.Format("%s %d <%s>", m_typeIdCaption.c_str(), ti, caption.c_str());
        return FieldLayout::None;
    }
    const auto it = m_fieldCaptions.find(type);
    if (it != m_fieldCaptions.end()) {
        if (type == kFieldPbn) {
            text.Format("%s: %s", it->second.c_str(), f.value.GetText().c_str());
        } else {
            text.Format("%s: %u", it->second.c_str(), static_cast<unsigned>(f.value.GetValue()));
        }
        return FieldLayout::None;
    }
    return CProtocolAsynchIEC_FT12::FormatData(text, f);
}

void CProtocolAsynchTG800::FormatValueAnnotation(CString& text, const CQorTypeData& value, const PointKey& key) {
    text.Empty();
    // Without an attribute no quality was received, and the text stays empty.
    if (!value.HasAttribute2()) return;
    const DWORD attr = static_cast<DWORD>(value.GetAttribute2());
    switch (key.Get(PointKey::PointType)) {
    case PT_DI:
    case PT_AI: text = m_measurandQuality.Format(attr, ','); break;
    case PT_DI2: text = m_indicationQuality.Format(attr, ','); break;
    case PT_PI: text = m_counterQuality.Format(attr, ','); break;
    default: break;
    }
}

void CProtocolAsynchTG800::FormatDigitalValue(CString& text, const CQorTypeData& value, int) {
    text = m_doubleIndicationStates.Format(static_cast<DWORD>(value.GetValue() & 3), ',');
}

CString CProtocolAsynchTG800::PointIdPartCaption(const ComponentList& components, int part) {
    if (part == PointKey::GroupNumber) return CStringTable::Load(kGroupCaption);
    return CProtocolAsynchIEC_FT12::PointIdPartCaption(components, part);
}

void CProtocolAsynchTG800::AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat) {
    if (part != PointKey::GroupNumber)
        return CProtocolAsynchIEC_FT12::AppendPointIdPart(text, key, part, displayFormat);
    const LONG g = key.Get(PointKey::GroupNumber);
    // An extended address has no group fields, so nothing is printed. ParsePointIdPart reads a
    // blank text back as the extended mark, which keeps the round trip intact.
    if (g == NOT_SET || (g & kGroupExtended)) return;
    CString own;
    own.Format("%u.%u.%u.%u", static_cast<unsigned>((g >> 9) & 0x3FF), static_cast<unsigned>((g >> 7) & 3),
               static_cast<unsigned>((g >> 4) & 7), static_cast<unsigned>(g & 0xF));
    text += own;
}

BOOL CProtocolAsynchTG800::ParsePointIdPart(PointKey& key, int part, const CString& text) {
    if (part != PointKey::GroupNumber) return CProtocolAsynchIEC_FT12::ParsePointIdPart(key, part, text);
    // Accepts the form that AppendPointIdPart writes. Blank text means the extended address; an
    // empty part, a part without digits or a number outside 0 to 65535 makes the whole text fail.
    const std::string s = text.c_str();
    if (s.find_first_not_of(' ') == std::string::npos) {
        key.Set(part, kGroupExtended);
        return TRUE;
    }
    std::vector<LONG> parts;
    size_t at = 0;
    for (;;) {
        const size_t dot = s.find('.', at);
        const std::string item = s.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        const size_t from = item.find_first_not_of(' ');
        if (from == std::string::npos) return FALSE;
        char* end = nullptr;
        const long v = std::strtol(item.c_str() + from, &end, 10);
        if (end == item.c_str() + from || (*end != '\0' && *end != ' ') || v < 0 || v > 0xFFFF) return FALSE;
        parts.push_back(static_cast<LONG>(v));
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    // From the right: d, c, b, a.
    LONG field[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < parts.size() && i < 4; ++i) field[i] = parts[parts.size() - 1 - i];
    key.Set(part, (field[3] & 0x3FF) << 9 | (field[2] & 3) << 7 | (field[1] & 7) << 4 | (field[0] & 0xF));
    return TRUE;
}

void CProtocolAsynchTG800::ExpandPointValues(PointValueRecord record) {
    // Only a packed PT_DI value is split here, and only when both output lists are given.
    if (record.key.Get(PointKey::PointType) != PT_DI || !record.points || !record.values)
        return CProtocolAsynchIEC_FT12::ExpandPointValues(record);
    const CQorTypeData& value = record.value;
    // Limited to 64 so that the shifts by the bit number stay within the value.
    const int width = std::clamp(value.GetBitWidth(), 1, 64);
    const bool fromTop = (m_flags & PF_MSB_POINTS) != 0;
    PointKey key = record.key;
    // The single points get the type PT_DI2, so states from TI 15 and 17 are filed under the same
    // point type as the indications of TI 1, 2, 6 and 8.
    key.Set(PointKey::PointType, PT_DI2);
    for (int i = 0; i < width; ++i) {
        // PF_MSB_POINTS decides whether the first point is the top or the bottom bit. For 0x05 in
        // eight bits, counted from the bottom, the first and the third point are 1.
        const int b = fromTop ? width - 1 - i : i;
        CQorTypeData point = value;
        point.SetType(1, TD_BITS);
        point = static_cast<ULONGLONG>((value.GetValue() >> b) & 1);
        if (value.HasAttribute2()) {
            const ULONGLONG attr = static_cast<ULONGLONG>(value.GetAttribute2());
            // Each point takes its own quality bit and moves it to bit 7, where
            // m_indicationQuality expects the valid/invalid mark. With quality 0x04, counted from
            // the bottom, only the third point gets 0x80.
            point.SetAttribute2(static_cast<LONGLONG>(width == 1 ? attr << 7 : ((attr >> b) & 1) << 7));
        }
        record.points->push_back(key);
        record.values->push_back(point);
        key = NextPointId(key);
    }
}
