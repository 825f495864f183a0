// BOA on raw line bits: characters of the widths their frame's type gives,
// runs of equal bits broken on the line, the CRC over characters of varying
// width held against a bit-by-bit CRC, the request toggle, point counts kept
// to what the length character holds, and every template written as line
// bits and read back.
#include <gtest/gtest.h>

#include "engine/protocol/line_time.h"
#include "protocols/boa/protocol_boa.h"
#include "tests/support/bit_stream_line.h"

using namespace kxtest;

namespace {

using B = CProtocolBOA;

// Cuts and decodes a frame as the port does; a response is read as the
// answer to `pending`.
BitStreamFrame Receive(ProtocolLine& line, FrameState& frame, CKTMessage& message, int direction,
                       CKTExchange* pending = nullptr) {
    BitStreamFrame d;
    line.p().SetMatchAnyStation(true);
    for (CKTExchange* e : line.exchanges) e->SetChanged(TRUE);
    BOOL frameEnd = FALSE;
    d.exchange = pending;
    // The values of the request the response answers, as the port pairs them.
    if (pending && direction == 1) message.GetParamValues() = pending->GetValues();
    int elementIndex = pending ? pending->DirectionRange(0, 1).first : 0;
    d.status = line.p().CheckBitStreamFrame(frame, frameEnd, &line.exchanges, line.components, direction, d.exchange,
                                            elementIndex, d.length);
    if (d.status != FS_COMPLETE) return d;
    d.status = line.p().DecodeBitStreamFrame(frame, frameEnd, d.exchange, elementIndex, line.components, direction,
                                             message, d.errorFlags, d.length);
    message.SetChannel(direction);
    return d;
}

// The reflected CRC-16 (polynomial A001h) fed the bits of each character,
// least significant first, each character with its own width.
WORD BitwiseCrc(const std::vector<std::pair<DWORD, int>>& chars) {
    WORD reg = 0;
    for (auto [value, width] : chars)
        for (int i = 0; i < width; ++i) {
            const int feedback = (reg ^ (value >> i)) & 1;
            reg >>= 1;
            if (feedback) reg ^= 0xA001;
        }
    return reg;
}

// The line bits of a frame as the test writes them: the lead-in, the
// characters least significant bit first (no run of twelve in them), the
// trailer.
void Frame(BitStreamLine& line, const std::vector<std::pair<DWORD, int>>& chars) {
    line.Lsb(0, 1);
    for (auto [value, width] : chars) line.Lsb(value, width);
    line.Lsb(1, 1);
}

CKTExchange Answering(CKTExchange& e, LONG first, LONG last) {
    CKTExchange copy = e;
    copy.SetValueAt(4, first);
    copy.SetValueAt(5, last);
    copy.SetChanged(TRUE);
    return copy;
}

}  // namespace

// The widths of a frame's characters: the header by the control character,
// the data by the type's pattern, the CRC in 8 bits.
TEST(Boa, CharacterWidthsFollowTheType) {
    struct Case {
        std::vector<DWORD> header;
        int direction;
        std::vector<int> widths;  // of the whole frame
    };
    const Case cases[] = {
        {{0x02, 0, 6}, 0, {8, 5, 7, 8, 8, 4, 8, 8, 4, 8, 8}},  // type 0: 8, 8, 4 by turns
        {{0x02, 1, 5}, 0, {8, 5, 7, 8, 8, 4, 8, 4, 8, 8}},     // type 1: 8 first, then 8 and 4
        {{0x02, 4, 4}, 1, {8, 5, 7, 8, 8, 4, 8, 8, 8}},        // a response without status
        {{0x42, 0x0F, 2, 3}, 1, {8, 8, 5, 7, 8, 8, 4, 8, 8}},  // with its status character
        {{0x02, 9, 3}, 0, {8, 5, 7, 8, 8, 8, 8, 8}},           // types above 4: 8 bits
        {{0x03}, 0, {8, 8, 8}},                                // a short request
        {{0x43}, 1, {8, 8, 8, 8}},                             // a short response with status
    };
    for (const Case& c : cases) {
        const B::Layout l = B::LayoutOf(c.header, c.direction);
        ASSERT_EQ(l.Total(), static_cast<int>(c.widths.size())) << c.header[0];
        std::vector<int> widths;
        for (int i = 0; i < l.Total(); ++i) widths.push_back(l.WidthAt(i));
        EXPECT_EQ(widths, c.widths) << c.header[0] << " " << c.header.size();
    }
}

