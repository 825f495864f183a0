/*
 * Carries the line monitor's traffic over TCP and UDP sockets, as a client that connects or a
 * server that listens. One event thread waits on the sockets held in the slots, accepts, finishes
 * connects and receives; what it reads is cut into frames under the exchange lock and then the
 * port lock. The slots and the reconnect time are shared with the calling threads under
 * m_socketLock, which is let go before either of those two locks is taken. Open starts the thread
 * first, because a connect is completed there, and Close joins it before the slots are emptied.
 * Outgoing frames pick their socket anew for each write.
 */
#include "engine/ports/monitor_port_socket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "core/dict.h"
#include "core/exchange.h"
#include "core/keys.h"
#include "core/sync.h"
#include "engine/monitor/monitor.h"
#include "engine/monitor/run_state.h"
#include "engine/protocol/protocol_keys.h"
#include "platform/string_table.h"

namespace {

constexpr UINT kDisconnectText = 5050;

const CStringTable::Block s_socketStrings{
    {kDisconnectText, "DISCONNECT: Notification"},
};

constexpr int kDisconnectFlags = 512;

// The initialiser runs during static initialisation, so the monitor can make socket ports by class
// without naming this type anywhere else. The variable exists only for that side effect.
[[maybe_unused]] const bool s_registered = [] {
    CKTMonitor::RegisterPortClass(PortClass::Socket, [](CProtocol& protocol, const RunnerArgs& args) {
        return std::make_unique<CKTMonitorPortSocket>(protocol, args);
    });
    return true;
}();

}  // namespace

CKTMonitorPortSocket::CKTMonitorPortSocket(CProtocol& protocol, const RunnerArgs& args)
    : CKTMonitorPortNet(protocol, args) {
    // The qualified name says what happens anyway: a virtual call in a constructor does not reach
    // a further derived class.
    CKTMonitorPortSocket::ReadSettings();
}

CKTMonitorPortSocket::~CKTMonitorPortSocket() {
    Close();  // the event thread calls into this class: it ends first
}

// ---- settings ------------------------------------------------------------------------------

int CKTMonitorPortSocket::ReadSettings() {
    CKTMonitorPortNet::ReadSettings();  // the line settings: none without a serial device
    // The present value is the default, so a missing setting leaves the time-out as it was, while
    // the connection types below fall back to fixed defaults.
    m_connectTimeout = m_settings->GetOrDefault<int>(keys::resp_time, m_connectTimeout.load());
    m_connectionType = m_protocolOptions->GetOrDefault<int>(keys::connection_type, 0);
    m_serverConnectionType =
        m_protocolOptions->GetOrDefault<int>(keys::server_connection_type, kDefaultServerConnectionType);
    m_udpLocalPort = m_protocolOptions->GetOrDefault<int>(CString(keys::udp_local_port), 0);
    m_udpLocalAddress = m_protocolOptions->GetString(CString(keys::udp_local_address));
    m_runState->ResizeLastFrameParameters(m_components->size(), m_exchanges);
    return 1;
}

// ---- open and close ------------------------------------------------------------------------

int CKTMonitorPortSocket::Fail(const CString& reason) {
    SetError(reason);
    Close();
    return 0;
}

