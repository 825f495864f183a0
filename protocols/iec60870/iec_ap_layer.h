// CKTIECAPLayer: the application procedures of IEC 870-5-101 and -104 that
// the simulators run above their link (FT 1.2 or the 104 APCI), shared by
// the controlling and the controlled station of both.
//
// The controlled station's side answers a request ASDU that matched one of
// the document's exchanges. An activation (cause 6) or deactivation (8) is
// confirmed with cause 7 or 9, repeating the request's objects. Then:
//  - an interrogation (type 100) is answered with every exchange that has
//    the interrogation flag set and a monitor-direction type (1-14, 17-21,
//    30-36, 38-40): a station interrogation (QOI 20) takes all of them
//    under cause 20, a group interrogation (QOI 21-36) only the points whose
//    flag names the group, under the QOI as cause; then the termination
//    (cause 10);
//  - a counter interrogation (type 101) is answered in the same way with
//    the integrated totals (types 15, 16, 37): a general request (RQT 5)
//    takes every counter with the flag set under cause 37, a group request
//    (RQT 1-4) only the counters whose flag is 37 + group, under that
//    cause; then the termination. RQT 0 asks for nothing and is only
//    confirmed;
//  - an execute (select bit clear) of a command of types 45-51, 58-64 is
//    terminated; a select is only confirmed.
// A point with a common address of its own answers only a request for it
// (or the broadcast address); one without takes the request's.
//
// The controlling station's side follows what it sent: an activation,
// deactivation or read stays pending until the station confirms it (a
// negative confirmation ends it at once), an interrogation and an
// executed command until their termination.
#pragma once

#include <memory>
#include <vector>

#include "core/dict.h"
#include "core/exchange.h"
#include "engine/protocol/protocol.h"
#include "protocols/iec60870/exchange_iec.h"

class CKTMessage;
class CProtocolAsynchIEC;

namespace iec {

inline constexpr int kCausePeriodic = 1;
inline constexpr int kCauseBackground = 2;
inline constexpr int kCauseSpontaneous = 3;
inline constexpr int kCauseRequest = 5;
inline constexpr int kCauseActivation = 6;
inline constexpr int kCauseActivationCon = 7;
inline constexpr int kCauseDeactivation = 8;
inline constexpr int kCauseDeactivationCon = 9;
inline constexpr int kCauseActivationTerm = 10;
inline constexpr int kCauseStation = 20;
inline constexpr int kCauseCounterGeneral = 37;
inline constexpr int kTypeInterrogation = 100;
inline constexpr int kTypeCounterInterrogation = 101;
inline constexpr int kTypeRead = 102;

// Monitor-direction information objects other than integrated totals.
bool IsStationPoint(int type);
// Integrated totals.
bool IsCounterPoint(int type);
// Commands whose execute is terminated.
bool IsTerminatedCommand(int type);
// The cause a station's own data goes out with: its own cause when that is
// periodic, background or spontaneous, else spontaneous.
int SpontaneousCause(const CKTExchangeIEC& point);
// The copy a controlling station sends for a LINK element: the linked
// exchange with the parameter values of the linking one and, when that
// one has an ASDU, its ASDU with every object value (a command keeps the
// linked exchange's select/execute bit).
void FillLinkWork(CKTExchange& work, const CKTExchange& linked, const CKTExchange& source);

// The bounds of the value stepping.
struct StepBounds {
    LONG analogLow = -2048;  // "analog_low"
    LONG analogHigh = 2047;  // "analog_high"
    LONG pulseWrap = 65536;  // "pa_wrap"
};
// Steps each object value of the exchange by its increment, so that each
// transmission carries the next values: single and double points and
// bitstrings toggle the increment's bits; step positions and measured
// values count and turn back at the bounds (the increment changes sign);
// integrated totals count and wrap at pulseWrap. An increment of 0 leaves
// a value as it is; other types are not stepped.
void StepObjectValues(CKTExchangeIEC& exchange, const StepBounds& bounds);

}  // namespace iec

