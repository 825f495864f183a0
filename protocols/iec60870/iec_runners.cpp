/*
 * Runs both ends of a 104 connection on top of the general runners: a template layer over three
 * master runners, and a controlled station. Each end feeds received control fields and the clock
 * to its m_link, lets Act carry out the reaction, and sends by PrepareSend, Send and OnSent in
 * that order. The master holds an exchange back until data transfer is started and the k window
 * has room. The station puts its ASDUs into m_queue, which Flush empties from the head for as long
 * as the link accepts them.
 */
#include "protocols/iec60870/iec_runners.h"

#include <chrono>

#include "core/message.h"
#include "core/sync.h"
#include "engine/ports/monitor_port_socket.h"
#include "platform/string_table.h"
#include "protocols/iec60870/exchange_iec.h"
#include "protocols/iec60870/iec_link.h"
#include "protocols/iec60870/protocol_iec.h"

namespace {

// The steady clock does not follow changes of the system time, so the deadlines in m_link and
// m_reconnectAt, which are compared with it, cannot jump.
LONGLONG NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

template <class Runner>
CKTIEC104MasterLayer<Runner>::CKTIEC104MasterLayer(CProtocol& protocol, const RunnerArgs& args)
    : Runner(protocol, args), m_iec(dynamic_cast<CProtocolAsynchIEC_104*>(&protocol)) {
    // With another protocol m_iec is null and no application layer exists, which is why later uses
    // of either are tested first.
    if (m_iec) m_ap = std::make_unique<CKTIECAPLayer>(*m_iec);
    // The link's timers and the connection are watched on every tick of the
    // scheduler, through the send event.
    this->SetTickObserver([this](LONGLONG) { this->SignalSend(); });
}

template <class Runner>
void CKTIEC104MasterLayer<Runner>::ReadSettings() {
    Runner::ReadSettings();
    if (!m_iec) return;
    CKTIECDataLink104::Settings s;
    s.k = m_iec->GetMaxTransmit();
    s.w = m_iec->GetMaxReceive();
    // The settings are in seconds and the link counts milliseconds: 15 becomes 15000.
    s.t1Ms = 1000L * m_iec->GetSendTimeout();
    s.t2Ms = 1000L * m_iec->GetAckTimeout();
    s.t3Ms = 1000L * m_iec->GetIdleTimeout();
    s.forceError = m_iec->m_forceError;
    // startRequired stays false here, because this side starts the transfer itself and
    // TransmitElement holds I-format APDUs back by m_dataStarted. Configure replaces the settings
    // only; the counters of a running connection are kept.
    m_link.Configure(s);
    m_bounds = CKTIECAPLayer::ReadBounds(this->m_args.settings);
}

template <class Runner>
void CKTIEC104MasterLayer<Runner>::OnConnectionChange() {
    Runner::OnConnectionChange();
    m_link.Reset();
    // Makes WatchConnection below treat a socket that is already connected as newly opened, so it
    // opens the link and sends STARTDT.
    m_connected = false;
    m_dataStarted = false;
    m_startSent = false;
    // A confirmation still awaited belonged to the old connection; left pending, it would keep the
    // tracked exchange from completing.
    if (m_ap) m_ap->ClearPending();
    m_tracked = nullptr;
    m_trackedLink = nullptr;
    WatchConnection(NowMs());
}

// Follows the state of the socket and returns whether the link's timers may run. It returns true
// without a socket port as well; STARTDT then goes out from TransmitElement when the first
// I-format exchange is due.
template <class Runner>
bool CKTIEC104MasterLayer<Runner>::WatchConnection(LONGLONG nowMs) {
    CKTMonitorPortSocket* socket = nullptr;
    for (CKTMonitorPort* port : {this->GetPortA(), this->GetPortB()})
        if (!socket) socket = dynamic_cast<CKTMonitorPortSocket*>(port);
    if (!socket) return true;
    if (!socket->IsConnected()) {
        // Only the change from connected to not connected clears the link; later ticks while the
        // socket is down just look after the next attempt.
        if (m_connected) {
            m_link.Reset();
            m_connected = false;
            m_dataStarted = false;
            m_startSent = false;
        }
        // The station is connected again at once, then a second after each
        // attempt that did not reach it.
        if (!socket->IsConnecting() && nowMs >= m_reconnectAt) {
            // Set before the attempt, so the pause counts from its start, and an attempt still
            // under way is not doubled because of the test above.
            m_reconnectAt = nowMs + kReconnectMs;
            socket->Connect();
        }
        return false;
    }
    if (!m_connected) {
        m_connected = true;
        // Must come before STARTDT is sent: Open clears the awaited confirmations and t1, which
        // SendControl sets through OnSent.
        m_link.Open(nowMs);
        m_dataStarted = false;
        m_startSent = false;
    }
    // Data transfer is started as soon as the connection is there.
    if (!m_dataStarted && !m_startSent && SendControl(iec::kStartDtAct)) m_startSent = true;
    return true;
}

// Sends an APDU without ASDU and returns 0 when the link refuses it or the send fails. The link
// hears of it only after a successful send, so t1 never waits for the confirmation of an act that
// did not go out.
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
    // The control fields go first, because a reason to close applies after they are sent.
    for (DWORD control : reaction.send) SendControl(control);
    if (reaction.disconnect.IsEmpty()) return;
    auto notice = std::make_unique<CKTMessage>(MK_TEXT);
    notice->SetText(reaction.disconnect);
    notice->SetCode(512);
    this->DeliverMessage(std::move(notice));
    // With both flags down, the next WatchConnection that finds the socket connected sends STARTDT
    // again.
    m_dataStarted = false;
    m_startSent = false;
    this->NotifyOwner();
}

