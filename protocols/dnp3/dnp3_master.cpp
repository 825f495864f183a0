#include "protocols/dnp3/dnp3_master.h"

#include <map>
#include <mutex>
#include <type_traits>

#include "core/dict.h"
#include "core/keys.h"
#include "core/message.h"
#include "core/sync.h"
#include "protocols/dnp3/dnp3_link.h"
#include "protocols/dnp3/protocol_dnp3.h"

namespace dnp3 {

namespace {

// The decoded link header's values: control 1, destination 3, source 4,
// then the transport octet 5.
constexpr UINT kControlValue = 1;
constexpr UINT kDestinationValue = 3;
constexpr UINT kSourceValue = 4;
constexpr UINT kTransportValue = 5;

bool ValueAt(const CKTMessage& m, UINT i, LONGLONG& out) {
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    if (!m.GetValue(i, kind, value, key, format)) return false;
    out = value.GetInt64();
    return true;
}

}  // namespace

FrameFacts ReadFrameFacts(const CKTMessage& message) {
    FrameFacts f;
    LONGLONG control = 0, destination = 0, source = 0;
    if (!ValueAt(message, kControlValue, control) || !ValueAt(message, kDestinationValue, destination) ||
        !ValueAt(message, kSourceValue, source))
        return f;
    f.ok = true;
    f.control = static_cast<BYTE>(control);
    f.destination = static_cast<DWORD>(destination) & 0xFFFF;
    f.source = static_cast<DWORD>(source) & 0xFFFF;
    const int function = f.control & kCtlFunction;
    LONGLONG transport = 0;
    if ((f.control & kCtlPrm) && (function == kUserDataConfirm || function == kUserDataNoConfirm) &&
        ValueAt(message, kTransportValue, transport)) {
        f.userData = true;
        f.transport = static_cast<BYTE>(transport);
        f.apControl = static_cast<BYTE>((message.GetExtra() >> 8) & 0xFF);
        f.function = message.GetCode();
    }
    return f;
}

bool IsNoAckFunction(LONG function) {
    return function == 6 || function == 8 || function == 10 || function == 12 || function == 33;
}

bool SelectAccepted(const CKTMessage& response) {
    int controls = 0;
    for (const MessageValue& v : response.GetValues()) {
        const bool crob = v.kind == ET_DIGITAL_CTL && v.value.HasTimeStamp();
        const bool analog = v.kind == ET_ANALOG_CTL && v.value.HasAttribute2();
        if (!crob && !analog) continue;
        ++controls;
        if ((v.value.GetAttribute2() & 0xFF) != 0) return false;
    }
    return controls > 0;
}

}  // namespace dnp3

namespace {

bool IsBroadcast(LONG address) {
    return address != static_cast<LONG>(NOT_SET) && dnp3::IsBroadcast(static_cast<uint32_t>(address) & 0xFFFF);
}

// The application sequence a master goes on with for each pair of master
// and outstation addresses, kept for the life of the process: a station
// that saw sequence 0 in one run refuses a second request with 0 in the
// next (a repeated write, say).
class SequenceStore {
public:
    static SequenceStore& Shared() {
        static SequenceStore store;
        return store;
    }
    int Next(LONG outstation, LONG master) {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto found = m_next.find(Key(outstation, master));
        return found == m_next.end() ? 0 : found->second;
    }
    void Set(LONG outstation, LONG master, int sequence) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_next[Key(outstation, master)] = sequence;
    }

private:
    static ULONGLONG Key(LONG outstation, LONG master) {
        return (static_cast<ULONGLONG>(static_cast<DWORD>(outstation)) << 32) | static_cast<DWORD>(master);
    }
    std::mutex m_lock;
    std::map<ULONGLONG, int> m_next;
};

}  // namespace

template <class Runner>
CKTDnpMasterLayer<Runner>::CKTDnpMasterLayer(CProtocol& protocol, const RunnerArgs& args)
    : Runner(protocol, args), m_dnp(dynamic_cast<CProtocolAsynchDNP*>(&protocol)) {}

template <class Runner>
void CKTDnpMasterLayer<Runner>::ReadSettings() {
    Runner::ReadSettings();
    if (this->m_args.settings)
        m_forceError = this->m_args.settings->GetOrDefault(CString(keys::force_error), static_cast<int>(m_forceError));
    m_link.SetForceError(m_forceError);
    m_transport.SetForceError(m_forceError);
    m_application.SetForceError(m_forceError);
}

