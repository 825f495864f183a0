// Conitel 300, 3000 and 2025: fields across 12-bit words (time syncs of 60
// and 36 bits, BCD times, events in their long and short forms, time
// delays), the dates the fields make, the raise/lower texts, and every
// template written as line bits and read back.
#include <gtest/gtest.h>

#include "core/keys.h"
#include "engine/protocol/line_time.h"
#include "protocols/conitel/protocol_conitel_time.h"
#include "tests/support/bit_stream_line.h"
#include "tests/support/check_codes.h"

using namespace kxtest;

namespace {

DWORD Bch(DWORD info) { return BitwiseCrc(CrcModel{5, 0x05, 0, false, false, 0}, {info}, 26); }

// The line bits of a message of 12-bit protocol words, two to a line word,
// each line word with its A bit and its check computed here.
FrameState Message(std::vector<DWORD> words) {
    if (words.size() % 2) words.push_back(0);
    BitStreamLine line;
    line.Ones(10);
    for (size_t k = 0; k < words.size(); k += 2) {
        const DWORD info = (words[k] & 0xFFF) << 19 | (k > 0 ? 1u : 0u) << 18 | (words[k + 1] & 0xFFF) << 6;
        const DWORD raw = info | Bch(info >> 5);
        for (int i = 31; i >= 0; --i) line.Lsb((raw >> i) & 1, 1);
    }
    line.Ones(48);
    return line.Received();
}

// Fields of the given widths packed most significant first into 12-bit
// words, the last padded with 0 bits.
std::vector<DWORD> Pack(std::initializer_list<std::pair<ULONGLONG, int>> fields) {
    std::vector<int> bits;
    for (const auto& [value, width] : fields)
        for (int i = width - 1; i >= 0; --i) bits.push_back(static_cast<int>((value >> i) & 1));
    while (bits.size() % 12) bits.push_back(0);
    std::vector<DWORD> words;
    for (size_t at = 0; at < bits.size(); at += 12) {
        DWORD w = 0;
        for (size_t i = 0; i < 12; ++i) w = w << 1 | static_cast<DWORD>(bits[at + i]);
        words.push_back(w);
    }
    return words;
}

// The protocol words a transmitted frame carries.
std::vector<DWORD> WordsOf(const CQorBitArray& bits) {
    std::vector<DWORD> words;
    for (UINT at = 0; at + 32 <= static_cast<UINT>(bits.GetBitLength());) {
        DWORD raw = static_cast<DWORD>(bits.ReadBitsMsbFirst(&at, 16)) << 16;
        raw |= bits.ReadBitsMsbFirst(&at, 16);
        words.push_back((raw >> 19) & 0xFFF);
        words.push_back((raw >> 6) & 0xFFF);
    }
    return words;
}

void SetClock(ProtocolLine& line, int year, int month, int day, int hour, int minute, int second, int ms) {
    line.settings.SetInt(CString(keys::rtu_year), year);
    line.settings.SetInt(CString(keys::rtu_month), month);
    line.settings.SetInt(CString(keys::rtu_day), day);
    line.settings.SetInt(CString(keys::rtu_hour), hour);
    line.settings.SetInt(CString(keys::rtu_minute), minute);
    line.settings.SetInt(CString(keys::rtu_second), second);
    line.settings.SetInt(CString(keys::rtu_msec), ms);
    line.Reconfigure();
}

struct Value {
    int kind = 0;
    CQorTypeData value;
    PointKey key;
};

std::vector<Value> ValuesOf(const CKTMessage& m) {
    std::vector<Value> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        Value v;
        int format = 0;
        m.GetValue(i, v.kind, v.value, v.key, format);
        out.push_back(v);
    }
    return out;
}

const Value* FirstOfKind(const std::vector<Value>& values, int kind) {
    for (const Value& v : values)
        if (v.kind == kind) return &v;
    return nullptr;
}