// Puts an exchange back in the queue and records that it waits for the link; OnFrame signals the
// send event once data transfer runs.
template <class Runner>
void CKTIEC104MasterLayer<Runner>::Hold(CKTExchange* exchange) {
    m_waiting = this->QueueExchange(exchange, 0, 1) != 0;
}

// Sends one element, or holds the exchange while the link cannot take an I-format APDU. The order
// matters: the checks come first, then the values are stepped, then the sequence numbers are set,
// and after a successful send the link and the application layer are told.
template <class Runner>
int CKTIEC104MasterLayer<Runner>::TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange,
                                                  ComponentList& components, const ValueList& paramValues,
                                                  int channel) {
    if (!exchange) return 0;
    // Held to the end, since the current element and the tracked pointers change here and
    // CompleteCurrent reads them under the same lock.
    CQorCriticalSectionLock hold(this->ExchangeLock());
    const UINT current = exchange->GetCurrentElement();
    const bool isLink = this->IsLinkElement(exchange, current);
    // The linked exchange with the ASDU of the one being sent.
    auto fill = [&] { iec::FillLinkWork(*this->m_work, *exchange->GetElementPtr(current)->GetLinkPtr(), *exchange); };
    // Filled already here because the control field examined below is that of the work copy.
    if (isLink) fill();
    CKTExchange* target = isLink ? this->m_work.get() : exchange;
    // The work copy starts at its own first element, whatever element of the exchange links to it.
    int index = isLink ? 0 : static_cast<int>(current);
    auto* e = dynamic_cast<CKTExchangeIEC104*>(target);
    const bool iFormat = e && iec::FormatOf(e->GetDL104Control()) == iec::ApciFormat::I;
    if (iFormat) {
        if (!m_dataStarted) {
            // Data transfer first; the exchange waits for STARTDT con.
            if (!m_startSent && SendControl(iec::kStartDtAct)) m_startSent = true;
            Hold(exchange);
            return 0;
        }
        // 0 has its lowest bit clear and so asks for an I-format APDU. The call changes nothing in
        // the link and serves as a test here.
        if (!m_link.PrepareSend(0)) {
            Hold(exchange);  // the k window is full
            return 0;
        }
    }
    // Each transmission carries the next values.
    if (auto* stepped = dynamic_cast<CKTExchangeIEC104*>(exchange); stepped && !this->IsPastEnd(exchange, current)) {
        iec::StepObjectValues(*stepped, m_bounds);
        // The copy made above still has the values from before the step.
        if (isLink) fill();
    }
    // Has a value here, since the window was tested above and nothing in between touches m_link.
    // It is set after the last fill so that the object being sent carries it.
    if (iFormat) e->SetDL104Control(*m_link.PrepareSend(0));
    frameBits.SetByteLength(0);
    const int result = this->Send(frameBits, target, &index, components, paramValues, channel);
    target->SetCurrentElement(static_cast<UINT>(index));
    // After a failed send V(S) stays, and the next I-format APDU takes the same number.
    if (result && iFormat) {
        m_link.OnSent(e->GetDL104Control(), NowMs());
        if (m_ap) {
            // What went out last is what the station answers next.
            const DataVector& values = e->ObjectValues();
            // Bit 80h in the qualifier of the first object marks a select rather than an execute;
            // an APDU without objects counts as no select.
            const bool select = !values.empty() && values[0].HasAttribute2() && (values[0].GetAttribute2() & 0x80);
            m_ap->ClearPending();
            m_ap->OnSent(e->GetAPType(), e->GetCause(), select);
            m_tracked = exchange;
            // IsExchangeComplete can be asked about the exchange or about the one it links to, so
            // both are kept.
            m_trackedLink = isLink ? exchange->GetElementPtr(current)->GetLinkPtr() : nullptr;
        }
    }
    return result;
}

