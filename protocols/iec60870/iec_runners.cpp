#include "protocols/iec60870/iec_runners.h"

#include <chrono>

#include "core/message.h"
#include "core/sync.h"
#include "platform/string_table.h"
#include "protocols/iec60870/exchange_iec.h"
#include "protocols/iec60870/iec_link.h"
#include "protocols/iec60870/protocol_iec.h"

namespace {

LONGLONG NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

template <class Runner>
CKTIEC104MasterLayer<Runner>::CKTIEC104MasterLayer(CProtocol& protocol, const RunnerArgs& args)
    : Runner(protocol, args), m_iec(dynamic_cast<CProtocolAsynchIEC_104*>(&protocol)) {}

template <class Runner>
void CKTIEC104MasterLayer<Runner>::ReadSettings() {
    Runner::ReadSettings();
    if (!m_iec) return;
    CKTIECDataLink104::Settings s;
    s.k = m_iec->GetMaxTransmit();
    s.w = m_iec->GetMaxReceive();
    s.t1Ms = 1000L * m_iec->GetSendTimeout();
    s.t2Ms = 1000L * m_iec->GetAckTimeout();
    s.t3Ms = 1000L * m_iec->GetIdleTimeout();
    s.forceError = m_iec->m_forceError;
    m_link.Configure(s);
}

template <class Runner>
void CKTIEC104MasterLayer<Runner>::OnConnectionChange() {
    Runner::OnConnectionChange();
    m_link.Reset();
    m_dataStarted = false;
    m_startSent = false;
}

template <class Runner>
int CKTIEC104MasterLayer<Runner>::SendControl(DWORD control) {
    const auto c = m_link.PrepareSend(control);
    if (!c) return 0;
    CKTExchangeIEC104 frame(iec::kStartVariable, *c, 0, 0);
    frame.SetName("APCI");
    int index = 0;
    const int result = this->Send(this->m_transmitBuffer, &frame, &index, *this->m_args.components, ValueList(), 0);
    if (result) m_link.OnSent(*c, NowMs());
    return result;
}

template <class Runner>
void CKTIEC104MasterLayer<Runner>::Act(const CKTIECDataLink104::Reaction& reaction) {
    for (DWORD control : reaction.send) SendControl(control);
    if (reaction.disconnect.IsEmpty()) return;
    auto notice = std::make_unique<CKTMessage>(MK_TEXT);
    notice->SetText(reaction.disconnect);
    notice->SetCode(512);
    this->DeliverMessage(std::move(notice));
    m_dataStarted = false;
    m_startSent = false;
    this->NotifyOwner();
}

template <class Runner>
void CKTIEC104MasterLayer<Runner>::Hold(CKTExchange* exchange) {
    m_waiting = this->QueueExchange(exchange, 0, 1) != 0;
}

template <class Runner>
int CKTIEC104MasterLayer<Runner>::TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange,
                                                  ComponentList& components, const ValueList& paramValues,
                                                  int channel) {
    auto* e = dynamic_cast<CKTExchangeIEC104*>(exchange);
    if (!e || iec::FormatOf(e->GetDL104Control()) != iec::ApciFormat::I)
        return Runner::TransmitElement(frameBits, exchange, components, paramValues, channel);
    if (!m_dataStarted) {
        // Data transfer first; the exchange waits for STARTDT con.
        if (!m_startSent && SendControl(iec::kStartDtAct)) m_startSent = true;
        Hold(exchange);
        return 0;
    }
    const auto c = m_link.PrepareSend(0);
    if (!c) {
        Hold(exchange);  // the k window is full
        return 0;
    }
    e->SetDL104Control(*c);
    const int result = Runner::TransmitElement(frameBits, exchange, components, paramValues, channel);
    if (result) m_link.OnSent(*c, NowMs());
    return result;
}

