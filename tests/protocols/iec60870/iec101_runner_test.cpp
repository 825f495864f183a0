// The IEC 870-5-101 simulators on a serial line made of pseudo-terminals,
// against lib60870's CS101 stations: Kestrix's controlled station polled by
// lib60870's unbalanced and balanced controlling stations, over a matrix of
// field sizes; Kestrix's master simulation, control and transmit runners
// against lib60870's CS101 slave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "core/keys.h"
#include "protocols/iec60870/iec_runners101.h"
#include "tests/support/iec_line.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/peers.h"
#include "tests/support/runner_rig.h"

namespace {

using namespace kxtest;

struct Asdu {
    int type = 0, cause = 0, negative = 0, commonAddress = 0;
    std::vector<int> ioas;
};

// Runs a program to its end, or interrupts it after `seconds`; its output.
std::string RunProgram(const std::vector<std::string>& argv, int seconds) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(out[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool interrupted = false;
    int status = 0;
    for (;;) {
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (!interrupted && std::chrono::steady_clock::now() > end) {
            kill(pid, SIGINT);
            interrupted = true;
        }
        if (interrupted && std::chrono::steady_clock::now() > end + std::chrono::seconds(3)) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(out[0]);
    waitpid(pid, &status, 0);
    if (!interrupted && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
        text += "exit status " + std::to_string(status) + "\n";
    return text;
}

// The "asdu ..." lines of the test peer.
std::vector<Asdu> PeerAsdus(const std::string& output) {
    std::vector<Asdu> got;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string word;
        Asdu a;
        if (!(in >> word) || word != "asdu" || !(in >> a.type >> a.cause >> a.negative >> a.commonAddress)) continue;
        for (int ioa; in >> ioa;) a.ioas.push_back(ioa);
        got.push_back(a);
    }
    return got;
}

// The variable frames an example program logs as received ("RCVD: 68 ..."),
// with a one-octet link address, two-octet cause and common address and
// three-octet object addresses.
std::vector<Asdu> ReceivedFrames(const std::string& output) {
    std::vector<Asdu> got;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("RCVD: 68", 0) != 0) continue;
        std::istringstream in(line.substr(6));
        std::vector<int> b;
        for (std::string hex; in >> hex;) b.push_back(std::stoi(hex, nullptr, 16));
        if (b.size() < 17) continue;
        Asdu a;
        a.type = b[6];
        a.cause = b[8] & 0x3F;
        a.negative = (b[8] & 0x40) ? 1 : 0;
        a.commonAddress = b[10] | (b[11] << 8);
        a.ioas.push_back(b[12] | (b[13] << 8) | (b[14] << 16));
        got.push_back(a);
    }
    return got;
}

size_t Count(const std::vector<Asdu>& got, int type, int cause) {
    return static_cast<size_t>(std::count_if(got.begin(), got.end(),
                                             [&](const Asdu& a) { return a.type == type && a.cause == cause; }));
}

size_t Find(const std::vector<Asdu>& got, int type, int cause, size_t from = 0) {
    for (size_t i = from; i < got.size(); ++i)
        if (got[i].type == type && got[i].cause == cause) return i;
    return got.size();
}

std::string Dump(const std::vector<Asdu>& got) {
    std::string s;
    for (const Asdu& a : got) {
        s += std::to_string(a.type) + "/" + std::to_string(a.cause) + (a.negative ? "-" : "") + " ca " +
             std::to_string(a.commonAddress);
        for (int ioa : a.ioas) s += " " + std::to_string(ioa);
        s += "\n";
    }
    return s;
}

struct Sizes {
    int la = 1, cot = 2, ca = 2, ioa = 3;
};

CKTDict LineSettings(const Sizes& s, bool balanced) {
    CKTDict d;
    d.SetInt(CString("address_size"), s.la);
    d.SetInt(CString("cot_size"), s.cot);
    d.SetInt(CString("common_address_size"), s.ca);
    d.SetInt(CString("object_address_size"), s.ioa);
    d.SetInt(CString("balanced"), balanced ? 1 : 0);
    // The controlling station sends DIR 1.
    d.SetInt(CString("direction_ab"), balanced ? 1 : 0);
    return d;
}

// A 101 line on a null modem: Kestrix's end registered as a port, the
// peer's end a terminal path; the line's protocol from the installed data
// with the sizes, its exchanges the installed templates.
class Iec101Line : public ::testing::Test {
protected:
    void Open(const Sizes& sizes, bool balanced = false) {
        line = std::make_unique<IecLine>(CProtocolAsynchIEC_101::kProtocolId, LineSettings(sizes, balanced));
        ASSERT_TRUE(line->loaded);
        // A new cable for each session: the peer opens its terminal for
        // itself alone, and the terminal stays so while the cable is there.
        port.reset();
        modem = std::make_unique<NullModem>();
        ASSERT_TRUE(modem->Ok());
        modem->Start();
        port = std::make_unique<RegisteredPort>(modem->PathA());
        settings.SetInt(CString(keys::resp_time), 1000);
        settings.SetInt(CString(keys::baud), 9600);
    }
    RunnerArgs Args() {
        return RunnerArgs{&line->components, &line->exchanges, &exchangeLock,   &stats,
                          &settings,         &line->options,   &line->pointInfo};
    }
    CKTExchangeIEC* Exchange(const char* name) {
        auto* e = dynamic_cast<CKTExchangeIEC*>(line->Find(name));
        EXPECT_NE(e, nullptr) << name;
        return e;
    }
    CProtocolAsynchIEC_101& p() { return dynamic_cast<CProtocolAsynchIEC_101&>(line->p()); }

