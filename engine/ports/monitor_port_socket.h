// CKTMonitorPortSocket: the port of a network protocol run by a simulator.
// A master runner connects to the RTU as a TCP client, an RTU runner listens
// as a TCP server (one connection at a time) and may also take datagrams on a
// UDP socket; a client may run over UDP as well.
//
// Received bytes become character records of the own-direction stream and
// are cut into frames by the protocol; a frame may arrive in pieces over
// several receives, and one receive may carry several frames. Every frame
// sent is shown as a frame of the other direction.
//
// The sockets are served by the port's event thread, which raises the
// notifications: receive, accept, connect (end of a connect under way) and
// close (the peer ended the connection). A lost connection gives a
// "DISCONNECT: Notification" notice, resets the protocol's link state and
// reconnects. Connects never block the event thread: a connect is started
// and its end (or its time-out, "resp_time") is a notification like the
// others.
//
// Locks: the exchange lock and the port lock around receive handling, as on
// every port; the socket lock guards the socket slots alone and is never held
// while one of the others is taken.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "engine/ports/monitor_port_net.h"
#include "platform/net_socket.h"

class CKTMonitorPortSocket;

// One socket of a socket port.
class CKTSocket : public CNetSocket {
public:
    enum class Role { Listener, Client, Accepted, Datagram, Connecting };

    CKTSocket(CKTMonitorPortSocket* owner, Role role) : m_owner(owner), m_role(role) {}
    CKTSocket(CKTMonitorPortSocket* owner, Role role, int fd) : CNetSocket(fd), m_owner(owner), m_role(role) {}

    CKTMonitorPortSocket* GetOwner() const { return m_owner; }
    Role GetRole() const { return m_role; }
    void SetRole(Role role) { m_role = role; }
    // Closed by the program: the connection is ended at once, and what the
    // socket reports afterwards raises no notification.
    void Discard() {
        m_discarded = true;
        Shutdown();
    }
    bool IsDiscarded() const { return m_discarded.load(); }

private:
    CKTMonitorPortSocket* m_owner;
    std::atomic<Role> m_role;
    std::atomic<bool> m_discarded{false};
};

class CKTMonitorPortSocket : public CKTMonitorPortNet {
public:
    static constexpr size_t kReceiveBytes = 10240;       // one receive notification reads at most this
    static constexpr int kDefaultConnectTimeout = 2000;  // ms
    static constexpr int kDefaultServerConnectionType = 3;
    static constexpr int kServerTcp = 0x1;  // server connection type: a TCP listener
    static constexpr int kServerUdp = 0x2;  // server connection type: a UDP socket
    // A send that finds no room in the socket waits at least this long for
    // the peer to take data before it fails.
    static constexpr DWORD kMinimumSendStallMs = 1000;

    CKTMonitorPortSocket(CProtocol& protocol, const RunnerArgs& args);
    ~CKTMonitorPortSocket() override;

    // name: the host (for a client the one to connect to; a server sends
    // its unsolicited datagrams there, or broadcasts them when it is empty);
    // connectionPort: the TCP/UDP port; option 1: server (an RTU runner).
    // A client connects first and fails when no connection is made within
    // the connect time-out; a server listens (backlog 1) and binds its UDP
    // socket. 0, with the reason in GetErrorText, when a socket cannot be
    // made, bound or connected.
    int Open(const CString& name, int connectionPort, int option) override;
    // Ends the event thread (a connect under way is abandoned) and closes
    // every socket. 1.
    int Close() override;
    // Reconnects: a server drops its accepted connection, a TCP client starts
    // a new connect and reports its end with a connection change. 1 when the
    // connect is under way (or one already is); 0 when it cannot start. The
    // settings are read again first: the window thread's call (the owner's
    // reconnect of its ports).
    int Connect() override;
    // The base settings, then the connect time-out ("resp_time"), the
    // connection type ("connection_type", above 1: UDP) and the server
    // connection type ("server_connection_type").
    int ReadSettings() override;
    // Encodes, sends on the socket the exchange belongs to and shows the
    // frame as one of the other direction. Without a socket the owner is
    // asked to reconnect (unless a connect is under way); 0.
    int Transmit(CQorBitArray& frameBits, CKTExchange* exchange, int* elementIndex, ComponentList& components,
                 const ValueList& paramValues, int channel) override;
    void Purge(DWORD) override {}