template <class Runner>
void CKTDnpMasterLayer<Runner>::ResetLayers() {
    m_link.Reset();
    m_transport.Reset();
    m_application.Reset();
    m_sending = nullptr;
    m_resetPending = false;
    m_completeOnEcho = false;
    m_linkOnly = false;
}

template <class Runner>
void CKTDnpMasterLayer<Runner>::PrepareStart() {
    Runner::PrepareStart();
    ResetLayers();
}

template <class Runner>
void CKTDnpMasterLayer<Runner>::OnConnectionChange() {
    Runner::OnConnectionChange();
    m_link.Reset();
    m_transport.Reset();
    m_sending = nullptr;
    m_resetPending = false;
}

// ---- sending ---------------------------------------------------------------------------------

template <class Runner>
int CKTDnpMasterLayer<Runner>::SendHeader(BYTE control, LONG destination, LONG source) {
    CKTExchangeDNP frame(control, source, destination, 5);
    frame.SetName("Link");
    int index = 0;
    this->m_transmitBuffer.SetByteLength(0);
    // An answer that cannot go out reports nothing: its frame's sender
    // repeats it.
    const int channel = (control & dnp3::kCtlPrm) ? 0 : 1;
    const int result =
        this->Send(this->m_transmitBuffer, &frame, &index, *this->m_args.components, ValueList(), channel);
    if (result && (control & dnp3::kCtlPrm)) m_link.OnPrimarySent(control);
    return result;
}

template <class Runner>
int CKTDnpMasterLayer<Runner>::SendSegment() {
    CKTExchangeDNP& e = *m_sending;
    const BYTE control = m_link.PrimaryControl(m_linkFunction);
    e.SetDLFunction(control);
    int index = m_sendIndex;
    this->m_transmitBuffer.SetByteLength(0);
    const int result = this->Send(this->m_transmitBuffer, &e, &index, *this->m_args.components, ValueList(), 0);
    if (!result) return 0;
    e.SetCurrentElement(static_cast<UINT>(index));
    m_link.OnPrimarySent(control);
    return result;
}

template <class Runner>
int CKTDnpMasterLayer<Runner>::SendSegments(bool first) {
    if (!m_sending) return 0;
    if (first ? !m_transport.FirstSegment(*m_sending) : !m_transport.NextSegment(*m_sending)) return 0;
    for (;;) {
        const int result = SendSegment();
        // Confirmed user data: the next segment after this one's ACK.
        if (!result || m_linkFunction == dnp3::kUserDataConfirm) return result;
        if (!m_transport.NextSegment(*m_sending)) return result;
    }
}

