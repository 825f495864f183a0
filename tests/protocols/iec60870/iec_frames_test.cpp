// The IEC 870-5 protocol classes from the installed protocol files: their
// settings, the FT 1.2 frames of 101 and the APDUs of 104 read from
// received characters, broken frames and what they take of the line, the
// control-field texts and the choice of the exchange a frame belongs to.
#include <gtest/gtest.h>

#include "core/keys.h"
#include "fuzz/decode_compare.h"
#include "tests/support/iec_line.h"

namespace {

using namespace kxtest;
using Bytes = std::vector<uint8_t>;

// Builds the dictionary of document settings that a line is opened with, on top of the installed
// defaults.
CKTDict Settings(std::initializer_list<std::pair<const char*, int>> entries) {
    CKTDict d;
    for (const auto& [key, value] : entries) d.SetInt(key, value);
    return d;
}

// Returns the text the protocol shows for one decoded value. The index counts the values of the
// message, whose order can differ from the order of the octets on the line.
CString Text(CProtocol& p, const CKTMessage& m, int index, const ComponentList& components) {
    CString text;
    p.FormatField(text, m, index, 0, components);
    return text;
}

// Gives -1 when the message has no such value. Octets are 0 to 255, so a missing value cannot pass
// for a real one.
int ValueAt(const CKTMessage& m, int index) {
    int v = -1;
    return m.GetValueInt(static_cast<UINT>(index), v) ? v : -1;
}

// A general interrogation ASDU of 101 with the installed sizes: type 100,
// one object, cause 6 (activation), common address 0x0102, IOA 0, QOI 20.
Bytes Interrogation101() { return {100, 0x01, 0x06, 0x02, 0x01, 0x00, 0x00, 20}; }

TEST(IecProtocolTest, ClassesLoadFromTheInstalledDataWithTheirSettings) {
    IecLine l101(CProtocolAsynchIEC_101::kProtocolId);
    IecLine l104(CProtocolAsynchIEC_104::kProtocolId);
    IecLine l103(CProtocolAsynchIEC_103::kProtocolId);
    ASSERT_TRUE(l101.loaded && l104.loaded && l103.loaded);

    // The casts throw when the factory made another class, so they test the class of each line as
    // well as giving access to its getters.
    auto& p101 = dynamic_cast<CProtocolAsynchIEC_101&>(l101.p());
    auto& p104 = dynamic_cast<CProtocolAsynchIEC_104&>(l104.p());
    auto& p103 = dynamic_cast<CProtocolAsynchIEC_103&>(l103.p());
    EXPECT_EQ(l101.components.size(), 3u) << "link address, common address, length";
    EXPECT_EQ(l104.components.size(), 3u);
    EXPECT_EQ(l103.components.size(), 8u);
    for (CProtocol* p : {&l101.p(), &l104.p(), &l103.p()}) {
        EXPECT_TRUE(p->m_flags & PF_LOW_WORD_FIRST) << "IEC fields go least significant octet first";
        EXPECT_EQ(p->CheckCodeName(), "Checksum");
    }
    EXPECT_EQ(p101.GetAddressSize(), 1u);
    EXPECT_EQ(p101.GetCotSize(), 1);
    EXPECT_EQ(p101.GetCommonAddressSize(), 2);
    EXPECT_EQ(p101.GetObjectAddressSize(), 2);
    // The control octet and a link address of one octet. With two address octets it becomes 3, as
    // the next test shows.
    EXPECT_EQ(p101.LinkHeaderSize(), 2);
    EXPECT_EQ(p104.GetCotSize(), 2);
    EXPECT_EQ(p104.GetCommonAddressSize(), 2);
    EXPECT_EQ(p104.GetObjectAddressSize(), 3);
    // The whole APCI: start, length and four control octets. There is no link address in it.
    EXPECT_EQ(p104.LinkHeaderSize(), 6);
    EXPECT_EQ(p104.GetConnectionPort(), 2404);
    // 0 stands for no TCP port: 101 runs on a serial line.
    EXPECT_EQ(p101.GetConnectionPort(), 0);
    EXPECT_EQ(p104.GetSendTimeout(), 15);
    EXPECT_EQ(p104.GetAckTimeout(), 10);
    EXPECT_EQ(p104.GetIdleTimeout(), 30);
    EXPECT_TRUE(p104.IsIec104());
    EXPECT_TRUE(p103.IsIec103());
    EXPECT_FALSE(p101.IsIec103() || p101.IsIec104());
    EXPECT_EQ(p101.GetPropertyPages(), (PropertyPageList{SettingsPageId::Asynch, SettingsPageId::Iec101}));
    EXPECT_EQ(p104.GetPropertyPages(), (PropertyPageList{SettingsPageId::Iec104, SettingsPageId::IecHost}));
    EXPECT_EQ(p103.GetPropertyPages(), (PropertyPageList{SettingsPageId::Asynch, SettingsPageId::Iec103}));

    // Each class makes its own exchanges.
    EXPECT_TRUE(dynamic_cast<CKTExchangeIEC104*>(l104.Find("STARTDT Act")));
    EXPECT_TRUE(dynamic_cast<CKTExchangeIEC103*>(l103.Find("General Interrogation")));
    EXPECT_EQ(l103.Find("General Interrogation")->GetValueCount(), 8);
    ASSERT_TRUE(l101.Find("General Interrogation"));
    EXPECT_EQ(dynamic_cast<CKTExchangeIEC&>(*l101.Find("General Interrogation")).GetAPType(), 100);
}

TEST(IecProtocolTest, SettingsPagesDictionaryWinsAndSizesStayInRange) {
    // The settings page writes the document settings: they count over the
    // installed defaults.
    IecLine line(CProtocolAsynchIEC_101::kProtocolId, Settings({{"address_size", 2},
                                                                {"cot_size", 2},
                                                                {"common_address_size", 1},
                                                                {"object_address_size", 3},
                                                                {"balanced", 1},
                                                                {"direction_ab", 1}}));
    auto& p = dynamic_cast<CProtocolAsynchIEC_101&>(line.p());
    EXPECT_EQ(p.GetAddressSize(), 2u);
    // One control octet plus the two address octets from the settings.
    EXPECT_EQ(p.LinkHeaderSize(), 3);
    EXPECT_EQ(p.GetCotSize(), 2);
    EXPECT_EQ(p.GetCommonAddressSize(), 1);
    EXPECT_EQ(p.GetObjectAddressSize(), 3);
    EXPECT_TRUE(p.IsBalanced());
    EXPECT_TRUE(p.GetDirectionAB());

    // Sizes no frame can have are not taken.
    IecLine odd(CProtocolAsynchIEC_101::kProtocolId,
                Settings({{"address_size", 3}, {"cot_size", 0}, {"object_address_size", 4}}));
    auto& q = dynamic_cast<CProtocolAsynchIEC_101&>(odd.p());
    // The sizes 3, 0 and 4 were refused one by one, and the installed values of 1, 1 and 2 stay in
    // force.
    EXPECT_EQ(q.GetAddressSize(), 1u);
    EXPECT_EQ(q.GetCotSize(), 1);
    EXPECT_EQ(q.GetObjectAddressSize(), 2);

    // 104 fixes its sizes whatever the settings say.
    IecLine l104(CProtocolAsynchIEC_104::kProtocolId,
                 Settings({{"cot_size", 1}, {"common_address_size", 1}, {"object_address_size", 2}, {"send_to", 20}}));
    auto& p104 = dynamic_cast<CProtocolAsynchIEC_104&>(l104.p());
    EXPECT_EQ(p104.GetCotSize(), 2);
    EXPECT_EQ(p104.GetCommonAddressSize(), 2);
    EXPECT_EQ(p104.GetObjectAddressSize(), 3);
    // The timeout was taken, 20 instead of the installed 15. So the dictionary was read, and the
    // sizes above were passed over because 104 fixes them.
    EXPECT_EQ(p104.GetSendTimeout(), 20);

    // A copy keeps the settings, not the captions.
    CProtocolAsynchIEC_101 copy(p);
    EXPECT_EQ(copy.GetAddressSize(), 2u);
    EXPECT_TRUE(copy.IsBalanced());
    EXPECT_EQ(copy.GetCotSize(), 2);
    // A loaded protocol answers "Checksum" here. The caption comes from the installed data and is
    // not taken along, unlike the settings checked above.
    EXPECT_TRUE(copy.CheckCodeName().IsEmpty());
}

// ---- FT 1.2 ----------------------------------------------------------------------------------

TEST(IecFt12Test, FixedFrameGivesItsLinkFieldsAndTheirTexts) {
    IecLine line(CProtocolAsynchIEC_101::kProtocolId);
    ASSERT_TRUE(line.loaded);
    // The checksum is the sum of control and address: 49h + 01h = 4Ah.
    const auto frames = line.Read({0x10, 0x49, 0x01, 0x4A, 0x16});
    ASSERT_EQ(frames.size(), 1u);
    const IecFrame& f = frames[0];
    EXPECT_EQ(f.status, FS_COMPLETE);
    EXPECT_EQ(f.errorFlags, 0u);
    EXPECT_EQ(f.octets, 5);
    // The direction comes from the frame itself: 49h has the PRM bit, 40h, set.
    EXPECT_EQ(f.message.GetChannel(), 0) << "PRM set: from the primary station";
    EXPECT_EQ(ValueAt(f.message, 0), 0x10);
    EXPECT_EQ(ValueAt(f.message, 1), 0x49);
    EXPECT_EQ(ValueAt(f.message, 2), 1);
    // Value 3 is the end octet. The checksum before it does not become a value of its own.
    EXPECT_EQ(ValueAt(f.message, 3), 0x16);
    EXPECT_EQ(f.message.GetParamValue(0), 1);
    const CString control = Text(line.p(), f.message, 1, line.components);
    EXPECT_NE(control.Find("Data Link: Link Status (Respond)"), -1) << control.c_str();
    // Compares pointers: the frame must give back the very exchange of this line's list, not a
    // copy.
    EXPECT_EQ(f.exchange, line.Find("Request Status of Link"));
}

TEST(IecFt12Test, SingleCharacterIsAFrameOfTheSecondaryStation) {
    IecLine line(CProtocolAsynchIEC_101::kProtocolId);
    const auto frames = line.Read({0xE5});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].status, FS_COMPLETE);
    // On an unbalanced line only the secondary station sends this character, so the channel is 1
    // without a control octet to tell it.
    EXPECT_EQ(frames[0].message.GetChannel(), 1);
    EXPECT_EQ(frames[0].exchange, line.Find("Single Character Ack"));

    // On a balanced line the character says nothing of the direction.
    IecLine balanced(CProtocolAsynchIEC_101::kProtocolId, Settings({{"balanced", 1}}));
    // In balanced mode both stations may send it, so the direction given to Read is kept.
    const auto b = balanced.Read({0xE5}, 0);
    EXPECT_EQ(b[0].message.GetChannel(), 0);
}

