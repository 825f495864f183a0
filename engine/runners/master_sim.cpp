#include "engine/runners/master_sim.h"

#include <algorithm>

#include "core/dict.h"
#include "core/keys.h"
#include "core/message.h"
#include "core/sync.h"
#include "engine/ports/monitor_port.h"
#include "platform/string_table.h"

namespace {

constexpr UINT kNameText = 5054;

const CStringTable::Block s_masterStrings{
    {kNameText, "Master Simulation"},
};

}  // namespace

CKTMasterSim::CKTMasterSim(CProtocol& protocol, const RunnerArgs& args)
    : CKTSimRunner(protocol, args, {0, "kx master", "the scheduler thread cannot be started"}) {
    ReadDelays();
}

CKTMasterSim::~CKTMasterSim() { CKTSimRunner::Stop(); }

void CKTMasterSim::ReadDelays() {
    static const CKTDict empty;
    const CKTDict& s = m_args.settings ? *m_args.settings : empty;
    m_interDelay = std::max(0, s.GetOrDefault(CString(keys::inter_delay), 0));
    m_intraDelay = std::max(0, s.GetOrDefault(CString(keys::intra_delay), 0));
    m_responseTimeMs = std::max(0, s.GetOrDefault(CString(keys::resp_time), 2000));
}

void CKTMasterSim::ReadSettings() {
    CKTMonitor::ReadSettings();
    SetPortDirections();
    static const CKTDict empty;
    const CKTDict& s = m_args.settings ? *m_args.settings : empty;
    SetCarrierMode(s.GetInt(CString(keys::rtu)), 0);
    ReadDelays();
}

CString CKTMasterSim::GetName() { return CStringTable::Load(kNameText); }

// ---- start and stop ------------------------------------------------------------------------

void CKTMasterSim::SetPortDirections() {
    SetPortChannel(m_portFlag, 1);
    SetPortOtherChannel(m_portFlag, 0);
}

void CKTMasterSim::PrepareStart() { SetPortDirections(); }

void CKTMasterSim::ClearLists() { ClearPending(); }

void CKTMasterSim::ClearPending() {
    std::lock_guard<std::mutex> hold(m_pendingLock);
    m_pending.clear();
}

BOOL CKTMasterSim::IsPending(const CKTExchange* exchange) const {
    std::lock_guard<std::mutex> hold(m_pendingLock);
    return std::find(m_pending.begin(), m_pending.end(), exchange) != m_pending.end() ? TRUE : FALSE;
}

size_t CKTMasterSim::GetPendingCount() const {
    std::lock_guard<std::mutex> hold(m_pendingLock);
    return m_pending.size();
}

// ---- the scheduler -------------------------------------------------------------------------

int CKTMasterSim::ThreadMain() {
    int noTransmit = 1;
    int dueSeen = 0;
    m_restart = 1;
    while (!m_workerStop) {
        WaitTick();
        if (m_workerStop) break;
        {
            CQorCriticalSectionLock hold(ExchangeLock());
            const int inter = m_interDelay;
            if (m_restart) {
                ClearPending();
                if (HasExchanges()) {
                    for (CKTExchange* exchange : Exchanges()) {
                        exchange->SetCurrentElement(0);
                        if (!exchange->GetTransmit()) continue;
                        noTransmit = 0;
                        exchange->SetDue(FALSE);
                        if (exchange->ResetTimer(TRUE)) {
                            QueueExchange(exchange, inter, 0);
                            SignalSend();
                            dueSeen = 1;
                        }
                    }
                }
                m_restart = 0;
            }
            if (HasExchanges()) {
                for (CKTExchange* exchange : Exchanges()) {
                    if (!exchange->GetTransmit() || !exchange->Tick(kTickMs)) continue;
                    // A due exchange starts at its first element unless the
                    // master is in the middle of it: a late or damaged answer
                    // named after it moves its element while no transaction
                    // of it is under way, and it would never go out again.
                    if (!(IsBusy() && GetCurrent() == exchange) && !IsPending(exchange)) exchange->SetCurrentElement(0);
                    QueueExchange(exchange, inter, 0);
                    SignalSend();
                    dueSeen = 1;
                }
            }
        }
        if (WaitRanOut()) SignalSend();
        if (noTransmit || (!GetCurrent() && dueSeen)) SignalSend();
    }
    return 0;
}

int CKTMasterSim::QueueExchange(CKTExchange* exchange, int delay, int front) {
    if (!exchange) return 0;
    CQorCriticalSectionLock holdExchanges(ExchangeLock());
    const UINT index = exchange->GetCurrentElement();
    if (IsPastEnd(exchange, index)) return 0;
    if (exchange->GetElementPtr(index)->GetFlags() != 0) return 0;
    std::lock_guard<std::mutex> hold(m_pendingLock);
    if (std::find(m_pending.begin(), m_pending.end(), exchange) == m_pending.end()) {
        exchange->SetQueueDelay(delay);
        if (front)
            m_pending.push_front(exchange);
        else
            m_pending.push_back(exchange);
    }
    return 1;
}

// ---- sending -------------------------------------------------------------------------------

int CKTMasterSim::SendNext() {
    CKTExchange* exchange = nullptr;
    LONG delay = 0;
    {
        CQorCriticalSectionLock holdExchanges(ExchangeLock());
        std::lock_guard<std::mutex> hold(m_pendingLock);
        if (m_pending.empty()) return 0;
        exchange = m_pending.front();
        m_pending.pop_front();
        exchange->SetDue(FALSE);
        delay = exchange->GetQueueDelay();
    }
    m_waitEndUs = 0;
    SetCurrent(exchange);
    // The delay is waited out with no lock held: the scheduler keeps
    // ticking, and Stop ends the wait.
    if (!WaitDelay(delay)) return 0;
    return TransmitElement(m_transmitBuffer, exchange, *m_args.components, ValueList(), 0);
}

