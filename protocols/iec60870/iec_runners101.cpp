/*
 * Runs both ends of an IEC 870-5-101 style FT1.2 serial link on top of the generic runners. The
 * controlled station answers polls and requests from one queue of ASDUs, and on a balanced link
 * also sends from that queue as primary, one frame at a time. The controlling station lets one
 * primary frame be outstanding, brings the link up with a status request and a reset before user
 * data, and holds exchanges that cannot go yet. Received frames go first to the link state, then
 * to the application layer, and last to the sending routine, so that an answer can release the
 * next frame. The exchange lock guards shared exchanges and the queue lock guards the station's
 * queue; where both are needed, the exchange lock is taken first.
 */
#include "protocols/iec60870/iec_runners101.h"

#include <chrono>

#include "core/keys.h"
#include "core/message.h"
#include "core/sync.h"
#include "protocols/iec60870/iec_link.h"
#include "protocols/iec60870/protocol_iec.h"

namespace {

// Taken from the steady clock, so a change of the system time cannot shorten or stretch a
// time-out. The values are for differences within this process, not for dates.
LONGLONG NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The element an ASDU goes out from: its first one of the direction.
int FirstElement(CKTExchange& e, int direction) {
    // A negative result means that no element has the direction; element 0 is used then, so the
    // caller gets an index in every case.
    const int at = e.FindElementByFlags(0, direction, FALSE);
    return at < 0 ? 0 : at;
}

// The runner's settings win over the protocol's options, and the fallback stands where neither has
// the key: with 0 in the options and 1 in the settings the result is 1.
int ReadInt(const RunnerArgs& args, std::string_view key, int fallback) {
    int value = fallback;
    if (args.protocolOptions) value = args.protocolOptions->GetOrDefault(CString(key), value);
    if (args.settings) value = args.settings->GetOrDefault(CString(key), value);
    return value;
}

// Unlike ReadInt this looks at the runner's settings alone. Zero and negative values become 1000
// ms, since a time-out of 0 would make a frame overdue the moment it was sent.
int ResponseTime(const RunnerArgs& args) {
    int ms = 1000;
    if (args.settings) ms = args.settings->GetOrDefault(CString(keys::resp_time), ms);
    return ms > 0 ? ms : 1000;
}

// The two ends must disagree on the direction bit, so the same protocol setting gives opposite
// values for the station and for the master.
CKTIECDataLink::Settings LinkSettings(const CProtocolAsynchIEC& p, const RunnerArgs& args, bool station) {
    CKTIECDataLink::Settings s;
    s.balanced = p.IsBalanced();
    // The controlling station sends direction_ab, the controlled station the other value.
    s.directionAb = station ? !p.GetDirectionAB() : p.GetDirectionAB();
    s.shortAck = ReadInt(args, "short_ack", 0) != 0;
    s.forceError = ReadInt(args, keys::force_error, 0);
    return s;
}

// Tells answers from requests. The single character has no control octet and is tested first; for
// the framed formats the PRM bit decides, clear meaning that the sender acts as secondary. Other
// start octets are no answer.
bool IsSecondaryAnswer(const CKTMessage& message, const CProtocolAsynchIEC& p) {
    const int start = CProtocolAsynchIEC_FT12::IECStartOctet(message);
    if (start == iec::kSingleAck) return true;
    return (start == iec::kStartFixed || start == iec::kStartVariable) && !(p.LinkControl(message) & iec::kCtlPrm);
}

}  // namespace

// ---- the primary side of a balanced station --------------------------------------------------

void CKTIECPrimaryLink::Configure(const CKTIECDataLink::Settings& settings, int responseMs) {
    m_link.Configure(settings);
    m_responseMs = responseMs;
}

// Puts the link back to the point where a reset has to be sent before data. The counting in m_link
// is not touched here; m_link hears of the new start in OnAnswer, once the reset is acknowledged.
void CKTIECPrimaryLink::Restart() {
    m_reset = false;
    m_waiting = false;
    m_step = Step::None;
    m_repeats = 0;
}

// Starts the wait for an answer. Call it after the frame was handed over successfully, since
// m_waiting keeps PumpPrimary from sending anything more until an answer comes or the time runs
// out.
void CKTIECPrimaryLink::OnSent(Step step, LONGLONG nowMs) {
    if (!m_waiting || m_step != step) m_repeats = 0;
    m_step = step;
    m_waiting = true;
    m_sentAt = nowMs;
}

// Matches an answer to the frame that waits and returns the step it completed. None means that
// nothing was completed: no frame was waiting, or the answer was not a positive acknowledgement.
// The caller frees its ASDU on Data alone, so a refused one is kept for sending again.
CKTIECPrimaryLink::Step CKTIECPrimaryLink::OnAnswer(BYTE control, bool single) {
    if (!m_waiting) return Step::None;
    // The single character stands for a positive acknowledgement, which is function 0 in a framed
    // answer.
    const int function = single ? 0 : (control & iec::kCtlFunction);
    const Step step = m_step;
    m_waiting = false;
    m_repeats = 0;
    if (function != 0) {
        // NACK or busy: the frame goes again (a reset starts the link over).
        if (step == Step::Data) m_link.OnAnswer(single ? 0 : control, 3);
        m_reset = false;
        return Step::None;
    }
    if (step == Step::Reset) {
        // The second argument is the function that was answered, 0 for the reset and 3 for user
        // data, so that m_link can keep its frame count in step.
        m_link.OnAnswer(0, 0);
        m_reset = true;
    } else if (step == Step::Data) {
        m_link.OnAnswer(0, 3);
    }
    return step;
}

