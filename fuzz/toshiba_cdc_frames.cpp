// Line input of any content through Toshiba, CDC Type 1, CDC Type 1 (12 Bit
// RTU), CDC Type 2, CDC Type 2 Sync and CDC Type 1 (ASCII) on the adapter's bit-stream port, and through CDC Type 2
// Extended on a serial port; each set up from the installed protocol data
// with its templates. Bit-stream frames are cut one after the other as the
// port cuts them, and every field and raw character of every frame is
// formatted as the views show it.
//
// Input: byte 0 selects the protocol (modulo 7) and with bit 3 the direction;
// for the bit-stream protocols the rest is the line bits, least significant
// bit of each byte first; for CDC Type 2 Extended the serial steps of
// fuzz/serial_fuzz_support.h.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "fuzz/serial_fuzz_support.h"
#include "protocols/cdc/protocol_cdc.h"
#include "protocols/cdc/protocol_cdc1a.h"
#include "protocols/cdc/protocol_cdc2x.h"
#include "protocols/toshiba/protocol_toshiba.h"
#include "tests/support/protocol_line.h"

namespace {

constexpr int kBitStreamIds[] = {CProtocolToshiba::kProtocolId,   CProtocolCDC1::kProtocolId,
                                 CProtocolCDC1x::kProtocolId,     CProtocolCDC2::kProtocolId,
                                 CProtocolCDC2Synch::kProtocolId, CProtocolCDC1A::kProtocolId};
static_assert(std::size(kBitStreamIds) == 6);
constexpr int kSerialIds[] = {CProtocolCDC2X::kProtocolId};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int which = data[0] % 7;
    if (which == 6) {
        kxfuzz::RunSerialSteps(kxfuzz::LineOf(kSerialIds, 0), data, size, 8);
        return 0;
    }
    const int direction = (data[0] & 8) ? 1 : 0;
    kxtest::ProtocolLine& line = kxfuzz::LineOf(kBitStreamIds, static_cast<size_t>(which));
    line.p().ResetLinkState();
    line.p().ResetChannel(direction);
    FrameState frame(static_cast<UINT>(size) + 64);
    UINT cursor = 0;
    for (size_t i = 1; i < size; ++i) frame.WriteBitsLsbFirst(data[i], &cursor, 8, static_cast<WORD>(i));
    UINT before = 0;
    for (int frames = 0; frames < 64; ++frames) {
        int dir = direction;
        const FrameStatus check = kxfuzz::CutBitStreamFrame(line, frame, direction, kxfuzz::FrameEnd::Line,
                                                            kxfuzz::Annotations::Format, &dir);
        if (check != FS_COMPLETE && check != FS_ERROR) return 0;
        const UINT taken = frame.FramingState()[0];
        if (taken <= before || taken >= static_cast<UINT>(size) * 8) return 0;
        before = taken;
        // The next frame, as the port starts one: records and reader state anew.
        frame.CharRecords().SetByteLength(0);
        frame.FramingState()[1] = 0;
        line.p().ResetChannel(dir);
    }
    return 0;
}
