// Telegyr 800 frames of any content through the serial port's framing and
// the protocol's frame tests, link decoding and information-object decoder,
// set up from the installed protocol data with its templates, and every
// field of every frame formatted for the views. Whatever the bytes, each
// must come out in exactly one frame, in the order it arrived, once the line
// has gone quiet.
//
// Input: byte 0 chooses the link address size (bit 0: one or two octets)
// and with bit 2 the direction the line carries (requests or responses);
// then a list of steps: 0 is a silence, n (1-255) a read of the next n bytes.
#include "fuzz/serial_fuzz_support.h"
#include "protocols/tg800/protocol_tg800.h"

namespace {

kxtest::ProtocolLine& Line(int addressSize) {
    static kxtest::ProtocolLine one(protocol_id::kTelegyr800);
    static kxtest::ProtocolLine two(protocol_id::kTelegyr800);
    static const bool twoOctets = [] {
        two.settings.SetInt(CString("address_size"), 2);
        if (two.protocol) two.Reconfigure();
        return true;
    }();
    (void)twoOctets;
    kxtest::ProtocolLine& line = addressSize == 2 ? two : one;
    if (!line.loaded) __builtin_trap();  // the installed data must be there
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxfuzz::RunSerialSteps(Line((data[0] & 1) ? 2 : 1), data, size, 4);
    return 0;
}