template <class Runner>
int CKTDnpMasterLayer<Runner>::TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange,
                                               ComponentList& components, const ValueList& paramValues, int channel) {
    auto* e = dynamic_cast<CKTExchangeDNP*>(exchange);
    if (!e || !m_dnp) return Runner::TransmitElement(frameBits, exchange, components, paramValues, channel);
    CQorCriticalSectionLock hold(this->ExchangeLock());
    m_sentAt = e->GetCurrentElement();
    m_sentLink = false;
    CKTExchangeDNP* target = e;
    m_sendIndex = static_cast<int>(m_sentAt);
    if (this->IsLinkElement(e, m_sentAt)) {
        auto* linked = dynamic_cast<CKTExchangeDNP*>(e->GetElementPtr(m_sentAt)->GetLinkPtr());
        if (!linked) return 0;
        // The linked exchange's function and name with this exchange's
        // objects.
        m_linkWork.Assign(*linked);
        m_linkWork.CopyObjectsFrom(*e);
        m_linkWork.SetChanged(TRUE);
        m_linkWork.SetCurrentElement(0);
        target = &m_linkWork;
        m_sentLink = true;
        m_sendIndex = 0;
    }
    m_sending = target;
    m_resetPending = false;
    m_completeOnEcho = false;
    const BYTE own = target->GetDLFunction();
    const int function = own & dnp3::kCtlFunction;
    m_linkOnly = !target->HasApplicationLayer() || !(own & dnp3::kCtlPrm) ||
                 (function != dnp3::kUserDataConfirm && function != dnp3::kUserDataNoConfirm);
    if (m_linkOnly) {
        // A frame of the link layer alone: a secondary one is answered by
        // nothing.
        const BYTE control =
            (own & dnp3::kCtlPrm) ? m_link.PrimaryControl(function) : m_link.SecondaryControl(function);
        target->SetDLFunction(control);
        target->SetSegment(0, 0);
        target->SetDLLength(5);
        m_completeOnEcho = !(own & dnp3::kCtlPrm) || function == dnp3::kUserDataNoConfirm;
        int index = m_sendIndex;
        frameBits.SetByteLength(0);
        const int result = this->Send(frameBits, target, &index, components, paramValues, 0);
        if (!result) return 0;
        target->SetCurrentElement(static_cast<UINT>(index));
        if (own & dnp3::kCtlPrm) m_link.OnPrimarySent(control);
        return result;
    }
    const LONG outstation = target->GetValueAt(0), master = target->GetValueAt(1);
    m_application.SetSolicitedSequence(SequenceStore::Shared().Next(outstation, master));
    if (!m_application.BuildFragment(*m_dnp, *target, false, true) || target->Octets().empty()) return 0;
    SequenceStore::Shared().Set(outstation, master, m_application.SolicitedSequence());
    m_completeOnEcho = dnp3::IsNoAckFunction(target->GetAPFunction()) || IsBroadcast(target->GetValueAt(0));
    m_linkFunction = function;
    if (function == dnp3::kUserDataConfirm && !m_link.IsResetByUs()) {
        // Confirmed user data only on a link this master reset.
        m_resetPending = true;
        return SendHeader(m_link.PrimaryControl(dnp3::kResetLink), target->GetValueAt(0), target->GetValueAt(1));
    }
    return SendSegments(true);
}

template <class Runner>
void CKTDnpMasterLayer<Runner>::SendConfirm(const dnp3::FrameFacts& f) {
    if (!m_dnp || m_application.ConfirmSuppressed()) return;
    CKTExchangeDNP confirm(m_link.PrimaryControl(dnp3::kUserDataNoConfirm), static_cast<LONG>(f.destination),
                           static_cast<LONG>(f.source), 0);
    confirm.SetName("Confirm");
    confirm.SetAPFunction(0);
    confirm.SetAPControl(m_application.ConfirmFor(f.apControl));
    confirm.SetNextObject(0);
    confirm.SetObjectsSent(0);
    {
        CQorCriticalSectionLock hold(this->ExchangeLock());
        m_dnp->BuildApplicationFragment(FALSE, confirm);
    }
    if (!m_transport.FirstSegment(confirm)) return;
    int index = 0;
    this->m_transmitBuffer.SetByteLength(0);
    this->Send(this->m_transmitBuffer, &confirm, &index, *this->m_args.components, ValueList(), 0);
}

// ---- the end of a transaction ------------------------------------------------------------------

template <class Runner>
void CKTDnpMasterLayer<Runner>::Finish(bool refused) {
    m_sending = nullptr;
    m_resetPending = false;
    m_completeOnEcho = false;
    m_linkOnly = false;
    {
        CQorCriticalSectionLock hold(this->ExchangeLock());
        CKTExchange* current = this->GetCurrent();
        if (current) {
            const UINT count = static_cast<UINT>(current->GetElementCount());
            UINT at = m_sentAt;
            if (m_sentLink) {
                ++at;
            } else {
                // Past the request's elements, then past its reply's.
                while (at < count && current->GetElementPtr(at)->GetFlags() == DIRC_TO_RTU &&
                       !this->IsLinkElement(current, at))
                    ++at;
                while (at < count && current->GetElementPtr(at)->GetFlags() == DIRC_TO_MASTER &&
                       current->GetElementPtr(at)->GetType() != ET_LINK)
                    ++at;
            }
            if (refused) at = count;
            this->m_timer.Expire(CQorTimer::kAllSlots);
            if (at < count) {
                current->SetCurrentElement(at);
                this->ClearBusy();
                this->QueueExchange(current, this->m_intraDelay, 1);
            } else {
                current->SetCurrentElement(0);
                this->ClearBusy();
            }
        } else {
            this->ClearBusy();
        }
    }
    this->SendIfIdle();
}

// ---- receiving -------------------------------------------------------------------------------