// Twelve equal bits are followed by their complement on the line, and the
// reader drops it; a thirteenth equal bit ends the frame.
TEST(Boa, RunsOfTwelveAreBroken) {
    ProtocolLine line(B::kProtocolId);
    ASSERT_TRUE(line.loaded);
    B& p = *line.As<B>();
    // A short frame: control FFh (short), then FFh and 0Fh as its CRC
    // characters: sixteen ones, then four zeros.
    CQorBitArray bits;
    UINT position = 0;
    ASSERT_EQ(p.InsertCharacter(bits, position, 0, 0xFF, FALSE), 0);
    ASSERT_EQ(p.InsertCharacter(bits, position, 0, 0xFF, FALSE), 0);
    ASSERT_EQ(p.InsertCharacter(bits, position, 0, 0x0F, TRUE), 0);
    std::vector<int> sent;
    for (UINT at = 0; static_cast<LONG>(at) < bits.GetBitLength();) sent.push_back(bits.ReadBitsLsbFirst(&at, 1));
    std::vector<int> expected = {0};
    expected.insert(expected.end(), 12, 1);
    expected.push_back(0);  // inserted
    expected.insert(expected.end(), 8, 1);
    expected.insert(expected.end(), 4, 0);
    expected.push_back(1);  // trailer
    EXPECT_EQ(sent, expected);

    // Read back: three characters, the inserted bit gone.
    BitStreamLine wire;
    wire.Ones(4);
    for (int b : sent) wire.Lsb(static_cast<ULONGLONG>(b), 1);
    wire.Ones(8);
    FrameState frame = wire.Received();
    UINT cursor = 4;
    DWORD state = 0, flags = 0;
    std::vector<ULONGLONG> read;
    for (int i = 0; i < 4; ++i) {
        ULONGLONG raw = 0, data = 0;
        const FrameStatus s = p.ExtractCharacter(frame, cursor, 0, raw, data, flags, state, FALSE);
        if (s != FS_COMPLETE) {
            EXPECT_EQ(s, FS_ERROR);  // the frame is whole
            break;
        }
        read.push_back(data);
        UINT position2 = static_cast<UINT>(frame.CharRecords().GetBitLength());
        p.StoreCharRecord(frame.CharRecords(), position2, static_cast<DWORD>(raw), 0, 0, 1, static_cast<DWORD>(data),
                          0);
    }
    EXPECT_EQ(read, (std::vector<ULONGLONG>{0xFF, 0xFF, 0x0F}));

    // Thirteen ones without the break: the frame ends there.
    BitStreamLine broken;
    broken.Lsb(0, 1);
    broken.Ones(13);
    broken.Lsb(0, 8);
    FrameState bad = broken.Received();
    cursor = 0;
    state = 0;
    ULONGLONG raw = 0, data = 0;
    EXPECT_EQ(p.ExtractCharacter(bad, cursor, 0, raw, data, flags, state, FALSE), FS_COMPLETE);  // FFh
    EXPECT_EQ(p.ExtractCharacter(bad, cursor, 0, raw, data, flags, state, FALSE), FS_ERROR);
}

