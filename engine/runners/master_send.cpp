/*
 * Feeds exchanges from a send list to the monitor thread, one at a time and cycle by cycle.
 * ThreadMain copies the due exchanges of m_sendList into m_cycle, moves the front one to the
 * inherited pending list when the runner is idle, and after a stop sends those kept in m_final.
 * StartSend fills the list and starts the run, while StartSendList just fills it. The lists hold
 * plain pointers, so an exchange must stay alive as long as it is listed.
 */
#include "engine/runners/master_send.h"

#include <chrono>
#include <thread>

#include "core/dict.h"
#include "core/keys.h"
#include "core/sync.h"
#include "engine/ports/monitor_port.h"
#include "platform/string_table.h"

namespace {

constexpr UINT kNameText = 5056;

const CStringTable::Block s_sendStrings{
    {kNameText, "Transmit Message"},
};

}  // namespace

CKTMasterSend::CKTMasterSend(CProtocol& protocol, const RunnerArgs& args) : CKTMasterSim(protocol, args) {}

CKTMasterSend::~CKTMasterSend() { CKTSimRunner::Stop(); }

CString CKTMasterSend::GetName() { return CStringTable::Load(kNameText); }

void CKTMasterSend::ReadSettings() {
    if (m_args.settings) m_carrierMode = m_args.settings->GetInt(CString(keys::rtu));
    CKTMasterSim::ReadSettings();
}

int CKTMasterSend::StartSend(int channelFlag, const CString& portName, int connectionPort, CKTExchange* exchange,
                             int once) {
    {
        std::lock_guard<std::recursive_mutex> hold(m_sendLock);
        CQorCriticalSectionLock holdExchanges(ExchangeLock());
        m_once = once ? 1 : 0;
        m_list = 0;
        m_period = exchange ? exchange->GetPeriod() : 0;
        // Zero is less than one tick, so the first cycle is due on the worker's first pass.
        m_countdown = 0;
        m_sendList.clear();
        if (exchange) {
            exchange->SetCurrentElement(0);
            m_sendList.push_back(exchange);
        }
    }
    // Both locks are released by now, so the worker can take the send lock as soon as it runs.
    return StartSimulation(channelFlag, portName, connectionPort);
}

int CKTMasterSend::StartSendList(int, const CString&, int, const std::vector<CKTExchange*>& exchanges, int period) {
    std::lock_guard<std::recursive_mutex> hold(m_sendLock);
    CQorCriticalSectionLock holdExchanges(ExchangeLock());
    m_countdown = 0;
    m_period = period;
    m_list = 1;
    m_once = period == 0 ? 1 : 0;
    m_sendList.clear();
    for (CKTExchange* exchange : exchanges) {
        if (!exchange) continue;
        exchange->SetCurrentElement(0);
        m_sendList.push_back(exchange);
    }
    return 1;
}

int CKTMasterSend::Notify(CKTExchange* exchange) {
    std::lock_guard<std::recursive_mutex> hold(m_sendLock);
    // Goes straight to the pending list, outside the cycle: m_sentCycle stays as it was.
    QueueExchange(exchange, m_interDelay, 0);
    SignalSend();
    return 1;
}

int CKTMasterSend::ClearQueue(int alsoSendList) {
    std::lock_guard<std::recursive_mutex> hold(m_sendLock);
    // An exchange already moved to the pending list still goes out, and the final list is kept.
    m_cycle.clear();
    if (alsoSendList) m_sendList.clear();
    return 1;
}

CKTExchange* CKTMasterSend::GetCurrentExchange() {
    std::lock_guard<std::recursive_mutex> hold(m_sendLock);
    return m_cycle.empty() ? nullptr : m_cycle.front();
}

int CKTMasterSend::OnEvent(int timer) {
    if (timer != -1) {
        std::lock_guard<std::recursive_mutex> hold(m_sendLock);
        // If the request came from cycle 3 and cycle 4 was built meanwhile, the numbers differ and
        // cycle 4 is kept.
        if (m_sentCycle == m_cycleNumber) m_cycle.clear();
    }
    return CKTMasterSim::OnEvent(timer);
}

void CKTMasterSend::ClearLists() {
    CKTMasterSim::ClearLists();
    std::lock_guard<std::recursive_mutex> hold(m_sendLock);
    m_sendList.clear();
    m_cycle.clear();
    m_final.clear();
}

