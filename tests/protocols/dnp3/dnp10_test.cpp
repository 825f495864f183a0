// The DNP 1.0 protocol on the installed data: the block structure of its
// check code for every frame length, the frame count bit, matching that
// ignores DIR, FCB and FCV, the status and diagnostic texts, and Kestrix's
// master against Kestrix's RTU on a serial line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/monitor/line_statistics.h"
#include "protocols/dnp3/dnp3_link.h"
#include "protocols/dnp3/protocol_dnp10.h"
#include "tests/support/protocol_pair.h"
#include "tests/support/serial_fuzz_port.h"

using namespace kxtest;

namespace {

struct Dnp10Line : ProtocolLine {
    Dnp10Line() : ProtocolLine(CProtocolAsynchDNP1_0::kProtocolId) {}
};

Octets Words(const WordList& words) {
    Octets out;
    for (INT w : words) out.push_back(static_cast<BYTE>(w));
    return out;
}

// Data octets (CRCs taken out) and whether every block's CRC is right,
// by the layout: 8 octets, then blocks of 14, each with its CRC (low
// octet first), the last block shorter.
bool BlocksRight(const Octets& frame, Octets* data) {
    size_t at = 0;
    size_t block = 8;
    bool right = true;
    while (at < frame.size()) {
        const size_t n = std::min(block, frame.size() - at - 2);
        const Octets part(frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + n));
        const uint16_t crc = dnp3::Crc(part);
        right = right && frame[at + n] == (crc & 0xFF) && frame[at + n + 1] == (crc >> 8);
        data->insert(data->end(), part.begin(), part.end());
        at += n + 2;
        block = 14;
    }
    return right && at == frame.size();
}

// The first block of the link header everyone knows: a reset from 1 to 4.
TEST(Dnp10Test, FirstBlockCheckCode) {
    Dnp10Line line;
    ASSERT_TRUE(line.loaded);
    WordList words{0x05, 0x64, 0x05, 0xC0, 0x01, 0x00, 0x00, 0x04};
    ASSERT_EQ(line.p().AppendCheckCode(words, 0, 0), 0);
    EXPECT_EQ(Words(words), (Octets{0x05, 0x64, 0x05, 0xC0, 0x01, 0x00, 0x00, 0x04, 0xE9, 0x21}));
}

// For every number of data octets the frame carries one CRC per started
// block after the first; the length the receiver expects is the length
// sent, and every block is checked on its own.
TEST(Dnp10Test, FrameLengthAndBlocksAgreeForEveryLength) {
    Dnp10Line line;
    ASSERT_TRUE(line.loaded);
    CKTExchange* points = line.Find("Read Points");
    ASSERT_NE(points, nullptr);
    const std::vector<CKTExchangeElement> all = points->GetElements();
    size_t firstData = 0;
    while (firstData < all.size() && !(all[firstData].GetFlags() == 1 && all[firstData].GetType() == ET_DATA))
        ++firstData;
    ASSERT_LT(firstData, all.size());
    const CKTExchangeElement status = all[firstData];
    CKTExchangeElement octet = all.back();
    for (int extra = 0; extra <= 45; ++extra) {
        SCOPED_TRACE(extra);
        // The response: the 8-octet header (status included) and `extra`
        // data octets.
        std::vector<CKTExchangeElement>& elements = points->GetElements();
        elements.assign(all.begin(), all.begin() + static_cast<long>(firstData));
        elements.push_back(status);
        for (int k = 0; k < extra; ++k) elements.push_back(octet);
        line.p().PrepareExchange(*points, line.components);
        const Octets frame = line.Encode(*points, 1);
        const int dataOctets = 8 + extra;
        ASSERT_EQ(static_cast<int>(frame.size()), CProtocolAsynchDNP1_0::FrameOctets(dataOctets));
        const int blocks = extra == 0 ? 1 : 1 + (extra + 13) / 14;
        EXPECT_EQ(frame.size(), static_cast<size_t>(dataOctets + 2 * blocks));
        Octets data;
        EXPECT_TRUE(BlocksRight(frame, &data));
        EXPECT_EQ(static_cast<int>(data.size()), dataOctets);
        EXPECT_EQ(frame[2], dataOctets - 3) << "LENGTH: the octets after it, CRCs not counted";

        CKTMessage m;
        const Received r = line.Decode(frame, m, 1);
        EXPECT_EQ(r.status, FS_COMPLETE);
        EXPECT_EQ(r.errorFlags, 0u);
        EXPECT_EQ(r.exchange, points);
        EXPECT_EQ(m.GetSpanCount(), frame.size());

        // A wrong octet in any block is found by that block's CRC.
        for (size_t bad : {size_t{5}, frame.size() - 3}) {
            Octets broken = frame;
            broken[bad] ^= 0x40;
            CKTMessage b;
            EXPECT_NE(line.Decode(broken, b, 1).errorFlags & CEF_CHECK_CODE, 0u) << "octet " << bad;
        }
    }
}