void CKTMasterSim::SendIfIdle() {
    if (TryBusy() && !SendNext()) ClearBusy();
}

int CKTMasterSim::OnSendEvent() {
    RunOwnerCalls();
    if (WaitRanOut()) RestartCurrent();
    if (!TryBusy()) return 0;
    int result = SendNext();
    if (!result) {
        CKTExchange* next = nullptr;
        {
            CQorCriticalSectionLock hold(ExchangeLock());
            next = GetNextDue();
        }
        if (next && QueueExchange(next, m_interDelay, 0)) result = SendNext();
    }
    // Nothing went out: no response will come to end the busy state.
    if (!result) ClearBusy();
    return result;
}

// ---- responses and time-outs ---------------------------------------------------------------

int CKTMasterSim::IsExchangeComplete(CKTMessage*, CKTExchange* exchange1, int element1, CKTExchange* exchange2,
                                     int element2) {
    if (!exchange1 || !exchange2) return 0;
    return element1 >= exchange1->GetElementCount() || element2 >= exchange2->GetElementCount() ? 1 : 0;
}

void CKTMasterSim::LimitWait(bool good) {
    // The line monitor's response time-out may never come: a frame that
    // names no request ends the protocol's wait without a notice, and each
    // damaged answer starts it again. The request's own limit comes one tick
    // after the response time, so the protocol's time-out, with its notice,
    // normally ends the wait first. A good frame of the exchange (an answer
    // of a long transaction) gives the wait its time again; damaged frames
    // and frames no exchange names never do.
    if (!IsBusy() || (m_waitEndUs != 0 && !good)) return;
    m_waitEndUs = CKTMonitorPort::NowUs() + (static_cast<LONGLONG>(m_responseTimeMs) + kTickMs) * 1000;
}

bool CKTMasterSim::WaitRanOut() const {
    const LONGLONG end = m_waitEndUs;
    return end != 0 && IsBusy() && CKTMonitorPort::NowUs() >= end;
}

int CKTMasterSim::OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange*, int element, int, int) {
    // A damaged frame answers nothing: the wait goes on to the answer or the
    // time-out.
    LimitWait(message && !message->GetErrorFlags() && exchange);
    if (message && message->GetErrorFlags()) return 1;
    HandleResponse(message, exchange, element, FALSE);
    return 1;
}

int CKTMasterSim::OnOtherFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange*, int element, int, int) {
    // The request as it went out (damaged or not) starts the limit of the
    // wait; a damaged one gets no answer and ends with the time-out.
    LimitWait(message && !message->GetErrorFlags() && exchange);
    if (message && message->GetErrorFlags()) return 1;
    HandleResponse(message, exchange, element, TRUE);
    return 1;
}

void CKTMasterSim::HandleResponse(CKTMessage* message, CKTExchange* exchange, int element, BOOL other) {
    if (exchange) {
        CQorCriticalSectionLock hold(ExchangeLock());
        exchange->SetCurrentElement(static_cast<UINT>(std::max(element, 0)));
        CKTExchange* current = GetCurrent();
        if (!(other ? CheckOtherResponse(message, exchange) : CheckResponse(message, exchange))) return;
        if (!(other ? ProcessOtherResponse(message, current, exchange) : ProcessResponse(message, current, exchange)))
            return;
        current = GetCurrent();
        const int after = static_cast<int>(exchange->GetCurrentElement());
        if (!IsPastEnd(exchange, static_cast<UINT>(after))) {
            // The next element of the exchange follows.
            if (QueueExchange(exchange, m_interDelay, 1)) ClearBusy();
        } else {
            bool complete = true;
            if (exchange != current) {
                exchange->SetCurrentElement(0);
                if (!current) {
                    complete = false;
                } else {
                    const UINT at = current->GetCurrentElement();
                    if (IsLinkElement(current, at)) {
                        CKTExchange* linked = current->GetElementPtr(at)->GetLinkPtr();
                        if (IsExchangeComplete(message, linked, static_cast<int>(linked->GetCurrentElement()), exchange,
                                               after) == 1) {
                            // The linked exchange is done: the linking one
                            // goes on with its next element.
                            linked->SetCurrentElement(0);
                            current->SetCurrentElement(at + 1);
                            if (m_timer.Expire(CQorTimer::kAllSlots)) {
                                current->SetCurrentElement(0);
                                ClearBusy();
                            } else if (IsLinkElement(current, at + 1)) {
                                if (QueueExchange(current, m_intraDelay, 1)) ClearBusy();
                            }
                        }
                    }
                }
            }
            current = GetCurrent();
            if (complete && current &&
                IsExchangeComplete(message, current, static_cast<int>(current->GetCurrentElement()), exchange, after) ==
                    1) {
                current->SetCurrentElement(0);
                ClearBusy();
                m_timer.Expire(CQorTimer::kAllSlots);
            }
        }
    }
    SendIfIdle();
}

int CKTMasterSim::OnEvent(int timer) {
    if (timer == -1) return 1;
    CKTMonitor::OnEvent(timer);
    CKTExchange* current = GetCurrent();
    if (ProcessTimeout(timer, current) && ProcessTimer(timer)) RestartCurrent();
    SendIfIdle();
    return 1;
}
