// The DNP 3.0 layers a simulated station runs, Kestrix against itself on a
// pseudo-terminal pair and on TCP loopback: a NACK before the link is reset,
// the frame count bit alternating over confirmed user data, a 600-octet
// response in segments of 249, 249 and 102 octets put together again, a
// response of several fragments each confirmed, and the link status
// keep-alive. tshark reads every frame that crossed the line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "protocols/dnp3/dnp3_layers.h"
#include "protocols/dnp3/exchange_dnp3.h"
#include "tests/support/dnp3_line.h"
#include "tests/support/tshark.h"

using namespace kxtest;

namespace {

constexpr WORD kMaster = 1;
constexpr WORD kOutstation = 10;

// One station: its protocol, its layers and its end of the line.
struct Station {
    explicit Station(int role) : link(role) {}
    Dnp3Line line;
    CKTDNPDataLink link;
    CKTDNPTPLayer transport;
    CKTDNPAPLayer application;
    int fd = -1;
    Octets pending;
    Octets lastAnswer;  // to the last confirmed segment sent
    std::vector<Octets>* record = nullptr;

    WORD Own() const { return link.Role() ? kMaster : kOutstation; }
    WORD Other() const { return link.Role() ? kOutstation : kMaster; }

    // Both ends may write at once (one on a thread of its own): the record
    // keeps the frames in the order they went on the line.
    void Write(const Octets& frame) {
        static std::mutex lineLock;
        std::lock_guard<std::mutex> hold(lineLock);
        record->push_back(frame);
        size_t at = 0;
        while (at < frame.size()) {
            const ssize_t n = ::write(fd, frame.data() + at, frame.size() - at);
            if (n <= 0) return;
            at += static_cast<size_t>(n);
        }
    }
    void Header(BYTE control) {
        Write(dnp3::BuildLinkFrame(control, Other(), Own()));
        if (control & dnp3::kCtlPrm) link.OnPrimarySent(control);
    }
    // The next whole frame from the line; empty after a second of silence.
    Octets Read() {
        for (;;) {
            const auto frames = dnp3::SplitLinkFrames(pending);
            if (!frames.empty() && frames[0].status != dnp3::LinkCheck::NeedMore) {
                Octets f(pending.begin() + static_cast<std::ptrdiff_t>(frames[0].offset),
                         pending.begin() + static_cast<std::ptrdiff_t>(frames[0].offset + frames[0].octets));
                pending.erase(pending.begin(),
                              pending.begin() + static_cast<std::ptrdiff_t>(frames[0].offset + frames[0].octets));
                if (frames[0].status == dnp3::LinkCheck::Complete) return f;
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) return {};
            BYTE buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return {};
            pending.insert(pending.end(), buf, buf + n);
        }
    }
    // Sends the exchange's current fragment with the given link function,
    // segment by segment; with confirmed user data each segment waits for
    // its ACK. The FCB of each segment goes to fcbs.
    bool SendFragment(CKTExchangeDNP& e, int linkFunction, std::vector<int>* fcbs = nullptr) {
        bool more = transport.FirstSegment(e);
        while (more) {
            const BYTE control = link.PrimaryControl(linkFunction);
            e.SetDLFunction(control);
            const Octets frame = line.dnp().EncodeFrameOctets(e, link.Role() ? 0 : 1);
            if (frame.empty()) return false;
            Write(frame);
            link.OnPrimarySent(control);
            if (fcbs) fcbs->push_back((control & dnp3::kCtlFcb) ? 1 : 0);
            if (linkFunction == dnp3::kUserDataConfirm) {
                const Octets ack = Read();
                lastAnswer = ack;
                if (ack.size() < 10) return false;
                link.OnFrameReceived(ack[3]);
                if ((ack[3] & (dnp3::kCtlPrm | dnp3::kCtlFunction)) != 0 || link.IsLinkBusy()) return false;
            }
            more = transport.NextSegment(e);
        }
        return true;
    }
    // Reads frames, answering the link layer, until a fragment is whole.
    std::vector<BYTE> ReceiveFragment() {
        for (;;) {
            const Octets f = Read();
            if (f.size() < 10) return {};
            const auto answer = link.OnFrameReceived(f[3]);
            if (answer.send) Header(answer.control);
            if (!answer.deliver) continue;
            const auto data = dnp3::UserData(f);
            if (data.empty()) continue;
            if (transport.OnSegment(data[0], std::vector<BYTE>(data.begin() + 1, data.end())))
                return transport.Fragment();
        }
    }
};

// The two ends of a line: a pseudo-terminal pair in raw mode, or a TCP
// connection on loopback.
struct LineEnds {
    int a = -1, b = -1;
    ~LineEnds() {
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
    }
};

bool OpenPty(LineEnds& ends) {
    if (::openpty(&ends.a, &ends.b, nullptr, nullptr, nullptr) != 0) return false;
    for (int fd : {ends.a, ends.b}) {
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    return true;
}

bool OpenTcp(LineEnds& ends) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(listener);
        return false;
    }
    ends.a = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = ::connect(ends.a, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ends.b = ok ? ::accept(listener, nullptr, nullptr) : -1;
    ::close(listener);
    return ok && ends.b >= 0;
}

class Dnp3LayersTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(GetParam() ? OpenTcp(ends) : OpenPty(ends));
        master.fd = ends.a;
        outstation.fd = ends.b;
        master.record = outstation.record = &wire;
        ASSERT_TRUE(master.line.loaded);
    }
    void TearDown() override { std::filesystem::remove(capture); }

    // The outstation's response of analogs 0..count-1 (Q I16, 3 octets
    // each).
    std::unique_ptr<CKTExchangeDNP> Response(int count) {
        auto e = std::make_unique<CKTExchangeDNP>(0x44, kOutstation, kMaster, 5);
        e->SetValueAt(0, kMaster);
        e->SetValueAt(1, kOutstation);
        e->SetAPFunction(129);
        e->SetRequestFunction(1);
        e->Objects() = {30};
        e->Variations() = {2};
        e->Qualifiers() = {0x00};
        e->Ranges1() = {0};
        e->Ranges2() = {count - 1};
        DataVector values;
        for (int i = 0; i < count; ++i) values.push_back(CQorTypeData(i, 32, TD_SIGNED));
        e->Values() = {values};
        e->Indexes() = {{}};
        return e;
    }
    std::unique_ptr<CKTExchangeDNP> Request(const char* name) {
        auto owned = master.line.dnp().CloneExchange(*master.line.Find(name));
        auto* e = dynamic_cast<CKTExchangeDNP*>(owned.release());
        e->SetValueAt(0, kOutstation);
        e->SetValueAt(1, kMaster);
        return std::unique_ptr<CKTExchangeDNP>(e);
    }
    // Every frame that crossed the line, as tshark reads it: the expert
    // messages (none expected) and the fields.
    std::vector<std::vector<std::string>> Tshark(const std::vector<std::string>& fields) {
        capture =
            (std::filesystem::temp_directory_path() / ("kx_dnp3lay_" + std::to_string(getpid()) + ".pcap")).string();
        {
            DnpCapture c(capture);
            for (const Octets& f : wire) c.Segment((f[3] & dnp3::kCtlDir) != 0, f);
        }
        std::vector<std::string> all = {"_ws.expert.message"};
        all.insert(all.end(), fields.begin(), fields.end());
        std::vector<std::vector<std::string>> out;
        const auto lines = TsharkFields(capture, all, "-E occurrence=a -E 'aggregator=|'");
        if (!lines) return out;
        for (const std::string& l : *lines) {
            std::vector<std::string> f;
            size_t at = 0;
            for (;;) {
                const size_t tab = l.find('\t', at);
                f.push_back(l.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
                if (tab == std::string::npos) break;
                at = tab + 1;
            }
            f.resize(all.size());
            out.push_back(f);
        }
        return out;
    }

    LineEnds ends;
    Station master{1};
    Station outstation{0};
    std::vector<Octets> wire;
    std::string capture;
};

