// Telegyr 8979 and ESCA: frames of the published layouts read into fields
// and points, broken frames marked, the acknowledge bit, the block texts and
// every template written as its frame.
#include <gtest/gtest.h>

#include <string>

#include "protocols/telegyr/protocol_tg8979.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_line.h"

using namespace kxtest;

namespace {

using T = CProtocolAsynchTG8979;
using E = CProtocolAsynchTGESCA;

// Sync octets, then the body with its CRC, low octet first.
Octets Frame(const Octets& body, int syncs = 1) {
    // The check code covers the body alone, so the sync octets change neither it nor the length
    // octet. With syncs = 0 the frame starts at its header, the form the ESCA tests use. The body
    // {80h, 05h} with one sync becomes FFh, 80h, 05h and two CRC octets.
    Octets f(static_cast<size_t>(syncs), 0xFF);
    f.insert(f.end(), body.begin(), body.end());
    const uint16_t crc = Crc16Reflected(body);
    f.push_back(static_cast<BYTE>(crc));
    f.push_back(static_cast<BYTE>(crc >> 8));
    return f;
}

// Fixture that holds one loaded protocol line and the last message decoded on it. googletest
// builds a new fixture for each test, so the acknowledge bit, the settings and the exchange values
// one test changes do not reach the next.
class Tg8979 : public ::testing::Test {
protected:
    // The protocol id is a parameter so that the ESCA fixture can reuse the helpers with another
    // protocol.
    explicit Tg8979(int id = T::kProtocolId) : line(id) {}
    // A failed assertion here keeps the test body from running, so the tests may use the line
    // without checking it again. Every exchange is set to RTU 5 because matching compares the
    // address: most frames below carry 05h as their second octet and would otherwise find no
    // exchange.
    void SetUp() override {
        ASSERT_TRUE(line.loaded);
        for (CKTExchange* e : line.exchanges) e->SetValueAt(T::kParamRtu, 5);
    }
    // The ESCA tests call this as well, so their protocol object must also be reachable as T; the
    // result is dereferenced without a check.
    T& p() { return *line.As<T>(); }

    // Channel 0 reads the octets as a request, channel 1 as an answer. The message is replaced
    // first so that no value of the previous frame survives; whatever a test still needs from an
    // earlier frame must be copied out before the next call. With endOfData FALSE a short frame
    // may still grow, with TRUE it is judged as it stands.
    Received Decode(const Octets& frame, int channel, BOOL endOfData = TRUE) {
        m = CKTMessage();
        m.SetChannel(channel);
        return line.Decode(frame, m, channel, endOfData);
    }
    // The text of every value of the message, one string each.
    std::vector<std::string> Texts() {
        // The strings keep the order of the message's values, so index i here is also the index
        // FormatField and GetValue take. Tests that name a fixed index depend on that.
        std::vector<std::string> out;
        for (UINT i = 0; i < m.GetValueCount(); ++i) {
            CString text;
            line.p().FormatField(text, m, static_cast<int>(i), 0, line.components);
            out.push_back(text.c_str());
        }
        return out;
    }
    // Looks for a part of a text, not a whole one. An empty string would be found in the first
    // value, so a test for an empty text has to compare the string itself.
    bool HasText(const std::string& wanted) {
        for (const std::string& t : Texts())
            if (t.find(wanted) != std::string::npos) return true;
        return false;
    }

