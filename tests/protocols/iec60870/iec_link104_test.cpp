// The IEC 870-5-104 link procedures: sequence numbers, the k and w windows,
// STARTDT, STOPDT and TESTFR, the timers t1, t2 and t3 and the errors that
// close a connection; then a session with a real controlled station
// (lib60870's CS104 server) on TCP loopback, the APDUs built and read by the
// protocol.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "protocols/iec60870/iec_link104.h"
#include "protocols/iec60870/iec_link_ft12.h"
#include "tests/support/iec_line.h"
#include "tests/support/peers.h"
#include "tests/support/socket_peer.h"

namespace {

using namespace kxtest;
using Octs = std::vector<uint8_t>;
using Link = CKTIECDataLink104;

Link::Settings Small() {
    Link::Settings s;
    s.k = 3;
    s.w = 2;
    s.t1Ms = 1000;
    s.t2Ms = 500;
    s.t3Ms = 2000;
    return s;
}

// Sends what the link lets go, as the runner would.
bool SendThrough(Link& link, DWORD control, LONGLONG now) {
    const auto c = link.PrepareSend(control);
    if (!c) return false;
    link.OnSent(*c, now);
    return true;
}

TEST(Iec104LinkTest, UnnumberedFunctionsAreConfirmed) {
    Link link(Small());
    auto r = link.OnReceived(iec::kStartDtAct, 0);
    EXPECT_EQ(r.send, (std::vector<DWORD>{iec::kStartDtCon}));
    EXPECT_TRUE(link.IsStarted());
    r = link.OnReceived(iec::kTestFrAct, 0);
    EXPECT_EQ(r.send, (std::vector<DWORD>{iec::kTestFrCon}));
    // Receptions are acknowledged before data transfer stops.
    link.OnReceived(iec::IControl(0, 0), 0);
    EXPECT_EQ(link.AckBefore(iec::kStopDtAct), iec::SControl(1)) << "before an own STOPDT act too";
    EXPECT_FALSE(link.AckBefore(iec::kTestFrAct));
    r = link.OnReceived(iec::kStopDtAct, 0);
    EXPECT_EQ(r.send, (std::vector<DWORD>{iec::SControl(1), iec::kStopDtCon}));
    EXPECT_FALSE(link.IsStarted());
}

TEST(Iec104LinkTest, ReceptionsAreAcknowledgedAfterWFramesOrT2) {
    Link link(Small());
    EXPECT_TRUE(link.OnReceived(iec::IControl(0, 0), 0).send.empty());
    EXPECT_EQ(link.OnReceived(iec::IControl(1, 0), 10).send, (std::vector<DWORD>{iec::SControl(2)}));
    EXPECT_EQ(link.AckSent(), 2);
    link.OnReceived(iec::IControl(2, 0), 100);
    EXPECT_TRUE(link.OnTick(599).send.empty());
    EXPECT_EQ(link.OnTick(600).send, (std::vector<DWORD>{iec::SControl(3)}));
    EXPECT_TRUE(link.OnTick(700).send.empty()) << "once";
}

TEST(Iec104LinkTest, KWindowHoldsOwnIFramesUntilTheyAreAcknowledged) {
    Link link(Small());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(SendThrough(link, 0, 0)) << i;
    EXPECT_FALSE(link.PrepareSend(0)) << "k = 3 outstanding";
    EXPECT_TRUE(link.PrepareSend(iec::SControl(0))) << "acknowledgements still go";
    link.OnReceived(iec::SControl(2), 0);
    EXPECT_EQ(link.Outstanding(), 1);
    const auto next = link.PrepareSend(0);
    ASSERT_TRUE(next);
    EXPECT_EQ(iec::SendSequence(*next), 3);
}

TEST(Iec104LinkTest, SequenceErrorsCloseTheConnection) {
    Link link(Small());
    SendThrough(link, 0, 0);
    // N(R) acknowledging a frame never sent.
    auto r = link.OnReceived(iec::SControl(5), 0);
    EXPECT_EQ(r.disconnect, "DISCONNECT Sequence Error");
    EXPECT_EQ(link.SendState(), 0);
    // N(S) out of sequence.
    link.OnReceived(iec::IControl(0, 0), 0);
    r = link.OnReceived(iec::IControl(2, 0), 0);
    EXPECT_EQ(r.disconnect, "DISCONNECT Sequence Error");
    EXPECT_EQ(link.ReceiveState(), 0);
}

TEST(Iec104LinkTest, SequenceNumbersWrapAt32768) {
    Link::Settings s = Small();
    s.k = 32767;
    s.w = 40000;
    Link link(s);
    for (int i = 0; i < 32767; ++i) {
        link.OnReceived(iec::IControl(i, 0), 0);
        if (i % 1000 == 0) link.OnSent(iec::SControl(link.ReceiveState()), 0);
    }
    EXPECT_EQ(link.ReceiveState(), 32767);
    link.OnReceived(iec::IControl(32767, 0), 0);
    EXPECT_EQ(link.ReceiveState(), 0);
    EXPECT_TRUE(link.OnReceived(iec::IControl(0, 0), 0).disconnect.IsEmpty());
}

TEST(Iec104LinkTest, T1ClosesTheConnectionT3TestsIt) {
    Link link(Small());
    SendThrough(link, 0, 0);
    EXPECT_TRUE(link.OnTick(999).disconnect.IsEmpty());
    link.OnReceived(iec::SControl(1), 500);  // acknowledged: t1 stops
    EXPECT_TRUE(link.OnTick(1500).disconnect.IsEmpty());
    SendThrough(link, 0, 2000);
    EXPECT_EQ(link.OnTick(3000).disconnect, "DISCONNECT Send Timeout (T1)");

    Link idle(Small());
    idle.OnReceived(iec::SControl(0), 0);
    EXPECT_TRUE(idle.OnTick(1999).send.empty());
    const auto r = idle.OnTick(2000);
    ASSERT_EQ(r.send, (std::vector<DWORD>{iec::kTestFrAct}));
    idle.OnSent(iec::kTestFrAct, 2000);
    EXPECT_EQ(idle.OnTick(3000).disconnect, "DISCONNECT No Unnumbered Frame CON");

    Link confirmed(Small());
    confirmed.OnSent(iec::kTestFrAct, 0);
    confirmed.OnReceived(iec::kTestFrCon, 100);
    EXPECT_TRUE(confirmed.OnTick(1500).disconnect.IsEmpty());
}

// ---- a session with lib60870's CS104 server ----------------------------------------------------

// The server's port is fixed: one test at a time holds it.
class PortLock {
public:
    PortLock() : m_fd(open("/tmp/kx-iec104-2404.lock", O_CREAT | O_RDWR, 0600)) {
        if (m_fd >= 0) flock(m_fd, LOCK_EX);
    }
    ~PortLock() {
        if (m_fd >= 0) close(m_fd);
    }

private:
    int m_fd;
};

LONGLONG NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The controlling station's end of a connection: APDUs built by the
// protocol from exchanges, read back by it, the link deciding.
struct Session {
    IecLine line{CProtocolAsynchIEC_104::kProtocolId};
    Link link;
    SocketPeer socket{-1};
    Octs pending;
    std::vector<IecFrame> received;
    std::vector<DWORD> sent;
    CString closed;

