// Cuts captured packets into frames as the Ethernet capture port does:
// payloads of any size from either side (or an unknown one), losses between
// them, under a protocol that frames by a length byte or only when the data
// ends. Whatever the packets, every payload byte must come out in exactly
// one frame, in the order it was captured, on the channel of the side that
// sent it, once the capture has ended.
//
// With packets of two connections between the same hosts, a frame is
// completed from its own connection's bytes, so the order across them
// changes: then every payload byte must come out exactly once.
//
// Input: byte 0 selects the framing (bit 0: only at the end of the data)
// and whether packets name their connection (bit 1); then packets: a header
// byte (bits 0-1: 0 master, 1 slave, else unknown; bit 2: a loss before it;
// bit 3: the second connection), a length byte, then that many payload
// bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/ports/monitor_port_nic.h"
#include "tests/support/line_test_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    kxtest::FramingRig rig((data[0] & 1) != 0);
    const bool connections = (data[0] & 2) != 0;
    CKTMonitorPortNIC port(rig.protocol, rig.args);

    // Each byte with the channel it belongs to.
    std::vector<std::pair<BYTE, int>> fed, framed;
    const auto collect = [&] {
        MonitorItem item;
        while (port.PopItem(item)) {
            if (item.type != MIT_FRAME) continue;
            if (!item.message) __builtin_trap();
            for (BYTE b : kxtest::BytesOf(*item.message)) framed.emplace_back(b, item.message->GetChannel());
        }
    };
    int channel = 0;
    LONGLONG counter = 0;
    for (size_t i = 1; i + 1 < size;) {
        const int direction = data[i] & 3;
        NicPacket packet;
        packet.direction = direction < 2 ? direction : kNicDirectionUnknown;
        packet.gap = (data[i] & 4) != 0;
        packet.counter = counter += 1000;
        const size_t take = std::min<size_t>(data[i + 1], size - i - 2);
        packet.payload.data = data + i + 2;
        packet.payload.length = take;
        packet.payload.protocol = 6;
        packet.payload.source = 0x0A000001;
        packet.payload.destination = 0x0A000002;
        packet.payload.sourcePort = connections && (data[i] & 8) ? 40001 : 40000;
        packet.payload.destinationPort = 502;
        if (take > 0 && direction < 2) channel = direction;
        for (size_t k = 0; k < take; ++k) fed.emplace_back(data[i + 2 + k], channel);
        port.OnPacket(packet);
        collect();
        i += 2 + take;
    }
    port.OnCaptureEnd(CString());
    collect();
    if (connections) {
        std::vector<BYTE> in, out;
        for (const auto& f : fed) in.push_back(f.first);
        for (const auto& f : framed) out.push_back(f.first);
        std::sort(in.begin(), in.end());
        std::sort(out.begin(), out.end());
        if (in != out) __builtin_trap();
        return 0;
    }
    if (framed != fed) __builtin_trap();
    return 0;
}
