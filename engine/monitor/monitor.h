// CKTMonitor: the line monitor, and the base class of every runner.
//
// A monitor owns up to two ports (port A and port B), the monitor thread that
// takes what the ports queue, and the countdown timer that runs the
// protocol's response time-outs. For every frame a port finishes, the monitor
// thread lets the protocol track the exchange (request and response pairing,
// time-outs), calls the runner hooks and hands the message to its owner.
//
// Runners (master, RTU, control and transmit simulators and the protocol
// families' variants) derive from it and override the hooks; they run on the
// monitor thread. The owner (the document) receives messages and requests
// through OwnerCallbacks; every callback runs on the monitor thread.
//
// Ports are made by port class through a registry of port makers: the plain
// serial port is built in, and the line adapter, socket and Ethernet capture
// port families register theirs with RegisterPortClass. A port class without
// a maker makes Start fail with "port type not available".
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/qor_timer.h"
#include "engine/monitor/monitor_item.h"
#include "engine/ports/monitor_port.h"
#include "engine/protocol/protocol.h"
#include "platform/cstring.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/types.h"

class CKTDict;
struct LineStatistics;

// The owner's side of a runner. Every operation has the behaviour of a
// callback the owner did not install; the document overrides the ones it
// needs. All are called on the monitor thread.
class OwnerCallbacks {
public:
    virtual ~OwnerCallbacks() = default;
    // Maps a received message and its matched exchange to a linked exchange
    // for the frame hooks; none.
    virtual CKTExchange* LinkExchange(CKTMessage& message, CKTExchange* exchange) { return nullptr; }
    // Takes a finished message; the owner locks its own stores.
    virtual void DeliverMessage(std::unique_ptr<CKTMessage> message) {}
    // Asks the owner to reconnect the ports on its own thread.
    virtual void NotifyOwner() {}
    // Asks the owner to stop the run (the owner's thread calls Stop).
    virtual void RequestStop() {}
    // Posts a view hint code with a value.
    virtual int PostEvent(int code, LONG value) { return 0; }
    // A transmit run finished.
    virtual void NotifyDone() {}
};

// The port classes a monitor can open.
enum class PortClass {
    Comm,        // a plain serial port
    CommUsb,     // the USB line adapter in native asynchronous mode
    Sdlc,        // the line adapter card in native synchronous mode
    AdapterRaw,  // the line adapter's raw bit stream
    Socket,      // a TCP or UDP socket
    Nic,         // an Ethernet adapter in capture mode
};

const char* PortClassName(PortClass portClass);

class CKTMonitor {
public:
    using PortMaker = std::function<std::unique_ptr<CKTMonitorPort>(CProtocol& protocol, const RunnerArgs& args)>;

    // Stores the references (nothing is owned) and reads the flags of the
    // settings. Throws std::system_error when the timer thread cannot start.
    CKTMonitor(CProtocol& protocol, const RunnerArgs& args);
    CKTMonitor(const CKTMonitor&) = delete;
    CKTMonitor& operator=(const CKTMonitor&) = delete;

