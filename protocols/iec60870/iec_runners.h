// The IEC 870-5-104 controlling station's runners: the generic master
// runners with the 104 link procedures (CKTIECDataLink104) between them and
// the connection. Data transfer is started with STARTDT act before the
// first I-format APDU; every I-format APDU gets its sequence numbers and
// waits while k APDUs are unacknowledged; the station's APDUs are
// acknowledged after w of them or t2, confirmed when they carry an act, and
// the connection is tested after t3 and closed after t1.
//
// Frames without ASDU (S and U format) are the link's: they neither answer
// nor end the exchange being sent. An I-format exchange that cannot go yet
// (data transfer not started, k window full) waits at the head of the
// pending list, so the control and transmit runners, which send an exchange
// once, do not lose it.
//
// An exchange is complete as the application layer (CKTIECAPLayer) follows
// what went out: an interrogation or an executed command when its
// termination arrives, a select, another activation or a read at its
// confirmation or answer, and any of them at once on a negative
// confirmation. Other exchanges complete as the master runners decide.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "engine/runners/master_control.h"
#include "engine/runners/master_send.h"
#include "engine/runners/master_sim.h"
#include "engine/runners/rtu_sim.h"
#include "protocols/iec60870/exchange_iec.h"
#include "protocols/iec60870/iec_ap_layer.h"
#include "protocols/iec60870/iec_link104.h"

class CProtocolAsynchIEC_104;

template <class Runner>
class CKTIEC104MasterLayer : public Runner {
public:
    CKTIEC104MasterLayer(CProtocol& protocol, const RunnerArgs& args);
    ~CKTIEC104MasterLayer() override { this->Stop(); }

    // The link's settings from the protocol (k, w, t1, t2, t3).
    void ReadSettings() override;
    // A new connection: the link starts again (t3 from now) and STARTDT act
    // goes out at once; a lost one is connected again.
    void OnConnectionChange() override;
    // An I-format exchange goes out with the link's sequence numbers, once
    // data transfer is started and the k window has room; before that
    // STARTDT act goes out in its place and the exchange waits at the head
    // of the pending list.
    int TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                        const ValueList& paramValues, int channel) override;
    int OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                int cts) override;
    // The link's timers (entries 1-3) act on the link only.
    int OnEvent(int timer) override;
    // Every tick: the link's timers, STARTDT act on a connection that has
    // none yet, and a new connect while the station cannot be reached (at
    // once, then a second after each attempt ends).
    int OnSendEvent() override;
    // An exchange whose activation is still pending is not complete.
    int IsExchangeComplete(CKTMessage* message, CKTExchange* exchange1, int element1, CKTExchange* exchange2,
                           int element2) override;

    const CKTIECDataLink104& Link() const { return m_link; }
    bool IsDataStarted() const { return m_dataStarted; }
    const CKTIECAPLayer* Application() const { return m_ap.get(); }

    // Between two connects to a station that cannot be reached.
    static constexpr LONGLONG kReconnectMs = 1000;

private:
    int SendControl(DWORD control);
    // The connection: opened (t3, STARTDT act) or lost (connected again).
    // False while there is none.
    bool WatchConnection(LONGLONG nowMs);
    // Ends the current exchange once what it activated has ended, whether or
    // not the ending APDU matched one of its elements.
    void CompleteCurrent(CKTMessage* message);
    // Puts the exchange back at the head of the pending list until the link lets it go.
    void Hold(CKTExchange* exchange);
    void Act(const CKTIECDataLink104::Reaction& reaction);

    CProtocolAsynchIEC_104* m_iec;
    CKTIECDataLink104 m_link;
    bool m_dataStarted = false;
    bool m_startSent = false;
    bool m_waiting = false;  // an I-format exchange waits for the link
    bool m_connected = false;
    LONGLONG m_reconnectAt = 0;
    iec::StepBounds m_bounds;
    std::unique_ptr<CKTIECAPLayer> m_ap;
    // The exchange whose ASDU went out last (and the one its LINK element
    // named): they wait for the application layer.
    const CKTExchange* m_tracked = nullptr;
    const CKTExchange* m_trackedLink = nullptr;
};

using CKTMasterSimIEC104 = CKTIEC104MasterLayer<CKTMasterSim>;
using CKTMasterControlIEC104 = CKTIEC104MasterLayer<CKTMasterControl>;
using CKTMasterSendIEC104 = CKTIEC104MasterLayer<CKTMasterSend>;

// The IEC 870-5-104 controlled station: the generic RTU simulation with the
// 104 link procedures of the station's end (data transfer only after the
// controlling station's STARTDT act) and the station's answers above them.
//
// A request with cause 6 (activation) or 8 (deactivation) that matched one
// of the document's exchanges is answered as the application layer
// (CKTIECAPLayer) says: confirmed with cause 7 or 9, repeating the
// request's objects; an interrogation, station or group, and a counter
// interrogation answered with the station's points under the group's cause
// and terminated; an execute of a command terminated, a select only
// confirmed.
//
// Exchanges with Transmit set go out on their period as spontaneous data
// (cause 3), their values stepped each time; one still waiting from an
// earlier period is not queued again. Everything to send waits in one queue, in order, and goes out
// as the link lets it (data transfer started, room in the k window); an
// interrogation takes only earlier interrogation answers out of it, never
// queued confirmations or spontaneous data.
class CKTRTUSimIEC104 : public CKTRTUSim {
public:
    CKTRTUSimIEC104(CProtocol& protocol, const RunnerArgs& args);
    ~CKTRTUSimIEC104() override;

    void ReadSettings() override;
    void OnConnectionChange() override;
    int OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                int cts) override;
    // The station's own frames as the port saw them: the exchange they
    // matched is ready to go again.
    int OnOtherFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                     int cts) override;
    int OnEvent(int timer) override;
    int OnSendEvent() override;
    // A due Transmit exchange is queued as spontaneous data; link frames
    // (S and U format) go out as they are.
    int TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                        const ValueList& paramValues, int channel) override;

    const CKTIECDataLink104& Link() const { return m_link; }
    // APDUs waiting for the link.
    size_t Waiting() const;

private:
    struct Queued {
        std::unique_ptr<CKTExchangeIEC104> apdu;
        bool interrogation = false;           // an answer to an interrogation
        const CKTExchange* source = nullptr;  // the exchange of the station's own data
    };
    void Answer(CKTMessage& message, CKTExchangeIEC104& request);
    void Queue(const CKTExchangeIEC104& source, int cause, LONG commonAddress, bool received, bool interrogation,
               const CKTExchange* own = nullptr);
    // Sends what the link lets go, in order.
    void Flush();
    int SendApdu(CKTExchangeIEC104& apdu);
    int SendControl(DWORD control);
    void Act(const CKTIECDataLink104::Reaction& reaction);

    CProtocolAsynchIEC_104* m_iec;
    std::unique_ptr<CKTIECAPLayer> m_ap;
    CKTIECDataLink104 m_link;
    mutable std::mutex m_queueLock;
    std::deque<Queued> m_queue;
    // The common address of the last request; spontaneous data of a point
    // without its own goes out under it.
    LONG m_commonAddress = NOT_SET;
};
