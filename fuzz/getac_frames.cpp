// Line bits of any content through the GETAC 7020 protocols (bit and octet
// forms, the analog-output variants), GETAC 7020 LP, GETAC SDLC and Harris
// Micro 1, each set up from the installed protocol data with its templates:
// frames cut from the raw line bits as the adapter's bit-stream port cuts
// them, one after the other, and every field and raw character of every
// frame formatted as the views show it.
//
// Input: byte 0 selects the protocol (bits 2-0, modulo 7) and with bit 3 the
// direction; the rest is the line bits, least significant bit of each byte
// first.
#include <cstddef>
#include <cstdint>

#include "fuzz/serial_fuzz_support.h"
#include "protocols/getac/protocol_getac.h"
#include "protocols/getac/protocol_getac_lp.h"
#include "protocols/getac/protocol_getac_sdlc.h"
#include "protocols/harris/protocol_harris_micro1.h"
#include "tests/support/protocol_line.h"

namespace {

constexpr int kIds[] = {CProtocolGetac::kProtocolId,       CProtocolGetacByte::kProtocolId,
                        protocol_id::kGetacAout4,          protocol_id::kGetacAout6,
                        CProtocolGetacLP::kProtocolId,     CProtocolGetacSDLC::kProtocolId,
                        CProtocolHarrisMicro1::kProtocolId};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int which = (data[0] & 7) % 7;
    const int direction = (data[0] & 8) ? 1 : 0;
    kxtest::ProtocolLine& line = kxfuzz::LineOf(kIds, static_cast<size_t>(which));
    line.p().ResetLinkState();
    FrameState frame(static_cast<UINT>(size) + 64);
    UINT cursor = 0;
    for (size_t i = 1; i < size; ++i) frame.WriteBitsLsbFirst(data[i], &cursor, 8, static_cast<WORD>(i));
    for (int frames = 0; frames < 64; ++frames) {
        const FrameStatus check = kxfuzz::CutBitStreamFrame(line, frame, direction);
        if (check != FS_COMPLETE && check != FS_ERROR) return 0;
        const UINT taken = frame.FramingState()[0];
        if (taken == 0 || taken >= static_cast<UINT>(size) * 8) return 0;
        frame.CharRecords().SetByteLength(0);
    }
    return 0;
}
