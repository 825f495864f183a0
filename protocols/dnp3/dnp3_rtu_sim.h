// CKTRTUSimDNP: the simulated DNP 3.0 outstation of both DNP protocols. It
// answers the master's requests from the document's exchanges, reports class
// data from the exchanges marked Transmit (static rows for class 0, event
// rows for classes 1-3), echoes control blocks, sends the Transmit
// exchanges that fall due as unsolicited responses and steps the values it
// reports (analog ramps between "analog_low" and "analog_high", counters
// that wrap at "pa_wrap", binary toggles).
//
// The DNP stack below the answers is the one of dnp3_layers.h in the
// outstation role: link acknowledgements and link status, segments of a
// fragment, fragment sequence numbers, and the application confirm that
// every non-final fragment and every unsolicited response asks for. A
// response of several fragments goes on one fragment per confirm.
//
// Each request is answered from its own octets (application control,
// function, object headers), whatever the station sent in between. A request
// no exchange of the document describes still gets the answer an outstation
// gives: a read of objects the Transmit exchanges hold gets them (IIN2.1 for
// any header it holds nothing of), writes of the indications and the time
// and the unsolicited controls a null response, a restart and a delay
// measurement a time delay object, a function it does not serve a null
// response with IIN2.0, an object header it cannot read IIN2.2.
//
// Unsolicited responses ("unsolicited" on): at start, on a new connection
// and after a Cold or Warm Restart the station sends a null unsolicited
// response (IIN1.7, device restart) and repeats it until the master
// confirms it; only then, and only while the master has enabled at least one
// event class (Enable Unsolicited with class objects 60/2-4; Disable
// Unsolicited takes them back), do due Transmit exchanges go out as
// unsolicited responses, with their event rows only. Static data goes out
// only in answers to reads. IIN1.7 stays set from start and from every
// restart until the master clears it (a write of g80v1 index 7).
//
// What is never answered: frames with errors, broadcasts (destinations
// 0xFFFD-0xFFFF; the next response then reports IIN1.0), every segment of a
// request but the last, and the functions that ask for no answer (Direct
// Operate No Ack, the freezes without acknowledgement, Authentication
// Request No Ack).
#pragma once

#include <atomic>
#include <mutex>
#include <span>
#include <vector>

#include "engine/runners/rtu_sim.h"
#include "protocols/dnp3/dnp3_layers.h"
#include "protocols/dnp3/exchange_dnp3.h"

class CProtocolAsynchDNP;

class CKTRTUSimDNP : public CKTRTUSim {
public:
    static constexpr int kDefaultAnalogLow = -2048;
    static constexpr int kDefaultAnalogHigh = 2047;
    static constexpr int kDefaultPulseWrap = 65536;
    // How long a fragment that asked for a confirm waits for it.
    static constexpr LONGLONG kDefaultConfirmMs = 5000;

    CKTRTUSimDNP(CProtocolAsynchDNP& protocol, const RunnerArgs& args);
    ~CKTRTUSimDNP() override;

    // The generic settings ("unsolicited" lets the due Transmit exchanges
    // with an application layer go out), "echo_controls" of the run
    // settings, "analog_low", "analog_high" and "pa_wrap" of the point
    // information. The poll thread always queues due Transmit exchanges.
    void ReadSettings() override;
    // A new connection: the stack starts again.
    void OnConnectionChange() override;

