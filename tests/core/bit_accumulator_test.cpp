#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "core/bit_accumulator.h"

namespace {

struct Step {
    bool get;  // GetBits, else PutBits
    UINT n;
    ULONGLONG in;
    UINT status;
    ULONGLONG out;  // checked when a field or unit came out
};

struct Script {
    const char* name;
    UINT unit;
    bool lsbFirst;
    std::vector<Step> steps;
};

TEST(CBitAccumulator, FollowsTheDocumentedSequences) {
    const Script scripts[] = {
        {"lsb nibbles", 8, true, {{true, 4, 0xA5, BA_FIELD_IN_UNIT, 0x5}, {true, 4, 0xEE, BA_EMPTY, 0xA}}},
        {"msb nibbles", 8, false, {{true, 4, 0xA5, BA_FIELD_IN_UNIT, 0xA}, {true, 4, 0xEE, BA_EMPTY, 0x5}}},
        {"lsb word from octets", 8, true, {{true, 16, 0x34, BA_NEED_UNIT, 0}, {true, 16, 0x12, BA_EMPTY, 0x1234}}},
        {"msb word from octets", 8, false, {{true, 16, 0x12, BA_NEED_UNIT, 0}, {true, 16, 0x34, BA_EMPTY, 0x1234}}},
        {"units in field, bits left",
         8,
         true,
         {{true, 4, 0xAB, BA_FIELD_IN_UNIT, 0xB},
          {true, 16, 0xCD, BA_NEED_UNIT, 0},
          {true, 16, 0xEF, BA_UNITS_IN_FIELD, 0xFCDA}}},
        {"uneven 3-bit fields",
         8,
         true,
         {{true, 3, 0xFF, BA_UNEVEN, 7},
          {true, 3, 0x00, BA_UNEVEN, 7},                            // 5 bits held: the offered unit is not taken in
          {true, 3, 0x05, BA_UNEVEN, 0x7 & (0x3 | (0x05 << 2))}}},  // 2 bits held: takes in 0x05
        {"lsb pack nibbles", 8, true, {{false, 4, 0x5, BA_UNEVEN, 0}, {false, 4, 0xA, BA_EMPTY, 0xA5}}},
        {"msb pack nibbles", 8, false, {{false, 4, 0xA, BA_UNEVEN, 0}, {false, 4, 0x5, BA_EMPTY, 0xA5}}},
        {"lsb pack a word", 8, true, {{false, 16, 0x1234, BA_UNIT_MORE, 0x34}, {false, 16, 0xFFFF, BA_EMPTY, 0x12}}},
        {"partial unit left", 8, true, {{false, 12, 0xABC, BA_UNIT_PARTIAL, 0xBC}, {false, 4, 0xD, BA_EMPTY, 0xDA}}},
        {"16-bit field in 32-bit units",
         32,
         true,
         {{true, 16, 0x11223344, BA_FIELD_IN_UNIT, 0x3344}, {true, 16, 0, BA_EMPTY, 0x1122}}},
        {"64-bit field from 32-bit units",
         32,
         false,
         {{true, 64, 0x01234567, BA_NEED_UNIT, 0}, {true, 64, 0x89ABCDEF, BA_EMPTY, 0x0123456789ABCDEFull}}},
        {"units wider than 64 bits are refused", 65, true, {{true, 8, 0xFF, BA_ERROR | BA_MORE_INPUT, 0}}},
        {"unit width 0",
         0,
         true,
         {{true, 8, 0xFF, BA_ERROR | BA_MORE_INPUT, 0}, {false, 8, 0xFF, BA_ERROR | BA_UNEVEN, 0}}},
        {"field width 0",
         8,
         true,
         {{true, 0, 0xFF, BA_ERROR | BA_MORE_INPUT, 0},
          {false, 0, 0xFF, BA_ERROR | BA_UNEVEN, 0},
          {true, 8, 0x5A, BA_EMPTY, 0x5A}}},  // nothing was taken in by the refused calls
    };
    for (const Script& s : scripts) {
        CBitAccumulator acc;
        acc.m_unitBits = s.unit;
        acc.m_lsbFirst = s.lsbFirst;
        int i = 0;
        for (const Step& st : s.steps) {
            ULONGLONG out = 0xDEAD;
            const UINT status = st.get ? acc.GetBits(st.n, st.in, &out) : acc.PutBits(st.n, st.in, &out);
            EXPECT_EQ(status, st.status) << s.name << " step " << i;
            const bool produced = st.get ? !(status & BA_MORE_INPUT) : !(status & BA_UNEVEN) || status == BA_UNIT_MORE;
            if (produced)
                EXPECT_EQ(out, st.out) << s.name << " step " << i;
            else
                EXPECT_EQ(out, 0xDEADu) << s.name << " step " << i;
            ++i;
        }
    }
}

// Bit-by-bit model: a queue of held bits, oldest first.
struct ModelAccumulator {
    UINT unit;
    bool lsb;
    std::deque<bool> held;

