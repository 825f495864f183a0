// Frames of any content through Amtrak (the SDLC and HDLC bases), set up from
// the installed protocol data with its templates: octet frames through the
// receive path the adapter's synchronous port runs, and raw line bits (with
// and without NRZI) cut into frames as the adapter's bit-stream port cuts
// them; every field and raw character of every frame formatted as the views
// show it.
//
// Input: byte 0 bit 0 the direction, bit 1 raw line bits (else octets), bit 2
// NRZI; the rest is the line (line bits least significant bit first).
#include <cstddef>
#include <cstdint>

#include "fuzz/serial_fuzz_support.h"
#include "protocols/amtrak/protocol_amtrak.h"
#include "tests/support/protocol_line.h"

namespace {

kxtest::ProtocolLine& Line(bool nrzi) {
    static kxtest::ProtocolLine* lines[2] = {};
    kxtest::ProtocolLine*& line = lines[nrzi ? 1 : 0];
    if (!line) {
        line = new kxtest::ProtocolLine(CProtocolAmtrak::kProtocolId);
        if (nrzi) {
            line->defaults.SetInt(CString("flags"), line->defaults.GetInt(CString("flags")) | PF_NRZI);
            line->Reconfigure();
        }
    }
    if (!line->loaded) __builtin_trap();  // the installed data must be there
    return *line;
}

void BitStream(kxtest::ProtocolLine& line, const uint8_t* data, size_t size, int direction) {
    FrameState frame(static_cast<UINT>(size) + 64);
    UINT cursor = 0;
    for (size_t i = 0; i < size; ++i) frame.WriteBitsLsbFirst(data[i], &cursor, 8, static_cast<WORD>(i));
    line.p().ResetChannel(direction);
    for (int frames = 0; frames < 256; ++frames) {
        BOOL frameEnd = TRUE;
        int elementIndex = 0;
        int length = 0;
        CKTExchange* exchange = nullptr;
        int dir = direction;
        const UINT before = frame.FramingState()[0];
        const FrameStatus check = line.p().CheckBitStreamFrame(frame, frameEnd, &line.exchanges, line.components, dir,
                                                               exchange, elementIndex, length);
        if (check == FS_COMPLETE || check == FS_ERROR) {
            CKTMessage message;
            DWORD errorFlags = 0;
            line.p().DecodeBitStreamFrame(frame, TRUE, exchange, elementIndex, line.components, dir, message,
                                          errorFlags, length);
            message.SetChannel(dir);
            kxfuzz::FormatAll(line, message);
        }
        // The receiver goes on behind the frame, as the port does.
        const UINT taken = frame.FramingState()[0];
        if (taken <= before || taken >= static_cast<UINT>(size) * 8) return;
        frame.CharRecords().SetByteLength(0);
        line.p().ResetChannel(direction);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int direction = data[0] & 1;
    kxtest::ProtocolLine& line = Line((data[0] & 4) != 0);
    line.p().ResetLinkState();
    if (data[0] & 2) {
        BitStream(line, data + 1, size - 1, direction);
        return 0;
    }
    CKTMessage message;
    line.Decode(kxtest::Octets(data + 1, data + size), message, direction);
    message.SetChannel(direction);
    kxfuzz::FormatAll(line, message);
    return 0;
}
