// What every protocol family shows in its tests, on the skeleton family:
// frames built from the family's layout read into their exchange, fields and
// points; broken frames marked; exchanges written as the layout's frames and
// read back; the master and the RTU simulators each talking to the far end of
// a serial line. A family with a published dissector adds its tshark checks
// (see the Modbus wire tests).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <thread>
#include <typeinfo>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/registry/protocol_table.h"
#include "engine/runners/master_sim.h"
#include "engine/runners/rtu_sim.h"
#include "tests/protocols/skeleton/protocol_skeleton.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/receive_fixtures.h"
#include "tests/support/runner_rig.h"

using namespace kxtest;

namespace {

using S = CProtocolSkeleton;
using Octets = std::vector<BYTE>;

// A frame as the layout gives it: the start octet, station, function, the
// data's length, the data and the sum.
Octets Frame(BYTE station, BYTE function, const Octets& data) {
    Octets f{static_cast<BYTE>(S::kStartOctet), station, function, static_cast<BYTE>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(static_cast<BYTE>(std::accumulate(f.begin() + 1, f.end(), 0)));
    return f;
}

std::string Hex(const Octets& bytes) {
    std::string s;
    char two[4];
    for (BYTE b : bytes) {
        snprintf(two, sizeof two, "%02X ", b);
        s += two;
    }
    return s;
}

// One point of a message: its type, number and value; a digital field is
// split into its inputs.
struct Point {
    int type;
    int number;
    LONGLONG value;
    bool operator==(const Point&) const = default;
};

std::vector<Point> Points(const CKTMessage& m, int inputsPerField = 8) {
    std::vector<Point> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0, format = 0;
        CQorTypeData value;
        PointKey key;
        if (!m.GetValue(i, kind, value, key, format)) continue;
        const int number = key.Get(PointKey::PointNumber);
        if (kind == ET_ANALOG) out.push_back({PT_AI, number, value.GetInt64()});
        if (kind == ET_DIGITAL)
            for (int b = 0; b < inputsPerField; ++b)
                out.push_back({PT_DI, number + b, static_cast<LONGLONG>((value.GetValue() >> b) & 1)});
    }
    return out;
}

std::vector<Point> Inputs(BYTE octet) {
    std::vector<Point> out;
    for (int b = 0; b < 8; ++b) out.push_back({PT_DI, b, (octet >> b) & 1});
    return out;
}

LONG ParamOf(const CKTMessage& m, int index) {
    const ValueList& v = m.GetParamValues();
    return static_cast<size_t>(index) < v.size() ? v[static_cast<size_t>(index)] : NOT_SET;
}

// The family registered for the test's time, and a line of it set up from
// its sections.
class SkeletonFamily : public ::testing::Test {
protected:
    // Reads a frame as a port does; the line goes quiet after it.
    Received Decode(const Octets& frame, CKTMessage& message, int direction) {
        std::vector<RxChar> chars;
        for (BYTE b : frame) chars.push_back({b});
        CQorBitArray records;
        return Receive(line.p(), records, &line.exchanges, line.components, chars, message, direction, TRUE);
    }
    // One direction of an exchange as it goes on the line.
    Octets Encode(CKTExchange& exchange, int direction, const ValueList& answering = {}) {
        int index = 0;
        while (index < exchange.GetElementCount() && exchange.GetElement(index).GetFlags() != direction) ++index;
        CQorBitArray buffer;
        if (line.p().EncodeExchange(buffer, exchange, index, line.components, answering, direction) != 0) return {};
        return Octets(buffer.GetData(), buffer.GetData() + buffer.GetByteCount());
    }

    SkeletonRegistration registration;
    SkeletonLine line;
};

}  // namespace

// The family reaches the registry under an id the protocol table does not
// have, and only while the tests hold its registration.
TEST(SkeletonRegistry, RegisteredOnlyWhileTheTestsHoldIt) {
    ASSERT_EQ(FindProtocolRow(S::kProtocolId), nullptr);
    ASSERT_EQ(ProtocolRegistry().count(S::kProtocolId), 0u);
    {
        SkeletonRegistration registration;
        ASSERT_EQ(ProtocolRegistry().count(S::kProtocolId), 1u);
        const std::unique_ptr<CProtocol> made = ProtocolRegistry().at(S::kProtocolId)->Create();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(typeid(*made), typeid(CProtocolSkeleton));
        EXPECT_TRUE(made->IsAsynchronous());
        EXPECT_EQ(made->GetCheckCodeSize(), 1);
        EXPECT_EQ(made->CheckCodeName(), "Sum");
    }
    EXPECT_EQ(ProtocolRegistry().count(S::kProtocolId), 0u);
}