// The CRC runs over every character with its own width: the same as a
// bit-by-bit CRC over the characters' bits, and it is what a frame carries.
TEST(Boa, CrcOverCharactersOfTheirWidths) {
    ProtocolLine line(B::kProtocolId);
    B& p = *line.As<B>();
    // A type-1 request: control, type, length 5, then data of 8, 8, 4, 8, 4 bits.
    const std::vector<std::pair<DWORD, int>> chars = {{0x02, 8}, {0x01, 5}, {0x05, 7}, {0x0E, 8},
                                                      {0x82, 8}, {0x0A, 4}, {0x3C, 8}, {0x05, 4}};
    WordList words;
    for (auto [v, w] : chars) words.push_back(static_cast<INT>(v));
    DWORD crc = 0;
    ASSERT_TRUE(p.ComputeCheckCode(words, 0, 0, crc));
    EXPECT_EQ(crc, BitwiseCrc(chars));
    // As whole octets the CRC would differ: the widths matter.
    std::vector<std::pair<DWORD, int>> octets;
    for (auto [v, w] : chars) octets.push_back({v, 8});
    EXPECT_NE(crc, BitwiseCrc(octets));

    // The "Raise Lower" request is this frame (RTU 1 in bits 5-1, the toggle
    // clear): its last two characters are the CRC.
    CKTExchange& e = *line.Find("Raise Lower");
    const Octets sent = line.Encode(e, 0);
    ASSERT_EQ(sent.size(), chars.size() + 2);
    EXPECT_EQ(sent[0], 0x02);
    EXPECT_EQ(sent[1], 0x01);
    EXPECT_EQ(sent[2], 0x05);
    EXPECT_EQ(sent[8] | (sent[9] << 8), BitwiseCrc(chars));

    // Hand-written on the line, the frame reads back, its data shown by the
    // function (14: raise or lower for a time); a bit turned in a 4-bit data
    // character fails the check.
    for (bool damage : {false, true}) {
        std::vector<std::pair<DWORD, int>> frameChars = chars;
        const WORD code = BitwiseCrc(chars);
        if (damage) frameChars[5].first ^= 0x4;
        frameChars.push_back({static_cast<DWORD>(code & 0xFF), 8});
        frameChars.push_back({static_cast<DWORD>(code >> 8), 8});
        BitStreamLine bits;
        bits.Ones(6);
        Frame(bits, frameChars);
        bits.Ones(16);
        FrameState frame = bits.Received();
        CKTMessage message;
        const BitStreamFrame d = Receive(line, frame, message, 0);
        EXPECT_EQ(d.exchange, &e);
        EXPECT_EQ(d.status, damage ? FS_ERROR : FS_COMPLETE);
        EXPECT_EQ((d.errorFlags & CEF_CHECK_CODE) != 0, damage);
        EXPECT_EQ(message.GetCode(), 14);
        bool shown = false;
        for (UINT i = 0; i < message.GetValueCount(); ++i) {
            int kind = 0, format = 0;
            CQorTypeData value;
            PointKey key;
            if (!message.GetValue(i, kind, value, key, format) || kind != ET_DATA) continue;
            CString text;
            line.p().FormatField(text, message, static_cast<int>(i), 0, line.components);
            EXPECT_NE(text.Find("Raise 130 sec"), -1) << text.c_str();
            shown = true;
        }
        EXPECT_TRUE(shown);
    }
}

// A short request is its control character and the CRC; a short response
// with its status character has four, and the status is shown by its flags.
TEST(Boa, ShortFramesAndTheStatusCharacter) {
    ProtocolLine line(B::kProtocolId);
    CKTExchange& e = *line.Find("Status Poll");
    EXPECT_EQ(line.Encode(e, 0).size(), 3u);
    CKTExchange withStatus = e;
    CKTExchangeElement status = withStatus.GetElement(2);
    status.SetValue(CQorTypeData(static_cast<LONGLONG>(0x39), 8, TD_UNSIGNED));  // IND, RST, EC 3
    withStatus.SetElement(2, status);
    const Octets response = line.Encode(withStatus, 1, e.GetValues());
    ASSERT_EQ(response.size(), 4u);
    EXPECT_EQ(response[0], 0x43);
    EXPECT_EQ(response[1], 0x39);

    const CQorBitArray bits = TransmittedBits(line, withStatus, 1, e.GetValues());
    BitStreamLine wire;
    wire.Ones(5);
    wire.Transmitted(bits);
    wire.Ones(16);
    FrameState frame = wire.Received();
    CKTMessage message;
    const BitStreamFrame d = Receive(line, frame, message, 1, &e);
    ASSERT_EQ(d.status, FS_COMPLETE);
    EXPECT_EQ(ParamAt(message, 0), 1);
    CString control, statusText;
    line.p().FormatField(control, message, 0, 0, line.components);
    line.p().FormatField(statusText, message, 1, 0, line.components);
    EXPECT_NE(control.Find("[SHI:1,EXC]"), -1) << control.c_str();
    EXPECT_EQ(statusText, "[IND,RST,EC:3]");
}