    explicit Session(const Link::Settings& s) : link(s) {}

    bool Connect() {
        for (int i = 0; i < 50; ++i) {
            socket = SocketPeer::Connect(2404);
            if (socket.Readable(0) || socket.LocalPort() > 0) {
                link.Reset();
                closed.Empty();
                pending.clear();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    bool Send(DWORD control, const char* exchangeName = nullptr) {
        if (const auto ack = link.AckBefore(control)) Send(*ack);
        const auto c = link.PrepareSend(control);
        if (!c) return false;
        CKTExchangeIEC104 u(0x68, *c, 0, 0);
        CKTExchangeIEC104* e = &u;
        if (exchangeName) {
            e = dynamic_cast<CKTExchangeIEC104*>(line.Find(exchangeName));
            e->SetCommonAddress(1);
            e->SetDL104Control(*c);
        }
        int index = 0;
        CQorBitArray buffer;
        if (line.p().EncodeExchange(buffer, *e, index, line.components, {}, 0) != 0) return false;
        const BYTE* data = buffer.GetData();
        if (!socket.Send(Octs(data, data + buffer.GetByteCount()))) return false;
        link.OnSent(*c, NowMs());
        sent.push_back(*c);
        return true;
    }
    void Act(const Link::Reaction& r) {
        for (DWORD c : r.send) Send(c);
        if (!r.disconnect.IsEmpty()) closed = r.disconnect;
    }
    // Reads and answers for ms, or until `until` holds.
    template <class Pred>
    bool Pump(int ms, Pred until) {
        const LONGLONG end = NowMs() + ms;
        while (NowMs() < end && closed.IsEmpty()) {
            if (socket.Readable(20)) {
                const Octs got = socket.Read(1, 10);
                if (got.empty()) return false;
                pending.insert(pending.end(), got.begin(), got.end());
                for (;;) {
                    const auto size = iec::ApduOctets(pending);
                    if (!size || pending.size() < static_cast<size_t>(*size)) break;
                    const Octs apdu(pending.begin(), pending.begin() + *size);
                    pending.erase(pending.begin(), pending.begin() + *size);
                    auto frames = line.Read(apdu, 1);
                    const DWORD control =
                        dynamic_cast<CProtocolAsynchIEC_104&>(line.p()).ControlField(frames[0].message);
                    received.push_back(std::move(frames[0]));
                    Act(link.OnReceived(control, NowMs()));
                }
            }
            Act(link.OnTick(NowMs()));
            if (until()) return true;
        }
        return until();
    }
    size_t Count(int typeId, int cause) {
        auto& p = dynamic_cast<CProtocolAsynchIEC_104&>(line.p());
        size_t n = 0;
        for (const IecFrame& f : received)
            if (p.HasAsdu(f.message) && p.AsduTypeId(f.message) == typeId &&
                (p.CauseOfTransmission(f.message) & 0x3F) == cause)
                ++n;
        return n;
    }
    bool Got(DWORD control) {
        auto& p = dynamic_cast<CProtocolAsynchIEC_104&>(line.p());
        for (const IecFrame& f : received)
            if (p.ControlField(f.message) == control) return true;
        return false;
    }
};

TEST(Iec104PeerTest, SessionWithTheCs104Server) {
    std::string why;
    const auto server = PeerProgram("cs104_server", &why);
    if (!server) GTEST_SKIP() << why;
    PortLock lock;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(server->c_str(), server->c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGCONT);
            kill(pid, SIGINT);
            int status = 0;
            for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    } stop{pid};
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    Link::Settings s;
    s.w = 2;
    s.t1Ms = 1500;
    s.t3Ms = 700;
    Session session(s);
    ASSERT_TRUE(session.line.loaded);
    ASSERT_TRUE(session.Connect());

    // STARTDT on connect.
    ASSERT_TRUE(session.Send(iec::kStartDtAct));
    ASSERT_TRUE(session.Pump(3000, [&] { return session.Got(iec::kStartDtCon); }));

    // General interrogation: confirmed, answered and terminated; the
    // server's I-format APDUs acknowledged every second one.
    ASSERT_TRUE(session.Send(0, "General Interrogation"));
    ASSERT_TRUE(session.Pump(5000, [&] { return session.Count(100, 10) == 1; })) << session.closed.c_str();
    EXPECT_EQ(session.Count(100, 7), 1u);
    EXPECT_EQ(session.link.Outstanding(), 0) << "the server acknowledged our activation";
    EXPECT_LE(session.link.Unacknowledged(), 1);
    size_t acks = 0;
    for (DWORD c : session.sent) acks += iec::FormatOf(c) == iec::ApciFormat::S ? 1 : 0;
    EXPECT_GE(acks, 1u);

    // Idle beyond t3: TESTFR act, confirmed.
    session.received.clear();
    ASSERT_TRUE(session.Pump(3000, [&] { return session.Got(iec::kTestFrCon); })) << session.closed.c_str();

    // STOPDT, confirmed.
    ASSERT_TRUE(session.Send(iec::kStopDtAct));
    ASSERT_TRUE(session.Pump(3000, [&] { return session.Got(iec::kStopDtCon); }));

    // A stopped server confirms nothing: t1 closes the connection, and a
    // new one starts again.
    kill(pid, SIGSTOP);
    ASSERT_TRUE(session.Send(iec::kTestFrAct));
    session.Pump(4000, [&] { return !session.closed.IsEmpty(); });
    EXPECT_EQ(session.closed, "DISCONNECT No Unnumbered Frame CON");
    kill(pid, SIGCONT);
    session.socket = SocketPeer(-1);
    ASSERT_TRUE(session.Connect());
    session.received.clear();
    ASSERT_TRUE(session.Send(iec::kStartDtAct));
    ASSERT_TRUE(session.Pump(3000, [&] { return session.Got(iec::kStartDtCon); }));
}

}  // namespace

namespace {

// The controlled station's end: a listening socket, the link with
// startRequired, and answers to the requests of the controlling station.
TEST(Iec104PeerTest, SimpleClientAgainstTheControlledStation) {
    std::string why;
    const auto client = PeerProgram("simple_client", &why);
    if (!client) GTEST_SKIP() << why;
    SocketPeer listener = SocketPeer::Listen(0);
    const int port = listener.LocalPort();
    ASSERT_GT(port, 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string portText = std::to_string(port);
        execl(client->c_str(), client->c_str(), "127.0.0.1", portText.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGINT);
            int status = 0;
            for (int i = 0; i < 40 && waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    } stop{pid};

    Link::Settings s;
    s.startRequired = true;
    s.w = 2;
    Session station(s);
    ASSERT_TRUE(station.line.loaded);
    station.socket = listener.Accept(5000);
    station.link.Reset();
    auto& p = dynamic_cast<CProtocolAsynchIEC_104&>(station.line.p());
    // An I-format APDU of the controlling station names the exchange the
    // answers are built from.
    size_t answered = 0;
    auto answer = [&] {
        for (; answered < station.received.size(); ++answered) {
            const CKTMessage& m = station.received[answered].message;
            if (!p.HasAsdu(m) || (p.CauseOfTransmission(m) & 0x3F) != 6) continue;
            auto* e = dynamic_cast<CKTExchangeIEC104*>(station.received[answered].exchange);
            if (!e) continue;
            CKTExchangeIEC104 reply(*e);
            reply.ObjectValues() = e->ReceivedObjectValues();
            reply.ObjectAddresses() = e->ReceivedObjectAddresses();
            reply.SetAPVSQ(static_cast<BYTE>(reply.ObjectValues().size()));
            for (int cause : {7, 10}) {
                if (cause == 10 && e->GetAPType() != 100) break;
                reply.SetCause(cause);
                const auto c = station.link.PrepareSend(0);
                if (!c) return;
                reply.SetDL104Control(*c);
                int index = 0;
                CQorBitArray buffer;
                ASSERT_EQ(p.EncodeExchange(buffer, reply, index, station.line.components, {}, 1), 0);
                ASSERT_TRUE(station.socket.Send(Octs(buffer.GetData(), buffer.GetData() + buffer.GetByteCount())));
                station.link.OnSent(*c, NowMs());
                station.sent.push_back(*c);
            }
        }
    };
    // STARTDT from the client, then its interrogation and test command.
    ASSERT_TRUE(station.Pump(9000,
                             [&] {
                                 answer();
                                 return station.Count(100, 6) >= 1 && station.Count(107, 6) >= 1;
                             }))
        << station.closed.c_str() << " sent " << station.sent.size() << ": " << [&] {
               std::string t;
               for (const IecFrame& f : station.received) {
                   CString c;
                   p.FormatField(c, f.message, 2, 0, station.line.components);
                   t += std::string(c.c_str()) +
                        (p.HasAsdu(f.message) ? " type " + std::to_string(p.AsduTypeId(f.message)) + " cot " +
                                                    std::to_string(p.CauseOfTransmission(f.message))
                                              : "") +
                        "; ";
               }
               return t;
           }();
    EXPECT_TRUE(station.Got(iec::kStartDtAct));
    EXPECT_TRUE(station.link.IsStarted());
    // Our confirmations and answers went out and were acknowledged.
    station.Pump(3000, [&] {
        answer();
        return station.link.Outstanding() == 0 && station.sent.size() >= 3;
    });
    EXPECT_EQ(station.link.Outstanding(), 0);
    EXPECT_TRUE(station.closed.IsEmpty()) << station.closed.c_str();
}

}  // namespace

namespace {

TEST(Iec104LinkTest, ForcedErrorsBendTheProcedures) {
    Link::Settings s = Small();
    s.forceError = 2;
    Link repeat(s);
    SendThrough(repeat, 0, 0);
    EXPECT_EQ(repeat.SendState(), 0) << "V(S) not advanced: N(S) repeats";
    s.forceError = 8;
    Link uncounted(s);
    uncounted.OnReceived(iec::IControl(0, 0), 0);
    EXPECT_EQ(uncounted.ReceiveState(), 0);
    s.forceError = 16;
    Link silent(s);
    silent.OnReceived(iec::IControl(0, 0), 0);
    EXPECT_TRUE(silent.OnReceived(iec::IControl(1, 0), 0).send.empty()) << "no S-format after w";
    for (DWORD c : silent.OnTick(5000).send) EXPECT_NE(iec::FormatOf(c), iec::ApciFormat::S) << "nor after t2";
    s.forceError = 32;
    Link unconfirmed(s);
    EXPECT_TRUE(unconfirmed.OnReceived(iec::kTestFrAct, 0).send.empty());

    CKTIECDataLink::Settings f;
    f.forceError = 64;
    CKTIECDataLink noAck(f);
    EXPECT_EQ(noAck.OnPrimary(0x40), CKTIECDataLink::Answer::Ack);
    EXPECT_EQ(noAck.OnPrimary(0x73), CKTIECDataLink::Answer::None) << "user data confirm left without ACK";
}

}  // namespace

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "protocols/iec60870/iec_runners.h"
#include "tests/support/line_test_protocol.h"

namespace {

// lib60870's CS104 server, started for one test on port 2404, with a line
// of the 104 protocol, its installed exchanges and what its runners deliver.
class Cs104ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        const auto server = PeerProgram("cs104_server", &why);
        if (!server) GTEST_SKIP() << why;
        lock = std::make_unique<PortLock>();
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(server->c_str(), server->c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The server listens once it has started: on a loaded machine that
        // takes longer than any fixed pause.
        bool listening = false;
        for (int i = 0; i < 100 && !listening; ++i) {
            listening = SocketPeer::Connect(2404).Valid();
            if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(listening) << "cs104_server is not listening on port 2404";
        ASSERT_TRUE(line.loaded);
        // Answers come within milliseconds; the bound only has to outlast a
        // busy machine.
        settings = Settings();
    }
    void TearDown() override {
        if (pid <= 0) return;
        kill(pid, SIGINT);
        int status = 0;
        for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }

    RunnerArgs Args() {
        return RunnerArgs{&line.components, &line.exchanges, &exchangeLock,  &stats,
                          &settings,        &line.options,   &line.pointInfo};
    }
    CKTExchangeIEC104* Exchange(const char* name) {
        auto* e = dynamic_cast<CKTExchangeIEC104*>(line.Find(name));
        if (e) e->SetCommonAddress(1);
        return e;
    }
    CProtocolAsynchIEC_104& p() { return dynamic_cast<CProtocolAsynchIEC_104&>(line.p()); }
    // A frame from the server of the type id with the cause (without the P/N and test bits).
    bool IsAnswer(const CKTMessage& m, int type, int cause) {
        return m.GetKind() == MK_FRAME && m.GetChannel() == 1 && p().HasAsdu(m) && p().AsduTypeId(m) == type &&
               (p().CauseOfTransmission(m) & 0x3F) == cause;
    }
    size_t Count(int type, int cause) {
        size_t n = 0;
        for (const CKTMessage& m : owner.Of(MK_FRAME)) n += IsAnswer(m, type, cause) ? 1 : 0;
        return n;
    }
    // Waits until n answers of the type id with the cause arrived.
    bool WaitForAnswers(int type, int cause, size_t n, int ms) {
        // (The predicate runs under the owner's lock: it reads what it is given.)
        return owner.WaitUntil(
            [&](const auto& got) {
                size_t seen = 0;
                for (const auto& d : got) seen += IsAnswer(*d.message, type, cause) ? 1 : 0;
                return seen >= n;
            },
            ms);
    }
    void ExpectNoNotice() {
        for (const CKTMessage& m : owner.Of(MK_TEXT)) ADD_FAILURE() << m.GetText().c_str();
    }

    // The document's response time, which the line tracking of the
    // protocol reads as well as the runner.
    static CKTDict Settings() {
        CKTDict d;
        d.SetInt(CString(keys::resp_time), 5000);
        return d;
    }

    pid_t pid = 0;
    std::unique_ptr<PortLock> lock;
    IecLine line{CProtocolAsynchIEC_104::kProtocolId, Settings()};
    CQorCriticalSection exchangeLock;
    LineStatistics stats;
    CKTDict settings;
    FakeOwner owner;
};

// Kestrix's master simulation against the CS104 server through its socket
// port: data transfer started before the first interrogation, every
// interrogation confirmed and terminated, the server's APDUs acknowledged.
TEST_F(Cs104ServerTest, MasterSimulationPollsTheServer) {
    auto* gi = Exchange("General Interrogation");
    ASSERT_NE(gi, nullptr);
    gi->SetPeriod(700);
    gi->SetTransmit(TRUE);
    std::unique_ptr<CKTMasterSim> master = line.p().CreateMasterSim(Args());
    ASSERT_NE(dynamic_cast<CKTMasterSimIEC104*>(master.get()), nullptr);
    master->SetOwner(&owner);
    ASSERT_EQ(master->StartSimulation(1, "127.0.0.1", 2404), 1) << master->GetStartError().c_str();
    EXPECT_TRUE(WaitForAnswers(100, 10, 2, 10000))
        << "confirmations " << Count(100, 7) << ", terminations " << Count(100, 10);
    master->Stop();
    EXPECT_GE(Count(100, 7), 2u);
    ExpectNoNotice();
}

// The transmit runner sends its exchange once: it waits for STARTDT con
// instead of being dropped, is confirmed and terminated, and the run asks
// to stop.
TEST_F(Cs104ServerTest, TransmitRunnerSendsOnceAfterStartDt) {
    auto* gi = Exchange("General Interrogation");
    ASSERT_NE(gi, nullptr);
    std::unique_ptr<CKTMasterSend> send = line.p().CreateMasterSend(Args());
    ASSERT_NE(dynamic_cast<CKTMasterSendIEC104*>(send.get()), nullptr);
    send->SetOwner(&owner);
    ASSERT_EQ(send->StartSend(1, "127.0.0.1", 2404, gi, 1), 1) << send->GetStartError().c_str();
    EXPECT_TRUE(WaitForAnswers(100, 10, 1, 5000))
        << "confirmations " << Count(100, 7) << ", terminations " << Count(100, 10);
    for (int i = 0; i < 50 && owner.stopRequests == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(owner.stopRequests, 1);
    send->Stop();
    // Once: one interrogation, one confirmation.
    EXPECT_EQ(Count(100, 7), 1u);
    ExpectNoNotice();
}

// The control runner sends the clock synchronization it is given on a
// fresh connection, and the server confirms it.
TEST_F(Cs104ServerTest, ControlRunnerSendsItsControl) {
    auto* sync = Exchange("Clock Synchronization");
    ASSERT_NE(sync, nullptr);
    std::unique_ptr<CKTMasterControl> control = line.p().CreateMasterControl(Args());
    ASSERT_NE(dynamic_cast<CKTMasterControlIEC104*>(control.get()), nullptr);
    control->SetOwner(&owner);
    ASSERT_EQ(control->StartSimulation(1, "127.0.0.1", 2404), 1) << control->GetStartError().c_str();
    control->ExecuteControl(sync, 5000);
    EXPECT_TRUE(WaitForAnswers(103, 7, 1, 5000));
    control->Stop();
    ExpectNoNotice();
}

// A single command selected, then executed, through the control runner: the
// server confirms both at its command address (an unknown address would be
// answered with cause 47), neither negatively.
TEST_F(Cs104ServerTest, ControlRunnerSelectsThenExecutesASingleCommand) {
    auto* select = Exchange("Single Command Select");
    auto* execute = Exchange("Single Command Execute");
    ASSERT_NE(select, nullptr);
    ASSERT_NE(execute, nullptr);
    for (auto* e : {select, execute}) {
        ASSERT_FALSE(e->ObjectAddresses().empty());
        e->ObjectAddresses()[0] = 5000;
    }
    std::unique_ptr<CKTMasterControl> control = line.p().CreateMasterControl(Args());
    control->SetOwner(&owner);
    ASSERT_EQ(control->StartSimulation(1, "127.0.0.1", 2404), 1) << control->GetStartError().c_str();
    control->ExecuteControl(select, 5000);
    EXPECT_TRUE(WaitForAnswers(45, 7, 1, 5000)) << "unknown address " << Count(45, 47);
    control->ExecuteControl(execute, 5000);
    EXPECT_TRUE(WaitForAnswers(45, 7, 2, 5000)) << "unknown address " << Count(45, 47);
    control->Stop();
    for (const CKTMessage& m : owner.Of(MK_FRAME))
        if (IsAnswer(m, 45, 7)) {
            EXPECT_EQ(p().CauseOfTransmission(m) & 0x40, 0) << "negative confirmation";
        }
    ExpectNoNotice();
}

// An exchange made of a LINK element to the select, carrying the objects
// of its own: the copy that goes out takes every object of the linking
// exchange (the server confirms it at IOA 5000, where the select's own
// address would be refused), keeps the select bit, and gets the link's
// sequence numbers each time (the second one would otherwise repeat N(S)).
TEST_F(Cs104ServerTest, LinkedExchangeGoesOutWithTheObjectsOfItsSource) {
    auto* select = Exchange("Single Command Select");
    auto* execute = Exchange("Single Command Execute");
    ASSERT_NE(select, nullptr);
    ASSERT_NE(execute, nullptr);
    select->ObjectAddresses()[0] = 1;
    auto chain = std::make_unique<CKTExchangeIEC104>(*execute);
    chain->SetName("Select At 5000");
    chain->ObjectAddresses()[0] = 5000;
    chain->GetElements().clear();
    CKTExchangeElement link;
    link.SetFlags(DIRC_TO_RTU);
    link.SetType(ET_LINK);
    link.SetLink("Single Command Select");
    link.SetLinkPtr(select);
    chain->AddElement(link);
    line.exchanges.push_back(chain.get());
    std::unique_ptr<CKTMasterControl> control = line.p().CreateMasterControl(Args());
    control->SetOwner(&owner);
    ASSERT_EQ(control->StartSimulation(1, "127.0.0.1", 2404), 1) << control->GetStartError().c_str();
    control->ExecuteControl(chain.get(), 5000);
    EXPECT_TRUE(WaitForAnswers(45, 7, 1, 5000)) << "unknown address " << Count(45, 47);
    control->ExecuteControl(chain.get(), 5000);
    EXPECT_TRUE(WaitForAnswers(45, 7, 2, 5000)) << "unknown address " << Count(45, 47);
    control->Stop();
    line.exchanges.pop_back();
    EXPECT_EQ(Count(45, 47), 0u);
    EXPECT_EQ(Count(45, 10), 0u) << "a select is not terminated";
    ExpectNoNotice();
}

// The master simulation sends nothing else while an interrogation runs. A
// station interrogation, which the server answers with its points over
// several hundred milliseconds, ends only at its termination; a group
// interrogation, which the server refuses with a negative confirmation,
// ends at that confirmation, so the run goes on long before the response
// time (5 s) would have ended it.
TEST_F(Cs104ServerTest, InterrogationHoldsTheMasterUntilItEnds) {
    auto* gi = Exchange("General Interrogation");
    auto* sync = Exchange("Clock Synchronization");
    ASSERT_NE(gi, nullptr);
    ASSERT_NE(sync, nullptr);
    ASSERT_FALSE(gi->ObjectValues().empty());
    struct Case {
        int qoi;
        bool refused;
    };
    for (const Case c : {Case{20, false}, Case{21, true}}) {
        SCOPED_TRACE(c.qoi);
        owner.Clear();
        gi->ObjectValues()[0].SetAttribute2(c.qoi);
        for (auto* e : {gi, sync}) {
            e->SetPeriod(300);
            e->SetTransmit(TRUE);
        }
        std::unique_ptr<CKTMasterSim> master = line.p().CreateMasterSim(Args());
        master->SetOwner(&owner);
        ASSERT_EQ(master->StartSimulation(1, "127.0.0.1", 2404), 1) << master->GetStartError().c_str();
        auto ended = [&](const CKTMessage& m) {
            return IsAnswer(m, 100, 10) || (IsAnswer(m, 100, 7) && (p().CauseOfTransmission(m) & 0x40));
        };
        // Three interrogations ended, each followed by a clock synchronization.
        EXPECT_TRUE(owner.WaitUntil(
            [&](const auto& got) {
                size_t n = 0;
                for (const auto& d : got) n += ended(*d.message) ? 1 : 0;
                return n >= 3;
            },
            4000))
            << "terminations " << Count(100, 10) << ", confirmations " << Count(100, 7);
        master->Stop();
        bool running = false;
        size_t endings = 0, syncs = 0, points = 0;
        for (const CKTMessage& m : owner.Of(MK_FRAME)) {
            if (m.GetChannel() == 0 && p().HasAsdu(m)) {
                const int type = p().AsduTypeId(m);
                EXPECT_FALSE(running) << "type " << type << " went out while the interrogation ran";
                running = type == 100;
                syncs += type == 103 ? 1 : 0;
            } else if (ended(m)) {
                running = false;
                ++endings;
            } else if (m.GetChannel() == 1 && p().HasAsdu(m) && (p().CauseOfTransmission(m) & 0x3F) == 20) {
                EXPECT_TRUE(running) << "a point after the interrogation ended";
                ++points;
            }
        }
        EXPECT_GE(endings, 3u);
        EXPECT_GE(syncs, 2u);
        EXPECT_EQ(points > 0, !c.refused);
        EXPECT_EQ(Count(100, 10) > 0, !c.refused);
        ExpectNoNotice();
    }
}

// The station goes away and comes back: the master connects again and
// starts data transfer as soon as the station listens, not when its next
// exchange falls due (here a minute away).
TEST_F(Cs104ServerTest, MasterStartsDataTransferAsSoonAsTheStationIsBack) {
    auto* gi = Exchange("General Interrogation");
    ASSERT_NE(gi, nullptr);
    gi->SetPeriod(60000);
    gi->SetTransmit(TRUE);
    std::unique_ptr<CKTMasterSim> master = line.p().CreateMasterSim(Args());
    master->SetOwner(&owner);
    ASSERT_EQ(master->StartSimulation(1, "127.0.0.1", 2404), 1) << master->GetStartError().c_str();
    auto confirmations = [&] {
        size_t n = 0;
        for (const CKTMessage& m : owner.Of(MK_FRAME))
            n += m.GetChannel() == 1 && p().ControlField(m) == iec::kStartDtCon ? 1 : 0;
        return n;
    };
    auto waitForConfirmations = [&](size_t n, int ms) {
        const LONGLONG end = NowMs() + ms;
        while (confirmations() < n && NowMs() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return confirmations() >= n;
    };
    EXPECT_TRUE(waitForConfirmations(1, 2000)) << "data transfer started on connect";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The station is gone for three seconds.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const size_t before = confirmations();
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(PeerProgram("cs104_server")->c_str(), "cs104_server", static_cast<char*>(nullptr));
            _exit(127);
        }
        EXPECT_TRUE(waitForConfirmations(before + 1, 2500)) << "no STARTDT soon after the station came back";
    }
    master->Stop();
}

// A station that stays silent: the master tests the connection after t3,
// from the moment it opened, with no data transfer confirmed.
TEST(Iec104MasterIdleTest, TestsASilentConnectionAfterT3) {
    SocketPeer listener = SocketPeer::Listen(0);
    const int port = listener.LocalPort();
    ASSERT_GT(port, 0);
    CKTDict document;
    document.SetInt(CString("idle_to"), 2);
    document.SetInt(CString("send_to"), 30);
    IecLine line{CProtocolAsynchIEC_104::kProtocolId, document};
    ASSERT_TRUE(line.loaded);
    CQorCriticalSection exchangeLock;
    LineStatistics stats;
    CKTDict settings;
    FakeOwner owner;
    std::unique_ptr<CKTMasterSim> master = line.p().CreateMasterSim(RunnerArgs{
        &line.components, &line.exchanges, &exchangeLock, &stats, &settings, &line.options, &line.pointInfo});
    master->SetOwner(&owner);
    std::thread start([&] { master->StartSimulation(1, "127.0.0.1", port); });
    SocketPeer station = listener.Accept(5000);
    start.join();
    ASSERT_TRUE(station.Valid());
    const LONGLONG opened = NowMs();
    EXPECT_EQ(station.Read(6, 1000), (Octs{0x68, 0x04, 0x07, 0x00, 0x00, 0x00})) << "STARTDT act at once";
    const Octs testfr = station.Read(6, 4000);
    const LONGLONG tested = NowMs() - opened;
    EXPECT_EQ(testfr, (Octs{0x68, 0x04, 0x43, 0x00, 0x00, 0x00})) << "TESTFR act after t3";
    EXPECT_GE(tested, 1500);
    master->Stop();
}

}  // namespace

#include <cstdio>
#include <sstream>

namespace {

// Kestrix's controlled station on port 2404 against a CS104 controlling
// station linked to lib60870 (kx_iec104_master_peer), which prints every
// ASDU it receives: "asdu <type> <cause> <negative> <common address> <ioa>...".
class Iec104RtuTest : public ::testing::Test {
protected:
    struct Asdu {
        int type = 0, cause = 0, negative = 0, commonAddress = 0;
        std::vector<int> ioas;
    };