TEST(IecFt12Test, VariableFrameReadsItsAsduHeaderAndMatchesTheExchange) {
    IecLine line(CProtocolAsynchIEC_101::kProtocolId);
    // The arguments are the control octet, the link address, its size and the ASDU. L becomes 1 +
    // 1 + 8 = 10 and the whole frame has 16 octets.
    const Bytes frame = iec::VariableFrame(0x53, 7, 1, Interrogation101());
    const auto frames = line.Read(frame);
    ASSERT_EQ(frames.size(), 1u);
    const IecFrame& f = frames[0];
    EXPECT_EQ(f.status, FS_COMPLETE);
    EXPECT_EQ(f.octets, static_cast<int>(frame.size()));
    auto& p = line.link();
    // Start, C, L, the second start and the link address are values 0 to 4, so the type
    // identification is value 5.
    EXPECT_EQ(p.AsduStartIndex(), 5);
    EXPECT_EQ(ValueAt(f.message, 1), 0x53) << "C comes before L";
    EXPECT_EQ(ValueAt(f.message, 2), static_cast<int>(frame[1]));
    EXPECT_EQ(ValueAt(f.message, 3), 0x68);
    EXPECT_EQ(ValueAt(f.message, 4), 7);
    EXPECT_EQ(p.AsduTypeId(f.message), 100);
    EXPECT_EQ(p.AsduVsq(f.message), 1);
    EXPECT_EQ(p.CauseOfTransmission(f.message), 6);
    // The octets 02h 01h are read low octet first.
    EXPECT_EQ(dynamic_cast<CProtocolAsynchIEC&>(p).CommonAddress(f.message), 0x0102);
    EXPECT_EQ(f.message.GetParamValue(1), 0x0102);
    EXPECT_EQ(f.message.GetParamValue(2), static_cast<LONG>(frame[1])) << "L is the last parameter";
    EXPECT_EQ(f.exchange, line.Find("General Interrogation"));
    EXPECT_TRUE(p.HasAsdu(f.message));
    // Every octet has its span, in line order.
    ASSERT_EQ(f.message.GetSpanCount(), frame.size());
    // The values put C before L, but the spans must follow the octets as they came. This loop
    // catches a span stored in the order of the values.
    for (size_t i = 0; i < frame.size(); ++i) {
        int low = 0, high = 0, flags = 0;
        f.message.GetSpan(static_cast<UINT>(i), low, high, flags);
        EXPECT_EQ(low, frame[i]) << i;
    }
    EXPECT_NE(Text(p, f.message, 5, line.components).Find("Type ID 100"), -1);

    // The secondary's user data (function 8) matches the same exchange.
    const auto answer = line.Read(iec::VariableFrame(0x08, 7, 1, Interrogation101()), 1);
    // 08h has PRM clear, so the frame belongs to the secondary station and goes to channel 1.
    EXPECT_EQ(answer[0].message.GetChannel(), 1);
    EXPECT_EQ(answer[0].exchange, line.Find("General Interrogation"));
}