bool CKTIECPrimaryLink::IsOverdue(LONGLONG nowMs) {
    if (!m_waiting || nowMs - m_sentAt < m_responseMs) return false;
    if (++m_repeats > kRepeats) {
        Restart();
        return false;
    }
    // Clearing the wait leaves the way open if the repetition cannot be handed over: the next
    // PumpPrimary then sends the same reset or the same m_inFlight on its ordinary path.
    m_waiting = false;
    return true;
}

// ---- the controlled station ------------------------------------------------------------------

CKTRTUSimIEC::CKTRTUSimIEC(CProtocol& protocol, const RunnerArgs& args)
    : CKTRTUSim(protocol, args), m_iec(dynamic_cast<CProtocolAsynchIEC*>(&protocol)) {
    // With another kind of protocol m_iec is null and m_ap stays empty; the methods below test for
    // both before they use them.
    if (m_iec) m_ap = std::make_unique<CKTIECAPLayer>(*m_iec);
    SetUnsolicitedFlag(TRUE);
    // A balanced station repeats its frames on the poll thread's tick.
    SetTickObserver([this](LONGLONG) {
        if (m_settings.balanced) SignalSend();
    });
}

// Stopped here, while this class's members still exist. The base destructor runs after they are
// destroyed, and the tick observer set in the constructor reads m_settings.
CKTRTUSimIEC::~CKTRTUSimIEC() { Stop(); }

void CKTRTUSimIEC::ReadSettings() {
    CKTRTUSim::ReadSettings();
    SetUnsolicitedFlag(TRUE);
    if (!m_iec) return;
    m_settings = LinkSettings(*m_iec, m_args, true);
    m_shortAckClass = ReadInt(m_args, "short_ack_class", 0) != 0;
    if (m_ap) m_ap->SetStepping(CKTIECAPLayer::ReadBounds(m_args.settings));
    m_responseMs = ResponseTime(m_args);
    // Stations met earlier on this connection take the new settings here; those met later get them
    // in StationOf.
    for (auto& [address, station] : m_stations) station.link.Configure(m_settings);
    CKTIECDataLink::Settings primary = m_settings;
    // Forced errors are meant for the answers of the secondary side, so the station's own primary
    // frames are built without them.
    primary.forceError = 0;
    m_primary.Configure(primary, m_responseMs);
}

// Both ends start counting afresh on a new connection, so the link state of the stations and of
// the primary side goes, and with it the ASDU in flight. The queue and m_lastAddress stay: data
// not yet sent survives, and a balanced station can begin with its reset without hearing a request
// first.
void CKTRTUSimIEC::OnConnectionChange() {
    CKTRTUSim::OnConnectionChange();
    m_stations.clear();
    m_primary.Restart();
    m_inFlight.reset();
}

// Compares the class exactly, so entries of class 0, which go out on a request of either class,
// are not counted under 1 or 2.
size_t CKTRTUSimIEC::Waiting(int dataClass) const {
    std::lock_guard<std::mutex> hold(m_queueLock);
    return static_cast<size_t>(std::count_if(m_queue.begin(), m_queue.end(),
                                             [&](const Queued& q) { return q.dataClass == dataClass; }));
}

// Creates the link state at the first frame for an address. Each address has its own, because the
// frame count bit and the answer kept for repetition belong to one station.
CKTRTUSimIEC::Station& CKTRTUSimIEC::StationOf(LONG address) {
    auto [it, added] = m_stations.try_emplace(address);
    if (added) it->second.link.Configure(m_settings);
    return it->second;
}

// Decides whether an answer announces class 1 data. An entry without a link address counts for
// every station; confirmations queued as class 0 do not count, as a class 2 request fetches them
// too.
bool CKTRTUSimIEC::Class1Waiting(LONG address) const {
    std::lock_guard<std::mutex> hold(m_queueLock);
    for (const Queued& q : m_queue)
        if (q.dataClass == 1 && (q.linkAddress == NOT_SET || q.linkAddress == address)) return true;
    return false;
}

void CKTRTUSimIEC::QueueClassData(std::unique_ptr<CKTExchangeIEC> asdu, int dataClass, LONG linkAddress,
                                  bool interrogation, const CKTExchange* source) {
    if (!asdu) return;
    // Classes 0 and 2 are kept and every other value becomes 1, so a point with an unexpected
    // class 3 is still fetched by a class 1 request.
    Queued q{nullptr, linkAddress, interrogation, source, dataClass == 2 ? 2 : dataClass == 0 ? 0 : 1, false};
    // Has to be read before the ASDU is moved into the entry. TakeNext uses the flag to keep a
    // termination behind the answers it ends.
    q.termination = interrogation && asdu->GetCause() == iec::kCauseActivationTerm;
    q.asdu = std::move(asdu);
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_queue.push_back(std::move(q));
}

// Looks in the queue alone. An ASDU already taken as m_inFlight does not count, so its point can
// be queued again with a newer value while the older one awaits its acknowledgement.
bool CKTRTUSimIEC::IsWaiting(const CKTExchange* source) const {
    std::lock_guard<std::mutex> hold(m_queueLock);
    for (const Queued& q : m_queue)
        if (q.source == source) return true;
    return false;
}

