/*
 * Feeds hand-built Ethernet frames to ExtractPacketPayload and checks which result each gets and
 * which bytes come out as payload. A PacketFields value describes a frame, BuildFrame turns it
 * into bytes, a test may then damage or cut them, and ParseExact runs the parser on a copy.
 * Payload bytes are handed back only when the result is Payload, so the tests check the result
 * before they look at the bytes. Good frames, frames with a damaged field and frames cut at every
 * length each have their own test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/packet_payload.h"
#include "support/packet_frames.h"

using kxtest::BuildFrame;
using kxtest::Bytes;
using kxtest::Ip;
using kxtest::IpOffset;
using kxtest::PacketFields;
using kxtest::Put16;

namespace {

// Parses a copy of the first `captured` bytes held in a heap block of exactly
// that size, so the sanitizer sees any read past the capture.
PacketParse ParseExact(const std::vector<uint8_t>& frame, size_t captured, PacketPayload& out,
                       std::vector<uint8_t>* payload = nullptr) {
    // `captured` must not exceed the frame's size, since the copy below reads that many bytes. An
    // empty capture gets a one-byte block but is still passed on with length 0.
    std::unique_ptr<uint8_t[]> block(new uint8_t[captured == 0 ? 1 : captured]);
    std::copy(frame.begin(), frame.begin() + static_cast<long>(captured), block.get());
    const PacketParse result = ExtractPacketPayload(block.get(), captured, out);
    if (result == PacketParse::Payload && payload != nullptr) {
        // An empty payload is held to this too: its pointer must lie in the block or at its end.
        EXPECT_GE(out.data, block.get());
        EXPECT_LE(out.data + out.length, block.get() + captured);
        // out.data points into the block, which is freed on return, so the bytes are copied now.
        // Afterwards callers may use the ports, addresses and length in `out`, but not its data
        // pointer.
        payload->assign(out.data, out.data + out.length);
    }
    return result;
}

// Sets no protocol, so getting a TCP frame rests on the default in PacketFields.
PacketFields Tcp(const std::string& data) {
    PacketFields s;
    s.payload = Bytes(data);
    return s;
}

PacketFields Udp(const std::string& data) {
    PacketFields s;
    s.protocol = 17;
    s.payload = Bytes(data);
    return s;
}

}  // namespace

TEST(PacketPayload, WellFormedFramesYieldExactlyTheirPayload) {
    struct Case {
        const char* name;
        PacketFields desc;
    };
    std::vector<Case> cases;
    // The space after \x44 ends the hex escape; a hex digit in its place would be read as part of
    // the number.
    cases.push_back({"tcp", Tcp("\x05\x64\x0a\x44 DNP3 frame bytes")});
    {
        PacketFields s = Tcp("with tcp options");
        // TCP counts its header in 32-bit words: 5 without options, 8 with three more, so the data
        // starts 32 bytes into the segment instead of 20.
        s.tcpOptionWords = 3;
        cases.push_back({"tcp options", s});
    }
    {
        PacketFields s = Tcp("with ip options");
        s.ipOptionWords = 2;
        cases.push_back({"ip options", s});
    }
    cases.push_back({"udp", Udp("udp datagram")});
    {
        // 14 + 20 + 8 + 1 bytes make 43, and the frame is filled up to 60. Only the length fields
        // tell the one data byte from the filling.
        PacketFields s = Udp("x");
        s.padTo = 60;  // 1 byte of data and 17 bytes of Ethernet padding
        cases.push_back({"padded short udp", s});
    }
    // A segment without data still counts as Payload, with length 0, and its ports and addresses
    // are checked like the others.
    cases.push_back({"bare tcp ack", Tcp("")});
    {
        PacketFields s = Tcp("tagged");
        // A VLAN tag takes 4 bytes, which moves the IP header from offset 14 to 18; the two tags
        // further down move it to 22.
        s.vlanTypes = {0x8100};
        cases.push_back({"802.1Q", s});
    }
    {
        PacketFields s = Udp("double tagged");
        s.vlanTypes = {0x88A8, 0x8100};
        cases.push_back({"802.1ad + 802.1Q", s});
    }
    {
        PacketFields s = Udp("first fragment");
        // Only the fragment at offset 0 carries the ports, so it can be parsed while later
        // fragments cannot.
        s.fragment = 0x2000;  // more fragments, offset 0
        cases.push_back({"first fragment", s});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> frame = BuildFrame(c.desc);
        PacketPayload out;
        std::vector<uint8_t> payload;
        ASSERT_EQ(ParseExact(frame, frame.size(), out, &payload), PacketParse::Payload);
        EXPECT_EQ(payload, c.desc.payload);
        EXPECT_EQ(out.source, c.desc.source);
        EXPECT_EQ(out.destination, c.desc.destination);
        EXPECT_EQ(out.sourcePort, c.desc.sourcePort);
        EXPECT_EQ(out.destinationPort, c.desc.destinationPort);
        EXPECT_EQ(out.protocol, c.desc.protocol);
    }
}

// Frames that a faulty or hostile host could put on the LAN. Each starts from
// a good frame, is damaged in one field, and must be skipped (or, where the
// damage is harmless, bounded by the sound length).
TEST(PacketPayload, MalformedAndTruncatedFramesAreSkipped) {
    using Mutate = std::function<void(std::vector<uint8_t> & f, size_t ip)>;
    struct Case {
        const char* name;
        PacketFields desc;
        Mutate mutate;
        int keep;  // bytes captured: above 0 exactly that many, else the whole frame less -keep
        PacketParse expected;
        size_t expectedLength;  // when Payload
    };
    // The loop calls `mutate` for every case, and calling an empty std::function would throw, so
    // undamaged cases need a function that does nothing.
    const Mutate none = [](std::vector<uint8_t>&, size_t) {};
    // Ten data bytes give an IP total length of 50 for TCP and 38 for UDP, and a UDP length of 18.
    // The damaged values below are chosen around these.
    const PacketFields tcp = Tcp("0123456789");
    const PacketFields udp = Udp("0123456789");
    PacketFields arp = tcp;
    arp.etherType = 0x0806;
    PacketFields ipv6 = tcp;
    ipv6.etherType = 0x86DD;
    PacketFields icmp = tcp;
    icmp.protocol = 1;
    PacketFields llc = tcp;
    // Values below 0x0600 in this field are lengths, not protocol types, so the frame is not IPv4
    // although an IPv4 packet follows.
    llc.etherType = 0x0040;  // an 802.3 length field
    PacketFields tagged = tcp;
    tagged.vlanTypes = {0x8100};
    PacketFields unpadded = tcp;
    // With no padding the last bytes are data: 14 + 20 + 20 + 10 make 64, and leaving off 3 cuts
    // into the payload, not into filler.
    unpadded.padTo = 0;

    // Offsets count from the IP header: +2 is the total length, +6 the fragment field, +20 the TCP
    // or UDP header. The first IP byte holds the version and the header length in words, so 0x44
    // means 16 bytes, below the minimum of 20, and 0x4F means 60, more than the total of 50. The
    // low 13 bits of the fragment field count units of 8 bytes, so 0x00B9 is offset 1480. A length
    // beyond the capture is Truncated; lengths that contradict each other are Malformed.
    const std::vector<Case> cases = {
        {"shorter than an Ethernet header", tcp, none, 13, PacketParse::Truncated, 0},
        {"ARP", arp, none, 0, PacketParse::NotIpv4, 0},
        {"IPv6", ipv6, none, 0, PacketParse::NotIpv4, 0},
        {"802.3 length field", llc, none, 0, PacketParse::NotIpv4, 0},
        {"ICMP", icmp, none, 0, PacketParse::OtherProtocol, 0},
        {"capture ends inside the inner EtherType", tagged, none, 15, PacketParse::Truncated, 0},
        {"capture ends inside the IP header", unpadded, none, 24, PacketParse::Truncated, 0},
        {"capture ends inside the payload", unpadded, none, -3, PacketParse::Truncated, 0},
        {"IP version 6 under EtherType IPv4", tcp, [](auto& f, size_t ip) { f[ip] = 0x65; }, 0, PacketParse::Malformed,
         0},
        {"IP header length 16", tcp, [](auto& f, size_t ip) { f[ip] = 0x44; }, 0, PacketParse::Malformed, 0},
        {"IP header length 60 past the total length", tcp, [](auto& f, size_t ip) { f[ip] = 0x4F; }, 0,
         PacketParse::Malformed, 0},
        {"IP total length below the header", tcp, [](auto& f, size_t ip) { Put16(f, ip + 2, 19); }, 0,
         PacketParse::Malformed, 0},
        {"IP total length past the capture", tcp, [](auto& f, size_t ip) { Put16(f, ip + 2, 1500); }, 0,
         PacketParse::Truncated, 0},
        {"IP total length shorter than the frame: rest is padding", tcp,
         [](auto& f, size_t ip) { Put16(f, ip + 2, 20 + 20 + 4); }, 0, PacketParse::Payload, 4},
        {"later fragment", tcp, [](auto& f, size_t ip) { Put16(f, ip + 6, 0x00B9); }, 0, PacketParse::Fragment, 0},
        {"later fragment with more to come", udp, [](auto& f, size_t ip) { Put16(f, ip + 6, 0x2001); }, 0,
         PacketParse::Fragment, 0},
        {"TCP data offset 16 bytes", tcp, [](auto& f, size_t ip) { f[ip + 20 + 12] = 0x40; }, 0, PacketParse::Malformed,
         0},
        {"TCP data offset 60 bytes past the segment", tcp, [](auto& f, size_t ip) { f[ip + 20 + 12] = 0xF0; }, 0,
         PacketParse::Malformed, 0},
        {"TCP segment shorter than its header", tcp, [](auto& f, size_t ip) { Put16(f, ip + 2, 20 + 12); }, 0,
         PacketParse::Malformed, 0},
        {"UDP length below its header", udp, [](auto& f, size_t ip) { Put16(f, ip + 20 + 4, 7); }, 0,
         PacketParse::Malformed, 0},
        {"UDP length past the IP packet", udp, [](auto& f, size_t ip) { Put16(f, ip + 20 + 4, 19); }, 0,
         PacketParse::Malformed, 0},
        {"UDP length shorter than the IP packet", udp, [](auto& f, size_t ip) { Put16(f, ip + 20 + 4, 8 + 6); }, 0,
         PacketParse::Payload, 6},
        {"UDP segment shorter than its header", udp, [](auto& f, size_t ip) { Put16(f, ip + 2, 20 + 6); }, 0,
         PacketParse::Malformed, 0},
        {"first fragment: UDP length covers the whole datagram", udp,
         [](auto& f, size_t ip) {
             // The UDP length of 4000 spans all fragments, so here the IP total length must bound
             // the data, leaving the 10 bytes present. Without the fragment flag such a length is
             // Malformed, as in the case of 19 above.
             Put16(f, ip + 6, 0x2000);
             Put16(f, ip + 20 + 4, 4000);
         },
         0, PacketParse::Payload, 10},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = BuildFrame(c.desc);
        c.mutate(frame, IpOffset(c.desc));
        // For a 64-byte frame, keep 13 captures 13 bytes, -3 captures 61 and 0 captures all 64.
        const size_t captured = c.keep > 0 ? static_cast<size_t>(c.keep) : frame.size() - static_cast<size_t>(-c.keep);
        PacketPayload out;
        std::vector<uint8_t> payload;
        // The second parse, for the message, runs only if the assertion fails.
        ASSERT_EQ(ParseExact(frame, captured, out, &payload), c.expected)
            << "got " << PacketParseName(ParseExact(frame, captured, out));
        if (c.expected == PacketParse::Payload) {
            // The size must hold before the comparison, which would otherwise run past the end of
            // the original data if too much came back. A length of 4 expects "0123".
            ASSERT_EQ(payload.size(), c.expectedLength);
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), c.desc.payload.begin()));
        }
    }
}

// Every possible cut of a frame: a capture that ends before the IP packet does
// is skipped; one that keeps the packet but loses padding still yields it.
TEST(PacketPayload, EveryCutOfTheCaptureIsBounded) {
    for (const PacketFields& desc : {Tcp("ab"), Udp("abc")}) {
        PacketFields tagged = desc;
        tagged.vlanTypes = {0x8100};
        for (PacketFields s : {desc, tagged}) {
            // The longest frame here, tagged TCP with 2 data bytes, takes 18 + 20 + 20 + 2 = 60
            // bytes, so 70 leaves padding behind every one.
            s.padTo = 70;
            const std::vector<uint8_t> frame = BuildFrame(s);
            // The first byte after the IP packet: for untagged UDP with "abc" that is 14 + 20 + 8
            // + 3 = 45.
            const size_t end = IpOffset(s) + 20 + (s.protocol == 6 ? 20 : 8) + s.payload.size();
            ASSERT_LT(end, frame.size());  // the frame is padded
            // Both ends count: 0 is an empty capture and frame.size() an uncut one.
            for (size_t captured = 0; captured <= frame.size(); ++captured) {
                SCOPED_TRACE(captured);
                PacketPayload out;
                std::vector<uint8_t> payload;
                const PacketParse r = ParseExact(frame, captured, out, &payload);
                if (captured >= end) {
                    ASSERT_EQ(r, PacketParse::Payload);
                    EXPECT_EQ(payload, s.payload);
                } else {
                    // A short capture must not pass for another protocol or a malformed packet,
                    // wherever the cut falls.
                    EXPECT_EQ(r, PacketParse::Truncated);
                }
            }
        }
    }
}
