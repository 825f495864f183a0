// S/Comm frames of any content through the serial port's framing and the
// dialects' frame tests, block checks and decoders, set up from the
// installed protocol data with their templates, and every field of every
// frame formatted for the views. Whatever the bytes, each must come out in
// exactly one frame, in the order it arrived, once the line has gone quiet.
//
// Input: byte 0 selects the dialect (bits 0-1: 111, 11.1, Distribution) and
// with bit 2 the direction the line carries (requests or responses); then a
// list of steps: 0 is a silence, n (1-255) a read of the next n bytes.
#include "fuzz/serial_fuzz_support.h"
#include "protocols/scomm/protocol_scomm.h"

namespace {

constexpr int kDialects[] = {protocol_id::kSComm111, protocol_id::kSComm11Dot1, protocol_id::kSCommDistribution};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxfuzz::RunSerialSteps(kxfuzz::LineOf(kDialects, (data[0] & 3) % 3), data, size, 4);
    return 0;
}
