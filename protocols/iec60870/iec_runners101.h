// The IEC 870-5-101 simulators on the FT 1.2 link: the controlled station
// (CKTRTUSimIEC) and the controlling station's master simulation, control
// and transmit runners (CKTIEC101MasterLayer over the generic runners).
// Both run the link procedures of CKTIECDataLink themselves and the
// application procedures of CKTIECAPLayer above them.
//
// Unbalanced line: the controlling station is the only primary station. It
// asks for the link's status and resets it before its first user data, sends
// one primary frame at a time and waits for its answer (or the response
// time), polls class 1 data while the station demands access (ACD) and
// class 2 data otherwise: on its class scan period when idle, and after
// each answer while an activation it sent is not yet confirmed or
// terminated. The controlled station keeps its ASDUs in a class 1 and a
// class 2 queue and answers each class request from them, or with "no data"
// (function 9, or E5h with "short_ack_class").
//
// Balanced line: both stations are primary. Each one ACKs the other's user
// data and sends its own as confirmed user data (function 3) once it has
// reset the other station's link, one frame at a time; the DIR bit tells
// the stations apart (the controlling station sends "direction_ab", the
// controlled station the other value). No class polls.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "engine/runners/master_control.h"
#include "engine/runners/master_send.h"
#include "engine/runners/master_sim.h"
#include "engine/runners/rtu_sim.h"
#include "protocols/iec60870/exchange_iec.h"
#include "protocols/iec60870/iec_ap_layer.h"
#include "protocols/iec60870/iec_link_ft12.h"

class CProtocolAsynchIEC;

// The primary side of a balanced station: its own link to the other
// station, reset before the first user data, one frame outstanding at a
// time, repeated with the same FCB when its answer does not come.
class CKTIECPrimaryLink {
public:
    enum class Step { None, Reset, Data };
    // The settings of the link (DIR, balanced) and the answer time.
    void Configure(const CKTIECDataLink::Settings& settings, int responseMs);
    void Restart();
    // What to send next: a reset while the link is not reset, else the data.
    bool IsReset() const { return m_reset; }
    bool IsWaiting() const { return m_waiting; }
    BYTE Control(int function) const { return m_link.PrimaryControl(function); }
    void OnSent(Step step, LONGLONG nowMs);
    // A secondary frame (E5h as 0 with `single`): the outstanding frame is
    // answered. The step it answered.
    Step OnAnswer(BYTE control, bool single);
    // True when the outstanding frame is due for a repetition; after
    // kRepeats the link starts again from its reset.
    bool IsOverdue(LONGLONG nowMs);
    // How often a primary frame with FCV goes again, with the same FCB,
    // when its answer does not come, before the link is reset.
    static constexpr int kRepeats = 3;

private:
    CKTIECDataLink m_link;
    int m_responseMs = 1000;
    bool m_reset = false;
    bool m_waiting = false;
    Step m_step = Step::None;
    LONGLONG m_sentAt = 0;
    int m_repeats = 0;
};

class CKTRTUSimIEC : public CKTRTUSim {
public:
    CKTRTUSimIEC(CProtocol& protocol, const RunnerArgs& args);
    ~CKTRTUSimIEC() override;

    // The link settings of the protocol ("balanced", "direction_ab",
    // "short_ack") and "short_ack_class" from the run settings.
    void ReadSettings() override;
    void OnConnectionChange() override;
    // The controlling station's frames: link answers, class data, and the
    // requests it sends handed to AnswerRequest.
    int OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                int cts) override;
    int OnOtherFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                     int cts) override;
    int OnEvent(int timer) override;
    int OnSendEvent() override;
    // A due Transmit exchange is queued as the station's own data (class 1
    // unless its class is 2), its values stepped; one still waiting from an
    // earlier period is neither queued again nor stepped, so a line nobody
    // polls does not fill the queues. Other frames go out as they are.
    int TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                        const ValueList& paramValues, int channel) override;

    // ASDUs waiting as class 1 or class 2 data, or (0) as confirmations.
    size_t Waiting(int dataClass) const;
    bool IsBalanced() const { return m_settings.balanced; }

