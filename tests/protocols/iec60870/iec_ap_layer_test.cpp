// The IEC application procedures of the simulators: what a controlled
// station answers to each request (decoded from real frames and matched to
// the installed templates), what stays pending at a controlling station,
// the copy sent for a LINK element, and the station's queues.
#include <gtest/gtest.h>

#include "protocols/iec60870/iec_ap_layer.h"
#include "protocols/iec60870/iec_link.h"
#include "protocols/iec60870/iec_runners101.h"
#include "tests/support/iec_line.h"
#include "tests/support/line_test_protocol.h"

namespace {

using namespace kxtest;

// A 101 line with the installed sizes (cause 1, common address 2, object
// address 2 octets) and the station's points: single points in the station
// interrogation and in group 1 (QOI 21), a scaled value in group 2, a point
// of another common address, and integrated totals in the general counter
// request and in counter group 2 (cause 39).
class StationAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.loaded);
        for (CKTExchange* e : line.exchanges)
            if (auto* i = dynamic_cast<CKTExchangeIEC*>(e)) i->SetAPInterrogation(0);
        Point("Single Point", 101, 20);
        Point("Interrogated Single Points", 102, 21);
        Point("Measured Value Scaled", 103, 22);
        Point("Double Point", 104, 20)->SetCommonAddress(9);
        Point("Integrated Totals", 201, 37);
        Point("Integrated Totals with Time", 202, 39);
    }
    CKTExchangeIEC* Point(const char* name, LONG ioa, int interrogation) {
        auto* e = dynamic_cast<CKTExchangeIEC*>(line.Find(name));
        EXPECT_NE(e, nullptr) << name;
        e->ObjectAddresses()[0] = ioa;
        e->SetAPInterrogation(interrogation);
        return e;
    }
    // The answers to a request frame of the controlling station.
    std::vector<CKTIECAPLayer::Answer> Answer(int type, int cause, int qualifier, int ioa = 0, int common = 1) {
        const std::vector<uint8_t> asdu = {static_cast<uint8_t>(type),        1,
                                           static_cast<uint8_t>(cause),       static_cast<uint8_t>(common),
                                           static_cast<uint8_t>(common >> 8), static_cast<uint8_t>(ioa),
                                           static_cast<uint8_t>(ioa >> 8),    static_cast<uint8_t>(qualifier)};
        frames = line.Read(iec::VariableFrame(0x73, 1, 1, asdu));
        EXPECT_EQ(frames.size(), 1u);
        auto* request = frames.empty() ? nullptr : dynamic_cast<CKTExchangeIEC*>(frames[0].exchange);
        EXPECT_NE(request, nullptr) << "no template matched type " << type;
        if (!request) return {};
        return ap.AnswerRequest(frames[0].message, *request, line.exchanges);
    }
    // type/cause:ioa of each answer.
    static std::vector<std::string> Summary(const std::vector<CKTIECAPLayer::Answer>& answers) {
        std::vector<std::string> out;
        for (const auto& a : answers) {
            std::string s = std::to_string(a.asdu->GetAPType()) + "/" + std::to_string(a.asdu->GetCause());
            if (!a.asdu->ObjectAddresses().empty()) s += ":" + std::to_string(a.asdu->ObjectAddresses()[0]);
            out.push_back(s);
        }
        return out;
    }

    IecLine line{CProtocolAsynchIEC_101::kProtocolId};
    CKTIECAPLayer ap{dynamic_cast<CProtocolAsynchIEC&>(line.p())};
    std::vector<IecFrame> frames;
};

