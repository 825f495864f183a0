// The simulated DNP outstation: the responses it builds for the master's
// requests (class data, control echoes, null responses, what it never
// answers), its value stepping, and the whole station against the opendnp3
// master over TCP and on a serial line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/monitor/line_statistics.h"
#include "protocols/dnp3/dnp3_layers.h"
#include "protocols/dnp3/dnp3_rtu_sim.h"
#include "tests/support/dnp3_line.h"
#include "tests/support/runner_rig.h"
#include "tests/support/socket_peer.h"

using namespace kxtest;

namespace {

class Dnp3RtuAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.loaded);
        rtu.reset(dynamic_cast<CKTRTUSimDNP*>(line.p().CreateRtuSim(Args()).release()));
        ASSERT_NE(rtu, nullptr);
    }
    RunnerArgs Args() {
        return RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    }
    CKTExchangeDNP& Find(const char* name) {
        auto* e = dynamic_cast<CKTExchangeDNP*>(line.Find(name));
        EXPECT_NE(e, nullptr) << name;
        return *e;
    }
    // A station exchange of its own for a request function without objects.
    CKTExchangeDNP& AddFunction(LONG function) {
        auto copy = line.dnp().CloneExchange(Find("Cold Restart"));
        auto& e = dynamic_cast<CKTExchangeDNP&>(*copy);
        e.SetName(CString("Function " + std::to_string(function)));
        e.SetAPFunction(function);
        e.Objects().clear();
        line.exchanges.insert(line.exchanges.begin(), &e);
        line.owned.push_back(std::move(copy));
        return e;
    }
    // The request in link frames to `destination`; the reply the station
    // built for the frame `frame` of them, or null.
    const CKTExchangeDNP* Ask(const Octets& fragment, WORD destination = 10, CKTExchange* linked = nullptr,
                              size_t segment = 249, size_t frame = SIZE_MAX) {
        const auto frames = DnpFrames(0xC4, destination, 1, fragment, 0, segment);
        for (size_t k = 0; k < frames.size() && (frame == SIZE_MAX || k <= frame); ++k) {
            CKTMessage m;
            const Received r = line.Decode(frames[k], m, 0);
            rtu->QueueReply(&m, r.exchange, linked);
        }
        return rtu->HasReply() ? &rtu->ReplyWork() : nullptr;
    }
    // The response's application fragment as it goes out.
    Octets Fragment(const CKTExchangeDNP& reply) {
        CKTExchangeDNP copy(reply);
        copy.Control() = reply.Control();
        CKTDNPAPLayer application;
        EXPECT_TRUE(application.BuildFragment(line.dnp(), copy, true, true));
        Octets out;
        for (LONG o : copy.Octets()) out.push_back(static_cast<BYTE>(o));
        return out;
    }
    static WORD Iin(const Octets& fragment) { return fragment.size() >= 4 ? fragment[2] | (fragment[3] << 8) : 0xFFFF; }

    Dnp3Line line;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    std::unique_ptr<CKTRTUSimDNP> rtu;
};

const Octets kIntegrity{0xC0, 0x01, 0x3C, 0x02, 0x06, 0x3C, 0x03, 0x06, 0x3C, 0x04, 0x06, 0x3C, 0x01, 0x06};
const Octets kClass1{0xC0, 0x01, 0x3C, 0x02, 0x06};
const Octets kClass0{0xC0, 0x01, 0x3C, 0x01, 0x06};

