// The bit-stream protocols against each other through emulated line
// adapters: Kestrix as master in this process and Kestrix as RTU in another,
// each on port A of its own adapter, the two adapters joined through a local
// socket as two adapters on one cable, the lines carrying their bits at the
// line's rate.
#include <gtest/gtest.h>

#include "protocols/acs3000/protocol_acs3000.h"
#include "protocols/sc1801/protocol_aep.h"
#include "protocols/vancomm/protocol_vancomm.h"
#include "tests/support/adapter_rig.h"

using namespace kxtest;

namespace {

// The replies among the frames that came whole and good.
std::vector<CKTMessage> Good(const std::vector<CKTMessage>& frames) {
    std::vector<CKTMessage> out;
    for (const CKTMessage& m : frames)
        if (m.GetErrorFlags() == 0) out.push_back(m);
    return out;
}

// The good replies to one exchange the master polls (with parameter values
// set: index, value), once n have come. The RTU runs in a process of its own,
// so each side reads its line against its own requests.
std::vector<CKTMessage> PollAlone(int protocolId, const char* exchange,
                                  std::initializer_list<std::pair<int, LONG>> values, size_t n,
                                  std::initializer_list<const char*> alsoPolled = {}, size_t* requests = nullptr,
                                  LONG baud = 9600) {
    const auto atBaud = [baud](AdapterCableEnd& end) {
        end.document.settings.SetInt(CString(keys::baud), baud);
        if (end.document.protocol) end.document.Reconfigure();
    };
    JoinedAdapterPair pair(protocolId, atBaud);
    EXPECT_TRUE(pair.RtuStarted()) << "the RTU did not start";

    std::vector<CKTMessage> good;
    {
        AdapterCableEnd& master = *pair.master;
        CKTExchange* poll = master.Ok() ? master.document.Find(exchange) : nullptr;
        EXPECT_NE(poll, nullptr) << exchange;
        if (poll) {
            for (const auto& [i, v] : values) poll->SetValueAt(i, v);
            poll->SetChanged(TRUE);
            poll->SetPeriod(500);
            poll->SetTransmit(TRUE);
            for (const char* name : alsoPolled) {
                CKTExchange* other = master.document.Find(name);
                EXPECT_NE(other, nullptr) << name;
                if (!other) continue;
                for (const auto& [i, v] : values) other->SetValueAt(i, v);
                other->SetChanged(TRUE);
                other->SetPeriod(500);
                other->SetTransmit(TRUE);
            }
            const bool started = master.StartMaster();
            EXPECT_TRUE(started) << master.StartError().c_str();
            for (int wait = 0; started && wait < 400 && good.size() < n; ++wait) {
                good = Good(master.Frames(exchange, 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(master.adapter.unit->IsJoinConnected());
            master.Stop();
            good = Good(master.Frames(exchange, 1));
            if (requests) *requests = master.Frames(exchange, 0).size();
        }
    }
    return good;
}

}  // namespace

TEST(BitStreamAdapterRig, Acs3000ScanAgainstRtu) {
    using A = CProtocolAcs3000;
    const std::vector<CKTMessage> analog =
        PollAlone(A::kProtocolId, "Analog Scan", {{A::kParamFirst, 4}, {A::kParamCount, 3}}, 3);
    ASSERT_GE(analog.size(), 2u);
    // Three words asked for: one point in the first word, two in each further
    // word, numbered from the first point asked for.
    std::vector<LinePoint> expected;
    for (int i = 0; i < 5; ++i) expected.push_back({ET_ANALOG, PT_AI, 4 + i, 0});
    bool found = false;
    for (const CKTMessage& m : analog) {
        std::vector<LinePoint> points = PointsOf(m);
        for (LinePoint& p : points) p.value = 0;
        found = found || points == expected;
    }
    EXPECT_TRUE(found);
}

TEST(BitStreamAdapterRig, Acs3000EventsAgainstRtu) {
    using A = CProtocolAcs3000;
    const std::vector<CKTMessage> events = PollAlone(A::kProtocolId, "Events", {{A::kParamCount, 2}}, 2);
    ASSERT_GE(events.size(), 2u);
    for (const CKTMessage& m : events) EXPECT_EQ(PointsOf(m).size(), 2u);  // the count the reply gives
}

TEST(BitStreamAdapterRig, AepSynchMasterAgainstRtu) {
    const std::vector<CKTMessage> replies = PollAlone(CProtocolSCAEP::kProtocolId, "Analog Scan", {{0, 1}}, 2);
    ASSERT_GE(replies.size(), 2u);
    for (const CKTMessage& m : replies) EXPECT_EQ(PointsOf(m).size(), 4u);
}

// Van Comm frames begin on a 1 bit with nothing before them: the joined
// adapter must hand them to the port in the bytes they were written in, or
// the idle line's last mark bits run into the frame's first word; a reply
// must reach the master in one piece; and a frame the port gave up must not
// leave its block state to the next. Two exchanges polled by turns at the
// protocol's 1200 baud, where a reply takes longer than a join write may lag,
// each answered whole.
TEST(BitStreamAdapterRig, VanCommScansAgainstRtu) {
    using V = CProtocolVanComm;
    for (const auto& [exchange, other, points] :
         {std::tuple{"Analog Scan", "Digital Scan", 20u}, std::tuple{"Digital Scan", "Analog Scan", 2u}}) {
        SCOPED_TRACE(exchange);
        size_t requests = 0;
        const std::vector<CKTMessage> replies =
            PollAlone(V::kProtocolId, exchange, {{0, 1}}, 4, {other}, &requests, 1200);
        ASSERT_GE(replies.size(), 4u);
        // Every request answered but the one under way when the master stopped.
        EXPECT_GE(replies.size() + 1, requests);
        for (const CKTMessage& m : replies) EXPECT_EQ(PointsOf(m).size(), points);
    }
}