protected:
    // Answers a request ASDU of the controlling station that matched
    // `request` (its received fields filled in), by queueing what goes back
    // to the link address. Called with the exchange lock held. The station
    // of IEC 870-5-101 queues the answers of the application layer, without
    // the points that name another link address; a station of another
    // companion standard overrides it.
    virtual void AnswerRequest(const CKTMessage& message, CKTExchangeIEC& request, LONG linkAddress);
    // Queues one ASDU for the link address (NOT_SET: the first station that
    // polls) as class 1 or class 2 data, or (dataClass 0) as a confirmation
    // or termination, which answers a request of either class; `source`
    // names the exchange of the station's own data it was made from. A
    // termination of an interrogation (`interrogation` with cause 10) goes
    // out only after the answers queued before it.
    void QueueClassData(std::unique_ptr<CKTExchangeIEC> asdu, int dataClass, LONG linkAddress, bool interrogation,
                        const CKTExchange* source = nullptr);
    // Whether a class request may take data of the other class when its own
    // class has none; IEC 870-5-101 keeps the classes apart (ACD tells the
    // controlling station that class 1 data waits).
    virtual bool ClassesShareData() const { return false; }
    // The station's own data of the exchange still waits in a queue.
    bool IsWaiting(const CKTExchange* source) const;
    // Takes the answers of an earlier interrogation still waiting out of
    // the queues; confirmations and the station's own data stay.
    void DropInterrogationAnswers();
    // Whether an empty class request is answered with E5h ("short_ack_class");
    // otherwise, and always for a station that overrides it with false, the
    // fixed frame "no data" (function 9) answers it.
    virtual bool ShortAckForNoData() const { return m_shortAckClass; }
    // The cause of transmission of the station's own data queued from the
    // point: its own cause when that is one of IEC 870-5-101's causes of
    // spontaneous data, else spontaneous.
    virtual int SpontaneousCause(const CKTExchangeIEC& point) const;
    // Steps the values of the point queued as the station's own data.
    virtual void StepOwnData(CKTExchangeIEC& point);

    CProtocolAsynchIEC* m_iec;
    std::unique_ptr<CKTIECAPLayer> m_ap;

private:
    struct Queued {
        std::unique_ptr<CKTExchangeIEC> asdu;
        LONG linkAddress = NOT_SET;
        bool interrogation = false;
        const CKTExchange* source = nullptr;
        int dataClass = 1;         // 1, 2, or 0: a confirmation or termination
        bool termination = false;  // of an interrogation: after its answers
    };
    // The secondary link state of one polled address.
    struct Station {
        CKTIECDataLink link;
        std::unique_ptr<CKTExchangeIEC> lastAnswer;
    };
    Station& StationOf(LONG address);
    bool Class1Waiting(LONG address) const;
    // The next ASDU for the address that answers a request of the class (0:
    // any, in order).
    std::unique_ptr<CKTExchangeIEC> TakeNext(int dataClass, LONG address);
    int SendFrame(CKTExchangeIEC& frame, LONG address);
    // An answer of this function (fixed frame, or E5h where the link says).
    int SendSecondary(Station& station, int function, LONG address);
    void AnswerClassRequest(Station& station, int function, LONG address);
    // Balanced: the station's own data as primary frames.
    void PumpPrimary();

    CKTIECDataLink::Settings m_settings;
    bool m_shortAckClass = false;
    int m_responseMs = 1000;
    std::map<LONG, Station> m_stations;
    mutable std::mutex m_queueLock;
    std::deque<Queued> m_queue;          // in the order queued
    LONG m_lastAddress = NOT_SET;        // the link address of the last request
    LONG m_lastCommonAddress = NOT_SET;  // the common address of the last request
    CKTIECPrimaryLink m_primary;
    std::unique_ptr<CKTExchangeIEC> m_inFlight;  // balanced: the user data awaiting its ACK
};

