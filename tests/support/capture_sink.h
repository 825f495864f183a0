// Test support: a capture sink that keeps what the capture thread delivers,
// and a reader of a whole capture file through the capture thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nic_capture.h"

namespace kxtest {

struct Received {
    LONGLONG counter;
    ULONGLONG sequence;
    int direction;
    bool gap;
    uint32_t source;
    uint32_t destination;
    uint16_t sourcePort;
    uint16_t destinationPort;
    uint8_t protocol;
    std::string data;
    ULONGLONG lost = 0;
};

// Keeps what the capture thread delivers, for the test thread to look at.
class CollectingSink : public INicPacketSink {
public:
    void OnPacket(const NicPacket& p) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_packets.push_back(Received{p.counter, p.sequence, p.direction, p.gap, p.payload.source, p.payload.destination,
                                     p.payload.sourcePort, p.payload.destinationPort, p.payload.protocol,
                                     std::string(reinterpret_cast<const char*>(p.payload.data), p.payload.length),
                                     p.lost});
        m_changed.notify_all();
    }
    void OnCaptureEnd(const CString& reason) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_ended = true;
        m_endReason = reason.str();
        m_changed.notify_all();
    }

    std::vector<Received> Packets() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_packets;
    }
    bool Ended(std::string* reason = nullptr) {
        std::lock_guard<std::mutex> g(m_lock);
        if (reason != nullptr) *reason = m_endReason;
        return m_ended;
    }
    // Waits until every text in `wanted` arrived as a payload.
    bool WaitForPayloads(const std::vector<std::string>& wanted, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const std::string& w : wanted) {
                bool seen = false;
                for (const Received& r : m_packets) seen = seen || r.data == w;
                if (!seen) return false;
            }
            return true;
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Received> m_packets;
    bool m_ended = false;
    std::string m_endReason;
};

// Reads a capture file to its end through the capture thread.
inline std::vector<Received> CaptureFile(const std::string& path, int flags, const sockaddr_in& master,
                                         const sockaddr_in& slave, std::string* endReason = nullptr) {
    CQorNicCapture capture;
    CollectingSink sink;
    EXPECT_TRUE(capture.OpenOffline(path.c_str())) << capture.GetLastError().str();
    EXPECT_TRUE(capture.SetFilter(flags, 128, 4, master, slave)) << capture.GetLastError().str();
    capture.SetSink(&sink);
    EXPECT_TRUE(capture.StartCapture());
    EXPECT_TRUE(capture.WaitForEnd(10000));
    capture.StopCapture();
    EXPECT_TRUE(sink.Ended(endReason));
    return sink.Packets();
}

}  // namespace kxtest
