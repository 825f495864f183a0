// Line bits of any content through BOA, set up from the installed protocol
// data with its templates: frames of variable-width characters cut from the
// raw line bits as the adapter's bit-stream port cuts them, one after the
// other, and every field and raw character of every frame formatted as the
// views show it.
//
// Input: byte 0 selects the direction (bit 3); the rest is the line bits,
// least significant bit of each byte first.
#include <cstddef>
#include <cstdint>

#include "fuzz/serial_fuzz_support.h"
#include "protocols/boa/protocol_boa.h"
#include "tests/support/protocol_line.h"

namespace {

constexpr int kIds[] = {CProtocolBOA::kProtocolId};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int direction = (data[0] & 8) ? 1 : 0;
    kxtest::ProtocolLine& line = kxfuzz::LineOf(kIds, 0);
    line.p().ResetLinkState();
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