// The frame count bit of the master's frames with FCV: 1 after a reset
// (function 0), flipped by every answer to such a frame.
TEST(Dnp10Test, FrameCountBitFollowsTheLine) {
    Dnp10Line line;
    ASSERT_TRUE(line.loaded);
    CKTExchange* status = line.Find("Status");
    CKTExchange* reset = line.Find("Reset Link");
    ASSERT_NE(status, nullptr);
    ASSERT_NE(reset, nullptr);
    auto exchangeOnLine = [&](CKTExchange& e) {
        for (int direction : {0, 1}) {
            CKTMessage m;
            line.Decode(line.Encode(e, direction), m, direction);
        }
    };
    auto fcb = [&] { return line.Encode(*status, 0).at(3) & 0x20; };
    EXPECT_EQ(fcb(), 0x20);
    exchangeOnLine(*status);
    EXPECT_EQ(fcb(), 0);
    exchangeOnLine(*status);
    EXPECT_EQ(fcb(), 0x20);
    exchangeOnLine(*status);
    EXPECT_EQ(fcb(), 0);
    exchangeOnLine(*reset);  // no FCV: the answer flips nothing, the reset sets 1
    EXPECT_EQ(fcb(), 0x20);
    EXPECT_EQ(line.Encode(*reset, 0).at(3), 0x40) << "no FCV, no frame count bit";
}

// Frames whose control octet differs only in DIR, FCB or FCV still match.
TEST(Dnp10Test, ControlMatchIgnoresDirAndFrameCount) {
    Dnp10Line line;
    ASSERT_TRUE(line.loaded);
    CKTExchange* status = line.Find("Status");
    ASSERT_NE(status, nullptr);
    const Octets sent = line.Encode(*status, 0);
    for (BYTE control : {0x53, 0x73, 0xD3, 0x43, 0xF3}) {
        Octets frame(sent.begin(), sent.begin() + 8);
        frame[3] = control;
        WordList words(frame.begin(), frame.end());
        line.p().AppendCheckCode(words, 0, 0);
        CKTMessage m;
        EXPECT_EQ(line.Decode(Words(words), m, 0).exchange, status) << std::hex << int(control);
    }
    // Another function does not.
    Octets frame(sent.begin(), sent.begin() + 8);
    frame[3] = 0x54;
    WordList words(frame.begin(), frame.end());
    line.p().AppendCheckCode(words, 0, 0);
    CKTMessage m;
    EXPECT_NE(line.Decode(Words(words), m, 0).exchange, status);
}

// The texts of a response's status and diagnostics.
TEST(Dnp10Test, StatusAndDiagnosticTexts) {
    Dnp10Line line;
    ASSERT_TRUE(line.loaded);
    auto response = [&](BYTE function, std::vector<BYTE> after) {
        WordList words{0x05, 0x64, 0, 0x80, 0x01, function};
        words.insert(words.end(), after.begin(), after.end());
        words[2] = static_cast<INT>(words.size() - 3);
        line.p().AppendCheckCode(words, 0, 1);
        return Words(words);
    };
    auto texts = [&](const Octets& frame) {
        CKTMessage m;
        const Received r = line.Decode(frame, m, 1);
        EXPECT_EQ(r.errorFlags, 0u);
        m.SetChannel(1);
        std::vector<std::string> out;
        for (UINT v = 0; v < m.GetValueCount(); ++v) {
            CString text;
            line.p().FormatField(text, m, static_cast<int>(v), 0, line.components);
            out.push_back(text.str());
        }
        return out;
    };
    // Status 0x41 (bits 0 and 6), then the three diagnostic octets.
    std::vector<std::string> t = texts(response('*', {0x41, 0x00, 0x03, 0x00, 0x10}));
    ASSERT_GE(t.size(), 10u);
    EXPECT_EQ(t[6], "[All Station Rcv'd,Device Trouble] ");
    EXPECT_EQ(t[7], "[NVRAM RAM,NVRAM EPROM] ");
    EXPECT_EQ(t[9], "[9600 baud] ");
    // No status bits: no text.
    t = texts(response('*', {0x00, 0x00, 0x01, 0x01, 0x00}));
    ASSERT_GE(t.size(), 7u);
    EXPECT_EQ(t[6], "");
    // Configuration: value 0 shows every first text; the firmware field.
    t = texts(response('/', {0x00, 0x00, 0x05, 0x12, 0x00, 0x87}));
    ASSERT_GE(t.size(), 11u);
    EXPECT_EQ(t[7], "[I/O Board,Real Time Clock] ");
    EXPECT_EQ(t[8], "SW Rev 12");
    EXPECT_EQ(t[9],
              "[Baud Rate 300,Demand Status ok,Cold Load off,TLC on,Remore Demand yes,Field Test off,Factory Test "
              "off,Reconfigure yes] ");
    EXPECT_EQ(t[10], "[Firmware Minor rev:7,Per Phase] ");
}

