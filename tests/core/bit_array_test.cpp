#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/bit_array.h"

namespace {

CQorBitArray MakeArray(std::initializer_list<BYTE> bytes, UINT capacity = 0) {
    CQorBitArray a(capacity ? capacity : static_cast<UINT>(bytes.size()));
    UINT cursor = 0;
    for (BYTE b : bytes) EXPECT_TRUE(a.WriteBitsLsbFirst(b, &cursor, 8));
    return a;
}

struct ReadCase {
    std::vector<BYTE> bytes;
    bool msbFirst;
    UINT cursor;
    UINT n;
    bool swap;
    WORD expected;
    UINT cursorAfter;
};

TEST(CQorBitArray, ReadsFieldsAsSpecifiedInBothOrders) {
    const ReadCase cases[] = {
        {{0xA5}, true, 0, 3, false, 5, 3},
        {{0xA5}, false, 0, 3, false, 5, 3},
        {{0xA5}, true, 2, 4, false, 9, 6},
        {{0xA5}, true, 0, 8, true, 0xA5, 8},  // an 8-bit field inside one byte is never swapped
        {{0x12, 0x34}, true, 0, 16, false, 0x1234, 16},
        {{0x12, 0x34}, true, 0, 16, true, 0x3412, 16},
        {{0x12, 0x34}, false, 0, 16, false, 0x3412, 16},
        {{0x12, 0x34}, false, 0, 16, true, 0x1234, 16},
        {{0x12, 0x34}, true, 4, 8, false, 0x23, 12},
        {{0x12, 0x34}, true, 4, 8, true, 0x2300, 12},  // spans two bytes: its byte comes back high
        {{0x12, 0x34}, false, 4, 8, false, 0x41, 12},
        {{0x12, 0x34}, true, 3, 7, true, 0x48, 10},     // below 8 bits the swap flag does nothing
        {{0xA5}, true, 0, 9, false, kBitReadError, 0},  // past the bit length
        {{0xA5}, true, 8, 1, false, kBitReadError, 8},
        {{0xA5}, true, 0, 0, false, kBitReadError, 0},
        {{0xFF, 0xFF, 0xFF}, true, 0, 17, false, kBitReadError, 0},                       // wider than a field can be
        {{0xFF, 0xFF, 0xFF}, false, 0xFFFFFFF8u, 16, false, kBitReadError, 0xFFFFFFF8u},  // no wrap-around
    };
    for (const ReadCase& c : cases) {
        CQorBitArray a(static_cast<UINT>(c.bytes.size()));
        UINT w = 0;
        for (BYTE b : c.bytes) a.WriteBitsMsbFirst(b, &w, 8);
        UINT cursor = c.cursor;
        const WORD v = c.msbFirst ? a.ReadBitsMsbFirst(&cursor, c.n, c.swap) : a.ReadBitsLsbFirst(&cursor, c.n, c.swap);
        EXPECT_EQ(v, c.expected) << "msb " << c.msbFirst << " at " << c.cursor << " n " << c.n << " swap " << c.swap;
        EXPECT_EQ(cursor, c.cursorAfter) << "msb " << c.msbFirst << " at " << c.cursor << " n " << c.n;
    }
}

TEST(CQorBitArray, WritesNeverLeaveAGapOrPassTheCapacity) {
    CQorBitArray a = MakeArray({0xA5}, 2);
    UINT cursor = 10;
    EXPECT_FALSE(a.WriteBitsMsbFirst(0x3, &cursor, 2));
    EXPECT_EQ(cursor, 10u);
    EXPECT_EQ(a.GetBitLength(), 8);

    cursor = 8;
    EXPECT_TRUE(a.WriteBitsMsbFirst(0x3, &cursor, 2));
    EXPECT_EQ(cursor, 10u);
    EXPECT_EQ(a.GetBitLength(), 10);
    EXPECT_EQ(a.GetByteCount(), 2u);
    EXPECT_EQ(a.GetData()[1], 0xC0);

    cursor = 10;
    EXPECT_FALSE(a.WriteBitsMsbFirst(0x7F, &cursor, 7));  // would need a third byte
    EXPECT_FALSE(a.WriteBitsMsbFirst(0x1, &cursor, 17));
    EXPECT_FALSE(a.WriteBitsMsbFirst(0x1, &cursor, 0));
    EXPECT_EQ(a.GetBitLength(), 10);
    cursor = 10;
    EXPECT_TRUE(a.WriteBitsMsbFirst(0x3F, &cursor, 6));
    EXPECT_EQ(a.GetBitLength(), 16);
}

TEST(CQorBitArray, LengthStaysWithinCapacity) {
    CQorBitArray a = MakeArray({1, 2, 3, 4}, 4);
    a.SetSize(2);  // shrinking keeps what fits
    EXPECT_EQ(a.GetSize(), 2u);
    EXPECT_EQ(a.GetBitLength(), 16);
    EXPECT_EQ(a.GetData()[1], 2);
    EXPECT_EQ(a.SetByteLength(100), 16u);
    a.Invert();
    a.ReverseBitOrder();
    EXPECT_EQ(a.GetData()[0], 0x7F);

    a.InsertBitsMsbFirst(1);  // full: refused
    a.InsertBitsLsbFirst(8);
    EXPECT_EQ(a.GetBitLength(), 16);

    a.SetByteLength(0);
    a.RemoveBitsLsbFirst(1);  // nothing to remove
    EXPECT_EQ(a.GetBitLength(), 0);

    a.SetSize(CQorBitArray::kMaxCapacity + 1);  // refused like a failed allocation
    EXPECT_EQ(a.GetSize(), 0u);
    EXPECT_EQ(a.GetData(), nullptr);
    UINT cursor = 0;
    EXPECT_EQ(a.ReadBitsLsbFirst(&cursor, 1), kBitReadError);
    EXPECT_FALSE(a.WriteBitsLsbFirst(1, &cursor, 1));
}

TEST(CQorBitArray, ReserveGrowsByAtLeastDoublingAndKeepsTheContent) {
    struct Case {
        UINT capacity;
        ULONGLONG bits;
        bool room;
        UINT capacityAfter;
    };
    const Case cases[] = {
        {4, 32, true, 4},               // fits: no new buffer
        {4, 33, true, 64},              // at least 64 bytes
        {100, 8 * 101, true, 200},      // at least twice the old capacity
        {100, 8 * 300 - 7, true, 300},  // or what is asked for
        {0, 0, true, 0},
        {4, 8ull * CQorBitArray::kMaxCapacity + 1, false, 4},  // more than any array holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.capacity << " bytes, " << c.bits << " bits");
        CQorBitArray a(c.capacity);
        UINT cursor = 0;
        if (c.capacity >= 2) {
            EXPECT_TRUE(a.WriteBitsLsbFirst(0xBEEF, &cursor, 16));
        }
        EXPECT_EQ(a.Reserve(c.bits), c.room);
        EXPECT_EQ(a.GetSize(), c.capacityAfter);
        if (c.capacity >= 2) {
            EXPECT_EQ(a.GetBitLength(), 16);
            cursor = 0;
            EXPECT_EQ(a.ReadBitsLsbFirst(&cursor, 16), 0xBEEF);
        }
    }
    // A stamped array grows its character records with it.
    CQorTimeStampBitArray stamped;
    EXPECT_TRUE(stamped.Reserve(9));
    EXPECT_EQ(stamped.GetSize(), 64u);
    EXPECT_EQ(stamped.CharRecords().GetSize(), 64u);
}

TEST(CQorBitArray, InsertAndRemoveMoveTheContentInTheirOrder) {
    CQorBitArray msb = MakeArray({0xA5, 0x0F}, 3);
    msb.InsertBitsMsbFirst(4);
    EXPECT_EQ(msb.GetBitLength(), 20);
    EXPECT_EQ(msb.GetData()[0], 0x0A);
    EXPECT_EQ(msb.GetData()[1], 0x50);
    EXPECT_EQ(msb.GetData()[2] & 0xF0, 0xF0);
    msb.RemoveBitsMsbFirst(4);
    EXPECT_EQ(msb.GetBitLength(), 16);
    EXPECT_EQ(msb.GetData()[0], 0xA5);
    EXPECT_EQ(msb.GetData()[1], 0x0F);

    CQorBitArray lsb = MakeArray({0xA5, 0x0F}, 3);
    lsb.InsertBitsLsbFirst(3);
    EXPECT_EQ(lsb.GetBitLength(), 19);
    UINT cursor = 0;
    EXPECT_EQ(lsb.ReadBitsLsbFirst(&cursor, 3), 0);
    EXPECT_EQ(lsb.ReadBitsLsbFirst(&cursor, 16), 0x0FA5);
    lsb.RemoveBitsLsbFirst(3);
    EXPECT_EQ(lsb.GetData()[0], 0xA5);
    EXPECT_EQ(lsb.GetData()[1], 0x0F);
}

TEST(CQorBitArray, CopyTakesCapacityContentAndLength) {
    CQorBitArray a = MakeArray({0x12, 0x34}, 5);
    CQorBitArray b(a);
    EXPECT_EQ(b.GetSize(), 5u);
    EXPECT_EQ(b.GetBitLength(), 16);
    EXPECT_NE(b.GetData(), a.GetData());
    EXPECT_EQ(b.GetData()[1], 0x34);
    b = b;  // copying onto itself changes nothing
    EXPECT_EQ(b.GetData()[0], 0x12);
    CQorBitArray empty;
    b = empty;
    EXPECT_EQ(b.GetSize(), 0u);
    EXPECT_EQ(b.GetBitLength(), 0);
}

// ---- differential test against a bit-by-bit model ----

// The whole buffer, bit by bit: bit b of byte i is bit 8i + b in MSB-first
// numbering.
struct ModelArray {
    std::vector<bool> bits;  // 8 x capacity
    size_t length = 0;

