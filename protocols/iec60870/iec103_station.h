// CKTRTUSimIEC103: a protection device of IEC 870-5-103 on an FT 1.2 line,
// the controlled station of IEC 870-5-101 (link procedures, class queues,
// spontaneous data) with the answers of 103 above it:
//  - time synchronization (type 6) is answered with the time (cause 8);
//  - a general interrogation (type 7) with every interrogation exchange of
//    type 1 and then of type 2 (cause 9, the scan number in the SIN), then
//    the termination (type 8, cause 10) behind them;
//  - a general command (type 20) is acknowledged with a time-tagged
//    message (type 1, cause 20) of the commanded FUN/INF and state, its
//    return identifier in the SIN;
//  - a generic command (type 21) for one of the generic functions (INF
//    F0h-F5h) with the interrogation exchanges of generic data or generic
//    identification of that information number (cause 42), the CONT bit on
//    all but the last and a COUNT bit that alternates; the general
//    interrogation of generic data (INF F5h) with those of INF F4h (cause
//    9) and its termination (type 10, cause 10, the command's RII). A read
//    of the directory (F2h) and the other numbers get no answer.
// Generic data of type 10 goes out spontaneously only as INF F4h.
#pragma once

#include "protocols/iec60870/iec_runners101.h"

class CKTExchangeIEC103;

class CKTRTUSimIEC103 : public CKTRTUSimIEC {
public:
    CKTRTUSimIEC103(CProtocol& protocol, const RunnerArgs& args);
    ~CKTRTUSimIEC103() override;

    // The 101 station's settings, then "analog_low" and "analog_high".
    void ReadSettings() override;
    int TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                        const ValueList& paramValues, int channel) override;
    // The values of a point each time it is queued, by its increments:
    // messages (types 1 and 2) XOR theirs, measurands (3, 4, 9) add theirs,
    // turning back at the limits; other types keep their values.
    static void StepObjectValues(CKTExchangeIEC103& point, LONGLONG low, LONGLONG high);
    // The cause of transmission the station's own data of this own cause
    // goes out with: the causes of the monitor direction a protection
    // device sends on its own (1-7, 11, 12) stand, any other is spontaneous
    // (1).
    static int OwnDataCause(int own);

protected:
    void AnswerRequest(const CKTMessage& message, CKTExchangeIEC& request, LONG linkAddress) override;
    // An empty class request is always answered with "no data".
    bool ShortAckForNoData() const override { return false; }
    // A class 2 poll takes class 1 data too when it has none of its own.
    bool ClassesShareData() const override { return true; }
    int SpontaneousCause(const CKTExchangeIEC& point) const override { return OwnDataCause(point.GetCause()); }
    void StepOwnData(CKTExchangeIEC& point) override;

private:
    // The interrogation exchanges of the type (and of the information
    // number, when not 0) queued as answers with the cause; the class of
    // the last one queued, 0 when none was.
    int QueueGroupReplies(const CKTExchangeIEC103& request, int type, int cause, int infoNumber, LONG linkAddress,
                          LONG commonAddress);
    // A copy of the request as the answer of the type and cause.
    std::unique_ptr<CKTExchangeIEC103> Reply(const CKTExchangeIEC103& request, int type, int cause,
                                             LONG commonAddress) const;

    LONGLONG m_analogLow = -2048;
    LONGLONG m_analogHigh = 2047;
};
