// Kestrix watching a line between a master and an RTU that are not its own
// names every response after the request it answers: the request seen last
// on the line, whoever sent it. Frames captured on the line between Kestrix
// as master and Kestrix as RTU, played to the line monitor in their order.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "engine/registry/protocol_ids.h"
#include "protocols/ses92/protocol_ses92.h"
#include "protocols/telegyr/protocol_tg6500.h"
#include "tests/support/monitor_rig.h"

using namespace kxtest;

namespace {

struct CapturedLine {
    const char* family;
    int protocolId;
    std::vector<std::pair<int, const char*>> frames;  // direction, octets in hexadecimal
};

// Captured with every template of the family polled once.
const CapturedLine kCaptured[] = {
    {"SES-92",
     protocol_id::kSes92,
     {
         {0, "7E 01 00 03 80 00 00 00 7D"},                          // Poll Exception Data
         {1, "7E 01 00 07 80 11 04 00 80 01 80 62 B2"},              // Poll Exception Data, answered
         {0, "7E 01 00 07 A0 10 04 00 00 0F 00 46 89"},              // Dump Status Data
         {1, "7E 01 00 09 80 10 06 00 00 01 00 01 00 2B 4A"},        // Dump Status Data, answered
         {0, "7E 01 00 07 80 20 04 00 00 03 00 67 BB"},              // Dump Analog Data
         {1, "7E 01 00 0B 80 20 08 00 00 0A A0 00 0A A0 00 F2 C3"},  // Dump Analog Data, answered
         {0, "7E 01 00 06 A0 60 03 00 64 40 D8 4C"},                 // SBO Trip/Close Select
         {1, "7E 01 00 07 80 60 04 00 64 40 01 D8 54"},              // SBO Trip/Close Select, answered
         {0, "7E 01 00 04 80 61 01 00 98 8E"},                       // SBO Trip/Close Execute
         {1, "7E 01 00 05 80 61 02 00 01 BF BB"},                    // SBO Trip/Close Execute, answered
         {0, "7E 01 00 0A A0 52 07 5D 01 0D 01 01 54 01 8E B7"},     // Synchronize Time
         {1, "7E 01 00 03 80 52 00 3D 1D"},                          // Synchronize Time, answered
         {0, "7E 01 00 03 80 53 00 3C 8D"},                          // Read Time
         {1, "7E 01 00 0A 80 53 07 5D 01 0D 01 01 56 01 83 2D"},     // Read Time, answered
     }},
    {"Telegyr 6500",
     protocol_id::kTelegyr6500,
     {
         {0, "FF 81 01 28 51 A6"},                          // Indication Scan
         {1, "FF 81 05 83 80 81 82 83 8C 6A"},              // Indication Scan, answered
         {0, "FF C1 01 20 51 B4"},                          // Pulse Accumulator
         {1, "FF 81 09 C3 65 00 65 00 65 00 65 00 C3 9A"},  // Pulse Accumulator, answered
         {0, "FF 81 03 40 00 2A BC 51"},                    // Control Point Select
         {1, "FF 81 03 40 00 2A BC 51"},                    // Control Point Select, answered
         {0, "FF C1 09 58 1A 0C 0F 0D 01 03 BC 00 52 62"},  // Time Synchronization
         {1, "FF 81 01 10 50 74"},                          // Time Synchronization, answered
         {0, "FF 81 08 30 02 00 10 01 10 02 10 D0 6F"},     // Deadband Download
         {1, "FF 81 01 10 50 74"},                          // Deadband Download, answered
         {0, "FF 41 C0 30"},                                // Poll
         {1, "FF 01 C1 C0"},                                // Poll, answered
     }},
    {"Telegyr 800",
     protocol_id::kTelegyr800,
     {
         {0, "10 01 01 02 16"},  // Reset VE
         {1, "E5"},              // Reset VE, answered
         {0, "10 01 11 12 16"},  // Status Request VE
         {1, "10 01 00 01 16"},  // Status Request VE, answered
         {0, "10 01 09 0A 16"},  // Reset PE
         {1, "E5"},              // Reset PE, answered
         {0, "10 01 89 8A 16"},  // Read Cyclic
         {1, "68 16 16 68 01 00 D0 10 00 00 C8 D0 10 01 00 C8 D0 10 02 00 C8 D0 10 03 00 C8 A7 16"},  // Read Cyclic,
                                                                                                      // answered
         {0, "10 01 B9 BA 16"},                                                                       // Read Event
         {1, "E5"},                                                  // Read Event, answered
         {0, "68 0B 0B 68 01 69 30 83 04 00 00 00 00 2E D7 26 16"},  // Set Point
         {1, "E5"},                                                  // Set Point, answered
         {0, "68 09 09 68 01 79 30 80 04 00 00 AA 39 11 16"},        // Pulse Command
         {1, "E5"},                                                  // Pulse Command, answered
         {0, "68 0A 0A 68 01 69 00 87 35 8F 4D 01 14 E2 F9 16"},     // Time Synchronization
         {1, "E5"},                                                  // Time Synchronization, answered
         {0, "68 09 09 68 01 79 10 94 10 00 00 00 00 2E 16"},        // Counter Command
         {1, "E5"},                                                  // Counter Command, answered
         {0, "68 16 16 68 01 69 00 85 00 01 50 42 4E 30 30 30 30 30 30 30 30 31 00 00 4B FD C9 16"},  // PBN Set Point
         {1, "E5"},  // PBN Set Point, answered
         {0, "68 16 16 68 01 79 00 86 00 01 50 42 4E 30 30 30 30 30 30 30 30 31 01 02 0C 10 B1 16"},  // PBN Command
         {1, "E5"},  // PBN Command, answered
     }},
    {"RP570",
     protocol_id::kRp570,
     {
         {0, "10 01 21 22 16"},                             // Poll
         {1, "10 01 20 21 16"},                             // Poll, answered
         {0, "10 01 71 72 16"},                             // Poll All
         {1, "10 01 20 21 16"},                             // Poll All, answered
         {0, "68 08 08 68 01 A9 42 FF 1B EF 56 76 C1 16"},  // Set Time
         {1, "10 01 20 21 16"},                             // Set Time, answered
         {0, "68 05 05 68 01 E3 00 00 01 E5 16"},           // Digital Control
         {1, "10 01 20 21 16"},                             // Digital Control, answered
         {0, "68 05 05 68 01 25 00 00 00 26 16"},           // Analog Control
         {1, "10 01 20 21 16"},                             // Analog Control, answered
     }},
    {"SPA-bus",
     protocol_id::kSpaBus,
     {
         {0, "3E 31 52 30 49 31 2F 34 3A 33 34 0D"},                                      // Read Inputs
         {1, "0A 3C 31 44 3A 2D 31 32 2F 2D 31 31 2F 2D 31 30 2F 2D 39 3A 35 44 0D 0A"},  // Read Inputs, answered
         {0, "3E 31 57 30 56 31 3A 30 3A 33 46 0D"},                                      // Write Value
         {1, "0A 3C 31 41 3A 37 36 0D 0A"},                                               // Write Value, answered
         {0, "3E 31 57 44 3A 32 36 2D 31 32 2D 31 35 20 31 33 2E 30 31 3B 30 38 2E 37 37 30 3A 33 46 0D"},  // Set Time
         {1, "0A 3C 31 41 3A 37 36 0D 0A"},                                // Set Time, answered
         {0, "3E 31 52 4C 3A 32 42 0D"},                                   // Read Events
         {1, "0A 3C 31 44 3A 38 2E 37 37 39 20 30 45 30 3A 30 33 0D 0A"},  // Read Events, answered
         {0, "3E 31 57 30 54 31 3A 30 31 2E 35 30 30 3A 31 37 0D"},        // Write Time Delay
         {1, "0A 3C 31 41 3A 37 36 0D 0A"},                                // Write Time Delay, answered
     }},
};

// What went wrong with the names: a response whose name is not its
// request's, or a frame with errors.
std::string Misnamed(const std::vector<CKTMessage>& frames) {
    std::ostringstream out;
    CString request;
    for (const CKTMessage& m : frames) {
        if (m.GetErrorFlags() != 0)
            out << "frame with errors " << m.GetErrorFlags() << " '" << m.GetText().c_str() << "'\n";
        if (m.GetChannel() == 0) {
            request = m.GetText();
            if (request.IsEmpty()) out << "request of no name\n";
        } else if (m.GetText() != request || request.IsEmpty()) {
            out << "response '" << m.GetText().c_str() << "' to '" << request.c_str() << "'\n";
        }
    }
    return out.str();
}

std::string NoticesText(MonitorRig& rig) {
    std::ostringstream out;
    for (const CKTMessage& m : rig.Notices()) out << m.GetText().c_str() << "\n";
    return out.str();
}

}  // namespace