    void SetUp() override {
#ifndef KX_IEC104_MASTER_PEER
        GTEST_SKIP() << "the CS104 master peer was not built (configure with -DKX_PEERS_DIR)";
#endif
        ASSERT_TRUE(line.loaded);
        // The station's points: a single point in group 1, a double point in
        // the station interrogation only, a counter in the counter
        // interrogation, a float measurement sent on its period.
        for (CKTExchange* e : line.exchanges)
            if (auto* i = dynamic_cast<CKTExchangeIEC104*>(e)) i->SetAPInterrogation(0);
        Point(1, 101, 21);
        Point(3, 102, 1);
        Point(15, 201, 37);
        auto* measured = Point(13, 103, 0);
        ASSERT_NE(measured, nullptr);
        measured->SetTransmit(TRUE);
        measured->SetPeriod(700);
        for (const char* name :
             {"Single Command Select", "Single Command Execute", "Double Command Select", "Double Command Execute"}) {
            auto* e = dynamic_cast<CKTExchangeIEC104*>(line.Find(name));
            ASSERT_NE(e, nullptr) << name;
            e->ObjectAddresses()[0] = 5000;
        }
    }
    CKTExchangeIEC104* Point(int type, LONG ioa, int interrogation) {
        for (CKTExchange* e : line.exchanges) {
            auto* i = dynamic_cast<CKTExchangeIEC104*>(e);
            if (!i || i->GetAPType() != type || i->ObjectAddresses().empty()) continue;
            i->ObjectAddresses()[0] = ioa;
            i->SetAPInterrogation(interrogation);
            return i;
        }
        ADD_FAILURE() << "no exchange of type " << type;
        return nullptr;
    }
    RunnerArgs Args() {
        return RunnerArgs{&line.components, &line.exchanges, &exchangeLock,  &stats,
                          &settings,        &line.options,   &line.pointInfo};
    }
    // Runs the peer to its end; its ASDUs in arrival order.
    std::vector<Asdu> RunPeer(std::string* output, const std::string& options = "3") {
#ifdef KX_IEC104_MASTER_PEER
        const std::string command = std::string(KX_IEC104_MASTER_PEER) + " 127.0.0.1 2404 " + options;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return {};
        char text[512];
        std::vector<Asdu> got;
        while (std::fgets(text, sizeof text, pipe)) {
            *output += text;
            std::istringstream in(text);
            std::string word;
            Asdu a;
            if (!(in >> word) || word != "asdu" || !(in >> a.type >> a.cause >> a.negative >> a.commonAddress))
                continue;
            for (int ioa; in >> ioa;) a.ioas.push_back(ioa);
            got.push_back(a);
        }
        pclose(pipe);
        return got;
#else
        return {};
#endif
    }