    // ---- virtual interface, in the order runners keep
    // Stops (a runner must have stopped its own worker first) and deletes
    // the ports.
    virtual ~CKTMonitor();
    virtual int StartSimulation(int channelFlag, const CString& portName, int connectionPort) { return 0; }
    virtual int StartSend(int channelFlag, const CString& portName, int connectionPort, CKTExchange* exchange,
                          int once) {
        return 0;
    }
    virtual int StartSendList(int channelFlag, const CString& portName, int connectionPort,
                              const std::vector<CKTExchange*>& exchanges, int period) {
        return 0;
    }
    virtual int Notify(CKTExchange* exchange) { return 0; }
    // Ends the monitor thread, then closes and deletes the ports. Never
    // waits on a line: every thread is woken by its stop event. Harmless
    // when nothing runs. Called from a hook, it only tells the thread to
    // end. The caller must not hold the exchange lock (a port thread may be
    // waiting for it). 1.
    virtual int Stop();
    virtual int ClearQueue(int which) { return 0; }
    virtual CKTExchange* GetCurrentExchange() { return nullptr; }
    // Reads the monitor's settings and has each port read its own.
    virtual void ReadSettings();
    virtual CString GetName();
    // Frame hooks. exchange: matched to the frame, or null; linked: what the
    // owner linked to it; element: the element index after the frame. 1.
    virtual int OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                        int cts) {
        return 1;
    }
    virtual int OnOtherFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                             int cts) {
        return 1;
    }
    virtual int OnLineChange(CKTMessage* message, CKTExchange* exchange, int element, int carrier, int cts) {
        return 1;
    }
    // timer: the protocol timer that expired; 0 after a line event of the
    // adapter; -1 after each message the exchange tracking produced. Clears
    // LastRequest when a port exists, except after a tracking message (the
    // new request that made it stays pending). 1.
    virtual int OnEvent(int timer);
    virtual void OnConnectionChange() {}
    // The send event was set. 1.
    virtual int OnSendEvent() { return 1; }
    // Has port A, then port B transmit the frame. A channel-0 frame (a
    // request) that a port cannot send gives the owner the protocol's
    // "Request Timeout". The result is port B's when it exists, else port
    // A's, else 0. May be called with the exchange lock held.
    virtual int Send(CQorBitArray& frameBits, CKTExchange* exchange, int* elementIndex, ComponentList& components,
                     const ValueList& paramValues, int channel);

    // ---- running
    // Makes and opens the ports and starts the monitor thread. channelFlag:
    // a single port of a network protocol is port A when nonzero, else B.
    // 0 when a port cannot be made or opened; GetStartError says why (the
    // port that did open stays until Stop).
    int Start(int channelFlag, const CString& portAName, const CString& portBName, int connectionPort, int openOption,
              int useEthernetCapture);
    CString GetStartError() const { return m_startError; }
    BOOL IsRunning() const { return m_thread != nullptr; }

    // The owner's callbacks; null: none. Install before Start.
    void SetOwner(OwnerCallbacks* owner) { m_owner = owner; }
    OwnerCallbacks* GetOwner() const { return m_owner; }
    // Connect on each port (on the owner's thread); 1 when all succeed.
    int ConnectPorts();
    void SetCarrierMode(int mode, int monitorFlag);
    // which nonzero: port A, else port B. The channel of the port's own
    // direction, or of the other direction.
    void SetPortChannel(int which, int channel);
    void SetPortOtherChannel(int which, int channel);
    CKTMonitorPort* GetPortA() const { return m_portA.get(); }
    CKTMonitorPort* GetPortB() const { return m_portB.get(); }
    // A text notice (kind 1) of the string-table text, stamped now.
    static std::unique_ptr<CKTMessage> MakeTextMessage(int flags, UINT stringId);
    // Waits ms milliseconds unless the monitor is stopped first: 1 when the
    // time ran out (at once for 0), 0 when stopped.
    int WaitDelay(int ms);
    // Wakes the monitor thread to transmit (OnSendEvent).
    void SignalSend() { m_sendEvent.Set(); }
    CEvent& GetSendEvent() { return m_sendEvent; }
    BOOL IsNativeAsync() const { return m_nativeAsync; }
    BOOL IsHalfDuplex() const { return m_halfDuplex; }

    // Registers the maker of a port class (replacing an earlier one); a
    // null maker removes it.
    static void RegisterPortClass(PortClass portClass, PortMaker maker);
    static bool HasPortClass(PortClass portClass);

    // ---- owner callbacks: skipped without an owner
    void DeliverMessage(std::unique_ptr<CKTMessage> message);
    CKTExchange* LinkExchange(CKTMessage& message, CKTExchange* exchange);
    void NotifyOwner();
    void RequestStop();
    int PostEvent(int code, LONG value);
    void NotifyDone();

