// The payload path on arbitrary link-layer bytes: whatever a host on the LAN
// sends, the payload found lies inside the captured bytes.
#include <cstddef>
#include <cstdint>

#include "platform/nic_capture.h"
#include "platform/packet_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The same bytes as a packet the capture cut short: the wire had more
    // (as many more as the last byte says), and what was kept is all there is.
    if (size > 0) {
        PacketPayload cut;
        if (ExtractPacketPayload(data, size, cut, size + 1 + data[size - 1] * 16u) == PacketParse::Payload &&
            (cut.data < data || cut.length > size || cut.data + cut.length > data + size))
            __builtin_trap();
    }
    PacketPayload out;
    if (ExtractPacketPayload(data, size, out) != PacketParse::Payload) return 0;
    if (out.cut) __builtin_trap();  // a whole packet is never cut
    if (out.data < data || out.length > size || out.data + out.length > data + size) __builtin_trap();
    // Touch every payload byte so a bound that is off shows up under ASan.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < out.length; ++i) sum = static_cast<uint8_t>(sum + out.data[i]);
    // With the packet's own addresses as the endpoints the direction is known
    // (255.255.255.255 is the "not set" address).
    if (out.source != INADDR_NONE && out.destination != INADDR_NONE) {
        const int direction = NicPacketDirection(out.source, out.destination, MakeNicEndpoint(out.source),
                                                 MakeNicEndpoint(out.destination));
        if (direction != kNicDirectionFromMaster && direction != kNicDirectionFromSlave) __builtin_trap();
    }
    return 0;
}
