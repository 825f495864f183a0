// Test support: writes classic pcap files (Ethernet link type) holding UDP
// datagrams over IPv4, for the dissector-backed tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kxtest {

class PcapWriter {
public:
    explicit PcapWriter(const std::string& path) : m_out(path, std::ios::binary | std::ios::trunc) {
        Put32(0xA1B2C3D4);  // magic, microsecond stamps
        Put16(2);           // version 2.4
        Put16(4);
        Put32(0);      // time zone
        Put32(0);      // stamp accuracy
        Put32(65535);  // snapshot length
        Put32(1);      // link type: Ethernet
    }
    bool ok() const { return m_out.good(); }

    // One UDP datagram from 127.0.0.1:srcPort to 127.0.0.1:dstPort.
    void AddUdp(uint16_t srcPort, uint16_t dstPort, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> p(12, 0);    // destination and source MAC
        p.insert(p.end(), {0x08, 0x00});  // IPv4
        const size_t ipLen = 20 + 8 + payload.size();
        const uint8_t ip[20] = {
            0x45, 0, uint8_t(ipLen >> 8), uint8_t(ipLen), 0, 0, 0x40, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
        p.insert(p.end(), ip, ip + 20);
        const size_t udpLen = 8 + payload.size();
        const uint8_t udp[8] = {uint8_t(srcPort >> 8),
                                uint8_t(srcPort),
                                uint8_t(dstPort >> 8),
                                uint8_t(dstPort),
                                uint8_t(udpLen >> 8),
                                uint8_t(udpLen),
                                0,
                                0};
        p.insert(p.end(), udp, udp + 8);
        p.insert(p.end(), payload.begin(), payload.end());
        ++m_seconds;
        Put32(m_seconds);
        Put32(0);
        Put32(static_cast<uint32_t>(p.size()));
        Put32(static_cast<uint32_t>(p.size()));
        m_out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
        m_out.flush();
    }

private:
    void Put16(uint16_t v) { m_out.write(reinterpret_cast<const char*>(&v), 2); }
    void Put32(uint32_t v) { m_out.write(reinterpret_cast<const char*>(&v), 4); }

    std::ofstream m_out;
    uint32_t m_seconds = 1700000000;
};

}  // namespace kxtest