// Removes waiting answers and their terminations together, since both are queued with the
// interrogation flag. Confirmations and spontaneous data stay in their order.
void CKTRTUSimIEC::DropInterrogationAnswers() {
    std::lock_guard<std::mutex> hold(m_queueLock);
    std::deque<Queued> kept;
    for (Queued& q : m_queue)
        if (!q.interrogation) kept.push_back(std::move(q));
    m_queue.swap(kept);
}

// Removes and returns the first entry that fits the address and the class, or null. Class 0 takes
// whatever comes first, which suits a balanced link without polls. Where classes share data, a
// second pass accepts the other class after the first found nothing.
std::unique_ptr<CKTExchangeIEC> CKTRTUSimIEC::TakeNext(int dataClass, LONG address) {
    std::lock_guard<std::mutex> hold(m_queueLock);
    const bool share = ClassesShareData();
    for (int pass = 0; pass < (share ? 2 : 1); ++pass) {
        bool answersBefore = false;  // interrogation answers queued earlier, still waiting
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (it->linkAddress != NOT_SET && it->linkAddress != address) continue;
            // A termination has class 0 and would fit a request of either class. With a class 2
            // answer queued before it, a class 1 request must not get the termination first:
            // without sharing it gets nothing, the class 2 request takes the answer, and the
            // request after that the termination.
            const bool blocked = it->termination && answersBefore;
            if (it->interrogation && !it->termination) answersBefore = true;
            bool fits = dataClass == 0 || it->dataClass == 0 || it->dataClass == dataClass;
            if (pass == 1) fits = true;  // the other class's data, where classes share
            if (!fits || blocked) continue;
            std::unique_ptr<CKTExchangeIEC> asdu = std::move(it->asdu);
            m_queue.erase(it);
            return asdu;
        }
    }
    return nullptr;
}

// Turns one request into queued ASDUs; nothing is sent here. Call it with the exchange lock held,
// as it reads the exchanges. A linkAddress of NOT_SET, from a broadcast, leaves the answers to
// whichever station is polled first.
void CKTRTUSimIEC::AnswerRequest(const CKTMessage& message, CKTExchangeIEC& request, LONG linkAddress) {
    if (!m_ap) return;
    // The low six bits are the cause; the two above carry the negative and test marks. 0x86, an
    // activation with the test mark, gives 6.
    const int cause = m_iec->CauseOfTransmission(message) & 0x3F;
    const int type = request.GetAPType();
    std::vector<CKTIECAPLayer::Answer> answers = m_ap->AnswerRequest(message, request, Exchanges());
    if (answers.empty()) return;
    // The broadcast address is not remembered, because spontaneous data later goes out under the
    // remembered one and has to name a single station.
    if (m_iec->AsduCommonAddress(message) != m_iec->BroadcastCommonAddress())
        m_lastCommonAddress = m_iec->AsduCommonAddress(message);
    // A new interrogation replaces the answers of an earlier one still waiting.
    if (cause == iec::kCauseActivation && (type == iec::kTypeInterrogation || type == iec::kTypeCounterInterrogation))
        DropInterrogationAnswers();
    // Comes after the dropping above, which would otherwise remove the new answers as well.
    const bool interrogation = type == iec::kTypeInterrogation || type == iec::kTypeCounterInterrogation;
    for (CKTIECAPLayer::Answer& a : answers) {
        // A point of another station (its own link address) is not this one's answer.
        const LONG own = a.asdu->GetValueAt(iec::kLinkAddressValue);
        if (a.interrogation && own != NOT_SET && linkAddress != NOT_SET && own != linkAddress) continue;
        // Confirmations and terminations answer a request of either class;
        // an interrogation's termination follows its answers.
        const bool termination = interrogation && a.asdu->GetCause() == iec::kCauseActivationTerm;
        QueueClassData(std::move(a.asdu), a.interrogation ? a.dataClass : 0, linkAddress,
                       a.interrogation || termination);
    }
}

int CKTRTUSimIEC::SendFrame(CKTExchangeIEC& frame, LONG address) {
    ValueList values(iec::kExchangeValues, NOT_SET);
    values[iec::kLinkAddressValue] = address < 0 ? NOT_SET : address;
    // A frame with an ASDU starts at its first element of the sending direction; fixed frames and
    // the single character have just element 0.
    int index = frame.GetDLFrame() == iec::kStartVariable ? FirstElement(frame, 1) : 0;
    return Send(m_transmitBuffer, &frame, &index, *m_args.components, values, 1);
}

// Sends an answer without user data, such as an acknowledgement or the link status. The class 1
// indication is set first, because the start octet and the control octet are both derived from the
// link's state.
int CKTRTUSimIEC::SendSecondary(Station& station, int function, LONG address) {
    station.link.SetClass1Waiting(Class1Waiting(address));
    const int start = station.link.SecondaryStart(function);
    CKTExchangeIEC frame(start, station.link.SecondaryControl(function), address, 0);
    frame.SetName(start == iec::kSingleAck ? "E5" : "Link");
    // Kept before sending, so that a repeated request gets this very frame again, even with newer
    // data in the queue by then.
    station.lastAnswer = std::make_unique<CKTExchangeIEC>(frame);
    station.link.RememberAnswer({1});
    return SendFrame(frame, address);
}