CString Field(ProtocolLine& line, const CKTMessage& m, int i) {
    CString text;
    line.p().FormatField(text, m, i, 0, line.components);
    return text;
}

int IndexOfKind(const CKTMessage& m, int kind) {
    const std::vector<Value> values = ValuesOf(m);
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i].kind == kind) return static_cast<int>(i);
    return -1;
}

}  // namespace

// 15 March of a leap year at 10:20:30.400: the set-time request's words.
TEST(ConitelTime, Conitel300TimeSyncWords) {
    ProtocolLine line(CProtocolConitel300::kProtocolId);
    ASSERT_TRUE(line.loaded);
    SetClock(line, 2024, 3, 15, 10, 20, 30, 400);
    CKTExchange& e = *line.Find("Time Sync");
    EXPECT_EQ(WordsOf(TransmittedBits(line, e, 0)),
              (std::vector<DWORD>{0x901, 0xA0A, 0x014, 0x01E, 0x320, 0x800 + 74}));
    // And read back: the time is the value's time stamp, the leap flag its
    // quality.
    SetClock(line, 2024, 1, 1, 0, 0, 0, 0);
    FrameState frame = Message({0x901, 0xA0A, 0x014, 0x01E, 0x320, 0x800 + 74});
    CKTMessage message;
    const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 0);
    ASSERT_EQ(d.exchange, &e);
    const std::vector<Value> values = ValuesOf(message);
    const Value* t = FirstOfKind(values, ET_DATETIME);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->value.HasTimeStamp());
    const CQorDateTime stamp = t->value.GetTimeStamp();
    EXPECT_EQ(stamp.GetMonth(), 3);
    EXPECT_EQ(stamp.GetDay(), 15);
    EXPECT_EQ(stamp.GetHour(), 10);
    EXPECT_EQ(stamp.GetMinute(), 20);
    EXPECT_EQ(stamp.GetSecond(), 30);
    EXPECT_EQ(stamp.GetMilliseconds(), 400);
    CString quality;
    line.p().FormatTimeQuality(quality, t->value);
    EXPECT_EQ(quality, "LY:1");
}

// The day of the year becomes month and day by the leap flag; a day the
// year does not have makes no date.
TEST(ConitelTime, Conitel300DayOfYear) {
    struct Case {
        int dayOfYear;
        bool leap;
        int month, day;  // 0: refused
    };
    const Case cases[] = {
        {59, true, 2, 29},   {59, false, 3, 1},  {0, false, 1, 1},  {364, false, 12, 31},
        {365, true, 12, 31}, {365, false, 0, 0}, {400, true, 0, 0}, {511, false, 0, 0},
    };
    ProtocolLine line(CProtocolConitel300::kProtocolId);
    SetClock(line, 2024, 6, 1, 0, 0, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dayOfYear << " " << c.leap);
        FrameState frame =
            Message({0x901, 0xA01, 0x002, 0x003, 0x004, (c.leap ? 0x800u : 0u) | static_cast<DWORD>(c.dayOfYear)});
        CKTMessage message;
        ReceiveBitStreamFrame(line, frame, message, 0);
        const std::vector<Value> values = ValuesOf(message);
        const Value* t = FirstOfKind(values, ET_DATETIME);
        ASSERT_NE(t, nullptr);
        if (c.month == 0) {
            EXPECT_TRUE(IsRefusedLineTime(t->value));
            continue;
        }
        ASSERT_TRUE(t->value.HasTimeStamp());
        EXPECT_EQ(t->value.GetTimeStamp().GetMonth(), c.month);
        EXPECT_EQ(t->value.GetTimeStamp().GetDay(), c.day);
    }
    int month = 0, day = 0;
    EXPECT_FALSE(CProtocolConitelTimed::MonthDayOfYear(-1, true, month, day));
}