class CKTIECAPLayer {
public:
    // One ASDU the station sends: a copy of the exchange it comes from with
    // the cause and common address of the answer.
    struct Answer {
        std::unique_ptr<CKTExchangeIEC> asdu;
        int dataClass = 1;           // the class it waits in on an unbalanced line
        bool interrogation = false;  // an interrogation answer (a new interrogation drops it)
    };

    explicit CKTIECAPLayer(CProtocolAsynchIEC& protocol) : m_protocol(protocol) {}
    virtual ~CKTIECAPLayer() = default;

    // ---- the controlled station
    // The answers to a request decoded into `message` and matched to
    // `request`, in the order they go out; none for a request that is not
    // an activation or deactivation. The points are read from `exchanges`
    // (the caller holds the exchange lock).
    virtual std::vector<Answer> AnswerRequest(const CKTMessage& message, const CKTExchangeIEC& request,
                                              const ExchangeList& exchanges);
    // What a controlled station answers on its own to a request ASDU of the
    // controlling station, matched to one of its exchanges or not: a
    // negative confirmation (the request with P/N set) under cause 44 when
    // no exchange of the station has its type id (or the type is not one
    // a controlling station sends), 45 when the type does not take its
    // cause, 46 when its common address is none of the station's, 47 when
    // no exchange of its type has its object address; a test command (104,
    // 107) mirrored under cause 7; a read (102) answered with the value of
    // the object it names under cause 5. Null for a request the exchanges
    // answer (AnswerRequest). `stationCommonAddress`: the station's own, or
    // NOT_SET. The caller holds the exchange lock.
    std::unique_ptr<CKTExchangeIEC> AnswerUnknown(const CKTMessage& message, const ExchangeList& exchanges,
                                                  LONG stationCommonAddress) const;
    // The cause (44-47) a request gets its negative confirmation under; 0
    // when the station knows it.
    int RefusalCause(const CKTMessage& message, const ExchangeList& exchanges, LONG stationCommonAddress) const;
    // The common address the station's own data goes out under: the
    // point's own, else the station's, else the one of the last request
    // (NOT_SET: none yet), else 1.
    static LONG OwnCommonAddress(const CKTExchangeIEC& point, LONG stationCommonAddress, LONG lastRequest);
    // A copy of the source to send with the cause and common address; with
    // `repeat` it carries the objects the source last received (a
    // confirmation repeats the request's).
    std::unique_ptr<CKTExchangeIEC> MakeReply(const CKTExchangeIEC& source, int cause, LONG commonAddress,
                                              bool repeat) const;
    // The group a counter interrogation's qualifier asks for: 5 general,
    // 1-4 a group, 0 nothing.
    static int CounterRequest(const CKTExchangeIEC& request);
    // The QOI of an interrogation: 20-36 (20 when out of range).
    static int InterrogationQualifier(const CKTExchangeIEC& request);

    // The station's points are stepped (StepObjectValues) each time they are
    // queued as an answer.
    void SetStepping(const iec::StepBounds& bounds) {
        m_bounds = bounds;
        m_stepping = true;
    }
    // The bounds from the run settings ("analog_low", "analog_high", "pa_wrap").
    static iec::StepBounds ReadBounds(const CKTDict* settings);

    // ---- the controlling station
    // An ASDU this station sent.
    void OnSent(int type, int cause, bool select);
    // An ASDU the other station sent; true when it ended what was pending.
    bool OnReceived(int type, int cause, bool negative);
    bool IsPending() const { return m_pendingType != 0; }
    void ClearPending() { m_pendingType = 0; }

protected:
    CProtocolAsynchIEC& m_protocol;

private:
    // The points answering an interrogation of `cause` (station or group).
    void AnswerPoints(std::vector<Answer>& out, const ExchangeList& exchanges, bool counters, int group, int cause,
                      LONG commonAddress);

    iec::StepBounds m_bounds;
    bool m_stepping = false;
    int m_pendingType = 0;
    bool m_pendingTerminated = false;  // waits for the termination, not only the confirmation
};
