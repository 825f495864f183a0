// The character protocol base: line characters written and read on raw line
// bits, with parity, stop bits, idle gaps and forced faults.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/protocol/protocol_asynch.h"
#include "engine/protocol/protocol_keys.h"
#include "support/protocol_results.h"

namespace {

struct LineSetup {
    int dataBits = 8;
    int parity = 0;  // the "parity" setting: 0 none, 1 odd, 2 mark (ignored), 3 even
    int stop = 1;    // the "stop" setting
    DWORD flags = 0;
    int forceError = 0;
};

CProtocolAsynch Configured(const LineSetup& s) {
    CKTDict defaults, options, pointInfo, settings;
    defaults.SetInt(CString(keys::data_bits), s.dataBits);
    defaults.SetInt(CString(keys::parity), s.parity);
    defaults.SetInt(CString(keys::stop), s.stop);
    defaults.SetInt(CString(keys::flags), static_cast<int>(s.flags));
    settings.SetInt(CString(keys::force_error), s.forceError);
    CProtocolAsynch p;
    p.Configure(defaults, options, pointInfo, settings, {});
    p.SeedRandom(7);
    return p;
}

// Line bits as the adapter port leaves them: bit k of the line is bit k of
// the array, in the orientation the protocol's flags choose.
class Line {
public:
    explicit Line(BOOL msbFirst) : m_msbFirst(msbFirst), m_bits(1 << 16) {}
    void Idle(int n) {
        for (int i = 0; i < n; ++i) Put(1);
    }
    void Put(int bit) {
        if (m_msbFirst)
            m_bits.WriteBitsMsbFirst(static_cast<WORD>(bit), &m_position, 1);
        else
            m_bits.WriteBitsLsbFirst(static_cast<WORD>(bit), &m_position, 1);
    }
    std::vector<int> Bits(UINT from, UINT to) const {
        std::vector<int> out;
        for (UINT at = from; at < to;)
            out.push_back(m_msbFirst ? m_bits.ReadBitsMsbFirst(&at, 1) : m_bits.ReadBitsLsbFirst(&at, 1));
        return out;
    }
    // The received form: every octet with a time stamp (its index), the last
    // one filled with idle bits.
    FrameState Received() {
        Idle(static_cast<int>((8 - m_position % 8) % 8));
        const UINT bytes = m_position / 8;
        FrameState frame(bytes * 3 + 16);
        UINT cursor = 0;
        for (UINT i = 0; i < bytes; ++i) frame.WriteBitsLsbFirst(m_bits.GetData()[i], &cursor, 8, static_cast<WORD>(i));
        return frame;
    }
    CQorBitArray& Array() { return m_bits; }
    UINT& Position() { return m_position; }

private:
    BOOL m_msbFirst;
    CQorBitArray m_bits;
    UINT m_position = 0;
};

struct Event {
    FrameStatus status;  // FS_COMPLETE a character, FS_ERROR a gap
    ULONGLONG data;
    DWORD errorFlags;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{" << testing::PrintToString(e.status) << ", " << e.data << ", 0x" << std::hex << e.errorFlags
              << std::dec << "}";
}

// Reads characters until the line runs out; the cursor must only move ahead.
std::vector<Event> ReadAll(CProtocolAsynch& p, FrameState& frame) {
    std::vector<Event> events;
    UINT cursor = 0;
    for (;;) {
        ULONGLONG raw = 0, data = 0;
        DWORD flags = 0, state = 0;
        const UINT before = cursor;
        const FrameStatus status = p.ExtractCharacter(frame, cursor, 0, raw, data, flags, state, FALSE);
        if (status == FS_UNKNOWN) {
            EXPECT_EQ(cursor, before);
            break;
        }
        EXPECT_GT(cursor, before);
        if (status == FS_COMPLETE) {
            EXPECT_EQ(raw, data);
        }
        events.push_back({status, status == FS_COMPLETE ? data : 0, status == FS_COMPLETE ? flags : 0});
        if (events.size() > 10000) break;
    }
    return events;
}

}  // namespace

// With 8 data bits, even parity and one stop bit, 0x01 goes on the line as
// start, 1, seven 0s, parity 1, stop 1; in each bit order of the array.
TEST(CProtocolAsynch, CharacterOnTheLine) {
    for (DWORD flags : {0u, DWORD(PF_MSB_FIRST)}) {
        SCOPED_TRACE(flags);
        CProtocolAsynch p = Configured({.dataBits = 8, .parity = 3, .stop = 1, .flags = flags});
        EXPECT_EQ(p.GetCharacterBits(), 11);
        Line line(flags != 0);
        ASSERT_EQ(p.InsertCharacter(line.Array(), line.Position(), 0, 0x01, TRUE), 0);
        EXPECT_EQ(line.Position(), 11u);
        EXPECT_EQ(line.Bits(0, 11), (std::vector<int>{0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
        const BYTE* octets = line.Array().GetData();
        EXPECT_EQ(octets[0], flags ? 0x40 : 0x02);
        EXPECT_EQ(octets[1] & (flags ? 0xE0 : 0x07), flags ? 0x60 : 0x06);
    }
}

// Generated streams of random characters with idle runs between them, in
// every parity mode, with one and two stop bits, 5 to 8 data bits and both
// bit orders: what is written is read back, and only idle runs longer than
// the idle limit report the end of a frame.
TEST(CProtocolAsynch, RoundTripsOverGeneratedStreams) {
    std::mt19937 random(12345);
    int streams = 0;
    for (int dataBits : {5, 7, 8})
        for (int parity : {0, 1, 2, 3, 4})
            for (int stop : {1, 2})
                for (DWORD flags : {0u, DWORD(PF_MSB_FIRST)}) {
                    SCOPED_TRACE(testing::Message()
                                 << dataBits << " bits, parity " << parity << ", stop " << stop << ", flags " << flags);
                    CProtocolAsynch p = Configured({.dataBits = dataBits,
                                                    .parity = parity == 4 ? 0 : parity,
                                                    .stop = stop,
                                                    .flags = flags});
                    if (parity == 4) p.m_parity = PM_SPACE;  // no setting selects it; families do
                    const int c = p.GetCharacterBits();
                    const int limit = p.GetIdleLimit() * c;

                    Line line(flags != 0);
                    std::vector<Event> expected;
                    for (int i = 0; i < 60; ++i) {
                        // Mostly short idle runs, now and then exactly the limit
                        // or one more.
                        const int pick = static_cast<int>(random() % 10);
                        const int idle = pick == 0 ? limit + 1 : pick == 1 ? limit : static_cast<int>(random() % 4);
                        line.Idle(idle);
                        if (idle > limit) expected.push_back({FS_ERROR, 0, 0});
                        const ULONGLONG word = random() & ((1u << dataBits) - 1);
                        ASSERT_EQ(p.InsertCharacter(line.Array(), line.Position(), 0, word, i % 7 == 6), 0);
                        expected.push_back({FS_COMPLETE, word, 0});
                    }
                    line.Idle(limit + 1);
                    expected.push_back({FS_ERROR, 0, 0});
                    FrameState frame = line.Received();
                    EXPECT_EQ(ReadAll(p, frame), expected);
                    ++streams;
                }
    EXPECT_EQ(streams, 60);
}

// With 11-bit characters and the idle limit 2, 22 idle bits between two
// characters keep the frame going and 23 end it.
TEST(CProtocolAsynch, IdleLimitEndsAFrame) {
    for (int idle : {22, 23}) {
        SCOPED_TRACE(idle);
        CProtocolAsynch p = Configured({.dataBits = 8, .parity = 1, .stop = 1});
        ASSERT_EQ(p.GetCharacterBits(), 11);
        Line line(FALSE);
        p.InsertCharacter(line.Array(), line.Position(), 0, 0x55, FALSE);
        line.Idle(idle);
        p.InsertCharacter(line.Array(), line.Position(), 0, 0xAA, TRUE);
        FrameState frame = line.Received();
        std::vector<Event> expected = {{FS_COMPLETE, 0x55, 0}};
        if (idle > 22) expected.push_back({FS_ERROR, 0, 0});
        expected.push_back({FS_COMPLETE, 0xAA, 0});
        EXPECT_EQ(ReadAll(p, frame), expected);
    }
}

// A character is read only when all its bits are there; the cursor waits on
// the start bit until then.
TEST(CProtocolAsynch, WaitsForAWholeCharacter) {
    CProtocolAsynch p = Configured({.dataBits = 8, .parity = 3, .stop = 2});
    Line line(FALSE);
    line.Idle(5);
    p.InsertCharacter(line.Array(), line.Position(), 0, 0xC3, TRUE);
    // 5 idle bits and the 12 character bits: without the last stop bit the
    // character is not there yet.
    ASSERT_EQ(line.Position(), 17u);
    FrameState cut(64);
    {
        UINT at = 0;
        UINT read = 0;
        cut.WriteBitsLsbFirst(line.Array().ReadBitsLsbFirst(&read, 8), &at, 8, 1);
        cut.WriteBitsLsbFirst(line.Array().ReadBitsLsbFirst(&read, 8), &at, 8, 2);
    }
    UINT cursor = 0;
    ULONGLONG raw = 0, data = 0;
    DWORD flags = 0, state = 0;
    EXPECT_EQ(p.ExtractCharacter(cut, cursor, 0, raw, data, flags, state, FALSE), FS_UNKNOWN);
    EXPECT_EQ(cursor, 0u);

    FrameState whole = line.Received();
    EXPECT_EQ(p.ExtractCharacter(whole, cursor, 0, raw, data, flags, state, FALSE), FS_COMPLETE);
    EXPECT_EQ(data, 0xC3u);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(cursor, 17u);
    EXPECT_EQ(state, 1u);  // the stamp of the octet that held the last data bit
}

// "force_error" 0x1 sends a wrong parity bit and 0x4 stop bits of 0, in the
// first character of each frame when positive. The reader flags them, keeps
// the data, and ignores the parity bit when the setting says "ignore".
TEST(CProtocolAsynch, ForcedFaultsAreSeenOnReceipt) {
    struct Case {
        int parity;
        int stop;
        int forceError;
        DWORD firstFlags;  // of the first character of each frame
    };
    const Case cases[] = {
        {1, 1, 0x1, CEF_PARITY},
        {3, 1, 0x1, CEF_PARITY},
        {3, 2, 0x4, CEF_FRAMING},
        {0, 1, 0x4, CEF_FRAMING},
        {1, 1, 0x5, CEF_PARITY | CEF_FRAMING},
        {2, 1, 0x1, 0},  // mark parity, not compared
        {0, 1, 0x2, 0},  // the check-code fault is no character fault
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "parity " << c.parity << ", force " << c.forceError);
        CProtocolAsynch p = Configured({.dataBits = 8, .parity = c.parity, .stop = c.stop, .forceError = c.forceError});
        Line line(FALSE);
        std::vector<Event> expected;
        for (int frame = 0; frame < 3; ++frame) {
            for (int i = 0; i < 4; ++i) {
                const ULONGLONG word = 0x30 + 4 * frame + i;
                p.InsertCharacter(line.Array(), line.Position(), 0, word, i == 3);
                expected.push_back({FS_COMPLETE, word, i == 0 ? c.firstFlags : 0});
            }
            line.Idle(40);
            expected.push_back({FS_ERROR, 0, 0});
        }
        FrameState received = line.Received();
        EXPECT_EQ(ReadAll(p, received), expected);
    }
}

// A negative "force_error" damages about one character in 500, at random.
TEST(CProtocolAsynch, RandomFaultsAreRare) {
    CProtocolAsynch p = Configured({.dataBits = 8, .parity = 1, .stop = 1, .forceError = -1});
    Line line(FALSE);
    constexpr int kCharacters = 5000;
    for (int i = 0; i < kCharacters; ++i) p.InsertCharacter(line.Array(), line.Position(), 0, i & 0xFF, FALSE);
    FrameState frame = line.Received();
    int damaged = 0;
    int characters = 0;
    for (const Event& e : ReadAll(p, frame)) {
        characters += e.status == FS_COMPLETE;
        damaged += (e.errorFlags & CEF_PARITY) != 0;
    }
    EXPECT_EQ(characters, kCharacters);
    EXPECT_GT(damaged, 0);
    EXPECT_LT(damaged, 40);
}

TEST(CProtocolAsynch, StopSettingGivesOneOrTwoStopBits) {
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}};
    for (const auto& [setting, bits] : cases) {
        SCOPED_TRACE(setting);
        CProtocolAsynch p = Configured({.dataBits = 7, .parity = 0, .stop = setting});
        EXPECT_EQ(p.m_stopBits, bits);
        EXPECT_EQ(p.GetCharacterBits(), 8 + bits);
    }
    // No "stop" key at all: one stop bit as well.
    CProtocolAsynch p;
    CKTDict none;
    p.Configure(none, none, none, none, {});
    EXPECT_EQ(p.m_stopBits, 1);
}

TEST(CProtocolAsynch, KindPagesAndWords) {
    CProtocolAsynch p = Configured({.dataBits = 8, .parity = 0, .stop = 1});
    EXPECT_TRUE(p.IsAsynchronous());
    EXPECT_EQ(p.GetPropertyPages(), PropertyPageList{SettingsPageId::Asynch});

    // Words of the word buffer are octets, least significant bit first.
    CQorBitArray buffer;
    UINT put = 0;
    ASSERT_EQ(p.WriteWord(buffer, put, 0x1A5), 1);
    ASSERT_EQ(p.WriteWord(buffer, put, 0x3C), 1);
    EXPECT_EQ(put, 16u);
    EXPECT_EQ(buffer.GetData()[0], 0xA5);
    UINT get = 0;
    ULONGLONG value = 0;
    ASSERT_EQ(p.ReadWords(buffer, get, 3, value, 0), 1);  // one word whatever the count
    EXPECT_EQ(value, 0xA5u);
    ASSERT_EQ(p.ReadWords(buffer, get, 1, value, 0), 1);
    EXPECT_EQ(value, 0x3Cu);
    EXPECT_EQ(p.ReadWords(buffer, get, 1, value, 0), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(get, 16u);

    CProtocolAsynch copy(p);
    copy.SetIdleLimit(5);
    CProtocolAsynch assigned;
    assigned = copy;
    EXPECT_EQ(assigned.GetIdleLimit(), 5);
    EXPECT_EQ(p.GetIdleLimit(), CProtocolAsynch::kDefaultIdleLimit);
}