TEST_F(StationAnswers, InterrogationsAnswerTheirGroupUnderItsCause) {
    using V = std::vector<std::string>;
    const struct {
        int type, qualifier;
        V expected;
    } cases[] = {
        // Station interrogation: every flagged point of the common address,
        // in the document's order.
        {100, 20, V{"100/7:0", "1/20:101", "11/20:103", "1/20:102", "100/10:0"}},
        // Group 1 and 2: only the group's points, under the QOI.
        {100, 21, V{"100/7:0", "1/21:102", "100/10:0"}},
        {100, 22, V{"100/7:0", "11/22:103", "100/10:0"}},
        // A group nobody is in: confirmed and terminated.
        {100, 30, V{"100/7:0", "100/10:0"}},
        // General counter request (RQT 5): every flagged counter, cause 37.
        {101, 5, V{"101/7:0", "15/37:201", "37/37:202", "101/10:0"}},
        // Counter group 2: cause 39, only its counter.
        {101, 2, V{"101/7:0", "37/39:202", "101/10:0"}},
        // RQT 0 asks for nothing: confirmed only.
        {101, 0, V{"101/7:0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " qualifier " << c.qualifier);
        const auto answers = Answer(c.type, 6, c.qualifier);
        EXPECT_EQ(Summary(answers), c.expected);
        for (const auto& a : answers) EXPECT_EQ(a.asdu->GetCommonAddress(), 1);
    }
}

TEST_F(StationAnswers, CommonAddressesSelectThePoints) {
    // The point of common address 9 answers only a request for 9 or the broadcast address.
    EXPECT_EQ(Summary(Answer(100, 6, 20, 0, 9)),
              (std::vector<std::string>{"100/7:0", "1/20:101", "3/20:104", "11/20:103", "1/20:102", "100/10:0"}));
    // A broadcast request: the point answers under its own, the others not
    // under the broadcast address.
    const auto broadcast = Answer(100, 6, 20, 0, 0xFFFF);
    ASSERT_EQ(broadcast.size(), 6u);
    EXPECT_EQ(broadcast[2].asdu->GetCommonAddress(), 9);
    for (const auto& a : broadcast) EXPECT_NE(a.asdu->GetCommonAddress(), 0xFFFF);
}

TEST_F(StationAnswers, CommandsAreTerminatedOnlyWhenExecuted) {
    Point("Single Command Select", 5000, 0);
    Point("Single Command Execute", 5000, 0);
    EXPECT_EQ(Summary(Answer(45, 6, 0x81, 5000)), (std::vector<std::string>{"45/7:5000"}));
    const auto execute = Answer(45, 6, 0x01, 5000);
    ASSERT_EQ(Summary(execute), (std::vector<std::string>{"45/7:5000", "45/10:5000"}));
    // The termination repeats the command's object and value.
    ASSERT_EQ(execute[1].asdu->ObjectValues().size(), 1u);
    EXPECT_EQ(execute[1].asdu->ObjectValues()[0].GetAttribute2() & 0xFF, 0x01);
    // A deactivation is confirmed with cause 9; what is not an activation is not answered.
    EXPECT_EQ(Summary(Answer(45, 8, 0x01, 5000)), (std::vector<std::string>{"45/9:5000"}));
    EXPECT_TRUE(Answer(100, 3, 20).empty());
}

// What the station answers on its own: requests that no exchange of the
// station describes get the request back as a negative confirmation under
// the cause that says what is unknown; a test command is mirrored, a read
// answered with the object's value. The answer's octets are read back as
// the controlling station reads them.
TEST_F(StationAnswers, StationAnswersWhatNoExchangeDoes) {
    Point("Single Command Select", 5000, 0);
    Point("Single Command Execute", 5000, 0);
    Point("Measured Value Scaled", 103, 22)->ObjectValues()[0] = static_cast<LONGLONG>(-42);
    using O = std::vector<uint8_t>;
    const O cp56 = {0x10, 0x27, 0x1E, 0x0C, 0x0F, 6, 24};
    auto asdu = [](int type, int cause, int common, int ioa, const O& element) {
        O out = {static_cast<uint8_t>(type),        1,
                 static_cast<uint8_t>(cause),       static_cast<uint8_t>(common),
                 static_cast<uint8_t>(common >> 8), static_cast<uint8_t>(ioa),
                 static_cast<uint8_t>(ioa >> 8)};
        out.insert(out.end(), element.begin(), element.end());
        return out;
    };
    O withTime = {0x12, 0x34};
    withTime.insert(withTime.end(), cp56.begin(), cp56.end());
    O commandWithTime = {0x01};
    commandWithTime.insert(commandWithTime.end(), cp56.begin(), cp56.end());
    const struct {
        const char* what;
        O request;
        LONG station;  // the station's common address
        int type;      // of the answer; 0: none
        int cause;     // with P/N as 0x40
        int ioa;
    } cases[] = {
        {"a type no exchange has", asdu(58, 6, 1, 5000, commandWithTime), NOT_SET, 58, 0x40 | 44, 5000},
        {"a monitor type from the master", asdu(1, 6, 1, 101, {0x01}), NOT_SET, 1, 0x40 | 44, 101},
        {"a cause the type does not take", asdu(100, 3, 1, 0, {20}), NOT_SET, 100, 0x40 | 45, 0},
        {"a read with a cause 6", asdu(102, 6, 1, 101, {}), NOT_SET, 102, 0x40 | 45, 101},
        {"another station's address", asdu(100, 6, 7, 0, {20}), 1, 100, 0x40 | 46, 0},
        {"a command at no exchange's address", asdu(45, 6, 1, 4999, {0x01}), NOT_SET, 45, 0x40 | 47, 4999},
        {"a read of no object", asdu(102, 5, 1, 999, {}), NOT_SET, 102, 0x40 | 47, 999},
        {"a test command with time", asdu(107, 6, 1, 0, withTime), NOT_SET, 107, 7, 0},
        {"a read of a point", asdu(102, 5, 1, 103, {}), NOT_SET, 11, 5, 103},
        // What the exchanges answer, the station leaves to them.
        {"a known interrogation", asdu(100, 6, 1, 0, {20}), NOT_SET, 0, 0, 0},
        {"its own common address", asdu(100, 6, 1, 0, {20}), 1, 0, 0, 0},
        {"the broadcast address", asdu(100, 6, 0xFFFF, 0, {20}), 1, 0, 0, 0},
        {"a known command", asdu(45, 6, 1, 5000, {0x81}), NOT_SET, 0, 0, 0},
    };
    auto& p = dynamic_cast<CProtocolAsynchIEC_101&>(line.p());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto requests = line.Read(iec::VariableFrame(0x73, 1, 1, c.request));
        ASSERT_EQ(requests.size(), 1u);
        std::unique_ptr<CKTExchangeIEC> answer = ap.AnswerUnknown(requests[0].message, line.exchanges, c.station);
        if (c.type == 0) {
            EXPECT_EQ(answer, nullptr);
            continue;
        }
        ASSERT_NE(answer, nullptr);
        // The answer on the line, as the controlling station reads it.
        answer->SetDLFunction(0x08);
        answer->SetValueAt(iec::kLinkAddressValue, 1);
        CQorBitArray bits(512);
        int element = 0;
        ASSERT_EQ(p.EncodeExchange(bits, *answer, element, line.components, {}, 1), 0);
        const auto frames = line.Read(std::vector<uint8_t>(bits.GetData(), bits.GetData() + bits.GetByteCount()), 1);
        ASSERT_EQ(frames.size(), 1u);
        const CKTMessage& m = frames[0].message;
        EXPECT_EQ(p.AsduTypeId(m), c.type);
        EXPECT_EQ(p.CauseOfTransmission(m), c.cause);
        EXPECT_EQ(p.AsduCommonAddress(m), c.request[3] | (c.request[4] << 8));
        EXPECT_EQ(p.AsduObjectAddresses(m), std::vector<long>{c.ioa});
        if (c.cause & 0x40 || c.type == 107) {
            // The request itself, under the answer's cause.
            std::vector<uint8_t> mirrored = c.request;
            mirrored[2] = static_cast<uint8_t>(c.cause);
            EXPECT_EQ(p.AsduOctets(m), mirrored);
        }
    }
    // The value read.
    const auto read = line.Read(iec::VariableFrame(0x73, 1, 1, asdu(102, 5, 1, 103, {})));
    std::unique_ptr<CKTExchangeIEC> value = ap.AnswerUnknown(read[0].message, line.exchanges, NOT_SET);
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->ObjectValues().size(), 1u);
    EXPECT_EQ(value->ObjectValues()[0].GetInt64(), -42);
}