TEST_F(SkeletonFamily, FramesReadIntoTheirExchangeFieldsAndPoints) {
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* what;
        int direction;
        Octets frame;
        const char* exchange;
        int function;
        std::vector<Point> points;
    };
    const Case cases[] = {
        {"read values", 0, Frame(1, S::kReadValues, {}), "Read Values", 1, {}},
        {"values",
         1,
         Frame(1, S::kReadValues, {0x01, 0x02, 0x80, 0x00}),
         "Read Values",
         1,
         {{PT_AI, 0, 258}, {PT_AI, 1, -32768}}},
        {"read status", 0, Frame(1, S::kReadStatus, {}), "Read Status", 2, {}},
        {"status", 1, Frame(1, S::kReadStatus, {0x35}), "Read Status", 2, Inputs(0x35)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTMessage message;
        const Received r = Decode(c.frame, message, c.direction);
        EXPECT_EQ(r.status, FS_COMPLETE);
        EXPECT_EQ(r.errorFlags, 0u);
        ASSERT_NE(r.exchange, nullptr);
        EXPECT_EQ(r.exchange->GetName(), c.exchange);
        EXPECT_EQ(message.GetCode(), c.function);
        EXPECT_EQ(ParamOf(message, S::kParamStation), 1);
        EXPECT_EQ(ParamOf(message, S::kParamLength), static_cast<LONG>(c.frame.size()) - 5);
        EXPECT_EQ(Points(message), c.points);
        EXPECT_EQ(message.GetSpanCount(), c.frame.size());  // every octet is shown, the start octet too
    }
}

// A frame that breaks the layout is marked, and the user sees why.
TEST_F(SkeletonFamily, BrokenFramesAreMarked) {
    ASSERT_TRUE(line.loaded);
    Octets badSum = Frame(1, S::kReadValues, {0x01, 0x02, 0x80, 0x00});
    badSum.back() ^= 1;
    Octets cutShort = Frame(1, S::kReadValues, {0x01, 0x02, 0x80, 0x00});
    cutShort.resize(6);
    Octets noStart = Frame(1, S::kReadValues, {});
    noStart[0] = 0x5A;
    struct Case {
        const char* what;
        Octets frame;
        DWORD flag;
        bool matched;
    };
    const Case cases[] = {
        {"a wrong sum", badSum, CEF_CHECK_CODE, true},
        {"cut short", cutShort, CEF_INCOMPLETE, true},
        {"no start octet", noStart, CEF_INCOMPLETE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTMessage message;
        const Received r = Decode(c.frame, message, 1);
        EXPECT_EQ(r.status, FS_ERROR);
        EXPECT_NE(r.errorFlags & c.flag, 0u);
        EXPECT_EQ(r.exchange != nullptr, c.matched);
    }
    // The sum's octet carries the family's name for its check code.
    CKTMessage message;
    Decode(badSum, message, 1);
    ASSERT_EQ(message.GetSpanCount(), badSum.size());
    CString text;
    line.p().FormatRawCharacter(text, message, static_cast<int>(badSum.size()) - 1);
    EXPECT_EQ(text, "88(Sum)");

    // A station that no exchange polls matches none.
    const Received other = Decode(Frame(9, S::kReadValues, {}), message, 0);
    EXPECT_EQ(other.exchange, nullptr);
}

// Both parts of every exchange go on the line as the layout's frames, and
// read back into the same exchange with the same fields and points.
TEST_F(SkeletonFamily, ExchangesWriteTheLayoutsFramesAndReadThemBack) {
    ASSERT_TRUE(line.loaded);
    struct Case {
        const char* exchange;
        int direction;
        Octets frame;
        std::vector<Point> points;
    };
    // The simulated values move once per frame written: the analog values by
    // their step of 100, the inputs toggled by 55h.
    const Case cases[] = {
        {"Read Values", 0, Frame(5, S::kReadValues, {}), {}},
        {"Read Values", 1, Frame(5, S::kReadValues, {0x00, 0xC8, 0x00, 0xC8}), {{PT_AI, 0, 200}, {PT_AI, 1, 200}}},
        {"Read Status", 0, Frame(5, S::kReadStatus, {}), {}},
        {"Read Status", 1, Frame(5, S::kReadStatus, {0x00}), Inputs(0x00)},
    };
    for (CKTExchange* e : line.exchanges) e->SetValueAt(S::kParamStation, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.exchange << " direction " << c.direction);
        CKTExchange* e = line.Find(c.exchange);
        ASSERT_NE(e, nullptr);
        const Octets written = Encode(*e, c.direction, c.direction == 1 ? ValueList{5, NOT_SET} : ValueList{});
        EXPECT_EQ(Hex(written), Hex(c.frame));
        CKTMessage message;
        const Received r = Decode(written, message, c.direction);
        EXPECT_EQ(r.status, FS_COMPLETE);
        EXPECT_EQ(r.exchange, e);
        EXPECT_EQ(ParamOf(message, S::kParamStation), 5);
        EXPECT_EQ(Points(message), c.points);
    }
}