// Two events of one element: the first in the long form, the second in the
// short form; only the second keeps its last-event flag.
TEST(ConitelTime, Conitel300Events) {
    ProtocolLine line(CProtocolConitel300::kProtocolId);
    SetClock(line, 2024, 3, 15, 10, 20, 30, 400);
    CKTExchange& e = *line.Find("Events");
    e.SetValueAt(1, 5);  // the first event's point
    const std::vector<DWORD> words = WordsOf(TransmittedBits(line, e, 1, e.GetValues()));
    // Header, 12 + 36 bits, 12 + 24 bits.
    ASSERT_GE(words.size(), 8u);
    EXPECT_EQ(words[1], 0x800u | 5);
    EXPECT_EQ(words[5], 6u);
    EXPECT_EQ(words[3] & 0x400, 0u);      // the first event's LA bit, cleared
    EXPECT_EQ(words[6] & 0x400, 0x400u);  // the second's

    SetClock(line, 2024, 3, 15, 0, 0, 0, 0);
    FrameState frame = Message(words);
    CKTMessage message;
    const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1, e.GetValues());
    ASSERT_EQ(d.exchange, &e);
    std::vector<const Value*> events;
    const std::vector<Value> values = ValuesOf(message);
    for (const Value& v : values)
        if (v.kind == ET_SOE) events.push_back(&v);
    ASSERT_EQ(events.size(), 2u);
    const char* flags[] = {"LG:1,LA:0", "LG:0,LA:1"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i]->key.Get(PointKey::PointType), PT_DI);
        EXPECT_EQ(events[i]->key.Get(PointKey::PointNumber), 5 + i);
        ASSERT_TRUE(events[i]->value.HasTimeStamp());
        const CQorDateTime stamp = events[i]->value.GetTimeStamp();
        EXPECT_EQ(stamp.GetHour(), 10);
        EXPECT_EQ(stamp.GetMinute(), 20);
        EXPECT_EQ(stamp.GetSecond(), 30);
        EXPECT_EQ(stamp.GetMilliseconds(), 400);
        CString annotation;
        line.p().FormatValueAnnotation(annotation, events[i]->value, events[i]->key);
        EXPECT_EQ(annotation, flags[i]);
    }
}

// A Conitel 2025 short-form event after a long-form one carries the hour
// and minute of the long-form event.
TEST(ConitelTime, Conitel2025ShortEventKeepsHourAndMinute) {
    ProtocolLine line(CProtocolConitel2025::kProtocolId);
    SetClock(line, 2024, 3, 15, 0, 0, 0, 0);
    const ULONGLONG longTime = 7ull << 23 | 8ull << 17 | 9ull << 11 | 100ull << 1 | 1;
    const ULONGLONG shortTime = 11ull << 11 | 200ull << 1;
    std::vector<DWORD> words{0x701};
    for (DWORD w : Pack({{3u << 2 | 1u << 1, 12}, {1, 1}, {longTime, 28}, {4u << 2, 12}, {0, 1}, {shortTime, 17}}))
        words.push_back(w);
    FrameState frame = Message(words);
    CKTMessage message;
    CKTExchange& e = *line.Find("Events");
    const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, 1, e.GetValues());
    ASSERT_EQ(d.exchange, &e);
    std::vector<Value> events;
    for (const Value& v : ValuesOf(message))
        if (v.kind == ET_SOE) events.push_back(v);
    ASSERT_EQ(events.size(), 2u);
    struct Expect {
        int point, state, hour, minute, second, ms;
        const char* flags;
    };
    const Expect expect[] = {{3, 1, 7, 8, 9, 100, "T:1,L:1"}, {4, 0, 7, 8, 11, 200, "T:0,L:0"}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].key.Get(PointKey::PointNumber), expect[i].point);
        EXPECT_EQ(events[i].value.GetInt64(), expect[i].state);
        const CQorDateTime stamp = events[i].value.GetTimeStamp();
        EXPECT_EQ(stamp.GetHour(), expect[i].hour);
        EXPECT_EQ(stamp.GetMinute(), expect[i].minute);
        EXPECT_EQ(stamp.GetSecond(), expect[i].second);
        EXPECT_EQ(stamp.GetMilliseconds(), expect[i].ms);
        CString annotation;
        line.p().FormatValueAnnotation(annotation, events[i].value, events[i].key);
        EXPECT_EQ(annotation, expect[i].flags);
    }
}

