#include "protocols/dnp3/dnp3_rtu_sim.h"

#include <algorithm>
#include <chrono>

#include "core/dict.h"
#include "core/keys.h"
#include "core/message.h"
#include "core/sync.h"
#include "protocols/dnp3/protocol_dnp3.h"

namespace {

constexpr WORD kIinAllStations = 0x0001;

LONGLONG NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

LONG ValueOf(const CKTMessage& message, UINT index) {
    int value = 0;
    return message.GetValueInt(index, value) ? value : -1;
}

bool IsStaticGroup(LONG group) {
    switch (group) {
    case 1:
    case 3:
    case 10:
    case 20:
    case 21:
    case 30:
    case 31:
    case 40: return true;
    default: return false;
    }
}

bool IsEventGroup(LONG group) {
    switch (group) {
    case 2:
    case 4:
    case 11:
    case 13:
    case 22:
    case 23:
    case 32:
    case 33:
    case 42:
    case 43: return true;
    default: return false;
    }
}

// Functions the master sends expecting no answer.
bool IsNoAckFunction(LONG function) {
    return function == 6 || function == 8 || function == 10 || function == 12 || function == 33;
}

// Functions answered with a null response.
bool IsNullResponseFunction(LONG function) {
    return function == 2 || function == 7 || function == 9 || function == 11 || (function >= 15 && function <= 22);
}

template <class T>
void GrowTo(std::vector<T>& list, size_t size) {
    if (list.size() < size) list.resize(size);
}

int ReplyElementOf(const CKTExchange& exchange) {
    const int reply = exchange.FindElementByFlags(0, 1, FALSE);
    return reply < 0 ? 0 : reply;
}

}  // namespace

CKTRTUSimDNP::CKTRTUSimDNP(CProtocolAsynchDNP& protocol, const RunnerArgs& args)
    : CKTRTUSim(protocol, args), m_dnp(protocol) {
    ReadOwnSettings();
}

CKTRTUSimDNP::~CKTRTUSimDNP() { Stop(); }

void CKTRTUSimDNP::ReadSettings() {
    CKTRTUSim::ReadSettings();
    ReadOwnSettings();
}

void CKTRTUSimDNP::ReadOwnSettings() {
    m_link.SetForceError(m_dnp.m_forceError);
    if (m_args.settings) {
        const CKTDict& s = *m_args.settings;
        m_echoControls = s.GetOrDefault<int>(CString(keys::echo_controls), m_echoControls);
        m_replyWithoutExchange = s.GetBoolDefault(CString(keys::unsolicited), m_replyWithoutExchange);
        const LONG response = s.GetOrDefault<LONG>(CString(keys::resp_time), 0);
        if (response > 0) m_confirmMs = std::max<LONGLONG>(response, 1000);
    }
    if (m_args.pointInfo) {
        const CKTDict& p = *m_args.pointInfo;
        m_analogLow = p.GetOrDefault<int>(CString(keys::analog_low), m_analogLow);
        m_analogHigh = p.GetOrDefault<int>(CString(keys::analog_high), m_analogHigh);
        m_pulseWrap = p.GetOrDefault<int>(CString(keys::pa_wrap), m_pulseWrap);
    }
    // Due Transmit exchanges are always queued; TransmitElement decides.
    SetUnsolicitedFlag(TRUE);
}

void CKTRTUSimDNP::PrepareStart() { ResetStack(); }

void CKTRTUSimDNP::OnConnectionChange() {
    CKTRTUSim::OnConnectionChange();
    CQorCriticalSectionLock hold(ExchangeLock());
    ResetStack();
}

void CKTRTUSimDNP::ResetStack() {
    m_link.Reset();
    m_transport.Reset();
    m_application.Reset();
    m_solicitedWait = ConfirmWait();
    m_unsolicitedWait = ConfirmWait();
}

// ---- value stepping ------------------------------------------------------------------------

