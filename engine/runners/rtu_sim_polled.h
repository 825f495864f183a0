// CKTRTUSimPolled: the RTU simulator of the protocols whose RTU keeps its
// data as queued events and sends them only when the master polls for them.
//
// Exchanges that become due are not sent on their own: with "unsolicited"
// always on, the poll thread hands every due Transmit exchange to
// QueueUnsolicited, which files it into one of the family's numbered event
// queues (QueueOf; an exchange no queue takes is dropped). Each queue holds
// an exchange at most once, in the order the exchanges came due. A request
// that the family calls a poll (PollOrder names the queues it searches, in
// order) is answered with the first exchange of the first queue that holds
// one: that exchange leaves its queue, starts again at its first element
// and answers in place of the poll's own exchange. A poll that finds every
// queue empty, and any other request, gets the matched exchange's reply as
// in the plain RTU simulator.
//
// The queues hold pointers into the document's exchange list, as the reply
// and unsolicited lists do, and are guarded by the same list lock; Stop
// empties them.
#pragma once

#include <deque>
#include <vector>

#include "engine/runners/rtu_sim.h"

class CKTRTUSimPolled : public CKTRTUSim {
public:
    // queueCount event queues, numbered 0 to queueCount - 1.
    CKTRTUSimPolled(CProtocol& protocol, const RunnerArgs& args, int queueCount);
    ~CKTRTUSimPolled() override;

    // The base settings; "unsolicited" is then on whatever they say.
    void ReadSettings() override;
    // Files the exchange into its event queue, unless it is in it already.
    void QueueUnsolicited(CKTExchange* exchange) override;
    // A poll takes its answer from the event queues (see above), then the
    // base queues the (possibly replaced) exchange's reply.
    void QueueReply(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked) override;

    // ---- what the family says
    // The queue of a due exchange; -1 when none takes it.
    virtual int QueueOf(const CKTExchange& exchange) = 0;
    // For a request: the queues a poll searches, in order; empty when the
    // request is no poll.
    virtual std::vector<int> PollOrder(const CKTMessage& message, const CKTExchange& matched) = 0;

    int GetQueueCount() const { return static_cast<int>(m_queues.size()); }
    // A copy of queue i (empty when there is no such queue).
    std::vector<CKTExchange*> GetQueue(int i) const;
    // Takes the first exchange of the first non-empty queue of the order, or
    // null; the exchange starts again at its first element. The list lock
    // must not be held.
    CKTExchange* TakeQueued(const std::vector<int>& order);

protected:
    // The base lists and the event queues.
    void ClearLists() override;

    std::vector<std::deque<CKTExchange*>> m_queues;
};