// Conitel 2025: the 36-bit time sync across three words, and the events it
// writes read back.
TEST(ConitelTime, Conitel2025TimeSyncAndEvents) {
    ProtocolLine line(CProtocolConitel2025::kProtocolId);
    SetClock(line, 2024, 3, 15, 10, 20, 30, 400);
    const ULONGLONG field = 1ull << 29 | 10ull << 22 | 20ull << 16 | 30ull << 10 | 400;
    EXPECT_EQ(WordsOf(TransmittedBits(line, *line.Find("Time Sync"), 0)),
              (std::vector<DWORD>{0x901, static_cast<DWORD>(field >> 24), static_cast<DWORD>(field >> 12) & 0xFFF,
                                  static_cast<DWORD>(field) & 0xFFF}));
    CKTExchange& e = *line.Find("Events");
    const std::vector<DWORD> words = WordsOf(TransmittedBits(line, e, 1, e.GetValues()));
    FrameState frame = Message(words);
    CKTMessage message;
    ASSERT_EQ(ReceiveBitStreamFrame(line, frame, message, 1, e.GetValues()).exchange, &e);
    int events = 0;
    for (const Value& v : ValuesOf(message)) {
        if (v.kind != ET_SOE) continue;
        EXPECT_EQ(v.key.Get(PointKey::PointNumber), events);
        EXPECT_EQ(v.value.GetTimeStamp().GetSecond(), 30);
        ++events;
    }
    EXPECT_EQ(events, 2);
}

TEST(ConitelTime, RaiseLowerTexts) {
    struct Case {
        DWORD value;
        int inverted;
        const char* text;
    };
    const Case cases[] = {
        {0xB03, 0, "Pt 1 Raise 3 Pt 3 Lower 3 "},
        {0xB03, 1, "Pt 1 Lower 3 Pt 3 Raise 3 "},
        {0x881, 0, "Pt 3 Lower 1 "},  // a group of 8: direction, no length
        {0x000, 0, ""},
    };
    for (int id : {CProtocolConitel300::kProtocolId, CProtocolConitel3000::kProtocolId}) {
        ProtocolLine line(id);
        for (const Case& c : cases) {
            line.settings.SetInt(CString(keys::rl_inverted), c.inverted);
            line.Reconfigure();
            EXPECT_EQ(line.As<CProtocolConitelTimed>()->RaiseLowerText(c.value), c.text) << id << " " << c.value;
        }
        // The text of a decoded raise/lower request.
        line.settings.SetInt(CString(keys::rl_inverted), 0);
        line.Reconfigure();
        FrameState frame = Message({0xD01, 0xB03});
        CKTMessage message;
        ASSERT_EQ(ReceiveBitStreamFrame(line, frame, message, 0).exchange, line.Find("Raise Lower"));
        EXPECT_NE(Field(line, message, IndexOfKind(message, ET_DATA)).Find("Pt 1 Raise 3 Pt 3 Lower 3"), -1);
    }
}

