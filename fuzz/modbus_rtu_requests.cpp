// The simulated Modbus server's reading of requests of any content: each
// frame is decoded by one of the three Modbus protocols set up from the
// installed data, the server reads the unit, transaction and PDU from the
// frame's own octets and decides the exception it owes. Whatever the bytes,
// the answer is no exception or one of 01, 02 and 03.
//
// Input: byte 0 selects the protocol (0 RTU, 1 ASCII, 2 TCP, modulo 3);
// the rest is one request frame.
#include "fuzz/modbus_fuzz_support.h"
#include "protocols/modbus/modbus_rtu_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int variant = data[0] % 3;
    kxtest::ModbusLine& line = kxfuzz::ModbusLineOf(variant);
    const kxtest::Octets frame(data + 1, data + size);
    CKTMessage message;
    line.Decode(frame, message, 0);
    CKTRTUSimModbus::Request request;
    if (!CKTRTUSimModbus::ReadRequest(message, kxfuzz::kModbusIds[variant], request)) return 0;
    if (request.unit < 0 || request.unit > 255 || request.pdu.empty()) __builtin_trap();
    for (bool served : {false, true}) {
        const int code = CKTRTUSimModbus::RequestException(request.pdu, served);
        if (code < 0 || code > 3 || (!served && code != 1)) __builtin_trap();
    }
    return 0;
}
