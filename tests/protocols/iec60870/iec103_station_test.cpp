// Kestrix's IEC 870-5-103 station on a serial line made of pseudo-terminals:
// polled by lib60870's CS101 unbalanced master sending raw 103 ASDUs, and by
// Kestrix's own 103 master.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "core/keys.h"
#include "protocols/iec60870/iec103_station.h"
#include "tests/support/iec_line.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/runner_rig.h"

namespace {

using namespace kxtest;
using Octs = std::vector<uint8_t>;

// One ASDU the peer received.
struct Asdu {
    int type = 0, vsq = 0, cause = 0, commonAddress = 0;
    Octs payload;  // FUN, INF and the elements
};

// This and the readers of its output below are unused where the peer was
// not built.
[[maybe_unused]] std::string RunPeer(const std::string& program, const CString& device, int seconds) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(out[0]);
        execl(program.c_str(), program.c_str(), device.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool interrupted = false;
    for (;;) {
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (!interrupted && std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            interrupted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

// The ASDUs of the variable frames the peer's link layer received ("rcvd
// 68..."): its ASDU callback leaves out some 103 ASDUs it does not know (the
// terminations), so the frames are read here.
[[maybe_unused]] std::vector<Asdu> Asdus(const std::string& output) {
    std::vector<Asdu> got;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("rcvd 68", 0) != 0) continue;
        Octs f;
        for (size_t i = 5; i + 1 < line.size(); i += 2)
            f.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        // 68 L L 68 C A, the ASDU, the checksum and 16.
        if (f.size() < 12 || f.size() != static_cast<size_t>(f[1]) + 6) continue;
        Asdu a;
        a.type = f[6];
        a.vsq = f[7];
        a.cause = f[8];
        a.commonAddress = f[9];
        a.payload.assign(f.begin() + 10, f.end() - 2);
        got.push_back(a);
    }
    return got;
}

[[maybe_unused]] size_t Find(const std::vector<Asdu>& got, int type, int cause, size_t from = 0) {
    for (size_t i = from; i < got.size(); ++i)
        if (got[i].type == type && got[i].cause == cause) return i;
    return got.size();
}

[[maybe_unused]] size_t Count(const std::vector<Asdu>& got, int type, int cause) {
    size_t n = 0;
    for (const Asdu& a : got) n += a.type == type && a.cause == cause;
    return n;
}

// A 103 line on a null modem: the station's end registered as a port; its
// points: a time-tagged message (FUN 160, INF 16) in class 1 and a message
// with relative time (INF 64) in class 2 answer a general interrogation,
// two generic data entries (INF 244) the general interrogation of generic
// data; a generic command exchange takes the master's generic commands.
class Iec103Line : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(station.loaded);
        ASSERT_TRUE(modem.Ok());
        modem.Start();
        stationPort = std::make_unique<RegisteredPort>(modem.PathA());
        settings.SetInt(CString(keys::resp_time), 1000);
        settings.SetInt(CString(keys::baud), 9600);
        auto* message = Exchange(station, "Time-Tagged Message");
        message->SetAPInterrogation(1);
        message->SetAPClass(1);
        auto relative = Add(station, *message, 2, 64);
        relative->SetAPClass(2);
        relative->SetRelativeTime(300);
        relative->SetFAN(12);
        for (int gin : {0x0201, 0x0301}) {
            auto generic = Add(station, *message, 10, 244);
            generic->SetFunctionType(254);
            generic->GenericIdentNumbers() = {gin};
            generic->KindsOfDescription() = {1};
            generic->DataDescriptions() = {0x010203};
            generic->IdentData() = {CQorTypeData(gin, 32, TD_UNSIGNED)};
        }
        auto* command = Exchange(station, "General Command");
        auto generic = Add(station, *command, 21, NOT_SET);
        generic->SetFunctionType(254);
        generic->SetAPInterrogation(0);
        generic->SetCause(42);
    }
    void TearDown() override {
        if (rtu) rtu->Stop();
        modem.Stop();
    }
    static CKTExchangeIEC103* Exchange(IecLine& line, const char* name) {
        auto* e = dynamic_cast<CKTExchangeIEC103*>(line.Find(name));
        EXPECT_NE(e, nullptr) << name;
        return e;
    }
    // A copy of the exchange as another type and information number.
    CKTExchangeIEC103* Add(IecLine& line, const CKTExchangeIEC103& from, int type, LONG inf) {
        auto e = std::make_unique<CKTExchangeIEC103>(from);
        e->SetName(CString(("Added " + std::to_string(line.owned.size())).c_str()));
        e->SetAPType(type);
        e->SetInfoNumber(inf);
        line.owned.push_back(std::move(e));
        line.exchanges.push_back(line.owned.back().get());
        return dynamic_cast<CKTExchangeIEC103*>(line.owned.back().get());
    }
    RunnerArgs Args(IecLine& line) {
        return RunnerArgs{&line.components, &line.exchanges, &exchangeLock,  &stats,
                          &settings,        &line.options,   &line.pointInfo};
    }
    void StartStation() {
        rtu = station.p().CreateRtuSim(Args(station));
        ASSERT_NE(dynamic_cast<CKTRTUSimIEC103*>(rtu.get()), nullptr);
        rtu->SetOwner(&owner);
        ASSERT_EQ(rtu->StartSimulation(1, stationPort->name, 0), 1) << rtu->GetStartError().c_str();
    }