// Conitel 3000: set and read the time in BCD, the type code sharing the
// hour's word; the answer to a set reads Ok.
TEST(ConitelTime, Conitel3000BcdTime) {
    ProtocolLine line(CProtocolConitel3000::kProtocolId);
    SetClock(line, 2024, 3, 15, 10, 20, 30, 0);
    CKTExchange& set = *line.Find("Set Time");
    CKTExchange& read = *line.Find("Read Time");
    EXPECT_EQ(WordsOf(TransmittedBits(line, set, 0)), (std::vector<DWORD>{0x901, 0xA10, 0x020, 0x030}));
    EXPECT_EQ(WordsOf(TransmittedBits(line, read, 1, read.GetValues())),
              (std::vector<DWORD>{0x901, 0xB10, 0x020, 0x030}));
    struct Case {
        CKTExchange* exchange;
        int direction;
        std::vector<DWORD> words;
        const char* text;  // null: the time 12:34:56
    };
    const Case cases[] = {
        {&read, 1, {0x901, 0xB12, 0x034, 0x056}, nullptr},
        {&set, 0, {0x901, 0xA12, 0x034, 0x056}, nullptr},
        {&set, 1, {0x901, 0xA00, 0x000, 0x000}, "Ok"},
        {&set, 1, {0x901, 0xA00, 0x001, 0x000}, "Error"},
    };
    for (const Case& c : cases) {
        FrameState frame = Message(c.words);
        CKTMessage message;
        const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, c.direction, c.exchange->GetValues());
        ASSERT_EQ(d.exchange, c.exchange) << std::string(d.exchange ? d.exchange->GetName().c_str() : "none");
        const CString text = Field(line, message, IndexOfKind(message, ET_DATA));
        if (c.text) {
            EXPECT_EQ(text.Right(static_cast<int>(strlen(c.text))), c.text);
        } else {
            CQorDateTime expected(2024, 3, 15);
            LineDateFields fields{2024, 3, 15, 12, 34, 56, 0};
            ASSERT_TRUE(BuildLineDate(fields, expected));
            EXPECT_NE(text.Find(expected.FormatTime()), -1) << text.c_str();
        }
    }
}

TEST(ConitelTime, TimeDelays) {
    struct Case {
        int id;
        std::vector<DWORD> words;
    };
    const Case cases[] = {
        {CProtocolConitel300::kProtocolId, {0xB01, 1500, 0}},
        {CProtocolConitel2025::kProtocolId, {0xB01, 1500}},
    };
    for (const Case& c : cases) {
        ProtocolLine line(c.id);
        CKTExchange& e = *line.Find("Time Delay");
        std::vector<DWORD> sent = WordsOf(TransmittedBits(line, e, 0));
        sent.resize(c.words.size());
        EXPECT_EQ(sent, c.words) << c.id;
        FrameState frame = Message(c.words);
        CKTMessage message;
        ASSERT_EQ(ReceiveBitStreamFrame(line, frame, message, 0).exchange, &e);
        const std::vector<Value> values = ValuesOf(message);
        const Value* delay = FirstOfKind(values, ET_TIMEDELAY);
        ASSERT_NE(delay, nullptr);
        EXPECT_DOUBLE_EQ(delay->value.GetDouble(), 1.5);
    }
}

TEST(ConitelTime, EveryTemplateWritesAndReadsBack) {
    for (int id : {protocol_id::kConitel300, protocol_id::kConitel300CwEdison, protocol_id::kConitel3000,
                   protocol_id::kConitel3000CwEdison, protocol_id::kConitel2025}) {
        ProtocolLine line(id);
        ASSERT_TRUE(line.loaded) << id;
        for (CKTExchange* e : line.exchanges) {
            for (int direction : {0, 1}) {
                SCOPED_TRACE(testing::Message() << id << " " << e->GetName().c_str() << " " << direction);
                const ValueList answering = direction == 1 ? e->GetValues() : ValueList{};
                const CQorBitArray sent = TransmittedBits(line, *e, direction, answering);
                ASSERT_GT(sent.GetBitLength(), 0);
                BitStreamLine bits;
                bits.Ones(10);
                bits.Transmitted(sent);
                bits.Ones(60);
                FrameState frame = bits.Received();
                CKTMessage message;
                const BitStreamFrame d = ReceiveBitStreamFrame(line, frame, message, direction, answering);
                EXPECT_EQ(d.status, FS_COMPLETE);
                EXPECT_EQ(d.errorFlags, 0u);
                EXPECT_EQ(d.exchange, e) << std::string(d.exchange ? d.exchange->GetName().c_str() : "none");
            }
        }
    }
}
