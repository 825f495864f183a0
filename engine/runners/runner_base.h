// CKTSimRunner: what the master and RTU simulators share on top of the line
// monitor: the start (the one port, then the worker) and the stop (the
// worker, the monitor and ports, the current exchange, the lists), the busy
// flag and the exchange being sent, the work exchange that carries a copy of
// a linked exchange, the transmit buffer, and a worker thread that ticks
// every 100 ms (the master's scheduler, the RTU's poll thread).
//
// Runner family layout
// --------------------
// The runners form one chain of single inheritance:
//
//   CKTMonitor <- CKTSimRunner <- CKTMasterSim <- CKTMasterControl
//                                              <- CKTMasterSend
//                              <- CKTRTUSim
//
// A protocol family adds its link layer as a class template over the
// generic runner it extends, overriding the runner's hooks (ProcessResponse,
// TransmitElement, IsExchangeComplete, ...; PrepareStart and ClearLists for
// what its start and stop add):
//
//   template <class Runner> class CKTDnpMasterLayer : public Runner {
//   public:
//       using Runner::Runner;
//       ~CKTDnpMasterLayer() override { this->Stop(); }
//       int ProcessResponse(CKTMessage*, CKTExchange*, CKTExchange*) override;
//       ...
//   };
//   using CKTMasterSimDNP = CKTDnpMasterLayer<CKTMasterSim>;
//   using CKTMasterControlDNP = CKTDnpMasterLayer<CKTMasterControl>;
//   using CKTMasterSendDNP = CKTDnpMasterLayer<CKTMasterSend>;
//
// Each combination holds one copy of every base, so no base needs to be
// virtual and every constructor simply forwards (protocol, arguments). A
// layer that keeps state of its own stops the runner in its destructor, so
// that no thread calls its hooks while its members are destroyed.
//
// Exchanges held in the runners' lists
// ------------------------------------
// The pending, reply, unsolicited, cycle, send and final lists hold pointers
// into the document's exchange list. The document does not add, delete or
// relink exchanges while a runner runs (its run control stops the runner
// first); Stop empties every list and forgets the current exchange, so no
// pointer outlives the run it was taken in. The exchanges themselves are
// read and changed under the document's exchange lock only.
//
// Locks, in the order they are taken: the document's exchange lock, then a
// runner list lock (pending list, reply/unsolicited lists), then the busy
// lock. The busy lock is never held while another lock is taken.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/bit_array.h"
#include "core/exchange.h"
#include "engine/monitor/monitor.h"

class CKTSimRunner : public CKTMonitor {
public:
    static constexpr UINT kTransmitBufferBytes = 16534;
    static constexpr DWORD kTickMs = 100;

    // Tick lateness observer: how many microseconds after its due time a
    // worker tick ran. Called on the worker thread.
    using TickObserver = std::function<void(LONGLONG lateUs)>;

    // How the simulators' starts differ: the open option of the port (1: a
    // socket port listens for the other station), the worker thread's name,
    // and what GetStartError says when the worker cannot start.
    struct StartParams {
        int openOption = 0;
        const char* workerName = "";
        const char* workerError = "";
    };

    CKTSimRunner(CProtocol& protocol, const RunnerArgs& args, const StartParams& start);
    // The most derived runner stops before its members go; this only makes
    // sure the worker has ended.
    ~CKTSimRunner() override;

    // ---- start and stop, shared by the simulators
    // Opens the one port (port A for a nonzero channel flag, else port B)
    // and starts the worker. 0 when the port cannot be opened or the worker
    // cannot start (GetStartError says why); the monitor is stopped again
    // when only the worker failed.
    int StartSimulation(int channelFlag, const CString& portName, int connectionPort) override;
    // Ends the worker, then the monitor; the current exchange restarts at
    // element 0, the runner is idle and its lists are empty (ClearLists). 1.
    // A runner's destructor calls it again, so each class's lists are
    // emptied while its members still exist.
    int Stop() override;

