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

// The "asdu ..." lines of the test peer (unused where it was not built).
[[maybe_unused]] std::vector<Asdu> PeerAsdus(const std::string& output) {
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
    // A point of station 2 is not in station 1's interrogation.
    Point("Double Point", 105, 20)->SetValueAt(iec::kLinkAddressValue, 2);
    Start();
    const std::string output = RunProgram({master->string(), modem->PathB().c_str()}, 10);
    const std::vector<Asdu> got = ReceivedFrames(output);
    const size_t con = Find(got, 100, 7);
    const size_t term = Find(got, 100, 10, con);
    ASSERT_LT(term, got.size()) << output;
    EXPECT_LT(Find(got, 1, 20, con), term) << Dump(got);
    EXPECT_LT(Find(got, 11, 20, con), term) << Dump(got);
    EXPECT_EQ(Count(got, 3, 20), 0u) << Dump(got);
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

// lib60870's controlling station polling class 1 only, while the station
// has only class 2 data (its float, class 2, every 700 ms): every poll is
// answered "no data" without ACD, and the data waits for a class 2 poll.
TEST_F(Iec101RtuTest, Class1PollsGetNoClass2Data) {
#ifndef KX_IEC101_PEER
    GTEST_SKIP() << "the CS101 peer was not built (configure with -DKX_PEERS_DIR)";
#else
    Open(Sizes{});
    Station(5000);
    Exchange("Measured Value Float")->SetAPClass(2);
    Start();
    const std::string output =
        RunProgram({KX_IEC101_PEER, modem->PathB().c_str(), "master", "--class1", "--seconds", "4"}, 10);
    const std::vector<Asdu> got = PeerAsdus(output);
    EXPECT_TRUE(got.empty()) << Dump(got) << output;
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_GE(count("raw rcvd 10 09 01 0a 16"), 3u) << "no data, no ACD\n" << output;
    EXPECT_EQ(count("raw rcvd 10 29 "), 0u) << "ACD set without class 1 data\n" << output;
    auto* station = dynamic_cast<CKTRTUSimIEC*>(rtu.get());
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->Waiting(2), 1u) << "the float waits, once";
#endif
}

// A balanced session in which lib60870 acknowledges every frame shows no
// link notice on the line monitor.
TEST_F(Iec101RtuTest, BalancedSessionShowsNoLinkNotices) {
#ifndef KX_IEC101_PEER
    GTEST_SKIP() << "the CS101 peer was not built (configure with -DKX_PEERS_DIR)";
#else
    Open(Sizes{}, true);
    Station(5000);
    Start();
    const std::string output =
        RunProgram({KX_IEC101_PEER, modem->PathB().c_str(), "master", "--balanced", "--seconds", "7"}, 15);
    // A frame the station sends as the peer quits gets no answer: only what
    // the monitor told while the peer ran counts.
    const LONGLONG ended = CKTMonitorPort::NowUs();
    rtu->Stop();
    ExpectSession(PeerAsdus(output), output, 1);
    size_t frames = 0;
    for (const CKTMessage& m : owner.Of(MK_FRAME)) frames += m.GetChannel() == 1 ? 1 : 0;
    EXPECT_GE(frames, 10u);
    const std::vector<CKTMessage> texts = owner.Of(MK_TEXT);
    const std::vector<LONGLONG> times = owner.TimesOf(MK_TEXT);
    std::string notices;
    for (size_t i = 0; i < texts.size() && i < times.size(); ++i)
        if (times[i] < ended) notices += std::string(texts[i].GetText().c_str()) + "\n";
    EXPECT_EQ(notices.find("No Data Link Layer Acknowledgement"), std::string::npos) << notices;
#endif
}

// ---- Kestrix's controlling station -----------------------------------------------------------

