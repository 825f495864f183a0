// Telegyr 8979 and ESCA on a line: Kestrix as master against Kestrix as RTU
// over a pseudo-terminal cable, and tshark's Telegyr 8979 dissector reading
// the frames the templates write and the RTU answers with.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "protocols/telegyr/protocol_tg8979.h"
#include "tests/support/check_codes.h"
#include "tests/support/packet_frames.h"
#include "tests/support/protocol_pair.h"
#include "tests/support/temp_file.h"
#include "tests/support/tshark.h"

using namespace kxtest;

namespace {

using T = CProtocolAsynchTG8979;
using E = CProtocolAsynchTGESCA;

// Every frame on the cable, after its sync octets, ends in the CRC of the
// octets before it.
void ExpectCheckCodes(ProtocolPair& pair, int syncs) {
    // Both directions must have carried something; otherwise the loop would pass without checking
    // a single frame.
    for (int direction : {0, 1}) {
        const std::vector<WireFrame> frames = pair.Wire(direction);
        ASSERT_FALSE(frames.empty()) << direction;
        for (const WireFrame& f : frames) {
            // A failed assertion here leaves only this helper, and the calling test goes on with
            // its next statement.
            ASSERT_GE(f.octets.size(), static_cast<size_t>(syncs + 4));
            for (int i = 0; i < syncs; ++i) EXPECT_EQ(f.octets[static_cast<size_t>(i)], 0xFF);
            const Octets body(f.octets.begin() + syncs, f.octets.end() - 2);
            // The CRC is on the cable low octet first, so the last octet is the high half. The
            // sync octets are not part of it.
            EXPECT_EQ(Crc16Reflected(body), f.octets[f.octets.size() - 2] | (f.octets.back() << 8));
        }
    }
}

// The ESCA test uses this too, with the parameter index of the 8979 class.
void RtuAt5(ProtocolLine& d) {
    for (CKTExchange* e : d.exchanges) e->SetValueAt(T::kParamRtu, 5);
}

TEST(Tg8979Line, MasterPollsRtuAndTheAcknowledgeBitAlternates) {
    ProtocolPair pair(T::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu(RtuAt5)) << pair.FirstLine();
    // The range is inclusive: 16 to 47 are 32 points, which fill four fields of eight.
    ASSERT_NE(pair.Poll("Indication Force", {{T::kParamRtu, 5}, {T::kParamFirst, 16}, {T::kParamLast, 47}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    // Three replies are the least that show the bit going clear, set, clear.
    const std::vector<CKTMessage> replies = pair.Replies("Indication Force", 3);
    pair.StopMaster();
    ASSERT_GE(replies.size(), 3u);
    for (const CKTMessage& reply : replies) {
        EXPECT_EQ(reply.GetErrorFlags(), 0u);
        // Points 16 to 47: four MCD fields of eight points.
        const std::vector<LinePoint> points = PointsOf(reply);
        ASSERT_EQ(points.size(), 4u);
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].kind, ET_MCD);
            // A field is numbered by its first point, which gives 16, 24, 32 and 40.
            EXPECT_EQ(points[i].number, 16 + 8 * static_cast<int>(i));
        }
    }
    // What the RTU decoded is looked at as well, to show that the range left the master unchanged
    // and not only that the answer fits it.
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_GE(seen.size(), 3u);
    for (const RtuFrame& f : seen) {
        EXPECT_EQ(f.exchange, "Indication Force");
        EXPECT_EQ(f.errorFlags, 0u);
        // The last-point parameter is read by index below, so the list must reach that far.
        ASSERT_GT(f.params.size(), static_cast<size_t>(T::kParamLast));
        EXPECT_EQ(f.params[T::kParamFirst], 16);
        EXPECT_EQ(f.params[T::kParamLast], 47);
    }
    ExpectCheckCodes(pair, 1);
    // Each good answer flips the bit the next request carries.
    const std::vector<WireFrame> requests = pair.Wire(0);
    ASSERT_GE(requests.size(), 3u);
    // The bit sits in octet 1, right after the sync, while the address has an octet of its own.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(requests[i].octets[1] & T::kAckBit, i % 2 ? T::kAckBit : 0u) << i;
    // The answer on the cable: first point 16, then four words.
    const Octets answer = pair.Wire(1)[0].octets;
    // One sync, four header octets, two for the first point, four words of two octets and the CRC
    // make 17.
    ASSERT_EQ(answer.size(), 1u + 4u + 2u + 8u + 2u);
    // Function 7 with bit 7 set. The count after it is 10, two octets of first point plus eight of
    // data, without the CRC.
    EXPECT_EQ(answer[3], 0x87);
    EXPECT_EQ(answer[4], 10);
}

TEST(Tg8979Line, AccumulatorsAndTimeFromTheRtu) {
    ProtocolPair pair(T::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu(RtuAt5)) << pair.FirstLine();
    // Points 3 to 6 inclusive give four counts.
    ASSERT_NE(pair.Poll("Accumulator Force", {{T::kParamRtu, 5}, {T::kParamFirst, 3}, {T::kParamLast, 6}}), nullptr);
    // Both polls are in place before the master starts, so one run of the line serves the two of
    // them.
    ASSERT_NE(pair.Poll("Time Synchronization", {{T::kParamRtu, 5}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> counts = pair.Replies("Accumulator Force", 1);
    const std::vector<CKTMessage> times = pair.Replies("Time Synchronization", 1);
    pair.StopMaster();
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts[0].GetErrorFlags(), 0u);
    const std::vector<LinePoint> points = PointsOf(counts[0]);
    ASSERT_EQ(points.size(), 4u);
    // The simulated counts start at 100 and move on with every answer.
    for (size_t i = 0; i < points.size(); ++i) {
        // Comparing with the first point's value requires the four counts to be equal without
        // fixing the number, which depends on how many answers went before.
        EXPECT_EQ(points[i], (LinePoint{ET_PULSE, PT_PI, 3 + int(i), points[0].value}));
        EXPECT_GE(points[i].value, 100);
    }
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times[0].GetErrorFlags(), 0u);
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    // The list holds requests of both polls, so the exchange name is printed to tell which one
    // failed.
    for (const RtuFrame& f : seen) EXPECT_EQ(f.errorFlags, 0u) << f.exchange.c_str();
}

TEST(EscaLine, MasterPollsRtu) {
    ProtocolPair pair(E::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu(RtuAt5)) << pair.FirstLine();
    // Points 8 to 23 fill two fields, numbered 8 and 16.
    ASSERT_NE(pair.Poll("Indication Force", {{T::kParamRtu, 5}, {T::kParamFirst, 8}, {T::kParamLast, 23}}), nullptr);
    ASSERT_TRUE(pair.StartMaster()) << pair.MasterStartError().c_str();
    const std::vector<CKTMessage> replies = pair.Replies("Indication Force", 2);
    pair.StopMaster();
    ASSERT_GE(replies.size(), 2u);
    EXPECT_EQ(replies[0].GetErrorFlags(), 0u);
    const std::vector<LinePoint> points = PointsOf(replies[0]);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].number, 8);
    EXPECT_EQ(points[1].number, 16);
    const std::vector<RtuFrame> seen = pair.StopRtu();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].exchange, "Indication Force");
    EXPECT_EQ(seen[0].params[T::kParamFirst], 8);
    // ESCA frames have no sync octet, so the CRC covers them from the first octet on.
    ExpectCheckCodes(pair, 0);
}

