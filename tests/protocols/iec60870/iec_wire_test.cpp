// IEC 870-5 as tshark reads it: 104 conversations read by the line monitor
// through the Ethernet capture port (several APDUs in one segment, one APDU
// over two), and 101 frames read as a serial port reads them, each judged by
// tshark's dissectors on the same capture file (101 through Decode As with
// the field sizes set alike).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "core/keys.h"
#include "engine/monitor/line_statistics.h"
#include "engine/monitor/monitor.h"
#include "engine/ports/monitor_port_nic.h"
#include "tests/support/iec_line.h"
#include "tests/support/line_test_protocol.h"
#include "tests/support/modbus_capture.h"
#include "tests/support/packet_cuts.h"
#include "tests/support/tshark.h"

using namespace kxtest;

namespace {

using Octs = std::vector<uint8_t>;

// The process id in the name keeps test processes that run at the same time from writing to each
// other's files.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("kx_iec_" + std::to_string(getpid()) + "_" + name)).string();
}

// Empty items are kept, so a field's position in the result stays its column number: "a,,b" gives
// "a", "" and "b". An empty text gives no items.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator)) out.push_back(item);
    // getline reports nothing after a final separator, so "a," would lose its empty last item
    // without this.
    if (!text.empty() && text.back() == separator) out.emplace_back();
    return out;
}

// Every value of one field over all packets, in order (a packet holding
// several frames gives several).
std::vector<long> Column(const std::vector<std::string>& lines, size_t field) {
    std::vector<long> out;
    for (const std::string& line : lines) {
        std::vector<std::string> f = Split(line, '\t');
        // A packet without the field adds nothing, so columns may differ in length. The lists they
        // are compared with must leave out the same frames.
        if (field >= f.size() || f[field].empty()) continue;
        // Base 0 lets stol take decimal and 0x-prefixed values alike: "0x64,7" adds 100 and 7.
        for (const std::string& v : Split(f[field], ',')) out.push_back(std::stol(v, nullptr, 0));
    }
    return out;
}

// A value that cannot be read gives -1 instead of 0, so it is not mistaken for a real zero.
int ValueAt(const CKTMessage& m, int index) {
    int v = -1;
    return m.GetValueInt(static_cast<UINT>(index), v) ? v : -1;
}

// The cause takes two octets, the second (the originator) being 0. The common address goes low
// octet first: 0x0102 is sent as 02 01. The objects must bring their own three-octet addresses.
Octs Asdu104(uint8_t type, uint8_t vsq, uint8_t cause, uint16_t ca, const Octs& objects) {
    Octs a{type, vsq, cause, 0, static_cast<uint8_t>(ca), static_cast<uint8_t>(ca >> 8)};
    a.insert(a.end(), objects.begin(), objects.end());
    return a;
}

class Iec104MonitorTest : public ::testing::Test {
protected:
    Iec104MonitorTest() : line(CProtocolAsynchIEC_104::kProtocolId) {
        settings.SetString(CString(keys::nic_master_filter), "10.2.0.1");
        settings.SetString(CString(keys::nic_slave_filter), "10.2.0.2");
        settings.SetInt(CString(keys::resp_time), 2000);
    }
    // The runner is stopped and destroyed first, while everything its arguments point to still
    // exists. The capture files go next, unless KX_KEEP is set in the environment.
    ~Iec104MonitorTest() override {
        if (runner) runner->Stop();
        runner.reset();
        if (!getenv("KX_KEEP"))
            for (const std::string& f : files) std::filesystem::remove(f);
        // The registration belongs to the class, not to one monitor, so the factory set in Monitor
        // would outlast this test and open its capture file again. This puts back one that sets no
        // file.
        CKTMonitor::RegisterPortClass(PortClass::Nic, [](CProtocol& p, const RunnerArgs& a) {
            return std::make_unique<CKTMonitorPortNIC>(p, a);
        });
    }
    // These are pointers to the fixture's own members, so a runner built from them must not
    // outlive the fixture.
    RunnerArgs Args() {
        return RunnerArgs{&line.components, &line.exchanges, &lock, &stats, &settings, &line.options, &line.pointInfo};
    }
    // Only notes the name for removal in the destructor; whoever writes the capture creates the
    // file.
    std::string NewFile(const std::string& name) {
        files.push_back(TempPath(name));
        return files.back();
    }
    // Replays a capture file through the network port: registers a factory that gives the port the
    // file, runs a monitor until the expected number of frames has come, and returns the frames
    // after the stop.
    std::vector<CKTMessage> Monitor(const std::string& path, size_t frames) {
        // The path is captured by value because the factory stays registered after this call
        // returns.
        CKTMonitor::RegisterPortClass(PortClass::Nic, [path](CProtocol& p, const RunnerArgs& a) {
            auto port = std::make_unique<CKTMonitorPortNIC>(p, a);
            port->SetCaptureFile(path.c_str());
            return port;
        });
        runner = std::make_unique<CKTMonitor>(line.p(), Args());
        runner->SetOwner(&owner);
        EXPECT_EQ(runner->Start(1, "capture", CString(), 2404, 0, 1), 1) << runner->GetStartError().c_str();
        // EXPECT, since the fatal ASSERT cannot be used in a function that returns a value. With
        // too few frames the run goes on, and the caller's size check stops the test.
        EXPECT_TRUE(owner.WaitFor(frames));
        runner->Stop();
        return owner.Of(MK_FRAME);
    }

