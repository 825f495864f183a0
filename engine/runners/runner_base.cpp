/*
 * Supplies what a simulation runner shares: starting and stopping the monitor with a worker
 * thread, the busy state with its current exchange, calls handed over to the monitor thread, and a
 * steady tick. TryBusy claims the line before a send, and ClearBusy or RestartCurrent releases it.
 * The worker runs the derived ThreadMain, which paces itself with WaitTick and ends when
 * m_workerStop is set.
 */
#include "engine/runners/runner_base.h"

#include "core/sync.h"
#include "engine/ports/monitor_port.h"

CKTSimRunner::CKTSimRunner(CProtocol& protocol, const RunnerArgs& args, const StartParams& start)
    : CKTMonitor(protocol, args), m_start(start) {
    {
        CQorCriticalSectionLock hold(ExchangeLock());
        m_work = m_protocol.CreateExchange();
    }
    // TransmitElement uses m_work without a null test, so a plain exchange fills in when the
    // protocol creates none.
    if (!m_work) m_work = std::make_unique<CKTExchange>();
}

CKTSimRunner::~CKTSimRunner() { StopWorker(); }

// ---- start and stop ------------------------------------------------------------------------

int CKTSimRunner::StartSimulation(int channelFlag, const CString& portName, int connectionPort) {
    m_portFlag = channelFlag ? 1 : 0;
    m_connectionPort = connectionPort;
    PrepareStart();
    // The name goes to one side only: flag 1 gives it to port A and leaves B empty, flag 0 the
    // reverse.
    const CString portA = m_portFlag ? portName : CString();
    const CString portB = m_portFlag ? CString() : portName;
    if (!Start(m_portFlag, portA, portB, connectionPort, m_start.openOption, 0)) return 0;
    if (!StartWorker(m_start.workerName)) {
        m_startError = m_start.workerError;
        // The monitor is already open here and is closed again, so a failed start does not leave
        // it running without its worker.
        CKTMonitor::Stop();
        return 0;
    }
    return 1;
}

int CKTSimRunner::Stop() {
    // The worker ends first; otherwise it could queue exchanges again after ClearLists.
    StopWorker();
    CKTMonitor::Stop();
    RestartCurrent();
    ClearLists();
    return 1;
}

// ---- busy state ----------------------------------------------------------------------------

int CKTSimRunner::TryBusy() {
    std::lock_guard<std::mutex> hold(m_busyLock);
    // Test and set share one lock, so of two callers at the same moment just one gets the line.
    if (m_busy) return 0;
    m_busy = 1;
    return 1;
}

int CKTSimRunner::ClearBusy() {
    std::lock_guard<std::mutex> hold(m_busyLock);
    // When the line is not busy, the current exchange is left as it is.
    if (!m_busy) return 0;
    m_busy = 0;
    m_current = nullptr;
    return 1;
}

BOOL CKTSimRunner::IsBusy() const {
    std::lock_guard<std::mutex> hold(m_busyLock);
    return m_busy ? TRUE : FALSE;
}

CKTExchange* CKTSimRunner::GetCurrent() const {
    std::lock_guard<std::mutex> hold(m_busyLock);
    return m_current;
}

void CKTSimRunner::SetCurrent(CKTExchange* exchange) {
    std::lock_guard<std::mutex> hold(m_busyLock);
    m_current = exchange;
}

void CKTSimRunner::RestartCurrent() {
    CQorCriticalSectionLock hold(ExchangeLock());
    if (CKTExchange* current = GetCurrent()) current->SetCurrentElement(0);
    ClearBusy();
}

void CKTSimRunner::CallOwnerOnMonitorThread(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> hold(m_ownerCallLock);
        m_ownerCalls.push_back(std::move(call));
    }
    SignalSend();
}

void CKTSimRunner::RunOwnerCalls() {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> hold(m_ownerCallLock);
        // The calls run outside the lock, so a call may add another one; that one waits for the
        // next round.
        calls.swap(m_ownerCalls);
    }
    for (auto& call : calls) call();
}