// ---- tshark -------------------------------------------------------------------------------------

constexpr uint16_t kRtuPort = 9979;

// The comma-separated occurrences of one tshark field.
std::vector<std::string> Occurrences(const std::string& field) {
    std::vector<std::string> out;
    std::stringstream in(field);
    // An empty field gives an empty list, not a list with one empty string, so a field tshark did
    // not find shows up in the size comparison.
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

// Depending on its build, tshark prints a boolean field as a digit or as a word.
bool IsSet(const std::string& flag) { return flag == "1" || flag == "True" || flag == "true"; }

TEST(Tg8979Tshark, DissectorReadsTheTemplatesAndTheAnswers) {
    ProtocolLine line(T::kProtocolId);
    ASSERT_TRUE(line.loaded);
    RtuAt5(line);
    struct Exchange {
        const char* name;
        std::vector<std::pair<int, LONG>> values;
    };
    // The ranges give three fields of eight points (16 to 39) and three counts (3 to 5), so the
    // repeated fields have more than one occurrence to compare.
    const Exchange exchanges[] = {
        {"Indication Force", {{T::kParamFirst, 16}, {T::kParamLast, 39}}},
        {"Accumulator Force", {{T::kParamFirst, 3}, {T::kParamLast, 5}}},
        {"SBO Select", {{T::kParamPoint, 12}, {T::kParamValue, 0x85}}},
        {"Time Synchronization", {}},
    };
    // Each request and the RTU's answer to it, as both sides decode them.
    std::vector<Octets> frames;
    std::vector<CKTMessage> decoded;
    for (const Exchange& x : exchanges) {
        CKTExchange* e = line.Find(x.name);
        ASSERT_NE(e, nullptr) << x.name;
        for (const auto& [i, v] : x.values) e->SetValueAt(i, v);
        const Octets request = line.Encode(*e, 0);
        CKTMessage m;
        ASSERT_EQ(line.Decode(request, m, 0).status, FS_COMPLETE) << x.name;
        // The answer is built from the parameters decoded out of the request, as an RTU would do
        // it, and not from those set on the exchange.
        const Octets answer = line.Encode(*e, 1, m.GetParamValues());
        CKTMessage r;
        // The request's parameters are handed over here too, because the answer does not repeat
        // all of them, such as the last point.
        ASSERT_EQ(line.Decode(answer, r, 1, TRUE, m.GetParamValues()).status, FS_COMPLETE) << x.name;
        // The order matters: requests land on even places and answers on odd ones, and the same
        // index in decoded belongs to the same frame. The loops below rely on both.
        frames.push_back(request);
        decoded.push_back(m);
        frames.push_back(answer);
        decoded.push_back(r);
    }

    TempFile pcap("tg8979.pcap");
    {
        // The writer lives only in this block, so it is gone before tshark opens the file.
        PcapFileWriter writer(pcap.Path().str());
        for (size_t i = 0; i < frames.size(); ++i) {
            PacketFields packet;
            const bool answer = i % 2 == 1;
            // A stream of its own for every frame: tshark reads each alone.
            const auto client = static_cast<uint16_t>(41000 + i);
            // The dissector is bound to the RTU's port, which therefore has to be on one side of
            // each packet: the source for an answer, the destination for a request.
            packet.sourcePort = answer ? kRtuPort : client;
            packet.destinationPort = answer ? client : kRtuPort;
            // The addresses are turned around with the ports, so that an answer really runs from
            // the RTU to the client.
            if (answer) std::swap(packet.source, packet.destination);
            packet.payload.assign(frames[i].begin(), frames[i].end());
            writer.Write(BuildFrame(packet), 1700000000 + static_cast<long>(i), 0);
        }
    }
    // The checks below address these fields by position, so f[0] is the address and f[9] the check
    // code. A new field belongs at the end, or the indices must move with it.
    const std::vector<std::string> fields = {"lg8979.address",
                                             "lg8979.funccode",
                                             "lg8979.start_ptnum16",
                                             "lg8979.stop_ptnum16",
                                             "lg8979.start_ptnum8",
                                             "lg8979.stop_ptnum8",
                                             "lg8979.acc_point",
                                             "lg8979.sbo_tripclose",
                                             "lg8979.sbo_timercnt",
                                             "lg8979.crc16",
                                             "lg8979.timesync_mon",
                                             "lg8979.timesync_day",
                                             "lg8979.ind.frcrpt.status_b0",
                                             "lg8979.ind.frcrpt.change_b3"};
    // The filter keeps only packets the dissector recognised, and the comma aggregator is what
    // Occurrences splits on.
    const auto lines =
        TsharkFields(std::filesystem::path(pcap.Path().str()), fields,
                     "-d tcp.port==" + std::to_string(kRtuPort) + ",lg8979 -Y lg8979 -E occurrence=a -E aggregator=,");
    ASSERT_TRUE(lines.has_value()) << "tshark did not run";
    // One line for each frame is needed to pair line i with frame i; a single frame left out would
    // shift the rest.
    ASSERT_EQ(lines->size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<std::string> f;
        std::stringstream in((*lines)[i]);
        for (std::string item; std::getline(in, item, '\t');) f.push_back(item);
        // Reading by tabs drops an empty column at the end of a line. Filling up with empty
        // strings keeps the index 13 valid for frames that lack the last fields.
        f.resize(fields.size());
        const CKTMessage& m = decoded[i];
        const std::string where = std::to_string(i) + ": " + (*lines)[i];
        EXPECT_EQ(f[0], std::to_string(ParamAt(m, T::kParamRtu))) << where;
        EXPECT_EQ(f[1], std::to_string(m.GetCode())) << where;
        // The CRC is sent low octet first but shown in the order of sending, so the expected
        // number has its octets swapped against the computed CRC: 0x1234 would be shown as 0x3412.
        const Octets& frame = frames[i];
        // The dissector shows the check code's two octets as they stand.
        EXPECT_EQ(std::stoul(f[9], nullptr, 0),
                  static_cast<unsigned long>((frame[frame.size() - 2] << 8) | frame.back()))
            << where;
        // The codes belong to the exchanges above: 7 and 13 are the two force requests, 21 the
        // select and 32 the time.
        switch (m.GetCode()) {
        case 7:
            EXPECT_EQ(f[2], std::to_string(ParamAt(m, T::kParamFirst))) << where;
            if (i % 2 == 0) {
                // Only the request carries the last point; in an answer the range ends where the
                // data ends.
                EXPECT_EQ(f[3], std::to_string(ParamAt(m, T::kParamLast))) << where;
            } else {
                // One MCD field a word: its point 0 state and point 3 change.
                const std::vector<LinePoint> points = PointsOf(m);
                const std::vector<std::string> states = Occurrences(f[12]);
                const std::vector<std::string> changes = Occurrences(f[13]);
                ASSERT_EQ(states.size(), points.size()) << where;
                ASSERT_EQ(changes.size(), points.size()) << where;
                for (size_t k = 0; k < points.size(); ++k) {
                    EXPECT_EQ(IsSet(states[k]), (points[k].value & 1) != 0) << where;
                    // Changes begin at bit 32 of the value, so the change of point 3 is bit 32 + 3
                    // = 35.
                    EXPECT_EQ(IsSet(changes[k]), ((points[k].value >> 35) & 1) != 0) << where;
                }
            }
            break;
        case 13: {
            // The accumulator's point numbers have one octet in the frame, so tshark shows them in
            // other fields than the indication's.
            EXPECT_EQ(f[4], std::to_string(ParamAt(m, T::kParamFirst))) << where;
            if (i % 2 == 0) {
                EXPECT_EQ(f[5], std::to_string(ParamAt(m, T::kParamLast))) << where;
                break;
            }
            std::vector<std::string> counts;
            for (const LinePoint& p : PointsOf(m)) counts.push_back(std::to_string(p.value));
            EXPECT_EQ(Occurrences(f[6]), counts) << where;
            break;
        }
        case 21:
            // Request and answer are checked alike here, since both carry the control and the
            // count.
            EXPECT_EQ(f[7], std::to_string(ParamAt(m, T::kParamControl))) << where;
            EXPECT_EQ(f[8], std::to_string(ParamAt(m, T::kParamCount))) << where;
            break;
        case 32: {
            int kind = 0, format = 0;
            CQorTypeData value;
            PointKey key;
            ASSERT_TRUE(m.GetValue(m.GetValueCount() - 1, kind, value, key, format));
            EXPECT_EQ(kind, ET_DATETIME);
            // The month is the lowest octet of the packed date and the day the one above it:
            // 0x0603 would be 6 March.
            EXPECT_EQ(f[10], std::to_string(value.GetValue() & 0xFF)) << where;
            EXPECT_EQ(f[11], std::to_string((value.GetValue() >> 8) & 0xFF)) << where;
            break;
        }
        // An unexpected code has to fail here, or its frame would pass with only the common fields
        // compared.
        default: ADD_FAILURE() << where;
        }
    }
}

// The analog records tshark shows in its packet details ("Point Number n:
// v"), packet after packet.
std::vector<std::pair<int, int>> TsharkAnalogs(const std::string& pcap) {
    std::vector<std::pair<int, int>> out;
    const auto tshark = FindTshark();
    // Without tshark the list stays empty, and the comparison with the six expected records fails
    // in the caller.
    if (!tshark) return out;
    const std::string cmd =
        "'" + *tshark + "' -n -r '" + pcap + "' -d tcp.port==" + std::to_string(kRtuPort) + ",lg8979 -V 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return out;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        int point = 0, value = 0;
        // The leading blank in the format takes in whatever indentation the line has. Both numbers
        // must be read, so other lines of the details are passed over.
        if (std::sscanf(line, " Point Number %d: %d", &point, &value) == 2) out.emplace_back(point, value);
    }
    ::pclose(pipe);
    return out;
}

