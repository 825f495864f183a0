// DNP 1.0 lines of any content through the serial port's framing and the
// protocol's frame tests, block checks and decoders, set up from the
// installed protocol data with its templates, and every field of every
// frame formatted for the views. Whatever the bytes, each must come out in
// exactly one frame, in the order it arrived, once the line has gone quiet.
//
// Input: byte 0 with bit 2 the direction the line carries (requests or
// responses); then a list of steps: 0 is a silence, n (1-255) a read of the
// next n bytes.
#include "fuzz/serial_fuzz_support.h"
#include "protocols/dnp3/protocol_dnp10.h"

namespace {

constexpr int kProtocols[] = {protocol_id::kDnp1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxfuzz::RunSerialSteps(kxfuzz::LineOf(kProtocols, 0), data, size, 4);
    return 0;
}