    std::unique_ptr<NullModem> modem;
    std::unique_ptr<RegisteredPort> port;
    std::unique_ptr<IecLine> line;
    CQorCriticalSection exchangeLock;
    LineStatistics stats;
    CKTDict settings;
    FakeOwner owner;
};

// ---- Kestrix's controlled station ------------------------------------------------------------

class Iec101RtuTest : public Iec101Line {
protected:
    // The station's points: a single point (IOA 101) and a scaled value (IOA
    // 102) answer a station interrogation, an integrated total (IOA 201) a
    // counter interrogation, a float (IOA 103) goes out on its own every
    // 700 ms; the commands are at `command`.
    void Station(int command) {
        for (CKTExchange* e : line->exchanges)
            if (auto* i = dynamic_cast<CKTExchangeIEC*>(e)) i->SetAPInterrogation(0);
        Point("Single Point", 101, 20);
        Point("Measured Value Scaled", 102, 20);
        Point("Integrated Totals", 201, 37);
        auto* measured = Point("Measured Value Float", 103, 0);
        measured->SetTransmit(TRUE);
        measured->SetPeriod(700);
        for (const char* name : {"Single Command Select", "Single Command Execute"})
            Exchange(name)->ObjectAddresses()[0] = command;
    }
    CKTExchangeIEC* Point(const char* name, LONG ioa, int interrogation) {
        CKTExchangeIEC* e = Exchange(name);
        e->ObjectAddresses()[0] = ioa;
        e->SetAPInterrogation(interrogation);
        return e;
    }
    void Start() {
        rtu = line->p().CreateRtuSim(Args());
        ASSERT_NE(dynamic_cast<CKTRTUSimIEC*>(rtu.get()), nullptr);
        rtu->SetOwner(&owner);
        ASSERT_EQ(rtu->StartSimulation(1, port->name, 0), 1) << rtu->GetStartError().c_str();
    }
    void TearDown() override {
        if (rtu) rtu->Stop();
    }
    // What the controlling station should have seen of the session the test
    // peer runs: both interrogations confirmed, answered and terminated in
    // order, the select confirmed only, the execute confirmed and terminated,
    // the station's own data, nothing negative.
    void ExpectSession(const std::vector<Asdu>& got, const std::string& output, int commonAddress) {
        const size_t con = Find(got, 100, 7);
        const size_t single = Find(got, 1, 20, con);
        const size_t scaled = Find(got, 11, 20, con);
        const size_t term = Find(got, 100, 10, con);
        ASSERT_LT(term, got.size()) << output;
        EXPECT_LT(single, term) << Dump(got);
        EXPECT_LT(scaled, term) << Dump(got);
        ASSERT_FALSE(got[single].ioas.empty());
        EXPECT_EQ(got[single].ioas[0], 101);
        EXPECT_EQ(got[single].commonAddress, commonAddress);
        const size_t ccon = Find(got, 101, 7);
        const size_t total = Find(got, 15, 37, ccon);
        const size_t cterm = Find(got, 101, 10, ccon);
        ASSERT_LT(cterm, got.size()) << Dump(got);
        EXPECT_LT(total, cterm) << Dump(got);
        EXPECT_EQ(got[total].ioas, std::vector<int>{201});
        EXPECT_EQ(Count(got, 45, 7), 2u) << Dump(got);
        EXPECT_EQ(Count(got, 45, 10), 1u) << Dump(got);
        EXPECT_GE(Count(got, 13, 3), 1u) << Dump(got);
        EXPECT_EQ(Count(got, 15, 20) + Count(got, 13, 20), 0u) << Dump(got);
        for (const Asdu& a : got) EXPECT_EQ(a.negative, 0) << a.type << "/" << a.cause;
    }

