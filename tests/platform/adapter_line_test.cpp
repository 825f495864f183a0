#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/adapter_line.h"
#include "support/adapter_samples.h"

namespace {

constexpr LONGLONG kMs = 1000000;

std::vector<AdapterLineOutput> Receive(AdapterReceiver& rx, const AdapterLine& line, LONGLONG until) {
    std::vector<AdapterLineOutput> out;
    rx.Advance(line, until, out);
    return out;
}

std::vector<BYTE> Values(const std::vector<AdapterLineOutput>& out) {
    std::vector<BYTE> v;
    for (const auto& o : out) v.push_back(o.value);
    return v;
}

TEST(AdapterAsyncReceiver, EveryByteComesBackInEveryFormatAtItsReportTime) {
    const AdapterCharFormat formats[] = {
        {9600, 8, 0, 1}, {1200, 7, 2, 1}, {19200, 8, 1, 2}, {300, 5, 0, 1}, {115200, 8, 3, 1}, {4800, 6, 4, 2},
    };
    for (const auto& f : formats) {
        AdapterLine line;
        std::vector<BYTE> sent;
        std::vector<LONGLONG> reports;
        LONGLONG t = 3 * kMs;
        for (int v = 0; v < 256; ++v) {
            const BYTE b = static_cast<BYTE>(v & ((1 << f.dataBits) - 1));
            sent.push_back(b);
            reports.push_back(AdapterSendChar(line, t, f, b));
            t = AdapterCharEndNs(t, f) + (v % 3) * 1000;  // now and then a little idle between
        }
        AdapterAsyncReceiver rx(f, 0);
        // In two steps: a character not yet complete at the first is taken at the second.
        auto out = Receive(rx, line, reports[100] - 1);
        auto rest = Receive(rx, line, t);
        out.insert(out.end(), rest.begin(), rest.end());
        ASSERT_EQ(Values(out), sent) << f.baud << " " << f.dataBits;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].ns, reports[i]);
            EXPECT_EQ(out[i].fault, AdapterCharFault::None);
        }
    }
}

TEST(AdapterAsyncReceiver, ParityFramingAndBreakAreReportedAndTheNextCharacterIsClean) {
    const AdapterCharFormat f{9600, 8, 2, 1};
    struct Case {
        AdapterCharFault fault;
        BYTE value;
    } cases[] = {{AdapterCharFault::Parity, 0x41}, {AdapterCharFault::Framing, 0x42}, {AdapterCharFault::Break, 0x00}};
    for (const auto& c : cases) {
        AdapterLine line;
        LONGLONG t = kMs;
        AdapterSendChar(line, t, f, c.value, c.fault);
        t = AdapterCharEndNs(t, f) + kMs;
        AdapterSendChar(line, t, f, 0x55);
        AdapterAsyncReceiver rx(f, 0);
        const auto out = Receive(rx, line, t + 10 * kMs);
        ASSERT_EQ(out.size(), 2u) << static_cast<int>(c.fault);
        EXPECT_EQ(out[0].value, c.value);
        EXPECT_EQ(out[0].fault, c.fault == AdapterCharFault::Break ? AdapterCharFault::Framing : c.fault);
        EXPECT_EQ(out[1].value, 0x55);
        EXPECT_EQ(out[1].fault, AdapterCharFault::None);
    }
}

TEST(AdapterAsyncReceiver, AGlitchShorterThanHalfABitIsNoStartBit) {
    const AdapterCharFormat f{9600, 8, 0, 1};
    AdapterLine line;
    line.AddSpace(kMs, kMs + 20000);  // 20 us of space, a bit is 104 us
    const LONGLONG t = 3 * kMs;
    AdapterSendChar(line, t, f, 0x33);
    AdapterAsyncReceiver rx(f, 0);
    EXPECT_EQ(Values(Receive(rx, line, 10 * kMs)), std::vector<BYTE>{0x33});
}

// Pins the order of the samples in a raw byte: the most significant bit is
// the earliest sample; a byte is stamped one sample period after its last
// sample. At 10000 bit/s a sample period is one adapter unit (0.1 ms).
TEST(AdapterRawSampler, MostSignificantBitIsTheEarliestSample) {
    const AdapterCharFormat f{10000, 8, 0, 1};
    AdapterLine line;
    // The start bit is centred on sample 80 (8.0 ms), data bit 0 on sample 81...
    AdapterSendChar(line, 7950000, f, 0x41);
    AdapterRawSampler rx(10000, 2, 0);
    const auto out = Receive(rx, line, 20 * kMs);
    struct Expect {
        BYTE samples;
        LONGLONG ns;
    } expected[] = {
        {0x41, 8800000},   // samples 80-87: start 0, bits 0-6 = 1 0 0 0 0 0 1
        {0x7F, 9600000},   // samples 88-95: bit 7 = 0, stop and idle
        {0xFF, 10400000},  // two idle bytes, then nothing
        {0xFF, 11200000},
    };
    ASSERT_EQ(out.size(), std::size(expected));
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].value, expected[i].samples) << i;
        EXPECT_EQ(out[i].ns, expected[i].ns) << i;
    }
    // With the stamp t of a byte and period P, bit (7 - k) is the sample at t - (8 - k) P.
    for (int k = 0; k < 8; ++k) {
        const bool bit = (out[0].value >> (7 - k)) & 1;
        EXPECT_EQ(bit, line.IsMark(out[0].ns - (8 - k) * 100000)) << k;
    }
}

std::vector<BYTE> DecodeSamples(const std::vector<AdapterLineOutput>& out, DWORD baud) {
    std::vector<kxtest::SampleByte> bytes;
    for (const auto& o : out) bytes.push_back({o.ns, o.value});
    return kxtest::DecodeSamples8N1(bytes, baud);
}