void CKTRTUSimDNP::StepObjectValues(CKTExchangeDNP& e, size_t row) const {
    if (row >= e.Values().size() || row >= e.Increments().size() || row >= e.Objects().size()) return;
    const LONG group = e.Objects()[row];
    DataVector& values = e.Values()[row];
    DataVector& increments = e.Increments()[row];
    // A row with fewer increments than values steps only the values that have one.
    const size_t n = std::min(values.size(), increments.size());
    for (size_t i = 0; i < n; ++i) {
        const LONGLONG v = values[i].GetInt64();
        LONGLONG d = increments[i].GetInt64();
        switch (group) {
        case 30:
        case 31:
        case 32:
        case 33:
        case 40:
        case 42:
        case 43: {
            // The ramp turns at the bounds.
            auto sum = [&] { return static_cast<LONGLONG>(static_cast<int32_t>(static_cast<uint32_t>(v + d))); };
            if (sum() > m_analogHigh && d >= 0) d = -d;
            if (sum() < m_analogLow && d <= 0) d = -d;
            values[i] = static_cast<LONGLONG>(static_cast<int32_t>(static_cast<uint32_t>(v + d)));
            increments[i] = d;
            break;
        }
        case 20:
        case 21:
        case 22:
        case 23: {
            // A counter that reaches the wrap starts again at its increment.
            const uint32_t next = static_cast<uint32_t>(v + d);
            const LONGLONG from = m_pulseWrap > 0 && next >= static_cast<uint32_t>(m_pulseWrap) ? 0 : v;
            values[i] = static_cast<LONGLONG>(static_cast<uint32_t>(from + d));
            break;
        }
        case 1:
        case 2:
        case 3:
        case 4:
        case 10:
        case 11:
        case 13: values[i] = static_cast<LONGLONG>(static_cast<uint32_t>(v ^ d)); break;
        default: break;
        }
    }
}

void CKTRTUSimDNP::StepAllRows(CKTExchangeDNP& e) const {
    for (size_t r = 0; r < e.Objects().size(); ++r) StepObjectValues(e, r);
}

// ---- the answer ----------------------------------------------------------------------------