    std::unique_ptr<CKTRTUSim> rtu;
};

// lib60870's unbalanced controlling station, as its example program runs it:
// it polls stations 1 and 2 for class 1 and class 2 data, interrogates
// station 1, reads IOA 102, sends a single command to station 2 and
// synchronizes the clocks by broadcast.
TEST_F(Iec101RtuTest, AnswersTheUnbalancedMasterExample) {
    std::string why;
    const auto master = PeerProgram("cs101_master_unbalanced", &why);
    if (!master) GTEST_SKIP() << why;
    Open(Sizes{});
    Station(5000);
    Start();
    const std::string output = RunProgram({master->string(), modem->PathB().c_str()}, 10);
    const std::vector<Asdu> got = ReceivedFrames(output);
    const size_t con = Find(got, 100, 7);
    const size_t term = Find(got, 100, 10, con);
    ASSERT_LT(term, got.size()) << output;
    EXPECT_LT(Find(got, 1, 20, con), term) << Dump(got);
    EXPECT_LT(Find(got, 11, 20, con), term) << Dump(got);
    EXPECT_GE(Count(got, 13, 3), 3u) << Dump(got);
    EXPECT_EQ(Count(got, 45, 7), 1u) << Dump(got);
    EXPECT_EQ(Count(got, 45, 10), 1u) << Dump(got);
    // The station answered every poll: the master never gave a station up.
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
}

// The test peer as unbalanced controlling station, with the field sizes of
// each row set alike on both sides.
TEST_F(Iec101RtuTest, FieldSizesSetAlikeOnBothSides) {
#ifndef KX_IEC101_PEER
    GTEST_SKIP() << "the CS101 peer was not built (configure with -DKX_PEERS_DIR)";
#else
    const Sizes rows[] = {{0, 1, 1, 1}, {0, 2, 2, 2}, {1, 1, 2, 3}, {1, 2, 1, 1}, {2, 1, 1, 2}, {2, 2, 2, 3}};
    for (const Sizes& s : rows) {
        SCOPED_TRACE(testing::Message() << "link " << s.la << " cot " << s.cot << " ca " << s.ca << " ioa " << s.ioa);
        Open(s);
        Station(s.ioa == 1 ? 5000 % 256 : 5000);
        Start();
        const std::string output = RunProgram({KX_IEC101_PEER, modem->PathB().c_str(), "master", "--la",
                                               std::to_string(s.la), "--cot", std::to_string(s.cot), "--ca",
                                               std::to_string(s.ca), "--ioa", std::to_string(s.ioa), "--seconds", "7"},
                                              15);
        rtu->Stop();
        rtu.reset();
        ExpectSession(PeerAsdus(output), output, 1);
        if (HasFatalFailure()) return;
    }
#endif
}

// A balanced line: the test peer's controlling station and Kestrix's
// station each reset the other's link, send their own data as confirmed
// user data and ACK the other's.
TEST_F(Iec101RtuTest, BalancedSession) {
#ifndef KX_IEC101_PEER
    GTEST_SKIP() << "the CS101 peer was not built (configure with -DKX_PEERS_DIR)";
#else
    Open(Sizes{}, true);
    Station(5000);
    Start();
    const std::string output =
        RunProgram({KX_IEC101_PEER, modem->PathB().c_str(), "master", "--balanced", "--seconds", "7"}, 15);
    ExpectSession(PeerAsdus(output), output, 1);
#endif
}

}  // namespace
