// Damage on the bit-stream word protocols' lines is shown, never hidden: a
// word that breaks off ends its frame as a framing error, a damaged first
// word is read and shown with its check error rather than passed over for a
// later word, and no single turned bit of a good frame shows another frame
// as good.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/keys.h"
#include "protocols/conitel/protocol_conitel.h"
#include "protocols/getac/protocol_getac.h"
#include "protocols/getac/protocol_getac_lp.h"
#include "protocols/redac/protocol_redac.h"
#include "protocols/redac/protocol_rockwell.h"
#include "protocols/vancomm/protocol_vancomm.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/bit_stream_line.h"

using namespace kxtest;

namespace {

// Idle bits in front of the bits sent.
constexpr size_t kLead = 16;

// One direction of an exchange as the protocol sends it, between idle bits.
BitStreamLine Sent(ProtocolLine& line, CKTExchange& e, int direction, const ValueList& answering) {
    const int idle = IdleBitOf(line.p(), direction);
    BitStreamLine bits;
    bits.Bits(idle, static_cast<int>(kLead));
    bits.Transmitted(TransmittedBits(line, e, direction, answering));
    bits.Bits(idle, 64);
    return bits;
}

// The raw text of a frame's character, as the Raw view shows it.
CString RawText(ProtocolLine& line, const CKTMessage& m, int span) {
    CString text;
    line.p().FormatRawCharacter(text, m, span);
    return text;
}

int SpanFlags(const CKTMessage& m, UINT span) {
    int low = 0, high = 0, flags = 0;
    return m.GetSpan(span, low, high, flags) ? flags : -1;
}

// The frames shown as good, by exchange name and where each ends; empty
// when there is none.
std::string GoodFrames(const std::vector<CutFrame>& frames) {
    std::string out;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].Good())
            out += "frame " + std::to_string(i) + " " + frames[i].exchange->GetName().c_str() + " ending at " +
                   std::to_string(frames[i].end) + "; ";
    return out;
}

}  // namespace

