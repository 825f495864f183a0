// Line bits of any content through the Conitel family (the word protocol,
// Conitel 2000 and 2100H, Pert 26/31, and the time-tagged Conitel 300, 3000
// and 2025), each set up from the installed protocol data with its
// templates: frames cut from the raw line bits as the adapter's bit-stream
// port cuts them, one after the other, and every field and raw character
// of every frame formatted as the views show it.
//
// Input: byte 0 selects the protocol (modulo 7), with bit 3 the direction
// and with bit 4 the 2100H idle allowance at a bit time of 0; the rest is the
// line bits, least significant bit of each byte first.
#include <cstddef>
#include <cstdint>

#include "fuzz/serial_fuzz_support.h"
#include "protocols/conitel/protocol_conitel.h"
#include "protocols/conitel/protocol_conitel_time.h"
#include "tests/support/protocol_line.h"

namespace {

constexpr int kIds[] = {protocol_id::kConitel2020, protocol_id::kConitel2000, protocol_id::kConitel2100H,
                        protocol_id::kPert2631,    protocol_id::kConitel300,  protocol_id::kConitel3000,
                        protocol_id::kConitel2025};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int which = data[0] % 7;
    const int direction = (data[0] & 8) ? 1 : 0;
    kxtest::ProtocolLine& line = kxfuzz::LineOf(kIds, static_cast<size_t>(which));
    line.p().ResetLinkState();
    FrameState frame(static_cast<UINT>(size) + 64);
    frame.SetBitTime((data[0] & 0x10) ? 0 : 833);
    UINT cursor = 0;
    for (size_t i = 1; i < size; ++i) frame.WriteBitsLsbFirst(data[i], &cursor, 8, static_cast<WORD>(i));
    for (int frames = 0; frames < 64; ++frames) {
        const FrameStatus check =
            kxfuzz::CutBitStreamFrame(line, frame, direction, kxfuzz::FrameEnd::Line, kxfuzz::Annotations::Format);
        if (check != FS_COMPLETE && check != FS_ERROR) return 0;
        const UINT taken = frame.FramingState()[0];
        if (taken == 0 || taken >= static_cast<UINT>(size) * 8) return 0;
        frame.CharRecords().SetByteLength(0);
    }
    return 0;
}