// Kestrix's master polling Kestrix's RTU on a serial line: every request is
// answered, and every frame on the line has its blocks and CRCs right.
TEST(Dnp10PairTest, MasterAgainstRtu) {
    ProtocolPair pair(CProtocolAsynchDNP1_0::kProtocolId);
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(pair.StartRtu()) << pair.FirstLine();
    pair.Poll("Status", {{0, 1}, {1, 2}});
    pair.Poll("Read Points", {{0, 1}, {1, 2}});
    ASSERT_TRUE(pair.StartMaster());
    EXPECT_GE(pair.Replies("Status", 2).size(), 2u);
    EXPECT_GE(pair.Replies("Read Points", 2).size(), 2u);
    pair.StopMaster();
    const std::vector<RtuFrame> requests = pair.StopRtu();
    EXPECT_FALSE(requests.empty());
    for (const RtuFrame& r : requests) EXPECT_EQ(r.errorFlags, 0u) << r.exchange.c_str();
    // Each piece of the line cut into frames by their LENGTH.
    for (int direction : {0, 1}) {
        for (const WireFrame& w : pair.Wire(direction)) {
            for (size_t at = 0; at < w.octets.size();) {
                ASSERT_LT(at + 2, w.octets.size());
                const size_t size = static_cast<size_t>(CProtocolAsynchDNP1_0::FrameOctets(w.octets[at + 2] + 3));
                ASSERT_LE(at + size, w.octets.size());
                const Octets frame(w.octets.begin() + static_cast<long>(at),
                                   w.octets.begin() + static_cast<long>(at + size));
                Octets data;
                EXPECT_TRUE(BlocksRight(frame, &data)) << direction;
                at += size;
            }
        }
    }
}

// A LENGTH shorter than the first block ends the frame after the first
// block's CRC, marked; through a serial port every octet still comes out
// in exactly one frame.
TEST(Dnp10Test, ShortLengthEndsAfterTheFirstBlock) {
    Dnp10Line line;
    ASSERT_TRUE(line.loaded);
    const std::vector<Octets> lines = {
        // LENGTH 0, then octets that start no frame.
        {0x22, 0x05, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x02, 0x0A, 0x03, 0x07, 0x05,
         0x09, 0x07, 0x08, 0x06, 0x0B, 0x0C, 0x0D, 0x7B, 0x7C, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x83, 0xF6, 0x00},
        {0x0C, 0x05, 0x64, 0x02, 0x80, 0x01, 0x2A, 0x00, 0x00, 0x12, 0x34, 0x05, 0x64, 0x00},
    };
    for (const Octets& steps : lines) {
        CQorCriticalSection lock;
        LineStatistics stats;
        CKTDict settings;
        settings.SetInt(CString(keys::bottom_is_master), 0);
        const RunnerArgs args{&line.components, &line.exchanges, &lock,          &stats,
                              &settings,        &line.options,   &line.pointInfo};
        SerialFuzzPort port(line.p(), args);
        port.SetChannel(1);
        std::vector<DWORD> errors;
        EXPECT_TRUE(port.RunSteps(steps.data(), steps.size(),
                                  [&](const CKTMessage& m) { errors.push_back(m.GetErrorFlags()); }));
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0] & CEF_CHECK_CODE, 0u);
    }
}

}  // namespace
