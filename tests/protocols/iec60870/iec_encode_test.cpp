// The frames the IEC simulators send, from the installed templates and from
// exchanges built by the test: read back by the protocol and by tshark with
// the exchange's values, the object budget of a frame, time tags, forced
// errors, and the frames no length field can hold.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/support/iec_line.h"
#include "tests/support/modbus_capture.h"
#include "tests/support/tshark.h"

namespace {

using namespace kxtest;
using Octs = std::vector<uint8_t>;

// The octets EncodeExchange writes for one direction of the exchange; empty
// when it refuses.
Octs Encode(IecLine& line, CKTExchange& exchange, int direction, const ValueList& values = {}) {
    // The encoder starts from an element of the exchange, so the first element of the wanted
    // direction is looked up and passed in.
    int index = exchange.DirectionRange(0, direction).first;
    CQorBitArray buffer;
    // A non-zero result means the encoder refused the exchange. It becomes an empty vector, which
    // callers test with empty(); a frame that was written has at least a start octet.
    if (line.p().EncodeExchange(buffer, exchange, index, line.components, values, direction) != 0) return {};
    const BYTE* data = buffer.GetData();
    return Octs(data, data + buffer.GetByteCount());
}

// Splits one line of tshark output into its columns. Empty columns in the middle are kept, so a
// column's index stays the index of its field.
std::vector<std::string> SplitText(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, separator)) out.push_back(item);
    // getline reports no item after a final separator, so "5\t" would give one column. The empty
    // one is added here to give two.
    if (!text.empty() && text.back() == separator) out.emplace_back();
    return out;
}

// Builds one information object: a 32-bit signed value with its qualifier in attribute 2, where
// the encoder takes it from. The sequence test below shows Object(0, 0x80) going out as the octet
// 80h.
CQorTypeData Object(LONGLONG v, LONGLONG qualifier) {
    CQorTypeData d(v, 32, TD_SIGNED);
    d.SetAttribute2(qualifier);
    return d;
}

// Round trip for the templates of 101 and 104: set the addresses, encode in the direction of the
// first element, then read the octets back in that same direction and compare.
TEST(IecEncodeTest, EveryTemplateGoesOutAsAFrameThatReadsBackToItsExchange) {
    for (int id : {CProtocolAsynchIEC_101::kProtocolId, CProtocolAsynchIEC_104::kProtocolId}) {
        SCOPED_TRACE(id);
        IecLine line(id);
        ASSERT_TRUE(line.loaded);
        for (CKTExchange* e : line.exchanges) {
            SCOPED_TRACE(e->GetName().c_str());
            auto& iecExchange = dynamic_cast<CKTExchangeIEC&>(*e);
            iecExchange.SetCommonAddress(1);
            e->SetValueAt(0, 3);
            // The flags of an element serve as its direction number, 0 or 1. Encoding in the other
            // direction could find no element to start from.
            const int direction = e->GetElements().front().GetFlags();
            const Octs frame = Encode(line, *e, direction);
            ASSERT_FALSE(frame.empty());
            const auto read = line.Read(frame, direction);
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(read[0].status, FS_COMPLETE);
            EXPECT_EQ(read[0].octets, static_cast<int>(frame.size()));
            // The frame is this exchange's, or one of the same kind that
            // comes first (select and execute differ by their qualifier).
            ASSERT_NE(read[0].exchange, nullptr);
            const auto& matched = dynamic_cast<const CKTExchangeIEC&>(*read[0].exchange);
            EXPECT_EQ(matched.GetAPType(), iecExchange.GetAPType());
            EXPECT_EQ(matched.GetDLFrame(), iecExchange.GetDLFrame());
        }
    }
}

