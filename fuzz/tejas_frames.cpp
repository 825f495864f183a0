// Valmet and Tejas frames of any content through the serial port's framing
// and the family's frame tests and decoders, set up from the installed
// protocol data with their templates, with an LRC or a CRC-16, and every
// field of every frame formatted for the views. Whatever the bytes, each
// must come out in exactly one frame, in the order it arrived, once the line
// has gone quiet.
//
// Input: byte 0 selects the protocol (0 Valmet Series III, 1 Tejas Series V
// with its two-octet address, 2 the same with a CRC-16, modulo 3) and with
// bit 2 the direction the line carries; then a list of steps: 0 is a
// silence, n (1-255) a read of the next n bytes.
#include "fuzz/serial_fuzz_support.h"
#include "protocols/tejas/protocol_tejas.h"

namespace {

// The third line is Series V set to a CRC-16.
constexpr int kProtocols[] = {protocol_id::kValmetSeries3, protocol_id::kTejasSeries5X, protocol_id::kTejasSeries5X};

kxtest::ProtocolLine& Line(size_t variant) {
    static const bool crcChosen = [] {
        kxtest::ProtocolLine& crc = kxfuzz::LineOf(kProtocols, 2);
        crc.settings.SetInt(CString(keys::security_type), 1);
        crc.Reconfigure();
        return crc.p().GetCheckCodeSize() == 2;
    }();
    if (!crcChosen) __builtin_trap();
    return kxfuzz::LineOf(kProtocols, variant);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxfuzz::RunSerialSteps(Line(data[0] % 3), data, size, 4, kxfuzz::Annotations::Format);
    return 0;
}