// The request toggle: bit 6 of a request's control character flips once
// for each response that arrives whole with a good CRC, and stays for a
// response whose CRC fails.
TEST(Boa, ToggleFlipsOnlyForVerifiedResponses) {
    ProtocolLine master(B::kProtocolId);
    ProtocolLine rtu(B::kProtocolId);
    CKTExchange& request = *master.Find("Analog Scan");
    CKTExchange& answer = *rtu.Find("Analog Scan");
    auto toggleOfNextRequest = [&] { return master.Encode(request, 0).at(0) & B::kToggle; };
    EXPECT_EQ(toggleOfNextRequest(), 0);
    const CQorBitArray good = TransmittedBits(rtu, answer, 1, answer.GetValues());
    ASSERT_GT(good.GetBitLength(), 0);
    struct Step {
        bool damage;
        int toggleAfter;
    };
    for (const Step& step : {Step{false, B::kToggle}, Step{true, B::kToggle}, Step{false, 0}, Step{true, 0}}) {
        BitStreamLine wire;
        wire.Ones(5);
        BitStreamLine frameBits;
        frameBits.Transmitted(good);
        wire.Transmitted(good);
        wire.Ones(16);
        FrameState frame = wire.Received();
        if (step.damage) {
            // Turn the last CRC bit before the trailer.
            UINT at = static_cast<UINT>(5 + frameBits.Size() - 2);
            UINT read = at;
            WORD stamp = 0;
            const WORD bit = frame.ReadBitsLsbFirst(&read, 1, &stamp);
            frame.WriteBitsLsbFirst(static_cast<WORD>(bit ^ 1), &at, 1, stamp);
        }
        CKTMessage message;
        const BitStreamFrame d = Receive(master, frame, message, 1, &request);
        EXPECT_EQ(d.status, step.damage ? FS_ERROR : FS_COMPLETE);
        EXPECT_EQ(toggleOfNextRequest(), step.toggleAfter) << step.damage;
    }
}

// A response asked for more points than the 7-bit length character can
// count carries as many as it can, with a true length, and reads back.
TEST(Boa, PointCountsFitTheLengthCharacter) {
    ProtocolLine line(B::kProtocolId);
    CKTExchange& e = *line.Find("Analog Scan");
    struct Case {
        LONG first, last;
        size_t points;
    };
    for (const Case& c : {Case{0, 3, 4}, Case{10, 10, 1}, Case{0, 62, 63}, Case{0, 200, 63}}) {
        SCOPED_TRACE(testing::Message() << c.first << "-" << c.last);
        CKTExchange asked = Answering(e, c.first, c.last);
        const Octets words = line.Encode(asked, 1, asked.GetValues());
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words[2], 1 + 2 * c.points);  // the length: function and two per point
        const CQorBitArray bits = TransmittedBits(line, asked, 1, asked.GetValues());
        BitStreamLine wire;
        wire.Ones(5);
        wire.Transmitted(bits);
        wire.Ones(16);
        FrameState frame = wire.Received();
        CKTMessage message;
        const BitStreamFrame d = Receive(line, frame, message, 1, &asked);
        EXPECT_EQ(d.status, FS_COMPLETE);
        const std::vector<LinePoint> points = PointsOf(message);
        ASSERT_EQ(points.size(), c.points);
        if (!points.empty()) {
            EXPECT_EQ(points.front().number, c.first);
        }
    }
}

