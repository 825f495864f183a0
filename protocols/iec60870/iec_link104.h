// CKTIECDataLink104: the procedures of the IEC 870-5-104 APCI that a
// simulated station runs on its connection, apart from the connection
// itself: the send and receive sequence numbers, the k window of own
// I-format APDUs the other station has not acknowledged, the w receptions
// after which an S-format acknowledgement goes out, the STARTDT, STOPDT and
// TESTFR functions and their confirmations, and the timers t1 (an own
// I-format APDU or U-format act is not acknowledged or confirmed in time:
// the connection is closed), t2 (receptions are acknowledged at the latest
// after it) and t3 (after this long without any APDU a TESTFR act goes out).
//
// The class decides and the runner acts: PrepareSend says whether and with
// which control field an APDU may go now, OnSent and OnReceived take the
// APDUs of the connection in each direction, OnTick the passing time, and
// each answers with the control fields of the APDUs to send now and, when
// the connection must be closed, the reason. Times are milliseconds of one
// monotonic clock chosen by the caller. Owned by one runner and used from
// its monitor thread only.
#pragma once

#include <optional>
#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"

class CKTIECDataLink104 {
public:
    struct Settings {
        int k = 12;         // "max_xmt"
        int w = 8;          // "max_rcv"
        LONG t1Ms = 15000;  // "send_to"
        LONG t2Ms = 10000;  // "ack_to"
        LONG t3Ms = 30000;  // "idle_to"
        // A controlled station sends I- and S-format APDUs only once the
        // controlling station has started data transfer.
        bool startRequired = false;
        // "force_error" bits: 1 a skipped N(S) one time in ten, 2 V(S) not
        // advanced, 8 a reception not counted, 16 no S-format APDUs, 32 no
        // U-format confirmations; a negative setting hits one time in ten.
        LONG forceError = 0;
    };
    // What the link asks for: APDUs without ASDU to send now (their control
    // fields, in order) and, when not empty, the reason to close the
    // connection (after those are sent).
    struct Reaction {
        std::vector<DWORD> send;
        CString disconnect;
    };

    CKTIECDataLink104() = default;
    explicit CKTIECDataLink104(const Settings& settings) : m_settings(settings) {}

    void Configure(const Settings& settings) { m_settings = settings; }
    const Settings& GetSettings() const { return m_settings; }
    // Every counter, flag and timer back to 0.
    void Reset();
    // A connection opened at nowMs: Reset, and t3 runs from now, so an idle
    // connection is tested before either station sends anything.
    void Open(LONGLONG nowMs);

    // The control field an APDU of this control field goes out with now:
    // an I-format one with N(S) = V(S) and N(R) = V(R), refused while k own
    // I-format APDUs are unacknowledged or data transfer is not started
    // (where it must be); an S-format one with N(R) = V(R); a U-format one
    // as it is.
    std::optional<DWORD> PrepareSend(DWORD control) const;
    // The S-format acknowledgement that must go before an APDU of this
    // control field: before STOPDT act or con, while receptions are not
    // acknowledged.
    std::optional<DWORD> AckBefore(DWORD control) const;
    // An APDU of this control field went out at nowMs.
    void OnSent(DWORD control, LONGLONG nowMs);
    // An APDU of the other station arrived at nowMs.
    Reaction OnReceived(DWORD control, LONGLONG nowMs);
    // Time passed: the timers that ran out act.
    Reaction OnTick(LONGLONG nowMs);

    int SendState() const { return m_vs; }
    int ReceiveState() const { return m_vr; }
    int AckSent() const { return m_ackSent; }
    int AckReceived() const { return m_ackReceived; }
    // Own I-format APDUs the other station has not acknowledged.
    int Outstanding() const;
    // Receptions not acknowledged yet.
    int Unacknowledged() const;
    bool IsStarted() const { return m_started; }
    DWORD AwaitedConfirmations() const { return m_awaitedCon; }

private:
    Reaction Disconnect(UINT reason);
    bool Forced(LONG bit);
    // S-format acknowledgement of the receptions, unless forced away.
    void Acknowledge(Reaction& r);

    Settings m_settings;
    int m_vs = 0;
    int m_vr = 0;
    int m_ackSent = 0;
    int m_ackReceived = 0;
    bool m_started = false;
    DWORD m_awaitedCon = 0;  // 08h STARTDT con, 20h STOPDT con, 80h TESTFR con
    // Deadlines (0: not running).
    LONGLONG m_t1 = 0;
    LONGLONG m_t2 = 0;
    LONGLONG m_t3 = 0;
    unsigned m_draw = 12345;
};