BOOL CKTSimRunner::IsLinkElement(const CKTExchange* exchange, UINT i) {
    if (!exchange || IsPastEnd(exchange, i)) return FALSE;
    const CKTExchangeElement* element = exchange->GetElementPtr(i);
    return element->GetType() == ET_LINK && element->GetLinkPtr() != nullptr ? TRUE : FALSE;
}

int CKTSimRunner::TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                                  const ValueList& paramValues, int channel) {
    if (!exchange) return 0;
    CQorCriticalSectionLock hold(ExchangeLock());
    int index = static_cast<int>(exchange->GetCurrentElement());
    CKTExchange* target = exchange;
    if (IsLinkElement(exchange, static_cast<UINT>(index))) {
        const CKTExchange* linked = exchange->GetElementPtr(static_cast<UINT>(index))->GetLinkPtr();
        // A link is sent from a working copy filled with this exchange's values. The linked
        // exchange keeps its own position, and this exchange stays on the link element until
        // HandleRequest steps it on.
        m_work->Assign(*linked);
        m_work->CopyValues(*exchange);
        m_work->SetChanged(TRUE);
        index = 0;
        target = m_work.get();
    }
    frameBits.SetByteLength(0);
    const int result = Send(frameBits, target, &index, components, paramValues, channel);
    // Send gets the index by pointer, and the value it leaves is stored as the new position; for a
    // link that is the copy's position.
    target->SetCurrentElement(static_cast<UINT>(index));
    return result;
}

// ---- the worker thread ---------------------------------------------------------------------

BOOL CKTSimRunner::StartWorker(const char* name) {
    if (m_worker) return TRUE;
    m_workerStop = 0;
    m_workerEvent.Reset();
    // Zero makes WaitTick begin a new schedule instead of continuing that of an earlier run.
    m_nextTickUs = 0;
    m_worker = std::make_unique<CThread>();
    if (!m_worker->Start([this] { return static_cast<DWORD>(ThreadMain()); }, ThreadPriority::Normal, name)) {
        m_worker.reset();
        return FALSE;
    }
    return TRUE;
}

void CKTSimRunner::StopWorker() {
    if (m_worker) {
        // Set before the thread is woken, so its loop sees the stop when the wait returns.
        m_workerStop = 1;
        CQorThread::StopAndJoin(m_workerEvent, m_worker);
    }
    std::lock_guard<std::mutex> hold(m_ownerCallLock);
    // Calls still waiting are dropped without being run.
    m_ownerCalls.clear();
}

BOOL CKTSimRunner::WaitTick() {
    constexpr LONGLONG kTickUs = static_cast<LONGLONG>(kTickMs) * 1000;
    LONGLONG now = CKTMonitorPort::NowUs();
    // More than ten ticks behind, the schedule starts afresh from now, so a long stall is not
    // followed by a burst of overdue ticks.
    if (m_nextTickUs == 0 || now - m_nextTickUs > 10 * kTickUs) m_nextTickUs = now + kTickUs;
    const LONGLONG left = m_nextTickUs - now;
    // Rounded up to whole milliseconds: 1500 us left waits 2 ms, and a remainder below 1 ms does
    // not become a zero wait.
    if (left > 0 && m_workerEvent.Wait(static_cast<DWORD>((left + 999) / 1000))) return FALSE;
    now = CKTMonitorPort::NowUs();
    if (now < m_nextTickUs) {
        // The wait ends on whole milliseconds of its own clock: finish the
        // last part of the tick without sleeping past it.
        if (m_workerEvent.Wait(0)) return FALSE;
        while (CKTMonitorPort::NowUs() < m_nextTickUs) std::this_thread::yield();
        now = CKTMonitorPort::NowUs();
    }
    if (m_tickObserver) m_tickObserver(now - m_nextTickUs);
    // Counted from the planned time, not from now, so delays do not add up: with 100 ms ticks, one
    // planned for 100 that ends at 103 is followed by 200.
    m_nextTickUs += kTickUs;
    return TRUE;
}