// Passes a received APDU to the link, then to the application layer, then to the base runner. The
// base comes last because its completion check goes through IsExchangeComplete, which asks whether
// an answer is still pending.
template <class Runner>
int CKTIEC104MasterLayer<Runner>::OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element,
                                          int carrier, int cts) {
    // A faulty or too short message goes straight to the base and does not touch the sequence
    // numbers.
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
    // S- and U-format APDUs carry no ASDU, so they concern the link alone and answer no exchange.
    if (iec::FormatOf(control) != iec::ApciFormat::I) return 1;
    bool ended = false;
    if (m_ap && m_iec->HasAsdu(*message)) {
        const int cot = m_iec->CauseOfTransmission(*message);
        // The low six bits are the cause and 40h marks a negative confirmation: 47h is cause 7,
        // negative.
        ended = m_ap->OnReceived(m_iec->AsduTypeId(*message), cot & 0x3F, (cot & 0x40) != 0);
    }
    const int result = Runner::OnFrame(message, exchange, linked, element, carrier, cts);
    // Left until the base has handled the message, as this rewinds the exchange that the message
    // was matched with.
    if (ended) CompleteCurrent(message);
    return result;
}

// Finishes the current exchange when the application layer reports that its answer is complete. It
// does nothing while an exchange is held for the link, or when the current one is not the one sent
// last.
template <class Runner>
void CKTIEC104MasterLayer<Runner>::CompleteCurrent(CKTMessage* message) {
    {
        CQorCriticalSectionLock hold(this->ExchangeLock());
        CKTExchange* current = this->GetCurrent();
        if (!current || m_waiting || current != m_tracked) return;
        if (IsExchangeComplete(message, current, static_cast<int>(current->GetCurrentElement()), current,
                               current->GetElementCount()) != 1)
            return;
        // The linked exchange has its own position and must be rewound too, or its next use would
        // begin where this one stopped.
        if (m_trackedLink) const_cast<CKTExchange*>(m_trackedLink)->SetCurrentElement(0);
        current->SetCurrentElement(0);
        this->ClearBusy();
        this->m_timer.Expire(CQorTimer::kAllSlots);
    }
    // Outside the block, so a thread woken by the signal does not run into the lock.
    this->SignalSend();
}

// Vetoes completion of the tracked exchange while the application layer still expects an answer;
// otherwise the base decides.
template <class Runner>
int CKTIEC104MasterLayer<Runner>::IsExchangeComplete(CKTMessage* message, CKTExchange* exchange1, int element1,
                                                     CKTExchange* exchange2, int element2) {
    const bool tracked = exchange1 && (exchange1 == m_tracked || exchange1 == m_trackedLink);
    if (tracked && m_ap && m_ap->IsPending()) return 0;
    return Runner::IsExchangeComplete(message, exchange1, element1, exchange2, element2);
}

template <class Runner>
int CKTIEC104MasterLayer<Runner>::OnEvent(int timer) {
    // These timers only drive the link's clock and are not passed on to the base.
    if (timer >= 1 && timer <= 3) {
        Act(m_link.OnTick(NowMs()));
        return 1;
    }
    // As the master simulation: a control run reports no progress for a timer event.
    return this->CKTMasterSim::OnEvent(timer);
}

template <class Runner>
int CKTIEC104MasterLayer<Runner>::OnSendEvent() {
    const LONGLONG now = NowMs();
    // While a socket is down the link's timers stand still; the base event runs either way.
    if (WatchConnection(now)) Act(m_link.OnTick(now));
    return Runner::OnSendEvent();
}

// The member bodies are in this source file, so a further runner type needs its own line here to
// link.
template class CKTIEC104MasterLayer<CKTMasterSim>;
template class CKTIEC104MasterLayer<CKTMasterControl>;
template class CKTIEC104MasterLayer<CKTMasterSend>;

// ---- the controlled station ------------------------------------------------------------------

namespace {

bool IsIFormat(const CKTExchangeIEC104& e) { return iec::FormatOf(e.GetDL104Control()) == iec::ApciFormat::I; }

// The element a station's APDU goes out from: its first one towards the master.
int ReplyElement(CKTExchange& e) {
    const int reply = e.FindElementByFlags(0, 1, FALSE);
    // Without such an element the APDU goes out from the first one.
    return reply < 0 ? 0 : reply;
}

}  // namespace

