// Line bits of any content through the Redac word protocols (Redac 70H,
// Redac 70/DE, Southern Co. and Rockwell 5020) and Rockwell 5010, 5011 and
// 5012, each set up from the
// installed protocol data with its templates: frames cut from the raw line
// bits as the adapter's bit-stream port cuts them, one after the other, and
// every field and raw character of every frame formatted as the views show
// it.
//
// Input: byte 0 selects the protocol (modulo 8), with bit 3 the direction
// and with bit 4 the line watched (any group matches); the rest is the line
// bits, least significant bit of each byte first.
#include <cstddef>
#include <cstdint>

#include "fuzz/serial_fuzz_support.h"
#include "protocols/redac/protocol_redac.h"
#include "protocols/redac/protocol_rockwell.h"
#include "tests/support/protocol_line.h"

namespace {

constexpr int kIds[] = {protocol_id::kRedac70H,
                        protocol_id::kRedac70De,
                        protocol_id::kSouthernCo,
                        protocol_id::kRockwell5020,
                        protocol_id::kRockwell5010Wisconsin,
                        protocol_id::kRockwell5010Lansing,
                        protocol_id::kRockwell5011,
                        protocol_id::kRockwell5012};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int which = data[0] % 8;
    const int direction = (data[0] & 8) ? 1 : 0;
    kxtest::ProtocolLine& line = kxfuzz::LineOf(kIds, static_cast<size_t>(which));
    line.p().ResetLinkState();
    if (line.p().SetMatchAnyStation((data[0] & 0x10) != 0))
        for (CKTExchange* e : line.exchanges) e->SetChanged(TRUE);
    FrameState frame(static_cast<UINT>(size) + 64);
    frame.SetBitTime(833);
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