template <class Runner>
int CKTIEC104MasterLayer<Runner>::OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element,
                                          int carrier, int cts) {
    if (!message || !m_iec || message->GetErrorFlags() != 0 || message->GetValueCount() < 3)
        return Runner::OnFrame(message, exchange, linked, element, carrier, cts);
    const DWORD control = m_iec->ControlField(*message);
    Act(m_link.OnReceived(control, NowMs()));
    if (control == iec::kStartDtCon) m_dataStarted = true;
    // Data transfer started, or an acknowledgement opened the k window.
    if (m_waiting && m_dataStarted) {
        m_waiting = false;
        this->SignalSend();
    }
    if (iec::FormatOf(control) != iec::ApciFormat::I) return 1;
    return Runner::OnFrame(message, exchange, linked, element, carrier, cts);
}

template <class Runner>
int CKTIEC104MasterLayer<Runner>::OnEvent(int timer) {
    if (timer >= 1 && timer <= 3) {
        Act(m_link.OnTick(NowMs()));
        return 1;
    }
    return Runner::OnEvent(timer);
}

template <class Runner>
int CKTIEC104MasterLayer<Runner>::OnSendEvent() {
    Act(m_link.OnTick(NowMs()));
    return Runner::OnSendEvent();
}

template class CKTIEC104MasterLayer<CKTMasterSim>;
template class CKTIEC104MasterLayer<CKTMasterControl>;
template class CKTIEC104MasterLayer<CKTMasterSend>;

// ---- the controlled station ------------------------------------------------------------------

namespace {

constexpr int kCauseSpontaneous = 3;
constexpr int kCauseActivation = 6;
constexpr int kCauseActivationCon = 7;
constexpr int kCauseDeactivation = 8;
constexpr int kCauseActivationTerm = 10;
constexpr int kCauseStation = 20;
constexpr int kTypeInterrogation = 100;

// Monitor-direction information objects other than integrated totals.
bool IsStationPoint(int type) {
    return (type >= 1 && type <= 14) || (type >= 17 && type <= 21) || (type >= 30 && type <= 36) ||
           (type >= 38 && type <= 40);
}

// Commands with select/execute and the bitstring commands: an execute is terminated.
bool IsTerminatedCommand(int type) { return (type >= 45 && type <= 51) || (type >= 58 && type <= 64); }

bool IsIFormat(const CKTExchangeIEC104& e) { return iec::FormatOf(e.GetDL104Control()) == iec::ApciFormat::I; }

// The element a station's APDU goes out from: its first one towards the master.
int ReplyElement(CKTExchange& e) {
    const int reply = e.FindElementByFlags(0, 1, FALSE);
    return reply < 0 ? 0 : reply;
}

}  // namespace

CKTRTUSimIEC104::CKTRTUSimIEC104(CProtocol& protocol, const RunnerArgs& args)
    : CKTRTUSim(protocol, args), m_iec(dynamic_cast<CProtocolAsynchIEC_104*>(&protocol)) {
    SetUnsolicitedFlag(TRUE);
    // The link's timers run on the poll thread's tick, through the send event.
    SetTickObserver([this](LONGLONG) { SignalSend(); });
}

CKTRTUSimIEC104::~CKTRTUSimIEC104() { Stop(); }

void CKTRTUSimIEC104::ReadSettings() {
    CKTRTUSim::ReadSettings();
    SetUnsolicitedFlag(TRUE);
    if (!m_iec) return;
    CKTIECDataLink104::Settings s;
    s.k = m_iec->GetMaxTransmit();
    s.w = m_iec->GetMaxReceive();
    s.t1Ms = 1000L * m_iec->GetSendTimeout();
    s.t2Ms = 1000L * m_iec->GetAckTimeout();
    s.t3Ms = 1000L * m_iec->GetIdleTimeout();
    s.forceError = m_iec->m_forceError;
    s.startRequired = true;
    m_link.Configure(s);
}

void CKTRTUSimIEC104::OnConnectionChange() {
    CKTRTUSim::OnConnectionChange();
    m_link.Reset();
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_queue.clear();
}

