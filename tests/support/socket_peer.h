// Test support: the far end of a network line, made of plain POSIX sockets
// (blocking, TCP_NODELAY on connections so that every send leaves at once as
// its own segment).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kxtest {

inline sockaddr_in Endpoint(uint32_t address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(address);
    return a;
}

inline constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

class SocketPeer {
public:
    using Bytes = std::vector<uint8_t>;

    SocketPeer() = default;
    explicit SocketPeer(int fd) : m_fd(fd) {}
    ~SocketPeer() { Close(); }
    SocketPeer(SocketPeer&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    SocketPeer& operator=(SocketPeer&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    // A TCP connection to the port (blocking connect); invalid on failure.
    // receiveBuffer > 0: a receive buffer that small, set before connecting
    // so that the window offered to the sender stays small.
    static SocketPeer Connect(int port, uint32_t address = kLoopback, int receiveBuffer = 0) {
        SocketPeer p(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (receiveBuffer > 0) p.SetReceiveBuffer(receiveBuffer);
        const sockaddr_in to = Endpoint(address, port);
        if (connect(p.m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) p.Close();
        p.NoDelay();
        return p;
    }
    // A TCP listener on the port of 127.0.0.1.
    static SocketPeer Listen(int port, int backlog = 4) {
        SocketPeer p(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        setsockopt(p.m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in at = Endpoint(kLoopback, port);
        if (bind(p.m_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(p.m_fd, backlog) != 0)
            p.Close();
        return p;
    }
    // A UDP socket on address:port, sharing the port with a socket bound to
    // any address.
    static SocketPeer Udp(uint32_t address, int port) {
        SocketPeer p(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        setsockopt(p.m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in at = Endpoint(address, port);
        if (bind(p.m_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) p.Close();
        return p;
    }

    // The next connection of a listener, waiting up to ms.
    SocketPeer Accept(int ms = 5000) const {
        if (!Readable(ms)) return SocketPeer();
        SocketPeer p(accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
        p.NoDelay();
        return p;
    }

    bool Send(const Bytes& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool SendTo(const Bytes& bytes, uint32_t address, int port) const {
        const sockaddr_in to = Endpoint(address, port);
        return sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(bytes.size());
    }

    // Reads until `want` bytes came, the connection closed or ms passed.
    Bytes Read(size_t want, int ms = 5000) const {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < want) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Readable(static_cast<int>(left.count()))) break;
            uint8_t buffer[65536];
            const ssize_t n = recv(m_fd, buffer, std::min(sizeof buffer, want - got.size()), 0);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
    // One datagram and the port it came from.
    std::optional<std::pair<Bytes, int>> ReceiveFrom(int ms = 5000) const {
        if (!Readable(ms)) return std::nullopt;
        uint8_t buffer[65536];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) return std::nullopt;
        return std::make_pair(Bytes(buffer, buffer + n), static_cast<int>(ntohs(from.sin_port)));
    }
    // Whether the other end closed the connection within ms (data before
    // the close is skipped).
    bool WaitClosed(int ms = 5000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Readable(static_cast<int>(left.count()))) return false;
            uint8_t buffer[4096];
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
        }
    }

    bool Readable(int ms) const {
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    void SetReceiveBuffer(int bytes) const { setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }
    int LocalPort() const {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size);
        return ntohs(a.sin_port);
    }
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    bool Valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    void NoDelay() const {
        const int on = 1;
        if (m_fd >= 0) setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    int m_fd = -1;
};

// A port that is free for TCP and UDP on every address at the moment.
inline int FreePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        SocketPeer tcp(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in any = Endpoint(INADDR_ANY, 0);
        if (bind(tcp.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) continue;
        const int port = tcp.LocalPort();
        SocketPeer udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        any = Endpoint(INADDR_ANY, port);
        if (bind(udp.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0) return port;
    }
    return 0;
}

}  // namespace kxtest
