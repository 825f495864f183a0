#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/dict.h"
#include "core/keys.h"
#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_socket.h"
#include "engine/protocol/protocol_keys.h"
#include "support/line_test_protocol.h"
#include "support/socket_peer.h"

using kxtest::BytesOf;
using kxtest::FakeOwner;
using kxtest::FreePort;
using kxtest::kLoopback;
using kxtest::LineTestProtocol;
using kxtest::MakeTestExchange;
using kxtest::SocketPeer;

namespace {

using Bytes = std::vector<BYTE>;
using Clock = std::chrono::steady_clock;

// A frame of the test protocol: its length, the exchange id, then the bytes.
Bytes Frame(BYTE id, const Bytes& more) {
    Bytes f{static_cast<BYTE>(more.size() + 2), id};
    f.insert(f.end(), more.begin(), more.end());
    return f;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class SocketTestProtocol : public LineTestProtocol {
public:
    void ResetLinkState() override {
        ++linkResets;
        LineTestProtocol::ResetLinkState();
    }
    std::atomic<int> linkResets{0};
};

// A runner that records the frames of both directions and the connection
// changes (hooks run on the monitor thread).
class RecordingRunner : public CKTMonitor {
public:
    struct Seen {
        bool own;
        Bytes bytes;
    };
    using CKTMonitor::CKTMonitor;
    ~RecordingRunner() override { Stop(); }

    int OnFrame(CKTMessage* m, CKTExchange*, CKTExchange*, int, int, int) override { return Record(true, m); }
    int OnOtherFrame(CKTMessage* m, CKTExchange*, CKTExchange*, int, int, int) override { return Record(false, m); }
    void OnConnectionChange() override { ++connectionChanges; }

    // The frames of one direction, once n of them have come (or ms passed).
    std::vector<Bytes> Frames(bool own, size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return Count(own) >= n; });
        std::vector<Bytes> out;
        for (const Seen& s : m_seen)
            if (s.own == own) out.push_back(s.bytes);
        return out;
    }
    void Forget() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_seen.clear();
    }
    // The frames of both directions in the order the runner got them, once
    // n have come (or ms passed).
    std::vector<std::pair<bool, Bytes>> Sequence(size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_seen.size() >= n; });
        std::vector<std::pair<bool, Bytes>> out;
        for (const Seen& s : m_seen) out.emplace_back(s.own, s.bytes);
        return out;
    }

    std::atomic<int> connectionChanges{0};

private:
    int Record(bool own, CKTMessage* m) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_seen.push_back(Seen{own, m ? BytesOf(*m) : Bytes{}});
        m_changed.notify_all();
        return 1;
    }
    size_t Count(bool own) const {
        return static_cast<size_t>(std::count_if(m_seen.begin(), m_seen.end(),
                                                 [&](const Seen& s) { return s.own == own; }));
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
};