TEST(MonitorNames, EveryCapturedResponseIsNamedAfterItsRequest) {
    for (const CapturedLine& c : kCaptured) {
        SCOPED_TRACE(c.family);
        MonitorRig rig(c.protocolId);
        ASSERT_TRUE(rig.Start()) << (rig.runner ? rig.runner->GetStartError().c_str() : "");
        std::vector<LineFrame> frames;
        size_t responses = 0;
        for (const auto& [direction, hex] : c.frames) {
            frames.push_back({direction, HexOctets(hex)});
            if (direction == 1) ++responses;
        }
        const std::vector<CKTMessage> seen = rig.Play(frames);
        ASSERT_EQ(seen.size(), frames.size());
        EXPECT_EQ(Misnamed(seen), "");
        // A response named in the view, after its request's name.
        size_t named = 0;
        for (const CKTMessage& m : seen)
            if (m.GetChannel() == 1 && !m.GetText().IsEmpty()) ++named;
        EXPECT_EQ(named, responses);
        EXPECT_EQ(NoticesText(rig), "");
    }
}

// On a line of several RTUs a response answers the last request read for
// its RTU address, though a request to another RTU came after it.
TEST(MonitorNames, AResponseAnswersTheLastRequestToItsRtu) {
    struct Case {
        const char* family;
        int protocolId;
        int rtuParam;
        const char* first;   // exchange polled at RTU 1
        const char* second;  // exchange polled at RTU 2
    };
    const Case cases[] = {
        {"SES-92", protocol_id::kSes92, CProtocolAsynchSES92::kParamRtu, "Dump Analog Data", "Dump Status Data"},
        {"Telegyr 6500", protocol_id::kTelegyr6500, CProtocolAsynchTG6500::kParamRtu, "Indication Scan",
         "Pulse Accumulator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        MonitorRig rig(c.protocolId);
        CKTExchange* first = rig.line.Find(c.first);
        CKTExchange* second = rig.line.Find(c.second);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        first->SetValueAt(c.rtuParam, 1);
        second->SetValueAt(c.rtuParam, 2);
        first->SetChanged(TRUE);
        second->SetChanged(TRUE);
        const Octets ask1 = rig.line.Encode(*first, 0);
        const Octets ask2 = rig.line.Encode(*second, 0);
        const Octets answer1 = rig.line.Encode(*first, 1, first->GetValues());
        const Octets answer2 = rig.line.Encode(*second, 1, second->GetValues());
        ASSERT_FALSE(ask1.empty() || ask2.empty() || answer1.empty() || answer2.empty());
        ASSERT_TRUE(rig.Start());
        const std::vector<CKTMessage> seen = rig.Play({{0, ask1}, {0, ask2}, {1, answer1}, {1, answer2}});
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[0].GetText(), c.first);
        EXPECT_EQ(seen[1].GetText(), c.second);
        EXPECT_EQ(seen[2].GetText(), c.first);
        EXPECT_EQ(seen[3].GetText(), c.second);
    }
}