int CKTMonitorPortSocket::Open(const CString& name, int connectionPort, int option) {
    Close();
    // Close has just set this event. Left set, it would make Reconnect refuse and would stop
    // failed reconnects from being tried again.
    m_closing.Reset();
    SetError(CString());
    ClearFrames();
    m_server = option ? TRUE : FALSE;
    m_port = static_cast<WORD>(connectionPort);
    m_host = name;
    m_connected = false;
    m_connecting = false;
    {
        std::lock_guard<std::mutex> hold(m_socketLock);
        m_lastReceiveUdp = false;
        m_peer = sockaddr_in{};
        m_reconnectAtUs = 0;
    }
    // Read before the branches below, which depend on the connection types and the time-out.
    ReadSettings();

    // The host is looked up once, here, so that no reconnect waits for a
    // name server. Datagrams without a host go to the broadcast address.
    CString lookupError;
    if (m_host.IsEmpty()) {
        m_hostAddress = sockaddr_in{};
        m_hostAddress.sin_family = AF_INET;
        m_hostAddress.sin_port = htons(m_port);
        m_hostAddress.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        m_hostResolved = true;
    } else {
        // A failed lookup does not end Open here. Only a TCP client needs the address at once; for
        // datagrams the failure shows when a frame is to be sent to the host.
        m_hostResolved = ResolveIpv4(m_host, m_port, m_hostAddress, &lookupError) != FALSE;
    }

    // Started before any connect, since the wait below is ended by OnConnect, which runs on this
    // thread.
    m_eventThread = std::make_unique<CThread>();
    if (!m_eventThread->Start([this] { return EventThread(); }, ThreadPriority::AboveNormal, "kx socket")) {
        m_eventThread.reset();
        return Fail("the socket thread cannot be started");
    }

    // Only a TCP client waits for its connection. StartConnect gets false because Open's own
    // result tells the caller how it went, so no connection item is queued and a failure is not
    // retried.
    if (!m_server && !IsUdpConnection()) {
        if (m_host.IsEmpty()) return Fail("no host to connect to");
        if (!m_hostResolved) return Fail(lookupError);
        if (!StartConnect(false)) return Fail(GetErrorText());
        // The event thread ends the connect at its time-out at the latest.
        const DWORD limit = static_cast<DWORD>(std::max(m_connectTimeout.load(), 0)) + 1000;
        // The wait lasts a second longer than the connect itself: with a time-out of 3000 ms it is
        // 4000 ms, so the event thread normally reports ETIMEDOUT before this gives up.
        m_connectDone.Wait(limit);
        if (!m_connected) {
            const int error = m_connectError.load();
            return Fail(CString::Formatted("%s: %s", Ipv4Text(m_hostAddress).c_str(),
                                           error == ETIMEDOUT || error == 0
                                               ? CString::Formatted("no connection within %d ms",
                                                                    m_connectTimeout.load())
                                                     .c_str()
                                               : std::strerror(error)));
        }
    }
    const int serverType = m_serverConnectionType.load();
    if (m_server && (serverType & kServerTcp)) {
        // Kept in a local until it listens, so the event thread never finds a half-made listener
        // in the slot. On failure the local closes it.
        auto listener = std::make_shared<CKTSocket>(this, CKTSocket::Role::Listener);
        if (!listener->Create(NetSocketType::Stream, m_port, TRUE) || !listener->Listen(1))
            return Fail(CString::Formatted("TCP port %u: %s", static_cast<unsigned>(m_port),
                                           listener->GetErrorText().c_str()));
        std::lock_guard<std::mutex> hold(m_socketLock);
        m_listener = std::move(listener);
    }
    // The role is not asked here: a client whose server type has the UDP bit gets this socket too,
    // and its UDP frames to the host leave through it.
    if (serverType & kServerUdp) {
        // Bound so that a peer on another address of this computer (a test
        // RTU on 127.0.0.2, say) may bind the same port on its own address.
        const WORD localPort = UdpLocalPort();
        sockaddr_in local{};
        if (!m_udpLocalAddress.IsEmpty()) {
            CString why;
            if (!ResolveIpv4(m_udpLocalAddress, localPort, local, &why)) return Fail(why);
        }
        auto udp = std::make_shared<CKTSocket>(this, CKTSocket::Role::Datagram);
        // The address is passed in host byte order. With no local address configured it is 0,
        // which binds no particular one.
        if (!udp->Create(NetSocketType::Datagram, localPort, TRUE, FALSE, ntohl(local.sin_addr.s_addr)))
            return Fail(CString::Formatted("UDP port %u: %s", static_cast<unsigned>(localPort),
                                           udp->GetErrorText().c_str()));
        std::lock_guard<std::mutex> hold(m_socketLock);
        m_udp = std::move(udp);
    }
    // The event thread may be waiting on a list taken before these sockets existed; waking it
    // makes it collect the slots again.
    m_wake.Set();
    ReadSettings();
    return 1;
}

// The caller holds m_socketLock. Discard marks the socket for threads that still hold a reference,
// such as the event thread with its list, so that they ignore its last events.
void CKTMonitorPortSocket::DropSlot(std::shared_ptr<CKTSocket>& slot) {
    if (!slot) return;
    slot->Discard();
    slot.reset();  // the descriptor closes with the last user
}