    IecLine line;
    CQorCriticalSection lock;
    LineStatistics stats;
    CKTDict settings;
    FakeOwner owner;
    // Declared after the objects its arguments point to, so it is also destroyed before them.
    std::unique_ptr<CKTMonitor> runner;
    std::vector<std::string> files;
};

}  // namespace

// The capture port takes an APDU in at once from its start and length
// octets; the APDUs come out as they do when every octet comes in a packet
// of its own (looked at octet by octet) and when the packets cut them
// anywhere: U, S and I formats, an ASDU of many objects, and an APDU too
// short for its control field.
TEST_F(Iec104MonitorTest, ApdusComeOutTheSameHoweverThePacketsCutThem) {
    ASSERT_TRUE(line.loaded);
    Octs measured;  // M_ME_NB_1, 12 objects in sequence from IOA 1000
    // The address of the first object, low octet first: 0x0003E8 is 1000. The sequence bit (0x80)
    // in the qualifier lets this one address serve all twelve objects.
    measured.insert(measured.end(), {0xE8, 0x03, 0x00});
    // Each object is a two-octet value and a quality octet, so the twelve add 36 octets to the 3
    // of the address.
    for (int j = 0; j < 12; ++j) measured.insert(measured.end(), {static_cast<uint8_t>(j), 0x00, 0x00});
    // The length octet says 2, but a control field takes four octets. The frame must still end
    // after these 4 octets, so that the APDU behind it is found.
    const Octs tooShort = {0x68, 0x02, 0x01, 0x00};
    const std::vector<Octs> sent = {iec::Apdu(iec::kStartDtCon),
                                    iec::Apdu(iec::IControl(0, 0), Asdu104(11, 0x80 | 12, 3, 1, measured)),
                                    iec::Apdu(iec::IControl(1, 0), Asdu104(1, 1, 20, 1, {0x64, 0, 0, 1})),
                                    tooShort,
                                    iec::Apdu(iec::IControl(2, 0), Asdu104(11, 0x80 | 12, 3, 1, measured)),
                                    iec::Apdu(iec::kTestFrCon)};
    const Octs stream = Joined(sent);
    auto framesOf = [&](const std::vector<size_t>& sizes) {
        return LineFramesOfPackets<IecLine>(CProtocolAsynchIEC_104::kProtocolId, settings, 1, stream, sizes);
    };
    // The run without cut sizes is the reference. It is first checked against the sent APDUs, so
    // the later comparisons with it do not merely repeat a shared error.
    const std::vector<QueuedFrame> whole = framesOf({});
    ASSERT_EQ(whole.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(whole[i].bytes, sent[i]);
        // Only the APDU at index 3, the one that is too short, may carry error flags.
        EXPECT_EQ(whole[i].errorFlags != 0, i == 3);
    }
    // Twelve measured values plus the header fields must give more than 12 values, which shows
    // that the objects were decoded too.
    EXPECT_GT(whole[1].values, 12u);
    EXPECT_EQ(framesOf(OctetPackets(stream.size())), whole) << "one octet a packet";
    // The first cut parts the first APDU's start octet from its length octet. The second falls at
    // octet 8, after the start and length octets of the second APDU, since the first takes 6.
    EXPECT_EQ(framesOf({1, 7, 30, 2, 5, 1, 19, 50}), whole) << "cut anywhere";
}