    // Sets the busy flag: 1 when it was clear, 0 when already busy.
    int TryBusy();
    // When busy: clears the flag and the current exchange, 1; else 0.
    int ClearBusy();
    BOOL IsBusy() const;
    // The exchange being sent or awaited; null when idle.
    CKTExchange* GetCurrent() const;

    // Transmits the exchange from its current element. A LINK element
    // switches to a copy of the linked exchange (with the linking exchange's
    // values) held in the work exchange, from its first element. The
    // transmitted exchange's current element is left where the encoder
    // stopped. The Send result: 0 when nothing was sent.
    virtual int TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                                const ValueList& paramValues, int channel);

    // A socket reconnected: the worker restarts every exchange on its next
    // tick.
    void OnConnectionChange() override { m_restart = 1; }

    int GetPortFlag() const { return m_portFlag; }
    int GetConnectionPortNumber() const { return m_connectionPort; }
    void SetTickObserver(TickObserver observer) { m_tickObserver = std::move(observer); }
    // The work exchange (a copy of the linked exchange being transmitted).
    CKTExchange* GetWorkExchange() const { return m_work.get(); }

protected:
    bool WatchesOnly() const override { return false; }
    // The worker's body (scheduler or poll thread).
    virtual int ThreadMain() = 0;
    // StartSimulation calls it once the port flag and the connection port
    // are stored, before the port is made; nothing by default.
    virtual void PrepareStart() {}
    // The last step of Stop: empties the runner's own lists. A class that
    // keeps lists of its own overrides it and calls its base's first.
    virtual void ClearLists() {}
    // Starts the worker thread; FALSE when it cannot start.
    BOOL StartWorker(const char* name);
    // Sets the worker's stop flag, wakes it and waits for its end.
    void StopWorker();
    // Waits for the next tick on the 100 ms grid, or until the worker event
    // is set. TRUE when a tick is due (the time passed), FALSE when woken
    // early. Late ticks are caught up one at a time; after a stall of more
    // than a second the grid starts again from now.
    BOOL WaitTick();
    // Wakes the worker at once.
    void WakeWorker() { m_workerEvent.Set(); }
    void SetCurrent(CKTExchange* exchange);
    // The current exchange (when any) restarts at element 0 and busy is
    // cleared.
    void RestartCurrent();
    // The owner's callbacks are called on the monitor thread only: a worker
    // queues the call and wakes the monitor thread, whose OnSendEvent runs
    // the queued calls first (RunOwnerCalls). Calls still queued when the
    // run stops are dropped.
    void CallOwnerOnMonitorThread(std::function<void()> call);
    void RunOwnerCalls();
    // TRUE when element i of the exchange is a LINK element with its linked
    // exchange resolved.
    static BOOL IsLinkElement(const CKTExchange* exchange, UINT i);
    static BOOL IsPastEnd(const CKTExchange* exchange, UINT i) {
        return i >= static_cast<UINT>(exchange->GetElementCount());
    }
    ExchangeList& Exchanges() { return *m_args.exchanges; }
    BOOL HasExchanges() const { return m_args.exchanges != nullptr; }

    mutable std::mutex m_busyLock;
    int m_busy = 0;
    CKTExchange* m_current = nullptr;
    std::unique_ptr<CKTExchange> m_work;
    int m_portFlag = 1;
    int m_connectionPort = 0;
    CQorBitArray m_transmitBuffer{kTransmitBufferBytes};
    std::atomic<int> m_workerStop{0};
    std::atomic<int> m_restart{0};
    std::unique_ptr<CThread> m_worker;
    CEvent m_workerEvent{EventReset::Auto};

private:
    const StartParams m_start;
    std::mutex m_ownerCallLock;
    std::vector<std::function<void()>> m_ownerCalls;
    LONGLONG m_nextTickUs = 0;
    TickObserver m_tickObserver;
};