// A configured port counts only from 1 to 65535. With 70000 configured, a server on port 20000
// uses 20000, and a client uses 0, which lets the system choose.
WORD CKTMonitorPortSocket::UdpLocalPort() const {
    if (m_udpLocalPort > 0 && m_udpLocalPort <= 0xFFFF) return static_cast<WORD>(m_udpLocalPort);
    return m_server ? m_port : 0;
}

int CKTMonitorPortSocket::Close() {
    // Set before the join, so that the event thread starts no further reconnect while it is being
    // stopped.
    m_closing.Set();
    // Joined without m_socketLock: the thread's handlers take that lock, and holding it here would
    // block both sides for good.
    CQorThread::StopAndJoin(m_stopEvent, m_eventThread);
    {
        std::lock_guard<std::mutex> hold(m_socketLock);
        for (auto* slot : {&m_listener, &m_client, &m_accepted, &m_udp, &m_connectingSocket}) DropSlot(*slot);
    }
    m_connecting = false;
    m_connected = false;
    m_connectDone.Set();
    return 1;
}

// With both a listener and a UDP socket open, the listener's port is the one returned; 0 means
// neither is open.
WORD CKTMonitorPortSocket::GetLocalPort() const {
    std::lock_guard<std::mutex> hold(m_socketLock);
    if (m_listener) return m_listener->GetLocalPort();
    if (m_udp) return m_udp->GetLocalPort();
    return 0;
}

// Drops what both sides have gathered of an unfinished frame. It takes the exchange lock before
// the port lock, the same order as OnReceive; the reverse order could deadlock with it.
void CKTMonitorPortSocket::ClearFrames() {
    CQorCriticalSectionLock holdExchanges(ExchangeLock());
    CQorCriticalSectionLock hold(m_portLock);
    ResetFrame(m_own, false);
    ResetFrame(m_other, false);
}

// ---- connecting ----------------------------------------------------------------------------

int CKTMonitorPortSocket::Connect() { return Reconnect(true); }

// Returns 1 when a connect is under way or none is needed, and 0 when the port is not open, is
// closing, or the connect failed at once. A server only drops its accepted connection and waits
// for the next one on the listener that stays open; UDP has nothing to connect.
int CKTMonitorPortSocket::Reconnect(bool readSettings) {
    if (!m_eventThread || m_closing.IsSet()) return 0;
    if (m_connecting) return 1;
    ClearFrames();
    if (readSettings) ReadSettings();
    if (m_server) {
        std::lock_guard<std::mutex> hold(m_socketLock);
        DropSlot(m_accepted);
        m_wake.Set();
        return 1;
    }
    if (IsUdpConnection()) return 1;
    return StartConnect(true) ? 1 : 0;
}

// Begins a connect and returns without waiting for it; OnConnect finishes it on the event thread.
// It takes m_socketLock itself, so a caller must not hold it. On FALSE no connect is pending and
// OnConnect will not run, so a retry has to be arranged by the caller.
BOOL CKTMonitorPortSocket::StartConnect(bool report) {
    std::lock_guard<std::mutex> hold(m_socketLock);
    // Asked again under the lock, because Reconnect looked without it and another thread may have
    // started a connect since.
    if (m_connecting) return TRUE;
    DropSlot(m_client);
    m_connected = false;
    auto socket = std::make_shared<CKTSocket>(this, CKTSocket::Role::Connecting);
    if (!socket->Create(NetSocketType::Stream) || socket->Connect(m_hostAddress) < 0) {
        m_connectError = socket->GetLastError();
        SetError(CString::Formatted("%s: %s", Ipv4Text(m_hostAddress).c_str(), socket->GetErrorText().c_str()));
        return FALSE;
    }
    // Even a connect that succeeded at once ends through the event thread,
    // which finds the socket writable: one way for every connect.
    m_connectingSocket = std::move(socket);
    m_reportConnect = report;
    // The deadline is in microseconds: a time-out of 3000 ms lies 3000000 ahead. A negative
    // time-out counts as 0 and expires at once.
    m_connectDeadlineUs = NowUs() + static_cast<LONGLONG>(std::max(m_connectTimeout.load(), 0)) * 1000;
    // Reset while the lock is held: OnConnect needs the same lock before it can set the event, so
    // a quick result cannot be wiped out here.
    m_connectDone.Reset();
    m_connecting = true;
    m_wake.Set();
    return TRUE;
}

