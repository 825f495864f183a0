// CKTMasterSim: the master station simulator. It polls an RTU with the
// exchanges of the document whose Transmit flag is set, each on its own
// period: a scheduler thread ticks the exchanges every 100 ms and queues the
// ones that fall due in the pending list; the monitor thread sends one
// exchange element at a time, waits for the matching response, walks through
// multi-element and linked exchanges, and gives up on a response time-out.
//
// All sending happens on the monitor thread (OnSendEvent, OnFrame,
// OnOtherFrame, OnEvent). The scheduler only queues and sets the send event.
// A queue delay (inter or intra delay) is waited out on the monitor thread
// with no list lock held, so the scheduler keeps ticking and Stop ends the
// wait at once.
//
// The runner is busy from the moment an element is sent until its response
// completes the exchange, its time-out expires or the next element of the
// exchange is queued. Damaged frames end no wait; since line noise can keep
// the line monitor's response time-out from ever running out, the wait has
// a limit of its own, counted from the request and renewed by each good
// frame of an exchange, that the scheduler watches. When nothing could be
// sent (an encoder or line failure) the runner is idle again at once; the
// exchange goes out again when it next falls due.
//
// The protocol families build on it as described in engine/runners/runner_base.h.
#pragma once

#include <deque>
#include <mutex>

#include "engine/runners/runner_base.h"

class CKTMasterSim : public CKTSimRunner {
public:
    CKTMasterSim(CProtocol& protocol, const RunnerArgs& args);
    // Stops the run and empties the pending list.
    ~CKTMasterSim() override;

    // ---- the monitor's interface
    // StartSimulation and Stop are the runner base's: a socket port is a
    // client, the worker is the scheduler, and Stop empties the pending
    // list.
    // The monitor's settings; the port's own direction carries the RTU's
    // responses (channel 1), the other one the master's requests (0); the
    // carrier mode of "rtu" for simulation; "inter_delay" and "intra_delay".
    void ReadSettings() override;
    CString GetName() override;  // "Master Simulation"
    int OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                int cts) override;
    int OnOtherFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                     int cts) override;
    int OnEvent(int timer) override;
    int OnSendEvent() override;

    // ---- the master runner's own interface
    virtual int ProcessResponse(CKTMessage* message, CKTExchange* current, CKTExchange* matched) { return 1; }
    virtual int ProcessOtherResponse(CKTMessage* message, CKTExchange* current, CKTExchange* matched) { return 1; }
    virtual int ProcessTimeout(int timer, CKTExchange* current) { return 1; }
    // 0 stops the processing of the frame.
    virtual int CheckResponse(CKTMessage* message, CKTExchange* exchange) { return 1; }
    virtual int CheckOtherResponse(CKTMessage* message, CKTExchange* exchange) { return 1; }
    virtual int ProcessTimer(int timer) { return 1; }
    // Puts the exchange in the pending list with the delay (ms) to wait
    // before it is sent, at the front or the back. 0 for a null exchange,
    // one with no element left, or one whose current element is received
    // (flags not 0). 1 otherwise; an exchange already pending keeps its place
    // and delay.
    virtual int QueueExchange(CKTExchange* exchange, int delay, int front);
    // An exchange due besides the scheduled ones; none.
    virtual CKTExchange* GetNextDue() { return nullptr; }
    // Takes the front of the pending list as the current exchange, waits out
    // its queue delay and transmits its current element. The Send result; 0
    // when nothing is pending, the run stopped during the delay, or the send
    // failed.
    virtual int SendNext();
    // 0 when either exchange is null; 1 when either element index is at or
    // past the end of its exchange; else 0.
    virtual int IsExchangeComplete(CKTMessage* message, CKTExchange* exchange1, int element1, CKTExchange* exchange2,
                                   int element2);

    // ---- state, for the owner and the tests
    BOOL IsPending(const CKTExchange* exchange) const;
    size_t GetPendingCount() const;
    int GetInterDelay() const { return m_interDelay; }
    int GetIntraDelay() const { return m_intraDelay; }
    // "resp_time", ms.
    int GetResponseTime() const { return m_responseTimeMs; }

protected:
    // The scheduler: ticks the Transmit exchanges and queues the due ones.
    int ThreadMain() override;
    // Sets the port's directions before the port is made.
    void PrepareStart() override;
    // The port's own direction carries the RTU's responses (channel 1), the
    // other one the master's requests (0).
    void SetPortDirections();
    // The pending list.
    void ClearLists() override;
    // OnFrame and OnOtherFrame after the error test.
    void HandleResponse(CKTMessage* message, CKTExchange* exchange, int element, BOOL other);
    // When idle: sends what is pending; idle again when nothing was sent.
    void SendIfIdle();
    void ClearPending();
    void ReadDelays();
    // While busy: the wait for the answer to the request just sent ends no
    // later than the response time (and a tick) from now. A limit already
    // set is kept unless the frame is a good one of an exchange.
    void LimitWait(bool good);
    // Busy past the limit of the wait: the scheduler wakes the monitor
    // thread, which restarts the current exchange as after a time-out.
    bool WaitRanOut() const;

    mutable std::mutex m_pendingLock;
    std::deque<CKTExchange*> m_pending;
    std::atomic<int> m_interDelay{0};
    std::atomic<int> m_intraDelay{0};
    std::atomic<int> m_responseTimeMs{2000};
    std::atomic<LONGLONG> m_waitEndUs{0};  // NowUs at which the wait ends; 0: no limit set
};