    ProtocolLine line;
    // Rewritten by each Decode; Texts and HasText read it, and so do the tests.
    CKTMessage m;
};

// Only the protocol id differs from the base fixture. Frames for these tests are built with syncs
// = 0.
class Esca : public Tg8979 {
protected:
    Esca() : Tg8979(E::kProtocolId) {}
};

// ---- frames and matching -------------------------------------------------------------------

TEST_F(Tg8979, ShortFrameHasHeaderAndAddressOnly) {
    const Received got = Decode(Frame({0x80, 0x05}), 0);
    EXPECT_EQ(got.status, FS_COMPLETE);
    EXPECT_EQ(got.errorFlags, 0u);
    EXPECT_EQ(m.GetValueCount(), 2u);
    EXPECT_EQ(p().MessageAddress(m), 5);
    EXPECT_EQ(p().MessageSubCode(m), -1);
    EXPECT_EQ(ParamAt(m, T::kParamRtu), 5);
    // Every template's header has bit 7 clear: a short frame matches none.
    EXPECT_EQ(got.exchange, nullptr);
}

// The body reads as header 00h, address 5, then 87h, which is function 7 with the last-block bit
// 80h, length 4, and the points 16 and 47 as two octets each, low octet first.
TEST_F(Tg8979, OneOrTwoSyncOctetsAndTheRequestItsExchange) {
    CKTExchange* force = line.Find("Indication Force");
    ASSERT_NE(force, nullptr);
    for (int syncs : {1, 2}) {
        const Received got = Decode(Frame({0x00, 0x05, 0x87, 4, 16, 0, 47, 0}, syncs), 0);
        EXPECT_EQ(got.status, FS_COMPLETE) << syncs;
        EXPECT_EQ(got.exchange, force) << syncs;
        EXPECT_EQ(m.GetCode(), 7);
        EXPECT_EQ(ParamAt(m, T::kParamFirst), 16);
        EXPECT_EQ(ParamAt(m, T::kParamLast), 47);
        // The length counts the octets after itself up to the check code: 16, 0, 47, 0.
        EXPECT_EQ(ParamAt(m, T::kParamLength), 4);
        // The answer starts after the request's elements.
        EXPECT_EQ(got.elementIndex, force->FindElementByFlags(0, DIRC_TO_MASTER, FALSE));
    }
}

// The first octet is not FFh, so no frame can start there. Besides the error status the test wants
// the incomplete mark.
TEST_F(Tg8979, NoSyncOctetIsNoFrame) {
    const Received got = Decode({0x00, 0x05, 0x87, 0x00, 0x11, 0x22}, 0);
    EXPECT_EQ(got.status, FS_ERROR);
    EXPECT_TRUE(got.errorFlags & MEF_INCOMPLETE);
}

TEST_F(Tg8979, BlockWaitsForItsDataAndCheckCode) {
    // RTU configuration, last block, three octets of data.
    const Octets frame = Frame({0x10, 0x05, 0x9F, 3, 1, 0, 4});
    // The first five octets are the sync, header, address, function and length, so the block's
    // size is known but none of its data has arrived.
    Received got = Decode(Octets(frame.begin(), frame.begin() + 5), 1, FALSE);
    EXPECT_EQ(got.status, FS_UNKNOWN);
    // The whole frame is ten octets: one sync, seven of body and two of check code. Cuts of 5 to 9
    // octets must all leave the verdict open, including the last, where just the second CRC octet
    // is missing.
    for (size_t cut = 5; cut < frame.size(); ++cut) {
        got = Decode(Octets(frame.begin(), frame.begin() + static_cast<long>(cut)), 1, FALSE);
        EXPECT_EQ(got.status, FS_UNKNOWN) << cut;
    }
    got = Decode(frame, 1, FALSE);
    EXPECT_EQ(got.status, FS_COMPLETE);
    // Cut short where the line went quiet: an incomplete frame, never good.
    got = Decode(Octets(frame.begin(), frame.end() - 3), 1, TRUE);
    // Dropping three octets removes the check code and the last data octet. The same seven octets
    // gave FS_UNKNOWN in the loop above; the end of data is what turns them into an error.
    EXPECT_EQ(got.status, FS_ERROR);
    EXPECT_TRUE(got.errorFlags & MEF_INCOMPLETE);
}

TEST_F(Tg8979, ResponseMatchesItsFunctionWithoutTheLastBlockBit) {
    // Analog force (01, not last) followed by a continuation request (25h, last).
    const Received got = Decode(Frame({0x00, 0x05, 0x01, 2, 10, 0, 0xA5, 0}), 1);
    // Both blocks share one header and one check code. The exchange comes from the first block,
    // whose 01h is compared without bit 80h, while the second block still adds its own text to the
    // message.
    EXPECT_EQ(got.status, FS_COMPLETE);
    EXPECT_EQ(got.exchange, line.Find("Analog Force"));
    EXPECT_TRUE(HasText("Continuation Request"));
}

TEST_F(Tg8979, AnotherRtuMatchesOnlyWhileWatching) {
    CKTExchange* force = line.Find("Indication Force");
    force->SetValueAt(T::kParamRtu, 5);
    const Octets other = Frame({0x00, 0x09, 0x87, 4, 16, 0, 47, 0});
    EXPECT_EQ(Decode(other, 0).exchange, nullptr);
    // This changes matching from here on. The same frame for RTU 9 found no exchange just before,
    // though its function is the one the template for RTU 5 sends.
    p().SetMatchAnyStation(true);
    EXPECT_EQ(Decode(other, 0).exchange, force);
}

TEST_F(Tg8979, BadFramesAreNeverGoodAndNeverFlipTheAcknowledgeBit) {
    struct Case {
        const char* what;
        Octets frame;
        DWORD flag;
    };
    Octets badCrc = Frame({0x10, 0x05, 0x80, 2, 0x12, 0x34});
    // Flipping a bit of the CRC's high octet leaves the body and its length intact, so the check
    // code is the one thing wrong with this frame.
    badCrc.back() ^= 1;
    const Case cases[] = {
        {"check code", badCrc, MEF_CHECK_CODE},
        // An analog change block of 7 octets: the last one is left over.
        {"octet left over", Frame({0x10, 0x05, 0x80, 7, 1, 2, 3, 4, 5, 6, 7}), MEF_INCOMPLETE},
        // An SBO select block too short for its two octets.
        {"block too short", Frame({0x10, 0x05, 0x95, 1, 7}), MEF_INCOMPLETE},
        // A time block of 3 octets.
        {"time cut", Frame({0x10, 0x05, 0xA0, 3, 1, 2, 3}), MEF_INCOMPLETE},
    };
    // All cases are decoded as answers, the direction in which a good frame flips the bit. The bit
    // is read anew before each case, so a flip is reported against the frame that caused it.
    for (const Case& c : cases) {
        const BYTE before = p().AckBit();
        const Received got = Decode(c.frame, 1);
        EXPECT_EQ(got.status, FS_ERROR) << c.what;
        EXPECT_TRUE(got.errorFlags & c.flag) << c.what;
        EXPECT_EQ(p().AckBit(), before) << c.what;
    }
    // Character errors on the header make the frame bad as well.
    std::vector<RxChar> chars;
    for (BYTE b : Frame({0x10, 0x05, 0x80, 0})) chars.push_back({b});
    // Index 0 is the sync octet, so index 1 is the header. The check code still fits the octets;
    // the parity flag alone has to spoil the frame.
    chars[1].flags = CEF_PARITY;
    // DecodeChars is called on the line itself, past the fixture's Decode, so the message has to
    // be cleared by hand.
    m = CKTMessage();
    const Received got = line.DecodeChars(chars, m, 1);
    EXPECT_EQ(got.status, FS_ERROR);
    // Zero is the bit's starting value: neither the four broken frames nor this one has moved it.
    EXPECT_EQ(p().AckBit(), 0);
}

TEST_F(Tg8979, TwoGoodAnswersReturnTheAcknowledgeBit) {
    CKTExchange* sync = line.Find("Time Synchronization");
    ASSERT_NE(sync, nullptr);
    sync->SetValueAt(T::kParamRtu, 5);
    const Octets answer = Frame({0x00, 0x05, 0xA5, 0});
    EXPECT_EQ(p().AckBit(), 0);
    // Index 0 of an encoded frame is the sync octet and index 1 the header, where the acknowledge
    // bit sits.
    EXPECT_EQ(line.Encode(*sync, 0)[1] & T::kAckBit, 0);
    EXPECT_EQ(Decode(answer, 1).status, FS_COMPLETE);
    EXPECT_EQ(p().AckBit(), 1);
    EXPECT_EQ(line.Encode(*sync, 0)[1] & T::kAckBit, T::kAckBit);
    // A request on the line flips nothing.
    Decode(Frame({0x00, 0x05, 0x87, 4, 16, 0, 47, 0}), 0);
    EXPECT_EQ(p().AckBit(), 1);
    EXPECT_EQ(Decode(answer, 1).status, FS_COMPLETE);
    EXPECT_EQ(p().AckBit(), 0);
    // Forced errors: 8 sends the bit set, 16 sends it clear.
    line.settings.SetInt(CString("force_error"), 8);
    line.Reconfigure();
    // The last good answer left the bit at 0, so a set bit in this request can come only from the
    // forced error.
    EXPECT_EQ(line.Encode(*sync, 0)[1] & T::kAckBit, T::kAckBit);
    // One more good answer moves the bit to 1. Without it the request below could be clear simply
    // because the bit is 0, and the check would not show that the forced error has any effect.
    Decode(answer, 1);
    line.settings.SetInt(CString("force_error"), 16);
    line.Reconfigure();
    EXPECT_EQ(line.Encode(*sync, 0)[1] & T::kAckBit, 0);
}

// The range 16 to 47 holds 32 points. A digital element takes 16 of them, which gives 2; an MCD
// element takes 8, which gives 4; a pulse element takes one, which gives 32. With function 20 in
// place of 7 the same range gives 0.
TEST_F(Tg8979, PointCountsFollowFirstAndLastPoint) {
    CKTExchange* force = line.Find("Indication Force");
    // Positions 4 and 5 hold the first and last point, the same positions the template test fills
    // for this exchange.
    const ValueList values{5, NOT_SET, NOT_SET, NOT_SET, 16, 47, NOT_SET, NOT_SET, NOT_SET};
    CKTExchangeElement digital(DIRC_TO_MASTER, ET_DIGITAL, CQorTypeData(), CQorTypeData(), 0, 0, DSP_DIGITAL);
    CKTExchangeElement mcd(DIRC_TO_MASTER, ET_MCD, CQorTypeData(), CQorTypeData(), 0, 0, DSP_DIGITAL);
    CKTExchangeElement pulse(DIRC_TO_MASTER, ET_PULSE, CQorTypeData(), CQorTypeData(), 0, 0, DSP_DIGITAL);
    EXPECT_EQ(p().GetPointCount(7, *force, digital, 5, 0, values, line.components, {}), 2);
    EXPECT_EQ(p().GetPointCount(7, *force, mcd, 5, 0, values, line.components, {}), 4);
    EXPECT_EQ(p().GetPointCount(7, *force, pulse, 5, 0, values, line.components, {}), 32);
    EXPECT_EQ(p().GetPointCount(20, *force, pulse, 5, 0, values, line.components, {}), 0);
    // A range from the line never asks for more than a block can hold.
    const ValueList wide{5, NOT_SET, NOT_SET, NOT_SET, 0, 65535, NOT_SET, NOT_SET, NOT_SET};
    // The range 0 to 65535 would be 65536 points. The limit matters because both ends come from
    // received octets, and the count must stay bounded however wide the range is.
    EXPECT_LE(p().GetPointCount(7, *force, pulse, 5, 0, wide, line.components, {}), T::kMaxBlockOctets);
}

// ---- header texts ----------------------------------------------------------------------------------

TEST_F(Tg8979, HeaderTexts) {
    struct Case {
        BYTE header;
        int channel;
        const char* text;
    };
    // The same header bit reads differently by direction: 04h prints as ACK:1 in a request, while
    // in an answer no ACK text appears. 0Ch is 08h plus 04h, hence MFC and ACK:1, and a clear
    // header prints ACK:0 in a request but nothing in an answer.
    const Case cases[] = {
        {0x14, 1, "[SOE Log,Ind Chg]"},
        {0x0C, 0, "[MFC,ACK:1]"},
        {0x00, 0, "[ACK:0]"},
        {0x00, 1, ""},
    };
    for (const Case& c : cases) {
        Decode(Frame({c.header, 0x05, 0xA5, 0}), c.channel);
        // Guards the fixed indexes below: with a block present, value 0 shows the function's name
        // and value 1 the header flags.
        ASSERT_GE(m.GetValueCount(), 3u);
        EXPECT_EQ(Texts()[1], c.text) << int(c.header);
        EXPECT_EQ(Texts()[0], "Continuation Request");
    }
    // A short request shows its header too.
    Decode(Frame({0x80, 0x05}), 0);
    // With no block in the frame there is no function name, so the header text moves to index 0.
    EXPECT_EQ(Texts()[0], "[Short Hdr,ACK:0]");
}

// ---- block parsers --------------------------------------------------------------------------------

TEST_F(Tg8979, AnalogBlocks) {
    // Analog change: 3-octet records, point in the low 12 bits.
    ASSERT_EQ(Decode(Frame({0x00, 0x05, 0x80, 6, 0x07, 0x50, 0x01, 0x08, 0xF0, 0xFF}), 1).status, FS_COMPLETE);
    // The middle octet is shared: its low half extends the point and its high half is the low end
    // of the value. 07h 50h 01h gives point 007h and value 015h. 08h F0h FFh gives point 8 and
    // FFFh, which is -1 as a signed 12-bit number.
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 7, 0x15}, {ET_ANALOG, PT_AI, 8, -1}}));
    // Analog force: first point 10, then two analogs in three octets and
    // one more from a 2-octet word.
    ASSERT_EQ(Decode(Frame({0x00, 0x05, 0x81, 7, 10, 0, 0x23, 0x61, 0x45, 0x21, 0x03}), 1).status, FS_COMPLETE);
    // The packed pair 23h 61h 45h splits at the middle octet: its low half 1 goes above 23h for
    // 123h, its high half 6 goes below 45h for 456h. The two octets left, 21h 03h, make 321h.
    // Points count up from the first point, so they are 10, 11 and 12.
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 10, 0x123},
                                                   {ET_ANALOG, PT_AI, 11, 0x456},
                                                   {ET_ANALOG, PT_AI, 12, 0x321}}));
    EXPECT_EQ(ParamAt(m, T::kParamFirst), 10);
}

