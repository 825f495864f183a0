/*
 * Turns host texts into IPv4 endpoints and wraps one non-blocking socket descriptor for TCP or
 * UDP. Create opens and binds it; a client then goes through Connect and ConnectResult, a server
 * through Listen and Accept, whose descriptor can be wrapped in an object of its own. Fail keeps
 * the errno of a failed call in m_error for GetErrorText. The send methods wait for room
 * themselves, while Connect, Accept and Receive return at once.
 */
#include "platform/net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

BOOL ResolveIpv4(const CString& host, WORD port, sockaddr_in& out, CString* error) {
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    if (host.IsEmpty()) {
        if (error) *error = "no host given";
        return FALSE;
    }
    in_addr dotted{};
    if (inet_aton(host.c_str(), &dotted) != 0) {
        out.sin_addr = dotted;
        return TRUE;
    }
    addrinfo hints{};
    // Restricting the look-up to AF_INET is what makes the cast of ai_addr to sockaddr_in below
    // valid.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0 || found == nullptr) {
        if (error) *error = CString::Formatted("%s: %s", host.c_str(), gai_strerror(status != 0 ? status : EAI_NONAME));
        return FALSE;
    }
    out.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return TRUE;
}

CString Ipv4Text(const sockaddr_in& endpoint) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &endpoint.sin_addr, text, sizeof text);
    return CString::Formatted("%s:%u", text, static_cast<unsigned>(ntohs(endpoint.sin_port)));
}

// Must run straight after the failing call, before anything else can change errno. Returns -1 so
// that callers can pass it on as their own result.
int CNetSocket::Fail() {
    m_error = errno;
    return -1;
}

CString CNetSocket::GetErrorText() const { return CString(std::strerror(m_error.load())); }

BOOL CNetSocket::Create(NetSocketType type, WORD port, BOOL reuseAddress, BOOL broadcast, uint32_t localAddress) {
    Close();
    const int kind = type == NetSocketType::Stream ? SOCK_STREAM : SOCK_DGRAM;
    m_fd = socket(AF_INET, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        Fail();
        return FALSE;
    }
    const int on = 1;
    if (reuseAddress) setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Frames go out as they are written: a station writing a response frame
    // by frame must not wait for the other side's delayed acknowledgement.
    if (type == NetSocketType::Stream) setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (broadcast && setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        // The error is saved before Close, since close may overwrite errno.
        Fail();
        Close();
        return FALSE;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(localAddress);
    if (bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        Fail();
        Close();
        return FALSE;
    }
    return TRUE;
}

BOOL CNetSocket::Listen(int backlog) {
    if (listen(m_fd, backlog) == 0) return TRUE;
    Fail();
    return FALSE;
}

int CNetSocket::Connect(const sockaddr_in& to) {
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 1;
    // EINPROGRESS is the normal answer of a non-blocking connect, so it is not recorded in
    // m_error.
    if (errno == EINPROGRESS) return 0;
    return Fail();
}

int CNetSocket::ConnectResult() const {
    int error = 0;
    socklen_t size = sizeof error;
    // Reading SO_ERROR also clears it, so the cause comes back once; a second call finds 0 and
    // goes on to getpeername. Nothing is stored in m_error.
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    if (error != 0) return error;
    // Writable without an error can also mean "not tried": ask the peer's name.
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    return getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 ? 0 : ENOTCONN;
}

int CNetSocket::Accept(sockaddr_in* from) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again.
    const int fd = accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return Fail();
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (from) *from = peer;
    return fd;
}

ssize_t CNetSocket::Receive(void* buffer, size_t size, sockaddr_in* from) {
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    const ssize_t n = recvfrom(m_fd, buffer, size, 0, reinterpret_cast<sockaddr*>(&peer), &peerSize);
    if (n < 0) return Fail();
    if (from) *from = peer;
    return n;
}

BOOL CNetSocket::SendAll(const BYTE* data, size_t size, DWORD stallMs, CEvent* cancel) {
    using Clock = std::chrono::steady_clock;
    size_t done = 0;
    auto lastProgress = Clock::now();
    while (done < size) {
        // MSG_NOSIGNAL turns a send on a closed connection into EPIPE; without it SIGPIPE would by
        // default end the process.
        const ssize_t n = send(m_fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail();
            return FALSE;
        }
        // No room: wait for it, but not beyond the stall limit.
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress);
        // The limit runs from the last progress, not from the start: with stallMs 5000 a peer that
        // makes room every 4 seconds does not time out, however long the whole send takes.
        if (waited.count() >= static_cast<long long>(stallMs)) {
            m_error = ETIMEDOUT;
            return FALSE;
        }
        WaitItem items[2] = {WaitItem::Of(m_fd, POLLOUT), cancel ? WaitItem::Of(*cancel) : WaitItem{}};
        // Cannot wrap below zero, as the check above has returned once waited reaches stallMs:
        // 5000 allowed and 1200 waited leave 3800. A wait that times out goes round to that check.
        const DWORD left = stallMs - static_cast<DWORD>(waited.count());
        const int w = WaitForAny(items, left);
        if (w == 1) {
            m_error = ECANCELED;
            return FALSE;
        }
        if (w == kWaitFailed) {
            Fail();
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CNetSocket::SendTo(const BYTE* data, size_t size, const sockaddr_in& to) {
    for (;;) {
        const ssize_t n = sendto(m_fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n >= 0) {
            if (static_cast<size_t>(n) == size) return TRUE;
            m_error = EMSGSIZE;
            return FALSE;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The send queue is full for a moment: wait a little for room.
            WaitItem item = WaitItem::Of(m_fd, POLLOUT);
            if (WaitForAny(std::span<WaitItem>(&item, 1), 100) == 0) continue;
        }
        Fail();
        return FALSE;
    }
}

void CNetSocket::Shutdown() {
    if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
}

void CNetSocket::Close() {
    if (m_fd >= 0) {
        close(m_fd);
        // With -1 a second Close does nothing; closing the old number again could hit a descriptor
        // opened since elsewhere in the process.
        m_fd = -1;
    }
}

WORD CNetSocket::GetLocalPort() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
}