void CKTMonitorPortSocket::OnConnect(int error) {
    std::shared_ptr<CKTSocket> socket;
    bool report = false;
    {
        std::lock_guard<std::mutex> hold(m_socketLock);
        // Taking the socket out of its slot makes the result count once. An empty slot means that
        // the connect was already ended.
        socket = std::move(m_connectingSocket);
        if (!socket) return;
        report = m_reportConnect;
        m_connectError = error;
        if (error == 0) {
            // The role decides what the event thread waits for: from the next round it is incoming
            // data, no longer writability, which a connected socket would report over and over.
            socket->SetRole(CKTSocket::Role::Client);
            m_client = socket;
            m_connected = true;
            m_reconnectAtUs = 0;
        } else {
            socket->Discard();
            // A reconnect that failed is tried again until the peer is back.
            if (report && !m_closing.IsSet()) m_reconnectAtUs = NowUs() + kReconnectMs * 1000LL;
        }
        m_connecting = false;
    }
    // Set after m_connected has its final value, because Open reads that as soon as its wait ends.
    m_connectDone.Set();
    // A reconnect reports how it ended, made or not.
    if (report) QueueItem(MIT_CONNECTION_CHANGE, nullptr, nullptr, 0);
}

// ---- the event thread ----------------------------------------------------------------------

DWORD CKTMonitorPortSocket::EventThread() {
    std::vector<std::shared_ptr<CKTSocket>> sockets;
    std::vector<WaitItem> items;
    for (;;) {
        sockets.clear();
        bool connecting = false;
        LONGLONG deadline = 0;
        LONGLONG reconnectAt = 0;
        {
            std::lock_guard<std::mutex> hold(m_socketLock);
            for (const auto* slot : {&m_listener, &m_connectingSocket, &m_client, &m_accepted, &m_udp})
                if (*slot) sockets.push_back(*slot);
            connecting = m_connectingSocket != nullptr;
            deadline = m_connectDeadlineUs;
            // A pending connect has only its deadline; the reconnect time counts when none is
            // under way.
            reconnectAt = connecting ? 0 : m_reconnectAtUs;
        }
        items.assign({WaitItem::Of(m_stopEvent), WaitItem::Of(m_wake)});
        for (const auto& s : sockets)
            items.push_back(WaitItem::Of(s->Fd(), s->GetRole() == CKTSocket::Role::Connecting ? POLLOUT : POLLIN));
        DWORD timeout = INFINITE;
        if (connecting || reconnectAt != 0) {
            const LONGLONG left = (connecting ? deadline : reconnectAt) - NowUs();
            // Rounded up to whole milliseconds: 1500 microseconds left give 2 ms. Rounding down
            // would wake the thread early and make it loop with a time-out of 0 until the time had
            // come.
            timeout = left <= 0 ? 0 : static_cast<DWORD>((left + 999) / 1000);
        }

        const int w = WaitForAny(items, timeout);
        if (w == 0) break;
        if (w == kWaitFailed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // never spin on a failing wait
            continue;
        }
        if (w == kWaitTimeout) {
            if (connecting && NowUs() >= deadline) OnConnect(ETIMEDOUT);
            if (!connecting && reconnectAt != 0 && NowUs() >= reconnectAt && !m_closing.IsSet()) {
                {
                    std::lock_guard<std::mutex> hold(m_socketLock);
                    m_reconnectAtUs = 0;
                }
                // A connect that fails at once never reaches OnConnect, so the next attempt is set
                // here; one that fails later is set again by OnConnect.
                if (!m_connected && !StartConnect(true)) {
                    std::lock_guard<std::mutex> hold(m_socketLock);
                    m_reconnectAtUs = NowUs() + kReconnectMs * 1000LL;
                }
            }
            continue;
        }
        if (w == 1) continue;  // the sockets changed
        // The first two wait items are the stop and wake events, so result 3, for example, is
        // sockets[1].
        const std::shared_ptr<CKTSocket>& socket = sockets[static_cast<size_t>(w) - 2];
        // A socket the program closed meanwhile reports its own hang-up.
        if (socket->IsDiscarded()) continue;
        switch (socket->GetRole()) {
        case CKTSocket::Role::Listener: OnAccept(); break;
        case CKTSocket::Role::Connecting: OnConnect(socket->ConnectResult()); break;
        default: OnReceive(socket, 0); break;
        }
    }
    return 0;
}