CKTRTUSimIEC104::CKTRTUSimIEC104(CProtocol& protocol, const RunnerArgs& args)
    : CKTRTUSim(protocol, args), m_iec(dynamic_cast<CProtocolAsynchIEC_104*>(&protocol)) {
    if (m_iec) m_ap = std::make_unique<CKTIECAPLayer>(*m_iec);
    SetUnsolicitedFlag(TRUE);
    // The link's timers run on the poll thread's tick, through the send event.
    SetTickObserver([this](LONGLONG) { SignalSend(); });
}

// Stopped here, while the queue, the link and the overrides of this class still exist; in the base
// destructor they would already be gone.
CKTRTUSimIEC104::~CKTRTUSimIEC104() { Stop(); }

void CKTRTUSimIEC104::ReadSettings() {
    CKTRTUSim::ReadSettings();
    // Repeated after the base has read its settings, so the flag is on whatever they hold.
    SetUnsolicitedFlag(TRUE);
    if (!m_iec) return;
    CKTIECDataLink104::Settings s;
    s.k = m_iec->GetMaxTransmit();
    s.w = m_iec->GetMaxReceive();
    s.t1Ms = 1000L * m_iec->GetSendTimeout();
    s.t2Ms = 1000L * m_iec->GetAckTimeout();
    s.t3Ms = 1000L * m_iec->GetIdleTimeout();
    s.forceError = m_iec->m_forceError;
    // The link now refuses I-format APDUs until a STARTDT act arrives, and the queue keeps them
    // meanwhile.
    s.startRequired = true;
    m_link.Configure(s);
    if (m_ap) m_ap->SetStepping(CKTIECAPLayer::ReadBounds(m_args.settings));
}

void CKTRTUSimIEC104::OnConnectionChange() {
    CKTRTUSim::OnConnectionChange();
    // t3 runs from the moment the connection opens.
    m_link.Open(NowMs());
    std::lock_guard<std::mutex> hold(m_queueLock);
    // Answers to requests of the old connection must not go out on the new one.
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
    // The numbers are taken at sending, not at queueing: an APDU queued at V(R) 4 and sent at V(R)
    // 6 acknowledges up to 6.
    apdu.SetDL104Control(*c);
    int index = ReplyElement(apdu);
    const int result = Send(m_transmitBuffer, &apdu, &index, *m_args.components, ValueList(), 1);
    if (result) m_link.OnSent(*c, NowMs());
    return result;
}

// Sends from the head until the queue is empty or an APDU does not go out. A refused one stays in
// front, so the order is kept and the next frame, tick or send event tries it again.
void CKTRTUSimIEC104::Flush() {
    for (;;) {
        CKTExchangeIEC104* apdu = nullptr;
        {
            // Released before the send, so that other users of the queue do not wait for the line.
            std::lock_guard<std::mutex> hold(m_queueLock);
            if (m_queue.empty()) return;
            apdu = m_queue.front().apdu.get();
        }
        // Kept at the head until the link lets it go.
        if (!SendApdu(*apdu)) return;
        std::lock_guard<std::mutex> hold(m_queueLock);
        // The queue may have changed during the send, so the head is removed only if it is still
        // the APDU that went out.
        if (!m_queue.empty() && m_queue.front().apdu.get() == apdu) m_queue.pop_front();
    }
}

void CKTRTUSimIEC104::Queue(const CKTExchangeIEC104& source, int cause, LONG commonAddress, bool received,
                            bool interrogation, const CKTExchange* own) {
    if (!m_ap) return;
    std::unique_ptr<CKTExchangeIEC> reply = m_ap->MakeReply(source, cause, commonAddress, received);
    std::unique_ptr<CKTExchangeIEC104> apdu(dynamic_cast<CKTExchangeIEC104*>(reply.get()));
    if (!apdu) return;
    // The cast pointer already owns the object; if the cast had failed, reply would still own it
    // and delete it.
    reply.release();
    std::lock_guard<std::mutex> hold(m_queueLock);
    // own lets TransmitElement recognise an exchange whose APDU has not gone out yet.
    m_queue.push_back(Queued{std::move(apdu), interrogation, own});
}

