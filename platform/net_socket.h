// Non-blocking IPv4 sockets: TCP clients, listeners, accepted connections and
// UDP. Every socket is a descriptor that WaitForAny can wait on together with
// events, so one thread can serve all sockets of a line and still stop at once.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>

#include "platform/cstring.h"
#include "platform/event.h"
#include "platform/types.h"

// The IPv4 endpoint of a host text and a port: a dotted address, or else the
// first IPv4 address of a host-name look-up. FALSE when the text names no
// address; *error says why. An empty text names no address either.
BOOL ResolveIpv4(const CString& host, WORD port, sockaddr_in& out, CString* error = nullptr);
// "a.b.c.d:port".
CString Ipv4Text(const sockaddr_in& endpoint);

enum class NetSocketType { Stream, Datagram };

class CNetSocket {
public:
    CNetSocket() = default;
    // Takes over a connected descriptor (from Accept).
    explicit CNetSocket(int fd) : m_fd(fd) {}
    ~CNetSocket() { Close(); }
    CNetSocket(const CNetSocket&) = delete;
    CNetSocket& operator=(const CNetSocket&) = delete;

    // A non-blocking socket bound to the local port (0: any). reuseAddress
    // lets the port be bound again at once after a close, and lets another
    // socket bind the same port on an address of its own. broadcast allows
    // sending to a broadcast address. localAddress (host byte order) is the
    // address bound, INADDR_ANY (0) every address of the computer.
    BOOL Create(NetSocketType type, WORD port = 0, BOOL reuseAddress = FALSE, BOOL broadcast = FALSE,
                uint32_t localAddress = 0);
    BOOL Listen(int backlog);
    // Starts connecting: 1 connected at once, 0 under way (the socket becomes
    // writable when it ends; ConnectResult then says how), -1 failed.
    int Connect(const sockaddr_in& to);
    // 0 when the connect under way succeeded, else its errno.
    int ConnectResult() const;
    // The next waiting connection as a non-blocking descriptor; -1 when none.
    int Accept(sockaddr_in* from = nullptr);
    // Bytes received (the sender in *from); 0 when a connection was closed
    // by the peer (or an empty datagram came); -1 on failure (errno; EAGAIN
    // when nothing is waiting).
    ssize_t Receive(void* buffer, size_t size, sockaddr_in* from = nullptr);
    // Sends all bytes on a connection, completing partial sends: while the
    // socket has no room it waits up to stallMs for room, and gives up when
    // `cancel` is set. TRUE when everything was handed to the system.
    BOOL SendAll(const BYTE* data, size_t size, DWORD stallMs, CEvent* cancel = nullptr);
    // One datagram. TRUE when it was sent whole.
    BOOL SendTo(const BYTE* data, size_t size, const sockaddr_in& to);
    // Ends the connection both ways; the peer sees the close at once. The
    // descriptor stays until Close, so a thread still using it gets an error
    // rather than another socket's descriptor.
    void Shutdown();
    void Close();

    int Fd() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    // The local port (0 when not bound).
    WORD GetLocalPort() const;
    // errno of the last call that failed, and its text.
    int GetLastError() const { return m_error.load(); }
    CString GetErrorText() const;

private:
    int Fail();
    int m_fd = -1;
    std::atomic<int> m_error{0};  // a socket may be used by two threads
};