void CKTMonitorPortSocket::OnAccept() {
    std::shared_ptr<CKTSocket> listener;
    {
        std::lock_guard<std::mutex> hold(m_socketLock);
        // The reference is copied so that the accept runs without the lock, even if Close empties
        // the slot meanwhile.
        listener = m_listener;
    }
    if (!listener) return;
    const int fd = listener->Accept();
    if (fd < 0) return;  // the connection went away before it was taken
    auto accepted = std::make_shared<CKTSocket>(this, CKTSocket::Role::Accepted, fd);
    // The new connection starts with empty streams: nothing of a frame the
    // earlier one left unfinished is joined to its data.
    ClearFrames();
    {
        std::lock_guard<std::mutex> hold(m_socketLock);
        // One connection at a time: a new one replaces the earlier, which is
        // closed so its peer knows.
        DropSlot(m_accepted);
        m_accepted = std::move(accepted);
    }
    QueueItem(MIT_CONNECTION_CHANGE, nullptr, nullptr, 0);
}

// Runs on the event thread, which alone uses m_receiveBuffer, so the read itself needs no lock. A
// failure ends a stream but leaves a datagram socket open.
void CKTMonitorPortSocket::OnReceive(const std::shared_ptr<CKTSocket>& socket, int error) {
    const bool stream = socket->GetRole() != CKTSocket::Role::Datagram;
    if (error != 0) {
        if (stream) OnClose(socket, error);
        return;
    }
    sockaddr_in from{};
    const ssize_t n = socket->Receive(m_receiveBuffer, kReceiveBytes, &from);
    if (n > 0) {
        {
            std::lock_guard<std::mutex> hold(m_socketLock);
            // Noted before the bytes are framed, so that ChooseTarget already knows the way back
            // when an answer to them is sent.
            m_lastReceiveUdp = !stream;
            if (!stream) m_peer = from;
        }
        CQorCriticalSectionLock holdExchanges(ExchangeLock());
        CQorCriticalSectionLock hold(m_portLock);
        ProcessBlock(m_receiveBuffer, static_cast<int>(n), 0);
        return;
    }
    // An empty datagram carries nothing; a datagram socket's error belongs
    // to an earlier send that found no receiver.
    if (!stream) return;
    const int failure = n == 0 ? 0 : socket->GetLastError();
    // These errors only mean that there is nothing to read right now; treating them as a close
    // would drop a live connection.
    if (n < 0 && (failure == EAGAIN || failure == EWOULDBLOCK || failure == EINTR)) return;
    // The peer closed the connection, or it failed (reset, unreachable).
    OnClose(socket, failure);
}

// Only the socket that still sits in a slot is reported, so a late event of a replaced connection
// causes no false notice. A client then connects again at once with its present settings, while a
// server waits for the next peer.
void CKTMonitorPortSocket::OnClose(const std::shared_ptr<CKTSocket>& socket, int) {
    {
        std::lock_guard<std::mutex> hold(m_socketLock);
        if (socket == m_client)
            DropSlot(m_client);
        else if (socket == m_accepted)
            DropSlot(m_accepted);
        else
            return;  // replaced or closed by the program meanwhile
        m_connected = false;
    }
    std::unique_ptr<CKTMessage> notice = CKTMonitor::MakeTextMessage(kDisconnectFlags, kDisconnectText);
    // The notice marks a moment, so it ends when it starts.
    notice->SetEndTime(notice->GetStartTime());
    QueueItem(MIT_NOTICE, std::move(notice), nullptr, 0);
    QueueItem(MIT_CONNECTION_CLOSED, nullptr, nullptr, 0);
    QueueItem(MIT_CONNECTION_CHANGE, nullptr, nullptr, 0);
    if (!Reconnect(false) && !m_server && !IsUdpConnection()) {
        // The peer refused at once: tried again shortly.
        std::lock_guard<std::mutex> hold(m_socketLock);
        m_reconnectAtUs = NowUs() + kReconnectMs * 1000LL;
    }
}

