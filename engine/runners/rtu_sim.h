// CKTRTUSim: the remote terminal unit simulator. It answers the master's
// requests with the reply part (elements with flags 1) of the matching
// exchange and, with "unsolicited" on, sends the exchanges whose Transmit
// flag is set on their own period. A poll thread ticks the exchanges every
// 100 ms and queues the unsolicited ones; all sending and answering happens
// on the monitor thread.
//
// A reply goes out with the parameter values of the request it answers,
// taken when the request is queued, so an answer carries its own request's
// station address, transaction id, quantity and the like even when further
// requests came before it went out. The reply list holds one entry per
// request, in the order they came (the same exchange asked twice is answered
// twice); the unsolicited list holds an exchange at most once, and queueing
// it again moves it to the end.
//
// The protocol families build on it as described in engine/runners/runner_base.h.
#pragma once

#include <deque>
#include <mutex>

#include "engine/runners/runner_base.h"

class CKTRTUSim : public CKTSimRunner {
public:
    CKTRTUSim(CProtocol& protocol, const RunnerArgs& args);
    // Stops the run and empties both lists.
    ~CKTRTUSim() override;

    // ---- the monitor's interface
    // StartSimulation and Stop are the runner base's: a socket port is a
    // server (it listens), the worker is the poll thread, and Stop empties
    // both lists.
    // "unsolicited", the monitor's settings; the port's own direction
    // carries the master's requests (channel 0), the other one the RTU's
    // replies (1); the carrier mode of "rtu" for simulation.
    void ReadSettings() override;
    CString GetName() override;  // "RTU Simulation"
    int OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                int cts) override;
    int OnOtherFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                     int cts) override;
    int OnEvent(int timer) override;
    int OnSendEvent() override;

    // ---- the RTU runner's own interface
    virtual int ProcessRequest(CKTMessage* message, CKTExchange* current, CKTExchange* matched) { return 1; }
    virtual int ProcessOtherRequest(CKTMessage* message, CKTExchange* current, CKTExchange* matched) { return 1; }
    virtual int ProcessTimeout(int timer, CKTExchange* current) { return 1; }
    virtual int CheckRequest(CKTMessage* message, CKTExchange* exchange) { return 1; }
    virtual int CheckOtherRequest(CKTMessage* message, CKTExchange* exchange) { return 1; }
    virtual int ProcessTimer(int timer) { return 1; }
    // Moves the exchange to its first reply element at or after its current
    // one and appends it, with the request's parameter values (the
    // message's; without one the last frame's), to the reply list (taking
    // it out of the unsolicited list and clearing its unsolicited mark). An
    // exchange with no reply element left is not queued. At most
    // kMaxQueuedReplies wait; the oldest goes beyond that.
    virtual void QueueReply(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked);
    // The same for the unsolicited list; the unsolicited mark is set.
    virtual void QueueUnsolicited(CKTExchange* exchange);
    // Transmits the front of the reply list from its reply element with its
    // own request's parameter values. The Send result; 0 when the list is
    // empty.
    virtual int SendQueuedReply(CKTMessage* message, CKTExchange* exchange);
    // A reply built by the family; none (0).
    virtual int SendReply(CKTExchange* reply, CKTMessage* message, CKTExchange* exchange) { return 0; }
    // Transmits the front of the unsolicited list; 0 when it is empty.
    virtual int SendQueuedUnsolicited();
    virtual CKTExchange* FindReply(CKTMessage* message, CKTExchange* exchange) { return nullptr; }
    // 0 unless exchange 1 is the current exchange and exchange 2 is not
    // null; then 1 when either element index is at or past the end of its
    // exchange, else 0.
    virtual int IsExchangeComplete(CKTMessage* message, CKTExchange* exchange1, int element1, CKTExchange* exchange2,
                                   int element2);

    // ---- settings and state
    BOOL GetUnsolicitedFlag() const { return m_unsolicited.load(); }
    void SetUnsolicitedFlag(BOOL on) { m_unsolicited = on ? TRUE : FALSE; }
    BOOL GetReplyWithoutMatch() const { return m_replyWithoutMatch; }
    void SetReplyWithoutMatch(BOOL on) { m_replyWithoutMatch = on ? TRUE : FALSE; }
    std::vector<CKTExchange*> GetReplyList() const;

    // One answer waiting in the reply list.
    struct QueuedReply {
        CKTExchange* exchange = nullptr;
        UINT element = 0;  // its reply element
        ValueList values;  // the parameter values of the request it answers
    };
    static constexpr size_t kMaxQueuedReplies = 256;
    std::vector<CKTExchange*> GetUnsolicitedList() const;

protected:
    // Under the exchange lock: moves the exchange to its next reply element;
    // FALSE when it has none (its request part must not go out as a reply).
    BOOL MoveToReplyPart(CKTExchange* exchange);
    // The poll thread: ticks the Transmit exchanges and queues the due ones
    // as unsolicited.
    int ThreadMain() override;
    // Called on the poll thread at each tick, before the exchanges are
    // ticked, without the exchange lock; nothing by default.
    virtual void OnPollTick() {}
    // Steps 2 to 4 of a request (OnFrame) or of the RTU's own transmission
    // (OnOtherFrame): FALSE when a hook stopped the processing.
    BOOL HandleRequest(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, BOOL other);
    // Sends the front of a list; 0 when it is empty.
    int SendFront(std::deque<CKTExchange*>& list, const ValueList& values, BOOL clearDue);
    // Idle again unless something was sent.
    void SendQueuedOrIdle(BOOL replies);
    // The reply and unsolicited lists.
    void ClearLists() override;
    // QueueReply with the parameter values given.
    void AppendReply(CKTExchange* exchange, ValueList values);
    // Takes every queued answer of the exchange out of the reply list.
    void DropReplies(const CKTExchange* exchange);

    mutable std::mutex m_listLock;
    std::deque<QueuedReply> m_replies;
    std::deque<CKTExchange*> m_unsolicitedList;
    std::atomic<BOOL> m_unsolicited{FALSE};
    BOOL m_replyWithoutMatch = FALSE;
};
