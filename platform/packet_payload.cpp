#include "platform/packet_payload.h"

#include "platform/byte_order.h"

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kVlanTag = 4;
constexpr WORD kEtherTypeIpv4 = 0x0800;
constexpr size_t kIpv4MinHeader = 20;
constexpr size_t kTcpMinHeader = 20;
constexpr size_t kUdpHeader = 8;
constexpr WORD kIpMoreFragments = 0x2000;
constexpr WORD kIpFragmentOffset = 0x1FFF;

bool IsVlanTag(WORD etherType) { return etherType == 0x8100 || etherType == 0x88A8 || etherType == 0x9100; }

}  // namespace

PacketParse ExtractPacketPayload(const BYTE* frame, size_t captured, PacketPayload& out, size_t wireLength) {
    const size_t onWire = wireLength > captured ? wireLength : captured;
    if (frame == nullptr || captured < kEthernetHeader) return PacketParse::Truncated;

    // Each VLAN tag moves the EtherType on by four bytes.
    size_t typeAt = 12;
    WORD etherType = LoadBe16(frame + typeAt);
    while (IsVlanTag(etherType)) {
        typeAt += kVlanTag;
        if (typeAt + 2 > captured) return PacketParse::Truncated;
        etherType = LoadBe16(frame + typeAt);
    }
    if (etherType != kEtherTypeIpv4) return PacketParse::NotIpv4;

    const size_t ipAt = typeAt + 2;
    if (captured - ipAt < kIpv4MinHeader) return PacketParse::Truncated;
    const BYTE* ip = frame + ipAt;
    if ((ip[0] >> 4) != 4) return PacketParse::Malformed;
    const size_t ipHeader = static_cast<size_t>(ip[0] & 0x0F) * 4;
    const size_t ipTotal = LoadBe16(ip + 2);
    if (ipHeader < kIpv4MinHeader || ipTotal < ipHeader) return PacketParse::Malformed;
    // Bytes past the total length are Ethernet padding, not data; a total
    // length past the capture means the capture cut the packet short (or
    // the packet lies about its length when the wire had no more either).
    if (ipTotal > onWire - ipAt) return PacketParse::Truncated;
    const size_t ipCaptured = ipTotal < captured - ipAt ? ipTotal : captured - ipAt;

    const WORD fragment = LoadBe16(ip + 6);
    if ((fragment & kIpFragmentOffset) != 0) return PacketParse::Fragment;
    const bool moreFragments = (fragment & kIpMoreFragments) != 0;

    const BYTE protocol = ip[9];
    if (protocol != kIpProtocolTcp && protocol != kIpProtocolUdp) return PacketParse::OtherProtocol;

    const BYTE* segment = ip + ipHeader;
    const size_t segmentLength = ipTotal - ipHeader;
    size_t transportHeader;
    size_t dataLength;
    // What the headers need must have been captured.
    if (ipCaptured < ipHeader) return PacketParse::Truncated;
    const size_t headersCaptured = ipCaptured - ipHeader;
    if (protocol == kIpProtocolTcp) {
        if (segmentLength < kTcpMinHeader) return PacketParse::Malformed;
        if (headersCaptured < kTcpMinHeader) return PacketParse::Truncated;
        transportHeader = static_cast<size_t>(segment[12] >> 4) * 4;
        if (transportHeader < kTcpMinHeader || transportHeader > segmentLength) return PacketParse::Malformed;
        dataLength = segmentLength - transportHeader;
    } else {
        if (segmentLength < kUdpHeader) return PacketParse::Malformed;
        if (headersCaptured < kUdpHeader) return PacketParse::Truncated;
        transportHeader = kUdpHeader;
        dataLength = segmentLength - kUdpHeader;
        // The UDP length covers the whole datagram, so it can only be held
        // against this packet when the datagram is not fragmented.
        if (!moreFragments) {
            const size_t udpLength = LoadBe16(segment + 4);
            if (udpLength < kUdpHeader || udpLength > segmentLength) return PacketParse::Malformed;
            dataLength = udpLength - kUdpHeader;
        }
    }

    out.source = LoadBe32(ip + 12);
    out.destination = LoadBe32(ip + 16);
    out.sourcePort = LoadBe16(segment);
    out.destinationPort = LoadBe16(segment + 2);
    out.protocol = protocol;
    if (transportHeader > headersCaptured) return PacketParse::Truncated;  // options cut off
    out.data = segment + transportHeader;
    const size_t dataCaptured = headersCaptured - transportHeader;
    out.cut = dataCaptured < dataLength;
    out.length = out.cut ? dataCaptured : dataLength;
    return PacketParse::Payload;
}

const char* PacketParseName(PacketParse result) {
    switch (result) {
    case PacketParse::Payload: return "Payload";
    case PacketParse::NotIpv4: return "NotIpv4";
    case PacketParse::OtherProtocol: return "OtherProtocol";
    case PacketParse::Fragment: return "Fragment";
    case PacketParse::Truncated: return "Truncated";
    case PacketParse::Malformed: return "Malformed";
    }
    return "?";
}