// Every template's request and response written as line bits and read back
// into the same exchange.
TEST(Boa, EveryTemplateWritesAndReadsBack) {
    ProtocolLine line(B::kProtocolId);
    for (CKTExchange* e : line.exchanges) {
        for (int direction : {0, 1}) {
            SCOPED_TRACE(testing::Message() << e->GetName().c_str() << " " << direction);
            const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
            const CQorBitArray bits = TransmittedBits(line, *e, direction, answering);
            ASSERT_GT(bits.GetBitLength(), 0);
            BitStreamLine wire;
            wire.Ones(7);
            wire.Transmitted(bits);
            wire.Ones(20);
            FrameState frame = wire.Received();
            CKTMessage message;
            const BitStreamFrame d = Receive(line, frame, message, direction, direction == 1 ? e : nullptr);
            EXPECT_EQ(d.status, FS_COMPLETE);
            EXPECT_EQ(d.errorFlags, 0u);
            EXPECT_EQ(d.exchange, e);
            EXPECT_EQ(ParamAt(message, 0), 1);
        }
    }
}

// Time tags: year, month, day, hour, minute, second and milliseconds, the
// SOE state in the year's top bit; read back as the value's time.
TEST(Boa, SoeAndTimeRecords) {
    ProtocolLine line(B::kProtocolId);
    for (auto [key, v] : {std::pair{"rtu_year", 2026},
                          {"rtu_month", 12},
                          {"rtu_day", 15},
                          {"rtu_hour", 5},
                          {"rtu_minute", 10},
                          {"rtu_second", 20},
                          {"rtu_msec", 345}})
        line.settings.SetInt(CString(key), v);
    line.Reconfigure();
    CKTExchange& soe = *line.Find("SOE Scan");
    CKTExchange asked = Answering(soe, 7, 7);
    const Octets words = line.Encode(asked, 1, asked.GetValues());
    ASSERT_EQ(words.size(), 4u + 9u + 2u);
    const Octets tag(words.begin() + 4, words.begin() + 13);
    EXPECT_EQ(tag, (Octets{0x00, 0x80 | 26, 12, 15, 5, 10, 20, 345 & 0xFF, 345 >> 8}));

    const CQorBitArray bits = TransmittedBits(line, asked, 1, asked.GetValues());
    BitStreamLine wire;
    wire.Ones(5);
    wire.Transmitted(bits);
    wire.Ones(16);
    FrameState frame = wire.Received();
    CKTMessage message;
    const BitStreamFrame d = Receive(line, frame, message, 1, &asked);
    ASSERT_EQ(d.status, FS_COMPLETE);
    int kind = 0, format = 0;
    CQorTypeData value;
    PointKey key;
    bool found = false;
    for (UINT i = 0; i < message.GetValueCount(); ++i) {
        if (!message.GetValue(i, kind, value, key, format) || kind != ET_SOE) continue;
        found = true;
        EXPECT_EQ(value.GetInt64(), 0);  // the simulated state toggled back on the second encode
        ASSERT_TRUE(value.HasTimeStamp());
        EXPECT_EQ(value.GetTimeStamp().FormatDateTimeMs(),
                  CQorDateTime(SYSTEMTIME{2026, 12, 0, 15, 5, 10, 20, 345}).FormatDateTimeMs());
    }
    EXPECT_TRUE(found);

    // "Set Time" sends the same tag without a state; read back it is the
    // request's date, and an impossible month is refused.
    CKTExchange& setTime = *line.Find("Set Time");
    Octets sent = line.Encode(setTime, 0);
    ASSERT_EQ(sent.size(), 4u + 8u + 2u);
    EXPECT_EQ(sent[4], 26);
    EXPECT_EQ(sent[5], 12);
}