TEST_F(Tg8979, IndicationAccumulatorAndSoeBlocks) {
    // Indication force from point 32: two words of states and change bits.
    ASSERT_EQ(Decode(Frame({0x10, 0x05, 0x87, 6, 32, 0, 0x12, 0x34, 0x56, 0x78}), 1).status, FS_COMPLETE);
    const std::vector<LinePoint> mcd = PointsOf(m);
    ASSERT_EQ(mcd.size(), 2u);
    EXPECT_EQ(mcd[0].number, 32);
    EXPECT_EQ(mcd[1].number, 40);
    // Each word covers eight points, which is why the second starts at 40. The first octet holds
    // the states and goes to the low half of the value; the second holds the change bits and goes
    // 32 bits higher.
    EXPECT_EQ(mcd[0].value, (0x34LL << 32) | 0x12);
    // Indication change: state bit 15, change bit 14, point in 12 bits.
    ASSERT_EQ(Decode(Frame({0x10, 0x05, 0x86, 2, 0x05, 0x80}), 1).status, FS_COMPLETE);
    // The octets 05h 80h form 8005h: bit 15 is set, bit 14 is clear and the low 12 bits give point
    // 5, so the value is 1, state on without a change.
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_XMCD, PT_MCD, 5, 1}}));
    // Accumulator force from point 3.
    ASSERT_EQ(Decode(Frame({0x10, 0x05, 0x8D, 5, 3, 0x34, 0x12, 0x78, 0x56}), 1).status, FS_COMPLETE);
    // The first point takes one octet here, against two in the indication and analog force blocks;
    // the counters follow as words, low octet first.
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_PULSE, PT_PI, 3, 0x1234}, {ET_PULSE, PT_PI, 4, 0x5678}}));
    // SOE log: point 9 set, 6 March 10:20:30.400.
    ASSERT_EQ(Decode(Frame({0x10, 0x05, 0x8E, 9, 0x09, 0x80, 3, 6, 10, 20, 30, 0x90, 0x01}), 1).status, FS_COMPLETE);
    const std::vector<LinePoint> soe = PointsOf(m);
    ASSERT_EQ(soe.size(), 1u);
    EXPECT_EQ(soe[0], (LinePoint{ET_SOE, PT_DI, 9, 1}));
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    // The point is the last value of the message, after the header, address and block fields. The
    // block carries no year, so the checks below look at the month and smaller fields.
    ASSERT_TRUE(m.GetValue(m.GetValueCount() - 1, kind, value, key, format));
    ASSERT_TRUE(value.HasTimeStamp());
    SYSTEMTIME st;
    value.GetTimeStamp().GetAsSystemTime(st);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 6);
    EXPECT_EQ(st.wHour, 10);
    EXPECT_EQ(st.wMinute, 20);
    EXPECT_EQ(st.wSecond, 30);
    // An impossible date (month 13) gives the point no time stamp.
    ASSERT_EQ(Decode(Frame({0x10, 0x05, 0x8E, 9, 0x09, 0x80, 13, 6, 10, 20, 30, 0x90, 0x01}), 1).status, FS_COMPLETE);
    // The frame itself stays good with month 13; the point is kept and only its time is dropped.
    ASSERT_TRUE(m.GetValue(m.GetValueCount() - 1, kind, value, key, format));
    EXPECT_FALSE(value.HasTimeStamp());
}