// ---- receiving -----------------------------------------------------------------------------

int CKTMonitorPortSocket::ProcessBlock(const BYTE* bytes, int count, DWORD) {
    CutBlock(bytes, count, NowUs());
    return 0;
}

// ---- transmitting --------------------------------------------------------------------------

int CKTMonitorPortSocket::Transmit(CQorBitArray& frameBits, CKTExchange* exchange, int* elementIndex,
                                   ComponentList& components, const ValueList& paramValues, int channel) {
    // Both flags are for ChooseTarget, so they are set before the frame is passed on. A call
    // without an exchange leaves them as they were.
    if (exchange) {
        CQorCriticalSectionLock holdExchanges(ExchangeLock());
        m_txBroadcast = !exchange->AnyElementHasValueBit(0);
        m_txUnsolicited = exchange->GetUnsolicited() != 0;
    }
    return CKTMonitorPortNet::Transmit(frameBits, exchange, elementIndex, components, paramValues, channel);
}

// Picks the way out for one frame. A Target without a socket means not connected, and failed means
// that no reconnect would help. The reference taken under the lock keeps the socket usable for the
// send even if its slot is emptied meanwhile.
CKTMonitorPortSocket::Target CKTMonitorPortSocket::ChooseTarget() {
    Target t;
    const bool udp = IsUdpConnection();
    if (udp && m_txBroadcast) {
        // A frame of no element marked for the UDP socket goes out on a
        // socket of its own that may broadcast.
        auto socket = std::make_shared<CKTSocket>(this, CKTSocket::Role::Datagram);
        if (!m_hostResolved || !socket->Create(NetSocketType::Datagram, 0, FALSE, TRUE)) {
            t.failed = true;
            return t;
        }
        t.socket = std::move(socket);
        t.datagram = true;
        t.to = m_hostAddress;
        t.temporary = true;
        return t;
    }
    std::lock_guard<std::mutex> hold(m_socketLock);
    auto toHost = [&] {
        t.socket = m_udp;
        t.datagram = true;
        t.to = m_hostAddress;
        if (!m_hostResolved) t.failed = true;
    };
    if (!m_server) {
        if (udp)
            toHost();
        else
            t.socket = m_client;
    } else if (udp && m_txUnsolicited) {
        toHost();
    } else if (m_lastReceiveUdp) {
        // The answer to a datagram goes back to its sender.
        t.socket = m_udp;
        t.datagram = true;
        t.to = m_peer;
    } else {
        t.socket = m_accepted;
    }
    return t;
}

int CKTMonitorPortSocket::WriteFrame(const CQorBitArray& frameBits, int) {
    Target t = ChooseTarget();
    // No item is queued for this: the host is looked up only in Open, so reconnecting would not
    // supply a missing address.
    if (t.failed) return 0;
    if (!t.socket) {
        // Not connected: the owner reconnects the ports, unless a connect
        // is already under way.
        if (!m_connecting) QueueItem(MIT_UNCONNECTED_SEND, nullptr, nullptr, 0);
        return 0;
    }
    const BYTE* data = frameBits.GetData();
    const size_t size = frameBits.GetByteCount();
    // The time a TCP send may stall follows the connect time-out, but never falls below
    // kMinimumSendStallMs, even when the setting is 0 or negative.
    const DWORD stall = std::max<DWORD>(static_cast<DWORD>(std::max(m_connectTimeout.load(), 0)), kMinimumSendStallMs);
    const BOOL sent =
        t.datagram ? t.socket->SendTo(data, size, t.to) : t.socket->SendAll(data, size, stall, &m_closing);
    // No slot holds the temporary socket, so Close would not find it; it is closed here after its
    // one frame.
    if (t.temporary) t.socket->Close();
    return sent ? 1 : 0;
}