TEST(IecEncodeTest, TsharkReadsTheEncodedApdusWithTheExchangesValues) {
    IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    ASSERT_TRUE(line.loaded);
    // The process number in the name keeps test processes that run at the same time from writing
    // to one capture file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kx_iec_encoded_" + std::to_string(getpid()) + ".pcap")).string();
    std::vector<const CKTExchangeIEC104*> sent;
    {
        // The capture lives in its own block so that it is destroyed before tshark opens the file.
        ModbusCapture capture(path, ModbusCapture::kMaster, ModbusCapture::kSlave, 2404);
        int ns = 0;
        for (CKTExchange* e : line.exchanges) {
            auto& x = dynamic_cast<CKTExchangeIEC104&>(*e);
            x.SetCommonAddress(0x0102);
            if (iec::FormatOf(x.GetDL104Control()) == iec::ApciFormat::I) x.SetDL104Control(iec::IControl(ns++, 5));
            const int direction = e->GetElements().front().GetFlags();
            const Octs apdu = Encode(line, *e, direction);
            ASSERT_FALSE(apdu.empty()) << e->GetName().c_str();
            capture.Segment(direction == 0, apdu);
            sent.push_back(&x);
        }
    }
    const std::vector<std::string> fields = {"iec60870_104.type",  "iec60870_104.utype",   "iec60870_104.tx",
                                             "iec60870_104.rx",    "iec60870_asdu.typeid", "iec60870_asdu.causetx",
                                             "iec60870_asdu.addr", "iec60870_asdu.ioa",    "iec60870_asdu.numix"};
    // The display filter leaves the 104 packets alone, without other TCP segments. The size check
    // after it is what allows line i to be compared with sent[i].
    const auto lines = TsharkFields(path, fields, "-Y iec60870_104");
    // Removed before the assertions, so a failed one leaves no file behind. Setting KX_KEEP keeps
    // the capture for a look by hand.
    if (!getenv("KX_KEEP")) std::filesystem::remove(path);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const CKTExchangeIEC104& x = *sent[i];
        SCOPED_TRACE(testing::Message() << x.GetName().c_str() << ": " << (*lines)[i]);
        std::vector<std::string> f = SplitText((*lines)[i], '\t');
        // Pads a short line with empty columns, so that indexing up to f[8] stays in range.
        f.resize(fields.size());
        const DWORD control = x.GetDL104Control();
        switch (iec::FormatOf(control)) {
        case iec::ApciFormat::U:
            EXPECT_EQ(std::stol(f[0], nullptr, 0), 3);
            // The two low bits mark the U format and tshark reports the function above them:
            // STARTDT act, 07h, is read as 1 and TESTFR act, 43h, as 16.
            EXPECT_EQ(std::stol(f[1], nullptr, 0), static_cast<long>(control >> 2));
            break;
        case iec::ApciFormat::S: EXPECT_EQ(std::stol(f[0], nullptr, 0), 1); break;
        case iec::ApciFormat::I:
            EXPECT_EQ(std::stol(f[0], nullptr, 0), 0);
            EXPECT_EQ(std::stol(f[2]), iec::SendSequence(control));
            EXPECT_EQ(std::stol(f[3]), 5);
            EXPECT_EQ(std::stol(f[4]), x.GetAPType());
            EXPECT_EQ(std::stol(f[5]), x.GetCause());
            EXPECT_EQ(std::stol(f[6]), 0x0102);
            // The top bit of the qualifier is SQ and the low seven are the count: 83h gives 3.
            EXPECT_EQ(std::stol(f[8]), x.GetAPVSQ() & 0x7F);
            if (!x.ObjectAddresses().empty()) {
                // tshark joins the addresses of several objects with commas in one column. The
                // first one is compared.
                EXPECT_EQ(std::stol(SplitText(f[7], ',')[0]), x.ObjectAddresses()[0]);
            }
            break;
        }
    }
}

