// Test support: a capture file of a line's traffic as a monitored network
// carries it. Several stations, each on a TCP connection of its own from the
// master host (ports from 40001) to the slave host's protocol port, the
// sequence numbers running on in each direction of each connection; bare
// acknowledgements; other services between the same two hosts (a web page,
// name look-ups, SNMP, a shell session) and the protocol between two other
// hosts, all of which the capture port passes over. Packet times move on by
// a varying gap.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/packet_frames.h"

namespace kxtest {

class MixedCapture {
public:
    MixedCapture(const std::string& path, uint32_t master, uint32_t slave, uint16_t servicePort)
        : m_writer(path), m_master(master), m_slave(slave), m_servicePort(servicePort) {}

    // One frame of the protocol on the station's connection.
    void Frame(int station, bool fromMaster, const std::vector<uint8_t>& payload) {
        Segment(m_master, m_slave, MasterPort(station), m_servicePort, fromMaster, payload);
        ++m_frames;
    }

    // A bare acknowledgement on the station's connection.
    void Ack(int station, bool fromMaster) {
        Segment(m_master, m_slave, MasterPort(station), m_servicePort, fromMaster, {});
    }

    // A packet of traffic the line monitor is not after, the n-th of its kind.
    void OtherTraffic(int n) {
        switch (n % 6) {
        case 0: {
            const std::string get = "GET /status/" + std::to_string(n % 97) +
                                    ".html HTTP/1.1\r\nHost: rtu\r\nUser-Agent: poller/2.1\r\nAccept: */*\r\n\r\n";
            Segment(m_master, m_slave, 41000, 80, true, Bytes(get));
            break;
        }
        case 1: {
            std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ";
            const std::string body = "<html><body>" + std::string(40 + n % 600, 'x') + "</body></html>";
            page += std::to_string(body.size()) + "\r\n\r\n" + body;
            Segment(m_master, m_slave, 41000, 80, false, Bytes(page));
            break;
        }
        case 2: Udp(true, 53000, 53, DnsQuery(n)); break;
        case 3: Udp(false, 161, 50161, Snmp(n)); break;
        case 4: {
            std::vector<uint8_t> noise(32 + (n * 37) % 400);
            for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(n * 131 + i * 29);
            Segment(m_master, m_slave, 42022, 22, (n & 1) != 0, noise);
            break;
        }
        default: {
            // The same protocol between two other hosts: a filter's work.
            std::vector<uint8_t> bytes(20 + n % 40, static_cast<uint8_t>(n));
            Segment(m_master + 8, m_slave + 8, 40001, m_servicePort, (n & 1) != 0, bytes);
            break;
        }
        }
    }

    long Frames() const { return m_frames; }
    long Packets() const { return m_packets; }
    void Close() { m_writer.Close(); }

private:
    static uint16_t MasterPort(int station) { return static_cast<uint16_t>(40001 + station); }

    void Segment(uint32_t master, uint32_t slave, uint16_t masterPort, uint16_t slavePort, bool fromMaster,
                 const std::vector<uint8_t>& payload) {
        PacketFields s;
        s.source = fromMaster ? master : slave;
        s.destination = fromMaster ? slave : master;
        s.sourcePort = fromMaster ? masterPort : slavePort;
        s.destinationPort = fromMaster ? slavePort : masterPort;
        s.payload = payload;
        std::vector<uint8_t> frame = BuildFrame(s);
        auto& seq = m_sequences[{static_cast<uint64_t>(master) << 16 | masterPort, slavePort}];
        uint32_t& own = fromMaster ? seq.first : seq.second;
        const uint32_t other = fromMaster ? seq.second : seq.first;
        const size_t tcp = IpOffset(s) + 20;
        Put32(frame, tcp + 4, own);
        Put32(frame, tcp + 8, other);
        own += static_cast<uint32_t>(payload.size());
        Write(frame);
    }

    void Udp(bool fromMaster, uint16_t sourcePort, uint16_t destinationPort, const std::vector<uint8_t>& payload) {
        PacketFields s;
        s.protocol = 17;
        s.source = fromMaster ? m_master : m_slave;
        s.destination = fromMaster ? m_slave : m_master;
        s.sourcePort = sourcePort;
        s.destinationPort = destinationPort;
        s.payload = payload;
        Write(BuildFrame(s));
    }

    void Write(const std::vector<uint8_t>& frame) {
        m_writer.Write(frame, m_seconds, m_micros);
        ++m_packets;
        m_micros += 40 + (m_packets * 7919) % 900;
        if (m_micros >= 1000000) {
            m_micros -= 1000000;
            ++m_seconds;
        }
    }

    static std::vector<uint8_t> DnsQuery(int n) {
        std::vector<uint8_t> q = {
            static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
        for (const std::string& label :
             {std::string("rtu") + std::to_string(n % 40), std::string("plant"), std::string("local")}) {
            q.push_back(static_cast<uint8_t>(label.size()));
            q.insert(q.end(), label.begin(), label.end());
        }
        q.insert(q.end(), {0, 0, 1, 0, 1});
        return q;
    }

    // An SNMP v2c response carrying one counter.
    static std::vector<uint8_t> Snmp(int n) {
        const uint8_t v = static_cast<uint8_t>(n);
        return {0x30, 0x29, 0x02, 0x01, 0x01, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',  'c',  0xA2, 0x1C,
                0x02, 0x01, v,    0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x11, 0x30, 0x0F, 0x06, 0x08,
                0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x03, 0x00, 0x43, 0x03, 0x01, v,    0x02};
    }

    PcapFileWriter m_writer;
    uint32_t m_master;
    uint32_t m_slave;
    uint16_t m_servicePort;
    std::map<std::pair<uint64_t, uint16_t>, std::pair<uint32_t, uint32_t>> m_sequences;
    long m_frames = 0;
    long m_packets = 0;
    long m_seconds = 1700000000;
    long m_micros = 0;
};

}  // namespace kxtest