// Function 10 asks for class 1 and the other one, 11, for class 2. The ASDU leaves the queue here,
// so if this answer is lost it exists only in lastAnswer until the station sends something else.
void CKTRTUSimIEC::AnswerClassRequest(Station& station, int function, LONG address) {
    std::unique_ptr<CKTExchangeIEC> asdu = TakeNext(function == 10 ? 1 : 2, address);
    if (!asdu) {
        if (ShortAckForNoData()) {
            // The single character has no control octet, so this answer cannot announce waiting
            // class 1 data as the framed "no data" answer can.
            CKTExchangeIEC e5(iec::kSingleAck, 0, address, 0);
            station.lastAnswer = std::make_unique<CKTExchangeIEC>(e5);
            station.link.RememberAnswer({1});
            SendFrame(e5, address);
        } else {
            SendSecondary(station, 9, address);  // no data
        }
        return;
    }
    // Evaluated after the ASDU was taken: with one class 1 entry queued, its own answer no longer
    // announces more.
    station.link.SetClass1Waiting(Class1Waiting(address));
    asdu->SetDLFunction(station.link.SecondaryControl(8));
    station.lastAnswer = std::make_unique<CKTExchangeIEC>(*asdu);
    station.link.RememberAnswer({1});
    SendFrame(*asdu, address);
}

// Takes a received frame through the station in a fixed order: link check, ASDU, link answer, then
// the station's own frame. Frames with errors are dropped without an answer, which leaves it to
// the other end to repeat them.
int CKTRTUSimIEC::OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange*, int, int, int) {
    if (!message || !m_iec || message->GetErrorFlags() != 0 || message->GetValueCount() < 1) return 1;
    const int start = CProtocolAsynchIEC_FT12::IECStartOctet(*message);
    if (IsSecondaryAnswer(*message, *m_iec)) {
        // Balanced: the controlling station answers the station's own frame.
        if (m_settings.balanced) {
            const bool single = start == iec::kSingleAck;
            const auto step = m_primary.OnAnswer(single ? 0 : static_cast<BYTE>(m_iec->LinkControl(*message)), single);
            // The ASDU is given up only at its acknowledgement; after a refusal it stays and
            // PumpPrimary sends it again.
            if (step == CKTIECPrimaryLink::Step::Data) m_inFlight.reset();
            PumpPrimary();
        }
        return 1;
    }
    if (start != iec::kStartFixed && start != iec::kStartVariable) return 1;
    const BYTE control = static_cast<BYTE>(m_iec->LinkControl(*message));
    const bool broadcast = m_iec->IsBroadcast(*message);
    LONG address = m_iec->DecodedLinkAddress(*message);
    if (address < 0) address = 0;
    // Broadcasts get a key of their own, -2, so that their control octets do not disturb the frame
    // count of an addressed station.
    Station& station = StationOf(broadcast ? -2 : address);
    const CKTIECDataLink::Answer answer = station.link.OnPrimary(control);
    if (answer == CKTIECDataLink::Answer::Repeat) {
        // The answer was lost: the same frame again, the request not acted on twice.
        if (station.lastAnswer) SendFrame(*station.lastAnswer, address);
        return 1;
    }
    if (!broadcast) {
        m_lastAddress = address;
        // The controlling station reset the link: a balanced station resets
        // its own link too, unless its own reset still awaits its answer (a
        // second one before it would leave the first unanswered).
        const bool resetting = m_primary.IsWaiting() && !m_primary.IsReset();
        if (((control & iec::kCtlFunction) == 0 || (control & iec::kCtlFunction) == 7) && !resetting) {
            m_primary.Restart();
            m_inFlight.reset();
        }
    }
    const int function = control & iec::kCtlFunction;
    // Functions 3 and 4 bring user data, with and without an acknowledgement. The answers are
    // queued before the link answer below goes out, so its class 1 indication already covers them.
    if (m_iec->HasAsdu(*message) && (function == 3 || function == 4)) {
        // The queue lock is taken inside this one by the queueing calls. Keep that order; taking
        // them the other way round elsewhere could deadlock.
        CQorCriticalSectionLock hold(ExchangeLock());
        // A request no exchange describes, a test command or a read is
        // answered by the station itself; a broadcast gets no refusal.
        std::unique_ptr<CKTExchangeIEC> own;
        if (m_ap && !broadcast && !m_iec->IsIec103())
            own = m_ap->AnswerUnknown(*message, Exchanges(), m_iec->StationCommonAddress());
        if (own)
            QueueClassData(std::move(own), 0, address, false);
        else if (auto* request = dynamic_cast<CKTExchangeIEC*>(exchange))
            AnswerRequest(*message, *request, broadcast ? NOT_SET : address);
    }
    // Several stations would answer a broadcast at once and collide, so it gets no link answer,
    // though its ASDU was handled above.
    if (!broadcast) {
        switch (answer) {
        case CKTIECDataLink::Answer::Ack: SendSecondary(station, 0, address); break;
        case CKTIECDataLink::Answer::StatusOfLink: SendSecondary(station, 11, address); break;
        case CKTIECDataLink::Answer::ClassData: AnswerClassRequest(station, function, address); break;
        default: break;
        }
    }
    PumpPrimary();
    return 1;
}