// A conversation of U, S and I format APDUs, with sequence numbers past
// 32767, three APDUs in one segment and one APDU over two segments: the
// monitor reads each APDU once, as tshark's 104 dissector reads it.
TEST_F(Iec104MonitorTest, TsharkReadsTheApdusAsTheMonitorDoes) {
    ASSERT_TRUE(line.loaded);
    struct Segment {
        bool toSlave;
        std::vector<Octs> apdus;
        size_t splitAt = 0;  // nonzero: the (single) APDU goes in two segments
    };
    const Octs single = {0x64, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};  // IOA 100, ON
    // The fourth entry puts three APDUs in one segment. The sixth is split after 9 octets: the six
    // of start, length and control field, then type, qualifier and cause. 32767 is the highest
    // number a 15-bit sequence field holds.
    const std::vector<Segment> conversation = {
        {true, {iec::Apdu(iec::kStartDtAct)}},
        {false, {iec::Apdu(iec::kStartDtCon)}},
        {true, {iec::Apdu(iec::IControl(0, 0), Asdu104(100, 1, 6, 1, {0, 0, 0, 20}))}},
        {false,
         {iec::Apdu(iec::IControl(0, 1), Asdu104(100, 1, 7, 1, {0, 0, 0, 20})),
          iec::Apdu(iec::IControl(1, 1), Asdu104(1, 1, 20, 1, {0x64, 0, 0, 1})),
          iec::Apdu(iec::IControl(2, 1), Asdu104(100, 1, 10, 1, {0, 0, 0, 20}))}},
        {true, {iec::Apdu(iec::SControl(3))}},
        {true, {iec::Apdu(iec::IControl(32767, 3), Asdu104(45, 1, 6, 0x0102, {5, 0, 0, 0x81}))}, 9},
        {false, {iec::Apdu(iec::IControl(32767, 0), Asdu104(45, 1, 7, 0x0102, {5, 0, 0, 0x81}))}},
        {true, {iec::Apdu(iec::kTestFrAct)}},
        {false, {iec::Apdu(iec::kTestFrCon)}},
    };
    const std::string path = NewFile("conversation.pcap");
    // Both lists run in sending order, one entry per APDU and not per segment, so index i means
    // the same APDU here and in the monitor's frames.
    std::vector<Octs> sent;
    std::vector<int> channels;
    {
        // The block ends the capture object before the monitor and tshark open its file.
        ModbusCapture capture(path, ModbusCapture::kMaster, ModbusCapture::kSlave, 2404);
        for (const Segment& s : conversation) {
            Octs payload;
            for (const Octs& a : s.apdus) {
                payload.insert(payload.end(), a.begin(), a.end());
                sent.push_back(a);
                channels.push_back(s.toSlave ? 0 : 1);
            }
            // Both halves go the same way, so the receiver has to join them before it can read the
            // APDU.
            if (s.splitAt) {
                capture.Segment(s.toSlave, Octs(payload.begin(), payload.begin() + static_cast<long>(s.splitAt)));
                capture.Segment(s.toSlave, Octs(payload.begin() + static_cast<long>(s.splitAt), payload.end()));
            } else {
                capture.Segment(s.toSlave, payload);
            }
        }
    }
    const std::vector<CKTMessage> frames = Monitor(path, sent.size());
    ASSERT_EQ(frames.size(), sent.size());

    const std::vector<std::string> fields = {"iec60870_104.apdulen",  "iec60870_104.type",  "iec60870_104.utype",
                                             "iec60870_104.tx",       "iec60870_104.rx",    "iec60870_asdu.typeid",
                                             "iec60870_asdu.causetx", "iec60870_asdu.addr", "iec60870_asdu.ioa"};
    // The display filter drops packets in which tshark finds no 104 APDU, so they give no lines.
    const auto lines = TsharkFields(path, fields, "-Y iec60870_104");
    ASSERT_TRUE(lines) << "tshark is missing or failed";

    // Each list grows only for the formats that have the field, as Column skips packets without
    // it. An S format APDU, for example, adds to rx but not to tx.
    std::vector<long> lengths, types, utypes, tx, rx, typeIds, causes, addresses, ioas;
    CProtocolAsynchIEC_104& p = dynamic_cast<CProtocolAsynchIEC_104&>(line.p());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "APDU " << i);
        const CKTMessage& m = frames[i];
        EXPECT_EQ(m.GetErrorFlags(), 0u);
        EXPECT_EQ(m.GetChannel(), channels[i]);
        // The octets of the APDU that was split, and of those that shared a segment, must each be
        // counted once.
        EXPECT_EQ(m.GetSpanCount(), sent[i].size()) << "each octet once";
        lengths.push_back(ValueAt(m, 1));
        const DWORD control = p.ControlField(m);
        switch (iec::FormatOf(control)) {
        case iec::ApciFormat::I:
            // The type numbers follow the low bits of the first control octet: a 0 bit for I, 01
            // for S (1) and 11 for U (3).
            types.push_back(0);
            tx.push_back(iec::SendSequence(control));
            rx.push_back(iec::ReceiveSequence(control));
            typeIds.push_back(p.AsduTypeId(m));
            // The low six bits are the cause; the two above them are the test and negative-confirm
            // flags, which tshark shows apart.
            causes.push_back(p.CauseOfTransmission(m) & 0x3F);
            addresses.push_back(p.CommonAddress(m));
            break;
        case iec::ApciFormat::S:
            types.push_back(1);
            rx.push_back(iec::ReceiveSequence(control));
            break;
        case iec::ApciFormat::U:
            types.push_back(3);
            // Shifting out the two format bits leaves the six function bits: STARTDT act, 0x07,
            // becomes 1 and its confirmation, 0x0B, becomes 2.
            utypes.push_back(static_cast<long>(control >> 2) & 0x3F);
            break;
        }
    }
    // Whole lists are compared, so a missing, extra or misplaced value fails as well as a wrong
    // one.
    EXPECT_EQ(lengths, Column(*lines, 0));
    EXPECT_EQ(types, Column(*lines, 1));
    EXPECT_EQ(utypes, Column(*lines, 2));
    EXPECT_EQ(tx, Column(*lines, 3));
    EXPECT_EQ(rx, Column(*lines, 4));
    EXPECT_EQ(typeIds, Column(*lines, 5));
    EXPECT_EQ(causes, Column(*lines, 6));
    EXPECT_EQ(addresses, Column(*lines, 7));
    // The conversation runs both ways, so the good frames are spread over two counters and only
    // their sum equals the number sent.
    EXPECT_EQ(stats.Get(LineStatistics::kGood0) + stats.Get(LineStatistics::kGood0 + 1), sent.size());
    // The control field's text shows the sequence numbers.
    CString text;
    // Index 7 is the split command: seven APDUs come before it, three of them in one segment. It
    // was built with send number 32767 and receive number 3.
    p.FormatField(text, frames[7], 2, 0, line.components);
    EXPECT_EQ(text, "I NS:32767 NR:3");
}

