// Line bits of any content through TRW DS-850, TRW 9550 and System 9 (Ver B
// and C), each set up from the installed protocol data with its templates:
// frames cut from the raw line bits as the adapter's bit-stream port hands
// them over, frame after frame, each frame decoded and every field and raw
// character formatted as the views show it.
//
// Input: byte 0 bit 0 is the direction and bits 2-1 the protocol; the rest
// is the line bits, least significant bit of each byte first.
#include <cstddef>
#include <cstdint>

#include "fuzz/serial_fuzz_support.h"
#include "protocols/trw/protocol_trw.h"
#include "protocols/trw/protocol_trw850.h"
#include "tests/support/protocol_line.h"

namespace {

constexpr int kIds[] = {CProtocolTRW850::kProtocolId, CProtocolTRW9550::kProtocolId, CProtocolTRWSys9B::kProtocolId,
                        CProtocolTRWSys9C::kProtocolId};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int direction = data[0] & 1;
    kxtest::ProtocolLine& line = kxfuzz::LineOf(kIds, static_cast<size_t>((data[0] >> 1) & 3));
    line.p().ResetLinkState();
    FrameState frame(static_cast<UINT>(size) + 64);
    UINT cursor = 0;
    for (size_t i = 1; i < size; ++i) frame.WriteBitsLsbFirst(data[i], &cursor, 8, static_cast<WORD>(i));
    for (int frames = 0; frames < 64; ++frames) {
        BOOL frameEnd = FALSE;
        int elementIndex = 0;
        int length = 0;
        CKTExchange* exchange = nullptr;
        int dir = direction;
        const FrameStatus check = line.p().CheckBitStreamFrame(frame, frameEnd, &line.exchanges, line.components, dir,
                                                               exchange, elementIndex, length);
        if (check == FS_MORE_DATA) return 0;
        CKTMessage message;
        DWORD errorFlags = 0;
        line.p().DecodeBitStreamFrame(frame, TRUE, exchange, elementIndex, line.components, direction, message,
                                      errorFlags, length);
        message.SetChannel(dir);
        kxfuzz::FormatAll(line, message);
        frame.CharRecords().SetByteLength(0);
    }
    return 0;
}
