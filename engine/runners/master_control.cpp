/*
 * Sends one control exchange at a time, handed over by the owner and transmitted on the monitor
 * thread. ExecuteControl leaves the exchange in m_pendingControl and wakes the worker; ThreadMain
 * moves it to the inherited pending list, watches until it is finished and counts the response
 * time down. m_controlLock guards just the handover slot and the countdown, and is not held while
 * the exchange lock or the pending list is used.
 */
#include "engine/runners/master_control.h"

#include "core/sync.h"
#include "platform/string_table.h"

namespace {

constexpr UINT kNameText = 5057;

const CStringTable::Block s_controlStrings{
    {kNameText, "Control Simulation"},
};

}  // namespace

CKTMasterControl::CKTMasterControl(CProtocol& protocol, const RunnerArgs& args) : CKTMasterSim(protocol, args) {}

// Stops while the overrides and the control lock still exist; the base destructor's own Stop would
// be too late for a worker inside this ThreadMain.
CKTMasterControl::~CKTMasterControl() { CKTSimRunner::Stop(); }

CString CKTMasterControl::GetName() { return CStringTable::Load(kNameText); }

int CKTMasterControl::ExecuteControl(CKTExchange* exchange, int countdownMs) {
    if (exchange) {
        CQorCriticalSectionLock hold(ExchangeLock());
        exchange->SetCurrentElement(0);
    }
    {
        std::lock_guard<std::mutex> hold(m_controlLock);
        // One slot, not a queue: a second call before the worker's next pass replaces the first
        // control. A null exchange sends nothing but still restarts the countdown.
        m_pendingControl = exchange;
        m_countdown = countdownMs;
    }
    WakeWorker();
    return 1;
}

void CKTMasterControl::ClearLists() {
    CKTMasterSim::ClearLists();
    std::lock_guard<std::mutex> hold(m_controlLock);
    m_pendingControl = nullptr;
}

int CKTMasterControl::OnEvent(int timer) {
    CKTMasterSim::OnEvent(timer);
    PostEvent(HINT_CONTROL_PROGRESS_EVENT, 0);
    return 1;
}

int CKTMasterControl::ThreadMain() {
    CKTExchange* sent = nullptr;  // the control sent and not yet answered
    while (!m_workerStop) {
        const BOOL ticked = WaitTick();
        if (m_workerStop) break;
        CKTExchange* control = nullptr;
        {
            std::lock_guard<std::mutex> hold(m_controlLock);
            control = m_pendingControl;
            m_pendingControl = nullptr;
        }
        if (control) {
            QueueExchange(control, m_interDelay, 0);
            SignalSend();
            sent = control;
        } else if (sent && !IsBusy() && !IsPending(sent)) {
            // Taken from the pending list and finished: answered, timed out
            // or not sendable.
            CallOwnerOnMonitorThread([this] { PostEvent(HINT_CONTROL_PROGRESS_IDLE, 0); });
            sent = nullptr;
        }
        if (ticked) {
            bool ranOut = false;
            {
                std::lock_guard<std::mutex> hold(m_controlLock);
                // A negative countdown is off, so running out is reported once: 250 ms goes 150,
                // 50, -50 and reports on the third tick.
                if (m_countdown >= 0) {
                    m_countdown -= static_cast<int>(kTickMs);
                    ranOut = m_countdown < 0;
                }
            }
            if (ranOut) CallOwnerOnMonitorThread([this] { PostEvent(HINT_CONTROL_DONE, 0); });
        }
        if (!GetCurrent()) SignalSend();
    }
    return 0;
}