    // ---- state, for the owner and the tests
    BOOL IsServer() const { return m_server; }
    BOOL IsConnected() const { return m_connected.load(); }
    BOOL IsConnecting() const { return m_connecting.load(); }
    int GetConnectTimeout() const { return m_connectTimeout.load(); }
    int GetConnectionType() const { return m_connectionType.load(); }
    int GetServerConnectionType() const { return m_serverConnectionType.load(); }
    // The local port of the listener, or else of the UDP socket (0: none).
    WORD GetLocalPort() const;

protected:
    // ---- notifications, on the event thread
    void OnReceive(const std::shared_ptr<CKTSocket>& socket, int error);
    void OnAccept();
    void OnConnect(int error);
    void OnClose(const std::shared_ptr<CKTSocket>& socket, int error);

    int ProcessBlock(const BYTE* bytes, int count, DWORD commErrors) override;
    // Sends the frame where the exchange being transmitted belongs.
    int WriteFrame(const CQorBitArray& frameBits, int channel) override;

private:
    // Where a frame goes.
    struct Target {
        std::shared_ptr<CKTSocket> socket;
        bool datagram = false;
        sockaddr_in to{};
        bool temporary = false;  // the broadcast socket made for this frame
        bool failed = false;     // the temporary socket could not be made
    };
    Target ChooseTarget();

    DWORD EventThread();
    // Connect, with or without reading the settings first. The event thread
    // reconnects after a close without them: the settings and protocol
    // options are the window thread's, which may be changing them meanwhile,
    // and it hands every change to the port itself (ReadSettings).
    int Reconnect(bool readSettings);
    // Starts a TCP connect to the host; report: its end is queued as a
    // connection change. FALSE when it cannot start.
    BOOL StartConnect(bool report);
    // A client's TCP connection, or a datagram socket; a server counts as
    // connected (it answers whoever sends).
    bool HasPeer() const override { return m_server || IsUdpConnection() || m_connected; }
    // A client that lost its connection tries again this often until the
    // peer is back.
    static constexpr int kReconnectMs = 1000;
    // Empties both directions' streams and frames.
    void ClearFrames();
    // Closes the socket of a slot (under the socket lock).
    static void DropSlot(std::shared_ptr<CKTSocket>& slot);
    bool IsUdpConnection() const { return static_cast<DWORD>(m_connectionType.load()) > 1; }
    int Fail(const CString& reason);

    BOOL m_server = FALSE;
    CString m_host;
    WORD m_port = 0;
    sockaddr_in m_hostAddress{};  // resolved at Open; the broadcast address for an empty host
    bool m_hostResolved = false;

    std::atomic<int> m_connectTimeout{kDefaultConnectTimeout};
    std::atomic<int> m_connectionType{0};
    std::atomic<int> m_serverConnectionType{kDefaultServerConnectionType};
    // The UDP socket's own port and address as the settings give them (0,
    // empty: see UdpLocalPort and every address).
    int m_udpLocalPort = 0;
    CString m_udpLocalAddress;
    // The port the UDP socket binds: the set one, else the connection port
    // for a server (an outstation listens on the port masters send to) and
    // any free port for a client (so that a master and an outstation share
    // a computer).
    WORD UdpLocalPort() const;

    // ---- sockets (m_socketLock)
    mutable std::mutex m_socketLock;
    std::shared_ptr<CKTSocket> m_listener;
    std::shared_ptr<CKTSocket> m_client;
    std::shared_ptr<CKTSocket> m_accepted;
    std::shared_ptr<CKTSocket> m_udp;
    std::shared_ptr<CKTSocket> m_connectingSocket;
    LONGLONG m_connectDeadlineUs = 0;
    LONGLONG m_reconnectAtUs = 0;  // the next try of a client whose connection is lost; 0 none
    bool m_reportConnect = false;
    sockaddr_in m_peer{};           // sender of the last datagram
    bool m_lastReceiveUdp = false;  // the last data came in on the UDP socket

    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_connecting{false};
    std::atomic<int> m_connectError{0};  // errno of the last connect that failed
    CEvent m_connectDone{EventReset::Manual};

    // The exchange being transmitted, as Transmit read it under the exchange
    // lock for WriteFrame (both on the transmitting thread).
    bool m_txBroadcast = false;
    bool m_txUnsolicited = false;

    std::unique_ptr<CThread> m_eventThread;
    CEvent m_stopEvent{EventReset::Auto};
    CEvent m_wake{EventReset::Auto};       // the socket slots changed
    CEvent m_closing{EventReset::Manual};  // set by Close: sends and waits give up
    BYTE m_receiveBuffer[kReceiveBytes];
};
