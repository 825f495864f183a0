// The HDLC control octet: its text held against tshark's SDLC dissector, its
// match masks by frame type, and the poll/final-driven response tracking.
#include <gtest/gtest.h>

#include "protocols/amtrak/protocol_amtrak.h"
#include "tests/support/check_codes.h"
#include "tests/support/protocol_line.h"
#include "tests/support/receive_fixtures.h"
#include "tests/support/sdlc_tshark.h"

using namespace kxtest;

namespace {

using A = CProtocolAmtrak;

// The octets with their X.25 frame check, low octet first.
Octets Framed(Octets frame) {
    const uint16_t fcs = static_cast<uint16_t>(BitwiseCrc(CrcModel{16, 0x1021, 0xFFFF, true, true, 0xFFFF}, frame));
    frame.push_back(static_cast<BYTE>(fcs));
    frame.push_back(static_cast<BYTE>(fcs >> 8));
    return frame;
}

}  // namespace

// Responses (tshark's SDLC dissector reads every frame as one) of every
// frame type: the sub-fields and names of the control text agree.
TEST(HdlcControl, TextsAgreeWithTshark) {
    if (!FindTshark()) GTEST_SKIP() << "tshark is not installed";
    ProtocolLine line(A::kProtocolId);
    ASSERT_TRUE(line.loaded);
    A& p = *line.As<A>();
    // The U responses named are UA, RIM and FRMR; UI is a command here.
    const std::vector<BYTE> controls = {0x00, 0x10, 0xB4, 0xEE, 0x1E, 0x01, 0x11, 0xF1, 0x09,
                                        0x39, 0x05, 0x63, 0x73, 0x07, 0x17, 0x87, 0x97};
    std::vector<std::vector<unsigned char>> frames;
    for (BYTE c : controls) frames.push_back({0x01, c});
    const auto lines = TsharkSdlcControls(frames);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), controls.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<int>(controls[i]) << " " << (*lines)[i]);
        EXPECT_EQ(std::string(p.ControlText(controls[i], 1).c_str()), TsharkControlText((*lines)[i]));
    }
    // Commands name the U frames as commands.
    EXPECT_EQ(p.ControlText(0x93, 0), "Control [SNRM,P/F:1]");
    EXPECT_EQ(p.ControlText(0x07, 0), "Control [SIM,P/F:0]");
    EXPECT_EQ(p.ControlText(0x13, 0), "Control [UI,P/F:1]");
    EXPECT_EQ(p.ControlText(0xB4, 0), "Control [NS:2,P/F:1,NR:5]");
}

// A decoded frame shows its control octet as the control text.
TEST(HdlcControl, DecodedFrameShowsTheControlText) {
    ProtocolLine line(A::kProtocolId);
    A& p = *line.As<A>();
    CKTMessage m;
    line.Decode(Framed({0x01, 0x73}), m, 1);  // UA with the final bit
    m.SetChannel(1);
    ASSERT_GE(m.GetValueCount(), 2u);
    EXPECT_EQ(p.ReadControlByte(m), 0x73);
    EXPECT_EQ(p.GetAddressByte(m), 0x01);
    CString text;
    p.FormatField(text, m, 1, 0, line.components);
    EXPECT_EQ(text, "Control [UA,P/F:1]");
}

// I frames match on the frame type, S frames on type and function, U frames
// on everything but P/F.
TEST(HdlcControl, ControlOctetsMatchByFrameType) {
    ProtocolLine line(A::kProtocolId);
    struct Case {
        const char* exchange;
        int direction;
        Octets frame;
        bool matches;
    };
    const Case cases[] = {
        {"Analog Scan", 0, {0x01, 0x12, 0x01, 0x00}, true},  // N(S) 1 in place of 0
        {"Analog Scan", 0, {0x01, 0xFE, 0x01, 0x00}, true},
        {"Set Normal Response Mode", 0, {0x01, 0x83}, true},  // SNRM without P
        {"Set Normal Response Mode", 0, {0x01, 0x93}, true},
        {"Receive Ready", 0, {0x01, 0xF1}, true},
        {"Receive Ready", 0, {0x01, 0x15}, false},  // RNR is another function
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.exchange << " " << std::hex << static_cast<int>(c.frame[1]));
        const Octets frame = Framed(c.frame);
        CKTMessage m;
        const Received r = line.Decode(frame, m, c.direction);
        if (c.matches) {
            EXPECT_EQ(r.exchange, line.Find(c.exchange));
            EXPECT_EQ(r.errorFlags, 0u);
        } else {
            EXPECT_NE(r.exchange, line.Find(c.exchange));
        }
    }
}

// A request without P/F starts no response time-out; a response without
// the final bit keeps the request waiting.
TEST(HdlcControl, PollAndFinalDriveTheResponseTimeout) {
    ProtocolLine line(A::kProtocolId);
    A& p = *line.As<A>();
    CKTExchange* scan = line.Find("Analog Scan");
    ASSERT_NE(scan, nullptr);
    auto track = [&](int direction, BYTE control, CKTExchange* exchange) {
        CKTMessage m;
        const Octets request{0x01, control, 0x01, 0x00};
        const Octets response{0x01, control, 0x00, 0x00, 0x01, 0x00, 0x11, 0x04, 0x00, 0, 1, 0, 2, 0, 3, 0, 4};
        const Received r = line.Decode(Framed(direction == 0 ? request : response), m, direction);
        EXPECT_EQ(r.exchange, exchange);
        m.SetChannel(direction);
        MessageList notices;
        ValueList timeouts;
        TimeoutEventList events;
        return p.TrackExchange(m, exchange, 0, notices, timeouts, events, {});
    };
    EXPECT_EQ(track(0, 0x00, scan), PendingRequest::Idle);     // no poll bit
    EXPECT_EQ(track(0, 0x10, scan), PendingRequest::Waiting);  // polled
    EXPECT_EQ(track(1, 0x00, scan), PendingRequest::Waiting);  // not the final frame yet
    EXPECT_EQ(track(1, 0x10, scan), PendingRequest::Idle);     // the final frame
}