// An exchange that has been sent to its end is set back to its first element, ready for its next
// period.
int CKTRTUSimIEC::OnOtherFrame(CKTMessage*, CKTExchange* exchange, CKTExchange*, int, int, int) {
    if (!exchange) return 1;
    CQorCriticalSectionLock hold(ExchangeLock());
    if (IsPastEnd(exchange, exchange->GetCurrentElement())) exchange->SetCurrentElement(0);
    return 1;
}

// Sends at most one frame of the station's own per call: an overdue one again, else the reset,
// else data. It does nothing until an addressed request has told the station its link address, and
// nothing while an answer is awaited, so it can be called freely after any event.
void CKTRTUSimIEC::PumpPrimary() {
    if (!m_settings.balanced || m_lastAddress == NOT_SET) return;
    const LONGLONG now = NowMs();
    if (m_primary.IsOverdue(now)) {
        // No answer: the same frame again with the same FCB.
        if (!m_primary.IsReset()) {
            CKTExchangeIEC reset(iec::kStartFixed, m_primary.Control(0), m_lastAddress, 0);
            if (SendFrame(reset, m_lastAddress)) m_primary.OnSent(CKTIECPrimaryLink::Step::Reset, now);
        } else if (m_inFlight && SendFrame(*m_inFlight, m_lastAddress)) {
            m_primary.OnSent(CKTIECPrimaryLink::Step::Data, now);
        }
        return;
    }
    if (m_primary.IsWaiting()) return;
    if (!m_primary.IsReset()) {
        CKTExchangeIEC reset(iec::kStartFixed, m_primary.Control(0), m_lastAddress, 0);
        reset.SetName("Reset");
        if (SendFrame(reset, m_lastAddress)) m_primary.OnSent(CKTIECPrimaryLink::Step::Reset, now);
        return;
    }
    if (!m_inFlight) {
        m_inFlight = TakeNext(0, m_lastAddress);
        if (!m_inFlight) return;
        // The control octet is set once, when the ASDU is taken. A repetition must carry the same
        // frame count bit, or the other end would take it for new data.
        m_inFlight->SetDLFunction(m_primary.Control(3));
    }
    if (SendFrame(*m_inFlight, m_lastAddress)) m_primary.OnSent(CKTIECPrimaryLink::Step::Data, now);
}

int CKTRTUSimIEC::OnEvent(int) {
    PumpPrimary();
    return 1;
}

int CKTRTUSimIEC::OnSendEvent() {
    CKTRTUSim::OnSendEvent();
    PumpPrimary();
    return 1;
}

// Turns a due unsolicited exchange into a queued ASDU; other frames go out through the base class
// at once.
int CKTRTUSimIEC::TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                                  const ValueList& paramValues, int channel) {
    auto* e = dynamic_cast<CKTExchangeIEC*>(exchange);
    if (!e || !m_ap || e->GetDLFrame() != iec::kStartVariable || !e->GetUnsolicited())
        return CKTRTUSim::TransmitElement(frameBits, exchange, components, paramValues, channel);
    std::unique_ptr<CKTExchangeIEC> asdu;
    // While the earlier value still waits, the point is neither stepped nor queued again, so a
    // slow poll does not pile up copies. Rewinding lets the next period try again.
    if (IsWaiting(e)) {
        CQorCriticalSectionLock hold(ExchangeLock());
        e->SetCurrentElement(0);
        return 0;
    }
    {
        CQorCriticalSectionLock hold(ExchangeLock());
        // Stepped before the ASDU is built from the point, so the queued data carries the new
        // value.
        StepOwnData(*e);
        // Under the station's own common address, never the broadcast one.
        asdu = m_ap->MakeReply(*e, SpontaneousCause(*e),
                               CKTIECAPLayer::OwnCommonAddress(*e, m_iec->StationCommonAddress(), m_lastCommonAddress),
                               false);
        if (asdu) asdu->ReceivedObjectAddresses().clear();
        e->SetCurrentElement(0);
    }
    const LONG own = e->GetValueAt(iec::kLinkAddressValue);
    // Class 2 has to be set explicitly; a point with another class is sent as class 1. The
    // exchange is passed as source so that IsWaiting finds it.
    QueueClassData(std::move(asdu), e->GetAPClass() == 2 ? 2 : 1, own, false, e);
    PumpPrimary();
    // Nothing went out here: the data waits for the controlling station's poll.
    return 0;
}

int CKTRTUSimIEC::SpontaneousCause(const CKTExchangeIEC& point) const { return iec::SpontaneousCause(point); }

void CKTRTUSimIEC::StepOwnData(CKTExchangeIEC& point) {
    iec::StepObjectValues(point, CKTIECAPLayer::ReadBounds(m_args.settings));
}

// ---- the controlling station -----------------------------------------------------------------

template <class Runner>
CKTIEC101MasterLayer<Runner>::CKTIEC101MasterLayer(CProtocol& protocol, const RunnerArgs& args)
    : Runner(protocol, args),
      m_iec(dynamic_cast<CProtocolAsynchIEC*>(&protocol)),
      m_ap(*dynamic_cast<CProtocolAsynchIEC*>(&protocol)) {}

template <class Runner>
void CKTIEC101MasterLayer<Runner>::ReadSettings() {
    Runner::ReadSettings();
    if (!m_iec) return;
    m_settings = LinkSettings(*m_iec, this->m_args, false);
    m_link.Configure(m_settings);
    CKTIECDataLink::Settings secondary = m_settings;
    // This link only acknowledges the other station's frames on a balanced line; forced errors
    // stay with the master's own frames in m_link.
    secondary.forceError = 0;
    m_secondary.Configure(secondary);
    m_classScanMs = ReadInt(this->m_args, "class_scan_period", 1000);
    m_responseMs = ResponseTime(this->m_args);
}