TEST_F(Tg8979, ControlBlocksAndTheirTexts) {
    // SBO select of point 7, trip, count 10.
    ASSERT_EQ(Decode(Frame({0x00, 0x05, 0x95, 2, 0x07, 0x8A}), 0).status, FS_COMPLETE);
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    // The second data octet 8Ah carries two fields: bit 7 is the control state 1, and the low bits
    // are the count 0Ah, which is 10. The function code 21 is 95h without the last-block bit.
    ASSERT_TRUE(m.GetValue(m.GetValueCount() - 1, kind, value, key, format));
    EXPECT_EQ(kind, ET_DIGITAL_CTL);
    EXPECT_EQ(key.Get(PointKey::PointType), PT_DO);
    EXPECT_EQ(key.Get(PointKey::PointNumber), 7);
    EXPECT_EQ(value.GetInt64(), 1);
    EXPECT_EQ(ParamAt(m, T::kParamPoint), 7);
    EXPECT_EQ(ParamAt(m, T::kParamControl), 1);
    EXPECT_EQ(ParamAt(m, T::kParamCount), 10);
    EXPECT_TRUE(HasText("[Count 10]"));
    EXPECT_EQ(m.GetCode(), 21);

    struct Case {
        Octets body;
        int channel;
        const char* text;
    };
    // Each case names its direction because a function can have two layouts: A1h has one octet and
    // the text "Proc Time" in an answer, but two octets in a request. In the raise and lower
    // commands bit 7 picks Raise, so 0Dh lowers and 8Eh raises. Multi-octet values come low octet
    // first: 12h 34h 56h prints as 563412.
    const Case cases[] = {
        {{0x00, 0x05, 0x99, 2, 4, 0x0D}, 0, "Lower 300 msec"},
        {{0x00, 0x05, 0x99, 2, 4, 0x8E}, 0, "Raise 3 sec"},
        {{0x00, 0x05, 0x99, 2, 4, 0x0F}, 0, "Lower 30 sec"},
        {{0x00, 0x05, 0x9A, 4, 4, 0x85, 0x04, 0x09}, 0, "Raise Count 5 On 10 msec Off 200 msec"},
        {{0x00, 0x05, 0x97, 4, 4, 0x12, 0x34, 0x56}, 0, "Value 563412"},
        {{0x00, 0x05, 0xA4, 3, 4, 0x10, 0x00}, 0, "Value 16"},
        {{0x10, 0x05, 0xA1, 1, 25}, 1, "Proc Time 25 msec"},
        {{0x00, 0x05, 0xA1, 2, 25, 0}, 0, "25 msec"},
        {{0x10, 0x05, 0xA7, 2, 0x34, 0x12}, 1, "Configuration Number 1234"},
        {{0x10, 0x05, 0xBF, 2, 5, 3}, 1, "Analog Failure: Unit 3"},
        {{0x10, 0x05, 0xBF, 2, 1, 9}, 1, "Cold Start: Requested 9"},
        {{0x00, 0x05, 0xA3, 5, 2, 8, 0, 0xF0, 0x0F}, 0, "Bitmap(  8- 15):f0"},
        {{0x10, 0x05, 0x15, 0, 0x80, 0}, 1, "SBO Select"},
        {{0x10, 0x05, 0x55, 0, 0x80, 0}, 1, "??"},
    };
    for (const Case& c : cases) {
        const Received got = Decode(Frame(c.body), c.channel);
        // Asks for a finished verdict, not for a good frame, so blocks that have a text but no
        // data, such as 15h with length 0, can stand in the same table.
        EXPECT_NE(got.status, FS_UNKNOWN) << c.text;
        EXPECT_TRUE(HasText(c.text)) << c.text << " in " << ::testing::PrintToString(Texts());
    }
    // Exception code 20 has no text.
    Decode(Frame({0x10, 0x05, 0xBF, 2, 20, 3}), 1);
    EXPECT_EQ(Texts().back(), "");
}