    IecLine station{CProtocolAsynchIEC_103::kProtocolId};
    NullModem modem;
    std::unique_ptr<RegisteredPort> stationPort;
    CQorCriticalSection exchangeLock;
    LineStatistics stats;
    CKTDict settings;
    FakeOwner owner;
    std::unique_ptr<CKTRTUSim> rtu;
};

using Iec103StationTest = Iec103Line;

TEST_F(Iec103StationTest, AnswersTheCs101MasterWithRaw103Asdus) {
#ifndef KX_IEC103_MASTER_PEER
    GTEST_SKIP() << "the 103 master peer was not built (configure with -DKX_PEERS_DIR)";
#else
    StartStation();
    const std::string output = RunPeer(KX_IEC103_MASTER_PEER, modem.PathB(), 30);
    const std::vector<Asdu> got = Asdus(output);
    SCOPED_TRACE(output);

    // Time synchronization: the time as set.
    const size_t sync = Find(got, 6, 8);
    ASSERT_LT(sync, got.size());
    EXPECT_EQ(got[sync].payload.size(), 2u + 7u);

    // General interrogation: both messages with the scan number in their
    // SIN, then the termination with it.
    const size_t message = Find(got, 1, 9);
    const size_t relative = Find(got, 2, 9);
    const size_t end = Find(got, 8, 10);
    ASSERT_LT(message, got.size());
    ASSERT_LT(relative, got.size());
    ASSERT_LT(end, got.size());
    EXPECT_LT(message, end);
    EXPECT_LT(relative, end);
    EXPECT_EQ(got[message].payload, (Octs{160, 16, 2, got[message].payload[3], got[message].payload[4],
                                          got[message].payload[5], got[message].payload[6], 5}));
    ASSERT_EQ(got[relative].payload.size(), 2u + 10u);
    EXPECT_EQ(got[relative].payload[1], 64);
    EXPECT_EQ(got[relative].payload[3] | got[relative].payload[4] << 8, 300) << "RET";
    EXPECT_EQ(got[relative].payload[5] | got[relative].payload[6] << 8, 12) << "FAN";
    EXPECT_EQ(got[relative].payload.back(), 5) << "SIN";
    EXPECT_EQ(got[end].payload, (Octs{255, 0, 5}));

    // General command: acknowledged with the commanded state and its RII.
    const size_t ack = Find(got, 1, 20);
    ASSERT_LT(ack, got.size());
    ASSERT_EQ(got[ack].payload.size(), 8u);
    EXPECT_EQ(got[ack].payload[0], 160);
    EXPECT_EQ(got[ack].payload[1], 16);
    EXPECT_EQ(got[ack].payload[2], 2);
    EXPECT_EQ(got[ack].payload[7], 3);

    // General interrogation of generic data: the two entries with the
    // command's RII, CONT on the first only, then the termination.
    const size_t first = Find(got, 10, 9);
    ASSERT_LT(first, got.size());
    const size_t second = Find(got, 10, 9, first + 1);
    ASSERT_LT(second, got.size());
    const size_t genericEnd = Find(got, 10, 10);
    ASSERT_LT(genericEnd, got.size());
    EXPECT_LT(second, genericEnd);
    EXPECT_EQ(got[first].payload[2], 7) << "RII";
    EXPECT_EQ(got[first].payload[3], 0x81) << "NGD: CONT, one set";
    EXPECT_EQ(got[second].payload[3], 0x41) << "NGD: COUNT, one set";
    EXPECT_EQ((Octs(got[first].payload.begin() + 4, got[first].payload.end())), (Octs{1, 2, 1, 3, 2, 1, 1, 2}));
    EXPECT_EQ(got[genericEnd].payload, (Octs{254, 245, 7, 0}));
    // The read of the directory gets no answer.
    EXPECT_EQ(Count(got, 10, 42) + Count(got, 11, 42), 0u);
#endif
}

