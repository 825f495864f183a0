#include "protocols/hdlc/hdlc_link.h"

#include <algorithm>

#include "core/keys.h"
#include "core/message.h"

namespace {

BYTE State(int vr, int vs) { return static_cast<BYTE>(((vr & 7) << 5) | ((vs & 7) << 1)); }

CKTExchangeElement Octet(int direction, DWORD value) {
    CQorTypeData addl;
    addl.Assign(0, 32, TD_UNSIGNED);
    CQorTypeData v;
    v.Assign(static_cast<LONGLONG>(value & 0xFF), 8, TD_UNSIGNED);
    return CKTExchangeElement(direction, ET_CONSTANT, addl, v, static_cast<int>(kMatchAllBits), 1, DSP_HEX);
}

// The exchange a link element at i names; null for any other element.
CKTExchange* LinkAt(const CKTExchange* exchange, int i) {
    if (!exchange || i < 0 || i >= exchange->GetElementCount()) return nullptr;
    const CKTExchangeElement* element = exchange->GetElementPtr(static_cast<UINT>(i));
    return element->GetType() == ET_LINK ? element->GetLinkPtr() : nullptr;
}

}  // namespace

CKTHDLCLink::CKTHDLCLink(CProtocol& protocol) : m_hdlc(dynamic_cast<CProtocolHDLC*>(&protocol)), m_rr(10) {
    m_rr.SetName("RR");
    m_rr.SetValues(ValueList(10, NOT_SET));
}

CKTHDLCLink::~CKTHDLCLink() = default;

void CKTHDLCLink::ReadLinkSettings(const CKTDict* settings) {
    if (settings) m_forceError = settings->GetLongOrDefault<LONG>(CString(keys::force_error), m_forceError);
}

int CKTHDLCLink::TakeOwnFrame(const CKTMessage* message, CKTExchange* matched, CKTExchange* current, int& rrAddress) {
    rrAddress = -1;
    if (!message || !m_hdlc) return 1;
    const int address = m_hdlc->GetAddressByte(*message);
    if (address == 0xFF) return 1;
    const int c = m_hdlc->ReadControlByte(*message);
    if (c < 0) return 1;
    const DWORD control = static_cast<DWORD>(c);
    if (CProtocolHDLC::IsIFrame(control)) {
        m_linkState = State(CProtocolHDLC::Ns(control) + 1, CProtocolHDLC::Nr(control));
    } else if (CProtocolHDLC::IsSFrame(control)) {
        m_linkState = State(VR(), CProtocolHDLC::Nr(control));
        const int function = static_cast<int>((control >> 2) & 3);
        if (function <= 1 && matched && !ExpectsPoll(matched, current)) {
            rrAddress = address;
            return 0;
        }
    } else if ((control & 0xEF) == CProtocolHDLC::kSim || (control & 0xEF) == CProtocolHDLC::kSnrm) {
        ResetLink();
    }
    return (control & CProtocolHDLC::kPf) ? 1 : 0;
}

int CKTHDLCLink::TakeOtherFrame(const CKTMessage* message, CKTExchange* matched, CKTExchange* current) {
    if (!message || !m_hdlc) return 1;
    if (m_hdlc->GetAddressByte(*message) == 0xFF) return 1;
    const int c = m_hdlc->ReadControlByte(*message);
    if (c < 0) return 1;
    const DWORD control = static_cast<DWORD>(c);
    if (CProtocolHDLC::IsIFrame(control)) {
        m_linkState = State(VR(), CProtocolHDLC::Ns(control) + 1);
    } else if (CProtocolHDLC::IsSFrame(control)) {
        const int function = static_cast<int>((control >> 2) & 3);
        if (function <= 1 && matched && !ExpectsPoll(matched, current)) return 0;
    } else if ((control & 0xEF) == CProtocolHDLC::kSim || (control & 0xEF) == CProtocolHDLC::kSnrm) {
        ResetLink();
    }
    return (control & CProtocolHDLC::kPf) ? 1 : 0;
}

bool CKTHDLCLink::ExpectsPoll(CKTExchange* matched, CKTExchange* current) const {
    if (!current || !matched) return false;
    // The exchange the frame belongs to, through a link from where it stands.
    CKTExchange* resolved = matched;
    for (int i = static_cast<int>(matched->GetCurrentElement()); i < matched->GetElementCount(); ++i) {
        if (CKTExchange* linked = LinkAt(matched, i)) {
            resolved = linked;
            break;
        }
    }
    if (resolved != current && matched != current) return false;
    const ElementRange response = current->DirectionRange(0, 1);
    const int control = response.first + 1;
    if (response.empty() || control >= response.end) return false;
    const DWORD v = current->GetElementPtr(static_cast<UINT>(control))->GetValueWord();
    return CProtocolHDLC::IsSFrame(v) && ((v >> 2) & 3) <= 1;
}