// Class polls answer from the Transmit exchanges: the event rows once,
// then the static rows; values stepped before they are reported, and a
// response with events asks for its confirm.
TEST_F(Dnp3RtuAnswerTest, ClassPollsReportTheTransmitExchanges) {
    struct Case {
        const char* name;
        Octets request;
        bool events;
        std::vector<LONG> groups;
    };
    const Case cases[] = {
        {"integrity poll", kIntegrity, true, {32, 30}},
        {"class 1 poll", kClass1, true, {32}},
        {"class 0 poll", kClass0, true, {30}},
        {"class 1 poll without events", kClass1, false, {}},
        {"integrity poll without events", kIntegrity, false, {30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKTExchangeDNP& analogs = Find("Analog Inputs");
        CKTExchangeDNP& events = Find("Analog Input Event");
        analogs.SetTransmit(TRUE);
        events.SetTransmit(c.events);
        analogs.Values() = {{CQorTypeData(100, 32, TD_SIGNED)}};
        events.Values() = {{CQorTypeData(100, 32, TD_SIGNED)}};
        const CKTExchangeDNP* reply = Ask(c.request);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->GetAPFunction(), 129);
        EXPECT_EQ(reply->Objects(), c.groups);
        for (size_t r = 0; r < reply->Objects().size(); ++r) {
            ASSERT_LT(r, reply->Values().size());
            EXPECT_EQ(reply->Values()[r].at(0).GetInt64(), 110) << "row " << r;
        }
        const Octets f = Fragment(*reply);
        ASSERT_FALSE(f.empty());
        const bool reported = std::count(c.groups.begin(), c.groups.end(), 32) > 0;
        EXPECT_EQ((f[0] & dnp3::kApCon) != 0, reported);
        if (c.groups.empty()) {
            EXPECT_EQ(f.size(), 4u) << "a null response: header and IIN only";
        }
    }
}

// A Select is answered with the request's objects as they came, so that a
// master comparing them octet by octet accepts it; the status is the
// station's own. Without echoing, the exchange's own block goes back.
TEST_F(Dnp3RtuAnswerTest, ControlsAreEchoed) {
    const Octets crob{0x0C, 0x01, 0x28, 0x01, 0x00, 0x03, 0x00, 0x41, 0x01,
                      0x64, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x00};
    const Octets analog{0x29, 0x02, 0x28, 0x01, 0x00, 0x00, 0x00, 0xD2, 0x04, 0x00};
    struct Case {
        const char* name;
        BYTE function;
        Octets objects;
    };
    for (const Case& c : {Case{"select", 3, crob}, Case{"direct operate", 5, crob}, Case{"analog select", 3, analog},
                          Case{"analog operate", 4, analog}}) {
        SCOPED_TRACE(c.name);
        Octets request{0xC3, c.function};
        request.insert(request.end(), c.objects.begin(), c.objects.end());
        const CKTExchangeDNP* reply = Ask(request);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->GetRequestFunction(), c.function);
        const Octets f = Fragment(*reply);
        ASSERT_GE(f.size(), 4u);
        EXPECT_EQ(f[1], 129);
        EXPECT_EQ(Octets(f.begin() + 4, f.end()), c.objects);
    }

    // The station's status goes back in place of the master's.
    Find("Select").Control().status = 4;
    rtu->SetEchoControls(0);
    Octets request{0xC1, 3};
    request.insert(request.end(), crob.begin(), crob.end());
    const CKTExchangeDNP* reply = Ask(request);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Control(), Find("Select").Control()) << "the exchange's own block";
    rtu->SetEchoControls(1);
    reply = Ask(request);
    ASSERT_NE(reply, nullptr);
    const Octets f = Fragment(*reply);
    ASSERT_EQ(f.size(), 4 + crob.size());
    EXPECT_EQ(f.back(), 4);
    EXPECT_EQ(Octets(f.begin() + 4, f.end() - 1), Octets(crob.begin(), crob.end() - 1));
}