void CKTRTUSimDNP::QueueReply(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked) {
    m_replyReady = false;
    if (!message || message->GetErrorFlags() != 0) return;
    const LONG control = ValueOf(*message, 1);
    const LONG destination = ValueOf(*message, 3);
    const LONG source = ValueOf(*message, 4);
    const LONG transport = ValueOf(*message, 5);
    if (control < 0 || destination < 0 || source < 0) return;
    if (IsBroadcast(static_cast<DWORD>(destination))) {
        // Never answered; the next response tells.
        m_dnp.SetIin(static_cast<WORD>(m_dnp.GetIin() | kIinAllStations));
        return;
    }
    auto* x = dynamic_cast<CKTExchangeDNP*>(exchange);
    if (!x || x->GetElementCount() < 2) return;
    const int linkFunction = control & dnp3::kCtlFunction;
    if (!(control & dnp3::kCtlPrm) ||
        (linkFunction != dnp3::kUserDataConfirm && linkFunction != dnp3::kUserDataNoConfirm))
        return;
    if (transport < 0 || !(transport & dnp3::kTpFin)) return;
    const LONG request = x->GetAPFunction();
    if (!x->HasApplicationLayer() || request == 0 || request == 129 || request == 130 || IsNoAckFunction(request))
        return;

    CKTExchangeDNP& w = m_replyWork;
    auto* reply = dynamic_cast<CKTExchangeDNP*>(linked);
    w.Assign(reply ? static_cast<CKTExchange&>(*reply) : *x);
    w.SetValueAt(0, source);
    w.SetValueAt(1, destination);
    w.SetUnsolicited(0);

    if (!reply) {
        bool classRequest = false;
        if (request == 1) {
            // Class polls: the Transmit exchanges' rows of the class.
            LongVector groups, variations, qualifiers, ranges1, ranges2;
            LongVector2 indexes;
            dnp3::DataRows values;
            bool eventCollected = false;
            const LongVector& rxObjects = x->RxObjects();
            for (size_t k = 0; k < rxObjects.size(); ++k) {
                if (rxObjects[k] != 60) continue;
                classRequest = true;
                const LONG cls = k < x->RxVariations().size() ? x->RxVariations()[k] : 0;
                if (cls != 1 && eventCollected) continue;
                if (!HasExchanges()) continue;
                for (CKTExchange* candidate : Exchanges()) {
                    auto* e = dynamic_cast<CKTExchangeDNP*>(candidate);
                    if (!e || !e->GetTransmit()) continue;
                    const LONG own = e->GetValueAt(0), master = e->GetValueAt(1);
                    if (own != static_cast<LONG>(NOT_SET) && (own & 0xFFFF) != destination) continue;
                    if (master != static_cast<LONG>(NOT_SET) && (master & 0xFFFF) != source) continue;
                    for (size_t i = 0; i < e->Objects().size(); ++i) {
                        const LONG group = e->Objects()[i];
                        bool take = false;
                        if (cls == 1)
                            take = IsStaticGroup(group);
                        else if (cls >= 2 && cls <= 4)
                            take = IsEventGroup(group) || group == 51;
                        if (!take) continue;
                        if (cls != 1) eventCollected = true;
                        StepObjectValues(*e, i);
                        // Every list gets an entry, so that the rows stay aligned.
                        auto at = [i](const LongVector& v) { return i < v.size() ? v[i] : 0; };
                        groups.push_back(group);
                        variations.push_back(at(e->Variations()));
                        qualifiers.push_back(at(e->Qualifiers()));
                        ranges1.push_back(at(e->Ranges1()));
                        ranges2.push_back(at(e->Ranges2()));
                        indexes.push_back(i < e->Indexes().size() ? e->Indexes()[i] : LongVector());
                        values.push_back(i < e->Values().size() ? e->Values()[i] : DataVector());
                    }
                }
            }
            if (classRequest) {
                w.Objects() = std::move(groups);
                w.Variations() = std::move(variations);
                w.Qualifiers() = std::move(qualifiers);
                w.Ranges1() = std::move(ranges1);
                w.Ranges2() = std::move(ranges2);
                w.Indexes() = std::move(indexes);
                w.Values() = std::move(values);
            }
        }
        if (!classRequest) {
            // The response carries the values as they stood; the next one the stepped.
            StepAllRows(*x);
            if (request != 13 && request != 14 && request != 23) {
                const size_t rows = x->RxVariations().size();
                GrowTo(w.Variations(), rows);
                GrowTo(w.Qualifiers(), x->RxQualifiers().size());
                GrowTo(w.Ranges1(), x->RxRanges1().size());
                GrowTo(w.Ranges2(), x->RxRanges2().size());
                GrowTo(w.Indexes(), x->RxIndexes().size());
                for (size_t j = 0; j < rows; ++j) {
                    if (x->RxVariations()[j] != 0) w.Variations()[j] = x->RxVariations()[j];
                    if (j < x->RxQualifiers().size() && x->RxQualifiers()[j] != 6) {
                        w.Qualifiers()[j] = x->RxQualifiers()[j];
                        GrowTo(w.Ranges1(), j + 1);
                        GrowTo(w.Ranges2(), j + 1);
                        w.Ranges1()[j] = j < x->RxRanges1().size() ? x->RxRanges1()[j] : 0;
                        w.Ranges2()[j] = j < x->RxRanges2().size() ? x->RxRanges2()[j] : 0;
                    }
                    if (j < x->RxIndexes().size() && !x->RxIndexes()[j].empty()) w.Indexes()[j] = x->RxIndexes()[j];
                }
                if (m_echoControls) {
                    if (!x->RxValues().empty()) w.Values() = dnp3::ToSingleValueRows(x->RxValues());
                    w.Control() = x->ReceivedControl();
                    w.Control().status = x->Control().status;
                }
            }
            if (IsNullResponseFunction(request)) {
                w.Objects().clear();
                w.Variations().clear();
                w.Qualifiers().clear();
                w.Ranges1().clear();
                w.Ranges2().clear();
            }
            // Events are reported with index prefixes.
            for (size_t r = 0; r < w.Objects().size() && r < w.Qualifiers().size(); ++r) {
                if (!IsEventGroup(w.Objects()[r])) continue;
                if (w.Qualifiers()[r] == 0x07) w.Qualifiers()[r] = 0x17;
                if (w.Qualifiers()[r] == 0x08) w.Qualifiers()[r] = 0x28;
            }
            if (request == 19) {
                w.Objects().push_back(23);
                w.Variations().push_back(2);
                w.Qualifiers().push_back(0x07);
                w.Ranges1().push_back(1);
                w.Ranges2().push_back(0);
            }
        }
    }
    // A linked reply answers the request it was linked to.
    w.SetRequestFunction(request);
    w.SetAPFunction(129);
    m_replyReady = true;
}