// Nothing is known of the station on a new connection, so the next user data is preceded by the
// status request and the reset again. An answer to a frame of the old connection finds nothing
// outstanding and is ignored.
template <class Runner>
void CKTIEC101MasterLayer<Runner>::OnConnectionChange() {
    Runner::OnConnectionChange();
    m_statusAsked = false;
    m_linkReset = false;
    m_outstanding = -1;
    m_ap.ClearPending();
}

// Sends m_out and notes it as outstanding if it was handed over. index comes back as Send left it,
// while m_outIndex keeps the starting element, so a repetition sends the frame from the same
// place.
template <class Runner>
int CKTIEC101MasterLayer<Runner>::SendPrimary(int function, CQorBitArray& bits, ComponentList& components, int& index) {
    // The time-out runs from the handing over, so that it has passed when
    // the response timer that Send starts runs out.
    const LONGLONG at = NowMs();
    index = m_outIndex;
    bits.SetByteLength(0);
    const int result = this->Send(bits, m_out.get(), &index, components, m_outValues, m_outChannel);
    if (result) {
        m_outstanding = function;
        m_sentAt = at;
    }
    return result;
}

// Builds and sends a frame without ASDU. Nothing may be outstanding when it is called, because it
// replaces m_out, the frame kept for repetition.
template <class Runner>
int CKTIEC101MasterLayer<Runner>::SendLinkFrame(int function, LONG address) {
    m_out = std::make_unique<CKTExchangeIEC>(iec::kStartFixed, m_link.PrimaryControl(function), address, 0);
    m_out->SetName("Link");
    m_outValues.assign(iec::kExchangeValues, NOT_SET);
    m_outValues[iec::kLinkAddressValue] = address;
    m_outIndex = 0;
    m_outChannel = 0;
    m_repeats = 0;
    return SendPrimary(function);
}

// Puts the exchange back on the pending list. m_waiting tells CompleteCurrent that the current
// exchange has not gone out yet, and Release that the sender has to be woken.
template <class Runner>
void CKTIEC101MasterLayer<Runner>::Hold(CKTExchange* exchange) {
    m_waiting = this->QueueExchange(exchange, 0, 1) != 0;
}

// Wakes the sender once the link is free. While a frame is outstanding the exchange would merely
// be held again.
template <class Runner>
void CKTIEC101MasterLayer<Runner>::Release() {
    if (m_outstanding >= 0 || !m_waiting) return;
    m_waiting = false;
    this->SignalSend();
}

// Primary frames pass through the link procedures and may be held, with 0 returned; others go out
// unchanged. A held exchange keeps its current element, so the later attempt starts from the same
// place.
template <class Runner>
int CKTIEC101MasterLayer<Runner>::TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange,
                                                  ComponentList& components, const ValueList& paramValues,
                                                  int channel) {
    if (!exchange || !m_iec) return Runner::TransmitElement(frameBits, exchange, components, paramValues, channel);
    CQorCriticalSectionLock hold(this->ExchangeLock());
    int index = static_cast<int>(exchange->GetCurrentElement());
    CKTExchange* target = exchange;
    // A link element stands for another exchange. Its contents are filled into m_work, which is
    // sent from element 0 in place of the outer exchange.
    if (this->IsLinkElement(exchange, static_cast<UINT>(index))) {
        iec::FillLinkWork(*this->m_work, *exchange->GetElementPtr(static_cast<UINT>(index))->GetLinkPtr(), *exchange);
        index = 0;
        target = this->m_work.get();
    }
    auto* e = dynamic_cast<CKTExchangeIEC*>(target);
    const bool primary = e && e->GetDLFrame() != iec::kSingleAck && (e->GetDLFunction() & iec::kCtlPrm);
    if (!primary) {
        frameBits.SetByteLength(0);
        const int result = this->Send(frameBits, target, &index, components, paramValues, channel);
        target->SetCurrentElement(static_cast<UINT>(index));
        return result;
    }
    // Just the function is taken from the exchange: a control octet of 0x73 gives 3. The frame
    // count bits are set from the link's state further down.
    const int function = e->GetDLFunction() & iec::kCtlFunction;
    const LONG address = e->GetValueAt(iec::kLinkAddressValue);
    m_address = address;
    if (m_outstanding >= 0) {
        // One primary frame at a time: the exchange waits for the answer.
        Hold(exchange);
        return 0;
    }
    // The reset functions and the status request may go out on a link that is not reset yet, since
    // they are what brings it up.
    const bool linkFrame = function == 0 || function == 7 || function == 9;
    if (!linkFrame && !m_linkReset) {
        // The link first: its status, then its reset.
        SendLinkFrame(m_statusAsked ? 0 : 9, address);
        m_statusAsked = true;
        Hold(exchange);
        return 0;
    }
    // A copy is kept because a repetition has to be unchanged, while the exchange itself may be
    // altered before the time-out.
    std::unique_ptr<CKTExchange> clone = m_iec->CloneExchange(*e);
    m_out.reset(dynamic_cast<CKTExchangeIEC*>(clone.release()));
    m_out->SetDLFunction(m_link.PrimaryControl(function));
    m_outValues = paramValues;
    m_outIndex = index;
    m_outChannel = channel;
    m_repeats = 0;
    const int result = SendPrimary(function, frameBits, components, index);
    target->SetCurrentElement(static_cast<UINT>(index));
    if (!result) return 0;
    if (e->GetDLFrame() == iec::kStartVariable && e->GetAPType() != 0) {
        const DataVector& values = e->ObjectValues();
        // The top bit of the first object's second attribute marks a select; the application layer
        // needs it to know whether a confirmation alone ends the command.
        const bool select = !values.empty() && values[0].HasAttribute2() && (values[0].GetAttribute2() & 0x80);
        m_ap.OnSent(e->GetAPType(), e->GetCause(), select);
        if (m_ap.IsPending()) m_pollsLeft = 10;
    }
    return result;
}