// What the station answers with beside data and controls.
TEST_F(Dnp3RtuAnswerTest, OtherFunctions) {
    AddFunction(19);
    struct Case {
        const char* name;
        Octets request;
        Octets objects;  // of the response
    };
    const Case cases[] = {
        {"clear restart", {0xC2, 0x02, 0x50, 0x01, 0x00, 0x07, 0x07, 0x00}, {}},
        {"enable unsolicited", {0xC2, 0x14, 0x3C, 0x02, 0x06, 0x3C, 0x03, 0x06, 0x3C, 0x04, 0x06}, {}},
        {"delay measurement", {0xC2, 0x17}, {0x34, 0x02, 0x07, 0x01, 0x00, 0x00}},
        {"cold restart", {0xC2, 0x0D}, {0x34, 0x02, 0x07, 0x01, 0x00, 0x00}},
        {"record current time", {0xC2, 0x18}, {}},
        {"save configuration", {0xC2, 0x13}, {0x17, 0x02, 0x07, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CKTExchangeDNP* reply = Ask(c.request);
        ASSERT_NE(reply, nullptr);
        const Octets f = Fragment(*reply);
        ASSERT_GE(f.size(), 4u);
        EXPECT_EQ(f[1], 129);
        EXPECT_EQ(Iin(f) & 0x0700, 0) << "no IIN2 error bits";
        EXPECT_EQ(Octets(f.begin() + 4, f.end()), c.objects);
    }
}

// Requests that get no response at all.
TEST_F(Dnp3RtuAnswerTest, NeverAnswered) {
    for (LONG function : {6, 8, 10, 12, 33}) {
        AddFunction(function);
        EXPECT_EQ(Ask({0xC1, static_cast<BYTE>(function)}), nullptr) << "function " << function;
    }
    // The same request is answered when it is whole and addressed to the station.
    Octets big{0xC0, 0x01};
    for (int i = 0; i < 100; ++i) big.insert(big.end(), {0x3C, 0x01, 0x06});
    ASSERT_NE(Ask(big), nullptr);
    EXPECT_EQ(Ask(big, 10, nullptr, 100, 0), nullptr) << "a segment without FIN";
    for (WORD broadcast : {0xFFFD, 0xFFFE, 0xFFFF})
        EXPECT_EQ(Ask(kClass0, broadcast), nullptr) << "broadcast " << broadcast;
    // A select whose count promises two blocks and that carries one: the
    // fragment is incomplete, whatever it decodes to.
    const Octets shortSelect{0xC1, 0x03, 0x0C, 0x01, 0x28, 0x02, 0x00, 0x03, 0x00, 0x41,
                             0x01, 0x64, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x00};
    {
        CKTMessage m;
        const Received r = line.Decode(DnpRequest(shortSelect), m, 0);
        EXPECT_NE(r.errorFlags & CEF_INCOMPLETE, 0u);
        m.SetErrorFlags(r.errorFlags);
        rtu->QueueReply(&m, r.exchange, nullptr);
        EXPECT_FALSE(rtu->HasReply());
    }
    // A frame with a CRC error.
    Octets frame = DnpRequest(kClass0);
    frame[11] ^= 0xFF;
    CKTMessage m;
    const Received r = line.Decode(frame, m, 0);
    ASSERT_NE(r.errorFlags, 0u);
    m.SetErrorFlags(r.errorFlags);  // as the port hands it on
    rtu->QueueReply(&m, r.exchange, nullptr);
    EXPECT_FALSE(rtu->HasReply());
}

// A read of more points than a 16-bit index space holds is answered with
// a parameter error and no objects, in one fragment, instead of a response
// of thousands of fragments.
TEST_F(Dnp3RtuAnswerTest, OversizedRangeIsRefused) {
    CKTExchangeDNP& read = AddFunction(1);
    read.Objects() = {30};
    read.Variations() = {0};
    read.Qualifiers() = {0x06};
    read.Ranges1() = {0};
    read.Ranges2() = {0};
    const CKTExchangeDNP* reply = Ask({0xC2, 0x01, 0x1E, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00});
    ASSERT_NE(reply, nullptr);
    const Octets f = Fragment(*reply);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0] & 0xC0, 0xC0) << "FIR and FIN";
    EXPECT_EQ(Iin(f) & 0x0400, 0x0400) << "IIN2.2 parameter error";
    EXPECT_NE(line.dnp().GetEncodeError().Find("65536"), -1) << line.dnp().GetEncodeError().str();
}

// After a broadcast the next response reports IIN1.0, the one after it not.
TEST_F(Dnp3RtuAnswerTest, BroadcastIsReportedOnce) {
    for (WORD broadcast : {0xFFFD, 0xFFFF}) {
        SCOPED_TRACE(broadcast);
        EXPECT_EQ(Ask(kClass0, broadcast), nullptr);
        const CKTExchangeDNP* reply = Ask(kClass0);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(Iin(Fragment(*reply)) & 0x0001, 1);
        reply = Ask(kClass0);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(Iin(Fragment(*reply)) & 0x0001, 0);
    }
}

// A reply the owner linked to the request answers that request: it is no
// response to a response, which would report "function not supported".
TEST_F(Dnp3RtuAnswerTest, LinkedReplyTakesTheRequestFunction) {
    CKTExchangeDNP& response = Find("Binary Inputs");
    const CKTExchangeDNP* reply = Ask(kClass0, 10, &response);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->GetRequestFunction(), 1);
    EXPECT_EQ(reply->Objects(), std::vector<LONG>{1});
    const Octets f = Fragment(*reply);
    EXPECT_EQ(Iin(f) & 0x0100, 0);
    EXPECT_GT(f.size(), 4u);
}