// A program run in the background for one test, interrupted at its end.
class Background {
public:
    explicit Background(const std::vector<std::string>& argv) {
        m_pid = fork();
        if (m_pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        // The program opens its terminal before the test's runner talks to it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Background() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGINT);
        int status = 0;
        for (int i = 0; i < 40 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// A frame on the line: who sent it (0 the controlling station) and its
// control octet (0 for E5h).
struct LinkFrame {
    int channel = 0, control = 0;
};

// Where the controlling station's frames break the frame count rules: the
// link's status asked (once or more, while unanswered), then its reset; the
// first frame with FCV after a reset carries FCB 1, and FCB alternates over
// the frames with FCV from there. A frame whose answer did not come goes
// again unchanged (a station that took it and lost only its answer takes a
// new frame with the same FCB for a repetition and does not act on it), or
// the link is reset. Empty when the frames keep the rules.
std::string FrameCountFaults(const std::vector<LinkFrame>& line) {
    std::ostringstream faults;
    std::vector<int> sent;
    for (const LinkFrame& f : line)
        if (f.channel == 0) sent.push_back(f.control);
    size_t i = 0;
    while (i < sent.size() && (sent[i] & 0x4F) == 0x49) ++i;
    if (i == 0 || i >= sent.size() || (sent[i] & 0x4F) != 0x40)
        faults << "the link's status and reset do not come first\n";
    int expected = -1;  // the FCB the next new frame with FCV carries; -1 before the first reset
    int last = -1;      // the last frame with FCV while it has no answer
    for (const LinkFrame& f : line) {
        if (f.channel != 0) {
            last = -1;
            continue;
        }
        const int c = f.control;
        const int function = c & 0x0F;
        if (function == 0 || function == 7) {
            expected = 0x20;
            last = -1;
        } else if (c & 0x10) {
            if (c == last) continue;  // the unanswered frame again
            if (expected < 0)
                faults << std::hex << c << ": FCV before the link's reset\n";
            else if ((c & 0x20) != expected)
                faults << std::hex << c << ": FCB " << ((c & 0x20) ? 1 : 0) << " where the other was due\n";
            expected = (c & 0x20) ^ 0x20;
            last = c;
        } else {
            last = -1;
        }
    }
    return faults.str();
}

class Iec101MasterTest : public Iec101Line {
protected:
    // The line as delivered, for a failure's message: ms from the first
    // message, the sender (0 the master), the control octet and the ASDU's
    // type and cause; the runner's notices as text.
    std::string Line() {
        std::ostringstream out;
        owner.WaitUntil(
            [&](const auto& got) {
                const LONGLONG t0 = got.empty() ? 0 : got.front().us;
                for (const auto& d : got) {
                    const CKTMessage& m = *d.message;
                    out << (d.us - t0) / 1000 << " ";
                    if (m.GetKind() != MK_FRAME) {
                        out << m.GetText().c_str() << "\n";
                        continue;
                    }
                    out << m.GetChannel() << " " << std::hex << p().LinkControl(m) << std::dec;
                    if (p().HasAsdu(m)) out << " " << p().AsduTypeId(m) << "/" << p().CauseOfTransmission(m);
                    out << "\n";
                }
                return true;
            },
            0);
        return out.str();
    }
    // The station's ASDUs as Kestrix's runner delivered them.
    std::vector<Asdu> Received() {
        std::vector<Asdu> got;
        for (const CKTMessage& m : owner.Of(MK_FRAME)) {
            if (m.GetChannel() != 1 || !p().HasAsdu(m)) continue;
            Asdu a;
            a.type = p().AsduTypeId(m);
            a.cause = p().CauseOfTransmission(m) & 0x3F;
            a.negative = (p().CauseOfTransmission(m) & 0x40) ? 1 : 0;
            a.commonAddress = static_cast<int>(p().CommonAddress(m));
            got.push_back(a);
        }
        return got;
    }
    // The frames of both stations in line order.
    std::vector<LinkFrame> LinkFrames() {
        std::vector<LinkFrame> out;
        for (const CKTMessage& m : owner.Of(MK_FRAME)) out.push_back({m.GetChannel(), p().LinkControl(m)});
        return out;
    }
    // The control octets of the frames Kestrix sent.
    std::vector<int> SentControls() {
        std::vector<int> out;
        for (const CKTMessage& m : owner.Of(MK_FRAME))
            if (m.GetChannel() == 0) out.push_back(p().LinkControl(m));
        return out;
    }
    bool WaitFor(int type, int cause, size_t n, int ms) {
        return owner.WaitUntil(
            [&](const auto& got) {
                size_t seen = 0;
                for (const auto& d : got) {
                    const CKTMessage& m = *d.message;
                    if (m.GetKind() == MK_FRAME && m.GetChannel() == 1 && p().HasAsdu(m) && p().AsduTypeId(m) == type &&
                        (p().CauseOfTransmission(m) & 0x3F) == cause)
                        ++seen;
                }
                return seen >= n;
            },
            ms);
    }
    // An exchange addressed to the station (link address 1, common address 1).
    CKTExchangeIEC* Addressed(const char* name) {
        CKTExchangeIEC* e = Exchange(name);
        if (!e) return nullptr;
        e->SetValueAt(iec::kLinkAddressValue, 1);
        e->SetCommonAddress(1);
        return e;
    }
    // lib60870's CS101 slave example on the cable's other end, and
    // Kestrix's master started against it: class polls every 400 ms, the
    // station interrogated every 4 s. No peer (the reason in why) when the
    // example is not built; no master when it would not start.
    std::unique_ptr<CKTMasterSim> MasterAgainstTheSlave(std::unique_ptr<Background>& peer, std::string& why) {
        const auto slave = PeerProgram("cs101_slave", &why);
        if (!slave) return nullptr;
        settings.SetInt(CString("class_scan_period"), 400);
        auto* gi = Addressed("General Interrogation");
        if (!gi) return nullptr;
        gi->SetTransmit(TRUE);
        gi->SetPeriod(4000);
        peer = std::make_unique<Background>(std::vector<std::string>{slave->string(), modem->PathB().c_str()});
        std::unique_ptr<CKTMasterSim> master = line->p().CreateMasterSim(Args());
        master->SetOwner(&owner);
        if (master->StartSimulation(1, port->name, 0) != 1) {
            ADD_FAILURE() << master->GetStartError().c_str();
            return nullptr;
        }
        return master;
    }
    template <class R>
    void StartRunner(R& runner) {
        runner->SetOwner(&owner);
        ASSERT_EQ(runner->StartSimulation(1, port->name, 0), 1) << runner->GetStartError().c_str();
    }
};

// lib60870's CS101 slave as its example program runs it (station 1, class 2
// data every second, a station interrogation answered in four ASDUs): the
// master simulation asks for the link's status and resets it, polls class
// 1 and 2 data on its period, and polls the interrogation to its end.
TEST_F(Iec101MasterTest, PollsTheSlaveExample) {
    Open(Sizes{});
    std::string why;
    std::unique_ptr<Background> peer;
    std::unique_ptr<CKTMasterSim> master = MasterAgainstTheSlave(peer, why);
    if (!peer) GTEST_SKIP() << why;
    ASSERT_NE(dynamic_cast<CKTMasterSimIEC*>(master.get()), nullptr);
    EXPECT_TRUE(WaitFor(100, 10, 1, 8000)) << Dump(Received());
    EXPECT_TRUE(WaitFor(11, 1, 2, 8000)) << Dump(Received());
    master->Stop();
    const std::vector<Asdu> got = Received();
    const size_t con = Find(got, 100, 7);
    const size_t term = Find(got, 100, 10, con);
    ASSERT_LT(term, got.size()) << Dump(got);
    // The slave's four answers between its confirmation and termination.
    size_t answers = 0;
    for (size_t i = con; i < term; ++i) answers += got[i].cause == 20 ? 1 : 0;
    EXPECT_EQ(answers, 4u) << Dump(got);
    for (const Asdu& a : got) EXPECT_EQ(a.negative, 0) << a.type << "/" << a.cause;
    // The link's status asked, then its reset, before any user data; FCB
    // alternating over the frames with FCV.
    const std::vector<int> sent = SentControls();
    EXPECT_EQ(FrameCountFaults(LinkFrames()), "") << Line();
    // Class polls: class 1 while the station demands access, class 2 otherwise.
    EXPECT_NE(std::count_if(sent.begin(), sent.end(), [](int c) { return (c & 0x5F) == 0x5B; }), 0);
    EXPECT_NE(std::count_if(sent.begin(), sent.end(), [](int c) { return (c & 0x5F) == 0x5A; }), 0);
}

// lib60870's CS101 slave stalls (stopped) while a class poll is on the line,
// for as many of the master's response times as the case says, and then
// takes what waited, answering late. The master repeats the poll unchanged:
// the slave answers a repetition with its earlier answer (a new frame with
// the same FCB would be taken for one and not acted on). A stall shorter
// than the repetitions costs no data and no reset of the link; past them the
// link is reset. Either way the next interrogation is confirmed and
// answered to its end.
class Iec101StalledSlaveTest : public Iec101MasterTest, public ::testing::WithParamInterface<int> {};

TEST_P(Iec101StalledSlaveTest, ThePollIsRepeatedThenTheLinkReset) {
    const long stalled = GetParam();
    Open(Sizes{});
    std::string why;
    std::unique_ptr<Background> peer;
    std::unique_ptr<CKTMasterSim> master = MasterAgainstTheSlave(peer, why);
    if (!peer) GTEST_SKIP() << why;
    ASSERT_NE(master, nullptr);
    ASSERT_TRUE(WaitFor(100, 10, 1, 8000)) << Dump(Received());
    const auto isTimeout = [](const CKTMessage& m) { return m.GetText().Find("Response Timeout") >= 0; };
    const std::vector<CKTMessage> texts = owner.Of(MK_TEXT);
    const long before = std::count_if(texts.begin(), texts.end(), isTimeout);
    ASSERT_EQ(kill(peer->Pid(), SIGSTOP), 0);
    const bool timedOut = owner.WaitUntil(
        [&](const auto& got) {
            return std::count_if(got.begin(), got.end(), [&](const auto& d) {
                       return d.message->GetKind() == MK_TEXT && isTimeout(*d.message);
                   }) >= before + stalled;
        },
        10000);
    kill(peer->Pid(), SIGCONT);
    ASSERT_TRUE(timedOut) << Line();
    // The interrogation due every 4 s goes through again.
    EXPECT_TRUE(WaitFor(100, 10, 2, 12000)) << Line();
    master->Stop();
    const std::vector<Asdu> got = Received();
    EXPECT_GE(Count(got, 100, 7), 2u) << Dump(got);
    for (const Asdu& a : got) EXPECT_EQ(a.negative, 0) << a.type << "/" << a.cause;
    EXPECT_EQ(FrameCountFaults(LinkFrames()), "") << Line();
    const std::vector<int> sent = SentControls();
    const long resets = std::count_if(sent.begin(), sent.end(), [](int c) { return (c & 0x0F) == 0; });
    if (stalled <= CKTIECPrimaryLink::kRepeats) {
        EXPECT_EQ(resets, 1) << Line();
        // The slave's periodic value (object 110) counts up by one a
        // second: none is missing (a repeated answer shows its value again).
        long last = -1;
        for (const CKTMessage& m : owner.Of(MK_FRAME)) {
            if (m.GetChannel() != 1 || !p().HasAsdu(m) || p().AsduTypeId(m) != 11 ||
                (p().CauseOfTransmission(m) & 0x3F) != 1)
                continue;
            const std::vector<BYTE> b = BytesOf(m);
            ASSERT_GE(b.size(), 17u);
            const long value = b[15] | (b[16] << 8);
            if (last >= 0) {
                EXPECT_TRUE(value == last || value == last + 1) << last << " then " << value << "\n" << Line();
            }
            last = value;
        }
        EXPECT_GE(last, 0) << Line();
    } else {
        EXPECT_GE(resets, 2) << Line();
    }
}

// Stopped for one response time (the first repetition answered), and past
// the repetitions.
INSTANTIATE_TEST_SUITE_P(ResponseTimes, Iec101StalledSlaveTest, ::testing::Values(1, CKTIECPrimaryLink::kRepeats + 2));

// A new document's line, half duplex on a switched carrier, over a
// pseudo-terminal: the terminal has no carrier line to drop, so input after
// a transmission cannot wait for the drop; the line runs as on a constant
// carrier and says so once, and the interrogation is answered.
TEST_F(Iec101MasterTest, SwitchedCarrierOnATerminalWithoutCarrierLine) {
    Open(Sizes{});
    settings.SetInt(CString(keys::rtu), CM_SWITCHED);
    settings.SetInt(CString(keys::half_duplex), 1);
    std::string why;
    std::unique_ptr<Background> peer;
    std::unique_ptr<CKTMasterSim> master = MasterAgainstTheSlave(peer, why);
    if (!peer) GTEST_SKIP() << why;
    ASSERT_NE(master, nullptr);
    EXPECT_TRUE(WaitFor(100, 10, 1, 8000)) << Dump(Received());
    master->Stop();
    int notices = 0;
    for (const CKTMessage& m : owner.Of(MK_TEXT))
        notices += m.GetText().Find("no carrier line, so the switched carrier runs as a constant one") >= 0 ? 1 : 0;
    EXPECT_EQ(notices, 1);
}

// The master alone on the line while its far end carries noise for a
// while: random octets, answers of the station whose checksum fails, and a
// good answer of another link address. Then lib60870's CS101 slave comes on
// the line: the master links up with it and interrogates it.
TEST_F(Iec101MasterTest, AfterNoiseOnTheLineTheStationIsInterrogated) {
    Open(Sizes{});
    std::string why;
    const auto slave = PeerProgram("cs101_slave", &why);
    if (!slave) GTEST_SKIP() << why;
    settings.SetInt(CString("class_scan_period"), 400);
    auto* gi = Addressed("General Interrogation");
    ASSERT_NE(gi, nullptr);
    gi->SetTransmit(TRUE);
    gi->SetPeriod(4000);
    std::unique_ptr<CKTMasterSim> master = line->p().CreateMasterSim(Args());
    StartRunner(master);
    const int far = ::open(modem->PathB().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    // The station's status of link (address 1) with its checksum wrong, an
    // ACK of its variable frame form with a wrong checksum, and the status
    // of link of station 7, each after random octets.
    const std::vector<BYTE> damaged = {0x10, 0x0B, 0x01, 0x0C ^ 0x5A, 0x16};
    const std::vector<BYTE> damagedLong = {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x00, 0x09 ^ 0x33, 0x16};
    const std::vector<BYTE> other = {0x10, 0x0B, 0x07, 0x12, 0x16};
    ASSERT_TRUE(WriteLineNoise(far, {damaged, damagedLong, other}));
    ::close(far);
    Background peer({slave->string(), modem->PathB().c_str()});
    EXPECT_TRUE(WaitFor(100, 10, 1, 20000)) << Dump(Received());
    master->Stop();
}

// A station that never answers, with class polls due far more often than
// the link's answer can come: the poll held for the link waits, no second
// one is made beside it (a replaced poll would be freed while still listed
// as pending), and the master only repeats its link status request, once
// per response time.
TEST_F(Iec101MasterTest, ClassPollsDueWhileTheLinkWaitsAreNotStacked) {
    Open(Sizes{});
    settings.SetInt(CString("class_scan_period"), 10);
    std::unique_ptr<CKTMasterSim> master = line->p().CreateMasterSim(Args());
    StartRunner(master);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    master->Stop();
    const std::vector<int> sent = SentControls();
    ASSERT_FALSE(sent.empty());
    for (int c : sent) EXPECT_EQ(c & 0x4F, 0x49) << std::hex << c;
    EXPECT_LE(sent.size(), 4u);
}

// The control runner selects, then executes a single command; each is
// polled until the station's confirmation (and the execute's termination).
// The transmit runner sends a counter interrogation once, answered in full.
TEST_F(Iec101MasterTest, ControlAndTransmitRunners) {
#ifndef KX_IEC101_PEER
    GTEST_SKIP() << "the CS101 peer was not built (configure with -DKX_PEERS_DIR)";
#else
    Open(Sizes{});
    settings.SetInt(CString("class_scan_period"), 0);
    auto* select = Addressed("Single Command Select");
    auto* execute = Addressed("Single Command Execute");
    auto* counters = Addressed("Counter Interrogation");
    for (auto* e : {select, execute}) e->ObjectAddresses()[0] = 5000;
    Background peer({KX_IEC101_PEER, modem->PathB().c_str(), "slave", "--seconds", "30"});
    {
        std::unique_ptr<CKTMasterControl> control = line->p().CreateMasterControl(Args());
        ASSERT_NE(dynamic_cast<CKTMasterControlIEC*>(control.get()), nullptr);
        StartRunner(control);
        control->ExecuteControl(select, 5000);
        EXPECT_TRUE(WaitFor(45, 7, 1, 5000)) << Dump(Received());
        control->ExecuteControl(execute, 5000);
        EXPECT_TRUE(WaitFor(45, 10, 1, 5000)) << Dump(Received());
        control->Stop();
    }
    const std::vector<Asdu> commands = Received();
    EXPECT_EQ(Count(commands, 45, 7), 2u) << Dump(commands);
    EXPECT_EQ(Count(commands, 45, 10), 1u) << Dump(commands);
    owner.Clear();
    std::unique_ptr<CKTMasterSend> send = line->p().CreateMasterSend(Args());
    ASSERT_NE(dynamic_cast<CKTMasterSendIEC*>(send.get()), nullptr);
    send->SetOwner(&owner);
    ASSERT_EQ(send->StartSend(1, port->name, 0, counters, 1), 1) << send->GetStartError().c_str();
    EXPECT_TRUE(WaitFor(101, 10, 1, 8000)) << Dump(Received());
    send->Stop();
    const std::vector<Asdu> got = Received();
    EXPECT_LT(Find(got, 15, 37), Find(got, 101, 10)) << Dump(got);
    EXPECT_EQ(Count(got, 101, 7), 1u) << Dump(got);
#endif
}

// A balanced line: the master simulation's interrogation goes as confirmed
// user data, the station's answers come as its own primary frames and are
// ACKed.
TEST_F(Iec101MasterTest, BalancedSessionWithTheSlave) {
#ifndef KX_IEC101_PEER
    GTEST_SKIP() << "the CS101 peer was not built (configure with -DKX_PEERS_DIR)";
#else
    Open(Sizes{}, true);
    auto* gi = Addressed("General Interrogation");
    gi->SetTransmit(TRUE);
    gi->SetPeriod(3000);
    Background peer({KX_IEC101_PEER, modem->PathB().c_str(), "slave", "--balanced", "--seconds", "30"});
    std::unique_ptr<CKTMasterSim> master = line->p().CreateMasterSim(Args());
    StartRunner(master);
    EXPECT_TRUE(WaitFor(100, 10, 2, 10000)) << Dump(Received());
    master->Stop();
    const std::vector<Asdu> got = Received();
    const size_t con = Find(got, 100, 7);
    EXPECT_LT(Find(got, 1, 20, con), Find(got, 100, 10, con)) << Dump(got);
    EXPECT_LT(Find(got, 11, 20, con), Find(got, 100, 10, con)) << Dump(got);
    // No class polls on a balanced line; every frame sent carries DIR; the
    // station's own frames were answered (its link status, its reset, its
    // data).
    const std::vector<int> sent = SentControls();
    for (int c : sent) {
        if (c & 0x40) {
            EXPECT_TRUE((c & 0x0F) != 10 && (c & 0x0F) != 11) << std::hex << c;
        }
        EXPECT_EQ(c & 0x80, 0x80) << std::hex << c;
    }
    EXPECT_NE(std::count(sent.begin(), sent.end(), 0x8B), 0);
    EXPECT_NE(std::count(sent.begin(), sent.end(), 0x80), 0);
#endif
}

}  // namespace