// One damaged frame and what the reader must make of it. The flags are a minimum: more may be set,
// and 0 asks for none in particular.
struct BrokenFrame {
    const char* what;
    Bytes octets;
    int taken;    // octets of the first frame
    DWORD flags;  // error flags it must carry
};

TEST(IecFt12Test, BrokenFramesAreErrorsThatTakeOnlyTheirOwnOctets) {
    // Placed behind the damaged frames below. It is read whole only if the error took neither too
    // few nor too many octets.
    const Bytes good = iec::FixedFrame(0x49, 1, 1);
    Bytes badSum = iec::VariableFrame(0x53, 7, 1, Interrogation101());
    // The checksum is the last octet but one, before 16h. Changing one bit leaves L and the end
    // octet right, so the checksum is the only error.
    badSum[badSum.size() - 2] ^= 0x01;
    Bytes unequal = iec::VariableFrame(0x53, 7, 1, Interrogation101());
    // The second L octet says 3 while the first says 10. The reader gives up after the start and
    // the two L octets, hence the 3 octets taken.
    unequal[2] = 3;
    // L = 1 holds C but not the address.
    const Bytes shortL = {0x68, 0x01, 0x01, 0x68, 0x53, 0x53, 0x16};
    // L = 4 cuts the ASDU header after the type and the VSQ.
    const Bytes cutAsdu = iec::VariableFrame(0x53, 7, 1, Bytes{100, 1});
    const std::vector<BrokenFrame> cases = {
        {"checksum", badSum, static_cast<int>(badSum.size()), CEF_CHECK_CODE},
        {"L octets differ", unequal, 3, 0},
        {"L without room for the address", shortL, 7, CEF_INCOMPLETE},
        {"ASDU cut by L", cutAsdu, static_cast<int>(cutAsdu.size()), CEF_INCOMPLETE},
        {"unknown start", {0xA2}, 1, CEF_INCOMPLETE},
    };
    for (const BrokenFrame& c : cases) {
        SCOPED_TRACE(c.what);
        // A new line for each case, so that nothing left over from one broken frame affects the
        // next.
        IecLine line(CProtocolAsynchIEC_101::kProtocolId);
        Bytes stream = c.octets;
        // With unequal L octets the reader goes on at the fourth octet, still inside the damaged
        // frame. What it finds there is not the frame behind, so none is added and the later
        // checks are skipped.
        if (std::string(c.what) != "L octets differ") stream.insert(stream.end(), good.begin(), good.end());
        const auto frames = line.Read(stream);
        ASSERT_GE(frames.size(), 1u);
        EXPECT_EQ(frames[0].status, FS_ERROR);
        EXPECT_EQ(frames[0].octets, c.taken);
        // Masked with the expected flags, so additional error flags do not fail the case.
        EXPECT_EQ(frames[0].errorFlags & c.flags, c.flags);
        if (std::string(c.what) == "L octets differ") continue;
        // The frame behind it is read whole.
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].status, FS_COMPLETE);
        EXPECT_EQ(frames[1].octets, static_cast<int>(good.size()));
    }
}