// Stepping of one row's values by their increments.
TEST_F(Dnp3RtuAnswerTest, ValueStepping) {
    rtu->SetValueBounds(-2048, 2047, 65536);
    struct Case {
        LONG group;
        LONGLONG value, increment;
        LONGLONG stepped, incrementAfter;
    };
    const Case cases[] = {
        {20, 65530, 10, 10, 10},                               // reaches the wrap: starts again at the increment
        {22, 100, 10, 110, 10},                                // counter event
        {30, 2040, 10, 2030, -10},                             // turns at the high bound
        {32, -2045, -10, -2035, 10},                           // and at the low one
        {30, 0, 10, 10, 10},         {1, 0x5, 0x1, 0x4, 0x1},  // toggles
        {2, 0x0, 0x3, 0x3, 0x3},     {50, 7, 1, 7, 1},         // no stepping
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        CKTExchangeDNP e;
        e.Objects() = {c.group};
        e.Values() = {{CQorTypeData(c.value, 32, TD_SIGNED)}};
        e.Increments() = {{CQorTypeData(c.increment, 32, TD_SIGNED)}};
        rtu->StepObjectValues(e, 0);
        EXPECT_EQ(e.Values()[0][0].GetInt64(), c.stepped);
        EXPECT_EQ(e.Increments()[0][0].GetInt64(), c.incrementAfter);
    }
    // Fewer increments than values: only the values that have one move; a
    // row past the increment rows stays.
    CKTExchangeDNP e;
    e.Objects() = {30, 30};
    e.Values() = {{CQorTypeData(1, 32, TD_SIGNED), CQorTypeData(2, 32, TD_SIGNED)}, {CQorTypeData(3, 32, TD_SIGNED)}};
    e.Increments() = {{CQorTypeData(5, 32, TD_SIGNED)}};
    rtu->StepAllRows(e);
    EXPECT_EQ(e.Values()[0][0].GetInt64(), 6);
    EXPECT_EQ(e.Values()[0][1].GetInt64(), 2);
    EXPECT_EQ(e.Values()[1][0].GetInt64(), 3);
}

// ---- against the opendnp3 master ------------------------------------------------------------

struct PeerCase {
    const char* name;
    bool serial;
    bool lan;
};

class Dnp3RtuPeerTest : public ::testing::TestWithParam<PeerCase> {};