// Fetches the rest of an activation on an unbalanced link, where the station cannot speak unasked.
// Every valid frame received allows one more poll. Ten without an ASDU end it and leave the rest
// to the periodic poll; an ASDU sets the count back to ten.
template <class Runner>
void CKTIEC101MasterLayer<Runner>::PollForPending() {
    if (m_settings.balanced || !m_ap.IsPending() || m_outstanding >= 0 || m_pollsLeft <= 0) return;
    --m_pollsLeft;
    SendLinkFrame(m_link.NextClassRequest(), m_address);
}

// For a frame that matched no exchange, which the generic runner cannot relate to the current one.
// A held exchange is left alone: it has not been sent, so nothing received can answer it.
template <class Runner>
void CKTIEC101MasterLayer<Runner>::CompleteCurrent(CKTMessage* message) {
    CQorCriticalSectionLock hold(this->ExchangeLock());
    CKTExchange* current = this->GetCurrent();
    if (!current || m_waiting) return;
    if (IsExchangeComplete(message, current, static_cast<int>(current->GetCurrentElement()), current,
                           current->GetElementCount()) != 1)
        return;
    current->SetCurrentElement(0);
    this->ClearBusy();
    this->m_timer.Expire(CQorTimer::kAllSlots);
}

template <class Runner>
int CKTIEC101MasterLayer<Runner>::OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element,
                                          int carrier, int cts) {
    if (!message || !m_iec || message->GetErrorFlags() != 0 || message->GetValueCount() < 1)
        return Runner::OnFrame(message, exchange, linked, element, carrier, cts);
    const int start = CProtocolAsynchIEC_FT12::IECStartOctet(*message);
    const bool single = start == iec::kSingleAck;
    const BYTE control = single ? 0 : static_cast<BYTE>(m_iec->LinkControl(*message));
    if (IsSecondaryAnswer(*message, *m_iec)) {
        // An answer that cannot be the outstanding frame's came late for an
        // earlier frame that was given up: taken for this one's it would set
        // every later answer one frame off.
        if (m_outstanding >= 0 && CKTIECDataLink::IsAnswerTo(m_outstanding, single, control)) {
            const int answered = m_outstanding;
            // Cleared before the branches below, as SendLinkFrame sets it again for the reset it
            // sends.
            m_outstanding = -1;
            m_link.OnAnswer(control, answered);
            const int function = control & iec::kCtlFunction;
            if (answered == 9 && function == 11) {
                SendLinkFrame(0, m_address);  // the link's status known: its reset
            } else if ((answered == 0 || answered == 7) && function == 0) {
                m_linkReset = true;
            } else if (answered == 9 || answered == 0 || answered == 7) {
                // The status request or the reset was answered, but not as expected, so the next
                // attempt begins with the status request again.
                m_statusAsked = false;
            }
        }
    } else if (m_settings.balanced && (start == iec::kStartFixed || start == iec::kStartVariable)) {
        // The other station's own frame: answered as its secondary station.
        const CKTIECDataLink::Answer answer = m_secondary.OnPrimary(control);
        const int function = answer == CKTIECDataLink::Answer::StatusOfLink ? 11 : 0;
        if (answer != CKTIECDataLink::Answer::None && answer != CKTIECDataLink::Answer::ClassData) {
            CKTExchangeIEC ack(m_secondary.SecondaryStart(function), m_secondary.SecondaryControl(function),
                               m_iec->DecodedLinkAddress(*message) < 0 ? NOT_SET : m_iec->DecodedLinkAddress(*message),
                               0);
            ack.SetName("Link");
            int index = 0;
            ValueList values(iec::kExchangeValues, NOT_SET);
            values[iec::kLinkAddressValue] = ack.GetValueAt(iec::kLinkAddressValue);
            this->Send(this->m_transmitBuffer, &ack, &index, *this->m_args.components, values, 0);
        }
        // The acknowledgement went out again, but the ASDU was handled the first time and must not
        // be counted twice.
        if (answer == CKTIECDataLink::Answer::Repeat) return 1;
    }
    if (m_iec->HasAsdu(*message)) {
        const int cot = m_iec->CauseOfTransmission(*message);
        // A cause octet of 0x47 is passed on as cause 7 with the negative mark. This comes before
        // PollForPending, so that no poll follows an ASDU that ended the activation.
        m_ap.OnReceived(m_iec->AsduTypeId(*message), cot & 0x3F, (cot & 0x40) != 0);
        m_pollsLeft = 10;
    }
    PollForPending();
    const int result = Runner::OnFrame(message, exchange, linked, element, carrier, cts);
    if (!exchange) CompleteCurrent(message);
    Release();
    return result;
}