size_t CKTRTUSimIEC104::Waiting() const {
    std::lock_guard<std::mutex> hold(m_queueLock);
    return m_queue.size();
}

int CKTRTUSimIEC104::SendControl(DWORD control) {
    const auto c = m_link.PrepareSend(control);
    if (!c) return 0;
    CKTExchangeIEC104 frame(iec::kStartVariable, *c, 0, 0);
    frame.SetName("APCI");
    int index = 0;
    const int result = Send(m_transmitBuffer, &frame, &index, *m_args.components, ValueList(), 1);
    if (result) m_link.OnSent(*c, NowMs());
    return result;
}

void CKTRTUSimIEC104::Act(const CKTIECDataLink104::Reaction& reaction) {
    for (DWORD control : reaction.send) SendControl(control);
    if (reaction.disconnect.IsEmpty()) return;
    auto notice = std::make_unique<CKTMessage>(MK_TEXT);
    notice->SetText(reaction.disconnect);
    notice->SetCode(512);
    DeliverMessage(std::move(notice));
    NotifyOwner();
}

int CKTRTUSimIEC104::SendApdu(CKTExchangeIEC104& apdu) {
    const auto c = m_link.PrepareSend(0);
    if (!c) return 0;  // data transfer not started, or the k window is full
    apdu.SetDL104Control(*c);
    int index = ReplyElement(apdu);
    const int result = Send(m_transmitBuffer, &apdu, &index, *m_args.components, ValueList(), 1);
    if (result) m_link.OnSent(*c, NowMs());
    return result;
}

void CKTRTUSimIEC104::Flush() {
    for (;;) {
        CKTExchangeIEC104* apdu = nullptr;
        {
            std::lock_guard<std::mutex> hold(m_queueLock);
            if (m_queue.empty()) return;
            apdu = m_queue.front().apdu.get();
        }
        // Kept at the head until the link lets it go.
        if (!SendApdu(*apdu)) return;
        std::lock_guard<std::mutex> hold(m_queueLock);
        if (!m_queue.empty() && m_queue.front().apdu.get() == apdu) m_queue.pop_front();
    }
}

void CKTRTUSimIEC104::Queue(const CKTExchangeIEC104& source, int cause, LONG commonAddress, bool received,
                            bool interrogation) {
    auto apdu = std::make_unique<CKTExchangeIEC104>(source);
    if (received) {
        // A confirmation or termination repeats the request's objects.
        apdu->ObjectValues() = source.ReceivedObjectValues();
        apdu->ObjectAddresses() = source.ReceivedObjectAddresses();
        apdu->SetAPVSQ(static_cast<BYTE>((source.GetReceivedVsq() & 0x80) | (apdu->ObjectValues().size() & 0x7F)));
    }
    apdu->SetAPCOT(static_cast<BYTE>(apdu->GetAPCOT() & 0x80));  // no P/N, no test bit
    apdu->SetCause(cause);
    apdu->SetCommonAddress(commonAddress);
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_queue.push_back(Queued{std::move(apdu), interrogation});
}