// The opendnp3 master's whole start-up against a new document: restart
// cleared, unsolicited responses disabled, integrity poll, time
// synchronisation, unsolicited responses enabled, all without a time-out;
// then events, controls and the Need Time bit cleared.
TEST_P(Dnp3RtuPeerTest, StartUpEventsAndControls) {
#ifndef KX_DNP3_MASTER_PEER
    GTEST_SKIP() << "the opendnp3 master peer was not built (configure with -DKX_PEERS_DIR=$(scripts/peers.sh))";
#else
    const PeerCase& c = GetParam();
    Dnp3Line line(c.serial ? CProtocolAsynchDNP::kProtocolId : CProtocolAsynchDNP_LANWAN::kProtocolId);
    ASSERT_TRUE(line.loaded);
    for (const char* name : {"Analog Inputs", "Binary Inputs", "Analog Input Event"}) {
        CKTExchange* e = line.Find(name);
        ASSERT_NE(e, nullptr) << name;
        e->SetTransmit(TRUE);
        // The static data only in class polls; the event due every 700 ms.
        e->SetPeriod(std::string(name) == "Analog Input Event" ? 700 : 3600000);
    }
    // Over TCP a thousand analog inputs: a response of two fragments, the
    // second sent on the master's confirm of the first.
    const int analogs = c.serial ? 10 : 1000;
    auto* inputs = dynamic_cast<CKTExchangeDNP*>(line.Find("Analog Inputs"));
    inputs->Qualifiers() = {0x01};  // two-octet start and stop
    inputs->Ranges2() = {analogs - 1};
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    settings.SetInt(CString("unsolicited"), 1);
    settings.SetInt(CString("baud"), 19200);
    std::unique_ptr<CKTRTUSim> rtu = line.p().CreateRtuSim(RunnerArgs{&line.components, &line.exchanges, &lock, &stats,
                                                                      &settings, &line.options, &line.pointInfo});
    FakeOwner owner;
    rtu->SetOwner(&owner);
    std::unique_ptr<NullModem> cable;
    std::unique_ptr<RegisteredPort> port;
    std::string command = KX_DNP3_MASTER_PEER;
    if (c.serial) {
        cable = std::make_unique<NullModem>();
        ASSERT_TRUE(cable->Ok());
        cable->Start();
        port = std::make_unique<RegisteredPort>(cable->PathA());
        ASSERT_EQ(rtu->StartSimulation(1, port->name, 0), 1) << rtu->GetStartError().c_str();
        command += std::string(" serial ") + cable->PathB().c_str() + " 16 probe";
    } else {
        const int tcp = FreePort();
        ASSERT_GT(tcp, 0);
        ASSERT_EQ(rtu->StartSimulation(1, "127.0.0.1", tcp), 1) << rtu->GetStartError().c_str();
        command += " tcp " + std::to_string(tcp) + " 16" + (c.lan ? " lan" : "") + " probe";
    }
    std::string output;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char text[512];
        while (std::fgets(text, sizeof text, pipe)) output += text;
        pclose(pipe);
    }
    rtu->Stop();
    auto has = [&](const std::string& line) { return output.find(line + "\n") != std::string::npos; };
    for (const char* task : {"CLEAR_RESTART", "DISABLE_UNSOLICITED", "STARTUP_INTEGRITY_POLL", "ENABLE_UNSOLICITED"})
        EXPECT_TRUE(has(std::string("task ") + task + " SUCCESS")) << task << "\n" << output;
    EXPECT_TRUE(has(std::string("task ") + (c.lan ? "LAN_TIME_SYNC" : "NON_LAN_TIME_SYNC") + " SUCCESS")) << output;
    EXPECT_EQ(output.find("TIMEOUT"), std::string::npos) << output;
    EXPECT_EQ(output.find("start-up did not finish"), std::string::npos) << output;
    // Static data of the integrity poll, events as unsolicited responses.
    for (int i : {0, 1, 9, analogs - 1})
        EXPECT_NE(output.find("analog static " + std::to_string(i) + " "), std::string::npos) << i << "\n" << output;
    EXPECT_NE(output.find("binary static 7 "), std::string::npos) << output;
    // Several unsolicited responses, each after the confirm of the one before.
    size_t events = 0;
    for (size_t at = output.find("analog event 0 "); at != std::string::npos;
         at = output.find("analog event 0 ", at + 1))
        ++events;
    EXPECT_GE(events, 3u) << output;
    for (const char* name : {"select-operate-crob", "direct-operate-crob", "select-operate-analog"})
        EXPECT_TRUE(has(std::string("command ") + name + " SUCCESS SUCCESS")) << name << "\n" << output;
    // The IINs of a stretch of the output, and the stretch after a probe.
    auto iins = [](const std::string& text) {
        std::vector<unsigned> out;
        for (size_t at = text.find("iin "); at != std::string::npos; at = text.find("iin ", at + 1))
            out.push_back(static_cast<unsigned>(std::stoul(text.substr(at + 4, 4), nullptr, 16)));
        return out;
    };
    auto section = [&](const std::string& name) {
        const size_t from = output.find("probe " + name + "\n");
        if (from == std::string::npos) return std::string();
        const size_t to = output.find("probe ", from + 1);
        return output.substr(from, to == std::string::npos ? std::string::npos : to - from);
    };
    // Until the probes, no response refused anything (IIN2 bits 0-2).
    for (unsigned iin : iins(output.substr(0, output.find("probe ")))) EXPECT_EQ(iin & 0x0700, 0u) << std::hex << iin;
    // Unsolicited responses carry events only.
    size_t unsolicited = 0;
    for (size_t at = output.find("fragment unsolicited "); at != std::string::npos;
         at = output.find("fragment unsolicited ", at + 1), ++unsolicited) {
        const std::string fragment = output.substr(at, output.find('\n', at) - at);
        EXPECT_NE(fragment.find(" static 0 "), std::string::npos) << fragment;
    }
    EXPECT_GE(unsolicited, 3u) << output;
    // Reads no exchange describes: the objects the station holds, IIN2.1
    // for those it does not.
    const std::string analogRead = section("g30v0");
    EXPECT_NE(analogRead.find("analog static 0 "), std::string::npos) << output;
    for (unsigned iin : iins(analogRead)) EXPECT_EQ(iin & 0x0700, 0u) << std::hex << iin;
    const std::string binaries = section("g1v2-0-9");
    EXPECT_NE(binaries.find("binary static 0 "), std::string::npos) << output;
    for (unsigned iin : iins(binaries)) EXPECT_EQ(iin & 0x0700, 0u) << std::hex << iin;
    for (int index = 10; index < 20; ++index)
        EXPECT_EQ(binaries.find("binary static " + std::to_string(index) + " "), std::string::npos) << index;
    const std::vector<unsigned> unknown = iins(section("g40v0"));
    EXPECT_TRUE(std::any_of(unknown.begin(), unknown.end(), [](unsigned iin) { return iin & 0x0200; })) << output;
    // A cold restart sets IIN1.7 again, and the master clears it again.
    const std::string restart = section("cold-restart") + section("end");
    EXPECT_NE(restart.find("restart SUCCESS"), std::string::npos) << output;
    const std::vector<unsigned> restarted = iins(restart);
    EXPECT_TRUE(std::any_of(restarted.begin(), restarted.end(), [](unsigned iin) { return iin & 0x0080; })) << output;
    EXPECT_NE(output.find("task CLEAR_RESTART SUCCESS", output.find("probe cold-restart")), std::string::npos)
        << output;
    // The last IIN: no restart, no Need Time.
    const std::vector<unsigned> all = iins(output);
    ASSERT_FALSE(all.empty()) << output;
    EXPECT_EQ(all.back() & 0x0090, 0u) << output;
    EXPECT_TRUE(has("done")) << output;
