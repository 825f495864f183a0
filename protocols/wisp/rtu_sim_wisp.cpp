/*
 * Decides what a simulated station queues and when a poll may draw on it, leaving the sending to
 * CKTRTUSimPolled. Notifications that come due and replies to long requests both enter queue 0,
 * which PollOrder offers only to a short poll. Exchange values move under the exchange lock, and
 * the queues and reply copies change under m_listLock.
 */
#include "protocols/wisp/rtu_sim_wisp.h"

#include <algorithm>

#include "core/exchange.h"
#include "core/message.h"
#include "core/sync.h"
#include "protocols/wisp/protocol_wisp.h"

namespace {

using W = CProtocolAsynchWisp;

DWORD StartOf(const CKTExchange& exchange) {
    // Only the low byte counts, so 0x186 reads as 0x86; an exchange without elements gives 0.
    return exchange.GetElementCount() > 0 ? exchange.GetElement(0).GetValueWord() & 0xFF : 0;
}

}  // namespace

CKTRtuSimWisp::CKTRtuSimWisp(CProtocol& protocol, const RunnerArgs& args) : CKTRTUSimPolled(protocol, args, 1) {
    // On this line the master's frames move the sequence state.
    if (auto* wisp = dynamic_cast<W*>(&protocol)) wisp->SetSequenceChannel(0);
}

// Stopping here, while m_replyCopies still exists, keeps the run from outliving the copies its
// queues point to.
CKTRtuSimWisp::~CKTRtuSimWisp() { CKTSimRunner::Stop(); }

bool CKTRtuSimWisp::IsNotificationCode(DWORD mdu) {
    switch (mdu) {
    case 8:
    case 10:
    case 20:
    case 24:
    case 27:
    case 28:
    case 30:
    case 36:
    case 38:
    case 39:
    case 40:
    case 43:
    case 52:
    case 66: return true;
    default: return false;
    }
}

int CKTRtuSimWisp::QueueOf(const CKTExchange& exchange) {
    if (StartOf(exchange) != W::kLong) return -1;
    const auto* wisp = dynamic_cast<const W*>(&m_protocol);
    if (!wisp) return -1;
    return IsNotificationCode(wisp->HeaderValue(exchange, 0) & 0xFF) ? 0 : -1;
}

std::vector<int> CKTRtuSimWisp::PollOrder(const CKTMessage&, const CKTExchange& matched) {
    if (StartOf(matched) == W::kShortPoll) return {0};
    return {};
}

void CKTRtuSimWisp::QueueUnsolicited(CKTExchange* exchange) {
    if (!exchange || QueueOf(*exchange) != 0) return;
    {
        // This lock ends before the exchange lock is taken: QueueReply nests them the other way
        // round, and opposite orders could deadlock.
        std::lock_guard<std::mutex> hold(m_listLock);
        const std::deque<CKTExchange*>& queue = m_queues[0];
        // An exchange already waiting is left alone, so its values do not advance twice for one
        // transmission.
        if (std::find(queue.begin(), queue.end(), exchange) != queue.end()) return;
    }
    {
        // The protocol sends its values as they stand; a notification moves
        // them once each time it comes due.
        CQorCriticalSectionLock hold(ExchangeLock());
        m_protocol.CProtocol::AdvanceExchangeValues(*exchange);
    }
    CKTRTUSimPolled::QueueUnsolicited(exchange);
}

void CKTRtuSimWisp::QueueReply(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked) {
    if (!exchange) return;
    if (!message || message->GetErrorFlags() != 0) {
        CKTRTUSimPolled::QueueReply(message, exchange, linked);
        return;
    }
    CQorCriticalSectionLock holdExchanges(ExchangeLock());
    // Sent copies are freed only here, so one may linger until the next reply without errors.
    PruneCopies();
    switch (StartOf(*exchange)) {
    case W::kLong: {
        // The long reply waits for the next poll, as a copy of its own that
        // carries the request's parameter values.
        m_protocol.CProtocol::AdvanceExchangeValues(*exchange);
        auto copy = std::make_unique<CKTExchange>(*exchange);
        const std::vector<LONG>& values = message->GetParamValues();
        // A NOT_SET slot keeps the advanced value: {NOT_SET, 5} changes only index 1.
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] != NOT_SET) copy->SetValueAt(static_cast<int>(i), values[i]);
        copy->SetCurrentElement(0);
        std::lock_guard<std::mutex> hold(m_listLock);
        // The queue holds a bare pointer and m_replyCopies owns the object; moving the unique_ptr
        // leaves its address unchanged.
        m_queues[0].push_back(copy.get());
        m_replyCopies.push_back(std::move(copy));
        return;
    }
    case W::kLongBroadcast: return;
    default: CKTRTUSimPolled::QueueReply(message, exchange, linked);
    }
}

void CKTRtuSimWisp::PruneCopies() {
    CKTExchange* current = GetCurrent();
    std::lock_guard<std::mutex> hold(m_listLock);
    // A copy still current or listed anywhere must stay, or that pointer would dangle.
    auto held = [&](const CKTExchange* e) {
        if (e == current) return true;
        for (const auto& queue : m_queues)
            if (std::find(queue.begin(), queue.end(), e) != queue.end()) return true;
        return std::any_of(m_replies.begin(), m_replies.end(), [e](const QueuedReply& r) { return r.exchange == e; }) ||
               std::find(m_unsolicitedList.begin(), m_unsolicitedList.end(), e) != m_unsolicitedList.end();
    };
    std::erase_if(m_replyCopies, [&](const std::unique_ptr<CKTExchange>& e) { return !held(e.get()); });
}

size_t CKTRtuSimWisp::GetReplyCopyCount() const {
    std::lock_guard<std::mutex> hold(m_listLock);
    return m_replyCopies.size();
}