    // Physical position of bit index i in the given order.
    static size_t Phys(size_t i, bool msb) { return msb ? i : (i / 8) * 8 + (7 - i % 8); }
    bool Get(size_t i, bool msb) const { return bits[Phys(i, msb)]; }
    void Put(size_t i, bool msb, bool v) { bits[Phys(i, msb)] = v; }

    static bool Spans(size_t start, size_t n) { return start / 8 != (start + n - 1) / 8; }

    WORD Read(UINT* cursor, UINT n, bool swap, bool msb) const {
        if (n == 0 || n > 16 || *cursor + static_cast<size_t>(n) > length) return kBitReadError;
        WORD v = 0;
        for (UINT i = 0; i < n; ++i) {
            const bool b = Get(*cursor + i, msb);
            if (msb)
                v = static_cast<WORD>((v << 1) | b);
            else
                v = static_cast<WORD>(v | (b << i));
        }
        if (swap && n >= 8 && Spans(*cursor, n)) v = Swap16(v);
        *cursor += n;
        return v;
    }
    bool Write(WORD v, UINT* cursor, UINT n, bool swap, bool msb) {
        const size_t end = *cursor + static_cast<size_t>(n);
        if (n == 0 || n > 16 || *cursor > length || end > bits.size()) return false;
        if (swap && n >= 8 && Spans(*cursor, n)) v = Swap16(v);
        for (UINT i = 0; i < n; ++i) Put(*cursor + i, msb, msb ? (v >> (n - 1 - i)) & 1 : (v >> i) & 1);
        length = std::max(length, end);
        *cursor = static_cast<UINT>(end);
        return true;
    }
    void Insert(UINT n, bool msb) {
        if (n == 0 || n > 8 || length == 0 || length + n > bits.size()) return;
        for (size_t i = length + n; i-- > n;) Put(i, msb, Get(i - n, msb));
        for (size_t i = 0; i < n; ++i) Put(i, msb, false);
        length += n;
    }
    void Remove(UINT n, bool msb) {
        if (n == 0 || n > 8 || length < n) return;
        for (size_t i = 0; i + n < length; ++i) Put(i, msb, Get(i + n, msb));
        length -= n;
    }
    void Invert() {  // whole bytes in use
        for (size_t i = 0; i < (length + 7) / 8 * 8; ++i) bits[i] = !bits[i];
    }
    void Reverse() {
        std::vector<bool> copy = bits;
        for (size_t i = 0; i < (length + 7) / 8 * 8; ++i) bits[i] = copy[(i / 8) * 8 + 7 - i % 8];
    }
    void Resize(UINT bytes) {
        bits.resize(static_cast<size_t>(bytes) * 8, false);
        length = std::min(length, bits.size());
    }
    void SetByteLength(UINT n) { length = std::min<size_t>(8ull * n, bits.size()); }
};

// Compares the bits in use as the array's order sees them; the bits beyond
// the length are free, so the model takes them over from the real array.
void ExpectSame(const CQorBitArray& real, ModelArray& model, bool msb, const std::string& where) {
    ASSERT_EQ(static_cast<size_t>(real.GetBitLength()), model.length) << where;
    ASSERT_EQ(static_cast<size_t>(real.GetSize()) * 8, model.bits.size()) << where;
    for (size_t i = 0; i < model.bits.size(); ++i) {
        const size_t phys = ModelArray::Phys(i, msb);
        const bool bit = (real.GetData()[phys / 8] >> (7 - phys % 8)) & 1;
        if (i < model.length)
            ASSERT_EQ(bit, model.Get(i, msb)) << where << ": bit " << i;
        else
            model.Put(i, msb, bit);
    }
}

// An array is used in one bit order (a protocol's); each round picks one.
TEST(CQorBitArray, MatchesABitByBitModel) {
    std::mt19937 rng(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 60; ++round) {
        const bool msb = round % 2 == 0;
        const UINT capacity = static_cast<UINT>(pick(1, 12));
        CQorBitArray real(capacity);
        ModelArray model;
        model.Resize(capacity);
        for (int step = 0; step < 600; ++step) {
            const int op = pick(0, 99);
            const bool swap = pick(0, 1) != 0;
            const UINT n = static_cast<UINT>(pick(0, 17));
            const UINT cursor = static_cast<UINT>(pick(0, static_cast<int>(model.length) + 3));
            std::string where = "round " + std::to_string(round) + " step " + std::to_string(step) + " op " +
                                std::to_string(op) + " n " + std::to_string(n) + " at " + std::to_string(cursor) +
                                (msb ? " msb" : " lsb") + (swap ? " swap" : "");
            if (op < 40) {
                UINT rc = cursor, mc = cursor;
                const WORD rv = msb ? real.ReadBitsMsbFirst(&rc, n, swap) : real.ReadBitsLsbFirst(&rc, n, swap);
                const WORD mv = model.Read(&mc, n, swap, msb);
                ASSERT_EQ(rv, mv) << where;
                ASSERT_EQ(rc, mc) << where;
            } else if (op < 80) {
                const WORD value = static_cast<WORD>(pick(0, 0xFFFF));
                UINT rc = cursor, mc = cursor;
                const BOOL rw =
                    msb ? real.WriteBitsMsbFirst(value, &rc, n, swap) : real.WriteBitsLsbFirst(value, &rc, n, swap);
                ASSERT_EQ(rw != 0, model.Write(value, &mc, n, swap, msb)) << where;
                ASSERT_EQ(rc, mc) << where;
            } else if (op < 86) {
                const WORD k = static_cast<WORD>(pick(0, 9));
                if (msb)
                    real.InsertBitsMsbFirst(k);
                else
                    real.InsertBitsLsbFirst(k);
                model.Insert(k, msb);
            } else if (op < 92) {
                const WORD k = static_cast<WORD>(pick(0, 9));
                if (msb)
                    real.RemoveBitsMsbFirst(k);
                else
                    real.RemoveBitsLsbFirst(k);
                model.Remove(k, msb);
            } else if (op < 94) {
                real.Invert();
                model.Invert();
            } else if (op < 96) {
                real.ReverseBitOrder();
                model.Reverse();
            } else if (op < 98) {
                const UINT bytes = static_cast<UINT>(pick(0, 14));
                real.SetByteLength(bytes);
                model.SetByteLength(bytes);
            } else {
                const UINT size = static_cast<UINT>(pick(1, 12));
                real.SetSize(size);
                model.Resize(size);
            }
            ASSERT_NO_FATAL_FAILURE(ExpectSame(real, model, msb, where));
        }
    }
}

// ---- time-stamped arrays ----

// Received bytes with their stamps, and which data bits each read covers.
struct ModelStamped {
    std::vector<BYTE> data;
    std::vector<WORD> stamps;  // as stored (swapped when written with swap)
    DWORD bitTime = 0;

