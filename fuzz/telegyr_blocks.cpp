// Telegyr 6500, 8979 and ESCA frames of any content through the serial port's
// framing and the protocols' frame tests, block chains and block parsers,
// set up from the installed protocol data with their templates, and every
// field of every frame formatted for the views. Whatever the bytes, each
// must come out in exactly one frame, in the order it arrived, once the
// line has gone quiet, and no read may leave its block.
//
// Input: byte 0 selects the protocol (0 Telegyr 8979, 1 ESCA, 2 Telegyr 6500,
// modulo 3) and
// with bit 2 the direction the line carries (requests or responses); then a
// list of steps: 0 is a silence, n (1-255) a read of the next n bytes.
#include "fuzz/serial_fuzz_support.h"
#include "protocols/telegyr/protocol_tg6500.h"
#include "protocols/telegyr/protocol_tg8979.h"

namespace {

constexpr int kProtocols[] = {CProtocolAsynchTG8979::kProtocolId, CProtocolAsynchTGESCA::kProtocolId,
                              CProtocolAsynchTG6500::kProtocolId};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxfuzz::RunSerialSteps(kxfuzz::LineOf(kProtocols, data[0] % 3), data, size, 4);
    return 0;
}