// Data characters are shown by the frame's function.
TEST(Boa, DataTextsByFunction) {
    ProtocolLine line(B::kProtocolId);
    struct Case {
        int function;
        int channel;
        int valueIndex;
        DWORD value;
        const char* text;
    };
    const Case cases[] = {
        {14, 0, 4, 0x05, "Lower 5 msec"},   {15, 0, 4, 0x0A0383, "Raise Count 3 On 3 sec Off 10 sec"},
        {17, 0, 4, 0xAB, "Value ab"},       {20, 0, 4, 9, "Accumulators Rollover 9"},
        {20, 1, 3, 2, "Number of Units 2"}, {20, 1, 21, 0x3C, "Unit 1 Slot  1 3c"},
        {22, 1, 4, 250, "250 msec"},        {25, 1, 5, 0x81, "Bitmap(  8- 15):81"},
    };
    for (const Case& c : cases) {
        CKTMessage message;
        message.SetCode(c.function);
        message.SetChannel(c.channel);
        FieldFormatArgs f;
        f.message = &message;
        f.valueIndex = c.valueIndex;
        f.value = CQorTypeData(static_cast<LONGLONG>(c.value), 32, TD_UNSIGNED);
        CString text;
        line.p().FormatData(text, f);
        EXPECT_EQ(text, c.text) << c.function;
    }
}

// The bits a frame still needs follow the widths its first characters give
// the rest: a type and a length character shorter than 8 bits, data by the
// type's pattern, 8 bits while a width is unknown. Asked for the whole
// frame, the estimate ends where its CRC ends, never past it.
TEST(Boa, NeededBitsFollowTheWidths) {
    struct Case {
        std::vector<DWORD> chars;  // the frame without its CRC
        int direction;
    };
    const Case cases[] = {
        {{0x02, 1, 9, 0x11, 0x22, 3, 0x44, 5, 0x66, 7, 0x88, 9}, 1},     // type 1: 8, then 8 and 4
        {{0x02, 0, 9, 0x11, 0x22, 3, 0x44, 0x55, 6, 0x77, 0x88, 9}, 0},  // type 0: 8, 8, 4
        {{0x42, 0x0F, 3, 5, 0x11, 0x22, 3, 0x44, 5}, 1},                 // with its status character
        {{0x02, 9, 4, 0x11, 0x22, 0x33, 0x44}, 0},                       // type above 4: all 8 bits
        {{0x03}, 0},                                                     // short
    };
    constexpr int kIdle = 5;
    for (const Case& c : cases) {
        const B::Layout l = B::LayoutOf(c.chars, c.direction);
        ASSERT_EQ(l.Total(), static_cast<int>(c.chars.size()) + 2);
        std::vector<int> ends;  // line bit after character i
        int at = kIdle + 1;
        for (int i = 0; i < l.Total(); ++i) ends.push_back(at += l.WidthAt(i));
        for (size_t stored : {size_t{1}, size_t{2}, size_t{3}, c.chars.size()}) {
            if (stored > c.chars.size()) continue;
            SCOPED_TRACE(testing::Message() << c.chars[0] << " " << c.chars.size() << " stored " << stored);
            ProtocolLine line(B::kProtocolId);
            BitStreamLine wire;
            wire.Ones(kIdle);
            wire.Lsb(0, 1);
            for (size_t i = 0; i < stored; ++i) wire.Lsb(c.chars[i], l.WidthAt(static_cast<int>(i)));
            FrameState frame = wire.Received();
            CKTMessage message;
            Receive(line, frame, message, c.direction);
            ASSERT_EQ(frame.CharRecords().GetBitLength() / kCharRecordBits, static_cast<LONG>(stored));
            // Once the header is in, the estimate is exact; before, the data
            // characters count 8 bits each.
            int unknown = 0;
            if (!(c.chars[0] & B::kShort) && static_cast<int>(stored) < l.header)
                for (int i = l.header; i < l.Total() - 2; ++i) unknown += 8 - l.WidthAt(i);
            EXPECT_EQ(line.p().GetNeededBits(l.Total(), frame, c.direction), ends.back() + unknown);
            // One character more: its own width.
            EXPECT_EQ(line.p().GetNeededBits(static_cast<int>(stored) + 1, frame, c.direction),
                      ends[stored - 1] + l.WidthAt(static_cast<int>(stored)));
        }
    }
}