// ---- sending -------------------------------------------------------------------------------

LONG CKTRTUSimDNP::Master() const { return m_master; }
LONG CKTRTUSimDNP::Station() const { return m_station; }

int CKTRTUSimDNP::SendLinkFrame(BYTE control) {
    CKTExchangeDNP frame(control, Station(), Master(), 5);
    frame.SetName("Link");
    int index = 0;
    return Send(m_transmitBuffer, &frame, &index, *m_args.components, ValueList(), 1);
}

int CKTRTUSimDNP::SendUserData(CKTExchangeDNP& work) {
    work.SetDLFunction(m_link.PrimaryControl(dnp3::kUserDataNoConfirm));
    int index = ReplyElementOf(work);
    return Send(m_transmitBuffer, &work, &index, *m_args.components, ValueList(), 1);
}

bool CKTRTUSimDNP::SendFragment(CKTExchangeDNP& work, ConfirmWait& wait, bool first) {
    wait = ConfirmWait();
    if (!m_application.BuildFragment(m_dnp, work, true, first) || work.Octets().empty()) return false;
    if (!m_transport.FirstSegment(work)) return false;
    int sent = 0;
    do {
        sent = SendUserData(work);
    } while (sent && m_transport.NextSegment(work));
    const BYTE control = static_cast<BYTE>(work.Octets()[0]);
    wait.active = sent && (control & dnp3::kApCon);
    wait.sequence = control & dnp3::kApSequence;
    wait.more = !(control & dnp3::kApFin);
    wait.since = NowMs();
    return sent != 0;
}

int CKTRTUSimDNP::TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                                  const ValueList& paramValues, int channel) {
    auto* e = dynamic_cast<CKTExchangeDNP*>(exchange);
    if (!e || !e->GetUnsolicited())
        return CKTRTUSim::TransmitElement(frameBits, exchange, components, paramValues, channel);
    frameBits.SetByteLength(0);
    CQorCriticalSectionLock hold(ExchangeLock());
    e->SetCurrentElement(0);
    SetCurrent(nullptr);
    if (!m_replyWithoutExchange && e->HasApplicationLayer()) return 0;
    StepAllRows(*e);
    CKTExchangeDNP& w = m_unsolicitedWork;
    w.Assign(*e);
    w.SetUnsolicited(0);
    // Frame order: to the master, from this station; the exchange's own
    // addresses (written as the master's request names them) come first.
    const LONG master = e->GetValueAt(1) != static_cast<LONG>(NOT_SET) ? e->GetValueAt(1) : Master();
    const LONG station = e->GetValueAt(0) != static_cast<LONG>(NOT_SET) ? e->GetValueAt(0) : Station();
    w.SetValueAt(0, master);
    w.SetValueAt(1, station);
    if (!w.HasApplicationLayer()) {
        int index = ReplyElementOf(w);
        return Send(m_transmitBuffer, &w, &index, *m_args.components, ValueList(), 1);
    }
    w.SetRequestFunction(w.GetAPFunction());
    w.SetAPFunction(130);
    // An unsolicited response always asks for its confirm.
    w.SetAPControl(static_cast<BYTE>(w.GetAPControl() | dnp3::kApCon));
    return SendFragment(w, m_unsolicitedWait, true) ? 1 : 0;
}