    UINT Status(UINT n) const {
        const bool left = !held.empty();
        if (n <= unit && unit % n == 0) return left ? BA_FIELD_IN_UNIT : BA_EMPTY;
        if (n > unit && n % unit == 0) return left ? BA_UNITS_IN_FIELD : BA_EMPTY;
        return left ? BA_UNEVEN : BA_UNEVEN_EMPTY;
    }
    void Append(ULONGLONG v, UINT bits) {
        for (UINT i = 0; i < bits; ++i) held.push_back(((v >> (lsb ? i : bits - 1 - i)) & 1) != 0);
    }
    ULONGLONG Take(UINT bits) {
        ULONGLONG v = 0;
        for (UINT i = 0; i < bits; ++i) {
            const ULONGLONG b = held.front();
            held.pop_front();
            v = lsb ? v | (b << i) : (v << 1) | b;
        }
        return v;
    }
    UINT Get(UINT n, ULONGLONG u, ULONGLONG* out, bool* took) {
        *took = held.size() < n;
        if (*took) Append(u, unit);
        if (held.size() < n) return BA_NEED_UNIT;
        *out = Take(n);
        return Status(n);
    }
    UINT Put(UINT n, ULONGLONG v, ULONGLONG* out, bool* took) {
        *took = held.size() < unit;
        if (*took) Append(v, n);
        if (held.size() < unit) return BA_UNEVEN;
        *out = Take(unit);
        if (held.size() >= unit) return BA_UNIT_MORE;
        return held.empty() ? BA_EMPTY : BA_UNIT_PARTIAL;
    }
};

TEST(CBitAccumulator, MatchesABitByBitModelForEveryUnitWidthAndOrder) {
    std::mt19937_64 rng(42);
    auto pick = [&](UINT lo, UINT hi) { return std::uniform_int_distribution<UINT>(lo, hi)(rng); };
    for (UINT unit : {5u, 8u, 16u, 32u}) {
        for (bool lsb : {true, false}) {
            CBitAccumulator acc;
            acc.m_unitBits = unit;
            acc.m_lsbFirst = lsb;
            ModelAccumulator model{unit, lsb, {}};
            // Cutting: a stream of units is offered until the accumulator takes each in.
            ULONGLONG unitValue = rng();
            for (int step = 0; step < 4000; ++step) {
                const UINT n = pick(1, 32);
                ULONGLONG out = 0, mout = 0;
                bool took = false;
                const UINT status = acc.GetBits(n, unitValue, &out);
                const UINT mstatus = model.Get(n, unitValue & ((1ull << unit) - 1), &mout, &took);
                ASSERT_EQ(status, mstatus) << "get unit " << unit << " lsb " << lsb << " step " << step << " n " << n;
                if (!(status & BA_MORE_INPUT)) {
                    ASSERT_EQ(out, mout) << "get unit " << unit << " lsb " << lsb << " step " << step << " n " << n;
                }
                ASSERT_EQ(acc.m_bitCount, model.held.size());
                if (took) unitValue = rng();  // the next unit of the stream (upper bits are noise to be cut off)
            }
            // Packing: fields in, units out.
            acc.Clear();
            model.held.clear();
            ULONGLONG value = rng();
            for (int step = 0; step < 4000; ++step) {
                const UINT n = pick(1, 32);
                ULONGLONG out = 0, mout = 0;
                bool took = false;
                const UINT status = acc.PutBits(n, value, &out);
                const UINT mstatus = model.Put(n, value & ((1ull << n) - 1), &mout, &took);
                ASSERT_EQ(status, mstatus) << "put unit " << unit << " lsb " << lsb << " step " << step << " n " << n;
                if (status != BA_UNEVEN) {
                    ASSERT_EQ(out, mout) << "put unit " << unit << " lsb " << lsb << " step " << step << " n " << n;
                }
                ASSERT_EQ(acc.m_bitCount, model.held.size());
                if (took) value = rng();
            }
        }
    }
}

}  // namespace