// The station's own data goes out under its own common address: the
// point's, else the station's, else the last request's, never the
// broadcast address.
TEST(StationQueues, OwnDataGoesOutUnderTheStationsCommonAddress) {
    CKTExchangeIEC point;
    EXPECT_EQ(CKTIECAPLayer::OwnCommonAddress(point, NOT_SET, NOT_SET), 1);
    EXPECT_EQ(CKTIECAPLayer::OwnCommonAddress(point, NOT_SET, 12), 12);
    EXPECT_EQ(CKTIECAPLayer::OwnCommonAddress(point, 7, 12), 7);
    point.SetCommonAddress(3);
    EXPECT_EQ(CKTIECAPLayer::OwnCommonAddress(point, 7, 12), 3);
}

TEST(ControllingStation, ActivationsStayPendingUntilTheirEnd) {
    IecLine line{CProtocolAsynchIEC_101::kProtocolId};
    ASSERT_TRUE(line.loaded);
    CKTIECAPLayer ap{dynamic_cast<CProtocolAsynchIEC&>(line.p())};
    // An interrogation ends with its termination, not its confirmation.
    ap.OnSent(100, 6, false);
    EXPECT_FALSE(ap.OnReceived(100, 7, false));
    EXPECT_FALSE(ap.OnReceived(1, 20, false));
    EXPECT_TRUE(ap.IsPending());
    EXPECT_TRUE(ap.OnReceived(100, 10, false));
    EXPECT_FALSE(ap.IsPending());
    // A select ends with its confirmation, an execute with its termination,
    // a negative confirmation at once.
    ap.OnSent(45, 6, true);
    EXPECT_TRUE(ap.OnReceived(45, 7, false));
    ap.OnSent(45, 6, false);
    EXPECT_FALSE(ap.OnReceived(45, 7, false));
    EXPECT_TRUE(ap.OnReceived(45, 10, false));
    ap.OnSent(100, 6, false);
    EXPECT_TRUE(ap.OnReceived(100, 7, true));
    // A read ends with the object read; spontaneous data is no answer.
    ap.OnSent(102, 5, false);
    EXPECT_FALSE(ap.OnReceived(13, 3, false));
    EXPECT_TRUE(ap.OnReceived(13, 5, false));
    // Data sent on its own leaves nothing pending.
    ap.OnSent(13, 3, false);
    EXPECT_FALSE(ap.IsPending());
}

