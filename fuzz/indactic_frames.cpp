// Line bits of any content through Indactic 33/41 (base and extended
// addressing), each set up from the installed protocol data with its
// templates: frames cut from the raw line bits as the adapter's bit-stream
// port cuts them (requests behind their synchronisation patterns, responses
// with their raw blocks), one after the other, and every field and raw
// character of every frame formatted as the views show it.
//
// Input: byte 0 selects the protocol (bit 0) and the direction (bit 3); the
// rest is the line bits, least significant bit of each byte first.
#include <cstddef>
#include <cstdint>

#include "fuzz/serial_fuzz_support.h"
#include "protocols/indactic/protocol_indactic.h"
#include "tests/support/protocol_line.h"

namespace {

constexpr int kIds[] = {protocol_id::kIndacticBase, protocol_id::kIndacticExtended};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int which = data[0] & 1;
    const int direction = (data[0] & 8) ? 1 : 0;
    kxtest::ProtocolLine& line = kxfuzz::LineOf(kIds, static_cast<size_t>(which));
    line.p().ResetLinkState();
    line.p().ResetChannel(direction);
    FrameState frame(static_cast<UINT>(size) + 64);
    UINT cursor = 0;
    for (size_t i = 1; i < size; ++i) frame.WriteBitsLsbFirst(data[i], &cursor, 8, static_cast<WORD>(i));
    for (int frames = 0; frames < 64; ++frames) {
        const FrameStatus check = kxfuzz::CutBitStreamFrame(line, frame, direction, kxfuzz::FrameEnd::WaitFirst);
        if (check != FS_COMPLETE && check != FS_ERROR) return 0;
        const UINT taken = frame.FramingState()[0];
        if (taken == 0 || taken >= static_cast<UINT>(size) * 8) return 0;
        // The next frame starts where this one ended, as after the port's
        // reset of the frame.
        frame.CharRecords().SetByteLength(0);
        for (int w = 1; w < 4; ++w) frame.FramingState()[w] = 0;
    }
    return 0;
}