TEST(Tg8979Tshark, AnalogReportsAgree) {
    ProtocolLine line(T::kProtocolId);
    ASSERT_TRUE(line.loaded);
    RtuAt5(line);
    CKTExchange* force = line.Find("Analog Force");
    ASSERT_NE(force, nullptr);
    force->SetValueAt(T::kParamFirst, 10);
    force->SetValueAt(T::kParamLast, 13);
    CKTMessage request;
    // Decoding the request supplies the parameters the answer is built and read with.
    ASSERT_EQ(line.Decode(line.Encode(*force, 0), request, 0).status, FS_COMPLETE);
    // The RTU's answer, four analogs packed two in three octets; and an
    // analog change report of points 7 and 8.
    const std::vector<Octets> answers = {
        line.Encode(*force, 1, request.GetParamValues()),
        {0xFF, 0x10, 0x05, 0x80, 6, 0x07, 0x50, 0x01, 0x08, 0xF0, 0xFF},
    };
    std::vector<std::pair<int, int>> expected;
    TempFile pcap("tg8979_analog.pcap");
    {
        PcapFileWriter writer(pcap.Path().str());
        for (size_t i = 0; i < answers.size(); ++i) {
            Octets frame = answers[i];
            if (i == 1) {
                // Only the report written by hand lacks its CRC; the encoded answer already has
                // one. The sync octet is skipped, as in the other frames.
                const uint16_t crc = Crc16Reflected(Octets(frame.begin() + 1, frame.end()));
                frame.push_back(static_cast<BYTE>(crc));
                frame.push_back(static_cast<BYTE>(crc >> 8));
            }
            CKTMessage m;
            ASSERT_EQ(line.Decode(frame, m, 1, TRUE, request.GetParamValues()).status, FS_COMPLETE) << i;
            // The analogs are twelve bits wide and tshark's numbers are unsigned, so a decoded -1
            // has to be compared as 4095.
            for (const LinePoint& p : PointsOf(m)) expected.emplace_back(p.number, static_cast<int>(p.value & 0xFFF));
            PacketFields packet;
            packet.sourcePort = kRtuPort;
            packet.destinationPort = static_cast<uint16_t>(42000 + i);
            std::swap(packet.source, packet.destination);
            packet.payload.assign(frame.begin(), frame.end());
            writer.Write(BuildFrame(packet), 1700000100 + static_cast<long>(i), 0);
        }
    }
    // Four analogs from the force answer and two from the change report, in the order of the
    // packets.
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_EQ(expected[0].first, 10);
    EXPECT_EQ(expected[3].first, 13);
    EXPECT_EQ(TsharkAnalogs(pcap.Path().str()), expected);
}

}  // namespace