int CKTMasterSend::ReplyWaitMs() const {
    if (m_connectionPort != 0) return kNetworkReplyWaitMs;
    // The default response time of 2000 ms gives 4000 ms, which ThreadMain counts as 40 idle
    // ticks.
    return 2 * GetResponseTime();
}

int CKTMasterSend::ThreadMain() {
    constexpr int kTick = static_cast<int>(kTickMs);
    const int replyWait = ReplyWaitMs();
    int waited = 0;
    int sent = 0;
    int firstCycle = 1;
    for (;;) {
        WaitTick();
        std::lock_guard<std::recursive_mutex> hold(m_sendLock);
        // The send list survives a restart, so its next cycle counts as a first one and includes
        // the period 0 exchanges again.
        if (m_restart) {
            m_cycle.clear();
            m_countdown = 0;
            waited = 0;
            sent = 0;
            firstCycle = 1;
            m_restart = 0;
        }
        if (m_workerStop) {
            // The run stops: the final exchanges go out one a tick while the
            // monitor thread still runs.
            m_sendList.clear();
            m_cycle.clear();
            // An answer may still be outstanding; unless the busy state is cleared, OnSendEvent
            // would refuse to send the final exchange.
            ClearBusy();
            // Leaving the loop also releases the send lock, so the wait after it holds no lock.
            if (m_final.empty()) break;
            CKTExchange* last = m_final.front();
            m_final.pop_front();
            QueueExchange(last, m_interDelay, 0);
            SignalSend();
            continue;
        }
        if (m_cycle.empty()) {
            // The period counts down just on ticks that find the cycle empty, so time spent
            // working through a cycle is not part of it. A period of 50 ms is below one tick: a
            // new cycle is then built on the next tick with an empty one.
            if (m_countdown < kTick) {
                m_countdown = m_period;
                if (!m_sendList.empty()) {
                    CQorCriticalSectionLock holdExchanges(ExchangeLock());
                    // Refilled from the whole list for each cycle, so a final exchange is not
                    // collected twice.
                    m_final.clear();
                    for (CKTExchange* exchange : m_sendList) {
                        exchange->SetCurrentElement(0);
                        if (exchange->GetPeriod() == -1)
                            m_final.push_back(exchange);
                        else if (firstCycle || exchange->GetPeriod() != 0)
                            m_cycle.push_back(exchange);
                    }
                    firstCycle = 0;
                    // With the list emptied no second cycle can be built; the final exchanges are
                    // already held in m_final.
                    if (m_once) {
                        m_sendList.clear();
                        waited = 0;
                    }
                    if (!m_cycle.empty()) {
                        sent = 1;
                        ++m_cycleNumber;
                    }
                }
            } else {
                m_countdown -= kTick;
            }
        }
        // At most one exchange leaves the cycle per tick, and none while an answer is awaited.
        if (!m_cycle.empty() && !IsBusy()) {
            CKTExchange* next = m_cycle.front();
            m_cycle.pop_front();
            m_sentCycle = m_cycleNumber;
            QueueExchange(next, m_interDelay, 0);
            SignalSend();
        }
        if (sent && m_cycle.empty() && !IsBusy() && GetPendingCount() == 0) {
            bool awaiting = false;
            if (m_once) {
                waited += kTick;
                // Without an expected reply the stop is requested on the first idle tick. With a
                // network port, waited reaches 400 on the fourth idle tick and ends the wait.
                const bool replyComes = (m_carrierMode == CM_SWITCHED && m_sendOption) || m_connectionPort != 0;
                awaiting = waited < replyWait && replyComes;
            }
            // A repeated StartSend has both flags at 0 and does not ask to stop here. Clearing
            // sent keeps the request from being repeated on the next tick.
            if (!awaiting && (m_list || m_once)) {
                m_once = 0;
                sent = 0;
                CallOwnerOnMonitorThread([this] { RequestStop(); });
            }
        }
        if (m_list && !m_once && m_cycle.empty() && !IsBusy()) CallOwnerOnMonitorThread([this] { NotifyDone(); });
    }
    // The monitor thread stops after this one: give it the time to take the
    // last final exchange off the pending list, so a loaded machine does not
    // lose it.
    for (int i = 0; i < 200 && GetPendingCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}