// Walks through the two stages of reading by hand. CheckFrame finds out whose frame it is, then
// DecodeFrame reads it. Both report in length how many octets they need before the next call.
TEST(IecFt12Test, FrameTestAsksForTheControlOctetAndTheDecoderForTheRest) {
    IecLine line(CProtocolAsynchIEC_101::kProtocolId);
    CProtocol& p = line.p();
    const Bytes frame = iec::VariableFrame(0x08, 7, 1, Interrogation101());
    CQorBitArray records;
    int direction = 0, element = 0, length = 0;
    CKTExchange* exchange = nullptr;
    AppendChar(p, records, frame[0]);
    EXPECT_EQ(p.CheckFrame(records, &line.exchanges, line.components, direction, exchange, element, length),
              FS_MORE_DATA);
    // The control octet is the fifth: 68h, L, L, 68h, C. The direction cannot be told before it is
    // there.
    EXPECT_EQ(length, 5);
    for (int i = 1; i < 5; ++i) AppendChar(p, records, frame[static_cast<size_t>(i)]);
    EXPECT_EQ(p.CheckFrame(records, &line.exchanges, line.components, direction, exchange, element, length),
              FS_COMPLETE);
    // 08h has the PRM bit clear, so the test sets direction 1 although it was called with 0.
    EXPECT_EQ(direction, 1) << "PRM clear";
    CKTMessage message;
    DWORD errors = 0;
    // Here FS_UNKNOWN does not mean a bad frame. With a length above the octets held it asks to be
    // called again once that many are there.
    EXPECT_EQ(p.DecodeFrame(records, FALSE, exchange, element, line.components, direction, message, errors, length),
              FS_UNKNOWN);
    EXPECT_EQ(length, 8) << "the header with the address";
    // Adds the three octets asked for, 8 in all, and calls the decoder again with the same
    // exchange, element and direction.
    for (int i = 5; i < 8; ++i) AppendChar(p, records, frame[static_cast<size_t>(i)]);
    EXPECT_EQ(p.DecodeFrame(records, FALSE, exchange, element, line.components, direction, message, errors, length),
              FS_UNKNOWN);
    // Now L is known and the decoder asks for the complete frame: 16 octets for this ASDU of 8.
    EXPECT_EQ(length, static_cast<int>(frame.size()));
}

