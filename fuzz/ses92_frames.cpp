// SES-92 frames of any content through the serial port's framing and the
// SES-92, Great River and Great River TCP frame tests and interpreters, set
// up from the installed protocol data with their templates, and every field
// of every frame formatted for the views. Whatever the bytes, each must come
// out in exactly one frame, in the order it arrived, once the line has gone
// quiet; no length in a frame may carry a read past it.
//
// Input: byte 0 selects the protocol (0 SES-92, 1 Great River, 2 Great River
// TCP, modulo 3) and with bit 2 the direction the line carries; then a list
// of steps: 0 is a silence, n (1-255) a read of the next n bytes.
#include "fuzz/serial_fuzz_support.h"
#include "protocols/ses92/protocol_ses92.h"

namespace {

constexpr int kProtocols[] = {CProtocolAsynchSES92::kProtocolId, CProtocolAsynchSES92GR::kProtocolId,
                              CProtocolAsynchSES92GRTCP::kProtocolId};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxfuzz::RunSerialSteps(kxfuzz::LineOf(kProtocols, data[0] % 3), data, size, 4, kxfuzz::Annotations::Format);
    return 0;
}