TEST_P(Dnp3LayersTest, ResetConfirmedSegmentsAndKeepAlive) {
    // Confirmed user data before any reset is refused with a NACK, and the
    // NACK asks for a RESET LINK.
    auto read = Request("Read Class 0");
    ASSERT_TRUE(master.application.BuildFragment(master.line.dnp(), *read, false, true));
    ASSERT_TRUE(master.transport.FirstSegment(*read));
    read->SetDLFunction(master.link.PrimaryControl(dnp3::kUserDataConfirm));
    master.Write(master.line.dnp().EncodeFrameOctets(*read, 0));
    master.link.OnPrimarySent(read->GetDLFunction());
    Octets f = outstation.Read();
    ASSERT_GE(f.size(), 10u);
    auto answer = outstation.link.OnFrameReceived(f[3]);
    EXPECT_FALSE(answer.deliver);
    ASSERT_TRUE(answer.send);
    EXPECT_EQ(answer.control & 0x4F, 1);  // NACK
    outstation.Header(answer.control);
    f = master.Read();
    answer = master.link.OnFrameReceived(f[3]);
    ASSERT_TRUE(answer.send);
    EXPECT_EQ(answer.control, 0xC0);  // RESET LINK
    master.Header(answer.control);
    f = outstation.Read();
    answer = outstation.link.OnFrameReceived(f[3]);
    ASSERT_TRUE(answer.send);
    outstation.Header(answer.control);
    f = master.Read();
    master.link.OnFrameReceived(f[3]);
    EXPECT_TRUE(master.link.IsResetByUs());
    EXPECT_EQ(master.link.NextFcb(), 1);

    // The request again, now taken; the 600-octet response goes back as
    // confirmed user data in three segments, FCB alternating.
    std::vector<int> masterFcbs, outstationFcbs;
    std::thread asker([&] { EXPECT_TRUE(master.SendFragment(*read, dnp3::kUserDataConfirm, &masterFcbs)); });
    const std::vector<BYTE> request = outstation.ReceiveFragment();
    asker.join();
    EXPECT_EQ(masterFcbs, (std::vector<int>{1}));
    ASSERT_EQ(request.size(), read->Octets().size());
    EXPECT_EQ(request[1], 1);
    outstation.application.OnRequest(request[0]);

    // The outstation resets its own link to the master first.
    outstation.Header(outstation.link.PrimaryControl(dnp3::kResetLink));
    f = master.Read();
    answer = master.link.OnFrameReceived(f[3]);
    master.Header(answer.control);
    f = outstation.Read();
    outstation.link.OnFrameReceived(f[3]);
    ASSERT_TRUE(outstation.link.IsResetByUs());

    auto response = Response(197);
    ASSERT_TRUE(outstation.application.BuildFragment(outstation.line.dnp(), *response, true, true));
    ASSERT_EQ(response->Octets().size(), 600u);
    const size_t before = wire.size();
    std::thread sender([&] {
        EXPECT_TRUE(outstation.SendFragment(*response, dnp3::kUserDataConfirm, &outstationFcbs));
    });
    const std::vector<BYTE> got = master.ReceiveFragment();
    sender.join();
    EXPECT_EQ(outstationFcbs, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(got.size(), 600u);
    EXPECT_EQ(got, std::vector<BYTE>(response->Octets().begin(), response->Octets().end()));
    std::vector<size_t> segments;
    for (size_t k = before; k < wire.size(); ++k)
        if (wire[k].size() > 10) segments.push_back(dnp3::UserData(wire[k]).size() - 1);
    EXPECT_EQ(segments, (std::vector<size_t>{249, 249, 102}));

    // Keep-alive.
    master.Header(master.link.PrimaryControl(dnp3::kRequestLinkStatus));
    EXPECT_TRUE(master.link.IsLinkBusy());
    f = outstation.Read();
    answer = outstation.link.OnFrameReceived(f[3]);
    ASSERT_TRUE(answer.send);
    EXPECT_EQ(answer.control & 0x0F, dnp3::kLinkStatus);
    outstation.Header(answer.control);
    f = master.Read();
    master.link.OnFrameReceived(f[3]);
    EXPECT_FALSE(master.link.IsLinkBusy());

    if (!FindTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto lines = Tshark({"dnp3.ctl.fcb", "dnp3.al.ana.int"});
    ASSERT_EQ(lines.size(), wire.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        // tshark's dissector throws on a header-only NACK although its
        // header and CRC are as the standard has them (it passes its
        // checksum); every other frame must draw no remark.
        const bool nack = wire[k].size() == 10 && (wire[k][3] & 0x4F) == 1;
        if (!nack) {
            EXPECT_EQ(lines[k][0], "") << "frame " << k;
        }
    }
    size_t analogs = 0;
    for (const auto& l : lines)
        if (!l[2].empty()) analogs += static_cast<size_t>(std::count(l[2].begin(), l[2].end(), '|') + 1);
    EXPECT_EQ(analogs, 197u);
}

// A response larger than FragmentSize goes out in fragments; every one but
// the last asks for confirmation, and the next goes after the CONFIRM.
TEST_P(Dnp3LayersTest, MultiFragmentResponseIsConfirmedFragmentByFragment) {
    CKTDict settings;
    settings.SetInt(CString("FragmentSize"), 256);
    outstation.line.dnp().Configure(outstation.line.defaults, outstation.line.options, outstation.line.pointInfo,
                                    settings, ValueList(outstation.line.components.size(), NOT_SET));
    outstation.application.OnRequest(0xC5);
    auto response = Response(197);
    std::vector<BYTE> all;
    std::vector<BYTE> controls;
    bool first = true;
    while (outstation.application.BuildFragment(outstation.line.dnp(), *response, true, first)) {
        first = false;
        EXPECT_LE(response->Octets().size(), 256u);
        ASSERT_TRUE(outstation.SendFragment(*response, dnp3::kUserDataNoConfirm));
        const std::vector<BYTE> got = master.ReceiveFragment();
        ASSERT_GE(got.size(), 4u);
        controls.push_back(got[0]);
        all.insert(all.end(), got.begin() + 4, got.end());
        if (got[0] & dnp3::kApFin) break;
        ASSERT_TRUE(got[0] & dnp3::kApCon);
        // The master's CONFIRM, echoing the fragment's sequence.
        auto confirm = Request("Confirm");
        confirm->SetAPControl(CKTDNPAPLayer::ConfirmControl(got[0]));
        confirm->SetNextObject(0);
        master.line.dnp().BuildApplicationFragment(FALSE, *confirm);
        ASSERT_TRUE(master.SendFragment(*confirm, dnp3::kUserDataNoConfirm));
        const std::vector<BYTE> c = outstation.ReceiveFragment();
        ASSERT_EQ(c.size(), 2u);
        EXPECT_EQ(c[1], 0);
        EXPECT_EQ(c[0] & dnp3::kApSequence, got[0] & dnp3::kApSequence);
    }
    ASSERT_GE(controls.size(), 3u);
    EXPECT_EQ(controls.front() & (dnp3::kApFir | dnp3::kApFin | dnp3::kApCon), dnp3::kApFir | dnp3::kApCon);
    EXPECT_EQ(controls.back() & (dnp3::kApFir | dnp3::kApFin | dnp3::kApCon), dnp3::kApFin);
    for (size_t k = 0; k < controls.size(); ++k) EXPECT_EQ(controls[k] & dnp3::kApSequence, (5 + k) & 15);

    if (!FindTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto lines = Tshark({"dnp3.al.ana.int"});
    ASSERT_EQ(lines.size(), wire.size());
    std::string values;
    for (const auto& l : lines) {
        EXPECT_EQ(l[0], "");
        if (!l[1].empty()) values += (values.empty() ? "" : "|") + l[1];
    }
    std::string want;
    for (int i = 0; i < 197; ++i) want += (i ? "|" : "") + std::to_string(i);
    EXPECT_EQ(values, want);
}

// Kestrix as master against the opendnp3 outstation on a serial line (a
// pseudo-terminal) with confirmed user data: not taken before the link
// reset, taken after it; a frame forced bad is dropped and its repeat, with the same
// FCB, answered.
TEST(Dnp3SerialPeerTest, ConfirmedUserDataWithTheOpendnp3Outstation) {
#ifndef KX_DNP3_PEER
    GTEST_SKIP() << "the opendnp3 peer was not built (configure with -DKX_PEERS_DIR=$(scripts/peers.sh))";
#else
    LineEnds ends;
    ASSERT_TRUE(OpenPty(ends));
    const std::string device = ::ttyname(ends.b);
    const pid_t peer = ::fork();
    if (peer == 0) {
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(KX_DNP3_PEER, KX_DNP3_PEER, "--serial-outstation", device.c_str(), "8", "20", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(peer, 0);
    std::vector<Octets> wire;
    Station master(1);
    master.fd = ends.a;
    master.record = &wire;
    ASSERT_TRUE(master.line.loaded);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    auto owned = master.line.dnp().CloneExchange(*master.line.Find("Read Class 0"));
    auto& read = dynamic_cast<CKTExchangeDNP&>(*owned);
    read.SetValueAt(0, kOutstation);
    read.SetValueAt(1, kMaster);
    ASSERT_TRUE(master.application.BuildFragment(master.line.dnp(), read, false, true));

    // Before the link reset the outstation does not take it: it stays
    // silent (a NACK would do as well), and never acknowledges it.
    EXPECT_FALSE(master.SendFragment(read, dnp3::kUserDataConfirm));
    const Octets& refusal = master.lastAnswer;
    if (!refusal.empty()) {
        EXPECT_EQ(refusal[3] & 0x4F, 1) << "NACK expected";
    }
    master.link.OnTimeout();

    master.Header(master.link.PrimaryControl(dnp3::kResetLink));
    Octets f = master.Read();
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[3] & 0x4F, 0);
    master.link.OnFrameReceived(f[3]);
    ASSERT_TRUE(master.link.IsResetByUs());

    // The request with its last block's CRC forced wrong: no answer.
    CKTDict settings;
    settings.SetInt(CString("force_error"), 64);
    master.line.dnp().Configure(master.line.defaults, master.line.options, master.line.pointInfo, settings,
                                ValueList(master.line.components.size(), NOT_SET));
    std::vector<int> fcbs;
    EXPECT_FALSE(master.SendFragment(read, dnp3::kUserDataConfirm, &fcbs));
    master.link.OnTimeout();
    settings.SetInt(CString("force_error"), 0);
    master.line.dnp().Configure(master.line.defaults, master.line.options, master.line.pointInfo, settings,
                                ValueList(master.line.components.size(), NOT_SET));
    // Its repeat, with the same FCB: acknowledged and answered.
    ASSERT_TRUE(master.SendFragment(read, dnp3::kUserDataConfirm, &fcbs));
    EXPECT_EQ(fcbs, (std::vector<int>{1, 1}));
    EXPECT_EQ(master.link.NextFcb(), 0);
    const std::vector<BYTE> response = master.ReceiveFragment();
    ASSERT_GE(response.size(), 4u);
    EXPECT_EQ(response[1], 129);
    EXPECT_EQ(response[0] & dnp3::kApSequence, read.Octets()[0] & dnp3::kApSequence);
    // What came is a whole response to our decoder too.
    const auto frames = DnpFrames(0x44, kMaster, kOutstation, Octets(response.begin(), response.end()));
    for (size_t k = 0; k < frames.size(); ++k) {
        CKTMessage m;
        EXPECT_EQ(master.line.Decode(frames[k], m, 1).status, k + 1 == frames.size() ? FS_COMPLETE : FS_COMPLETE_OPEN);
    }

    // Keep-alive.
    master.Header(master.link.PrimaryControl(dnp3::kRequestLinkStatus));
    f = master.Read();
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[3] & 0x0F, dnp3::kLinkStatus);

    ::kill(peer, SIGTERM);
    int status = 0;
    ::waitpid(peer, &status, 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Lines, Dnp3LayersTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TcpLoopback" : "PseudoTerminal"; });

}  // namespace