TEST(IecFt12Test, MostSignificantFirstWhenTheFlagIsClear) {
    CKTDict settings;
    IecLine line(CProtocolAsynchIEC_101::kProtocolId, Settings({{"address_size", 2}}));
    // Changes the flag on the loaded protocol, because the class sets it when it is loaded. The
    // same octets are then read twice, first as 0102h and then as 0201h.
    line.p().m_flags &= ~static_cast<DWORD>(PF_LOW_WORD_FIRST);
    // 49h + 01h + 02h = 4Ch. The checksum does not depend on the order of the address octets, so
    // both readings are complete frames.
    const auto msb = line.Read({0x10, 0x49, 0x01, 0x02, 0x4C, 0x16});
    EXPECT_EQ(msb[0].message.GetParamValue(0), 0x0102);
    line.p().m_flags |= PF_LOW_WORD_FIRST;
    const auto lsb = line.Read({0x10, 0x49, 0x01, 0x02, 0x4C, 0x16});
    EXPECT_EQ(lsb[0].message.GetParamValue(0), 0x0201);
}

TEST(IecFt12Test, BroadcastAddressesFollowTheConfiguredSize) {
    IecLine one(CProtocolAsynchIEC_101::kProtocolId);
    // FFh fills the single address octet, which makes it the broadcast address.
    const auto b1 = one.Read(iec::FixedFrame(0x49, 0xFF, 1));
    EXPECT_TRUE(one.link().IsBroadcast(b1[0].message));
    // A broadcast names no station, so LinkAddress gives the default link address instead, which
    // is 0 here.
    EXPECT_EQ(one.link().LinkAddress(b1[0].message), 0) << "no default link address";
    IecLine two(CProtocolAsynchIEC_101::kProtocolId, Settings({{"address_size", 2}}));
    const auto b2 = two.Read(iec::FixedFrame(0x49, 0xFF, 2));
    EXPECT_FALSE(two.link().IsBroadcast(b2[0].message));
    // With two address octets FFh is an ordinary station number, 255. The broadcast is FFFFh.
    EXPECT_EQ(two.link().LinkAddress(b2[0].message), 255);
    const auto b3 = two.Read(iec::FixedFrame(0x49, 0xFFFF, 2));
    EXPECT_TRUE(two.link().IsBroadcast(b3[0].message));
}

// ---- 104 -------------------------------------------------------------------------------------

struct ApciCase {
    Bytes octets;
    const char* text;
};

TEST(Iec104Test, ControlFieldsShowTheirFormatAndSequenceNumbers) {
    IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    ASSERT_TRUE(line.loaded);
    const std::vector<ApciCase> cases = {
        {{0x68, 0x04, 0x07, 0x00, 0x00, 0x00}, "STARTDT_ACT"},
        {{0x68, 0x04, 0x0B, 0x00, 0x00, 0x00}, "STARTDT_CON"},
        {{0x68, 0x04, 0x83, 0x00, 0x00, 0x00}, "TESTFR_CON"},
        {{0x68, 0x04, 0x01, 0x00, 0x0A, 0x00}, "S NR:5"},
        {iec::Apdu(iec::IControl(3, 7), Bytes{100, 1, 6, 0, 1, 0, 0, 0, 0, 20}), "I NS:3 NR:7"},
        {iec::Apdu(iec::IControl(32767, 32767), Bytes{100, 1, 6, 0, 1, 0, 0, 0, 0, 20}), "I NS:32767 NR:32767"},
    };
    auto& p = dynamic_cast<CProtocolAsynchIEC_104&>(line.p());
    for (const ApciCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The same line reads the cases one after another, so the text must depend on the control
        // field of the APDU and not on the numbers of an earlier one.
        const auto frames = line.Read(c.octets);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].status, FS_COMPLETE);
        EXPECT_EQ(frames[0].octets, static_cast<int>(c.octets.size()));
        EXPECT_EQ(Text(p, frames[0].message, 2, line.components), c.text);
        // An APDU of 6 octets is the APCI alone. Anything longer here carries an ASDU.
        EXPECT_EQ(p.HasAsdu(frames[0].message) != FALSE, c.octets.size() > 6);
    }
    const Bytes i37 = iec::Apdu(iec::IControl(3, 7));
    // After 68h and the length come the four control octets: 3 and 7 are shifted left by one,
    // since the lowest bit marks the format, and go out as 06h and 0Eh.
    EXPECT_EQ(Bytes(i37.begin() + 2, i37.end()), (Bytes{0x06, 0x00, 0x0E, 0x00}));
}

