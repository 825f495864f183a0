// CKTMasterControl: the master runner of the analog and digital control
// views. It polls nothing on its own: it sends one control exchange at a time
// when ExecuteControl asks for it, and tells the views through owner events
// when the control was answered (23), after every timer event (24) and when
// the response countdown ran out (25).
#pragma once

#include <mutex>

#include "engine/runners/master_sim.h"

class CKTMasterControl : public CKTMasterSim {
public:
    static constexpr int kHintAnswered = 23;  // the runner is idle again after a control
    static constexpr int kHintProgress = 24;  // after every timer event
    static constexpr int kHintDone = 25;      // the response countdown ran out

    CKTMasterControl(CProtocol& protocol, const RunnerArgs& args);
    ~CKTMasterControl() override;

    // Sends the exchange from its first element on the next pass of the
    // scheduler (woken at once) and restarts the response countdown (ms). 1.
    int ExecuteControl(CKTExchange* exchange, int countdownMs);
    CString GetName() override;  // "Control Simulation"
    // The master runner's, then owner event 24, for every timer (also -1).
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
