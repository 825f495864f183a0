// Frames of any content through the serial port's framing and the frame
// tests and decoders of the older character protocols (PG&E, RECON 1.1,
// Weston RECON 1, DYNET, Harris 5000/6000, SCADAPAC), each set up from its
// installed protocol data with its templates, and every field of every
// frame formatted for the views. Whatever the bytes, each must come out in
// exactly one frame, in the order it arrived, once the line has gone quiet.
//
// Input: byte 0 selects the protocol (modulo 6) and with bit 3 the
// direction the line carries (requests or responses); then a list of steps:
// 0 is a silence, n (1-255) a read of the next n bytes.
#include "fuzz/serial_fuzz_support.h"
#include "protocols/dynet/protocol_dynet.h"
#include "protocols/harris/protocol_harris.h"
#include "protocols/pge/protocol_pge.h"
#include "protocols/recon/protocol_recon.h"
#include "protocols/scadapac/protocol_scadapac.h"

namespace {

constexpr int kProtocols[] = {
    CProtocolAsynchPGE::kProtocolId,   CProtocolAsynchRecon11::kProtocolId, CProtocolAsynchRecon1::kProtocolId,
    CProtocolAsynchDynet::kProtocolId, CProtocolAsynchHarris::kProtocolId,  CProtocolAsynchSCADAPAC5::kProtocolId,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxfuzz::RunSerialSteps(kxfuzz::LineOf(kProtocols, data[0] % std::size(kProtocols)), data, size, 8);
    return 0;
}