TEST(IecEncodeTest, TsharkReadsTheEncodedFt12FramesWithTheExchangesValues) {
    IecLine line(CProtocolAsynchIEC_101::kProtocolId);
    ASSERT_TRUE(line.loaded);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kx_iec_ft12_" + std::to_string(getpid()) + ".pcap")).string();
    std::vector<const CKTExchangeIEC*> sent;
    {
        // Port 2405 rather than 2404, which tshark takes for 104. The -d option below binds this
        // port to its 101 dissector.
        ModbusCapture capture(path, ModbusCapture::kMaster, ModbusCapture::kSlave, 2405);
        for (CKTExchange* e : line.exchanges) {
            auto& x = dynamic_cast<CKTExchangeIEC&>(*e);
            // The single character has neither a control field nor an address, so there would be
            // nothing to compare in the columns read below.
            if (x.GetDLFrame() == iec::kSingleAck) continue;
            x.SetCommonAddress(0x0102);
            e->SetValueAt(0, 7);
            const int direction = e->GetElements().front().GetFlags();
            capture.Segment(direction == 0, Encode(line, *e, direction));
            sent.push_back(&x);
        }
    }
    const std::vector<std::string> fields = {"iec60870_101.ctrlfield", "iec60870_101.linkaddr", "iec60870_asdu.typeid",
                                             "iec60870_asdu.causetx",  "iec60870_asdu.addr",    "iec60870_asdu.ioa"};
    // The frames do not say how wide their fields are, so tshark is told that the common address
    // has two octets, the installed size for 101.
    const auto lines =
        TsharkFields(path, fields, "-d tcp.port==2405,iec60870_101 -o iec60870_101.asdu_addr_len:\"2 octet\"");
    if (!getenv("KX_KEEP")) std::filesystem::remove(path);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const CKTExchangeIEC& x = *sent[i];
        SCOPED_TRACE(testing::Message() << x.GetName().c_str() << ": " << (*lines)[i]);
        std::vector<std::string> f = SplitText((*lines)[i], '\t');
        f.resize(fields.size());
        EXPECT_EQ(std::stol(f[0], nullptr, 0), x.GetDLFunction());
        EXPECT_EQ(std::stol(f[1]), 7);
        // A fixed frame ends after its link fields. The ASDU columns are empty for it, and stol
        // would throw on them.
        if (x.GetDLFrame() != iec::kStartVariable) continue;
        EXPECT_EQ(std::stol(f[2]), x.GetAPType());
        EXPECT_EQ(std::stol(f[3]), x.GetCause());
        EXPECT_EQ(std::stol(f[4]), 0x0102);
        // The dissector reads the address of a read command (no element) as
        // three octets whatever its preference says; the others as set.
        if (!x.ObjectAddresses().empty() && x.GetAPType() != 102) {
            EXPECT_EQ(std::stol(SplitText(f[5], ',')[0]), x.ObjectAddresses()[0]);
        }
    }
}

TEST(IecEncodeTest, ObjectBudgetAddressesAndDefaults) {
    IecLine line(CProtocolAsynchIEC_101::kProtocolId);
    CKTExchangeIEC e(0x68, 0x53, 1, 0);
    e.SetName("Float");
    e.SetAPType(13);
    // Asks for 60 objects, which would need 420 octets. The encoder has to lower the count it
    // writes to what one frame holds.
    e.SetAPVSQ(60);
    e.SetAPCOT(3);
    for (int i = 0; i < 60; ++i) {
        e.ObjectAddresses().push_back(100 + i);
        e.ObjectValues().push_back(Object(i, 0));
    }
    const Octs frame = Encode(line, e, 0);
    ASSERT_FALSE(frame.empty());
    // 253 - 2 - 1 - 2 octets hold 35 objects of 7.
    EXPECT_EQ(frame[7], 35);
    // L counts the control octet, the link address, the ASDU header of 5 and the objects: 1 + 1 +
    // 5 + 245 = 252.
    EXPECT_EQ(frame[1], 1 + 1 + 5 + 35 * 7);
    EXPECT_EQ(frame[9], 0xFF) << "no common address anywhere: FFFFh";
    EXPECT_EQ(frame[10], 0xFF);

    // A sequence writes the address once.
    CKTExchangeIEC seq(0x68, 0x08, 1, 0);
    seq.SetAPType(1);
    // 83h is SQ with a count of 3: one address of 100 stands for the objects 100, 101 and 102.
    seq.SetAPVSQ(0x83);
    seq.SetCommonAddress(1);
    seq.ObjectAddresses() = {100};
    seq.ObjectValues() = {Object(1, 0), Object(0, 0x80), Object(1, 0)};
    const Octs s = Encode(line, seq, 1);
    // Skips 11 octets (four of start and length, C, A and the ASDU header of 5) and drops the
    // checksum and end octet. What stays is address 100, low octet first, then three octets that
    // join value and qualifier.
    EXPECT_EQ(Octs(s.begin() + 11, s.end() - 2), (Octs{0x64, 0x00, 0x01, 0x80, 0x01}));

    // The test command counts its sequence from one frame to the next.
    CKTExchangeIEC test(0x68, 0x53, 1, 0);
    test.SetAPType(107);
    test.SetAPVSQ(1);
    test.ObjectAddresses() = {0};
    test.ObjectValues() = {Object(0, 41)};
    const Octs t1 = Encode(line, test, 0);
    // The order of these two calls matters: the first sends the start value of 41 and leaves the
    // counter one higher for the second.
    const Octs t2 = Encode(line, test, 0);
    EXPECT_EQ(t1[13], 41);
    EXPECT_EQ(t2[13], 42);
}