// The ASDU header fields of an APDU: type with its name (or "Reserved"),
// the variable structure qualifier with and without SQ, the cause with its
// flags and the originator address, and the common address.
TEST(Iec104Test, AsduHeaderFieldsShowTheirParts) {
    IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    ASSERT_TRUE(line.loaded);
    struct Case {
        Bytes asdu;
        std::vector<std::string> texts;  // values 3 to 6
    };
    // In the first case C3h is the test bit 80h, the negative bit 40h and cause 3; the next octet
    // is the originator, 5, and 34h 12h is 1234h = 4660. VSQ 83h is SQ with a count of 3. The last
    // case has the largest cause, 63, and a type without a name.
    const std::vector<Case> cases = {
        {{1, 0x83, 0xC3, 0x05, 0x34, 0x12, 1, 0, 0, 1, 0, 1},
         {"ASDU: Type ID 1 <Single-point>", "SQ Count 3",
          "Cause of transmission [Test,Negative Confirm] 3 <Spontaneous Origin 5>", "Comm Addr 4660"}},
        {{100, 0x01, 0x06, 0x00, 0x01, 0x00, 0, 0, 0, 20},
         {"ASDU: Type ID 100 <Interrogation command>", "Count 1", "Cause of transmission  6 <Activation Origin 0>",
          "Comm Addr 1"}},
        {{250, 0x01, 0x3F, 0xFF, 0xFF, 0xFF, 0, 0, 0},
         {"ASDU: Type ID 250 <Reserved>", "Count 1", "Cause of transmission  63 <Reserved Origin 255>",
          "Comm Addr 65535"}},
    };
    auto& p = dynamic_cast<CProtocolAsynchIEC_104&>(line.p());
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.asdu[0]));
        // The sequence numbers are the same for the three cases, as they play no part in the texts
        // compared.
        const auto frames = line.Read(iec::Apdu(iec::IControl(0, 0), c.asdu));
        ASSERT_EQ(frames.size(), 1u);
        // Start, length and control field are values 0 to 2, so the ASDU header begins at value 3.
        for (size_t i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ(Text(p, frames[0].message, static_cast<int>(3 + i), line.components), c.texts[i]) << i;
    }
}

TEST(Iec104Test, ApdusAreMatchedByFormatAndAsdu) {
    IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    // STARTDT con is an answer and is read in direction 1; act, below, is read as a request.
    EXPECT_EQ(line.Read({0x68, 0x04, 0x0B, 0x00, 0x00, 0x00}, 1)[0].exchange, line.Find("STARTDT Con"));
    EXPECT_EQ(line.Read({0x68, 0x04, 0x07, 0x00, 0x00, 0x00})[0].exchange, line.Find("STARTDT Act"));
    // S frames differ in their N(R), here 1, yet must match the one supervisory template.
    EXPECT_EQ(line.Read({0x68, 0x04, 0x01, 0x00, 0x02, 0x00})[0].exchange, line.Find("Supervisory Ack"));
    const Bytes gi = iec::Apdu(iec::IControl(0, 0), Bytes{100, 1, 6, 0, 1, 0, 0, 0, 0, 20});
    const auto frames = line.Read(gi);
    EXPECT_EQ(frames[0].exchange, line.Find("General Interrogation"));
    auto& p = dynamic_cast<CProtocolAsynchIEC_104&>(line.p());
    EXPECT_EQ(p.CauseOfTransmission(frames[0].message), 6);
    EXPECT_EQ(p.CommonAddress(frames[0].message), 1);
    // A 104 APDU has no link address, so the message address stays unset. Stations are told apart
    // by the common address.
    EXPECT_EQ(p.GetMessageAddress(frames[0].message), NOT_SET);
    EXPECT_NE(Text(p, frames[0].message, 5, line.components).Find("Origin 0"), -1);
}