void CKTRTUSimIEC104::Answer(CKTMessage& message, CKTExchangeIEC104& request) {
    const int cause = m_iec->CauseOfTransmission(message) & 0x3F;
    if (cause != kCauseActivation && cause != kCauseDeactivation) return;
    const LONG commonAddress = m_iec->CommonAddress(message);
    m_commonAddress = commonAddress;
    const int type = request.GetAPType();
    Queue(request, cause + 1, commonAddress, true, false);
    if (cause != kCauseActivation) return;
    const DataVector& objects = request.ReceivedObjectValues();
    if (IsTerminatedCommand(type)) {
        // A select (bit 7 of the qualifier) is only confirmed.
        const bool select = !objects.empty() && objects[0].HasAttribute2() && (objects[0].GetAttribute2() & 0x80);
        if (!select && !objects.empty()) Queue(request, kCauseActivationTerm, commonAddress, true, false);
        return;
    }
    if (type != kTypeInterrogation) return;
    LONGLONG qoi = objects.empty() ? kCauseStation : objects[0].GetInt64();
    if ((qoi < kCauseStation || qoi > kCauseStation + 16) && !objects.empty() && objects[0].HasAttribute2())
        qoi = objects[0].GetAttribute2();
    if (qoi < kCauseStation || qoi > kCauseStation + 16) qoi = kCauseStation;
    {
        // A new interrogation replaces the answers of an earlier one still waiting.
        std::lock_guard<std::mutex> hold(m_queueLock);
        std::deque<Queued> kept;
        for (Queued& q : m_queue)
            if (!q.interrogation || q.apdu->GetAPType() == kTypeInterrogation) kept.push_back(std::move(q));
        m_queue.swap(kept);
    }
    {
        CQorCriticalSectionLock hold(ExchangeLock());
        const LONG broadcast = m_iec->BroadcastCommonAddress();
        for (CKTExchange* e : Exchanges()) {
            auto* point = dynamic_cast<CKTExchangeIEC104*>(e);
            if (!point || !IsIFormat(*point) || !IsStationPoint(point->GetAPType()) || !point->GetAPInterrogation())
                continue;
            // A group interrogation answers only the group's points.
            if (qoi != kCauseStation && point->GetAPInterrogation() != qoi) continue;
            const LONG own = point->GetCommonAddress();
            const bool ownSet = own != static_cast<LONG>(NOT_SET) && own != 0;
            if (ownSet && commonAddress != broadcast && own != commonAddress) continue;
            Queue(*point, static_cast<int>(qoi), ownSet ? own : commonAddress, false, true);
        }
    }
    Queue(request, kCauseActivationTerm, commonAddress, true, true);
}

int CKTRTUSimIEC104::OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange*, int, int, int) {
    if (!message || !m_iec || message->GetErrorFlags() != 0 || message->GetValueCount() < 3) return 1;
    const DWORD control = m_iec->ControlField(*message);
    Act(m_link.OnReceived(control, NowMs()));
    if (iec::FormatOf(control) == iec::ApciFormat::I && m_iec->HasAsdu(*message)) {
        if (auto* request = dynamic_cast<CKTExchangeIEC104*>(exchange)) Answer(*message, *request);
    }
    // STARTDT, an acknowledgement or a request: whatever waits may go now.
    Flush();
    return 1;
}

int CKTRTUSimIEC104::OnOtherFrame(CKTMessage*, CKTExchange* exchange, CKTExchange*, int, int, int) {
    if (!exchange) return 1;
    CQorCriticalSectionLock hold(ExchangeLock());
    if (IsPastEnd(exchange, exchange->GetCurrentElement())) exchange->SetCurrentElement(0);
    return 1;
}

int CKTRTUSimIEC104::OnEvent(int) {
    Act(m_link.OnTick(NowMs()));
    Flush();
    return 1;
}

int CKTRTUSimIEC104::OnSendEvent() {
    Act(m_link.OnTick(NowMs()));
    CKTRTUSim::OnSendEvent();
    Flush();
    return 1;
}

int CKTRTUSimIEC104::TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                                     const ValueList& paramValues, int channel) {
    auto* e = dynamic_cast<CKTExchangeIEC104*>(exchange);
    if (!e || !IsIFormat(*e) || !e->GetUnsolicited())
        return CKTRTUSim::TransmitElement(frameBits, exchange, components, paramValues, channel);
    const LONG own = e->GetCommonAddress();
    const bool ownSet = own != static_cast<LONG>(NOT_SET) && own != 0;
    Queue(*e, kCauseSpontaneous, ownSet || m_commonAddress == static_cast<LONG>(NOT_SET) ? own : m_commonAddress, false,
          false);
    e->SetCurrentElement(0);
    // Nothing went out here: the queue goes out as the link lets it.
    return 0;
}