// FT 1.2 frames of 101 with one- and two-octet link address, cause and
// common address, read as a serial port reads them and by tshark's 101
// dissector: frame kind, control field, PRM, function, link address and the
// ASDU header agree frame by frame.
TEST(Iec101WireTest, TsharkReadsTheFramesAsTheProtocolDoes) {
    struct Profile {
        int addressSize, cotSize, commonSize;
    };
    // Between them the two profiles try each of the three fields with one octet and with two.
    for (const Profile& profile : {Profile{1, 1, 2}, Profile{2, 2, 1}}) {
        SCOPED_TRACE(profile.addressSize);
        CKTDict settings;
        settings.SetInt("address_size", profile.addressSize);
        settings.SetInt("cot_size", profile.cotSize);
        settings.SetInt("common_address_size", profile.commonSize);
        IecLine line(CProtocolAsynchIEC_101::kProtocolId, settings);
        ASSERT_TRUE(line.loaded);
        // Builds an ASDU with one object in the profile's sizes. The objects start with a
        // two-octet address: {0x64, 0, 1} is address 100 and one information octet.
        auto asdu = [&](uint8_t type, uint8_t cause, unsigned ca, const Octs& objects) {
            Octs a{type, 1, cause};
            if (profile.cotSize == 2) a.push_back(3);  // originator
            // Low octet first: address 1 gives 01 00 in two octets and 01 in one.
            for (int i = 0; i < profile.commonSize; ++i) a.push_back(static_cast<uint8_t>(ca >> (8 * i)));
            a.insert(a.end(), objects.begin(), objects.end());
            return a;
        };
        const int as = profile.addressSize;
        const std::vector<Octs> frames = {
            iec::FixedFrame(0x40, 5, as),  // reset of remote link
            iec::FixedFrame(0x00, 5, as),  // ack
            iec::FixedFrame(0x49, 5, as),  // request status of link
            iec::FixedFrame(0x0B, 5, as),  // status of link
            iec::FixedFrame(0x7A, 5, as),  // class 1 poll, FCB set
            iec::FixedFrame(0x5B, 5, as),  // class 2 poll
            iec::FixedFrame(0x29, 5, as),  // no data, ACD set
            iec::VariableFrame(0x73, 5, as, asdu(100, 6, 1, {0, 0, 20})),
            iec::VariableFrame(0x08, 5, as, asdu(100, 7, 1, {0, 0, 20})),
            iec::VariableFrame(0x28, 5, as, asdu(1, 20, 1, {0x64, 0, 1})),
            iec::VariableFrame(0x53, 5, as, asdu(45, 6, 1, {0x10, 0, 0x81})),
            {0xE5},
        };
        const std::string path = TempPath("ft12_" + std::to_string(as) + ".pcap");
        {
            // Each frame gets a TCP segment of its own, so tshark's line i belongs to frame i. All
            // go in one direction, including the slave's answers.
            ModbusCapture capture(path, ModbusCapture::kMaster, ModbusCapture::kSlave, 2405);
            for (const Octs& f : frames) capture.Segment(true, f);
        }
        // tshark cannot tell the field sizes from the frames, so it is given the profile's. The
        // values are quoted because they contain a space, as in "2 octet".
        const std::string sizes = std::string(" -o iec60870_101.linkaddr_len:\"") + std::to_string(as) + " octet\"" +
                                  " -o iec60870_101.cot_len:\"" + std::to_string(profile.cotSize) + " octet\"" +
                                  " -o iec60870_101.asdu_addr_len:\"" + std::to_string(profile.commonSize) + " octet\"";
        const std::vector<std::string> fields = {"iec60870_101.header",
                                                 "iec60870_101.ctrlfield",
                                                 "iec60870_101.ctrl_prm",
                                                 "iec60870_101.linkaddr",
                                                 "iec60870_101.ctrl_func_pri_to_sec",
                                                 "iec60870_101.ctrl_func_sec_to_pri",
                                                 "iec60870_asdu.typeid",
                                                 "iec60870_asdu.causetx",
                                                 "iec60870_asdu.addr",
                                                 "iec60870_asdu.oa"};
        // Port 2405 is mapped to the 101 dissector by hand, as these frames normally travel on a
        // serial line.
        const auto lines = TsharkFields(path, fields, "-d tcp.port==2405,iec60870_101" + sizes);
        // Removed before the assertions, because a fatal one returns at once and would leave the
        // file behind.
        if (!getenv("KX_KEEP")) std::filesystem::remove(path);
        ASSERT_TRUE(lines) << "tshark is missing or failed";
        // Lines and frames are paired by index below, so the counts must agree first.
        ASSERT_EQ(lines->size(), frames.size());
        auto& p = dynamic_cast<CProtocolAsynchIEC_101&>(line.p());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << i << ": " << (*lines)[i]);
            // Every frame is read as direction 0, the slave's too; the channel check below
            // therefore shows that the control octet decides the channel.
            const auto read = line.Read(frames[i], 0);
            ASSERT_EQ(read.size(), 1u);
            const CKTMessage& m = read[0].message;
            EXPECT_EQ(read[0].status, FS_COMPLETE);
            std::vector<std::string> f = Split((*lines)[i], '\t');
            // Fills up missing fields at the end of a line with empty ones, so that each index
            // below exists.
            f.resize(fields.size());
            // The dissector shows the start octet (both of a variable frame).
            EXPECT_EQ(p.IECStartOctet(m), std::stol(Split(f[0], ',')[0], nullptr, 0));
            // 0xE5 is the whole frame: no control field, link address or ASDU is left to compare.
            if (frames[i][0] == iec::kSingleAck) {
                EXPECT_TRUE(f[1].empty());
                continue;
            }
            const int c = p.LinkControl(m);
            EXPECT_EQ(c, std::stol(f[1], nullptr, 0));
            EXPECT_EQ((c >> 6) & 1, std::stol(f[2]));
            EXPECT_EQ(p.DecodedLinkAddress(m), std::stol(f[3]));
            // The function code's meaning depends on PRM (0x40), so tshark has a field for each
            // case. 0x5B has PRM set and function 11, read from f[4]; 0x08 has it clear and
            // function 8, read from f[5].
            EXPECT_EQ(c & 0x0F, std::stol((c & 0x40) ? f[4] : f[5]));
            EXPECT_EQ(m.GetChannel(), (c & 0x40) ? 0 : 1);
            // Fixed frames end after the link address, so the ASDU checks are for variable frames
            // only.
            if (frames[i][0] != iec::kStartVariable) continue;
            EXPECT_EQ(p.AsduTypeId(m), std::stol(f[6]));
            EXPECT_EQ(p.CauseOfTransmission(m) & 0x3F, std::stol(f[7]));
            EXPECT_EQ(p.CommonAddress(m), std::stol(f[8]));
            if (profile.cotSize == 2) {
                // The cause follows type and qualifier, hence + 2. In two octets it holds the
                // originator in the high one: cause 6 from originator 3 reads as 0x0306, and the
                // shift gives 3.
                EXPECT_EQ((ValueAt(m, p.AsduStartIndex() + 2) >> 8) & 0xFF, std::stol(f[9]));
            }
        }
    }
}
