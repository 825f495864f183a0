// Test support: libmodbus as the far end of a Modbus line.
//
// LibmodbusServer answers requests from its register and coil tables on a
// thread of its own: on a TCP port of 127.0.0.1, or as an RTU slave on a
// descriptor (one end of a pseudo-terminal or of a socket pair).
// RtuTap joins a libmodbus master and slave by a socket pair and copies
// every byte each of them sends onto a serial line of its own direction,
// as a line monitor's tap does.
#pragma once

#include <modbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace kxtest {

// Registers hold 3 x their address; coils and inputs follow a fixed pattern
// (address a is on when a % 3 == 0 or a % 7 == 0).
inline uint16_t PeerRegister(int address) { return static_cast<uint16_t>(3 * address); }
inline uint8_t PeerBit(int address) { return (address % 3 == 0 || address % 7 == 0) ? 1 : 0; }

class LibmodbusServer {
public:
    static constexpr int kTableSize = 1000;  // registers and bits; beyond: exception 02

    // An RTU slave with address `slave` reading and writing fd.
    static std::unique_ptr<LibmodbusServer> Rtu(int fd, int slave) {
        auto s = std::unique_ptr<LibmodbusServer>(new LibmodbusServer());
        s->m_ctx = modbus_new_rtu("/dev/null", 19200, 'N', 8, 1);
        modbus_set_slave(s->m_ctx, slave);
        modbus_set_socket(s->m_ctx, fd);
        modbus_set_indication_timeout(s->m_ctx, 0, 100000);  // to look at the stop flag
        s->m_fd = fd;
        s->m_thread = std::thread([p = s.get()] { p->Serve(); });
        return s;
    }
    // A Modbus/TCP server on 127.0.0.1:port, one connection at a time.
    static std::unique_ptr<LibmodbusServer> Tcp(int port) {
        auto s = std::unique_ptr<LibmodbusServer>(new LibmodbusServer());
        s->m_ctx = modbus_new_tcp("127.0.0.1", port);
        s->m_listener = modbus_tcp_listen(s->m_ctx, 1);
        if (s->m_listener < 0) return nullptr;
        s->m_thread = std::thread([p = s.get()] { p->ServeTcp(); });
        return s;
    }
    ~LibmodbusServer() {
        m_stop = true;
        if (m_listener >= 0) ::shutdown(m_listener, SHUT_RDWR);
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
        const int accepted = m_accepted.load();
        if (accepted >= 0) ::shutdown(accepted, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) ::close(m_listener);
        modbus_mapping_free(m_map);
        modbus_free(m_ctx);
    }
    LibmodbusServer(const LibmodbusServer&) = delete;
    LibmodbusServer& operator=(const LibmodbusServer&) = delete;

    modbus_mapping_t* Map() { return m_map; }
    int Requests() const { return m_requests.load(); }
    // The transaction id of the last request (TCP).
    int LastTransaction() const { return m_lastTransaction.load(); }

private:
    LibmodbusServer() {
        m_map = modbus_mapping_new(kTableSize, kTableSize, kTableSize, kTableSize);
        for (int i = 0; i < kTableSize; ++i) {
            m_map->tab_registers[i] = PeerRegister(i);
            m_map->tab_input_registers[i] = static_cast<uint16_t>(PeerRegister(i) + 1);
            m_map->tab_bits[i] = PeerBit(i);
            m_map->tab_input_bits[i] = static_cast<uint8_t>(1 - PeerBit(i));
        }
    }
    void Serve() {
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!m_stop) {
            const int n = modbus_receive(m_ctx, query);
            if (n > 0) {
                ++m_requests;
                if (modbus_get_header_length(m_ctx) == 7) m_lastTransaction = (query[0] << 8) | query[1];
                modbus_reply(m_ctx, query, n, m_map);
            } else if (n < 0 && errno != EMBBADCRC && errno != EMBBADDATA && errno != ETIMEDOUT) {
                break;  // the line is gone
            }
        }
    }
    void ServeTcp() {
        while (!m_stop) {
            int listener = m_listener;
            const int s = modbus_tcp_accept(m_ctx, &listener);
            if (s < 0) break;
            m_accepted = s;
            Serve();
            m_accepted = -1;
            ::close(s);
        }
    }

    modbus_t* m_ctx = nullptr;
    modbus_mapping_t* m_map = nullptr;
    int m_fd = -1;
    int m_listener = -1;
    std::atomic<int> m_accepted{-1};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_lastTransaction{-1};
    std::thread m_thread;
};

// A libmodbus RTU master on a descriptor; the descriptor stays the caller's.
class LibmodbusRtuMaster {
public:
    LibmodbusRtuMaster(int fd, int slave, int timeoutMs = 1000) {
        m_ctx = modbus_new_rtu("/dev/null", 19200, 'N', 8, 1);
        modbus_set_slave(m_ctx, slave);
        modbus_set_socket(m_ctx, fd);
        modbus_set_response_timeout(m_ctx, static_cast<uint32_t>(timeoutMs / 1000),
                                    static_cast<uint32_t>(timeoutMs % 1000) * 1000);
    }
    ~LibmodbusRtuMaster() { modbus_free(m_ctx); }
    LibmodbusRtuMaster(const LibmodbusRtuMaster&) = delete;
    LibmodbusRtuMaster& operator=(const LibmodbusRtuMaster&) = delete;
    modbus_t* operator*() const { return m_ctx; }

private:
    modbus_t* m_ctx;
};

// A master and a slave joined by a socket pair each, with every byte copied
// onto the tap of its direction: requests onto `toRequests`, responses onto
// `toResponses` (descriptors that stay the caller's).
class RtuTap {
public:
    static constexpr int kLineDelayMs = 60;

    RtuTap(int toRequests, int toResponses) : m_toRequests(toRequests), m_toResponses(toResponses) {
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, m_master);
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, m_slave);
        m_thread = std::thread([this] { Relay(); });
    }
    ~RtuTap() {
        m_stop = true;
        m_thread.join();
        for (int fd : {m_master[0], m_master[1], m_slave[0], m_slave[1]}) ::close(fd);
    }
    RtuTap(const RtuTap&) = delete;
    RtuTap& operator=(const RtuTap&) = delete;

    int MasterFd() const { return m_master[0]; }
    int SlaveFd() const { return m_slave[0]; }

private:
    static void WriteAll(int fd, const uint8_t* bytes, size_t n) {
        size_t done = 0;
        for (int idle = 0; done < n && idle < 2000;) {
            const ssize_t w = ::write(fd, bytes + done, n - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                idle = 0;
            } else {
                ::usleep(500);
                ++idle;
            }
        }
    }
    void Relay() {
        pollfd fds[2] = {{m_master[1], POLLIN, 0}, {m_slave[1], POLLIN, 0}};
        uint8_t buf[512];
        while (!m_stop) {
            if (::poll(fds, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) continue;
                const size_t count = static_cast<size_t>(n);
                // The tap hears the frame while it is on the line, before
                // the far end has all of it.
                WriteAll(i == 0 ? m_toRequests : m_toResponses, buf, count);
                std::this_thread::sleep_for(std::chrono::milliseconds(kLineDelayMs));
                WriteAll(i == 0 ? m_slave[1] : m_master[1], buf, count);
            }
        }
    }

    int m_toRequests;
    int m_toResponses;
    int m_master[2] = {-1, -1};
    int m_slave[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace kxtest
