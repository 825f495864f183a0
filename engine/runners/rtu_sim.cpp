/*
 * Answers requests and sends due exchanges from two threads: the poll thread ticks the exchanges
 * and queues what is due, and the monitor callbacks take entries off the two lists and transmit
 * them. A request goes from OnFrame through HandleRequest, which queues its answer, to
 * SendQueuedReply once TryBusy has claimed the line. The claim is given back when nothing was sent
 * or when the current exchange is complete. Where the exchange lock and m_listLock are both
 * needed, the exchange lock comes first; the opposite order could deadlock the two threads.
 */
#include "engine/runners/rtu_sim.h"

#include <algorithm>

#include "core/dict.h"
#include "core/keys.h"
#include "core/message.h"
#include "core/sync.h"
#include "engine/monitor/run_state.h"
#include "platform/string_table.h"

namespace {

constexpr UINT kNameText = 5055;

const CStringTable::Block s_rtuStrings{
    {kNameText, "RTU Simulation"},
};

void Remove(std::deque<CKTExchange*>& list, const CKTExchange* exchange) {
    list.erase(std::remove(list.begin(), list.end(), exchange), list.end());
}

// An exchange asked twice has two entries here; both go, with their parameter values.
void Remove(std::deque<CKTRTUSim::QueuedReply>& list, const CKTExchange* exchange) {
    std::erase_if(list, [exchange](const CKTRTUSim::QueuedReply& r) { return r.exchange == exchange; });
}

}  // namespace

CKTRTUSim::CKTRTUSim(CProtocol& protocol, const RunnerArgs& args)
    : CKTSimRunner(protocol, args, {1, "kx rtu poll", "the poll thread cannot be started"}) {
    if (m_args.settings) m_unsolicited = m_args.settings->GetBoolDefault(CString(keys::unsolicited), FALSE);
}

// Stop must run while this class is still whole: it joins the thread that runs ThreadMain and
// calls the ClearLists override. In the base destructor the lists would be gone already.
CKTRTUSim::~CKTRTUSim() { CKTSimRunner::Stop(); }

void CKTRTUSim::ReadSettings() {
    static const CKTDict empty;
    const CKTDict& s = m_args.settings ? *m_args.settings : empty;
    // The present value serves as the default, so a missing key leaves the flag as it was.
    m_unsolicited = s.GetBoolDefault(CString(keys::unsolicited), m_unsolicited.load());
    CKTMonitor::ReadSettings();
    SetPortChannel(m_portFlag, 0);
    SetPortOtherChannel(m_portFlag, 1);
    SetCarrierMode(s.GetInt(CString(keys::rtu)), 0);
}

CString CKTRTUSim::GetName() { return CStringTable::Load(kNameText); }

// ---- emptying and reading the lists --------------------------------------------------------

void CKTRTUSim::ClearLists() {
    std::lock_guard<std::mutex> hold(m_listLock);
    m_replies.clear();
    m_unsolicitedList.clear();
}

// Returns a copy, so the caller can walk it without the lock. An exchange with two waiting answers
// appears twice.
std::vector<CKTExchange*> CKTRTUSim::GetReplyList() const {
    std::lock_guard<std::mutex> hold(m_listLock);
    std::vector<CKTExchange*> out;
    for (const QueuedReply& r : m_replies) out.push_back(r.exchange);
    return out;
}

void CKTRTUSim::DropReplies(const CKTExchange* exchange) {
    std::lock_guard<std::mutex> hold(m_listLock);
    Remove(m_replies, exchange);
}

std::vector<CKTExchange*> CKTRTUSim::GetUnsolicitedList() const {
    std::lock_guard<std::mutex> hold(m_listLock);
    return {m_unsolicitedList.begin(), m_unsolicitedList.end()};
}

// ---- the poll thread -----------------------------------------------------------------------

int CKTRTUSim::ThreadMain() {
    // Stays set until a pass finds exchanges, so the reset below also happens when the list is
    // still empty at the start.
    m_restart = 1;
    while (!m_workerStop) {
        WaitTick();
        // WaitTick also returns early on a stop, and no further tick may run then.
        if (m_workerStop) break;
        OnPollTick();
        // Held for the rest of the pass. QueueUnsolicited takes it again on the same thread, so
        // this lock has to be re-entrant.
        CQorCriticalSectionLock hold(ExchangeLock());
        if (!HasExchanges()) continue;
        if (m_restart) {
            {
                // Released before the loop, because QueueUnsolicited locks the same std::mutex,
                // which cannot be taken twice by one thread.
                std::lock_guard<std::mutex> holdList(m_listLock);
                m_unsolicitedList.clear();
            }
            for (CKTExchange* exchange : Exchanges()) {
                exchange->SetCurrentElement(0);
                if (!exchange->GetTransmit()) continue;
                exchange->SetDue(FALSE);
                // A nonzero ResetTimer queues the exchange at once. If the loop below queues it
                // again in the same pass, the list still holds one entry.
                if (exchange->ResetTimer(TRUE) && m_unsolicited) {
                    QueueUnsolicited(exchange);
                    SignalSend();
                }
            }
            m_restart = 0;
        }
        for (CKTExchange* exchange : Exchanges()) {
            // Tick comes before the m_unsolicited test, so the periods keep running while
            // unsolicited sending is off. It gets the nominal tick, not the measured time.
            if (!exchange->GetTransmit() || !exchange->Tick(kTickMs) || !m_unsolicited) continue;
            QueueUnsolicited(exchange);
            SignalSend();
        }
    }
    return 0;
}