TEST(IecEncodeTest, FramesNoLengthFieldHoldsAreRefused) {
    IecLine line(CProtocolAsynchIEC_101::kProtocolId);
    CKTExchangeIEC segment(0x68, 0x08, 1, 0);
    segment.SetAPType(125);
    segment.SetAPVSQ(1);
    segment.ObjectAddresses() = {1};
    segment.ObjectValues() = {CQorTypeData(std::vector<BYTE>(300, 0x55))};
    // With 300 octets of segment L would be 1 + 1 + 7 + 300 = 309, more than its one octet can
    // hold.
    EXPECT_TRUE(Encode(line, segment, 1).empty());
    segment.ObjectValues() = {CQorTypeData(std::vector<BYTE>(200, 0x55))};
    // 6 octets up to the link address, 2 for checksum and end, 7 for the ASDU header and object
    // address, then the segment: 215 in all, with L at 209.
    EXPECT_EQ(Encode(line, segment, 1).size(), 6u + 2 + 7 + 200);

    IecLine l104(CProtocolAsynchIEC_104::kProtocolId);
    CKTExchangeIEC104 big(0x68, 0, 0, 0);
    big.SetAPType(125);
    big.SetAPVSQ(1);
    // 250 would fit the length octet by itself, but it also counts the 4 control octets and the
    // ASDU header of 6, which already makes 260.
    big.ObjectValues() = {CQorTypeData(std::vector<BYTE>(250, 0x55))};
    EXPECT_TRUE(Encode(l104, big, 1).empty());
}

TEST(IecEncodeTest, ForcedErrorsShowOnTheFrame) {
    CKTDict settings;
    // Two errors are combined in one setting, so a single frame must show both the changed
    // function and the wrong checksum.
    settings.SetInt("force_error", 2 | 32);
    IecLine line(CProtocolAsynchIEC_101::kProtocolId, settings);
    CKTExchangeIEC ack(0x10, 0x00, 1, 0);
    const Octs frame = Encode(line, ack, 1);
    ASSERT_EQ(frame.size(), 5u);
    EXPECT_EQ(frame[1], 0x01) << "the ACK goes out as a NACK";
    // Reading the frame back shows that the checksum error is really in the octets: the reader
    // reports it just as it would for a damaged line.
    const auto read = line.Read(frame, 1);
    EXPECT_EQ(read[0].status, FS_ERROR);
    EXPECT_TRUE(read[0].errorFlags & CEF_CHECK_CODE);

    CKTDict fcb;
    fcb.SetInt("force_error", 16);
    IecLine set(CProtocolAsynchIEC_101::kProtocolId, fcb);
    CKTExchangeIEC poll(0x10, 0x5B, 1, 0);
    // The forced error sets the frame count bit, 20h, in the control octet: 5Bh becomes 7Bh.
    EXPECT_EQ(Encode(set, poll, 0)[1], 0x7B);
}

}  // namespace
