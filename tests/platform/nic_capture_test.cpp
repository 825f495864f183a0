/*
 * Checks packet capture from the filter programs up to live traffic on the loopback adapter. Some
 * tests call the pieces directly: the filter program, the direction rule, endpoint resolution, the
 * buffer ring and the adapter list. Others write capture files, run them through a capture and
 * compare what the sink received with the frames written or with tshark's reading. The live tests
 * send between loopback addresses derived from the process id, and skip where a user other than
 * root cannot open the adapter. A capture is opened, then given its filter and sink, and only then
 * started.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/nic_buffer_ring.h"
#include "platform/nic_capture.h"
#include "platform/system_time.h"
#include "support/capture_sink.h"
#include "support/packet_frames.h"
#include "support/tshark.h"

using kxtest::BuildFrame;
using kxtest::Bytes;
using kxtest::CaptureFile;
using kxtest::CollectingSink;
using kxtest::Ip;
using kxtest::IpText;
using kxtest::PacketFields;
using kxtest::PcapFileWriter;
using kxtest::Received;

namespace {

// Two of the four addresses are neither master nor slave, so that a packet between strangers can
// have two different ends.
const uint32_t kMaster = Ip(10, 1, 0, 1);
const uint32_t kSlave = Ip(10, 1, 0, 2);
const uint32_t kOther = Ip(10, 1, 0, 9);
const uint32_t kOther2 = Ip(10, 1, 0, 8);

// The process id keeps two runs on one machine from writing the same file; within a run the name
// alone tells files apart.
std::string TempFile(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("kx_nic_" + std::to_string(getpid()) + "_" + name)).string();
}

// Gives two lower-case digits an octet without separators, the form tshark's payload fields have
// once their colons are gone, so that the two compare as text.
std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0xF];
    }
    return s;
}

LONGLONG CounterNow() {
    LONGLONG counter = 0;
    QueryPerformanceCounter(&counter);
    return counter;
}

// tshark's ip.src, tcp.payload and udp.payload of every frame, without the
// byte separators some versions print.
std::vector<std::vector<std::string>> TsharkPayloadFields(const std::string& path) {
    std::vector<std::vector<std::string>> frames;
    const auto lines = kxtest::TsharkFields(path, {"ip.src", "tcp.payload", "udp.payload"});
    if (!lines) {
        ADD_FAILURE() << "tshark is missing or failed on " << path;
        return frames;
    }
    for (const std::string& line : *lines) {
        std::vector<std::string> fields(1);
        // A tab starts the next field. ip.src is dotted IPv4, so dropping the colons touches the
        // payloads alone: 0a:1b becomes 0a1b.
        for (char c : line) {
            if (c == '\t')
                fields.emplace_back();
            else if (c != ':')
                fields.back() += c;
        }
        // Filling up to three fields lets the callers use indexes 0 to 2 without a check, even for
        // a frame that has none of them.
        fields.resize(3);
        frames.push_back(fields);
    }
    return frames;
}

}  // namespace

// The filter programs run through libpcap's own interpreter against packets
// that must pass and packets that must not.
TEST(NicFilterProgram, PassesExactlyThePacketsOfTheLine) {
    const sockaddr_in none = MakeNicEndpoint();
    const sockaddr_in m = MakeNicEndpoint(kMaster, 20000);
    const sockaddr_in s = MakeNicEndpoint(kSlave);
    struct Case {
        const char* name;
        int flags;
        sockaddr_in master, slave;
        uint32_t source, destination;
        uint8_t protocol;
        uint16_t etherType;
        bool tagged;
        bool pass;
    };
    // Protocol 6 is TCP, 17 is UDP and 1 is ICMP. With both endpoints set the rule is not
    // symmetrical: a packet from the slave passes even to a third address, a packet from the
    // master passes to the master or the slave but not to a third address, and a packet from a
    // third address does not pass at all. A change that makes the two sides alike breaks these
    // rows.
    const std::vector<Case> cases = {
        {"flags 0 means TCP: TCP", 0, none, none, kOther, kOther2, 6, 0x0800, false, true},
        {"flags 0 means TCP: UDP", 0, none, none, kOther, kOther2, 17, 0x0800, false, false},
        {"TCP only: TCP", kNicCaptureTcp, none, none, kOther, kOther2, 6, 0x0800, false, true},
        {"TCP only: UDP", kNicCaptureTcp, none, none, kOther, kOther2, 17, 0x0800, false, false},
        {"UDP only: UDP", kNicCaptureUdp, none, none, kOther, kOther2, 17, 0x0800, false, true},
        {"UDP only: TCP", kNicCaptureUdp, none, none, kOther, kOther2, 6, 0x0800, false, false},
        {"TCP or UDP: TCP", 3, none, none, kOther, kOther2, 6, 0x0800, false, true},
        {"TCP or UDP: UDP", 3, none, none, kOther, kOther2, 17, 0x0800, false, true},
        {"TCP or UDP: ICMP", 3, none, none, kOther, kOther2, 1, 0x0800, false, false},
        {"TCP or UDP: ARP", 3, none, none, kOther, kOther2, 6, 0x0806, false, false},
        {"TCP or UDP: IPv6", 3, none, none, kOther, kOther2, 6, 0x86DD, false, false},
        {"VLAN-tagged frames fall outside the untagged offsets", 3, none, none, kOther, kOther2, 6, 0x0800, true,
         false},
        {"master only: from the master", 3, m, none, kMaster, kOther, 6, 0x0800, false, true},
        {"master only: to the master", 3, m, none, kOther, kMaster, 17, 0x0800, false, true},
        {"master only: between others", 3, m, none, kOther, kOther2, 6, 0x0800, false, false},
        {"master only: right address, wrong protocol", 1, m, none, kMaster, kOther, 17, 0x0800, false, false},
        {"slave only: from the slave", 3, none, s, kSlave, kOther, 6, 0x0800, false, true},
        {"slave only: to the slave", 3, none, s, kOther, kSlave, 6, 0x0800, false, true},
        {"slave only: between others", 3, none, s, kOther, kOther2, 6, 0x0800, false, false},
        {"both: master to slave", 3, m, s, kMaster, kSlave, 6, 0x0800, false, true},
        {"both: slave to master", 3, m, s, kSlave, kMaster, 6, 0x0800, false, true},
        {"both: master to master", 3, m, s, kMaster, kMaster, 6, 0x0800, false, true},
        {"both: slave to a third address", 3, m, s, kSlave, kOther, 6, 0x0800, false, true},
        {"both: master to a third address", 3, m, s, kMaster, kOther, 6, 0x0800, false, false},
        {"both: a third address to the slave", 3, m, s, kOther, kSlave, 6, 0x0800, false, false},
        {"both: a third address to the master", 3, m, s, kOther, kMaster, 6, 0x0800, false, false},
        {"both: between others", 3, m, s, kOther, kOther2, 6, 0x0800, false, false},
        {"both, UDP only: master to slave over TCP", kNicCaptureUdp, m, s, kMaster, kSlave, 6, 0x0800, false, false},
        {"both, UDP only: master to slave over UDP", kNicCaptureUdp, m, s, kMaster, kSlave, 17, 0x0800, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<bpf_insn> program = BuildNicFilterProgram(c.flags, c.master, c.slave);
        // bpf_filter runs a program without checking its jumps, so an invalid program has to end
        // the test here.
        ASSERT_TRUE(bpf_validate(program.data(), static_cast<int>(program.size())));
        PacketFields desc;
        desc.source = c.source;
        desc.destination = c.destination;
        desc.protocol = c.protocol;
        desc.etherType = c.etherType;
        desc.payload = Bytes("abc");
        // The tag puts four octets behind the MAC addresses. The filter then finds 0x8100 at
        // offset 12, where an untagged frame has 0x0800, and the IP header starts four octets
        // further on.
        if (c.tagged) desc.vlanTypes = {0x8100};
        const std::vector<uint8_t> frame = BuildFrame(desc);
        const u_int accepted = bpf_filter(program.data(), frame.data(), static_cast<u_int>(frame.size()),
                                          static_cast<u_int>(frame.size()));
        // bpf_filter returns how many octets of the packet to keep; 0 means that it is turned
        // down.
        EXPECT_EQ(accepted != 0, c.pass);
        if (c.pass) {
            EXPECT_EQ(accepted, 0xFFFFFFFFu);  // the whole packet
        }
    }
}

TEST(NicPacketDirection, FollowsTheEndpointsWithTheSlaveDeciding) {
    const sockaddr_in none = MakeNicEndpoint();
    const sockaddr_in m = MakeNicEndpoint(kMaster);
    const sockaddr_in s = MakeNicEndpoint(kSlave);
    struct Case {
        sockaddr_in master, slave;
        uint32_t source, destination;
        int direction;
    };
    // With one endpoint set, a packet to the slave or from the master counts as from the master,
    // and the reverse as from the slave. The last two rows have the same address at both ends,
    // where both readings would fit; without ports both come out as from the slave.
    const std::vector<Case> cases = {
        {none, none, kMaster, kSlave, kNicDirectionUnknown}, {m, none, kMaster, kOther, kNicDirectionFromMaster},
        {m, none, kOther, kMaster, kNicDirectionFromSlave},  {m, none, kOther, kOther2, kNicDirectionUnknown},
        {none, s, kOther, kSlave, kNicDirectionFromMaster},  {none, s, kSlave, kOther, kNicDirectionFromSlave},
        {m, s, kMaster, kSlave, kNicDirectionFromMaster},    {m, s, kSlave, kMaster, kNicDirectionFromSlave},
        {m, s, kMaster, kMaster, kNicDirectionFromSlave},  // destination = master is tested last on that side
        {m, s, kSlave, kSlave, kNicDirectionFromSlave},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(NicPacketDirection(c.source, c.destination, c.master, c.slave), c.direction);
    }
}

// Where the addresses cannot tell the sides apart, the side on the protocol's
// port is the slave; where they can, the port does not overrule them.
TEST(NicPacketDirection, ThePortDecidesWhereTheAddressesCannot) {
    const sockaddr_in none = MakeNicEndpoint();
    const sockaddr_in m = MakeNicEndpoint(kMaster);
    const sockaddr_in s = MakeNicEndpoint(kSlave);
    const sockaddr_in both = MakeNicEndpoint(kMaster);  // master and slave on one host
    struct Case {
        const char* name;
        sockaddr_in master, slave;
        uint32_t source, destination;
        WORD sourcePort, destinationPort;
        int direction;
    };
    // The call below names 502 as the slave's port, so a packet to it comes from the master and a
    // packet from it comes from the slave. With 502 at both ends or at neither, the port says
    // nothing and the direction stays unknown. In the last row the two disagree: source port 502
    // points to the slave, the addresses to the master, and the addresses win.
    const Case cases[] = {
        {"no filters, to 502", none, none, kMaster, kSlave, 40000, 502, kNicDirectionFromMaster},
        {"no filters, from 502", none, none, kSlave, kMaster, 502, 40000, kNicDirectionFromSlave},
        {"no filters, neither port", none, none, kMaster, kSlave, 40000, 40001, kNicDirectionUnknown},
        {"no filters, 502 both ends", none, none, kMaster, kSlave, 502, 502, kNicDirectionUnknown},
        {"one host, to 502", both, both, kMaster, kMaster, 40000, 502, kNicDirectionFromMaster},
        {"one host, from 502", both, both, kMaster, kMaster, 502, 40000, kNicDirectionFromSlave},
        {"slave filter, to itself", none, s, kSlave, kSlave, 40000, 502, kNicDirectionFromMaster},
        {"addresses decide", m, s, kMaster, kSlave, 502, 40000, kNicDirectionFromMaster},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NicPacketDirection(c.source, c.destination, c.master, c.slave, c.sourcePort, c.destinationPort, 502),
                  c.direction);
    }
}

// Only texts that resolve without asking a name server: a look-up that fails
// would send a query off this machine.
TEST(NicEndpoint, FilterTextsResolveToAddressesOrStayUnset) {
    struct Case {
        const char* text;
        bool set;
        uint32_t address;
    };
    for (const Case& c : {Case{"", false, 0}, Case{"192.168.7.20", true, Ip(192, 168, 7, 20)},
                          Case{"10.1", true, Ip(10, 0, 0, 1)}, Case{"localhost", true, Ip(127, 0, 0, 1)}}) {
        SCOPED_TRACE(c.text);
        // Starts with an address in place, so a text that sets none has to clear it; an endpoint
        // left untouched would still count as set.
        sockaddr_in e = MakeNicEndpoint(kMaster);
        EXPECT_TRUE(ResolveNicEndpoint(c.text, 20000, e));
        EXPECT_EQ(e.sin_family, AF_INET);
        EXPECT_EQ(ntohs(e.sin_port), 20000);
        EXPECT_EQ(IsNicEndpointSet(e), c.set);
        if (c.set) {
            EXPECT_EQ(ntohl(e.sin_addr.s_addr), c.address);
        }
    }
}

// A capture file written with libpcap is read back through the capture
// thread and held against tshark's reading of the same file.
TEST(NicCapture, FileReadThroughTheCaptureAgreesWithTshark) {
    // A missing tshark fails the test instead of skipping it, because without it there is nothing
    // to hold the payloads against.
    ASSERT_TRUE(kxtest::FindTshark()) << "tshark is not installed (scripts/setup.sh installs it)";
    struct Frame {
        const char* name;
        PacketFields desc;
        bool delivered;  // through the filter for TCP or UDP without endpoints
        // How many octets of the frame the file keeps. SIZE_MAX keeps them all, and another value
        // means that the payload must come back marked as cut.
        size_t captured = SIZE_MAX;
    };
    std::vector<Frame> frames;
    auto add = [&](const char* name, PacketFields desc, bool delivered, size_t captured = SIZE_MAX) {
        frames.push_back(Frame{name, std::move(desc), delivered, captured});
    };
    PacketFields s;
    s.source = kMaster;
    s.destination = kSlave;
    s.destinationPort = 502;
    s.payload = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03};
    add("modbus request", s, true);
    s = PacketFields();
    s.source = kSlave;
    s.destination = kMaster;
    s.protocol = 17;
    s.payload = Bytes("udp reply");
    add("udp", s, true);
    s = PacketFields();
    s.etherType = 0x0806;
    s.protocol = 0;
    s.payload = std::vector<uint8_t>(28, 0x01);
    add("arp", s, false);
    s = PacketFields();
    s.protocol = 1;
    s.payload = {8, 0, 0xF7, 0xFF, 0, 0, 0, 0};
    add("icmp", s, false);
    s = PacketFields();
    s.vlanTypes = {0x8100};
    s.payload = Bytes("tagged");
    add("vlan", s, false);
    s = PacketFields();
    s.ipOptionWords = 1;
    s.tcpOptionWords = 2;
    s.payload = Bytes("options on both headers");
    add("options", s, true);
    s = PacketFields();
    add("bare ack", s, true);
    s = PacketFields();
    s.source = kOther;
    s.destination = kOther2;
    s.protocol = 17;
    // With 14 + 20 + 8 octets of headers this makes a frame of 43 octets, less than the 60
    // Ethernet asks for before its checksum. In a padded frame the payload's length has to come
    // from the headers; taken from the frame's size it would include the padding.
    s.payload = Bytes("z");
    add("padded", s, true);
    s = PacketFields();
    s.payload = std::vector<uint8_t>(300, 0x5A);
    // The headers without options take 14 + 20 + 20 = 54 octets, so 100 kept octets leave 46 of
    // the 300 in the payload. The packet is still delivered, because its headers are complete.
    add("cut by the snapshot length", s, true, 100);
    s = PacketFields();
    s.payload = std::vector<uint8_t>(1400, 0xA5);
    add("large", s, true);

    const std::string path = TempFile("oracle.pcap");
    {
        // The writer lives in a scope of its own, so that it is gone before tshark and the capture
        // open the file.
        PcapFileWriter writer(path);
        for (size_t i = 0; i < frames.size(); ++i)
            writer.Write(BuildFrame(frames[i].desc), 1700000000 + static_cast<long>(i), 0, frames[i].captured);
    }
    const auto tshark = TsharkPayloadFields(path);
    // Everything below pairs frame i with tshark's line i, so one line too many or too few would
    // shift the comparisons that follow it.
    ASSERT_EQ(tshark.size(), frames.size());

    // The payload path on every frame, read back with plain libpcap.
    {
        char error[PCAP_ERRBUF_SIZE];
        pcap_t* file = pcap_open_offline(path.c_str(), error);
        ASSERT_NE(file, nullptr) << error;
        pcap_pkthdr* header;
        const u_char* bytes;
        // pcap_next_ex returns 1 for a packet; the end of the file and an error give other values
        // and both end the loop.
        for (size_t i = 0; pcap_next_ex(file, &header, &bytes) == 1; ++i) {
            SCOPED_TRACE(frames[i].name);
            // A packet cut short gives what was captured of its payload, as
            // tshark shows it, marked cut.
            PacketPayload out;
            // caplen bounds what may be read from bytes, while len is the size the packet had on
            // the wire. The cut frame has 100 against 354, and this difference is what shows that
            // octets are missing.
            const PacketParse r = ExtractPacketPayload(bytes, header->caplen, out, header->len);
            EXPECT_EQ(out.cut, frames[i].captured != SIZE_MAX);
            if (r == PacketParse::Payload) {
                EXPECT_EQ(IpText(out.source), tshark[i][0]);
                // A frame is TCP or UDP, so at most one of the two payload fields is filled and
                // joining them gives the payload of either protocol.
                EXPECT_EQ(Hex(out.data, out.length), tshark[i][1] + tshark[i][2]);
            } else {
                EXPECT_EQ(tshark[i][1] + tshark[i][2], "") << PacketParseName(r);
            }
        }
        pcap_close(file);
    }

    // The capture thread delivers the frames that pass the filter and parse.
    std::string endReason = "not ended";
    const std::vector<Received> got =
        CaptureFile(path, kNicCaptureTcp | kNicCaptureUdp, MakeNicEndpoint(), MakeNicEndpoint(), &endReason);
    EXPECT_EQ(endReason, "");
    size_t next = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i].delivered) continue;
        SCOPED_TRACE(frames[i].name);
        ASSERT_LT(next, got.size());
        // got holds the delivered frames alone, so it has a counter of its own that moves on only
        // for a frame that should have come through. The index i stays with frames and tshark.
        const Received& r = got[next++];
        EXPECT_EQ(IpText(r.source), tshark[i][0]);
        EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(r.data.data()), r.data.size()), tshark[i][1] + tshark[i][2]);
        EXPECT_EQ(r.protocol, frames[i].desc.protocol);
        EXPECT_EQ(r.sourcePort, frames[i].desc.sourcePort);
        EXPECT_EQ(r.destinationPort, frames[i].desc.destinationPort);
        EXPECT_FALSE(r.gap);
    }
    // Fails when the sink received more packets than the table marks as delivered.
    EXPECT_EQ(next, got.size());
    std::filesystem::remove(path);
}

TEST(NicCapture, FileFilteredByEndpointsGivesDirections) {
    const std::string path = TempFile("endpoints.pcap");
    {
        PcapFileWriter writer(path);
        const std::vector<std::tuple<uint32_t, uint32_t, const char*>> packets = {{kMaster, kSlave, "poll"},
                                                                                  {kSlave, kMaster, "reply"},
                                                                                  {kOther, kSlave, "intruder"},
                                                                                  {kMaster, kOther, "elsewhere"},
                                                                                  {kSlave, kOther, "slave out"}};
        long t = 0;
        for (const auto& [src, dst, text] : packets) {
            PacketFields s;
            s.source = src;
            s.destination = dst;
            s.payload = Bytes(text);
            writer.Write(BuildFrame(s), 1700000000, t++);
        }
    }
    const auto got = CaptureFile(path, kNicCaptureTcp, MakeNicEndpoint(kMaster), MakeNicEndpoint(kSlave));
    // Five packets were written. With both endpoints set the filter turns down the one from the
    // third address to the slave and the one from the master to the third address, but passes the
    // slave's packet to the third address, which is why three remain.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data, "poll");
    EXPECT_EQ(got[0].direction, kNicDirectionFromMaster);
    EXPECT_EQ(got[1].data, "reply");
    EXPECT_EQ(got[1].direction, kNicDirectionFromSlave);
    EXPECT_EQ(got[2].data, "slave out");
    EXPECT_EQ(got[2].direction, kNicDirectionFromSlave);
    EXPECT_LT(got[0].sequence, got[1].sequence);
    std::filesystem::remove(path);
}

// Packet times are wall-clock; they come out on the monotonic counter with
// their spacing kept to the nanosecond.
TEST(NicCapture, PacketTimesMoveOntoTheMonotonicCounter) {
    for (const bool nano : {false, true}) {
        SCOPED_TRACE(nano ? "nanosecond file" : "microsecond file");
        const std::string path = TempFile(nano ? "nano.pcap" : "micro.pcap");
        const long unit = nano ? 1 : 1000;
        const long seconds = 1700000000;
        // The three packets lie in three successive seconds. From the second to the third the time
        // goes from .999999999 to the next full second, a step of one nanosecond (one microsecond
        // in the other file), so a mistake in carrying fractions into seconds shows in the
        // differences checked below.
        const std::vector<long> fractions = {nano ? 123456789L : 123456L, nano ? 999999999L : 999999L, 0};
        {
            PcapFileWriter writer(path, DLT_EN10MB, nano);
            PacketFields s;
            s.payload = Bytes("t");
            for (size_t i = 0; i < fractions.size(); ++i)
                writer.Write(BuildFrame(s), seconds + static_cast<long>(i), fractions[i]);
        }
        const LONGLONG offset = MeasureCaptureClockOffset();
        const auto got = CaptureFile(path, kNicCaptureTcp, MakeNicEndpoint(), MakeNicEndpoint());
        ASSERT_EQ(got.size(), fractions.size());
        for (size_t i = 0; i < got.size(); ++i) {
            const LONGLONG wall = (seconds + static_cast<LONGLONG>(i)) * 1000000000LL + fractions[i] * unit;
            EXPECT_EQ(got[i].counter - got[0].counter, wall - (seconds * 1000000000LL + fractions[0] * unit));
            // The capture does not tell which offset it used, so the absolute time is held against
            // one measured here and may differ by 50 ms. The spacing between packets does not
            // depend on the offset and has to be exact.
            EXPECT_NEAR(static_cast<double>(got[i].counter - (wall + offset)), 0.0, 50e6);
        }
        std::filesystem::remove(path);
    }
    // The flag says how to read the second member. 10 s and 250 microseconds are 10,000,250,000
    // ns, while 10 s and 250 nanoseconds are 10,000,000,250 ns; the offset is then added as it is.
    timeval stamp{10, 250};
    EXPECT_EQ(CaptureTimeToCounter(stamp, false, -5), 10000250000LL - 5);
    EXPECT_EQ(CaptureTimeToCounter(stamp, true, 7), 10000000250LL + 7);
}

TEST(NicCapture, BadFilesFailWithAReason) {
    const std::string missing = TempFile("missing.pcap");
    const std::string garbage = TempFile("garbage.pcap");
    std::ofstream(garbage) << "this is not a capture file at all";
    // DLT_RAW packets begin with the IP header and have no Ethernet header in front, so the
    // offsets the capture uses would not fit them.
    const std::string raw = TempFile("raw.pcap");
    { PcapFileWriter writer(raw, DLT_RAW); }
    struct Case {
        std::string path;
        const char* reasonPart;
    };
    for (const Case& c : {Case{missing, "No such file"}, Case{garbage, ""}, Case{raw, "not Ethernet"}}) {
        SCOPED_TRACE(c.path);
        CQorNicCapture capture;
        EXPECT_FALSE(capture.OpenOffline(c.path.c_str()));
        EXPECT_FALSE(capture.IsOpen());
        EXPECT_FALSE(capture.GetLastError().IsEmpty());
        EXPECT_NE(capture.GetLastError().str().find(c.reasonPart), std::string::npos) << capture.GetLastError().str();
        // A capture that could not be opened must also refuse to start.
        EXPECT_FALSE(capture.StartCapture());
    }
    std::filesystem::remove(garbage);
    std::filesystem::remove(raw);
}

// A file cut inside a record: the packets before the cut arrive, then the
// capture ends by itself and says why.
TEST(NicCapture, FileCutInsideARecordEndsWithAReason) {
    const std::string path = TempFile("cut.pcap");
    {
        PcapFileWriter writer(path);
        for (const char* text : {"one", "two", "three"}) {
            PacketFields s;
            s.payload = Bytes(text);
            writer.Write(BuildFrame(s), 1700000000, 0);
        }
    }
    // The last frame has at least 14 + 20 + 20 + 5 octets, so taking 20 away ends the file inside
    // the third packet's data. Its record header still announces the full length, and the first
    // two records stay whole.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 20);
    std::string reason;
    const auto got = CaptureFile(path, kNicCaptureTcp, MakeNicEndpoint(), MakeNicEndpoint(), &reason);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].data, "two");
    EXPECT_NE(reason, "");
    std::filesystem::remove(path);
}

namespace {

// Keeps every call the capture makes, with the thread it came on; a gate
// can hold the first OnPacket until the test opens it.
class CallRecordingSink : public INicPacketSink {
public:
    // sequence, gap and data are filled in for a packet; the other kinds leave them at their
    // defaults.
    struct Call {
        char kind;  // 'B'egin, 'P'acket, 'E'nd of batch, 'C'apture end
        std::thread::id thread;
        ULONGLONG sequence = 0;
        bool gap = false;
        std::string data;
    };

    void OnPacket(const NicPacket& p) override {
        std::unique_lock<std::mutex> hold(m_lock);
        // The payload is copied, so the record stays valid whatever becomes of the buffer the
        // packet came in.
        m_calls.push_back(Call{'P', std::this_thread::get_id(), p.sequence, p.gap,
                               std::string(reinterpret_cast<const char*>(p.payload.data), p.payload.length)});
        // The notice goes out before the wait, so that WaitForFirstPacket wakes up while this
        // thread is held. The wait gives up m_lock, without which the test could neither read the
        // calls nor open the gate. With the gate open the condition holds at once and the packet
        // passes straight through.
        m_changed.notify_all();
        m_changed.wait(hold, [this] { return !m_closed; });
    }
    void OnBatchBegin() override { Add('B'); }
    void OnBatchEnd() override { Add('E'); }
    void OnCaptureEnd(const CString& reason) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_reasons.push_back(reason.str());
        m_calls.push_back(Call{'C', std::this_thread::get_id(), 0, false, {}});
        m_changed.notify_all();
    }

    // Takes effect at the next OnPacket: that call is recorded and then does not return until
    // OpenGate. To hold the very first packet, the gate has to be closed before the capture
    // starts.
    void CloseGate() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closed = true;
    }
    void OpenGate() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closed = false;
        m_changed.notify_all();
    }
    bool WaitForFirstPacket(int timeoutMs) {
        std::unique_lock<std::mutex> hold(m_lock);
        // m_changed also announces the gate and the capture's end, so being woken proves nothing
        // and the list is searched for a packet. False means that the time ran out.
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] {
            return std::any_of(m_calls.begin(), m_calls.end(), [](const Call& c) { return c.kind == 'P'; });
        });
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    std::vector<std::string> Reasons() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_reasons;
    }

    // Every packet inside a begin/end pair, the pairs not nested, every call
    // on one thread other than the test's, OnCaptureEnd at most once and
    // last. Returns the number of batches.
    size_t CheckCallOrder() {
        // Works on a copy, so the checks do not hold m_lock against a capture that may still be
        // calling.
        const std::vector<Call> calls = Calls();
        size_t batches = 0;
        bool inBatch = false;
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(i);
            const Call& c = calls[i];
            EXPECT_EQ(c.thread, calls.front().thread);
            EXPECT_NE(c.thread, std::this_thread::get_id());
            switch (c.kind) {
            case 'B':
                EXPECT_FALSE(inBatch);
                inBatch = true;
                ++batches;
                break;
            case 'E':
                EXPECT_TRUE(inBatch);
                inBatch = false;
                break;
            case 'P': EXPECT_TRUE(inBatch); break;
            case 'C':
                EXPECT_FALSE(inBatch);
                EXPECT_EQ(i + 1, calls.size());
                break;
            }
        }
        // A batch that a stop broke into has to be closed as well, so the list must not end inside
        // one.
        EXPECT_FALSE(inBatch);
        return batches;
    }

private:
    // Sends no notice, because the waits on m_changed look for a packet or an open gate and a
    // batch mark changes neither.
    void Add(char kind) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(Call{kind, std::this_thread::get_id(), 0, false, {}});
    }

    // Guards the calls, the reasons and the gate, which the capture's thread and the test's
    // threads share.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    std::vector<std::string> m_reasons;
    bool m_closed = false;
};

// The number in front shows a lost or swapped packet, the fill letter shows octets from a wrong
// one. For i = 3 and length 30 the text is "packet 3 " and 21 times d. The length is a minimum: i
// = 1000 with length 10 keeps all 12 characters of "packet 1000 ", since the number must not be
// cut.
std::string NumberedPayload(size_t i, size_t length) {
    std::string text = "packet " + std::to_string(i) + " ";
    text.resize(std::max(length, text.size()), static_cast<char>('a' + i % 26));
    return text;
}

}  // namespace

// Buffers far smaller than the file, one or a few of them: every packet
// arrives once and in order across the buffer boundaries, packets longer
// than a buffer included, each buffer's packets inside one batch, and the
// end (of the file, or a cut record) after the last packet read; handled by
// the capture thread or by a thread that waits on the ready event.
TEST(NicCapture, SmallBuffersDeliverTheWholeFileInOrder) {
    constexpr size_t kPackets = 3000;
    struct Case {
        int bufferKB;
        int bufferCount;
        bool cut;  // the file ends inside its last record
        NicHandling handling = NicHandling::OwnThread;
    };
    for (const Case& c : {Case{1, 1, false}, Case{1, 2, false}, Case{2, 3, true}, Case{1, 1, true},
                          Case{1, 1, false, NicHandling::Caller}, Case{2, 3, true, NicHandling::Caller}}) {
        SCOPED_TRACE(testing::Message() << c.bufferKB << " KB x " << c.bufferCount << (c.cut ? ", cut" : "")
                                        << (c.handling == NicHandling::Caller ? ", handled by the caller" : ""));
        const std::string path = TempFile("small_buffers.pcap");
        std::vector<std::string> sent;  // the payloads expected, in order
        std::vector<ULONGLONG> sequences;
        size_t fileBytes = 0;
        size_t truncated = 0;
        {
            PcapFileWriter writer(path);
            for (size_t i = 0; i < kPackets; ++i) {
                PacketFields s;
                // Mostly short, now and then longer than the buffers.
                const size_t length = i % 500 == 7 ? 20000 : i % 100 == 3 ? 1400 : 10 + i % 40;
                const std::string text = NumberedPayload(i, length);
                s.payload = Bytes(text);
                const std::vector<uint8_t> frame = BuildFrame(s);
                // Now and then a record cut short: read, then skipped.
                const bool shortRecord = i % 97 == 50;
                // 30 octets hold the Ethernet header and 16 of the 20 octets of the IP header.
                // That is enough for the filter to pass the packet by its type and protocol, but
                // not for its payload to be found, so it counts as skipped and does not reach the
                // sink.
                writer.Write(frame, 1700000000, static_cast<long>(i), shortRecord ? 30 : SIZE_MAX);
                fileBytes += frame.size();
                if (shortRecord) {
                    ++truncated;
                } else if (!(c.cut && i + 1 == kPackets)) {
                    sent.push_back(text);
                    // Sequence numbers start at 1 and count skipped packets too: the packet at i =
                    // 50 is skipped, so the sink sees number 50 followed by number 52.
                    sequences.push_back(i + 1);
                }
            }
        }
        // The last record is not one of the shortened ones (2999 % 97 is 89, not 50), so five
        // octets less leave it incomplete and touch no other.
        if (c.cut) std::filesystem::resize_file(path, std::filesystem::file_size(path) - 5);

        CQorNicCapture capture;
        CallRecordingSink sink;
        ASSERT_TRUE(capture.OpenOffline(path.c_str())) << capture.GetLastError().str();
        ASSERT_TRUE(capture.SetFilter(kNicCaptureTcp, c.bufferKB, c.bufferCount, MakeNicEndpoint(), MakeNicEndpoint()));
        capture.SetSink(&sink);
        ASSERT_TRUE(capture.StartCapture(c.handling));
        std::thread handler;
        if (c.handling == NicHandling::Caller) {
            handler = std::thread([&] {
                // The caller's side of the handling: wait for the ready event, let HandleReady
                // pass what is there to the sink, and go on while it answers Running. The sink is
                // called from inside HandleReady, on this thread.
                NicHandled state = NicHandled::Running;
                while (state == NicHandled::Running) {
                    if (capture.GetReadyEvent().Wait(10000))
                        state = capture.HandleReady();
                    else
                        ADD_FAILURE() << "the ready event never came";
                }
                EXPECT_EQ(state, NicHandled::Ended);
                EXPECT_EQ(capture.HandleReady(), NicHandled::Ended);  // the end is handed over once
            });
        }
        const BOOL ended = capture.WaitForEnd(30000);
        // Joined before the ASSERT, which returns from the test when it fails: destroying a thread
        // object that was not joined would end the whole program.
        if (handler.joinable()) handler.join();
        ASSERT_TRUE(ended);
        // The end waited for means the sink has seen everything.
        const std::vector<CallRecordingSink::Call> calls = sink.Calls();
        // Comes after the calls were copied, so that a packet or end handed over only by the stop
        // would be missed above and fail the test.
        capture.StopCapture();

        std::vector<std::string> got;
        std::vector<ULONGLONG> gotSequences;
        for (const auto& call : calls) {
            if (call.kind == 'P') {
                got.push_back(call.data);
                gotSequences.push_back(call.sequence);
                EXPECT_FALSE(call.gap);
            }
        }
        ASSERT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], sent[i]) << i;
            ASSERT_EQ(gotSequences[i], sequences[i]) << i;
        }
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().kind, 'C');
        const std::vector<std::string> reasons = sink.Reasons();
        ASSERT_EQ(reasons.size(), 1u);
        EXPECT_EQ(reasons[0].empty(), !c.cut) << reasons[0];

        const size_t batches = sink.CheckCallOrder();
        // A filled buffer is one batch, so small buffers must give many batches. The bound lets a
        // batch average twice the buffer's size, which leaves room for the packets that are longer
        // than a buffer.
        EXPECT_GE(batches, fileBytes / (static_cast<size_t>(c.bufferKB) * 1024 * 2));
        const NicCaptureCounts counts = capture.GetCounts();
        // The record the cut runs through was never complete and does not count as read. For the
        // whole file the counts add up as 3000 read = 31 skipped + 2969 delivered; the cut takes
        // one from the first and the last.
        EXPECT_EQ(counts.read, (c.cut ? kPackets - 1 : kPackets));
        EXPECT_EQ(counts.skipped, truncated);
        EXPECT_EQ(counts.delivered, sent.size());
        EXPECT_EQ(counts.dropped, 0u);
        std::filesystem::remove(path);
    }
}

// The capture thread is held inside the sink while the reader fills every
// buffer and waits for one; a stop then ends both threads at once, without
// OnCaptureEnd and with the batch it broke into closed.
TEST(NicCapture, StopWhileEveryBufferIsFullEndsPromptly) {
    const std::string path = TempFile("stop_full.pcap");
    constexpr size_t kPackets = 20000;
    {
        PcapFileWriter writer(path);
        for (size_t i = 0; i < kPackets; ++i) {
            PacketFields s;
            s.payload = Bytes(NumberedPayload(i, 40));
            writer.Write(BuildFrame(s), 1700000000, static_cast<long>(i));
        }
    }
    for (const int count : {1, 2}) {
        SCOPED_TRACE(count);
        CQorNicCapture capture;
        CallRecordingSink sink;
        ASSERT_TRUE(capture.OpenOffline(path.c_str())) << capture.GetLastError().str();
        ASSERT_TRUE(capture.SetFilter(kNicCaptureTcp, 1, count, MakeNicEndpoint(), MakeNicEndpoint()));
        capture.SetSink(&sink);
        // Closed before the start, so that the capture thread is caught at its very first packet.
        sink.CloseGate();
        ASSERT_TRUE(capture.StartCapture());
        ASSERT_TRUE(sink.WaitForFirstPacket(10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader fills the rest

        const auto start = std::chrono::steady_clock::now();
        // StopCapture ends the capture thread, which is held at the gate. Called on this thread it
        // could not return before OpenGate, and OpenGate would never be reached.
        std::thread stopper([&] { capture.StopCapture(); });
        // Gives the stop time to be asked for before the gate opens, so that the capture thread
        // finds it when OnPacket returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sink.OpenGate();
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

        EXPECT_TRUE(sink.Reasons().empty());
        sink.CheckCallOrder();
        const NicCaptureCounts counts = capture.GetCounts();
        EXPECT_LT(counts.delivered, 100u);  // a stop does not wait for the buffers to be handled
        // Packets that the reader has put into buffers but nobody has handled do not count as
        // read, so after a stop the two counts agree.
        EXPECT_EQ(counts.read, counts.delivered);
    }
    {
        // Buffers nobody handles: the reader waits for them, and a stop
        // still ends it at once.
        SCOPED_TRACE("handled by the caller");
        CQorNicCapture capture;
        CallRecordingSink sink;
        ASSERT_TRUE(capture.OpenOffline(path.c_str())) << capture.GetLastError().str();
        ASSERT_TRUE(capture.SetFilter(kNicCaptureTcp, 1, 2, MakeNicEndpoint(), MakeNicEndpoint()));
        capture.SetSink(&sink);
        ASSERT_TRUE(capture.StartCapture(NicHandling::Caller));
        // The event shows that a buffer is filled. HandleReady is left out on purpose, so both
        // buffers fill up and the reader has to wait.
        ASSERT_TRUE(capture.GetReadyEvent().Wait(10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = std::chrono::steady_clock::now();
        capture.StopCapture();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // After a stop HandleReady answers Stopped and passes nothing on, although filled buffers
        // were waiting; the empty list of calls below shows it.
        EXPECT_EQ(capture.HandleReady(), NicHandled::Stopped);
        EXPECT_TRUE(sink.Calls().empty());
        EXPECT_EQ(capture.GetCounts().delivered, 0u);
    }
    std::filesystem::remove(path);
}

// A ring that may grow adds a buffer where the reader writes next while
// the handling thread still holds the oldest one: the records come out in
// the order they went in, and past its limit the reader waits again.
TEST(NicBufferRing, GrowsAheadOfTheOldestBufferAndKeepsTheOrder) {
    // The room one record with 4 octets of data takes, used as the buffer size so that a second
    // record never fits into the same buffer.
    const size_t span = CNicBufferRing::RecordSpan(4);
    CNicBufferRing ring;
    // Begins with two buffers of one record each; the last argument is the limit in octets, here
    // enough for four of them.
    ring.Reset(2, span, span * 4);  // one record a buffer, up to 4 buffers
    const auto append = [&ring](DWORD n) {
        NicRecordHeader header;
        header.length = 4;
        header.lost = n;  // the record's number
        const BYTE bytes[4] = {};
        return ring.Append(header, bytes);
    };
    std::vector<DWORD> taken;
    // Takes the oldest filled buffer and notes its record's number. The buffer stays held until
    // GiveBack, which is left to the caller so that the test can append while one is held.
    const auto take = [&] {
        NicFilledBuffer buffer;
        CString reason;
        ASSERT_EQ(ring.TryTake(buffer, reason), CNicBufferRing::TakeResult::Buffer);
        CNicBufferRing::ForEachRecord(
            buffer, [&](const NicRecordHeader& h, const BYTE*) { taken.push_back(h.lost); }, [] { return true; });
    };
    DWORD next = 0;
    for (; next < 2; ++next) {
        ASSERT_TRUE(append(next));
        ring.Post();
    }
    take();  // record 0, held while the reader goes on
    // Record 0 is still held and record 1 is waiting, so both buffers are in use when record 2
    // comes. The ring adds a third buffer for it and a fourth for record 3. Placed anywhere but
    // behind record 1, a new buffer would upset the order checked at the end.
    for (; next < 4; ++next) {
        ASSERT_TRUE(append(next));
        ring.Post();
    }
    EXPECT_EQ(ring.BufferCount(), 4u);
    // Records 1 to 3 are untaken, so the fourth is the held buffer: it counts as waiting until it
    // is given back.
    EXPECT_EQ(ring.Waiting(), 4u);
    ring.GiveBack();
    // Each round frees one buffer and fills it again: records 1, 2 and 3 go out while 4, 5 and 6
    // go in. The ring thus wraps around after growing, without needing a fifth buffer.
    for (int i = 0; i < 3; ++i) {
        take();
        ring.GiveBack();
        ASSERT_TRUE(append(next++));  // into the buffer just given back
        ring.Post();
    }
    while (ring.Waiting() > 0) {
        take();
        ring.GiveBack();
    }
    EXPECT_EQ(taken, (std::vector<DWORD>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ring.BufferCount(), 4u);

    // At its limit with every buffer waiting, the reader waits until a stop.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(append(next++));
        ring.Post();
    }
    std::thread stopper([&ring] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ring.Stop();
    });
    // All four buffers are full and the limit is reached, so the call blocks until the other
    // thread stops the ring. False says that the record was not stored; a ring that grew past its
    // limit would answer true at once.
    EXPECT_FALSE(append(next));
    stopper.join();
    EXPECT_EQ(ring.BufferCount(), 4u);
}

TEST(NicRegistry, ListsTheLoopbackAndNamesAMissingAdapter) {
    CQorNicRegistry registry;
    std::vector<CString> descriptions;
    registry.GetDescriptions(descriptions);
    EXPECT_NE(std::find(descriptions.begin(), descriptions.end(), CString("lo")), descriptions.end())
        << registry.GetLastError().str();
    const auto adapters = registry.GetAdapters();
    ASSERT_EQ(adapters.size(), descriptions.size());
    // The two lists have to match entry for entry, since a selection made from one is looked up by
    // the same text in the other.
    for (size_t i = 0; i < adapters.size(); ++i) EXPECT_EQ(adapters[i].selection, descriptions[i]);

    CString message, reason;
    EXPECT_EQ(OpenNicByDescription("kx-no-such-nic", &message, &reason), nullptr);
    EXPECT_EQ(message, "NIC kx-no-such-nic not Found");
}

// Only adapters whose packets the capture reads as Ethernet are offered: by
// the kernel's hardware type of the interface, Ethernet and loopback; the
// pseudo-devices that are no interface ("any", nflog, nfqueue, dbus ...) and
// interfaces of other link types are not.
TEST(NicRegistry, OffersOnlyAdaptersTheCaptureReadsAsEthernet) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("kx_sysnet_" + std::to_string(getpid()));
    // Builds a small copy of the kernel's folder of interfaces, one folder each with a type file.
    // 1 and 772 are the kernel's numbers for Ethernet and loopback. The others stand for link
    // types the capture does not read, and x is no number at all.
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"eth0", "1\n"}, {"lo", "772\n"}, {"tun0", "65534\n"}, {"wpan0", "804\n"}, {"bad", "x\n"}}) {
        std::filesystem::create_directories(root / name);
        std::ofstream(root / name / "type") << type;
    }
    const CString sysfs(root.string().c_str());
    // "any" and "nflog" have no folder here, as they have none in the kernel's own list, so no
    // type is found and they are not offered.
    const std::pair<const char*, bool> cases[] = {{"eth0", true},   {"lo", true},     {"tun0", false},
                                                  {"wpan0", false}, {"bad", false},   {"any", false},
                                                  {"nflog", false}, {"../lo", false}, {"", false}};
    for (const auto& [name, offered] : cases) EXPECT_EQ(IsEthernetAdapter(name, sysfs), offered) << name;
    std::filesystem::remove_all(root);

    // The adapters of this machine: every one offered reads as Ethernet,
    // pcap's "any" pseudo-device is not among them, and the loopback is.
    CQorNicRegistry registry;
    registry.Enumerate();
    bool loopback = false;
    for (const NicAdapterInfo& adapter : registry.GetAdapters()) {
        EXPECT_TRUE(IsEthernetAdapter(adapter.device)) << adapter.device.str();
        EXPECT_NE(adapter.device, "any");
        loopback = loopback || adapter.device == "lo";
    }
    EXPECT_TRUE(loopback) << registry.GetLastError().str();
}

// A live capture without the capture permission says so and gives the one
// command that grants it. The permission is taken away in a child process
// (root keeps its uid but loses the two capabilities).
TEST(NicRegistry, MissingCapturePermissionIsNamedWithTheCommandThatGrantsIt) {
    CQorNicRegistry registry;  // listed before the capabilities go
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        // Process id 0 means the calling process, here the child, so the test program itself keeps
        // its permissions.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the interface has 64 capability bits in two structures of 32, so a single
        // one would be overrun.
        __user_cap_data_struct caps[2] = {};
        if (syscall(SYS_capget, &header, caps) == 0) {
            for (int cap : {CAP_NET_RAW, CAP_NET_ADMIN}) {
                // cap / 32 picks the structure and cap % 32 the bit in it. CAP_NET_RAW is 13 and
                // CAP_NET_ADMIN is 12, so both lie in the first. The bit has to leave both sets:
                // the kernel allows nothing in the effective set that the permitted set lacks.
                caps[cap / 32].effective &= ~(1u << (cap % 32));
                caps[cap / 32].permitted &= ~(1u << (cap % 32));
            }
            syscall(SYS_capset, &header, caps);
        }
        CString message, reason;
        const bool opened = OpenNicByDescription("lo", &message, &reason) != nullptr;
        const std::string text = opened ? std::string("opened") : message.str() + "|" + reason.str();
        [[maybe_unused]] const ssize_t n = write(out[1], text.data(), text.size());
        // Ends the child without running exit handlers or returning into the test program, of
        // which it is a copy; a plain return would run the remaining tests a second time.
        _exit(0);
    }
    // The read loop ends when no write end is open any more. With this one left open it would wait
    // forever, even after the child has gone.
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);

    // The child is a fork and runs the same program file, so the path read here is the one its
    // message has to name.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(text, "Unable to Open lo|lo: " + NicPermissionText(CString(self)).str());
    EXPECT_NE(text.find("sudo setcap cap_net_raw,cap_net_admin+eip " + self), std::string::npos) << text;
}

// --- Live capture on the loopback adapter ----------------------------------

namespace {

// Loopback addresses of this test run only, so traffic of other programs on
// `lo` stays out of the filter.
uint32_t LoopbackAddress(int host) {
    const int pid = getpid();
    return Ip(127, 64 + (pid >> 8) % 128, pid & 0xFF, host);
}

// Owns one descriptor and closes it at the end of its life, which is why it cannot be copied: two
// owners would close the same number twice. It either opens and binds a socket or takes over one
// from accept.
class Socket {
public:
    Socket(int type, uint32_t address) : m_fd(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Port 0 lets the system choose, so runs do not fight over a port; Name tells the peer
        // which one it became.
        sockaddr_in a = MakeNicEndpoint(address, 0);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            ADD_FAILURE() << "bind " << IpText(address) << ": " << strerror(errno);
    }
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0) close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }
    sockaddr_in Name() const {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        return a;
    }
    void SendTo(const Socket& peer, const std::string& text) const {
        const sockaddr_in to = peer.Name();
        // An ASSERT in here leaves SendTo alone and not the test, which goes on and fails later
        // when the packet does not arrive.
        ASSERT_EQ(sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(text.size()));
    }

private:
    int m_fd;
};

// Opens `lo`, or says why the test cannot run here.
// Handles a capture's buffers on a thread of its own until stopped, as the
// line monitor's thread does (NicHandling::Caller).
class CallerHandling {
public:
    explicit CallerHandling(CQorNicCapture& capture)
        : m_thread([this, &capture] {
              // The wait is limited to 20 ms so that m_stop is looked at even when no packet
              // comes; an endless wait would leave Stop hanging in its join.
              while (!m_stop)
                  if (capture.GetReadyEvent().Wait(20)) capture.HandleReady();
          }) {}
    ~CallerHandling() { Stop(); }
    CallerHandling(const CallerHandling&) = delete;
    CallerHandling& operator=(const CallerHandling&) = delete;
    // May be called more than once: a test calls it before stopping the capture and the destructor
    // calls it again, when the thread is no longer joinable.
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    // Has to stay in front of m_thread. Members are set up in this order, and the thread reads
    // m_stop as soon as it starts.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// There are three outcomes. A capture comes back on success. Without one, a user other than root
// gets a reason in skip, and for root the failure is recorded here. Callers therefore look at skip
// first and then insist on a capture that is not null.
std::unique_ptr<CQorNicCapture> OpenLoopback(int bufferSizeKB, int bufferCount, std::string* skip) {
    CString message, reason;
    auto capture = OpenNicByDescription("lo", &message, &reason, bufferSizeKB, bufferCount);
    if (capture == nullptr) {
        if (geteuid() != 0)
            *skip = "live capture needs root or CAP_NET_RAW: " + reason.str();
        else
            ADD_FAILURE() << message.str() << ": " << reason.str();
    }
    return capture;
}

}  // namespace

// Handled by the capture thread or by a thread of the caller's, as the line
// monitor handles it.
TEST(NicCaptureLive, LoopbackTrafficOfMasterAndSlaveArrivesWithDirectionAndTime) {
    for (const NicHandling handling : {NicHandling::OwnThread, NicHandling::Caller}) {
        SCOPED_TRACE(handling == NicHandling::Caller ? "handled by the caller" : "handled by the capture thread");
        const uint32_t master = LoopbackAddress(2);
        const uint32_t slave = LoopbackAddress(3);
        const uint32_t other = LoopbackAddress(4);
        std::string skip;
        auto capture = OpenLoopback(kNicDefaultBufferSizeKB, kNicDefaultBufferCount, &skip);
        if (!skip.empty()) GTEST_SKIP() << skip;
        ASSERT_NE(capture, nullptr);
        EXPECT_EQ(capture->GetMedium(), DLT_EN10MB);
        ASSERT_TRUE(capture->SetFilter(kNicCaptureTcp | kNicCaptureUdp, 128, 4, MakeNicEndpoint(master),
                                       MakeNicEndpoint(slave)))
            << capture->GetLastError().str();
        CollectingSink sink;
        capture->SetSink(&sink);
        ASSERT_TRUE(capture->StartCapture(handling));
        // Declared after the capture, so that when an ASSERT leaves the test early the handling
        // thread ends before the capture it uses is destroyed.
        std::optional<CallerHandling> handler;
        if (handling == NicHandling::Caller) handler.emplace(*capture);

        const LONGLONG before = CounterNow();
        {
            // The third address sends to the slave and receives from the master. The filter must
            // turn down both packets, and the loop over the received packets checks that neither
            // got through.
            Socket udpMaster(SOCK_DGRAM, master), udpSlave(SOCK_DGRAM, slave), udpOther(SOCK_DGRAM, other);
            udpMaster.SendTo(udpSlave, "m2s-udp");
            udpSlave.SendTo(udpMaster, "s2m-udp");
            udpOther.SendTo(udpSlave, "x2s-udp");
            udpMaster.SendTo(udpOther, "m2x-udp");

            Socket listener(SOCK_STREAM, slave);
            ASSERT_EQ(listen(listener.fd(), 1), 0);
            Socket client(SOCK_STREAM, master);
            const sockaddr_in to = listener.Name();
            // Needs no second thread: the kernel completes the handshake and puts the connection
            // into the listener's queue, from which accept takes it afterwards.
            ASSERT_EQ(connect(client.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
            Socket server(accept(listener.fd(), nullptr, nullptr));
            ASSERT_GE(server.fd(), 0);
            ASSERT_EQ(send(client.fd(), "m2s-tcp", 7, 0), 7);
            char buffer[16];
            ASSERT_EQ(recv(server.fd(), buffer, sizeof buffer, 0), 7);
            ASSERT_EQ(send(server.fd(), "s2m-tcp", 7, 0), 7);
            ASSERT_EQ(recv(client.fd(), buffer, sizeof buffer, 0), 7);
        }
        // Waits for the four payloads that must pass, without an order. Packets without payload,
        // such as those of the TCP handshake, may arrive among them.
        const bool complete = sink.WaitForPayloads({"m2s-udp", "s2m-udp", "m2s-tcp", "s2m-tcp"}, 10000);
        const LONGLONG after = CounterNow();
        if (handler) handler->Stop();  // the caller's handling ends before the capture stops
        capture->StopCapture();
        if (!complete) {
            for (const Received& r : sink.Packets())
                ADD_FAILURE() << IpText(r.source) << " > " << IpText(r.destination) << " proto " << int(r.protocol)
                              << " '" << r.data << "'";
        }
        ASSERT_TRUE(complete) << capture->GetCounts().read << " packets read, " << sink.Packets().size()
                              << " delivered";

        for (const Received& r : sink.Packets()) {
            SCOPED_TRACE(r.data);
            EXPECT_NE(r.source, other);
            EXPECT_NE(r.destination, other);
            // Holds for each packet received, the TCP handshake and closing included, and not just
            // for the four with a known text.
            EXPECT_TRUE((r.source == master && r.destination == slave) ||
                        (r.source == slave && r.destination == master));
            EXPECT_EQ(r.direction, r.source == master ? kNicDirectionFromMaster : kNicDirectionFromSlave);
            // A packet's wall-clock time reaches the counter through a measured offset, so 50 ms
            // are allowed on either side of the time in which the test was sending.
            EXPECT_GE(r.counter, before - 50000000);
            EXPECT_LE(r.counter, after + 50000000);
            if (r.data == "m2s-udp" || r.data == "s2m-udp") {
                EXPECT_EQ(r.protocol, kIpProtocolUdp);
            }
            if (r.data == "m2s-tcp" || r.data == "s2m-tcp") {
                EXPECT_EQ(r.protocol, kIpProtocolTcp);
            }
        }
        EXPECT_EQ(capture->GetCounts().skipped, 0u);
    }
}

// Packets that arrive while nobody reads overflow a small kernel buffer; the
// loss is reported on the next packet delivered.
TEST(NicCaptureLive, DroppedPacketsMarkTheNextPacketAsFollowingALoss) {
    const uint32_t master = LoopbackAddress(5);
    const uint32_t slave = LoopbackAddress(6);
    std::string skip;
    auto capture = OpenLoopback(64, 1, &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_NE(capture, nullptr);
    ASSERT_TRUE(capture->SetFilter(kNicCaptureUdp, 64, 1, MakeNicEndpoint(master), MakeNicEndpoint(slave)));
    CollectingSink sink;
    capture->SetSink(&sink);

    // More than the kernel buffer (16 MB) holds.
    Socket from(SOCK_DGRAM, master), to(SOCK_DGRAM, slave);
    const std::string filler(1400, 'x');
    // At more than 1400 octets each, the packets come to over 28 MB, well past what the kernel
    // buffer takes.
    constexpr int kFlood = 20000;
    // Sent before StartCapture: the adapter is open and filtered, so the kernel already stores
    // packets while no thread takes them out. Nobody reads the receiving socket either, but a full
    // UDP socket drops silently, so the sends succeed and the packets still cross the loopback
    // adapter.
    for (int i = 0; i < kFlood; ++i) from.SendTo(to, "flood " + std::to_string(i) + filler);
    ASSERT_TRUE(capture->StartCapture());
    // Sent until the capture thread has made room for it in the ring.
    bool arrived = false;
    // Gives up after 100 rounds of 100 ms, about ten seconds.
    for (int i = 0; i < 100 && !arrived; ++i) {
        from.SendTo(to, "after the flood");
        arrived = sink.WaitForPayloads({"after the flood"}, 100);
    }
    capture->StopCapture();
    ASSERT_TRUE(arrived);

    const auto got = sink.Packets();
    ASSERT_FALSE(got.empty());
    EXPECT_GT(capture->GetCounts().dropped, 0u);
    // The first packet after the loss says so, with how many were lost.
    const auto after = std::find_if(got.begin(), got.end(), [](const auto& r) { return r.gap; });
    ASSERT_NE(after, got.end());
    // The whole loss has to be on this one packet: the count it carries equals the capture's
    // total, so nothing was dropped later and nothing was left unreported.
    EXPECT_EQ(after->lost, capture->GetCounts().dropped);
    EXPECT_LT(got.size(), static_cast<size_t>(kFlood) + 1);
}

// The thread that handles the packets stops for well over a second (a busy
// line monitor) while packets keep coming, one every half millisecond: the
// kernel hands them over in small blocks every few milliseconds, which
// would fill its ring within a third of a second; the reader takes them all
// the same, and every one arrives, in order, once the handling goes on.
TEST(NicCaptureLive, AHandlingThreadThatStopsAWhileLosesNothing) {
    const uint32_t master = LoopbackAddress(9);
    const uint32_t slave = LoopbackAddress(10);
    std::string skip;
    auto capture = OpenLoopback(kNicDefaultBufferSizeKB, kNicDefaultBufferCount, &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_NE(capture, nullptr);
    ASSERT_TRUE(capture->SetFilter(kNicCaptureUdp, kNicDefaultBufferSizeKB, kNicDefaultBufferCount,
                                   MakeNicEndpoint(master), MakeNicEndpoint(slave)));
    CallRecordingSink sink;
    capture->SetSink(&sink);
    sink.CloseGate();
    ASSERT_TRUE(capture->StartCapture());
    Socket from(SOCK_DGRAM, master), to(SOCK_DGRAM, slave);
    from.SendTo(to, NumberedPayload(0, 30));
    ASSERT_TRUE(sink.WaitForFirstPacket(10000));  // the handling thread is held from here on
    constexpr size_t kPackets = 3000;
    auto due = std::chrono::steady_clock::now();
    for (size_t i = 1; i < kPackets; ++i) {
        from.SendTo(to, NumberedPayload(i, 30));
        // Counts from the planned time and not from now, so a send that came late is made up for
        // by the next ones. The 2999 packets then take about 1.5 s in all, however the single
        // sleeps turn out.
        due += std::chrono::microseconds(500);
        std::this_thread::sleep_until(due);
    }
    // Leaves time for the kernel's last block of packets to reach the reader while the handling
    // thread is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sink.OpenGate();
    std::vector<std::string> got;
    // Polls for up to 500 x 20 ms = 10 s. The list is built anew in each round, because Calls
    // returns everything recorded since the start.
    for (int i = 0; i < 500 && got.size() < kPackets; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        got.clear();
        for (const auto& call : sink.Calls())
            if (call.kind == 'P') got.push_back(call.data);
    }
    // Read while the capture still runs, so that the drop count covers the time in which the
    // packets arrived and not the effects of the stop.
    const NicCaptureCounts counts = capture->GetCounts();
    capture->StopCapture();
    EXPECT_EQ(counts.dropped, 0u);
    ASSERT_EQ(got.size(), kPackets);
    for (size_t i = 0; i < kPackets; ++i) ASSERT_EQ(got[i], NumberedPayload(i, 30)) << i;
    for (const auto& call : sink.Calls()) EXPECT_FALSE(call.gap);
}

TEST(NicCaptureLive, StopEndsAnIdleCaptureAndItCanStartAgain) {
    std::string skip;
    auto capture = OpenLoopback(kNicDefaultBufferSizeKB, kNicDefaultBufferCount, &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_NE(capture, nullptr);
    const uint32_t master = LoopbackAddress(7);
    const uint32_t slave = LoopbackAddress(8);
    ASSERT_TRUE(capture->SetFilter(kNicCaptureUdp, 128, 4, MakeNicEndpoint(master), MakeNicEndpoint(slave)));
    CollectingSink sink;
    capture->SetSink(&sink);
    // The filter and the sink were set once and have to outlast each stop, as a round does nothing
    // but start, wait and stop.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(capture->StartCapture());
        EXPECT_FALSE(capture->WaitForEnd(150));  // a live capture does not end by itself
        const auto start = std::chrono::steady_clock::now();
        capture->StopCapture();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    // After a stop and a new start the capture still delivers.
    ASSERT_TRUE(capture->StartCapture());
    Socket from(SOCK_DGRAM, master), to(SOCK_DGRAM, slave);
    from.SendTo(to, "still here");
    EXPECT_TRUE(sink.WaitForPayloads({"still here"}, 10000));
    capture->StopCapture();
    // Three stops went by and none of them may have reported an end to the sink: that report is
    // for a capture that ends by itself.
    EXPECT_FALSE(sink.Ended());
}
