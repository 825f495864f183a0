// CKTRTUSimModbus: the simulated Modbus server of the three Modbus
// protocols. A good request to one of its units is answered from the
// document's exchanges as the generic RTU simulator answers; what a server
// must refuse is answered with the exception response the Modbus
// application protocol gives it, built from the request's own octets:
//   01 a function no exchange of the unit serves (diagnostics, mask write,
//      device identification, ...);
//   03 a quantity outside what the function allows, a write whose byte
//      count does not fit its quantity or its length, a single coil value
//      other than 0x0000 or 0xFF00, a request PDU of the wrong length;
//   02 a read or write that runs past address 65535.
// A request to unit 0 (a broadcast) is never answered, nor a request to a
// unit no exchange names, nor a frame with a check or framing error.
// Requests that arrive together are answered one by one, in order, each
// with its own transaction id, unit and quantities.
#pragma once

#include <map>
#include <memory>
#include <span>

#include "engine/runners/rtu_sim.h"

class CProtocolAsynchModbusRtu;

class CKTRTUSimModbus : public CKTRTUSim {
public:
    CKTRTUSimModbus(CProtocolAsynchModbusRtu& protocol, const RunnerArgs& args);
    ~CKTRTUSimModbus() override;

    int OnFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                int cts) override;
    // A Modbus answer is one frame: once it is seen on the line, the next
    // queued answer may go.
    int OnOtherFrame(CKTMessage* message, CKTExchange* exchange, CKTExchange* linked, int element, int carrier,
                     int cts) override;

    // The exception code a server answers the request PDU (function code
    // first) with; 0 for a good request. served: the function is one the
    // unit answers.
    static int RequestException(std::span<const BYTE> pdu, bool served);

    // What a request frame holds, read from its own octets.
    struct Request {
        int unit = -1;
        LONG transaction = NOT_SET;  // Modbus/TCP only
        std::vector<BYTE> pdu;
    };
    // False when the frame is too short to hold a unit and a function.
    static bool ReadRequest(const CKTMessage& message, int protocolId, Request& request);

protected:
    void ClearLists() override;

private:
    // Under the exchange lock: whether an exchange of the document answers
    // the unit, and one that answers the function for it.
    bool ServesUnit(int unit);
    bool ServesFunction(int unit, int function);
    // The exception response of the function, built once from the reply
    // part of an exchange of the document; null when none has one.
    CKTExchange* ExceptionExchange(int function);
    void QueueException(const Request& request, int code);

    CProtocolAsynchModbusRtu& m_modbus;
    const int m_protocolId;
    std::map<int, std::unique_ptr<CKTExchange>> m_exceptions;  // by function code
};