// ---- the lists -----------------------------------------------------------------------------

BOOL CKTRTUSim::MoveToReplyPart(CKTExchange* exchange) {
    if (IsPastEnd(exchange, exchange->GetCurrentElement())) return FALSE;
    const int reply = exchange->FindElementByFlags(static_cast<int>(exchange->GetCurrentElement()), 1, FALSE);
    // With flags 0, 0, 1 and current element 0 the exchange moves to 2. With flags 0, 0 the search
    // result is negative and the position becomes the count, 2, which HandleRequest sees as past
    // the end.
    exchange->SetCurrentElement(static_cast<UINT>(reply < 0 ? exchange->GetElementCount() : reply));
    // Nothing to answer with: the request part must not go out as a reply.
    return reply < 0 ? FALSE : TRUE;
}

void CKTRTUSim::QueueReply(CKTMessage* message, CKTExchange* exchange, CKTExchange*) {
    if (!exchange) return;
    // The reply is built from the request it answers, whatever comes
    // between: its parameter values are taken now.
    ValueList values =
        message ? message->GetParamValues() : CKTRunState::Shared().GetLastFrameParameters(m_args.exchanges);
    AppendReply(exchange, std::move(values));
}

void CKTRTUSim::AppendReply(CKTExchange* exchange, ValueList values) {
    CQorCriticalSectionLock holdExchanges(ExchangeLock());
    if (!MoveToReplyPart(exchange)) return;
    std::lock_guard<std::mutex> hold(m_listLock);
    // The answer now carries this exchange out; a leftover unsolicited entry would send it a
    // second time.
    Remove(m_unsolicitedList, exchange);
    exchange->SetUnsolicited(0);
    // Each request gets its own answer, in the order they came, even when
    // the same exchange is asked again before the first answer went out.
    if (m_replies.size() >= kMaxQueuedReplies) m_replies.pop_front();
    // The element is stored beside the pointer because the exchange has only one position, which a
    // later request can move before this entry is sent.
    m_replies.push_back({exchange, exchange->GetCurrentElement(), std::move(values)});
}

void CKTRTUSim::QueueUnsolicited(CKTExchange* exchange) {
    if (!exchange) return;
    CQorCriticalSectionLock holdExchanges(ExchangeLock());
    if (!MoveToReplyPart(exchange)) return;
    std::lock_guard<std::mutex> hold(m_listLock);
    // Removing first keeps one entry per exchange: A, B, C becomes B, C, A when A is queued again.
    Remove(m_unsolicitedList, exchange);
    exchange->SetUnsolicited(1);
    m_unsolicitedList.push_back(exchange);
}

int CKTRTUSim::SendFront(std::deque<CKTExchange*>& list, const ValueList& values, BOOL clearDue) {
    CKTExchange* exchange = nullptr;
    {
        CQorCriticalSectionLock holdExchanges(ExchangeLock());
        std::lock_guard<std::mutex> hold(m_listLock);
        if (list.empty()) return 0;
        exchange = list.front();
        // The entry leaves the list before the send, so a failed transmission is not repeated.
        // Both locks end with this block, and the list can be filled while the frame goes out.
        list.pop_front();
        if (clearDue) exchange->SetDue(FALSE);
    }
    // Set before the send, so the handlers of the resulting frame find this exchange through
    // GetCurrent.
    SetCurrent(exchange);
    return TransmitElement(m_transmitBuffer, exchange, *m_args.components, values, 1);
}

int CKTRTUSim::SendQueuedReply(CKTMessage*, CKTExchange*) {
    // The entry is moved into a local, so its values outlive the list entry once the locks are
    // released.
    QueuedReply reply;
    {
        CQorCriticalSectionLock holdExchanges(ExchangeLock());
        std::lock_guard<std::mutex> hold(m_listLock);
        if (m_replies.empty()) return 0;
        reply = std::move(m_replies.front());
        m_replies.pop_front();
        // Another request of the same exchange may have moved it meanwhile.
        reply.exchange->SetCurrentElement(reply.element);
    }
    SetCurrent(reply.exchange);
    return TransmitElement(m_transmitBuffer, reply.exchange, *m_args.components, reply.values, 1);
}

int CKTRTUSim::SendQueuedUnsolicited() {
    // No request belongs to these, so the last frame's values are read at sending time, not at
    // queueing time.
    return SendFront(m_unsolicitedList, CKTRunState::Shared().GetLastFrameParameters(m_args.exchanges), TRUE);
}

// ---- requests and time-outs ----------------------------------------------------------------