// ---- receiving -----------------------------------------------------------------------------

void CKTRTUSimDNP::ExpireWaits() {
    const LONGLONG now = NowMs();
    for (ConfirmWait* w : {&m_solicitedWait, &m_unsolicitedWait})
        if (w->active && now - w->since >= m_confirmMs) *w = ConfirmWait();
}

void CKTRTUSimDNP::OnConfirm(BYTE applicationControl) {
    const bool unsolicited = (applicationControl & dnp3::kApUns) != 0;
    ConfirmWait& wait = unsolicited ? m_unsolicitedWait : m_solicitedWait;
    if (!wait.active || (applicationControl & dnp3::kApSequence) != wait.sequence) return;
    const bool more = wait.more;
    wait = ConfirmWait();
    if (more) SendFragment(unsolicited ? m_unsolicitedWork : m_replyWork, wait, false);
}

int CKTRTUSimDNP::OnOtherFrame(CKTMessage*, CKTExchange* exchange, CKTExchange*, int, int, int) {
    // The exchange the station's own frame matched is ready to go again.
    ReadyAgain(exchange);
    return 1;
}

void CKTRTUSimDNP::ReadyAgain(CKTExchange* exchange) {
    if (!exchange) return;
    CQorCriticalSectionLock hold(ExchangeLock());
    if (IsPastEnd(exchange, exchange->GetCurrentElement())) exchange->SetCurrentElement(0);
}

int CKTRTUSimDNP::OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int, int, int) {
    ReadyAgain(exchange);
    if (!message || message->GetErrorFlags() != 0) return 1;
    const LONG control = ValueOf(*message, 1);
    const LONG destination = ValueOf(*message, 3);
    const LONG source = ValueOf(*message, 4);
    if (control < 0 || destination < 0 || source < 0) return 1;
    CQorCriticalSectionLock hold(ExchangeLock());
    ExpireWaits();
    if (IsBroadcast(static_cast<DWORD>(destination))) {
        // Not even the link answers.
        QueueReply(message, exchange, linked);
        return 1;
    }
    m_master = source;
    m_station = destination;
    const CKTDNPDataLink::Answer answer = m_link.OnFrameReceived(static_cast<BYTE>(control));
    if (answer.send) SendLinkFrame(answer.control);
    if (!answer.deliver) return 1;
    const LONG transport = ValueOf(*message, 5);
    if (transport < 0 || !(transport & dnp3::kTpFin)) return 1;
    const int function = m_dnp.GetLastApplicationFunction();
    const BYTE applicationControl = m_dnp.GetLastApplicationControl();
    if (function == 0) {
        OnConfirm(applicationControl);
        SignalSend();
        return 1;
    }
    // A new request ends the response that waited for its confirm.
    m_solicitedWait = ConfirmWait();
    m_application.OnRequest(applicationControl);
    QueueReply(message, exchange, linked);
    if (m_replyReady) SendFragment(m_replyWork, m_solicitedWait, true);
    return 1;
}

int CKTRTUSimDNP::OnEvent(int) {
    CQorCriticalSectionLock hold(ExchangeLock());
    ExpireWaits();
    return 1;
}

int CKTRTUSimDNP::OnSendEvent() {
    RunOwnerCalls();
    {
        CQorCriticalSectionLock hold(ExchangeLock());
        ExpireWaits();
        if (m_unsolicitedWait.active) return 1;
    }
    SendQueuedUnsolicited();
    return 1;
}