#endif
}

INSTANTIATE_TEST_SUITE_P(Lines, Dnp3RtuPeerTest,
                         ::testing::Values(PeerCase{"TcpNonLan", false, false}, PeerCase{"TcpLan", false, true},
                                           PeerCase{"PseudoTerminal", true, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// One link frame's user data from the station; empty when none came in time.
std::vector<uint8_t> ReadUserData(const SocketPeer& peer, int ms) {
    SocketPeer::Bytes header = peer.Read(10, ms);
    if (header.size() != 10) return {};
    const int total = dnp3::FrameOctets(header[2]);
    if (total < 10) return {};
    SocketPeer::Bytes rest = peer.Read(static_cast<size_t>(total - 10), ms);
    header.insert(header.end(), rest.begin(), rest.end());
    return dnp3::UserData(header);
}

// The next application fragment (its segments put together); empty when
// none came in time.
Octets ReadFragment(const SocketPeer& peer, int ms) {
    Octets fragment;
    for (;;) {
        const std::vector<uint8_t> data = ReadUserData(peer, ms);
        if (data.empty()) return {};
        fragment.insert(fragment.end(), data.begin() + 1, data.end());
        if (data[0] & dnp3::kTpFin) return fragment;
    }
}

// A fragment that asks for a confirm holds back what follows it: the second
// fragment of a response and the next unsolicited response go out only on
// the master's confirm of the right sequence.
TEST(Dnp3RtuConfirmTest, FragmentsWaitForTheirConfirm) {
    Dnp3Line line(CProtocolAsynchDNP_LANWAN::kProtocolId);
    ASSERT_TRUE(line.loaded);
    auto* inputs = dynamic_cast<CKTExchangeDNP*>(line.Find("Analog Inputs"));
    CKTExchange* events = line.Find("Analog Input Event");
    ASSERT_NE(inputs, nullptr);
    ASSERT_NE(events, nullptr);
    inputs->SetTransmit(TRUE);
    inputs->SetPeriod(3600000);  // reported in class polls only, not due in the test
    inputs->Qualifiers() = {0x01};
    inputs->Ranges2() = {999};
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    std::unique_ptr<CKTRTUSim> rtu = line.p().CreateRtuSim(RunnerArgs{&line.components, &line.exchanges, &lock, &stats,
                                                                      &settings, &line.options, &line.pointInfo});
    const int port = FreePort();
    ASSERT_EQ(rtu->StartSimulation(1, "127.0.0.1", port), 1) << rtu->GetStartError().c_str();
    SocketPeer master;
    for (int attempt = 0; attempt < 50 && !master.Valid(); ++attempt) {
        master = SocketPeer::Connect(port);
        if (!master.Valid()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(master.Valid());
    auto send = [&](const Octets& fragment) { ASSERT_TRUE(master.Send(DnpFrames(0xC4, 10, 1, fragment)[0])); };

    // An integrity poll of a thousand analog inputs: two fragments.
    send({0xC5, 0x01, 0x3C, 0x02, 0x06, 0x3C, 0x03, 0x06, 0x3C, 0x04, 0x06, 0x3C, 0x01, 0x06});
    const Octets first = ReadFragment(master, 2000);
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first[0] & 0xE0, 0xA0) << "FIR and CON, no FIN";
    EXPECT_EQ(first[0] & 0x0F, 5) << "the request's sequence";
    EXPECT_TRUE(ReadFragment(master, 300).empty()) << "nothing before the confirm";
    send({static_cast<BYTE>(0xC0 | ((first[0] + 1) & 0x0F)), 0x00});  // a confirm of another sequence
    EXPECT_TRUE(ReadFragment(master, 300).empty());
    send({static_cast<BYTE>(0xC0 | (first[0] & 0x0F)), 0x00});
    const Octets second = ReadFragment(master, 2000);
    ASSERT_GE(second.size(), 4u);
    EXPECT_EQ(second[0] & 0xC0, 0x40) << "FIN, no FIR";
    EXPECT_EQ(second[0] & 0x0F, 6) << "the sequence counts on";
    EXPECT_EQ(first.size() + second.size() - 8, 3u * 1000 + 2 * 7u) << "every point once";

    // Unsolicited responses: one at a time, each confirmed.
    rtu->Stop();
    inputs->SetTransmit(FALSE);  // a short answer to the first request
    settings.SetInt(CString("unsolicited"), 1);
    events->SetTransmit(TRUE);
    events->SetPeriod(200);
    rtu = line.p().CreateRtuSim(RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options,
                                           &line.pointInfo});
    ASSERT_EQ(rtu->StartSimulation(1, "127.0.0.1", port), 1) << rtu->GetStartError().c_str();
    master = SocketPeer();
    for (int attempt = 0; attempt < 50 && !master.Valid(); ++attempt) {
        master = SocketPeer::Connect(port);
        if (!master.Valid()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(master.Valid());
    send({0xC1, 0x01, 0x3C, 0x01, 0x06});  // a first request tells the station the master's address
    const Octets answer = ReadFragment(master, 2000);
    ASSERT_GE(answer.size(), 2u);
    EXPECT_EQ(answer[1], 129);
    // The start-up: a null unsolicited response with IIN1.7, repeated until
    // the master confirms it; no events before.
    const Octets null = ReadFragment(master, 2000);
    ASSERT_EQ(null.size(), 4u) << "no objects";
    EXPECT_EQ(null[1], 130);
    EXPECT_EQ(null[0] & 0x30, 0x30) << "UNS and CON";
    EXPECT_NE(null[2] & 0x80, 0) << "IIN1.7";
    EXPECT_TRUE(ReadFragment(master, 600).empty()) << "the next waits for the confirm";
    send({static_cast<BYTE>(0xD0 | (null[0] & 0x0F)), 0x00});
    // Events only once the master enabled a class.
    EXPECT_TRUE(ReadFragment(master, 700).empty()) << "no class enabled";
    const Octets enable{0xC2, 0x14, 0x3C, 0x02, 0x06, 0x3C, 0x03, 0x06, 0x3C, 0x04, 0x06};
    send(enable);
    Octets unsolicited = ReadFragment(master, 2000);
    ASSERT_GE(unsolicited.size(), 2u);
    if (unsolicited[1] == 129) unsolicited = ReadFragment(master, 2000);  // the answer to the enable
    ASSERT_GE(unsolicited.size(), 5u);
    EXPECT_EQ(unsolicited[1], 130);
    EXPECT_EQ(unsolicited[0] & 0x30, 0x30) << "UNS and CON";
    EXPECT_EQ(unsolicited[4], 32) << "an analog input event";
    EXPECT_TRUE(ReadFragment(master, 600).empty()) << "the next waits for the confirm";
    send({static_cast<BYTE>(0xD0 | (unsolicited[0] & 0x0F)), 0x00});
    const Octets next = ReadFragment(master, 2000);
    ASSERT_GE(next.size(), 2u);
    EXPECT_EQ(next[1], 130);
    EXPECT_EQ(next[0] & 0x0F, (unsolicited[0] + 1) & 0x0F);
    send({static_cast<BYTE>(0xD0 | (next[0] & 0x0F)), 0x00});
    // Disabled again: nothing more unsolicited.
    Octets disable = enable;
    disable[0] = 0xC3;
    disable[1] = 0x15;
    send(disable);
    for (Octets f = ReadFragment(master, 1000); !f.empty(); f = ReadFragment(master, 1000)) {
        ASSERT_GE(f.size(), 2u);
        if (f[1] == 130) send({static_cast<BYTE>(0xD0 | (f[0] & 0x0F)), 0x00});  // one may have crossed
        if (f[1] == 129) break;
    }
    EXPECT_TRUE(ReadFragment(master, 1000).empty()) << "nothing unsolicited once disabled";
    rtu->Stop();
}

// Requests no exchange describes get the answer an outstation gives, taken
// from their own octets: IIN2.0 for a function it does not serve, IIN2.1
// for an object it does not hold, IIN2.2 for a header it cannot read, and a
// read of what it holds gets it.
TEST(Dnp3RtuUndescribedTest, RequestsWithoutAnExchangeAreAnswered) {
    Dnp3Line line(CProtocolAsynchDNP_LANWAN::kProtocolId);
    ASSERT_TRUE(line.loaded);
    auto* inputs = dynamic_cast<CKTExchangeDNP*>(line.Find("Analog Inputs"));
    ASSERT_NE(inputs, nullptr);
    inputs->SetTransmit(TRUE);
    inputs->SetPeriod(3600000);
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    std::unique_ptr<CKTRTUSim> rtu = line.p().CreateRtuSim(RunnerArgs{&line.components, &line.exchanges, &lock, &stats,
                                                                      &settings, &line.options, &line.pointInfo});
    const int port = FreePort();
    ASSERT_EQ(rtu->StartSimulation(1, "127.0.0.1", port), 1) << rtu->GetStartError().c_str();
    SocketPeer master;
    for (int attempt = 0; attempt < 50 && !master.Valid(); ++attempt) {
        master = SocketPeer::Connect(port);
        if (!master.Valid()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(master.Valid());
    struct Case {
        const char* name;
        Octets request;
        WORD iin2;       // IIN2 bits 0-2 of the answer
        int firstGroup;  // of the answer's first object; 0: none
    };
    const Case cases[] = {
        {"read g30v0", {0xC1, 0x01, 0x1E, 0x00, 0x06}, 0, 30},
        {"read g30v1 points 0-0", {0xC2, 0x01, 0x1E, 0x01, 0x00, 0x00, 0x00}, 0, 30},
        {"read g40v0, not held", {0xC3, 0x01, 0x28, 0x00, 0x06}, 0x02, 0},
        {"read g1v2 0-9, not held", {0xC4, 0x01, 0x01, 0x02, 0x00, 0x00, 0x09}, 0x02, 0},
        {"read with qualifier 0x0A", {0xC5, 0x01, 0x1E, 0x00, 0x0A}, 0x04, 0},
        {"read cut short", {0xC6, 0x01, 0x1E, 0x00, 0x00, 0x00}, 0x04, 0},
        {"function 40", {0xC7, 0x28}, 0x01, 0},
        {"read of class 0", {0xC8, 0x01, 0x3C, 0x01, 0x06}, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(master.Send(DnpFrames(0xC4, 10, 1, c.request)[0]));
        const Octets answer = ReadFragment(master, 2000);
        ASSERT_GE(answer.size(), 4u);
        EXPECT_EQ(answer[0] & 0x0F, c.request[0] & 0x0F) << "the request's own sequence";
        EXPECT_EQ(answer[1], 129);
        EXPECT_EQ(answer[3] & 0x07, c.iin2);
        if (c.firstGroup) {
            ASSERT_GE(answer.size(), 5u);
            EXPECT_EQ(answer[4], c.firstGroup);
        } else {
            EXPECT_EQ(answer.size(), 4u) << "a null response";
        }
    }
    rtu->Stop();
}

}  // namespace
