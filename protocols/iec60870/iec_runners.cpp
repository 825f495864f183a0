#include "protocols/iec60870/iec_runners.h"

#include <chrono>

#include "core/message.h"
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