TEST_F(Tg8979, RtuConfigurationTexts) {
    // The length octet is 0 until the block is complete and is filled in below. Each chassis adds
    // 17 octets, its number and 16 slots, so the length becomes 1 + 2 * 17 = 35, the body's 39
    // octets less the four up to and including the length.
    Octets body{0x10, 0x05, 0x9F, 0, 2};
    for (int chassis = 1; chassis <= 2; ++chassis) {
        body.push_back(static_cast<BYTE>(chassis));
        for (int slot = 0; slot < 16; ++slot) body.push_back(static_cast<BYTE>(slot == 0 ? 1 : slot == 1 ? 28 : 6));
    }
    body[3] = static_cast<BYTE>(body.size() - 4);
    ASSERT_EQ(Decode(Frame(body), 1).status, FS_COMPLETE);
    const std::vector<std::string> texts = Texts();
    // Four values for the frame and block fields come first. Chassis 1 is value 5 and its slots
    // are values 6 to 21, which puts chassis 2 at 22.
    EXPECT_EQ(texts[4], "No. of Chassis 2");
    EXPECT_EQ(texts[5], "Chassis No. 1");
    // The card name is filled with spaces to 25 characters, which keeps the slot that follows on
    // the same row in its column.
    EXPECT_EQ(texts[6], "Slot  0 " + std::string("Analog Input") + std::string(25 - 12, ' '));
    EXPECT_EQ(texts[7].substr(0, 17), "Slot  1 SOE Input");
    EXPECT_EQ(texts[8].substr(0, 15), "Slot  2 Unknown");
    EXPECT_EQ(texts[22], "Chassis No. 2");
    CString text;
    EXPECT_EQ(line.p().FormatField(text, m, 22, 0, line.components), FieldLayout::NewLine);
    EXPECT_EQ(line.p().FormatField(text, m, 23, 0, line.components), FieldLayout::NewLine);
    // Value 23 is slot 0 of the second chassis and starts a row; value 24 is slot 1 and continues
    // it.
    EXPECT_EQ(line.p().FormatField(text, m, 24, 0, line.components), FieldLayout::None);
}