    // A frame of the master: the link answer, then the application's.
    int OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                int cts) override;
    // The station's own frames: the exchange they matched is ready to go
    // again.
    int OnOtherFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                     int cts) override;
    int OnEvent(int timer) override;
    // Due Transmit exchanges, unless a fragment waits for its confirm.
    int OnSendEvent() override;
    // A due Transmit exchange (unsolicited mark set) goes out as an
    // unsolicited response (130) when "unsolicited" is on, a link-only one
    // either way; anything else as it is.
    int TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                        const ValueList& paramValues, int channel) override;

    // Builds the response to a request that matched the exchange in the
    // reply work exchange; linked: the exchange linked to it as its reply,
    // or null. Nothing is built for what gets no answer (see above); then
    // HasReply is false.
    void QueueReply(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked) override;

    // Steps the values of one row, or of every row, by its increments.
    void StepObjectValues(CKTExchangeDNP& exchange, size_t row) const;
    void StepAllRows(CKTExchangeDNP& exchange) const;

    // ---- state, for the owner and the tests
    bool HasReply() const { return m_replyReady; }
    const CKTExchangeDNP& ReplyWork() const { return m_replyWork; }
    int GetEchoControls() const { return m_echoControls; }
    void SetEchoControls(int on) { m_echoControls = on; }
    void SetValueBounds(int analogLow, int analogHigh, int pulseWrap) {
        m_analogLow = analogLow;
        m_analogHigh = analogHigh;
        m_pulseWrap = pulseWrap;
    }
    BOOL GetReplyWithoutExchange() const { return m_replyWithoutExchange; }
    void SetReplyWithoutExchange(BOOL on) { m_replyWithoutExchange = on; }
    // Whether a solicited or unsolicited fragment waits for its confirm.
    bool AwaitsConfirm(bool unsolicited) const { return (unsolicited ? m_unsolicitedWait : m_solicitedWait).active; }
    // The event classes (bits 1-3) the master enabled for unsolicited
    // responses.
    int GetUnsolicitedClasses() const { return m_unsolicitedClasses; }
    // Whether the start-up null unsolicited response still waits for its
    // confirm.
    bool AwaitsStartupConfirm() const { return m_startupNullPending; }

    // One object header of a request without object data.
    struct ObjectHeader {
        int group = 0;
        int variation = 0;
        int qualifier = 0;
        LONGLONG start = -1;  // qualifiers 0x00-0x02; -1 otherwise
        LONGLONG stop = -1;
    };
    // The object headers of a request that carries none but headers (reads,
    // the unsolicited controls, assign class); false when a header is cut
    // short or its qualifier is not one a request of headers uses.
    static bool ReadObjectHeaders(std::span<const BYTE> objects, std::vector<ObjectHeader>& headers);

    static bool IsBroadcast(DWORD destination) { return destination >= 0xFFFD && destination <= 0xFFFF; }

protected:
    // The stack starts afresh with each run.
    void PrepareStart() override;
    // Wakes the monitor thread while the start-up null unsolicited response
    // is due.
    void OnPollTick() override;

private:
    void ReadOwnSettings();
    // An exchange left past its end by the frame that matched it starts
    // again at its first element.
    void ReadyAgain(CKTExchange* exchange);
    void ResetStack();
    struct ConfirmWait {
        bool active = false;
        int sequence = 0;
        bool more = false;     // the response has fragments still to go
        bool startup = false;  // the start-up null unsolicited response
        LONGLONG since = 0;
    };
    // The station restarts: IIN1.7 is set and, with "unsolicited" on, the
    // null unsolicited response is due and every class disabled again.
    void Restarted();
    // The master's requests that change the station's state, read from the
    // request fragment: Enable and Disable Unsolicited, writes of IIN1.7 and
    // of the time.
    void NoteRequest(LONG function, std::span<const BYTE> objects);
    // Builds the answer to a request that no station exchange describes
    // into the reply work exchange.
    void AnswerUndescribed(LONG function, std::span<const BYTE> objects, LONG master, LONG station);
    // Rows of the Transmit exchanges for one read header appended to w;
    // false when none holds that object.
    bool CollectRows(const ObjectHeader& header, CKTExchangeDNP& w, LONG master, LONG station);
    // Rows for every header of a read appended to w, events with their index
    // prefixes; the IIN bits of headers no exchange holds.
    WORD CollectReadRows(const std::vector<ObjectHeader>& headers, CKTExchangeDNP& w, LONG master, LONG station);
    // The null unsolicited response of the start-up; false when nothing
    // went out.
    bool SendStartupNull();
    // Builds and sends the next fragment of the work exchange; false when
    // nothing went out.
    bool SendFragment(CKTExchangeDNP& work, ConfirmWait& wait, bool first);
    int SendUserData(CKTExchangeDNP& work);
    int SendLinkFrame(BYTE control);
    void OnConfirm(BYTE applicationControl);
    // Drops a wait whose time ran out.
    void ExpireWaits();
    LONG Master() const;
    LONG Station() const;

    CProtocolAsynchDNP& m_dnp;
    CKTDNPDataLink m_link{0};
    CKTDNPTPLayer m_transport;
    CKTDNPAPLayer m_application;
    CKTExchangeDNP m_replyWork;
    CKTExchangeDNP m_unsolicitedWork;
    bool m_replyReady = false;
    // IIN bits added to the next solicited response (IIN2.0-2.2).
    WORD m_replyIin = 0;
    int m_unsolicitedClasses = 0;
    std::atomic<bool> m_startupNullPending{false};
    // The request fragment being put together from its segments.
    std::vector<BYTE> m_requestFragment;
    ConfirmWait m_solicitedWait;
    ConfirmWait m_unsolicitedWait;
    // The addresses of the last request: the master's and this station's.
    LONG m_master = NOT_SET;
    LONG m_station = NOT_SET;
    LONGLONG m_confirmMs = kDefaultConfirmMs;

    int m_echoControls = 1;
    int m_analogLow = kDefaultAnalogLow;
    int m_analogHigh = kDefaultAnalogHigh;
    int m_pulseWrap = kDefaultPulseWrap;
    BOOL m_replyWithoutExchange = FALSE;
};