// The copy sent for a LINK element carries every object of the exchange
// being sent, so no object goes out as 0 under a real address.
TEST(LinkWork, CopiesEveryObjectOfTheSource) {
    IecLine line{CProtocolAsynchIEC_101::kProtocolId};
    ASSERT_TRUE(line.loaded);
    auto* linked = dynamic_cast<CKTExchangeIEC*>(line.Find("Single Command Select"));
    auto* source = dynamic_cast<CKTExchangeIEC*>(line.Find("Single Command Execute"));
    ASSERT_NE(linked, nullptr);
    ASSERT_NE(source, nullptr);
    source->ObjectAddresses() = {7, 8, 9};
    source->ObjectValues() = DataVector(3, CQorTypeData(1, 8, TD_UNSIGNED));
    for (auto& v : source->ObjectValues()) v.SetAttribute2(0x01);
    source->SetValueAt(iec::kLinkAddressValue, 4);
    std::unique_ptr<CKTExchange> work = line.p().CloneExchange(*linked);
    iec::FillLinkWork(*work, *linked, *source);
    auto* copy = dynamic_cast<CKTExchangeIEC*>(work.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ObjectAddresses(), (LongVector{7, 8, 9}));
    ASSERT_EQ(copy->ObjectValues().size(), 3u);
    for (const auto& v : copy->ObjectValues()) EXPECT_EQ(v.GetInt64(), 1);
    // The linked command keeps its select bit; the parameters are the source's.
    EXPECT_EQ(copy->ObjectValues()[0].GetAttribute2() & 0x80, 0x80);
    EXPECT_EQ(copy->GetValueAt(iec::kLinkAddressValue), 4);
}

