// Fuzz support: a serial port fed from memory, and the step list the serial
// fuzz targets read their input as: 0 is a silence of the character gap,
// n (1-255) a read of the next n bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/ports/monitor_port_comm.h"
#include "tests/support/line_test_protocol.h"

namespace kxtest {

class SerialFuzzPort : public CKTMonitorPortComm {
public:
    using CKTMonitorPortComm::CKTMonitorPortComm;
    void Read(const uint8_t* data, size_t n) {
        CQorCriticalSectionLock hold(m_portLock);
        std::memcpy(m_readBuffer + m_readLength, data, n);
        m_readLength += static_cast<DWORD>(n);
        m_lastReadUs = NowUs();
        HandleReceived();
    }
    void Silence() {
        CQorCriticalSectionLock hold(m_portLock);
        OnReadComplete(TRUE);
    }

    // Runs the steps of data[0..size) and takes the frames the port queued
    // after each step and after a closing silence, handing each to onFrame.
    // True when every byte read came out in exactly one frame, in order.
    bool RunSteps(const uint8_t* data, size_t size, const std::function<void(const CKTMessage&)>& onFrame = {}) {
        std::vector<BYTE> fed, framed;
        const auto collect = [&] {
            MonitorItem item;
            while (PopItem(item)) {
                if (item.type != MIT_FRAME) continue;
                if (!item.message) __builtin_trap();
                const std::vector<BYTE> bytes = BytesOf(*item.message);
                framed.insert(framed.end(), bytes.begin(), bytes.end());
                if (onFrame) onFrame(*item.message);
            }
        };
        for (size_t i = 0; i < size;) {
            const size_t n = data[i++];
            if (n == 0) {
                Silence();
            } else {
                const size_t take = std::min(n, size - i);
                Read(data + i, take);
                fed.insert(fed.end(), data + i, data + i + take);
                i += take;
            }
            collect();
        }
        Silence();
        collect();
        return framed == fed;
    }
};

}  // namespace kxtest
