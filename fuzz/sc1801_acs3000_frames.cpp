// Frames of any content through the SC 1801 dialects, AEP and ACS 3000, each
// set up from the installed protocol data with its templates: character
// frames through the receive path a serial port runs, bit-stream frames (AEP
// synchronous, ACS 3000) cut from raw line bits as the adapter's bit-stream
// port cuts them; every field and raw character of every frame formatted as
// the views show it.
//
// Input: byte 0 selects the protocol (modulo 8) and with bit 3 the direction;
// the rest is the line: characters for the character protocols, line bits
// (least significant bit of each byte first) for the bit-stream ones.
#include <cstddef>
#include <cstdint>

#include "fuzz/serial_fuzz_support.h"
#include "protocols/acs3000/protocol_acs3000.h"
#include "protocols/sc1801/protocol_aep.h"

namespace {

constexpr int kIds[] = {CProtocolAsynchSC50::kProtocolId,  CProtocolAsynchSC52::kProtocolId,
                        CProtocolAsynchSC541::kProtocolId, CProtocolAsynchSC55::kProtocolId,
                        CProtocolAsynchSC60::kProtocolId,  CProtocolAsynchSCAEP::kProtocolId,
                        CProtocolSCAEP::kProtocolId,       CProtocolAcs3000::kProtocolId};

void BitStream(kxtest::ProtocolLine& line, const uint8_t* data, size_t size, int direction) {
    FrameState frame(static_cast<UINT>(size) + 64);
    UINT cursor = 0;
    for (size_t i = 0; i < size; ++i) frame.WriteBitsLsbFirst(data[i], &cursor, 8, static_cast<WORD>(i));
    // Frames one after the other, as the port takes them, each ended by the
    // end of the line at the latest.
    for (int frames = 0; frames < 64; ++frames) {
        const FrameStatus check = kxfuzz::CutBitStreamFrame(line, frame, direction);
        if (check != FS_COMPLETE && check != FS_ERROR) return;
        // The port starts the next frame after the bits this one took.
        const UINT taken = frame.FramingState()[0];
        if (taken == 0 || taken >= static_cast<UINT>(size) * 8) return;
        frame.CharRecords().SetByteLength(0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int which = data[0] % 8;
    const int direction = (data[0] & 8) ? 1 : 0;
    kxtest::ProtocolLine& line = kxfuzz::LineOf(kIds, static_cast<size_t>(which));
    line.p().ResetLinkState();
    if (which >= 6) {
        BitStream(line, data + 1, size - 1, direction);
        return 0;
    }
    CKTMessage message;
    line.Decode(kxtest::Octets(data + 1, data + size), message, direction);
    message.SetChannel(direction);
    kxfuzz::FormatAll(line, message);
    return 0;
}