// Plays each family's captured exchanges to a monitor on two ports as
// `feed` puts them on the line (it answers how many frames it put there),
// then checks that every response was named after its request, with no
// notice.
static void ExpectEveryResponseNamed(const std::function<size_t(MonitorRig&, const CapturedLine&)>& feed) {
    for (const CapturedLine& c : kCaptured) {
        SCOPED_TRACE(c.family);
        MonitorRig rig(c.protocolId);
        // A gap no part of a request waits for on a busy machine.
        rig.line.settings.SetInt(CString(keys::char_gap), 400);
        rig.line.Reconfigure();
        ASSERT_TRUE(rig.Start()) << (rig.runner ? rig.runner->GetStartError().c_str() : "");
        const size_t frames = feed(rig, c);
        const std::vector<CKTMessage> seen = rig.owner.Of(MK_FRAME);
        ASSERT_EQ(seen.size(), frames);
        EXPECT_EQ(Misnamed(seen), "");
        EXPECT_EQ(NoticesText(rig), "");
    }
}

// The two directions are read on ports of their own, so the monitor may
// read a response before it has finished reading its request. Here each
// request reaches the monitor in two parts with its response between them:
// the response still answers that request, never the one before it, and
// the monitor meets the request first.
TEST(MonitorNames, AResponseReadBeforeItsRequestEndsAnswersThatRequest) {
    ExpectEveryResponseNamed([](MonitorRig& rig, const CapturedLine& c) {
        size_t frames = 0;
        for (size_t i = 0; i + 1 < std::size(c.frames); i += 2) {
            const Octets request = HexOctets(c.frames[i].second);
            const Octets response = HexOctets(c.frames[i + 1].second);
            const size_t half = request.size() / 2;
            rig.requests.Write(request.data(), half);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            rig.responses.Write(response);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            rig.requests.Write(request.data() + half, request.size() - half);
            frames += 2;
            rig.owner.WaitFor(frames, MK_FRAME, 3000);
        }
        return frames;
    });
}