void CKTRTUSimIEC104::Answer(CKTMessage& message, CKTExchangeIEC104& request) {
    if (!m_ap) return;
    const int cause = m_iec->CauseOfTransmission(message) & 0x3F;
    const int type = request.GetAPType();
    std::vector<CKTIECAPLayer::Answer> answers;
    {
        CQorCriticalSectionLock hold(ExchangeLock());
        // Made under the exchange lock, which is released before the queue lock is taken, so the
        // two are not nested.
        answers = m_ap->AnswerRequest(message, request, Exchanges());
    }
    if (answers.empty()) return;
    // The address the master used is kept for later spontaneous APDUs; the broadcast address names
    // no single station and is passed over.
    if (m_iec->AsduCommonAddress(message) != m_iec->BroadcastCommonAddress())
        m_commonAddress = m_iec->AsduCommonAddress(message);
    std::lock_guard<std::mutex> hold(m_queueLock);
    if (cause == iec::kCauseActivation && (type == iec::kTypeInterrogation || type == iec::kTypeCounterInterrogation)) {
        // A new interrogation replaces the answers of an earlier one still waiting.
        std::deque<Queued> kept;
        for (Queued& q : m_queue)
            if (!q.interrogation) kept.push_back(std::move(q));
        m_queue.swap(kept);
    }
    for (CKTIECAPLayer::Answer& a : answers) {
        std::unique_ptr<CKTExchangeIEC104> apdu(dynamic_cast<CKTExchangeIEC104*>(a.asdu.get()));
        if (!apdu) continue;
        a.asdu.release();
        m_queue.push_back(Queued{std::move(apdu), a.interrogation});
    }
}

int CKTRTUSimIEC104::OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange*, int, int, int) {
    // Such a message does not reach the link, so V(R) does not count it.
    if (!message || !m_iec || message->GetErrorFlags() != 0 || message->GetValueCount() < 3) return 1;
    const DWORD control = m_iec->ControlField(*message);
    // Comes before the answers are queued: a STARTDT act opens the transfer, and its confirmation
    // is sent ahead of the data that Flush lets go.
    Act(m_link.OnReceived(control, NowMs()));
    if (iec::FormatOf(control) == iec::ApciFormat::I && m_iec->HasAsdu(*message)) {
        // A request no exchange describes, a test command or a read is
        // answered by the station itself.
        std::unique_ptr<CKTExchangeIEC> own;
        if (m_ap) {
            CQorCriticalSectionLock hold(ExchangeLock());
            own = m_ap->AnswerUnknown(*message, Exchanges(), m_iec->StationCommonAddress());
        }
        // The station's own answer takes precedence; the matched exchange answers only when there
        // is none.
        if (auto* apdu = dynamic_cast<CKTExchangeIEC104*>(own.get())) {
            own.release();
            std::lock_guard<std::mutex> hold(m_queueLock);
            m_queue.push_back(Queued{std::unique_ptr<CKTExchangeIEC104>(apdu), false, nullptr});
        } else if (auto* request = dynamic_cast<CKTExchangeIEC104*>(exchange)) {
            Answer(*message, *request);
        }
    }
    // STARTDT, an acknowledgement or a request: whatever waits may go now.
    Flush();
    return 1;
}

int CKTRTUSimIEC104::OnOtherFrame(CKTMessage*, CKTExchange* exchange, CKTExchange*, int, int, int) {
    if (!exchange) return 1;
    CQorCriticalSectionLock hold(ExchangeLock());
    // Rewound so that an exchange that has run to its end can be used again.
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
    // Between tick and flush, so an APDU that the base queues through TransmitElement can go out
    // in the same event.
    CKTRTUSim::OnSendEvent();
    Flush();
    return 1;
}

// Turns a due unsolicited I-format exchange into a queued APDU instead of sending it directly;
// everything else goes the way of the base.
int CKTRTUSimIEC104::TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                                     const ValueList& paramValues, int channel) {
    auto* e = dynamic_cast<CKTExchangeIEC104*>(exchange);
    if (!e || !IsIFormat(*e) || !e->GetUnsolicited())
        return CKTRTUSim::TransmitElement(frameBits, exchange, components, paramValues, channel);
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        for (const Queued& q : m_queue) {
            // One waiting APDU per exchange is the limit; otherwise each period without data
            // transfer would add another.
            if (q.source != e) continue;
            // Still waiting from an earlier period.
            e->SetCurrentElement(0);
            return 0;
        }
    }
    {
        CQorCriticalSectionLock hold(ExchangeLock());
        // After the test above, so a skipped period does not skip a value, and before Queue, which
        // makes the APDU from the stepped exchange.
        iec::StepObjectValues(*e, CKTIECAPLayer::ReadBounds(m_args.settings));
    }
    // Under the station's own common address, never the broadcast one.
    Queue(*e, iec::kCauseSpontaneous,
          CKTIECAPLayer::OwnCommonAddress(*e, m_iec->StationCommonAddress(), m_commonAddress), false, false, e);
    e->SetCurrentElement(0);
    // Nothing went out here: the queue goes out as the link lets it.
    return 0;
}
