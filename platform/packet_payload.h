// The TCP or UDP payload of one captured Ethernet frame.
//
// The frame comes from the wire (any host on the LAN can send it), so every
// field that says how long something is gets checked against what was
// captured before it is used: the payload is bounded by the captured length,
// the IPv4 header length, the TCP data offset, the IPv4 total length and the
// UDP length. A frame that does not add up is skipped, never read past.
#pragma once

#include <cstddef>

#include "platform/types.h"

enum class PacketParse {
    Payload,        // out holds the payload (possibly empty, e.g. a bare TCP ACK)
    NotIpv4,        // not an IPv4 frame (ARP, IPv6, an 802.3 length field ...)
    OtherProtocol,  // IPv4, but neither TCP nor UDP
    Fragment,       // a later fragment of a fragmented datagram: no transport header
    Truncated,      // the capture ends before the headers or the data it announces
    Malformed,      // header fields that contradict each other
};

struct PacketPayload {
    DWORD source = 0;  // IPv4 addresses, the first byte on the wire most significant
    DWORD destination = 0;
    WORD sourcePort = 0;
    WORD destinationPort = 0;
    BYTE protocol = 0;           // 6 TCP, 17 UDP
    const BYTE* data = nullptr;  // points into the frame
    size_t length = 0;
    bool cut = false;  // the capture kept only the first `length` bytes of a longer payload
};

inline constexpr BYTE kIpProtocolTcp = 6;
inline constexpr BYTE kIpProtocolUdp = 17;

// Ethernet II, optionally with stacked 802.1Q/802.1ad tags, then IPv4, then
// TCP or UDP. `out` is filled only when the result is Payload. A first
// fragment carries the part of the payload that is in it.
// wireLength: the frame's length on the wire when the capture kept less of
// it (its snapshot length); 0 when all of it was captured. A frame cut
// short within its payload gives the part captured, marked cut; one cut
// within its headers is Truncated.
PacketParse ExtractPacketPayload(const BYTE* frame, size_t captured, PacketPayload& out, size_t wireLength = 0);

const char* PacketParseName(PacketParse result);