// ---- templates ----------------------------------------------------------------------------------

TEST_F(Tg8979, TemplatesWriteTheirRequests) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, LONG>> values;
        Octets body;
    };
    const Case cases[] = {
        {"Indication Force", {{0, 5}, {4, 16}, {5, 47}}, {0x00, 5, 0x87, 4, 16, 0, 47, 0}},
        {"Accumulator Force", {{0, 5}, {4, 3}, {5, 5}}, {0x00, 5, 0x8D, 2, 3, 5}},
        {"Analog Force", {{0, 2}, {4, 0x102}, {5, 0x110}}, {0x00, 2, 0x81, 4, 2, 1, 0x10, 1}},
        {"SBO Select", {{0, 5}, {2, 7}, {3, 0x8A}}, {0x00, 5, 0x95, 2, 7, 0x8A}},
    };
    for (const Case& c : cases) {
        CKTExchange* e = line.Find(c.name);
        ASSERT_NE(e, nullptr) << c.name;
        // The pairs are value positions and values. The analog case uses RTU 2 and points above
        // 255, so 102h must go out as 02h 01h.
        for (const auto& [i, v] : c.values) e->SetValueAt(i, v);
        // The expected headers have a clear acknowledge bit. That holds through the loop because
        // the frames are decoded as requests, and those do not flip it.
        EXPECT_EQ(line.Encode(*e, 0), Frame(c.body)) << c.name;
        EXPECT_EQ(Decode(Frame(c.body), 0).exchange, e) << c.name;
    }
    // The clock: month, day, hour, minute, second and milliseconds of the
    // simulated RTU clock.
    for (const char* key : {"rtu_month", "rtu_day", "rtu_hour", "rtu_minute", "rtu_second", "rtu_msec"})
        line.settings.SetInt(CString(key), 0);
    line.settings.SetInt(CString("rtu_month"), 4);
    line.settings.SetInt(CString("rtu_day"), 30);
    line.settings.SetInt(CString("rtu_hour"), 23);
    // 1F4h is 500 milliseconds, sent low octet first as F4h 01h. The minute and second stay at the
    // 0 set in the loop above, so no octet of the expected frame depends on a default setting.
    line.settings.SetInt(CString("rtu_msec"), 0x1F4);
    line.Reconfigure();
    CKTExchange* sync = line.Find("Time Synchronization");
    sync->SetValueAt(0, 5);
    EXPECT_EQ(line.Encode(*sync, 0), Frame({0x00, 5, 0xA0, 7, 4, 30, 23, 0, 0, 0xF4, 0x01}));
}