// The master's end of the line driven octet by octet: fixed frames out,
// the station's frames (E5h, fixed or variable) back.
class RawMaster {
public:
    explicit RawMaster(const CString& path) : m_fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~RawMaster() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    // A fixed frame of the control octet to link address 1.
    void Send(uint8_t control) {
        const Octs f = {0x10, control, 1, static_cast<uint8_t>(control + 1), 0x16};
        ASSERT_EQ(write(m_fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
    }
    // The next whole frame, empty when none came within the time.
    Octs Next(int ms = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (const size_t n = Whole(); n > 0) {
                Octs f(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(n));
                m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(n));
                return f;
            }
            if (std::chrono::steady_clock::now() > end) return {};
            uint8_t buf[256];
            const ssize_t got = read(m_fd, buf, sizeof buf);
            if (got > 0)
                m_in.insert(m_in.end(), buf, buf + got);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    // The octets of the first whole frame of the input, 0 while it is cut.
    size_t Whole() {
        while (!m_in.empty() && m_in[0] != 0xE5 && m_in[0] != 0x10 && m_in[0] != 0x68) m_in.erase(m_in.begin());
        if (m_in.empty()) return 0;
        const size_t n = m_in[0] == 0xE5 ? 1 : m_in[0] == 0x10 ? 5 : m_in.size() > 1 ? m_in[1] + 6u : 6u;
        return m_in.size() >= n ? n : 0;
    }
    int m_fd;
    Octs m_in;
};

// With "short_ack_class" set, the station of 101 answers a class request it
// has no data for with E5h; a 103 station has no such answer and sends "no
// data" (function 9). Its own data then goes out spontaneously (cause 1)
// whatever cause its point holds that is not one a device sends on its own.
TEST_F(Iec103StationTest, EmptyClassPollAndSpontaneousCause) {
    settings.SetInt(CString(keys::short_ack_class), 1);
    auto* message = Exchange(station, "Time-Tagged Message");
    message->SetCause(20);
    // Stepped once as it is queued: OFF to ON.
    message->ObjectValues() = {CQorTypeData(1, 2, TD_BITS)};
    message->ObjectIncrements() = {CQorTypeData(3, 2, TD_BITS)};
    StartStation();
    RawMaster master(modem.PathB());
    ASSERT_TRUE(master.Ok());
    master.Send(0x40);  // reset of the remote link
    const Octs ack = master.Next();
    ASSERT_EQ(ack.size(), 5u);
    EXPECT_EQ(ack[1] & 0x0F, 0) << "ACK";
    master.Send(0x7B);  // class 2, FCB 1
    const Octs none = master.Next();
    ASSERT_EQ(none.size(), 5u) << "E5h or nothing in place of the fixed frame";
    EXPECT_EQ(none[1] & 0x0F, 9) << "no data";

    {
        CQorCriticalSectionLock hold(exchangeLock);
        message->SetTransmit(TRUE);
        message->SetPeriod(200);
    }
    Octs data;
    uint8_t fcb = 0;
    for (int i = 0; i < 40 && data.empty(); ++i) {
        master.Send(static_cast<uint8_t>(0x5A | fcb));  // class 1
        fcb ^= 0x20;
        const Octs f = master.Next();
        ASSERT_FALSE(f.empty()) << "no answer to class 1";
        if (f[0] == 0x68)
            data = f;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GE(data.size(), 12u) << "no spontaneous message";
    EXPECT_EQ(data[6], 1) << "type";
    EXPECT_EQ(data[8], 1) << "cause: spontaneous";
    EXPECT_EQ(data[12], 2) << "DPI stepped once";
}

// The causes a device sends its own data with stand; any other (a reply's
// cause, an unset one) is spontaneous.
TEST(Iec103StationValuesTest, OwnDataCause) {
    for (int own : {1, 2, 3, 4, 5, 6, 7, 11, 12}) EXPECT_EQ(CKTRTUSimIEC103::OwnDataCause(own), own) << own;
    for (int own : {0, 8, 9, 10, 13, 20, 42, 63, NOT_SET}) EXPECT_EQ(CKTRTUSimIEC103::OwnDataCause(own), 1) << own;
}

// A point's values move on each time it is queued: messages toggle by
// their increment, measurands walk by theirs and turn back at the limits.
TEST(Iec103StationValuesTest, StepObjectValues) {
    struct Case {
        const char* name;
        int type;
        CQorTypeData value, step;
        LONGLONG expectedValue, expectedStep;
    };
    const Case cases[] = {
        {"message toggles", 1, CQorTypeData(1, 2, TD_BITS), CQorTypeData(3, 2, TD_BITS), 2, 3},
        {"measurand walks", 3, CQorTypeData(100, 13, TD_SIGNED), CQorTypeData(10, 32, TD_SIGNED), 110, 10},
        {"turns back at the top", 9, CQorTypeData(2040, 13, TD_SIGNED), CQorTypeData(10, 32, TD_SIGNED), 2030, -10},
        {"turns back at the bottom", 3, CQorTypeData(-2045, 13, TD_SIGNED), CQorTypeData(-5, 32, TD_SIGNED), -2040, 5},
        {"identification stays", 5, CQorTypeData(7, 32, TD_SIGNED), CQorTypeData(1, 32, TD_SIGNED), 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKTExchangeIEC103 point;
        point.SetAPType(c.type);
        point.ObjectValues() = {c.value};
        point.ObjectIncrements() = {c.step};
        CKTRTUSimIEC103::StepObjectValues(point, -2048, 2047);
        EXPECT_EQ(point.ObjectValues()[0].GetInt64(), c.expectedValue);
        EXPECT_EQ(point.ObjectIncrements()[0].GetInt64(), c.expectedStep);
    }
    // A real measurand walks as a real.
    CKTExchangeIEC103 real;
    real.SetAPType(4);
    CQorTypeData v(0, 32, TD_DOUBLE), d(0, 32, TD_DOUBLE);
    v = 2046.5;
    d = 1.0;
    real.ObjectValues() = {v};
    real.ObjectIncrements() = {d};
    CKTRTUSimIEC103::StepObjectValues(real, -2048, 2047);
    EXPECT_DOUBLE_EQ(real.ObjectValues()[0].GetDouble(), 2045.5);
}

// Kestrix's master on the other end of the line: the control runner sends a
// general interrogation and a general command, and its class polls fetch
// the answers, which its own protocol reads.
TEST_F(Iec103StationTest, KestrixMasterInterrogatesAndCommandsTheStation) {
    // Spontaneous data: measurands (class 2) on their period; generic data
    // of another information number than F4h never goes out on its own.
    auto* measurands = Exchange(station, "Measurands I");
    measurands->SetAPClass(2);
    measurands->SetTransmit(TRUE);
    measurands->SetPeriod(1000);
    auto* generic = Add(station, *Exchange(station, "Time-Tagged Message"), 10, 243);
    generic->SetFunctionType(254);
    generic->SetAPInterrogation(0);
    generic->SetTransmit(TRUE);
    generic->SetPeriod(500);
    StartStation();
    IecLine master{CProtocolAsynchIEC_103::kProtocolId};
    ASSERT_TRUE(master.loaded);
    RegisteredPort masterPort(modem.PathB());
    FakeOwner masterOwner;
    auto& p = dynamic_cast<CProtocolAsynchIEC_103&>(master.p());
    // The next general interrogation carries scan number 4.
    CProtocolAsynchIEC_103::ResetCounters();
    for (int i = 0; i < 4; ++i) CProtocolAsynchIEC_103::TakeScanNumber();
    std::unique_ptr<CKTMasterControl> control = master.p().CreateMasterControl(Args(master));
    ASSERT_NE(control, nullptr);
    control->SetOwner(&masterOwner);
    ASSERT_EQ(control->StartSimulation(1, masterPort.name, 0), 1) << control->GetStartError().c_str();
    struct Stop {
        CKTMasterControl& runner;
        ~Stop() { runner.Stop(); }
    } stop{*control};

    // The station's frames of a type and cause, as the master read them.
    auto answers = [&](int type, int cause) {
        std::vector<CKTMessage> out;
        for (const CKTMessage& m : masterOwner.Of(MK_FRAME))
            if (m.GetChannel() == 1 && p.HasAsdu(m) && p.AsduTypeId(m) == type &&
                (p.CauseOfTransmission(m) & 0x3F) == cause)
                out.push_back(m);
        return out;
    };
    auto wait = [&](int type, int cause) {
        for (int i = 0; i < 200; ++i) {
            if (!answers(type, cause).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    // The first value of a message's objects.
    auto first = [&](const CKTMessage& m) {
        CQorTypeData v;
        for (UINT i = static_cast<UINT>(p.AsduStartIndex()) + 4; i < m.GetValueCount(); ++i) {
            int kind = 0, format = 0;
            PointKey key;
            if (m.GetValue(i, kind, v, key, format) && kind != ET_CONSTANT) break;
        }
        return v;
    };

    control->ExecuteControl(Exchange(master, "General Interrogation"), 5000);
    ASSERT_TRUE(wait(8, 10)) << "no termination of the interrogation";
    const auto messages = answers(1, 9);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(first(messages[0]).GetAttribute2() & 0xFF, 4) << "SIN: the scan number";
    ASSERT_EQ(answers(2, 9).size(), 1u);
    EXPECT_EQ(first(answers(8, 10)[0]).GetValue(), 4u);

    auto* command = Exchange(master, "General Command");
    p.SetControlParam(*command, 0);  // OFF
    control->ExecuteControl(command, 5000);
    ASSERT_TRUE(wait(1, 20)) << "no acknowledgement of the command";
    const CQorTypeData ack = first(answers(1, 20)[0]);
    EXPECT_EQ(ack.GetValue(), 1u) << "the commanded state";
    EXPECT_TRUE(wait(3, 2)) << "no spontaneous measurands";
    size_t genericData = 0;
    for (const CKTMessage& m : masterOwner.Of(MK_FRAME))
        genericData += m.GetChannel() == 1 && p.HasAsdu(m) && p.AsduTypeId(m) == 10;
    EXPECT_EQ(genericData, 0u);
}

}  // namespace
