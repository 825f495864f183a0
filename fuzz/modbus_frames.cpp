// Modbus frames of any content through the serial port's framing and the
// three Modbus protocols' frame tests and decoders, set up from the
// installed protocol data with their templates, and every field of every
// frame formatted for the views. Whatever the bytes, each must come out in
// exactly one frame, in the order it arrived, once the line has gone quiet.
//
// Input: byte 0 selects the protocol (0 RTU, 1 ASCII, 2 TCP, modulo 3) and
// with bit 2 the direction the line carries (requests or responses); then a
// list of steps: 0 is a silence, n (1-255) a read of the next n bytes.
#include "fuzz/modbus_fuzz_support.h"
#include "fuzz/serial_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxfuzz::RunSerialSteps(kxfuzz::ModbusLineOf(data[0] % 3), data, size, 4);
    return 0;
}