// ---- ESCA -----------------------------------------------------------------------------------------

TEST_F(Esca, FramesStartAtTheirFirstOctet) {
    const Received got = Decode(Frame({0x80, 0x05}, 0), 1);
    EXPECT_EQ(got.status, FS_COMPLETE);
    EXPECT_EQ(m.GetValueCount(), 2u);
    EXPECT_EQ(p().MessageAddress(m), 5);
    // That was a good answer: the next request carries the acknowledge bit.
    // An indication force request carries its points in one octet each.
    CKTExchange* force = line.Find("Indication Force");
    force->SetValueAt(0, 5);
    force->SetValueAt(4, 8);
    force->SetValueAt(5, 23);
    const Octets request = line.Encode(*force, 0);
    // The header is 04h because the short answer above flipped the acknowledge bit. The function
    // is 6 here and 7 in Telegyr 8979, and with one octet for each point the length is 2 instead
    // of 4.
    EXPECT_EQ(request, Frame({0x04, 5, 0x86, 2, 8, 23}, 0));
    EXPECT_EQ(Decode(request, 0).exchange, force);
    EXPECT_EQ(ParamAt(m, T::kParamFirst), 8);
    EXPECT_EQ(ParamAt(m, T::kParamLast), 23);
}

TEST_F(Esca, AnalogChangePairsAndSoeLog) {
    // Two analogs in five octets: point 3 = 0x123, point 4 = 0x456.
    ASSERT_EQ(Decode(Frame({0x10, 0x05, 0x80, 5, 0x03, 0x23, 0x61, 0x45, 0x04}, 0), 1).status, FS_COMPLETE);
    // The two 12-bit values are packed between their points: 23h 61h 45h gives 123h and 456h, with
    // point 3 before them and point 4 after them.
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 3, 0x123}, {ET_ANALOG, PT_AI, 4, 0x456}}));
    ASSERT_EQ(Decode(Frame({0x10, 0x05, 0x80, 3, 0x03, 0x23, 0x01}, 0), 1).status, FS_COMPLETE);
    // An analog without a partner takes three octets: point 3, then 23h 01h for 123h.
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 3, 0x123}}));
    // SOE log: the state rides in bit 7 of the month.
    ASSERT_EQ(Decode(Frame({0x10, 0x05, 0x89, 8, 0x21, 0x85, 6, 10, 20, 30, 0, 0}, 0), 1).status, FS_COMPLETE);
    // The second octet, 85h, is both state and month: bit 7 gives the state 1 and the rest month
    // 5. If the state bit were left in, the month would be impossible and the point would lose its
    // time stamp.
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_SOE, PT_DI, 0x21, 1}}));
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    ASSERT_TRUE(m.GetValue(m.GetValueCount() - 1, kind, value, key, format));
    ASSERT_TRUE(value.HasTimeStamp());
    SYSTEMTIME st;
    value.GetTimeStamp().GetAsSystemTime(st);
    EXPECT_EQ(st.wMonth, 5);
    // Code 9 is the SOE log in ESCA, SOE force in Telegyr 8979.
    LONG group = 0;
    EXPECT_EQ(p().ParserOf(9, group), T::kEscaSoeLog);
    // A second line with the plain protocol lets both tables be asked for the same code side by
    // side. There the SOE force shares its parser with the indication force, and the group
    // returned through the argument tells them apart.
    ProtocolLine tg(T::kProtocolId);
    EXPECT_EQ(tg.As<T>()->ParserOf(9, group), T::kIndicationForce);
    EXPECT_EQ(group, T::kGroupSoe);
    EXPECT_EQ(p().ParserOf(63, group), T::kExceptionReport);
    EXPECT_EQ(tg.As<T>()->ParserOf(63, group), T::kExceptionReport);
}