    size_t DataBits() const { return data.size() * 8; }
    static bool Bit(BYTE b, UINT off, bool msb) { return msb ? (b >> (7 - off)) & 1 : (b >> off) & 1; }

    WORD Read(UINT* cursor, UINT n, WORD* stamp, bool swap, bool msb) const {
        *stamp = 0;
        if (n == 0 || n > 16 || (*cursor + static_cast<size_t>(n) - 1) / 8 >= data.size()) return kBitReadError;
        WORD v = 0;
        for (UINT i = 0; i < n; ++i) {
            const size_t d = *cursor + i;
            const bool b = Bit(data[d / 8], d % 8, msb);
            v = msb ? static_cast<WORD>((v << 1) | b) : static_cast<WORD>(v | (b << i));
        }
        const size_t lastBit = *cursor + n - 1;
        const WORD stored = stamps[lastBit / 8];
        const WORD byteStamp = swap ? Swap16(stored) : stored;
        const UINT p = lastBit % 8;
        *stamp = static_cast<WORD>(byteStamp - (msb ? p : 7 - p) * bitTime / 100);
        *cursor += n;
        return v;
    }
    bool Write(WORD v, UINT* cursor, UINT n, WORD stamp, bool swap, size_t capacity) {
        const size_t lastByte = (*cursor + static_cast<size_t>(n) - 1) / 8;
        if (n == 0 || n > 16 || *cursor > DataBits() || (lastByte + 1) * 3 > capacity) return false;
        for (UINT i = 0; i < n; ++i) {
            const size_t d = *cursor + i;
            if (d / 8 >= data.size()) {
                data.resize(d / 8 + 1, 0);
                stamps.resize(d / 8 + 1, 0);
            }
            BYTE& byte = data[d / 8];
            byte = static_cast<BYTE>(((v >> i) & 1) ? byte | (1 << (d % 8)) : byte & ~(1 << (d % 8)));
            stamps[d / 8] = swap ? Swap16(stamp) : stamp;
        }
        *cursor += n;
        return true;
    }
};

TEST(CQorTimeStampBitArray, StoresEachByteWithItsStampAndSkipsStampsWhenReading) {
    CQorTimeStampBitArray a(30);
    a.SetBitTime(104);  // 9600 baud
    UINT cursor = 0;
    ASSERT_TRUE(a.WriteBitsLsbFirst(0xA5, &cursor, 8, 1000));
    ASSERT_TRUE(a.WriteBitsLsbFirst(0x3C, &cursor, 8, 1010));
    EXPECT_EQ(cursor, 16u);
    EXPECT_EQ(a.GetBitLength(), 48);
    const BYTE expectedRaw[] = {0xA5, 0xE8, 0x03, 0x3C, 0xF2, 0x03};
    for (size_t i = 0; i < std::size(expectedRaw); ++i) EXPECT_EQ(a.GetData()[i], expectedRaw[i]) << i;

    struct Case {
        bool msb;
        UINT cursor, n;
        WORD value, stamp;
    } cases[] = {
        {false, 0, 3, 5, 995},          // 1000 - (7 - 2) x 104 / 100
        {false, 0, 8, 0xA5, 1000},      // the whole byte: its own stamp
        {true, 0, 3, 5, 1000 - 2},      // MSB first: 2 x 104 / 100
        {false, 4, 8, 0xCA, 1010 - 4},  // spans the two bytes: the second byte's stamp
        {true, 4, 8, 0x53, 1010 - 3},  {false, 0, 16, 0x3CA5, 1010},
    };
    for (const Case& c : cases) {
        UINT cur = c.cursor;
        WORD stamp = 0;
        const WORD v = c.msb ? a.ReadBitsMsbFirst(&cur, c.n, &stamp) : a.ReadBitsLsbFirst(&cur, c.n, &stamp);
        EXPECT_EQ(v, c.value) << c.msb << " " << c.cursor << " " << c.n;
        EXPECT_EQ(stamp, c.stamp) << c.msb << " " << c.cursor << " " << c.n;
        EXPECT_EQ(cur, c.cursor + c.n);
    }
    UINT past = 12;
    WORD stamp = 77;
    EXPECT_EQ(a.ReadBitsLsbFirst(&past, 5, &stamp), kBitReadError);
    EXPECT_EQ(past, 12u);
    EXPECT_EQ(stamp, 0);

    a.ReverseBitOrder();  // data bytes only
    EXPECT_EQ(a.GetData()[0], 0xA5);
    EXPECT_EQ(a.GetData()[1], 0xE8);
    EXPECT_EQ(a.GetData()[3], 0x3C);
}

TEST(CQorTimeStampBitArray, EmptyingAlsoClearsCharacterRecordsAndFramingState) {
    CQorTimeStampBitArray a(12);
    UINT cursor = 0;
    a.WriteBitsLsbFirst(0x41, &cursor, 8, 5);
    UINT charCursor = 0;
    a.CharRecords().WriteBitsLsbFirst(0x41, &charCursor, 8);
    a.FramingState()[0] = 8;
    a.FramingState()[3] = 1;
    a.SetBitTime(52);

    CQorTimeStampBitArray copy(a);
    EXPECT_EQ(copy.GetBitLength(), 24);
    EXPECT_EQ(copy.CharRecords().GetBitLength(), 8);
    EXPECT_EQ(copy.GetBitTime(), 52u);
    EXPECT_EQ(copy.FramingState()[0], 0u);  // the framing state is not copied

    a.SetByteLength(3);  // not emptied: records and state stay
    EXPECT_EQ(a.FramingState()[0], 8u);
    a.SetByteLength(0);
    EXPECT_EQ(a.GetBitLength(), 0);
    EXPECT_EQ(a.CharRecords().GetBitLength(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.FramingState()[i], 0u);

    a.SetSize(6);
    EXPECT_EQ(a.GetSize(), 6u);
    EXPECT_EQ(a.CharRecords().GetSize(), 6u);
}

TEST(CQorTimeStampBitArray, MatchesAModelOfStampedBytes) {
    std::mt19937 rng(777);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 30; ++round) {
        const UINT capacity = static_cast<UINT>(pick(3, 40));
        CQorTimeStampBitArray real(capacity);
        ModelStamped model;
        model.bitTime = static_cast<DWORD>(pick(0, 3400));
        real.SetBitTime(model.bitTime);
        UINT writeCursor = 0;
        for (int step = 0; step < 300; ++step) {
            const bool swap = pick(0, 3) == 0;
            const UINT n = static_cast<UINT>(pick(0, 17));
            std::string where = "round " + std::to_string(round) + " step " + std::to_string(step) + " n " +
                                std::to_string(n) + (swap ? " swap" : "");
            if (pick(0, 2) == 0) {
                // Mostly append at the end; sometimes rewrite or try past it.
                UINT cursor = pick(0, 3) ? writeCursor : static_cast<UINT>(pick(0, static_cast<int>(writeCursor) + 9));
                const WORD value = static_cast<WORD>(pick(0, 0xFFFF));
                const WORD stamp = static_cast<WORD>(pick(0, 0xFFFF));
                UINT rc = cursor, mc = cursor;
                const bool rw = real.WriteBitsLsbFirst(value, &rc, n, stamp, swap) != 0;
                ASSERT_EQ(rw, model.Write(value, &mc, n, stamp, swap, capacity)) << where << " write at " << cursor;
                ASSERT_EQ(rc, mc) << where;
                if (rw && cursor == writeCursor) writeCursor = rc;
                ASSERT_EQ(static_cast<size_t>(real.GetBitLength()), model.data.size() * 24) << where;
            } else {
                const bool msb = pick(0, 1) != 0;
                const UINT cursor = static_cast<UINT>(pick(0, static_cast<int>(model.DataBits()) + 2));
                UINT rc = cursor, mc = cursor;
                WORD rs = 1, ms = 1;
                const WORD rv =
                    msb ? real.ReadBitsMsbFirst(&rc, n, &rs, swap) : real.ReadBitsLsbFirst(&rc, n, &rs, swap);
                const WORD mv = model.Read(&mc, n, &ms, swap, msb);
                ASSERT_EQ(rv, mv) << where << (msb ? " msb" : " lsb") << " read at " << cursor;
                ASSERT_EQ(rs, ms) << where << " read at " << cursor;
                ASSERT_EQ(rc, mc) << where;
            }
        }
    }
}

}  // namespace