// The station's queues: a new interrogation drops the answers of an earlier
// one still waiting, never the station's own data or confirmations.
class QueueProbe : public CKTRTUSimIEC {
public:
    using CKTRTUSimIEC::CKTRTUSimIEC;
    using CKTRTUSimIEC::DropInterrogationAnswers;
    using CKTRTUSimIEC::QueueClassData;
    using CKTRTUSimIEC::TransmitElement;
};

TEST(StationQueues, AnInterrogationDropsOnlyEarlierInterrogationAnswers) {
    IecLine line{CProtocolAsynchIEC_101::kProtocolId};
    ASSERT_TRUE(line.loaded);
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    QueueProbe rtu(line.p(), RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options,
                                        &line.pointInfo});
    auto copy = [&](const char* name) {
        return std::make_unique<CKTExchangeIEC>(*dynamic_cast<CKTExchangeIEC*>(line.Find(name)));
    };
    rtu.QueueClassData(copy("Single Point"), 1, 1, false);               // spontaneous
    rtu.QueueClassData(copy("Interrogated Single Points"), 1, 1, true);  // answer
    rtu.QueueClassData(copy("General Interrogation"), 1, 1, false);      // its termination
    rtu.QueueClassData(copy("Measured Value Scaled"), 2, 1, true);       // answer
    rtu.QueueClassData(copy("Measured Value Float"), 2, 1, false);       // spontaneous
    rtu.DropInterrogationAnswers();
    EXPECT_EQ(rtu.Waiting(1), 2u);
    EXPECT_EQ(rtu.Waiting(2), 1u);
}

// A point due again while its data still waits for the controlling
// station's poll is neither queued twice nor stepped again: a line that
// nobody polls does not fill the queues.
TEST(StationQueues, OwnDataWaitsOncePerPoint) {
    IecLine line{CProtocolAsynchIEC_101::kProtocolId};
    ASSERT_TRUE(line.loaded);
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    QueueProbe rtu(line.p(), RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options,
                                        &line.pointInfo});
    rtu.ReadSettings();
    auto* point = dynamic_cast<CKTExchangeIEC*>(line.Find("Measured Value Scaled"));
    ASSERT_NE(point, nullptr);
    point->ObjectValues()[0] = static_cast<LONGLONG>(5);
    point->ObjectIncrements()[0] = static_cast<LONGLONG>(1);
    point->SetUnsolicited(1);
    CQorBitArray bits(64);
    for (int period = 0; period < 5; ++period) rtu.TransmitElement(bits, point, line.components, ValueList(), 1);
    EXPECT_EQ(rtu.Waiting(1) + rtu.Waiting(2), 1u);
    EXPECT_EQ(point->ObjectValues()[0].GetInt64(), 6);
}

}  // namespace