bool WaitFor(const std::function<bool()>& condition, int ms = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What a document hands to a simulator of a network protocol: "Poll" (id 1,
// further value 0x55) and "Scan" (id 2), a connect time-out of 2 s.
class SocketPortTest : public ::testing::Test, protected kxtest::RunnerArgsStore {
protected:
    SocketPortTest() {
        protocol.connectionPort = 20000;
        settings.SetInt(CString(keys::resp_time), 2000);
        components.resize(3);
        for (int id : {1, 2}) {
            owned.push_back(MakeTestExchange(id == 1 ? "Poll" : "Scan", id, {0x55}));
            exchanges.push_back(owned.back().get());
        }
    }
    ~SocketPortTest() override { runner.reset(); }

    void SetOption(std::string_view key, int value) { options.SetInt(CString(key), value); }

    // A runner on one socket port: option 1 a server, 0 a client of host.
    int Start(const CString& host, int port, int server) {
        runner = std::make_unique<RecordingRunner>(protocol, Args());
        runner->SetOwner(&owner);
        return runner->Start(1, host, CString(), port, server, 0);
    }
    CKTMonitorPortSocket& Port() { return *dynamic_cast<CKTMonitorPortSocket*>(runner->GetPortA()); }
    // Transmits the exchange's request (channel 0) or response (channel 1).
    int Send(CKTExchange* exchange, int channel) {
        CQorBitArray frame(64);
        int element = channel == 0 ? 0 : 1;
        return runner->Send(frame, exchange, &element, components, {}, channel);
    }

    SocketTestProtocol protocol;
    FakeOwner owner;
    std::unique_ptr<RecordingRunner> runner;
};

const Bytes kF1 = Frame(1, {0xA1, 0xA2, 0xA3});
const Bytes kF2 = Frame(2, {0xB1});
const Bytes kF3 = Frame(1, {0xC1, 0xC2, 0xC3, 0xC4, 0xC5});

// ---- server --------------------------------------------------------------------------------

TEST_F(SocketPortTest, ServerCutsFramesSplitAndMergedAcrossSegments) {
    const Bytes all = Join({kF1, kF2, kF3});
    struct Case {
        const char* name;
        std::vector<size_t> cuts;  // segment boundaries in the byte stream
    };
    const Case cases[] = {
        {"all three in one segment", {}},       {"byte by byte", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"inside the first header", {1}},       {"frame ends inside segments", {3, 9, 13}},
        {"segments end on frame ends", {5, 8}},
    };
    const int port = FreePort();
    ASSERT_EQ(Start(CString(), port, 1), 1) << runner->GetStartError().c_str();
    EXPECT_TRUE(Port().IsServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner->Forget();
        SocketPeer peer = SocketPeer::Connect(port);
        ASSERT_TRUE(peer.Valid());
        size_t from = 0;
        std::vector<size_t> cuts = c.cuts;
        cuts.push_back(all.size());
        for (size_t to : cuts) {
            ASSERT_TRUE(peer.Send(Bytes(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to))));
            from = to;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // each its own receive
        }
        EXPECT_EQ(runner->Frames(true, 3), (std::vector<Bytes>{kF1, kF2, kF3}));
    }
}

TEST_F(SocketPortTest, ServerReadsAReceiveLargerThanOneNotificationInPieces) {
    // 120 frames of 250 bytes in one send: 30000 bytes, so the reads of 10240
    // bytes end inside frames.
    std::vector<Bytes> frames;
    for (int i = 0; i < 120; ++i) frames.push_back(Frame(static_cast<BYTE>(i), Bytes(248, static_cast<BYTE>(i))));
    const int port = FreePort();
    ASSERT_EQ(Start(CString(), port, 1), 1);
    SocketPeer peer = SocketPeer::Connect(port);
    ASSERT_TRUE(peer.Send(Join(frames)));
    EXPECT_EQ(runner->Frames(true, frames.size()), frames);
}

TEST_F(SocketPortTest, ServerSendsToThePeerAndShowsTheFrameAsTheOtherDirection) {
    const int port = FreePort();
    ASSERT_EQ(Start(CString(), port, 1), 1);
    SocketPeer peer = SocketPeer::Connect(port);
    ASSERT_TRUE(WaitFor([&] { return runner->connectionChanges >= 1; }));  // accepted

    ASSERT_EQ(Send(exchanges[0], 1), 1);
    EXPECT_EQ(peer.Read(3), (Bytes{3, 0x81, 0x55}));
    EXPECT_EQ(runner->Frames(false, 1), (std::vector<Bytes>{{3, 0x81, 0x55}}));
    EXPECT_TRUE(runner->Frames(true, 0, 0).empty());
}

TEST_F(SocketPortTest, PeerCloseGivesANoticeResetsTheLinkAndTheNextConnectionWorks) {
    const int port = FreePort();
    ASSERT_EQ(Start(CString(), port, 1), 1);
    {
        SocketPeer peer = SocketPeer::Connect(port);
        ASSERT_TRUE(peer.Send(kF1));
        ASSERT_EQ(runner->Frames(true, 1).size(), 1u);
        ASSERT_TRUE(peer.Send(Bytes(kF3.begin(), kF3.begin() + 3)));  // a frame cut short by the close
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(owner.WaitFor(1, MK_TEXT));
    const CKTMessage notice = owner.Of(MK_TEXT)[0];
    EXPECT_EQ(notice.GetText(), "DISCONNECT: Notification");
    EXPECT_EQ(notice.GetErrorFlags(), 512u);
    EXPECT_TRUE(WaitFor([&] { return protocol.linkResets >= 1; }));
    EXPECT_TRUE(WaitFor([&] { return runner->connectionChanges >= 2; }));  // accepted, closed

    // The next connection starts clean: nothing of the unfinished frame.
    runner->Forget();
    SocketPeer again = SocketPeer::Connect(port);
    ASSERT_TRUE(again.Send(kF2));
    EXPECT_EQ(runner->Frames(true, 1), (std::vector<Bytes>{kF2}));
    ASSERT_EQ(Send(exchanges[1], 1), 1);
    EXPECT_EQ(again.Read(3), (Bytes{3, 0x82, 0x55}));
}

// Settings are the window thread's: a page applies them while the run goes
// on, and the socket thread's reconnect after each close must not read them
// meanwhile (the dictionaries change under it, keys come and go).
TEST_F(SocketPortTest, PeersClosingWhileTheSettingsAreAppliedLeaveThemToTheWindowThread) {
    const int port = FreePort();
    ASSERT_EQ(Start(CString(), port, 1), 1);
    std::atomic<bool> done{false};
    std::thread peers([&] {
        for (int i = 0; i < 300; ++i) {
            SocketPeer peer = SocketPeer::Connect(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done.store(true);
    });
    const CString address(keys::udp_local_address);
    for (int round = 0; !done.load(); ++round) {
        if (round % 2 == 0) {
            options.SetString(address, CString::Formatted("10.0.%d.%d", round % 200, round % 250));
            options.SetInt(CString(keys::udp_local_port), 30000 + round % 1000);
            settings.SetInt(CString(keys::resp_time), 1000 + round % 1000);
        } else {
            options.Remove(address);
            options.Remove(CString(keys::udp_local_port));
            settings.Remove(CString(keys::resp_time));
        }
        runner->ReadSettings();  // as the document does on Apply
    }
    peers.join();
    settings.SetInt(CString(keys::resp_time), 1500);
    runner->ReadSettings();
    EXPECT_EQ(Port().GetConnectTimeout(), 1500);

    // The port still takes the next connection and its frames.
    EXPECT_TRUE(WaitFor([&] { return runner->connectionChanges >= 2; }));
    runner->Forget();
    SocketPeer peer = SocketPeer::Connect(port);
    ASSERT_TRUE(peer.Send(kF1));
    EXPECT_EQ(runner->Frames(true, 1), (std::vector<Bytes>{kF1}));
}

TEST_F(SocketPortTest, ANewConnectionReplacesAndClosesTheEarlierOne) {
    const int port = FreePort();
    ASSERT_EQ(Start(CString(), port, 1), 1);
    SocketPeer first = SocketPeer::Connect(port);
    ASSERT_TRUE(first.Send(Bytes(kF1.begin(), kF1.begin() + 2)));  // half a frame
    ASSERT_TRUE(WaitFor([&] { return runner->connectionChanges >= 1; }));

    SocketPeer second = SocketPeer::Connect(port);
    EXPECT_TRUE(first.WaitClosed()) << "the earlier connection stays open";
    ASSERT_TRUE(second.Send(kF2));
    EXPECT_EQ(runner->Frames(true, 1), (std::vector<Bytes>{kF2}));  // not joined to the half frame
    ASSERT_EQ(Send(exchanges[0], 1), 1);
    EXPECT_EQ(second.Read(3), (Bytes{3, 0x81, 0x55}));
    // The replaced connection's close is the program's own: no notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(owner.Of(MK_TEXT).size(), 0u);
}

// A station side without a connected master sends nothing and reports the
// request as unanswered.
TEST_F(SocketPortTest, SendingWithoutAConnectionIsReported) {
    const int port = FreePort();
    ASSERT_EQ(Start(CString(), port, 1), 1);
    EXPECT_EQ(Send(exchanges[0], 0), 0);
    ASSERT_TRUE(owner.WaitFor(1, MK_TEXT));
    EXPECT_EQ(owner.Of(MK_TEXT)[0].GetText(), "Request Timeout");
}

// A socket port whose write returns only once the peer's answer to the
// frame has been read and handed on: what a busy machine does now and then
// when the transmitting thread loses the processor right after the send.
class AnswerReadFirstPort : public CKTMonitorPortSocket {
public:
    using CKTMonitorPortSocket::CKTMonitorPortSocket;
    ~AnswerReadFirstPort() override { Close(); }

protected:
    int ProcessBlock(const BYTE* bytes, int count, DWORD errors) override {
        const int result = CKTMonitorPortSocket::ProcessBlock(bytes, count, errors);
        m_answerRead.Set();
        return result;
    }
    int WriteFrame(const CQorBitArray& frameBits, int channel) override {
        m_answerRead.Reset();
        const int written = CKTMonitorPortSocket::WriteFrame(frameBits, channel);
        if (written) m_answerRead.Wait(5000);
        return written;
    }

private:
    CEvent m_answerRead{EventReset::Manual};
};

// Socket ports are made as AnswerReadFirstPort while it lives.
struct AnswerReadFirstPorts {
    AnswerReadFirstPorts() {
        CKTMonitor::RegisterPortClass(PortClass::Socket, [](CProtocol& protocol, const RunnerArgs& args) {
            return std::make_unique<AnswerReadFirstPort>(protocol, args);
        });
    }
    ~AnswerReadFirstPorts() {
        CKTMonitor::RegisterPortClass(PortClass::Socket, [](CProtocol& protocol, const RunnerArgs& args) {
            return std::make_unique<CKTMonitorPortSocket>(protocol, args);
        });
    }
};

// The exchange tracking must meet a request before its answer, however the
// threads run: the answer read while the request was being written waits
// behind the request's own frame.
TEST_F(SocketPortTest, AnAnswerReadDuringTheWriteComesAfterTheOwnFrame) {
    AnswerReadFirstPorts ports;
    const int port = FreePort();
    ASSERT_EQ(Start(CString(), port, 1), 1);
    ASSERT_NE(dynamic_cast<AnswerReadFirstPort*>(runner->GetPortA()), nullptr);
    SocketPeer peer = SocketPeer::Connect(port);
    ASSERT_TRUE(WaitFor([&] { return runner->connectionChanges >= 1; }));  // accepted

    for (int round = 0; round < 2; ++round) {
        runner->Forget();
        Bytes request;
        std::thread answer([&] {
            request = peer.Read(3);
            if (request.size() == 3) peer.Send(kF2);
        });
        ASSERT_EQ(Send(exchanges[0], 0), 1);
        answer.join();
        ASSERT_EQ(request.size(), 3u);
        const std::vector<std::pair<bool, Bytes>> expected{{false, request}, {true, kF2}};
        EXPECT_EQ(runner->Sequence(2), expected) << "round " << round;
    }
    // Nothing was left behind: a frame received without a transmission
    // goes straight on.
    runner->Forget();
    ASSERT_TRUE(peer.Send(kF1));
    EXPECT_EQ(runner->Frames(true, 1), (std::vector<Bytes>{kF1}));
}

// ---- client --------------------------------------------------------------------------------

TEST_F(SocketPortTest, ClientConnectsAndCarriesFramesBothWays) {
    const int port = FreePort();
    SocketPeer listener = SocketPeer::Listen(port);
    ASSERT_EQ(Start("127.0.0.1", port, 0), 1) << runner->GetStartError().c_str();
    EXPECT_TRUE(Port().IsConnected());
    SocketPeer rtu = listener.Accept();
    ASSERT_TRUE(rtu.Valid());

    ASSERT_EQ(Send(exchanges[0], 0), 1);
    EXPECT_EQ(rtu.Read(3), (Bytes{3, 1, 0x55}));
    ASSERT_TRUE(rtu.Send(Join({kF1, kF2})));
    ASSERT_TRUE(rtu.Send(Bytes(kF3.begin(), kF3.begin() + 4)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(rtu.Send(Bytes(kF3.begin() + 4, kF3.end())));
    EXPECT_EQ(runner->Frames(true, 3), (std::vector<Bytes>{kF1, kF2, kF3}));
    EXPECT_EQ(runner->Frames(false, 1), (std::vector<Bytes>{{3, 1, 0x55}}));
}

TEST_F(SocketPortTest, ClientReconnectsAfterThePeerCloses) {
    const int port = FreePort();
    SocketPeer listener = SocketPeer::Listen(port);
    ASSERT_EQ(Start("127.0.0.1", port, 0), 1);
    listener.Accept().Close();

    ASSERT_TRUE(owner.WaitFor(1, MK_TEXT));
    EXPECT_EQ(owner.Of(MK_TEXT)[0].GetText(), "DISCONNECT: Notification");
    SocketPeer rtu = listener.Accept();
    ASSERT_TRUE(rtu.Valid()) << "no reconnect";
    // Closed, then connected again: two connection changes.
    EXPECT_TRUE(WaitFor([&] { return runner->connectionChanges >= 2 && Port().IsConnected(); }));
    EXPECT_TRUE(WaitFor([&] { return protocol.linkResets >= 1; }));
    ASSERT_TRUE(rtu.Send(kF1));
    EXPECT_EQ(runner->Frames(true, 1), (std::vector<Bytes>{kF1}));
    ASSERT_EQ(Send(exchanges[0], 0), 1);
    EXPECT_EQ(rtu.Read(3), (Bytes{3, 1, 0x55}));
}

TEST_F(SocketPortTest, ClientOpenFailsWithoutAConnection) {
    const int closedPort = FreePort();
    const int busyPort = FreePort();
    // A listener whose queue is full: further connects get no answer.
    SocketPeer busy = SocketPeer::Listen(busyPort, 0);
    SocketPeer filler = SocketPeer::Connect(busyPort);
    struct Case {
        const char* host;
        int port;
        const char* reason;  // part of the start error
        int minMs;
    };
    settings.SetInt(CString(keys::resp_time), 300);
    for (const Case& c : {Case{"127.0.0.1", closedPort, "refused", 0}, Case{"", closedPort, "no host", 0},
                          Case{"nohost.invalid", closedPort, "nohost.invalid", 0},
                          Case{"127.0.0.1", busyPort, "no connection within 300 ms", 280}}) {
        SCOPED_TRACE(c.host);
        const auto start = Clock::now();
        EXPECT_EQ(Start(c.host, c.port, 0), 0);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_NE(runner->GetStartError().Find(c.reason), -1) << runner->GetStartError().c_str();
        EXPECT_GE(ms, c.minMs);
        EXPECT_LT(ms, 2000);
    }
}

TEST_F(SocketPortTest, ClosingWhileAReconnectWaitsEndsTheWait) {
    settings.SetInt(CString(keys::resp_time), 10000);
    const int port = FreePort();
    SocketPeer listener = SocketPeer::Listen(port, 0);
    ASSERT_EQ(Start("127.0.0.1", port, 0), 1);
    SocketPeer rtu = listener.Accept();
    SocketPeer filler = SocketPeer::Connect(port);  // the queue is full now
    rtu.Close();                                    // the reconnect gets no answer
    ASSERT_TRUE(WaitFor([&] { return Port().IsConnecting(); }));
    EXPECT_EQ(Send(exchanges[0], 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(owner.notified, 0) << "a reconnect under way needs no other";

    const auto start = Clock::now();
    runner->Stop();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 1000);
}

// ---- datagrams -----------------------------------------------------------------------------

TEST_F(SocketPortTest, UdpServerAnswersADatagramToItsSender) {
    SetOption(keys::server_connection_type, 2);  // no TCP listener
    const int port = FreePort();
    ASSERT_EQ(Start(CString(), port, 1), 1);
    EXPECT_FALSE(SocketPeer::Connect(port).Valid());

    SocketPeer master = SocketPeer::Udp(kLoopback, 0);
    ASSERT_TRUE(master.SendTo(Join({kF1, kF2}), kLoopback, port));
    EXPECT_EQ(runner->Frames(true, 2), (std::vector<Bytes>{kF1, kF2}));
    ASSERT_EQ(Send(exchanges[0], 1), 1);
    const auto reply = master.ReceiveFrom();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->first, (Bytes{3, 0x81, 0x55}));
    EXPECT_EQ(reply->second, port);
}

TEST_F(SocketPortTest, UdpClientSendsOnItsSocketOrOnABroadcastSocket) {
    // The RTU on 127.0.0.2 listens on the connection port; the client sends
    // from a port of its own.
    SetOption(keys::connection_type, 2);
    SetOption(keys::server_connection_type, 2);
    const int port = FreePort();
    ASSERT_EQ(Start("127.0.0.2", port, 0), 1) << runner->GetStartError().c_str();
    SocketPeer rtu = SocketPeer::Udp(0x7F000002, port);
    ASSERT_TRUE(rtu.Valid());

    // An exchange with an element for parameter 0 goes out on the client's
    // socket; one without, on a broadcast socket of its own.
    exchanges[0]->GetElementPtr(0)->SetAddl(CQorTypeData(1, 32, TD_UNSIGNED));
    int clientPort = 0;
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Send(exchanges[static_cast<size_t>(i)], 0), 1);
        const auto got = rtu.ReceiveFrom();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first, (Bytes{3, static_cast<BYTE>(i + 1), 0x55}));
        if (i == 0) {
            clientPort = got->second;
            EXPECT_NE(clientPort, port) << "a master binds a port of its own, not the station's";
        } else {
            EXPECT_NE(got->second, clientPort);
        }
    }
    ASSERT_TRUE(rtu.SendTo(kF3, kLoopback, clientPort));
    EXPECT_EQ(runner->Frames(true, 1), (std::vector<Bytes>{kF3}));
}

}  // namespace