TEST(Iec104Test, ShortLengthIsAnErrorThatLeavesTheNextApduWhole) {
    IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    const Bytes next = {0x68, 0x04, 0x43, 0x00, 0x00, 0x00};
    // The length counts the four control octets, so 0 to 3 cannot be right.
    for (int length : {0, 1, 2, 3}) {
        SCOPED_TRACE(length);
        Bytes stream = {0x68, static_cast<uint8_t>(length)};
        // Filler as long as the length octet states. 11h is not a start octet, so it cannot be
        // taken for the beginning of an APDU.
        for (int i = 0; i < length; ++i) stream.push_back(0x11);
        stream.insert(stream.end(), next.begin(), next.end());
        const auto frames = line.Read(stream);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].status, FS_ERROR);
        EXPECT_TRUE(frames[0].errorFlags & CEF_INCOMPLETE);
        // The error takes the start, the length octet and as many octets as it announces: 5 for a
        // length of 3. The reader is then exactly at the next start.
        EXPECT_EQ(frames[0].octets, length + 2);
        EXPECT_EQ(frames[1].status, FS_COMPLETE);
        EXPECT_EQ(frames[1].exchange, line.Find("TESTFR Act"));
    }
}

TEST(Iec104Test, FrameTestWaitsForTheHeaderAndTheDecoderForTheLength) {
    IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    CProtocol& p = line.p();
    const Bytes apdu = iec::Apdu(iec::IControl(1, 2), Bytes{100, 1, 6, 0, 1, 0, 0, 0, 0, 20});
    CQorBitArray records;
    int direction = 0, element = 0, length = 0;
    CKTExchange* exchange = nullptr;
    AppendChar(p, records, apdu[0]);
    // One octet is not enough to tell the format; the APCI with its control field has to be there.
    EXPECT_EQ(p.CheckFrame(records, &line.exchanges, line.components, direction, exchange, element, length),
              FS_MORE_DATA);
    // Completes the six octets of the APCI, which is what CheckFrame needs to settle on an
    // exchange.
    for (size_t i = 1; i < 6; ++i) AppendChar(p, records, apdu[i]);
    EXPECT_EQ(p.CheckFrame(records, &line.exchanges, line.components, direction, exchange, element, length),
              FS_COMPLETE);
    CKTMessage message;
    DWORD errors = 0;
    // As in the FT 1.2 test, FS_UNKNOWN with a larger length asks for more octets: 2 + 4 + 10 =
    // 16.
    EXPECT_EQ(p.DecodeFrame(records, FALSE, exchange, element, line.components, direction, message, errors, length),
              FS_UNKNOWN);
    EXPECT_EQ(length, static_cast<int>(apdu.size()));
    EXPECT_EQ(message.GetValueCount(), 0u) << "nothing decoded before the APDU is whole";
    // Not 68h: not an APDU.
    CQorBitArray other;
    // A first octet other than 68h is refused at once, without waiting for a whole header.
    AppendChar(p, other, 0x10);
    EXPECT_EQ(p.CheckFrame(other, &line.exchanges, line.components, direction, exchange, element, length), FS_UNKNOWN);
}

TEST(Iec104Test, SeveralApdusInOneStreamAreReadOneByOne) {
    IecLine line(CProtocolAsynchIEC_104::kProtocolId);
    Bytes stream;
    const std::vector<Bytes> apdus = {
        {0x68, 0x04, 0x07, 0x00, 0x00, 0x00},
        iec::Apdu(iec::IControl(0, 0), Bytes{100, 1, 6, 0, 1, 0, 0, 0, 0, 20}),
        iec::Apdu(iec::SControl(1)),
        iec::Apdu(iec::IControl(1, 1), Bytes{1, 2, 3, 0, 1, 0, 1, 0, 0, 1, 2, 0, 0, 0}),
    };
    // The APDUs follow one another without a gap, as TCP may deliver them, so the length octets
    // are the only borders between them.
    for (const Bytes& a : apdus) stream.insert(stream.end(), a.begin(), a.end());
    const auto frames = line.Read(stream);
    ASSERT_EQ(frames.size(), apdus.size());
    for (size_t i = 0; i < apdus.size(); ++i) {
        EXPECT_EQ(frames[i].status, FS_COMPLETE) << i;
        // The status alone would not show an APDU that took octets of its neighbour, so the size
        // of each is compared too.
        EXPECT_EQ(frames[i].octets, static_cast<int>(apdus[i].size())) << i;
    }
}

