// CKTMasterControl: the master runner of the analog and digital control
// views. It polls nothing on its own: it sends one control exchange at a time
// when ExecuteControl asks for it, and tells the views through owner events
// when the control was answered (HINT_CONTROL_PROGRESS_IDLE: the runner is
// idle again), after every timer event (HINT_CONTROL_PROGRESS_EVENT) and when
// the response countdown ran out (HINT_CONTROL_DONE).
#pragma once

#include <mutex>

#include "core/view_hint.h"
#include "engine/runners/master_sim.h"

class CKTMasterControl : public CKTMasterSim {
public:
    CKTMasterControl(CProtocol& protocol, const RunnerArgs& args);
    ~CKTMasterControl() override;

    // Sends the exchange from its first element on the next pass of the
    // scheduler (woken at once) and restarts the response countdown (ms). 1.
    int ExecuteControl(CKTExchange* exchange, int countdownMs);
    CString GetName() override;  // "Control Simulation"
    // The master runner's, then HINT_CONTROL_PROGRESS_EVENT, for every timer (also -1).
    int OnEvent(int timer) override;

protected:
    // Every 100 ms or when woken: queues the pending control, reports the
    // answer and counts the response countdown down.
    int ThreadMain() override;
    // The master runner's pending list, then the pending control.
    void ClearLists() override;

    std::mutex m_controlLock;
    CKTExchange* m_pendingControl = nullptr;
    int m_countdown = 0;
};