    PortLock lock;
    IecLine line{CProtocolAsynchIEC_104::kProtocolId};
    CQorCriticalSection exchangeLock;
    LineStatistics stats;
    CKTDict settings;
    FakeOwner owner;
};

TEST_F(Iec104RtuTest, AnswersTheControllingStation) {
    std::unique_ptr<CKTRTUSim> rtu = line.p().CreateRtuSim(Args());
    ASSERT_NE(dynamic_cast<CKTRTUSimIEC104*>(rtu.get()), nullptr);
    rtu->SetOwner(&owner);
    ASSERT_EQ(rtu->StartSimulation(1, "127.0.0.1", 2404), 1) << rtu->GetStartError().c_str();
    std::string output;
    const std::vector<Asdu> got = RunPeer(&output);
    rtu->Stop();
    auto find = [&](int type, int cause, size_t from = 0) -> size_t {
        for (size_t i = from; i < got.size(); ++i)
            if (got[i].type == type && got[i].cause == cause) return i;
        return got.size();
    };
    auto count = [&](int type, int cause) {
        return std::count_if(got.begin(), got.end(), [&](const Asdu& a) { return a.type == type && a.cause == cause; });
    };
    // The station interrogation: confirmed, the station's points with cause
    // 20, terminated; the group 1 interrogation: only the group's point.
    const size_t con = find(100, 7);
    const size_t single = find(1, 20, con);
    const size_t doubled = find(3, 20, con);
    const size_t term = find(100, 10, con);
    ASSERT_LT(term, got.size()) << output;
    EXPECT_LT(single, term) << output;
    EXPECT_LT(doubled, term) << output;
    ASSERT_FALSE(got[single].ioas.empty());
    EXPECT_EQ(got[single].ioas[0], 101);
    EXPECT_EQ(got[single].commonAddress, 1);
    EXPECT_EQ(count(100, 7), 2) << output;
    EXPECT_EQ(count(100, 10), 2) << output;
    EXPECT_EQ(count(1, 21), 1) << output;
    EXPECT_EQ(count(3, 21), 0) << output;
    EXPECT_EQ(count(13, 20) + count(13, 21), 0) << "not in an interrogation\n" << output;
    // The counter interrogation: the counter under cause 37, between the
    // confirmation and the termination.
    const size_t ccon = find(101, 7);
    const size_t counter = find(15, 37, ccon);
    EXPECT_LT(counter, find(101, 10, ccon)) << output;
    EXPECT_EQ(count(15, 20), 0) << output;
    // Clock synchronization confirmed; commands: select and execute
    // confirmed, the execute terminated.
    EXPECT_EQ(count(103, 7), 1) << output;
    for (int type : {45, 46}) {
        EXPECT_EQ(count(type, 7), 2) << type << "\n" << output;
        EXPECT_EQ(count(type, 10), 1) << type << "\n" << output;
    }
    // Spontaneous data on its period.
    EXPECT_GE(count(13, 3), 3) << output;
    for (const Asdu& a : got)
        if (a.type == 13) {
            EXPECT_EQ(a.commonAddress, 1) << "the station's common address";
        }
    for (const Asdu& a : got) EXPECT_EQ(a.negative, 0) << a.type << " " << a.cause;
    // The connection held until the peer closed it.
    ASSERT_NE(output.find("done"), std::string::npos) << output;
    EXPECT_EQ(output.find("closed"), output.find("closed", output.find("done"))) << output;
}

// Requests the station answers on its own, as lib60870's controlling
// station reads the answers: a read with the point's value, the test
// command mirrored, and negative confirmations that say what is unknown.
TEST_F(Iec104RtuTest, AnswersWhatNoExchangeDescribes) {
    // The station's exchanges all name common address 1.
    for (CKTExchange* e : line.exchanges)
        if (auto* i = dynamic_cast<CKTExchangeIEC104*>(e)) i->SetCommonAddress(1);
    std::unique_ptr<CKTRTUSim> rtu = line.p().CreateRtuSim(Args());
    rtu->SetOwner(&owner);
    ASSERT_EQ(rtu->StartSimulation(1, "127.0.0.1", 2404), 1) << rtu->GetStartError().c_str();
    std::string output;
    const std::vector<Asdu> got = RunPeer(&output, "2 --requests");
    rtu->Stop();
    auto answered = [&](int type, int cause, int negative, int commonAddress, int ioa) {
        for (const Asdu& a : got)
            if (a.type == type && a.cause == cause && a.negative == negative && a.commonAddress == commonAddress &&
                a.ioas == std::vector<int>{ioa})
                return true;
        return false;
    };
    EXPECT_TRUE(answered(1, 5, 0, 1, 101)) << "the point read\n" << output;
    EXPECT_TRUE(answered(107, 7, 0, 1, 0)) << "the test command mirrored\n" << output;
    EXPECT_TRUE(answered(58, 44, 1, 1, 5000)) << "unknown type id\n" << output;
    EXPECT_TRUE(answered(100, 45, 1, 1, 0)) << "unknown cause\n" << output;
    EXPECT_TRUE(answered(100, 46, 1, 7, 0)) << "unknown common address\n" << output;
    EXPECT_TRUE(answered(45, 47, 1, 1, 4999)) << "unknown object address\n" << output;
    size_t negative = 0;
    for (const Asdu& a : got) negative += a.negative;
    EXPECT_EQ(negative, 4u) << output;
    EXPECT_EQ(output.find("closed"), output.find("closed", output.find("done"))) << output;
}

// A client that connects and starts nothing: the station tests the idle
// connection after t3, before any STARTDT, and lib60870 confirms.
TEST_F(Iec104RtuTest, TestsAnIdleConnectionBeforeStartDt) {
    line.settings.SetInt(CString("idle_to"), 2);
    line.p().Configure(line.defaults, line.options, line.pointInfo, line.settings,
                       ValueList(line.components.size(), NOT_SET));
    std::unique_ptr<CKTRTUSim> rtu = line.p().CreateRtuSim(Args());
    rtu->SetOwner(&owner);
    ASSERT_EQ(rtu->StartSimulation(1, "127.0.0.1", 2404), 1) << rtu->GetStartError().c_str();
    std::string output;
    RunPeer(&output, "5 --idle");
    rtu->Stop();
    size_t tests = 0, confirmed = 0, at = 0;
    while ((at = output.find("raw rcvd 68 04 43 00 00 00", at)) != std::string::npos) ++tests, ++at;
    at = 0;
    while ((at = output.find("raw send 68 04 83 00 00 00", at)) != std::string::npos) ++confirmed, ++at;
    EXPECT_GE(tests, 1u) << output;
    EXPECT_LE(tests, 3u) << output;
    EXPECT_EQ(confirmed, tests) << output;
    EXPECT_EQ(output.find("raw rcvd 68 04 0b"), std::string::npos) << "nobody started data transfer\n" << output;
    EXPECT_GT(output.find("closed"), output.find("done")) << "the connection held\n" << output;
}

}  // namespace
