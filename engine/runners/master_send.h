// CKTMasterSend: the master runner of the transmit commands. It sends one
// exchange (StartSend) or a list of exchanges (StartSendList) once or
// repeatedly on a period, then asks its owner to stop the run. Exchanges of
// the list whose period is -1 are sent when the run stops; those with period
// 0 only in the first cycle.
//
// The send, cycle and final lists and the run flags are guarded by the send
// lock, so StartSend, StartSendList, Notify and ClearQueue may be called from
// the owner's thread while the run goes on. The send lock is taken before the
// document's exchange lock.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "engine/runners/master_sim.h"

class CKTMasterSend : public CKTMasterSim {
public:
    // A network protocol (connection port not 0) waits this long for the
    // reply of a single send before it asks to stop.
    static constexpr int kNetworkReplyWaitMs = 400;

    CKTMasterSend(CProtocol& protocol, const RunnerArgs& args);
    ~CKTMasterSend() override;

    // Sends the exchange once (once nonzero) or on its period, through the
    // port; the StartSimulation result.
    int StartSend(int channelFlag, const CString& portName, int connectionPort, CKTExchange* exchange,
                  int once) override;
    // Takes the list (each exchange from its first element) to send every
    // period ms, or once for period 0. Opens nothing: the run is started by
    // StartSend or StartSimulation. 1.
    int StartSendList(int channelFlag, const CString& portName, int connectionPort,
                      const std::vector<CKTExchange*>& exchanges, int period) override;
    // Queues the exchange and wakes the monitor thread. 1.
    int Notify(CKTExchange* exchange) override;
    // Empties the current cycle, and the send list too when asked. 1.
    int ClearQueue(int alsoSendList) override;
    // The next exchange of the current cycle; null when none.
    CKTExchange* GetCurrentExchange() override;
    // A time-out (timer not -1) drops the rest of the cycle its request
    // belongs to; then the master runner's. A cycle that came due while the
    // request waited has sent nothing yet and stays.
    int OnEvent(int timer) override;
    // "rtu" as the carrier mode, then the master runner's settings.
    void ReadSettings() override;
    CString GetName() override;  // "Transmit Message"
    int SetSendOption(int value) {
        m_sendOption = value;
        return 1;
    }

protected:
    // Every 100 ms: builds the cycles, queues their exchanges one by one
    // while the runner is idle, and asks to stop when a single run is done.
    // When the run stops, sends the final exchanges one a tick.
    int ThreadMain() override;
    // The reply wait of a single send (ms).
    int ReplyWaitMs() const;
    // The master runner's pending list, then the send, cycle and final
    // lists.
    void ClearLists() override;

    std::recursive_mutex m_sendLock;
    std::vector<CKTExchange*> m_sendList;
    int m_period = 0;
    int m_countdown = 0;
    std::deque<CKTExchange*> m_cycle;
    int m_cycleNumber = 0;  // counts the cycles built
    int m_sentCycle = 0;    // the cycle the last exchange queued came from
    std::deque<CKTExchange*> m_final;
    int m_once = 0;
    int m_list = 0;
    std::atomic<int> m_carrierMode{0};
    std::atomic<int> m_sendOption{0};
};
