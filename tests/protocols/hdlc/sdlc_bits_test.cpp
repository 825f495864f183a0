// The SDLC receiver and transmitter on the raw line bit stream: flags at any
// bit offset, inserted zeros, NRZI, aborts, frames that share a flag, noise;
// and the X.25 frame check. Run on Amtrak, the registered protocol built on
// the base.
#include <gtest/gtest.h>

#include "protocols/amtrak/protocol_amtrak.h"
#include "tests/support/bit_stream_line.h"
#include "tests/support/check_codes.h"

using namespace kxtest;

namespace {

using A = CProtocolAmtrak;

uint16_t X25Fcs(const Octets& octets) {
    return static_cast<uint16_t>(BitwiseCrc(CrcModel{16, 0x1021, 0xFFFF, true, true, 0xFFFF}, octets));
}

// A frame's octets with their frame check, low octet first.
Octets WithFcs(Octets body) {
    const uint16_t fcs = X25Fcs(body);
    body.push_back(static_cast<BYTE>(fcs & 0xFF));
    body.push_back(static_cast<BYTE>(fcs >> 8));
    return body;
}

// Line bits of a frame's octets with zeros inserted after five ones.
void Stuffed(BitStreamLine& line, const Octets& octets, int* ones = nullptr) {
    int run = 0;
    for (BYTE b : octets)
        for (int i = 0; i < 8; ++i) {
            const int bit = (b >> i) & 1;
            line.Lsb(static_cast<ULONGLONG>(bit), 1);
            run = bit ? run + 1 : 0;
            if (run == 5) {
                line.Lsb(0, 1);
                run = 0;
            }
        }
    if (ones) *ones = run;
}

void Flag(BitStreamLine& line) { line.Lsb(A::kFlag, 8); }

// Every frame the receiver cuts from the stream, as the raw port cuts them:
// each closing flag or abort ends one, and the receiver goes on behind it.
struct Cut {
    Octets octets;
    DWORD errorFlags = 0;
    bool complete = false;
};

std::vector<Cut> CutFrames(A& p, FrameState& frame, int direction) {
    std::vector<Cut> out;
    p.ResetChannel(direction);
    UINT cursor = 0;
    const UINT end = FrameState::RawToDataBit(static_cast<UINT>(frame.GetBitLength()) / 24 * 24);
    Cut current;
    for (int guard = 0; guard < 10000 && cursor < end; ++guard) {
        ULONGLONG raw = 0, data = 0;
        DWORD flags = 0, state = 0;
        const FrameStatus s = p.ExtractCharacter(frame, cursor, direction, raw, data, flags, state, FALSE);
        if (s == FS_UNKNOWN) break;
        if (s == FS_COMPLETE) {
            current.octets.push_back(static_cast<BYTE>(data));
            current.errorFlags |= flags;
            continue;
        }
        current.complete = true;
        out.push_back(current);
        current = Cut{};
        p.ResetChannel(direction);
    }
    if (!current.octets.empty()) out.push_back(current);
    return out;
}

}  // namespace

// The frame check is the X.25 FCS.
TEST(Sdlc, FrameCheckIsTheX25Fcs) {
    ProtocolLine line(A::kProtocolId);
    ASSERT_TRUE(line.loaded);
    const Octets digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_EQ(X25Fcs(digits), 0x906E);
    WordList words(digits.begin(), digits.end());
    DWORD value = 0;
    ASSERT_TRUE(line.p().ComputeCheckCode(words, 0, 0, value));
    EXPECT_EQ(value, 0x906Eu);
    for (CKTExchange* e : line.exchanges) {
        SCOPED_TRACE(e->GetName().c_str());
        const Octets sent = line.Encode(*e, 0);
        ASSERT_GE(sent.size(), 4u);
        // On the line low octet first.
        const Octets body(sent.begin(), sent.end() - 2);
        EXPECT_EQ(sent, WithFcs(body));
    }
}