// True when the outstanding frame is given up, false while it is still in time or has just been
// repeated. Frames without FCV are given up at the first time-out. A repetition that cannot be
// sent is given up as well.
template <class Runner>
bool CKTIEC101MasterLayer<Runner>::ExpireOutstanding() {
    if (m_outstanding < 0 || NowMs() - m_sentAt < m_responseMs) return false;
    const int function = m_outstanding;
    // A frame with FCV goes again unchanged: the station may have taken it
    // and lost only its answer, and a new frame with the same FCB would be
    // taken for a repetition and not acted on.
    if (CKTIECDataLink::CarriesFcv(function) && m_out && m_repeats < CKTIECPrimaryLink::kRepeats) {
        ++m_repeats;
        if (SendPrimary(function)) return false;
    }
    m_outstanding = -1;
    // No answer: the exchange goes on, and the link starts again from its
    // status; after a frame with FCV its reset makes both ends start the
    // count again.
    if (function == 0 || function == 7 || function == 9) m_statusAsked = false;
    if (CKTIECDataLink::CarriesFcv(function)) {
        m_statusAsked = false;
        m_linkReset = false;
    }
    return true;
}

// The call names CKTMasterSim, so an override in the control or transmit runner is passed over.
// The time-out is checked afterwards, and a held exchange is released if the frame was given up.
template <class Runner>
int CKTIEC101MasterLayer<Runner>::OnEvent(int timer) {
    // As the master simulation: a control run reports no progress for a timer event.
    const int result = this->CKTMasterSim::OnEvent(timer);
    if (ExpireOutstanding()) Release();
    return result;
}

template <class Runner>
int CKTIEC101MasterLayer<Runner>::OnSendEvent() {
    // No signal is needed here, unlike in Release: the send pass that follows can take the held
    // exchange itself.
    if (ExpireOutstanding()) m_waiting = false;
    return Runner::OnSendEvent();
}

// Supplies the periodic class poll of an unbalanced link, addressed to the station that was sent
// to last. A class_scan_period of 0 or less switches it off.
template <class Runner>
CKTExchange* CKTIEC101MasterLayer<Runner>::GetNextDue() {
    if (m_settings.balanced || m_classScanMs <= 0 || !m_iec) return nullptr;
    const LONGLONG now = NowMs();
    if (now - m_lastPoll < m_classScanMs) return nullptr;
    // The poll held for the link goes first; it is the exchange in progress
    // once sent, so the one poll is kept and refilled, never replaced.
    if (m_classPoll && this->IsPending(m_classPoll.get())) return nullptr;
    m_lastPoll = now;
    const CKTExchangeIEC poll(iec::kStartFixed,
                              static_cast<BYTE>(iec::kCtlPrm | iec::kCtlFcv | m_link.NextClassRequest()), m_address, 0);
    if (m_classPoll)
        m_classPoll->Assign(poll);
    else
        m_classPoll = std::make_unique<CKTExchangeIEC>(poll);
    m_classPoll->SetCurrentElement(0);
    m_classPoll->SetName(m_link.NextClassRequest() == 10 ? "Class 1 Poll" : "Class 2 Poll");
    CKTExchangeElement& first = *m_classPoll->GetElementPtr(0);
    first.SetFlags(DIRC_TO_RTU);
    return m_classPoll.get();
}

// Judges by cause rather than by matched elements. On an unbalanced link an activation (6) is not
// ended by a bare acknowledgement or by data with cause 20, but by the confirmation (7); what
// follows that is fetched by PollForPending.
template <class Runner>
int CKTIEC101MasterLayer<Runner>::IsExchangeComplete(CKTMessage* message, CKTExchange* exchange1, int element1,
                                                     CKTExchange* exchange2, int element2) {
    if (!exchange1 || !exchange2) return 0;
    auto* e = dynamic_cast<CKTExchangeIEC*>(exchange1);
    if (!e || !message || !m_iec) return Runner::IsExchangeComplete(message, exchange1, element1, exchange2, element2);
    const int cause = e->GetCause();
    // Link frames and polls carry no request of the application layer, so an answer of the link is
    // enough; on a balanced link the next valid frame will do.
    if (e->GetDLFrame() != iec::kStartVariable || e->GetAPType() == 0 || cause == 0)
        return IsSecondaryAnswer(*message, *m_iec) || m_settings.balanced ? 1 : 0;
    if (cause == iec::kCauseRequest || cause == iec::kCauseActivation || cause == iec::kCauseDeactivation) {
        if (!m_iec->HasAsdu(*message)) return m_settings.balanced ? 1 : 0;
        // A negative confirmation ends the exchange at once, whatever its cause.
        if (m_iec->CauseOfTransmission(*message) & 0x40) return 1;
        const int received = m_iec->CauseOfTransmission(*message) & 0x3F;
        return received == iec::kCauseRequest || received == iec::kCauseActivationCon ||
                       received == iec::kCauseDeactivationCon || received == iec::kCauseActivationTerm
                   ? 1
                   : 0;
    }
    return 1;
}

// The member templates are defined in this source file, so each runner has to be instantiated
// here; another Runner type without such a line would fail to link.
template class CKTIEC101MasterLayer<CKTMasterSim>;
template class CKTIEC101MasterLayer<CKTMasterControl>;
template class CKTIEC101MasterLayer<CKTMasterSend>;