// A word that breaks off in the middle of a frame (a bad stop or start bit
// of the octet form, a mark bit where the next word should start, the LP
// form's start bit missing) ends the frame there: the frame is in error with
// the framing flag, the broken word is its last character and shows as
// "Frame", and nothing after it is read into the frame.
TEST(BitStreamDamage, AWordThatBreaksOffEndsItsFrameAsAFramingError) {
    struct Case {
        const char* name;
        int id;
        const char* exchange;
        int direction;
        size_t at;    // the sent bit the fault is at
        bool insert;  // a mark bit put in before it, else the bit turned
        UINT words;   // characters of the frame, the broken one the last
        const char* rawPrefix;
    };
    const Case cases[] = {
        {"octet form, bad stop bit in response word 2", CProtocolGetacByte::kProtocolId, "Analog Scan", 1, 40 + 9,
         false, 2, "Frame["},
        {"octet form, bad stop bit in the request's only word", CProtocolGetacByte::kProtocolId, "Analog Scan", 0, 9,
         false, 1, "Frame["},
        {"octet form, bad start bit in response word 3", CProtocolGetacByte::kProtocolId, "Digital Scan", 1, 80 + 10,
         false, 3, "Frame["},
        {"bit form, a mark bit after the first word", CProtocolGetac::kProtocolId, "Analog Scan", 1, 32, true, 2,
         "Frame["},
        {"Conitel 2020, a mark bit after the first word", CProtocolConitel::kProtocolId, "Analog Scan", 1, 32, true, 2,
         "Frame "},
        {"LP, a 0 where word 2 starts", CProtocolGetacLP::kProtocolId, "Digital Scan", 1, 32, false, 2, "Frame: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolLine line(c.id);
        ASSERT_TRUE(line.loaded);
        CKTExchange& e = *line.Find(c.exchange);
        const ValueList answering = c.direction == 1 ? e.GetValues() : ValueList{};
        const BitStreamLine good = Sent(line, e, c.direction, answering);
        BitStreamLine bits;
        if (c.insert) {
            bits = good.Head(kLead + c.at);
            bits.Bits(1, 1);
            bits.Append(good.From(kLead + c.at));
        } else {
            bits = good;
            bits.Flip(kLead + c.at);
        }
        const std::vector<CutFrame> frames = CutAllFrames(line, bits, c.direction, answering);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(GoodFrames(frames), "");
        const CutFrame& f = frames[0];
        EXPECT_EQ(f.decode, FS_ERROR);
        EXPECT_TRUE(f.errorFlags & CEF_FRAMING) << f.errorFlags;
        ASSERT_EQ(f.message.GetSpanCount(), c.words);
        EXPECT_TRUE(SpanFlags(f.message, c.words - 1) & CEF_FRAMING);
        EXPECT_EQ(RawText(line, f.message, static_cast<int>(c.words) - 1).Left(static_cast<int>(strlen(c.rawPrefix))),
                  c.rawPrefix);
        for (UINT s = 0; s + 1 < c.words; ++s) EXPECT_EQ(SpanFlags(f.message, s), 0) << s;
    }
}

// Where the sync or start bit comes at once, the word there is read: a
// damaged first word is shown with its check error ("BCH Error", "BCH",
// "Parity Error", "LPC Error"), never passed over for a later word of the
// frame that would show as a good frame of another exchange.
TEST(BitStreamDamage, ADamagedFirstWordShowsItsCheckError) {
    struct Case {
        const char* name;
        int id;
        const char* exchange;
        int direction;
        size_t bit;  // the bit turned, from the frame's first bit
        DWORD flag;
        const char* rawPrefix;
    };
    const Case cases[] = {
        {"Redac 70H request, a bit of word 1", CProtocolRedac70H::kProtocolId, "Analog Scan", 0, 12, 0x1,
         "BCH Error ("},
        {"Redac 70H response, a bit of word 1", CProtocolRedac70H::kProtocolId, "Analog Scan", 1, 20, 0x1,
         "BCH Error ("},
        {"Redac 70/DE request, a bit of word 1", CProtocolRedac70DE::kProtocolId, "Analog Scan", 0, 7, 0x1,
         "BCH Error ("},
        {"Rockwell 5020 response, a check bit", CProtocolRockwell_5020::kProtocolId, "Analog Scan", 1, 30, 0x1,
         "BCH Error ("},
        {"Rockwell 5010 Status Scan request, a check bit", CProtocolRockwell_10::kProtocolId, "Status Scan", 0, 30, 0x1,
         "BCH ("},
        {"Rockwell 5010 Status Scan response, a check bit", CProtocolRockwell_10::kProtocolId, "Status Scan", 1, 27,
         0x1, "BCH ("},
        {"Rockwell 5012 request, a data bit", CProtocolRockwell_12::kProtocolId, "Analog Scan", 0, 9, 0x1, "BCH ("},
        {"LP request, a data bit", CProtocolGetacLP::kProtocolId, "Digital Scan", 0, 3, 0x1,
         "LPC Error: Parity Error: "},
        {"LP response, a parity bit", CProtocolGetacLP::kProtocolId, "Digital Scan", 1, 6, 0x1, "Parity Error: "},
        {"GETAC bit form request, a check bit", CProtocolGetac::kProtocolId, "Digital Scan", 0, 15, 0x1, "BCH Error["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolLine line(c.id);
        ASSERT_TRUE(line.loaded);
        CKTExchange* e = line.Find(c.exchange);
        ASSERT_NE(e, nullptr);
        const ValueList answering = c.direction == 1 ? e->GetValues() : ValueList{};
        BitStreamLine bits = Sent(line, *e, c.direction, answering);
        bits.Flip(kLead + c.bit);
        const std::vector<CutFrame> frames = CutAllFrames(line, bits, c.direction, answering);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(GoodFrames(frames), "");
        const CutFrame& f = frames[0];
        EXPECT_EQ(f.decode, FS_ERROR);
        EXPECT_TRUE(f.errorFlags & c.flag) << f.errorFlags;
        ASSERT_GT(f.message.GetSpanCount(), 0u);
        EXPECT_TRUE(SpanFlags(f.message, 0) & static_cast<int>(c.flag));
        EXPECT_EQ(RawText(line, f.message, 0).Left(static_cast<int>(strlen(c.rawPrefix))), c.rawPrefix);
    }
}

// A frame cut short is a framing error, never the good frame of a shorter
// exchange: a Rockwell 5010 Control request of its first word alone, and
// one whose second word has lost its sync bit.
TEST(BitStreamDamage, AFrameCutShortIsInError) {
    ProtocolLine line(CProtocolRockwell_10::kProtocolId);
    ASSERT_TRUE(line.loaded);
    CKTExchange& e = *line.Find("Control");
    const BitStreamLine sent = Sent(line, e, 0, {});
    BitStreamLine firstWord = sent.Head(kLead + 32);
    firstWord.Bits(0, 96);
    BitStreamLine noSync = sent;
    noSync.Flip(kLead + 32);
    for (const BitStreamLine* bits : {&firstWord, &noSync}) {
        const std::vector<CutFrame> frames = CutAllFrames(line, *bits, 0);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(GoodFrames(frames), "");
        EXPECT_EQ(frames[0].decode, FS_ERROR);
        EXPECT_NE(frames[0].errorFlags & (CEF_FRAMING | CEF_INCOMPLETE), 0u) << frames[0].errorFlags;
    }
}

// Every single turned bit of every template's request and response, in
// each bit-stream word family: caught as an error, or the very frame sent
// (a bit no check covers); never a good frame of another exchange or with
// other values.
TEST(BitStreamDamage, EverySingleBitFlipIsCaughtOrChangesNothing) {
    const int ids[] = {
        CProtocolGetac::kProtocolId,         CProtocolGetacByte::kProtocolId,   CProtocolGetacLP::kProtocolId,
        CProtocolConitel::kProtocolId,       CProtocolConitel2000::kProtocolId, CProtocolConitel2100H::kProtocolId,
        CProtocolRedac70H::kProtocolId,      CProtocolRedac70DE::kProtocolId,   CProtocolRedacSouth::kProtocolId,
        CProtocolRockwell_5020::kProtocolId, CProtocolRockwell_10::kProtocolId, CProtocolRockwell_11::kProtocolId,
        CProtocolRockwell_12::kProtocolId,   CProtocolVanComm::kProtocolId,
    };
    for (int id : ids) {
        ProtocolLine line(id);
        ASSERT_TRUE(line.loaded) << id;
        for (CKTExchange* e : line.exchanges)
            for (int direction : {0, 1}) {
                SCOPED_TRACE(testing::Message() << id << " " << e->GetName().c_str() << " " << direction);
                const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
                if (TransmittedBits(line, *e, direction, answering).GetBitLength() == 0) continue;
                // Rockwell 5020 responses differ only in what their request
                // asked: they are matched against the exchange polled.
                const ExchangeList all = line.exchanges;
                if (id == CProtocolRockwell_5020::kProtocolId && direction == 1) line.exchanges = {e};
                const std::vector<std::string> faults = SingleBitFlipFaults(line, *e, direction, answering);
                line.exchanges = all;
                EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
            }
    }
}

// What the master's line monitor shows of replies whose first word the RTU
// damages (a forced check error): each reply named after its exchange, in
// error, its first character with the check error caption.
TEST(BitStreamDamage, TheLineMonitorShowsDamagedRepliesInError) {
    struct Case {
        int id;
        const char* exchange;
        const char* rawPrefix;
    };
    const Case cases[] = {
        {CProtocolGetac::kProtocolId, "Analog Scan", "BCH Error["},
        {CProtocolRedac70H::kProtocolId, "Analog Scan", "BCH Error ("},
        {CProtocolRockwell_10::kProtocolId, "Analog Scan", "BCH ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        AdapterRig rig(c.id);
        ASSERT_TRUE(rig.Ok());
        rig.rtu.settings.SetInt(CString(keys::force_error), 1);
        rig.rtu.Reconfigure();
        ASSERT_NE(rig.Poll(c.exchange, {{0, 1}}, 300), nullptr);
        ASSERT_TRUE(rig.Start()) << rig.StartError().c_str();
        std::vector<CKTMessage> replies = rig.Replies(c.exchange, 2);
        rig.Stop();
        ASSERT_GE(replies.size(), 2u);
        for (const CKTMessage& m : rig.owner.Of(MK_FRAME)) {
            if (m.GetChannel() != 1) continue;
            EXPECT_EQ(m.GetText(), c.exchange);
            EXPECT_TRUE(m.GetErrorFlags() & MEF_PARITY) << m.GetErrorFlags();
            ASSERT_GT(m.GetSpanCount(), 0u);
            EXPECT_EQ(RawText(rig.master, m, 0).Left(static_cast<int>(strlen(c.rawPrefix))), c.rawPrefix);
        }
    }
}

// A burst of noise on the RTU's side of the line while the master waits for
// an answer, and no RTU: the master's port frames the noise as damaged
// frames no exchange names, and once the line is quiet again the master goes
// on polling on its period.
TEST(BitStreamDamage, AMasterGoesOnPollingAfterABurstOfLineNoise) {
    for (int id : {CProtocolRedac70H::kProtocolId, CProtocolGetac::kProtocolId}) {
        SCOPED_TRACE(id);
        AdapterRig rig(id);
        ASSERT_TRUE(rig.Ok());
        ASSERT_NE(rig.Poll("Analog Scan", {{0, 1}}, 300), nullptr);
        ASSERT_TRUE(rig.Start(false)) << rig.StartError().c_str();
        // Requests as the master's own port saw them go out.
        auto requests = [&] {
            size_t n = 0;
            for (const CKTMessage& m : rig.owner.Of(MK_FRAME))
                if (m.GetChannel() == 0 && m.GetText() == "Analog Scan") ++n;
            return n;
        };
        for (int wait = 0; wait < 200 && requests() == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(requests(), 1u);
        unsigned seed = 12345;
        for (int burst = 0; burst < 20; ++burst) {
            std::vector<bool> bits(120);
            for (size_t i = 0; i < bits.size(); ++i) {
                seed = seed * 1103515245u + 12345u;
                bits[i] = (seed >> 16) & 1;
            }
            rig.adapter.unit->SendBits(CQorEmulatedAdapter::kPortA, rig.adapter.unit->Now(), 9600, bits);
            std::this_thread::sleep_for(std::chrono::milliseconds(70));
        }
        size_t noiseFrames = 0;
        for (const CKTMessage& m : rig.owner.Of(MK_FRAME))
            if (m.GetErrorFlags() != 0) ++noiseFrames;
        const size_t afterNoise = requests();
        for (int wait = 0; wait < 600 && requests() < afterNoise + 4; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rig.Stop();
        EXPECT_GT(noiseFrames, 0u);
        EXPECT_GE(requests(), afterNoise + 4) << rig.Transcript();
    }
}