// While the monitor's own threads hold the document's exchanges, a request,
// its response and the next request pass on the line, each read by its port
// as it arrives: the request's port reads the next request while the response
// still waits to be framed. The response answers the request before it,
// never the one read after it, whichever port frames first.
TEST(MonitorNames, AResponseAnswersTheRequestBeforeItWhileFramingIsHeldUp) {
    ExpectEveryResponseNamed([](MonitorRig& rig, const CapturedLine& c) {
        size_t frames = 0;
        // Two exchanges at a time: request, response, request held up
        // together, then the last response.
        for (size_t i = 0; i + 3 < std::size(c.frames); i += 4) {
            {
                CQorCriticalSectionLock hold(rig.lock);
                for (size_t k = i; k < i + 3; ++k) {
                    (c.frames[k].first == 0 ? rig.requests : rig.responses).Write(HexOctets(c.frames[k].second));
                    // Far longer than a port thread takes to read, on a busy machine too.
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                }
            }
            rig.owner.WaitFor(frames + 3, MK_FRAME, 5000);
            rig.responses.Write(HexOctets(c.frames[i + 3].second));
            frames += 4;
            rig.owner.WaitFor(frames, MK_FRAME, 5000);
        }
        return frames;
    });
}

// Telegyr 800 acknowledgements read in one go are a frame each.
TEST(MonitorNames, BackToBackTelegyr800AcknowledgementsAreAFrameEach) {
    MonitorRig rig(protocol_id::kTelegyr800);
    ASSERT_TRUE(rig.Start());
    rig.Play({{0, HexOctets("10 01 01 02 16")}, {1, HexOctets("E5")}});
    rig.responses.Write(HexOctets("E5 E5 E5"));
    rig.owner.WaitFor(5, MK_FRAME, 3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more comes
    const std::vector<CKTMessage> seen = rig.owner.Of(MK_FRAME);
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].GetChannel(), 1);
        EXPECT_EQ(seen[i].GetSpanCount(), 1u) << i;
        EXPECT_EQ(seen[i].GetErrorFlags(), 0u) << i;
    }
}

// Both port threads held up while the line runs on: what each line delivered
// meanwhile is read in one go, so a read holds two frames of one direction,
// or a port reads a response before the other reads the request it answers.
// Requests and responses still take turns: each response answers the
// request before it.
namespace {

Octets Joined(const char* first, const char* second) {
    Octets out = HexOctets(first);
    const Octets more = HexOctets(second);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// Writes each part to its line while the monitor's threads cannot frame,
// then lets them go on and waits for the frames.
size_t WriteHeldUp(MonitorRig& rig, std::initializer_list<std::pair<TestLine*, Octets>> parts, size_t frames) {
    {
        CQorCriticalSectionLock hold(rig.lock);
        for (const auto& [line, octets] : parts) {
            line->Write(octets);
            // Far longer than a port thread takes to read, on a busy machine too.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    }
    rig.owner.WaitFor(frames, MK_FRAME, 8000);
    return frames;
}

}  // namespace

TEST(MonitorNames, TwoRequestsReadTogetherEachMeetTheirResponse) {
    ExpectEveryResponseNamed([](MonitorRig& rig, const CapturedLine& c) {
        size_t frames = 0;
        for (size_t i = 0; i + 3 < std::size(c.frames); i += 4) {
            // Request, response, request, response on the line; each port
            // reads its two frames together, the requests first.
            frames = WriteHeldUp(rig,
                                 {{&rig.requests, Joined(c.frames[i].second, c.frames[i + 2].second)},
                                  {&rig.responses, Joined(c.frames[i + 1].second, c.frames[i + 3].second)}},
                                 frames + 4);
        }
        return frames;
    });
}

TEST(MonitorNames, AResponseReadBeforeTheRequestItAnswersIsNamedAfterIt) {
    ExpectEveryResponseNamed([](MonitorRig& rig, const CapturedLine& c) {
        size_t frames = 0;
        for (size_t i = 0; i + 1 < std::size(c.frames); i += 2) {
            // The request's port was held up longer: it reads its request
            // after the response was read.
            frames = WriteHeldUp(rig,
                                 {{&rig.responses, HexOctets(c.frames[i + 1].second)},
                                  {&rig.requests, HexOctets(c.frames[i].second)}},
                                 frames + 2);
        }
        return frames;
    });
}