// Raw line bits through the receiver: each case holds the frames that must
// come out of it, whole and in order.
TEST(Sdlc, ReceiverCutsFramesFromTheBitStream) {
    ProtocolLine line(A::kProtocolId);
    A& p = *line.As<A>();
    const Octets first = WithFcs({0x01, 0x93});
    const Octets second = WithFcs({0x01, 0x10, 0x01, 0x00});
    const Octets ones = WithFcs({0x01, 0xFF, 0x7E, 0x3F, 0xFC});  // data that needs stuffing
    struct Case {
        const char* name;
        std::function<void(BitStreamLine&)> build;
        std::vector<Octets> frames;  // whole frames expected, in order
    };
    const std::vector<Case> cases = {
        {"idle, flag, frame, flag",
         [&](BitStreamLine& l) {
             l.Ones(20);
             Flag(l);
             Stuffed(l, first);
             Flag(l);
             l.Ones(16);
         },
         {first}},
        {"stuffed ones in the data",
         [&](BitStreamLine& l) {
             Flag(l);
             Stuffed(l, ones);
             Flag(l);
             l.Ones(9);
         },
         {ones}},
        {"a flag off octet boundaries, repeated flags before it",
         [&](BitStreamLine& l) {
             l.Ones(13);
             Flag(l);
             Flag(l);
             Flag(l);
             Stuffed(l, second);
             Flag(l);
             l.Ones(3);
         },
         {second}},
        {"back-to-back frames sharing a flag",
         [&](BitStreamLine& l) {
             l.Ones(5);
             Flag(l);
             Stuffed(l, first);
             Flag(l);
             Stuffed(l, second);
             Flag(l);
             l.Ones(12);
         },
         {first, second}},
        {"an abort, then the next frame",
         [&](BitStreamLine& l) {
             Flag(l);
             Stuffed(l, {0x01, 0x10, 0x55});
             l.Ones(9);
             Flag(l);
             Stuffed(l, second);
             Flag(l);
         },
         {second}},
        {"noise before the frame",
         [&](BitStreamLine& l) {
             l.Lsb(0x2D, 8);
             l.Lsb(0x0, 3);
             l.Lsb(0x7, 3);
             l.Ones(10);
             Flag(l);
             Stuffed(l, first);
             Flag(l);
         },
         {first}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitStreamLine l;
        c.build(l);
        FrameState frame = l.Received();
        const std::vector<Cut> cut = CutFrames(p, frame, 1);
        std::vector<Octets> good;
        for (const Cut& f : cut)
            if (f.complete && f.errorFlags == 0) good.push_back(f.octets);
        EXPECT_EQ(good, c.frames);
    }
}

// An abort inside a frame marks its last character "Abort" and ends it; a
// frame that is not whole octets ends with a broken character.
TEST(Sdlc, AbortAndStrayBitsAreErrors) {
    ProtocolLine line(A::kProtocolId);
    A& p = *line.As<A>();
    {
        BitStreamLine l;
        Flag(l);
        Stuffed(l, {0x01, 0x10, 0x55});
        l.Ones(10);
        FrameState frame = l.Received();
        const std::vector<Cut> cut = CutFrames(p, frame, 0);
        ASSERT_EQ(cut.size(), 1u);
        EXPECT_TRUE(cut[0].complete);
        EXPECT_EQ(cut[0].errorFlags, static_cast<DWORD>(CEF_FRAMING));
        EXPECT_EQ(Octets(cut[0].octets.begin(), cut[0].octets.begin() + 3), (Octets{0x01, 0x10, 0x55}));
    }
    {
        BitStreamLine l;
        Flag(l);
        Stuffed(l, {0x01, 0x10});
        l.Lsb(0x2, 3);  // three stray bits before the closing flag
        Flag(l);
        l.Ones(8);
        FrameState frame = l.Received();
        const std::vector<Cut> cut = CutFrames(p, frame, 0);
        ASSERT_EQ(cut.size(), 1u);
        EXPECT_TRUE(cut[0].complete);
        EXPECT_EQ(cut[0].errorFlags, static_cast<DWORD>(CEF_FRAMING));
    }
    // The character of an abort is shown as "Abort".
    CKTMessage message;
    message.AddSpan(0x55, 0, CEF_FRAMING, -1, -1, FALSE);
    CString text;
    p.FormatRawCharacter(text, message, 0);
    EXPECT_NE(text.Find("Abort"), -1) << text.c_str();
}

// A hunting receiver takes a long idle run in one call.
TEST(Sdlc, IdleLineGoesByInOneCall) {
    ProtocolLine line(A::kProtocolId);
    A& p = *line.As<A>();
    BitStreamLine l;
    l.Ones(4000);
    FrameState frame = l.Received();
    p.ResetChannel(0);
    UINT cursor = 0;
    ULONGLONG raw = 0, data = 0;
    DWORD flags = 0, state = 0;
    EXPECT_EQ(p.ExtractCharacter(frame, cursor, 0, raw, data, flags, state, FALSE), FS_UNKNOWN);
    EXPECT_EQ(cursor, 4000u);
    EXPECT_EQ(p.ReceiveState(0).hunting, 1);
}

// Every template goes out framed (flags, inserted zeros, NRZI when set) and
// reads back as itself.
TEST(Sdlc, EveryTemplateWritesAndReadsBack) {
    for (bool nrzi : {false, true}) {
        ProtocolLine line(A::kProtocolId);
        if (nrzi) {
            line.defaults.SetInt(CString("flags"), 0x2C0300 | PF_NRZI);
            line.Reconfigure();
        }
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                SCOPED_TRACE(testing::Message() << nrzi << " " << e->GetName().c_str() << " " << direction);
                const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
                CQorBitArray sent = TransmittedBits(line, *e, direction, answering);
                ASSERT_GT(sent.GetBitLength(), 0);
                line.p().WriteFillBits(sent, direction, 8, 16);
                BitStreamLine bits;
                bits.Ones(11);
                bits.Transmitted(sent);
                bits.Ones(24);
                FrameState frame = bits.Received();
                CKTMessage message;
                line.p().ResetChannel(direction);
                const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, direction, answering);
                EXPECT_EQ(d.status, FS_COMPLETE);
                EXPECT_EQ(d.errorFlags, 0u);
                EXPECT_EQ(d.exchange, e);
            }
        }
    }
}

// An octet FFh is sent as five ones, a 0, three ones.
TEST(Sdlc, OnesAreStuffedOnTheLine) {
    ProtocolLine line(A::kProtocolId);
    CKTExchange* rr = line.Find("Receive Ready");
    ASSERT_NE(rr, nullptr);
    rr->SetValueAt(0, 0xFF);
    rr->SetChanged(TRUE);
    CQorBitArray sent = TransmittedBits(line, *rr, 0);
    BitStreamLine bits;
    bits.Transmitted(sent);
    FrameState frame = bits.Received();
    UINT at = 0;
    std::string first;
    WORD stamp = 0;
    for (int i = 0; i < 9; ++i) first += frame.ReadBitsLsbFirst(&at, 1, &stamp) ? '1' : '0';
    EXPECT_EQ(first, "111110111");
}
