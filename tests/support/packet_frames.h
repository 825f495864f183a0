// Builds Ethernet frames (optional VLAN tags, IPv4, TCP or UDP) byte by byte,
// independently of the code under test, and writes them to capture files
// through libpcap. Used by the tests and the capture benchmark.
#pragma once

#include <pcap/pcap.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kxtest {

inline uint32_t Ip(int a, int b, int c, int d) {
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(c) << 8) |
           static_cast<uint32_t>(d);
}

inline std::string IpText(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

struct PacketFields {
    uint32_t source = Ip(10, 0, 0, 1);
    uint32_t destination = Ip(10, 0, 0, 2);
    uint16_t sourcePort = 40001;
    uint16_t destinationPort = 40002;
    uint8_t protocol = 6;  // 6 TCP, 17 UDP, anything else: raw bytes after IP
    std::vector<uint8_t> payload;
    std::vector<uint16_t> vlanTypes;  // one 802.1Q/802.1ad tag per entry, outermost first
    uint16_t etherType = 0x0800;
    int ipOptionWords = 0;   // IHL = 5 + this
    int tcpOptionWords = 0;  // data offset = 5 + this
    uint16_t fragment = 0;   // IPv4 flags and fragment offset word
    size_t padTo = 60;       // Ethernet minimum frame (without FCS)
};

inline void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    f[at] = static_cast<uint8_t>(v >> 8);
    f[at + 1] = static_cast<uint8_t>(v);
}
inline void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    Put16(f, at, static_cast<uint16_t>(v >> 16));
    Put16(f, at + 2, static_cast<uint16_t>(v));
}

// Offset of the IPv4 header in a frame built from desc.
inline size_t IpOffset(const PacketFields& desc) { return 14 + 4 * desc.vlanTypes.size(); }

inline std::vector<uint8_t> BuildFrame(const PacketFields& desc) {
    std::vector<uint8_t> f = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01};  // destination, source
    for (uint16_t tpid : desc.vlanTypes) {
        f.push_back(static_cast<uint8_t>(tpid >> 8));
        f.push_back(static_cast<uint8_t>(tpid));
        f.push_back(0x00);
        f.push_back(0x07);  // VLAN 7
    }
    f.push_back(static_cast<uint8_t>(desc.etherType >> 8));
    f.push_back(static_cast<uint8_t>(desc.etherType));

    const size_t ip = f.size();
    const size_t ipHeader = 20 + 4 * static_cast<size_t>(desc.ipOptionWords);
    size_t transport = 0;
    if (desc.protocol == 6)
        transport = 20 + 4 * static_cast<size_t>(desc.tcpOptionWords);
    else if (desc.protocol == 17)
        transport = 8;
    const size_t total = ipHeader + transport + desc.payload.size();
    f.resize(ip + total, 0);

    f[ip] = static_cast<uint8_t>(0x40 | (ipHeader / 4));
    Put16(f, ip + 2, static_cast<uint16_t>(total));
    Put16(f, ip + 4, 0x1234);
    Put16(f, ip + 6, desc.fragment);
    f[ip + 8] = 64;
    f[ip + 9] = desc.protocol;
    Put32(f, ip + 12, desc.source);
    Put32(f, ip + 16, desc.destination);
    for (size_t i = 20; i < ipHeader; ++i) f[ip + i] = 0x01;  // NOP options
    uint32_t sum = 0;
    for (size_t i = 0; i < ipHeader; i += 2) sum += static_cast<uint32_t>((f[ip + i] << 8) | f[ip + i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    Put16(f, ip + 10, static_cast<uint16_t>(~sum));

    const size_t t = ip + ipHeader;
    if (desc.protocol == 6) {
        Put16(f, t, desc.sourcePort);
        Put16(f, t + 2, desc.destinationPort);
        Put32(f, t + 4, 1000);  // sequence
        Put32(f, t + 8, 2000);  // acknowledgement
        f[t + 12] = static_cast<uint8_t>((transport / 4) << 4);
        f[t + 13] = desc.payload.empty() ? 0x10 : 0x18;  // ACK, or PSH ACK
        Put16(f, t + 14, 65535);
        for (size_t i = 20; i < transport; ++i) f[t + i] = 0x01;
    } else if (desc.protocol == 17) {
        Put16(f, t, desc.sourcePort);
        Put16(f, t + 2, desc.destinationPort);
        Put16(f, t + 4, static_cast<uint16_t>(8 + desc.payload.size()));
    }
    std::copy(desc.payload.begin(), desc.payload.end(), f.begin() + static_cast<long>(t + transport));
    if (f.size() < desc.padTo) f.resize(desc.padTo, 0);
    return f;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Writes frames to a capture file through libpcap.
class PcapFileWriter {
public:
    explicit PcapFileWriter(const std::string& path, int linkType = DLT_EN10MB, bool nanoseconds = false) {
        m_dead = pcap_open_dead_with_tstamp_precision(linkType, 65535,
                                                      nanoseconds ? PCAP_TSTAMP_PRECISION_NANO
                                                                  : PCAP_TSTAMP_PRECISION_MICRO);
        if (m_dead == nullptr) throw std::runtime_error("pcap_open_dead failed");
        m_dump = pcap_dump_open(m_dead, path.c_str());
        if (m_dump == nullptr) {
            std::string error = pcap_geterr(m_dead);
            pcap_close(m_dead);
            throw std::runtime_error("pcap_dump_open " + path + ": " + error);
        }
    }
    ~PcapFileWriter() { Close(); }
    PcapFileWriter(const PcapFileWriter&) = delete;
    PcapFileWriter& operator=(const PcapFileWriter&) = delete;

    // fraction is in microseconds or nanoseconds as the file was opened;
    // captured < frame size writes a cut record (as a short snapshot does).
    void Write(const std::vector<uint8_t>& frame, long seconds, long fraction, size_t captured = SIZE_MAX) {
        pcap_pkthdr header{};
        header.ts.tv_sec = seconds;
        header.ts.tv_usec = fraction;
        header.len = static_cast<bpf_u_int32>(frame.size());
        header.caplen = static_cast<bpf_u_int32>(std::min(captured, frame.size()));
        pcap_dump(reinterpret_cast<u_char*>(m_dump), &header, frame.data());
    }

    void Close() {
        if (m_dump != nullptr) {
            pcap_dump_close(m_dump);
            m_dump = nullptr;
        }
        if (m_dead != nullptr) {
            pcap_close(m_dead);
            m_dead = nullptr;
        }
    }

private:
    pcap_t* m_dead = nullptr;
    pcap_dumper_t* m_dump = nullptr;
};

}  // namespace kxtest
