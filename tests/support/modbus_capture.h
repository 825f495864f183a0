// Test support: a capture file of one Modbus/TCP conversation between a
// master (10.2.0.1, port 40000) and a slave (10.2.0.2, port 502), the TCP
// sequence numbers running on in each direction so that a dissector reads
// the segments as one stream. Another protocol's conversation names its own
// slave port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/packet_frames.h"

namespace kxtest {

class ModbusCapture {
public:
    static inline const uint32_t kMaster = Ip(10, 2, 0, 1);
    static inline const uint32_t kSlave = Ip(10, 2, 0, 2);
    static constexpr uint16_t kMasterPort = 40000;
    static constexpr uint16_t kSlavePort = 502;

    explicit ModbusCapture(const std::string& path, uint32_t master = kMaster, uint32_t slave = kSlave,
                           uint16_t slavePort = kSlavePort)
        : m_writer(path), m_master(master), m_slave(slave), m_slavePort(slavePort) {}

    // The time of the next segment; each segment moves it on by 100 us.
    void SetTime(long seconds, long micros) {
        m_seconds = seconds;
        m_micros = micros;
    }

    // One TCP segment of the master (toSlave) or of the slave; captured:
    // the bytes of its payload the capture keeps (a short snapshot).
    void Segment(bool toSlave, const std::vector<uint8_t>& payload, size_t captured = SIZE_MAX) {
        PacketFields s;
        s.source = toSlave ? m_master : m_slave;
        s.destination = toSlave ? m_slave : m_master;
        s.sourcePort = toSlave ? kMasterPort : m_slavePort;
        s.destinationPort = toSlave ? m_slavePort : kMasterPort;
        s.payload = payload;
        std::vector<uint8_t> frame = BuildFrame(s);
        uint32_t& seq = toSlave ? m_masterSeq : m_slaveSeq;
        const size_t tcp = IpOffset(s) + 20;
        Put32(frame, tcp + 4, seq);
        Put32(frame, tcp + 8, toSlave ? m_slaveSeq : m_masterSeq);
        seq += static_cast<uint32_t>(payload.size());
        m_writer.Write(frame, m_seconds, m_micros, captured == SIZE_MAX ? SIZE_MAX : tcp + 20 + captured);
        m_micros += 100;
        if (m_micros >= 1000000) {
            m_micros = 0;
            ++m_seconds;
        }
    }

    void Close() { m_writer.Close(); }

private:
    PcapFileWriter m_writer;
    uint32_t m_master;
    uint32_t m_slave;
    uint16_t m_slavePort;
    uint32_t m_masterSeq = 1000;
    uint32_t m_slaveSeq = 5000;
    long m_seconds = 1700000000;
    long m_micros = 0;
};

}  // namespace kxtest