int CKTRTUSim::IsExchangeComplete(CKTMessage*, CKTExchange* exchange1, int element1, CKTExchange* exchange2,
                                  int element2) {
    if (!exchange1 || !exchange2 || exchange1 != GetCurrent()) return 0;
    // Indices start at 0: with two elements, 1 is the last one and 2 means complete. One of the
    // two exchanges being at its end is enough.
    return element1 >= exchange1->GetElementCount() || element2 >= exchange2->GetElementCount() ? 1 : 0;
}

BOOL CKTRTUSim::HandleRequest(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element,
                              BOOL other) {
    CQorCriticalSectionLock hold(ExchangeLock());
    // A negative element index is taken as the start of the exchange.
    exchange->SetCurrentElement(static_cast<UINT>(std::max(element, 0)));
    // Only the master's requests are answered. The base QueueReply also moves the exchange to its
    // reply element, which the hooks and the position read below then see.
    if (!other) QueueReply(message, exchange, linked);
    CKTExchange* current = GetCurrent();
    if (!(other ? ProcessOtherRequest(message, current, exchange) : ProcessRequest(message, current, exchange)))
        return FALSE;
    // Read between the two hooks: a move made by the first one counts, a move made by the second
    // does not.
    const int after = static_cast<int>(exchange->GetCurrentElement());
    if (!(other ? CheckOtherRequest(message, exchange) : CheckRequest(message, exchange))) return FALSE;
    current = GetCurrent();
    if (current &&
        IsExchangeComplete(message, current, static_cast<int>(current->GetCurrentElement()), exchange, after) == 1) {
        // The transaction is over: the current exchange goes back to its start and the line is
        // free for the next send.
        current->SetCurrentElement(0);
        ClearBusy();
    }
    // Read again, because ClearBusy sets the current exchange to null when it ends a busy state.
    current = GetCurrent();
    // A finished exchange other than the current one is rewound, including one that
    // MoveToReplyPart put at its end for lack of a reply element. If the current exchange stands
    // on a link element, that step is done and it moves on.
    if (IsPastEnd(exchange, static_cast<UINT>(after)) && exchange != current) {
        exchange->SetCurrentElement(0);
        if (current && IsLinkElement(current, current->GetCurrentElement()))
            current->SetCurrentElement(current->GetCurrentElement() + 1);
    }
    return TRUE;
}

int CKTRTUSim::OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int, int) {
    if (message && message->GetErrorFlags()) return 1;
    if (!exchange) return 0;
    if (!HandleRequest(message, exchange, linked, element, FALSE)) return 1;
    // When the line is busy the answer stays queued; OnOtherFrame sends it after the transmission
    // in progress completes.
    if (!TryBusy()) return 1;
    CKTExchange* reply = nullptr;
    {
        CQorCriticalSectionLock hold(ExchangeLock());
        reply = FindReply(message, exchange);
    }
    if (!reply) {
        // Requested answers go before unsolicited exchanges, and a reply built by the family comes
        // last.
        if (SendQueuedReply(message, exchange)) return 1;
        if (SendQueuedUnsolicited()) return 1;
        if (!m_replyWithoutMatch) {
            ClearBusy();
            return 1;
        }
        message = nullptr;
        exchange = nullptr;
    }
    if (!SendReply(reply, message, exchange)) ClearBusy();
    return 1;
}

int CKTRTUSim::OnOtherFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int, int) {
    if (message && message->GetErrorFlags()) {
        CQorCriticalSectionLock hold(ExchangeLock());
        CKTExchange* current = GetCurrent();
        // A faulty frame of the RTU's own ends the busy state only if it would have completed the
        // current exchange.
        if (current && IsExchangeComplete(message, current, static_cast<int>(current->GetCurrentElement()), exchange,
                                          element) == 1)
            RestartCurrent();
        return 1;
    }
    if (exchange && !HandleRequest(message, exchange, linked, element, TRUE)) return 1;
    // HandleRequest has freed the line if this frame completed the current exchange, so the next
    // waiting answer can start here. This is how several queued answers go out one after another.
    SendQueuedOrIdle(TRUE);
    return 1;
}

void CKTRTUSim::SendQueuedOrIdle(BOOL replies) {
    // The claim comes before any list is touched, so nothing is taken off a list while another
    // send is under way.
    if (!TryBusy()) return;
    if (replies && SendQueuedReply(nullptr, nullptr)) return;
    if (SendQueuedUnsolicited()) return;
    if (m_replyWithoutMatch && SendReply(nullptr, nullptr, nullptr)) return;
    ClearBusy();
}

int CKTRTUSim::OnEvent(int timer) {
    CKTExchange* current = GetCurrent();
    // Both hooks must return nonzero for a restart, and ProcessTimer is not asked when
    // ProcessTimeout returns 0. With the default hooks every timer event rewinds the current
    // exchange and frees the line.
    if (ProcessTimeout(timer, current) && ProcessTimer(timer)) RestartCurrent();
    SendQueuedOrIdle(FALSE);
    return 1;
}

int CKTRTUSim::OnSendEvent() {
    // Owner calls run even when the line is busy; a queued unsolicited exchange then waits for a
    // later event.
    RunOwnerCalls();
    if (TryBusy() && !SendQueuedUnsolicited()) ClearBusy();
    return 1;
}
