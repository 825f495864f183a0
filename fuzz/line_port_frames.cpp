// Cuts what a serial line delivers into frames as the serial port does:
// reads of any size, silences of the character gap between them, under a
// protocol that frames by a length byte or by the gap alone. Whatever the
// bytes, every one of them must come out in exactly one frame, in the order
// it arrived, once the line has gone quiet.
//
// Input: byte 0 selects the framing (bit 0: by the gap); then a list of
// steps: 0 is a silence, n (1-255) a read of the next n bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tests/support/line_test_protocol.h"
#include "tests/support/serial_fuzz_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxtest::FramingRig rig((data[0] & 1) != 0);
    kxtest::SerialFuzzPort port(rig.protocol, rig.args);
    if (!port.RunSteps(data + 1, size - 1)) __builtin_trap();
    return 0;
}