protected:
    // True for the line monitor, which only watches the line: its frames
    // match the exchanges whatever station they name. A runner (which takes
    // part as a station of its own) answers false.
    virtual bool WatchesOnly() const { return true; }
    // Whether matching leaves the station open, as Start and Stop set it.
    void MatchAnyStation(bool on);
    // The monitor thread.
    DWORD MonitorThread();
    // Handles the items of one port's queue.
    void DrainPort(CKTMonitorPort& port);
    // Handles the items of every port's queue: those of two ports (the two
    // directions of a line) in the order they were queued, whichever port
    // woke the thread.
    void DrainPorts();
    MonitorItemList m_takenItems;       // what DrainPort took (the monitor thread)
    MonitorItemList m_takenOtherItems;  // what DrainPorts took of the second port
    // One item of a port's queue.
    void HandleItem(MonitorItem& item);
    // A frame item: exchange tracking, the hooks, the message to the owner.
    void HandleFrame(MonitorItem& item);
    // Frame started and frame dropped: the response time-outs stop, and run
    // on when the frame is dropped.
    void PauseTimers();
    void ResumeTimers();
    // Counts, delivers and reports the messages the protocol produced.
    void HandleProduced(bool afterTimeout, int timer);
    // Makes a port of the class; null with m_startError when unavailable.
    std::unique_ptr<CKTMonitorPort> MakePort(PortClass portClass, const CString& name);
    CQorCriticalSection& ExchangeLock() { return m_args.exchangeLock ? *m_args.exchangeLock : m_ownExchangeLock; }
    void Count(int counter);

    CProtocol& m_protocol;
    RunnerArgs m_args;
    OwnerCallbacks* m_owner = nullptr;
    std::unique_ptr<CKTMonitorPort> m_portA;
    std::unique_ptr<CKTMonitorPort> m_portB;
    std::unique_ptr<CThread> m_thread;
    // Manual reset: it stays set once Stop sets it, so every wait on it (the
    // monitor thread's and WaitDelay's on any thread) sees it.
    CEvent m_stopEvent{EventReset::Manual};
    CQorTimer m_timer;
    CEvent m_sendEvent{EventReset::Auto};
    CKTExchange* m_lastEventExchange = nullptr;
    int m_lastEventElement = 0;
    BOOL m_nativeAsync = FALSE;
    BOOL m_halfDuplex = FALSE;
    std::atomic<int> m_stopFlag{0};
    CString m_startError;
    bool m_matchingAnyStation = false;  // this monitor left the station open

private:
    CQorCriticalSection m_ownExchangeLock;
    ComponentList m_noComponents;

    // The monitor thread's wait list: stop, send, the ports' queue events,
    // then one slot per protocol timer.
    std::vector<CEvent*> m_waits;
    size_t m_fixedWaits = 0;
    size_t m_waitCount = 0;
    std::vector<CKTMonitorPort*> m_drainOrder;
    std::vector<CKTMonitorPort*> m_inputOrder;  // ports whose input this thread frames
    MessageList m_produced;
    ValueList m_countdowns;       // the protocol timers' countdowns (ms)
    ValueList m_acknowledged;     // what PauseTimers read of the timers
    ValueList m_frameParameters;  // LastFrameParameters as TrackExchange sees them
    TimeoutEventList m_events;    // the timers' events TrackExchange gave
    ValueList m_clockCountdowns;  // what the clock's timers are set to
    bool m_timersPaused = false;  // a frame start stopped running time-outs
    std::atomic<std::thread::id> m_threadId{};

    // On a capture port the time-outs run on the capture's time: each slot
    // runs out at its deadline, the time of the frame that armed it plus
    // its countdown, before a frame captured later is tracked, and its
    // notice is stamped with that deadline. A live capture also arms the
    // clock's timers, a little later, for a line that goes quiet; a
    // replayed one does not, and its slots still running run out at the end.
    struct CaptureDeadline {
        bool armed = false;
        CQorDateTime at{0.0};
    };
    void ExpireCaptureSlots(const CQorDateTime* until);
    void ExpireCaptureSlot(size_t slot);
    bool m_captureClock = false;
    bool m_captureReplay = false;
    std::vector<CaptureDeadline> m_deadlines;
};