TEST(AdapterRawSampler, CharactersComeBackFromTheSamplesAcrossQuietGaps) {
    for (DWORD baud : {1200u, 9600u, 19200u, 38400u}) {
        const AdapterCharFormat f{baud, 8, 0, 1};
        AdapterLine line;
        std::vector<BYTE> sent;
        LONGLONG t = 1234567;
        for (int i = 0; i < 40; ++i) {
            const BYTE b = static_cast<BYTE>(i * 37 + 0x80);
            sent.push_back(b);
            AdapterSendChar(line, t, f, b);
            t = AdapterCharEndNs(t, f);
            if (i % 10 == 9) t += 50 * kMs;  // quiet: no bytes sent then
        }
        AdapterRawSampler rx(baud, 2, 0);
        const auto out = Receive(rx, line, t + 100 * kMs);
        EXPECT_EQ(DecodeSamples(out, baud), sent) << baud;
        // Quiet stretches send nothing: far fewer bytes than the time holds.
        EXPECT_LT(out.size(), 40u * 2 + 4 * 3);
    }
}

TEST(AdapterRawSampler, AQuietDayCostsNothing) {
    AdapterLine line;
    const LONGLONG day = 86400LL * 1000 * kMs;
    AdapterSendChar(line, day, AdapterCharFormat{19200, 8, 0, 1}, 0x00);
    AdapterRawSampler rx(19200, 2, 0);
    const auto out = Receive(rx, line, day + 10 * kMs);
    ASSERT_FALSE(out.empty());
    EXPECT_GE(out.front().ns, day);
    EXPECT_LE(out.size(), 4u);
}

TEST(AdapterHdlc, FrameCheckOfTheStandardCheckString) {
    const char* check = "123456789";
    EXPECT_EQ(AdapterHdlcFcs(reinterpret_cast<const BYTE*>(check), std::strlen(check)), 0x906E);
}

TEST(AdapterHdlcReceiver, FramesWithStuffingComeBackWithTheirCheckInNrzAndNrzi) {
    const std::vector<std::vector<BYTE>> frames = {
        {0x03, 0x3F},
        {0x03, 0x3E},
        {0xFF, 0xFF, 0x7E, 0x7E, 0x1F, 0xF8},
        {0xC1, 0x00, 0x00, 0x10, 0x7C, 0xFE},
        // Zeros longer than 64 bit times without NRZI: one long space.
        {0x01, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7E},
    };
    for (bool nrzi : {false, true}) {
        // Back to back on one line, and each alone followed by an idle line.
        std::vector<std::vector<std::vector<BYTE>>> runs = {frames};
        for (const auto& f : frames) runs.push_back({f});
        for (const auto& run : runs) {
            AdapterLine line;
            LONGLONG t = kMs;
            for (const auto& f : run) t = AdapterSendHdlcFrame(line, t, 9600, f.data(), f.size(), nrzi) + 3 * kMs;
            AdapterHdlcReceiver rx(9600, nrzi, 0);
            const auto out = Receive(rx, line, t);
            std::vector<std::vector<BYTE>> got(1);
            for (const auto& o : out) {
                got.back().push_back(o.value);
                if (o.frameEnd) got.emplace_back();
            }
            got.pop_back();
            ASSERT_EQ(got.size(), run.size()) << (nrzi ? "nrzi" : "nrz") << " first byte " << int(run[0][0]);
            for (size_t i = 0; i < run.size(); ++i) {
                auto expected = run[i];
                const WORD fcs = AdapterHdlcFcs(run[i].data(), run[i].size());
                expected.push_back(LOBYTE(fcs));
                expected.push_back(HIBYTE(fcs));
                EXPECT_EQ(got[i], expected) << i;
            }
        }
    }
}

TEST(AdapterHdlcReceiver, AbortedAndTooShortFramesAreDropped) {
    AdapterLine line;
    const DWORD baud = 9600;
    const BYTE one[] = {0x42};
    // A frame of one byte and no check: too short.
    LONGLONG t = AdapterSendHdlcFrame(line, kMs, baud, one, 1, false, false) + 2 * kMs;
    // An aborted frame: flag, two bytes, then seven ones and idle.
    {
        AdapterLineWriter w(line, t, baud);
        for (int i = 0; i < 8; ++i) w.Put(i != 0 && i != 7);
        w.PutLsbFirst(0x55);
        w.PutLsbFirst(0x0A);
        for (int i = 0; i < 9; ++i) w.Put(true);
        t = w.Now() + 2 * kMs;
    }
    const BYTE good[] = {0x10, 0x20};
    t = AdapterSendHdlcFrame(line, t, baud, good, 2, false) + 2 * kMs;
    AdapterHdlcReceiver rx(baud, false, 0);
    const auto out = Receive(rx, line, t);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].value, 0x10);
    EXPECT_TRUE(out[3].frameEnd);
}

TEST(AdapterLine, SpacesMergeInAnyOrder) {
    AdapterLine line;
    line.AddSpace(100, 200);
    line.AddSpace(300, 400);
    line.AddSpace(150, 320);  // joins both
    line.AddSpace(50, 60);
    ASSERT_EQ(line.SpaceCount(), 2u);
    EXPECT_FALSE(line.IsMark(55));
    EXPECT_TRUE(line.IsMark(60));
    EXPECT_FALSE(line.IsMark(399));
    EXPECT_TRUE(line.IsMark(400));
    line.Forget(60);
    EXPECT_EQ(line.SpaceCount(), 1u);
    EXPECT_EQ(line.FirstSpaceEndingAfter(0)->start, 100);
}

}  // namespace