DWORD CKTHDLCLink::FillControl(DWORD v) const {
    if (CProtocolHDLC::IsIFrame(v))
        return (static_cast<DWORD>(VR()) << 5) | (v & CProtocolHDLC::kPf) | (static_cast<DWORD>(VS()) << 1);
    if (CProtocolHDLC::IsSFrame(v)) return (static_cast<DWORD>(VR()) << 5) | (v & 0x1F);
    return v;
}

void CKTHDLCLink::FillSendControl(CKTExchange& exchange, int index) {
    const int control = index + 1;
    if (control < 0 || control >= exchange.GetElementCount()) return;
    CKTExchangeElement* element = exchange.GetElementPtr(static_cast<UINT>(control));
    if (!element || element->GetType() != ET_CONSTANT) return;
    const DWORD v = element->GetValueWord() & 0xFF;
    const DWORD filled = FillControl(v);
    if (filled == v) return;
    CQorTypeData value = element->GetValue();
    value.Assign(static_cast<LONGLONG>(filled), value.GetBitWidth() > 0 ? value.GetBitWidth() : 8, value.GetType());
    element->SetValue(value);
}

CKTExchange& CKTHDLCLink::Supervisory(int address, int direction) {
    const DWORD control = (static_cast<DWORD>(VR()) << 5) | CProtocolHDLC::kPf | 0x01;
    m_rr.GetElements().clear();
    m_rr.AddElement(Octet(direction, static_cast<DWORD>(address)));
    m_rr.AddElement(Octet(direction, control));
    m_rr.SetChanged(TRUE);
    m_rr.SetCurrentElement(0);
    return m_rr;
}

int CKTHDLCLink::TransmitHdlc(CKTExchange* exchange, CQorCriticalSection& lock, CKTExchange& work, const SendFn& send) {
    if (!exchange) return 0;
    CQorCriticalSectionLock hold(lock);
    const UINT start = exchange->GetCurrentElement();
    int index = static_cast<int>(start);
    CKTExchange* target = exchange;
    if (const CKTExchange* linked = LinkAt(exchange, static_cast<int>(start))) {
        work.Assign(*linked);
        work.CopyValues(*exchange);
        work.SetChanged(TRUE);
        index = 0;
        target = &work;
    }
    FillSendControl(*target, index);
    const int first = index;
    const int result = send(target, &index);
    target->SetCurrentElement(static_cast<UINT>(first));
    return result;
}

int CKTHDLCLink::SendRr(int address, int direction, const SendFn& send) {
    CKTExchange& rr = Supervisory(address, direction);
    int index = 0;
    m_rrBits.SetByteLength(0);
    return send(&rr, &index);
}

// ---- the RTU -------------------------------------------------------------------------------

CKTRtuSimHDLC::CKTRtuSimHDLC(CProtocol& protocol, const RunnerArgs& args)
    : CKTRTUSim(protocol, args), CKTHDLCLink(protocol) {}

CKTRtuSimHDLC::~CKTRtuSimHDLC() { Stop(); }

void CKTRtuSimHDLC::ReadSettings() {
    ReadLinkSettings(m_args.settings);
    CKTRTUSim::ReadSettings();
}

void CKTRtuSimHDLC::PrepareStart() {
    ResetLink();
    CKTRTUSim::PrepareStart();
}

void CKTRtuSimHDLC::DropReply(CKTExchange* exchange) { DropReplies(exchange); }

int CKTRtuSimHDLC::ProcessRequest(CKTMessage* message, CKTExchange* current, CKTExchange* matched) {
    int rrAddress = -1;
    const int result = TakeOwnFrame(message, matched, current, rrAddress);
    if (!result) DropReply(matched);
    if (rrAddress >= 0) {
        CKTHDLCLink::SendRr(rrAddress, 1, [&](CKTExchange* e, int* index) {
            return Send(m_rrBits, e, index, *m_args.components, ValueList(), 1);
        });
    }
    return result;
}

int CKTRtuSimHDLC::ProcessOtherRequest(CKTMessage* message, CKTExchange* current, CKTExchange* matched) {
    return TakeOtherFrame(message, matched, current);
}

int CKTRtuSimHDLC::TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                                   const ValueList& paramValues, int channel) {
    frameBits.SetByteLength(0);
    return TransmitHdlc(exchange, ExchangeLock(), *m_work, [&](CKTExchange* e, int* index) {
        return Send(frameBits, e, index, components, paramValues, channel);
    });
}
