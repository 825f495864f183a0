/*
 * Sorts due exchanges into numbered queues and lets a poll swap its matched exchange for a waiting
 * one before the base class queues the reply. The poll thread fills the queues through
 * QueueUnsolicited, and QueueReply empties them through TakeQueued on the answering side. The base
 * unsolicited list is bypassed.
 */
#include "engine/runners/rtu_sim_polled.h"

#include <algorithm>

#include "core/message.h"
#include "core/sync.h"

CKTRTUSimPolled::CKTRTUSimPolled(CProtocol& protocol, const RunnerArgs& args, int queueCount)
    : CKTRTUSim(protocol, args), m_queues(static_cast<size_t>(std::max(queueCount, 0))) {
    SetUnsolicitedFlag(TRUE);
}

// Stops the thread while m_queues and the QueueUnsolicited override still exist.
CKTRTUSimPolled::~CKTRTUSimPolled() { CKTSimRunner::Stop(); }

void CKTRTUSimPolled::ReadSettings() {
    CKTRTUSim::ReadSettings();
    // The base call may have switched the flag off, and the poll thread would then queue nothing.
    SetUnsolicitedFlag(TRUE);
}

void CKTRTUSimPolled::QueueUnsolicited(CKTExchange* exchange) {
    if (!exchange) return;
    const int queue = QueueOf(*exchange);
    if (queue < 0 || queue >= GetQueueCount()) return;
    std::lock_guard<std::mutex> hold(m_listLock);
    std::deque<CKTExchange*>& list = m_queues[static_cast<size_t>(queue)];
    // An exchange already waiting keeps its place: A, B stays A, B when A comes due again, whereas
    // the base list would move A to the end.
    if (std::find(list.begin(), list.end(), exchange) == list.end()) list.push_back(exchange);
}

CKTExchange* CKTRTUSimPolled::TakeQueued(const std::vector<int>& order) {
    CKTExchange* taken = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_listLock);
        for (int queue : order) {
            if (queue < 0 || queue >= GetQueueCount()) continue;
            std::deque<CKTExchange*>& list = m_queues[static_cast<size_t>(queue)];
            if (list.empty()) continue;
            taken = list.front();
            list.pop_front();
            break;
        }
    }
    if (taken) {
        // Taken only after the list lock is released, since other paths lock the exchanges first
        // and the list second.
        CQorCriticalSectionLock holdExchanges(ExchangeLock());
        taken->SetCurrentElement(0);
        taken->SetDue(FALSE);
    }
    return taken;
}

void CKTRTUSimPolled::QueueReply(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked) {
    if (message && exchange && message->GetErrorFlags() == 0) {
        const std::vector<int> order = PollOrder(*message, *exchange);
        if (!order.empty())
            if (CKTExchange* queued = TakeQueued(order)) exchange = queued;
    }
    CKTRTUSim::QueueReply(message, exchange, linked);
}

std::vector<CKTExchange*> CKTRTUSimPolled::GetQueue(int i) const {
    std::lock_guard<std::mutex> hold(m_listLock);
    if (i < 0 || i >= GetQueueCount()) return {};
    return {m_queues[static_cast<size_t>(i)].begin(), m_queues[static_cast<size_t>(i)].end()};
}

void CKTRTUSimPolled::ClearLists() {
    // The base call locks m_listLock itself, so it has to finish before the lock is taken here.
    CKTRTUSim::ClearLists();
    std::lock_guard<std::mutex> hold(m_listLock);
    for (std::deque<CKTExchange*>& list : m_queues) list.clear();
}