// A line reads records of one word in place, and an ASDU's fields of
// several octets in one pass; a line that reads record by record must read
// the same frames from the same octets: whole, cut after any octet, with
// any octet damaged or carrying a parity error.
TEST(IecFt12Test, InPlaceReadingAgreesWithTheRecordByRecordReader) {
    // One float at address 2710h = 10000: 00h 00h 80h 3Fh is 1.0, low octet first, followed by a
    // quality of 0.
    const Bytes measured101 = {13, 0x01, 0x03, 0x02, 0x01, 0x10, 0x27, 0x00, 0x00, 0x80, 0x3F, 0x00};
    // Two floats of consecutive addresses (SQ) with their quality; a single
    // point with a CP56Time2a tag.
    const Bytes floats104 = {13, 0x82, 3, 0, 1, 0, 0x10, 0x27, 0, 0, 0, 0x80, 0x3F, 0x00, 0, 0, 0, 0x40, 0x01};
    // Address 100, the single point 01h, then the seven octets of the time tag.
    const Bytes timed104 = {30, 1, 3, 0, 1, 0, 0x64, 0, 0, 0x01, 0x10, 0x27, 0x05, 0x0A, 0x11, 0x0C, 0x1A};
    struct Case {
        int protocolId;
        std::vector<Bytes> frames;
    };
    const std::vector<Case> cases = {
        {CProtocolAsynchIEC_101::kProtocolId,
         {iec::VariableFrame(0x53, 7, 1, Interrogation101()),
          iec::FixedFrame(0x49, 1, 1),
          iec::VariableFrame(0x08, 7, 1, measured101),
          {0xE5}}},
        {CProtocolAsynchIEC_104::kProtocolId,
         {iec::Apdu(iec::IControl(0, 0), Bytes{100, 1, 6, 0, 1, 0, 0, 0, 0, 20}),
          iec::Apdu(iec::IControl(1, 1), floats104),
          iec::Apdu(iec::SControl(2)),
          iec::Apdu(iec::IControl(2, 1), timed104),
          {0x68, 0x04, 0x43, 0x00, 0x00, 0x00}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol " << c.protocolId);
        Bytes stream;
        for (const Bytes& f : c.frames) stream.insert(stream.end(), f.begin(), f.end());
        // Counts the compared frames, so that the end of the test can tell that the comparisons
        // did take place.
        int compared = 0;
        // Reads the same octets on two new lines, one with the shortcuts and one without, and
        // compares the frames. New lines for each call keep the state of one damaged stream out of
        // the next.
        auto agree = [&](const Bytes& octets, const std::vector<DWORD>& flags) {
            IecLine quick(c.protocolId);
            IecLine full(c.protocolId);
            ASSERT_TRUE(quick.loaded && full.loaded);
            full.p().m_walkShortcuts = false;
            // These two checks make sure that the lines really read in different ways. Otherwise
            // the test would compare one reader with itself and pass.
            ASSERT_TRUE(quick.p().ReadsWordRecordsInPlace());
            ASSERT_FALSE(full.p().ReadsWordRecordsInPlace());
            const auto a = full.Read(octets, 0, flags);
            const auto b = quick.Read(octets, 0, flags);
            // A failed ASSERT leaves only this lambda; the loops outside go on with the next
            // stream. It also keeps the loop below from running past the shorter list.
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "frame " << i);
                EXPECT_EQ(a[i].status, b[i].status);
                EXPECT_EQ(a[i].errorFlags, b[i].errorFlags);
                EXPECT_EQ(a[i].octets, b[i].octets);
                EXPECT_EQ(a[i].needed, b[i].needed);
                // The two lines have their own exchange objects, so the pointers differ by nature.
                // The position in each line's list is compared instead.
                EXPECT_EQ(kxfuzz::Position(full, a[i].exchange), kxfuzz::Position(quick, b[i].exchange));
                EXPECT_TRUE(kxfuzz::SameMessage(a[i].message, b[i].message));
                ++compared;
            }
        };
        agree(stream, {});
        // Cuts the stream after each octet but the last, so a frame can stop inside a length, an
        // address, a value or a time tag.
        for (size_t cut = 1; cut < stream.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "cut after " << cut);
            agree(Bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut)), {});
        }
        for (size_t at = 0; at < stream.size(); ++at) {
            SCOPED_TRACE(testing::Message() << "octet " << at);
            Bytes damaged = stream;
            // Inverts the eight bits of one octet. As the loop moves on, start octets, lengths,
            // control fields and checksums are hit in turn.
            damaged[at] ^= 0xFF;
            agree(damaged, {});
            std::vector<DWORD> parity(stream.size(), 0);
            // The octets stay right and one of them carries a parity error from the line, which
            // both readers must report on the same frame.
            parity[at] = CEF_PARITY;
            agree(stream, parity);
        }
        // The whole stream's frames are read complete, each on its own.
        IecLine line(c.protocolId);
        // Agreement would also hold if both readers were wrong in the same way, so the undamaged
        // stream is checked here against the known number of frames and their status.
        const auto frames = line.Read(stream);
        ASSERT_EQ(frames.size(), c.frames.size());
        for (const IecFrame& f : frames) EXPECT_EQ(f.status, FS_COMPLETE);
        // The cuts and damages make about three streams for each octet, so more frames than octets
        // must have been compared. A lower count would mean that the readers gave hardly any
        // frames.
        EXPECT_GT(compared, static_cast<int>(stream.size()));
    }
}

}  // namespace