template <class Runner>
class CKTIEC101MasterLayer : public Runner {
public:
    CKTIEC101MasterLayer(CProtocol& protocol, const RunnerArgs& args);
    ~CKTIEC101MasterLayer() override { this->Stop(); }

    // The link settings of the protocol and "class_scan_period" (ms, 0: no
    // class polls) from the run settings over the protocol's.
    void ReadSettings() override;
    void OnConnectionChange() override;
    // The exchange goes out with the link's FCB (and DIR); while the link is
    // not reset, or a primary frame is outstanding, the link's own frame
    // goes first and the exchange waits at the head of the pending list.
    int TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                        const ValueList& paramValues, int channel) override;
    int OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                int cts) override;
    int OnEvent(int timer) override;
    int OnSendEvent() override;
    // The class poll on its period (unbalanced, idle).
    CKTExchange* GetNextDue() override;
    // An activation, deactivation or read is complete with its
    // confirmation (a link answer completes it only on a balanced line); a
    // link frame with any answer.
    int IsExchangeComplete(CKTMessage* message, CKTExchange* exchange1, int element1, CKTExchange* exchange2,
                           int element2) override;

    const CKTIECAPLayer& Application() const { return m_ap; }
    bool IsLinkReset() const { return m_linkReset; }

private:
    // A link frame of the controlling station (function, to the address).
    int SendLinkFrame(int function, LONG address);
    void Hold(CKTExchange* exchange);
    // The outstanding primary frame got its answer (or gave up): the next
    // frame may go.
    void Release();
    // Unbalanced: a class request while an activation waits for its end.
    void PollForPending();
    // The outstanding primary frame's answer is overdue: a frame with FCV
    // goes again as it went, with the same FCB, up to kRepeats times (the
    // station that took it and lost only its answer answers again without
    // acting twice); after that, and for the other frames at once, it is
    // given up (true) and the link starts again from its status.
    bool ExpireOutstanding();
    // Sends the primary frame kept in m_out (with m_outValues, from element
    // m_outIndex on m_outChannel) and makes it the outstanding one; index:
    // the element after it.
    int SendPrimary(int function, CQorBitArray& bits, ComponentList& components, int& index);
    // The same from the transmit buffer with the line's components (a link
    // frame, or a repetition).
    int SendPrimary(int function) {
        int index = 0;
        return SendPrimary(function, this->m_transmitBuffer, *this->m_args.components, index);
    }
    // Ends the current exchange when the frame completes it (the frame
    // matched no exchange, so the generic handling does not see it).
    void CompleteCurrent(CKTMessage* message);

    CProtocolAsynchIEC* m_iec;
    CKTIECAPLayer m_ap;
    CKTIECDataLink::Settings m_settings;
    CKTIECDataLink m_link;                  // the controlling station's primary link
    std::unique_ptr<CKTExchangeIEC> m_out;  // the frame as it went out (FCB, DIR), kept to repeat it
    ValueList m_outValues;                  // its parameter values
    int m_outIndex = 0;                     // its element
    int m_outChannel = 0;
    int m_repeats = 0;  // of the outstanding frame
    std::unique_ptr<CKTExchangeIEC> m_classPoll;
    int m_classScanMs = 1000;
    int m_responseMs = 1000;
    LONG m_address = NOT_SET;  // the link address of the last exchange sent
    bool m_statusAsked = false;
    bool m_linkReset = false;
    int m_outstanding = -1;  // the function of the primary frame awaiting its answer
    LONGLONG m_sentAt = 0;
    LONGLONG m_lastPoll = 0;
    int m_pollsLeft = 0;
    bool m_waiting = false;  // an exchange waits at the head of the pending list
    // Balanced: the other station's primary link, answered here.
    CKTIECDataLink m_secondary;
};

using CKTMasterSimIEC = CKTIEC101MasterLayer<CKTMasterSim>;
using CKTMasterControlIEC = CKTIEC101MasterLayer<CKTMasterControl>;
using CKTMasterSendIEC = CKTIEC101MasterLayer<CKTMasterSend>;