TEST_F(Esca, ExceptionsEncodeAsTheParsersReadThem) {
    // Two analog exceptions from point 3 form the five-octet pair.
    CKTExchange e;
    e.SetValues({5, NOT_SET, 3, NOT_SET, NOT_SET, NOT_SET, NOT_SET, NOT_SET, NOT_SET});
    CKTExchangeElement element(DIRC_TO_MASTER, ET_XANALOG, CQorTypeData(), CQorTypeData(), 0, 2, DSP_DECIMAL);
    WordList words;
    ValueList values = e.GetValues();
    ElementEncodeArgs a;
    a.words = &words;
    a.exchange = &e;
    a.element = &element;
    a.values = &values;
    a.components = &line.components;
    // Needed once, before the first analog. It must not be repeated between the two, since they
    // share an octet and have to be encoded as one pair.
    p().ResetFrameState(line.components);
    for (LONG v : {0x123, 0x456}) {
        a.elementValue = v;
        // Each call may yield one octet. BA_EMPTY means the word is to be kept and the encoder
        // called again; a status without it ends this analog and its word is not kept. The bound
        // of four calls stops an encoder that would never finish.
        for (a.callNumber = 0; a.callNumber < 4; ++a.callNumber) {
            a.outWord = 0;
            const UINT status = p().EncodeAnalogException(a);
            if (status & BA_EMPTY) words.push_back(static_cast<INT>(a.outWord));
            if (status == 0 || !(status & BA_EMPTY)) break;
        }
    }
    Octets body{0x10, 0x05, 0x80, 5};
    for (INT w : words) body.push_back(static_cast<BYTE>(w));
    // Four octets of header, address, function and length plus five encoded ones. The length 5 was
    // written by hand above, so this must hold before the frame is decoded.
    ASSERT_EQ(body.size(), 9u);
    ASSERT_EQ(Decode(Frame(body, 0), 1).status, FS_COMPLETE);
    EXPECT_EQ(PointsOf(m), (std::vector<LinePoint>{{ET_ANALOG, PT_AI, 3, 0x123}, {ET_ANALOG, PT_AI, 4, 0x456}}));
}

}  // namespace