template <class Runner>
void CKTDnpMasterLayer<Runner>::HandleSecondary(const dnp3::FrameFacts& f) {
    const int function = f.control & dnp3::kCtlFunction;
    if (!m_sending) return;
    if (function == 0 && !m_link.IsLinkBusy()) {
        if (m_resetPending) {
            // The link is reset: now the fragment.
            if (!m_link.IsResetByUs()) return;
            m_resetPending = false;
            CQorCriticalSectionLock hold(this->ExchangeLock());
            SendSegments(true);
            return;
        }
        if (m_linkOnly) {
            Finish(false);
            return;
        }
        if (m_linkFunction == dnp3::kUserDataConfirm) {
            CQorCriticalSectionLock hold(this->ExchangeLock());
            if (m_transport.NextSegment(*m_sending)) SendSegment();
        }
        return;
    }
    if (function == 1) {
        // NACK: the link answered with a RESET LINK; the fragment again
        // after its ACK.
        if (!m_linkOnly && m_linkFunction == dnp3::kUserDataConfirm) m_resetPending = true;
        return;
    }
    if (function == dnp3::kLinkStatus && m_linkOnly && !m_link.IsLinkBusy()) Finish(false);
}

template <class Runner>
int CKTDnpMasterLayer<Runner>::OnFrame(CKTMessage* message, CKTExchange*, CKTExchange*, int, int, int) {
    if (!message || message->GetErrorFlags() != 0) return 1;
    const dnp3::FrameFacts f = dnp3::ReadFrameFacts(*message);
    if (!f.ok || (f.control & dnp3::kCtlDir)) return 1;
    const CKTDNPDataLink::Answer answer = m_link.OnFrameReceived(f.control);
    if (answer.send) SendHeader(answer.control, static_cast<LONG>(f.source), static_cast<LONG>(f.destination));
    if (!(f.control & dnp3::kCtlPrm)) {
        HandleSecondary(f);
        return 1;
    }
    // A repeated segment of confirmed user data is acknowledged, not taken
    // again.
    if (!f.userData || (!answer.deliver && (f.control & dnp3::kCtlFunction) == dnp3::kUserDataConfirm)) return 1;
    if (!(f.transport & dnp3::kTpFin)) return 1;  // the fragment goes on
    if (f.apControl & dnp3::kApCon) SendConfirm(f);
    // An unsolicited response ends no request.
    if (f.apControl & dnp3::kApUns) return 1;
    if (f.function != 129 || !m_sending || m_completeOnEcho || m_linkOnly) return 1;
    if (!(f.apControl & dnp3::kApFin)) return 1;  // more fragments follow
    const bool select = m_sending->GetAPFunction() == 3;
    Finish(select && !dnp3::SelectAccepted(*message));
    return 1;
}

template <class Runner>
int CKTDnpMasterLayer<Runner>::OnOtherFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked,
                                            int element, int carrier, int cts) {
    if (!message) return 1;
    if (message->GetErrorFlags() != 0) {
        // An own frame that went out damaged (a forced fault): the
        // transaction waits for its time-out.
        return 1;
    }
    if (!m_completeOnEcho || !m_sending) return 1;
    const dnp3::FrameFacts f = dnp3::ReadFrameFacts(*message);
    if (!f.ok || !(f.control & dnp3::kCtlDir)) return 1;
    if (m_linkOnly) {
        if ((f.control & (dnp3::kCtlPrm | dnp3::kCtlFunction)) == (m_sending->GetDLFunction() & 0x4F)) Finish(false);
        return 1;
    }
    // The request's last segment went out.
    if (f.userData && (f.transport & dnp3::kTpFin) && f.function == m_sending->GetAPFunction()) Finish(false);
    return 1;
}

template <class Runner>
int CKTDnpMasterLayer<Runner>::OnEvent(int timer) {
    if (timer != -1) {
        m_link.OnTimeout();
        m_sending = nullptr;
        m_resetPending = false;
        m_completeOnEcho = false;
        m_linkOnly = false;
    }
    // The control runner posts no progress event after a time-out.
    if constexpr (std::is_same_v<Runner, CKTMasterControl>) return CKTMasterSim::OnEvent(timer);
    return Runner::OnEvent(timer);
}

template class CKTDnpMasterLayer<CKTMasterSim>;
template class CKTDnpMasterLayer<CKTMasterControl>;
template class CKTDnpMasterLayer<CKTMasterSend>;