namespace {

// A new document's exchanges answer interrogations as installed, with no
// setting beyond the sizes: the monitor-direction points without time tag
// answer a station interrogation, the integrated totals a counter
// interrogation, on 101 and 104 alike.
TEST(InstalledTemplates, AnswerInterrogationsAsInstalled) {
    for (const int id : {CProtocolAsynchIEC_101::kProtocolId, CProtocolAsynchIEC_104::kProtocolId}) {
        SCOPED_TRACE(testing::Message() << "protocol " << id);
        IecLine line{id};
        ASSERT_TRUE(line.loaded);
        CKTIECAPLayer ap{dynamic_cast<CProtocolAsynchIEC&>(line.p())};
        const bool is104 = id == CProtocolAsynchIEC_104::kProtocolId;
        auto answer = [&](int type, int qualifier) {
            // 101 as installed: cause 1, common address 2, object address 2
            // octets; 104: 2, 2, 3.
            std::vector<uint8_t> asdu = {static_cast<uint8_t>(type), 1, 6};
            if (is104) asdu.push_back(0);
            asdu.insert(asdu.end(), {1, 0, 0, 0});
            if (is104) asdu.push_back(0);
            asdu.push_back(static_cast<uint8_t>(qualifier));
            const auto frames =
                line.Read(is104 ? iec::Apdu(iec::IControl(0, 0), asdu) : iec::VariableFrame(0x73, 1, 1, asdu));
            std::vector<int> types;
            auto* request = frames.size() == 1 ? dynamic_cast<CKTExchangeIEC*>(frames[0].exchange) : nullptr;
            EXPECT_NE(request, nullptr);
            if (!request) return types;
            for (const auto& a : ap.AnswerRequest(frames[0].message, *request, line.exchanges))
                if (a.asdu->GetCause() != 7 && a.asdu->GetCause() != 10) types.push_back(a.asdu->GetAPType());
            return types;
        };
        std::vector<int> station = answer(100, 20);
        std::sort(station.begin(), station.end());
        station.erase(std::unique(station.begin(), station.end()), station.end());
        EXPECT_EQ(station, (std::vector<int>{1, 3, 5, 7, 9, 11, 13}));
        EXPECT_EQ(answer(101, 5), std::vector<int>{15});
    }
}

}  // namespace

namespace {

// Each transmission of a stepped exchange carries the next values.
TEST(ValueStepping, EachTypeStepsWithinItsBounds) {
    const iec::StepBounds bounds{-10, 10, 100};
    const struct {
        int type;
        double value, increment;
        std::vector<double> next;  // the values of the next transmissions
    } cases[] = {
        // Points and bitstrings toggle the increment's bits.
        {1, 0, 1, {1, 0, 1}},
        {7, 0xF0, 0x0F, {0xFF, 0xF0}},
        // Measured values turn back at the bounds.
        {11, 6, 3, {9, 6, 3}},
        {11, -8, -2, {-10, -8, -6}},
        {13, 7.5, 2.5, {10, 7.5, 5}},
        // Integrated totals wrap: a positive increment to 0, a negative one
        // that would go below 0 gives the wrap.
        {15, 96, 2, {98, 0, 2}},
        {15, 1, -1, {0, 100, 99}},
        // An increment of 0, and a type that is not stepped.
        {15, 5, 0, {5, 5}},
        {45, 1, 1, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << c.value << " increment " << c.increment);
        CKTExchangeIEC e;
        e.SetAPType(c.type);
        const bool real = c.type == 13;
        e.ObjectValues() = {CQorTypeData(0, real ? 64 : 32, real ? TD_DOUBLE : TD_SIGNED)};
        e.ObjectIncrements() = {CQorTypeData(0, real ? 64 : 32, real ? TD_DOUBLE : TD_SIGNED)};
        if (real) {
            e.ObjectValues()[0] = c.value;
            e.ObjectIncrements()[0] = c.increment;
        } else {
            e.ObjectValues()[0] = static_cast<LONGLONG>(c.value);
            e.ObjectIncrements()[0] = static_cast<LONGLONG>(c.increment);
        }
        for (double want : c.next) {
            iec::StepObjectValues(e, bounds);
            EXPECT_DOUBLE_EQ(real ? e.ObjectValues()[0].GetDouble()
                                  : static_cast<double>(e.ObjectValues()[0].GetInt64()),
                             want);
        }
    }
}

}  // namespace
