// Test support: what the Ethernet capture port makes of one direction's
// octets when they come in packets cut one way or another. A frame must
// come out the same whether its packet holds it whole, with others, or a
// piece of it: the port takes a frame whose head tells its length in
// together, and looks at it octet by octet otherwise.
#pragma once

#include <string>
#include <vector>

#include "core/dict.h"
#include "core/sync.h"
#include "engine/monitor/line_statistics.h"
#include "engine/ports/monitor_port_nic.h"
#include "tests/support/line_test_protocol.h"

namespace kxtest {

// One frame as the port queued it.
struct QueuedFrame {
    int channel = 0;
    std::vector<BYTE> bytes;
    DWORD errorFlags = 0;
    std::string exchange;  // the name of the exchange it matched
    size_t values = 0;
    bool operator==(const QueuedFrame&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const QueuedFrame& f) {
    out << "{channel " << f.channel << ", flags 0x" << std::hex << f.errorFlags << std::dec << ", \"" << f.exchange
        << "\", " << f.values << " values,";
    for (BYTE b : f.bytes) out << ' ' << static_cast<int>(b);
    return out << '}';
}

// The octets handed to a new capture port in packets of `sizes` octets
// (the rest, if any, in one more), all of one direction; the frames it
// queued.
inline std::vector<QueuedFrame> FramesOfPackets(CProtocol& protocol, const RunnerArgs& args, int direction,
                                                const std::vector<BYTE>& octets, const std::vector<size_t>& sizes) {
    CKTMonitorPortNIC port(protocol, args);
    LONGLONG counter = 1000000000;
    auto hand = [&](size_t at, size_t count) {
        NicPacket packet;
        packet.counter = counter += 1000000;
        packet.direction = direction;
        packet.payload.data = octets.data() + at;
        packet.payload.length = count;
        port.OnPacket(packet);
    };
    size_t at = 0;
    for (size_t size : sizes) {
        if (at >= octets.size()) break;
        const size_t count = std::min(size, octets.size() - at);
        hand(at, count);
        at += count;
    }
    if (at < octets.size()) hand(at, octets.size() - at);
    std::vector<QueuedFrame> frames;
    MonitorItem item;
    while (port.PopItem(item))
        if (item.type == MIT_FRAME)
            frames.push_back(QueuedFrame{item.message->GetChannel(), BytesOf(*item.message),
                                         item.message->GetErrorFlags(), item.message->GetText().c_str(),
                                         item.message->GetValueCount()});
    return frames;
}

// The same for a new line of a protocol (a test line type such as
// Dnp3Line or IecLine, made from the protocol id) and the document settings.
template <typename Line>
std::vector<QueuedFrame> LineFramesOfPackets(int protocolId, const CKTDict& settings, int direction,
                                             const std::vector<BYTE>& octets, const std::vector<size_t>& sizes) {
    Line line(protocolId);
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict own = settings;
    const RunnerArgs args{&line.components, &line.exchanges, &lock, &stats, &own, &line.options, &line.pointInfo};
    return FramesOfPackets(line.p(), args, direction, octets, sizes);
}

// Frames one after the other, as one stream of octets.
inline std::vector<BYTE> Joined(const std::vector<std::vector<BYTE>>& frames) {
    std::vector<BYTE> all;
    for (const std::vector<BYTE>& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

// Packets of one octet each: the port looks at every frame octet by octet.
inline std::vector<size_t> OctetPackets(size_t octets) { return std::vector<size_t>(octets, 1); }

}  // namespace kxtest