namespace {

// A runner of the family on one end of a serial line; the test plays the far
// end.
class SkeletonRunner : public SkeletonFamily {
protected:
    SkeletonRunner() {
        settings.SetInt(CString(keys::resp_time), 2000);
        settings.SetInt(CString(keys::char_gap), 100);  // a loaded machine may pause inside a frame
        settings.SetInt(CString(keys::baud), 19200);
    }
    ~SkeletonRunner() override {
        if (runner) runner->Stop();
    }
    RunnerArgs Args() {
        return RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    }
    bool Start(std::unique_ptr<CKTMonitor> made) {
        runner = std::move(made);
        runner->SetOwner(&owner);
        return runner->StartSimulation(1, serial.name, 0) == 1;
    }
    // The frames of a channel matched to the exchange, once n have come.
    std::vector<CKTMessage> Frames(int channel, const char* exchange, size_t n) {
        std::vector<CKTMessage> out;
        for (int wait = 0; wait < 500 && out.size() < n; ++wait) {
            out.clear();
            for (const CKTMessage& m : owner.Of(MK_FRAME))
                if (m.GetChannel() == channel && m.GetText() == exchange) out.push_back(m);
            if (out.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }

    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    RecordingOwner owner;
    TestLine serial;
    std::unique_ptr<CKTMonitor> runner;
};

}  // namespace

// The master polls with the layout's request and reads the RTU's answer into
// its exchange and points.
TEST_F(SkeletonRunner, MasterPollsAndReadsTheAnswer) {
    ASSERT_TRUE(line.loaded);
    CKTExchange* poll = line.Find("Read Values");
    poll->SetPeriod(1000);
    poll->SetTransmit(TRUE);
    ASSERT_TRUE(Start(line.p().CreateMasterSim(Args()))) << runner->GetStartError().c_str();

    const Octets request = Frame(1, S::kReadValues, {});
    EXPECT_EQ(Hex(serial.Read(request.size())), Hex(request));
    ASSERT_TRUE(serial.Write(Frame(1, S::kReadValues, {0x01, 0x02, 0x80, 0x00})));
    const std::vector<CKTMessage> answers = Frames(1, "Read Values", 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetErrorFlags(), 0u);
    EXPECT_EQ(Points(answers[0]), (std::vector<Point>{{PT_AI, 0, 258}, {PT_AI, 1, -32768}}));
    runner->Stop();
    EXPECT_TRUE(owner.Of(MK_TEXT).empty()) << owner.Of(MK_TEXT)[0].GetText().c_str();  // no time-out
}

// The RTU answers each request with its exchange's response part, carrying
// the simulated values.
TEST_F(SkeletonRunner, RtuAnswersEachRequest) {
    ASSERT_TRUE(line.loaded);
    ASSERT_TRUE(Start(line.p().CreateRtuSim(Args()))) << runner->GetStartError().c_str();
    struct Case {
        Octets request;
        Octets reply;
    };
    const Case cases[] = {
        {Frame(1, S::kReadValues, {}), Frame(1, S::kReadValues, {0x00, 0x64, 0x00, 0x64})},
        {Frame(1, S::kReadStatus, {}), Frame(1, S::kReadStatus, {0x55})},
        {Frame(1, S::kReadValues, {}), Frame(1, S::kReadValues, {0x00, 0xC8, 0x00, 0xC8})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.request));
        ASSERT_TRUE(serial.Write(c.request));
        EXPECT_EQ(Hex(serial.Read(c.reply.size())), Hex(c.reply));
    }
    EXPECT_EQ(Frames(0, "Read Values", 2).size(), 2u);
    EXPECT_EQ(Frames(0, "Read Status", 1).size(), 1u);
}
