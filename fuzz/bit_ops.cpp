// Runs arbitrary sequences of bit-array, stamped-array and accumulator
// operations: whatever the sizes, cursors and widths, nothing is read or
// written outside a buffer and the bit length never passes the capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/bit_accumulator.h"
#include "core/bit_array.h"

namespace {

struct Input {
    const uint8_t* p;
    size_t left;
    uint8_t Byte() {
        if (!left) return 0;
        --left;
        return *p++;
    }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
};

void CheckBounds(const CQorBitArray& a) {
    if (a.GetBitLength() < 0 || static_cast<uint64_t>(a.GetBitLength()) > 8ull * a.GetSize()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    CQorBitArray bits(in.Byte() % 64);
    CQorTimeStampBitArray line(in.Byte() % 96);
    line.SetBitTime(in.Word());
    CBitAccumulator acc;
    acc.m_unitBits = in.Byte() % 70;
    acc.m_lsbFirst = in.Byte() & 1;

    while (in.left) {
        const uint8_t op = in.Byte();
        const UINT n = in.Byte() % 20;
        const BOOL swap = (op >> 7) & 1;
        UINT cursor = in.Word();
        WORD stamp = 0;
        ULONGLONG out = 0;
        switch (op % 20) {
        case 0: bits.ReadBitsMsbFirst(&cursor, n, swap); break;
        case 1: bits.ReadBitsLsbFirst(&cursor, n, swap); break;
        case 2: bits.WriteBitsMsbFirst(in.Word(), &cursor, n, swap); break;
        case 3: bits.WriteBitsLsbFirst(in.Word(), &cursor, n, swap); break;
        case 4: bits.InsertBitsMsbFirst(static_cast<WORD>(n)); break;
        case 5: bits.InsertBitsLsbFirst(static_cast<WORD>(n)); break;
        case 6: bits.RemoveBitsMsbFirst(static_cast<WORD>(n)); break;
        case 7: bits.RemoveBitsLsbFirst(static_cast<WORD>(n)); break;
        case 8:
            bits.Invert();
            bits.ReverseBitOrder();
            break;
        case 9: bits.SetSize(cursor % 80); break;
        case 10: bits.SetByteLength(cursor % 100); break;
        case 11: line.ReadBitsMsbFirst(&cursor, n, &stamp, swap); break;
        case 12: line.ReadBitsLsbFirst(&cursor, n, &stamp, swap); break;
        case 13: line.WriteBitsLsbFirst(in.Word(), &cursor, n, in.Word(), swap); break;
        case 14:
            line.SetByteLength(cursor % 120);
            line.ReverseBitOrder();
            break;
        case 15: line.SetSize(cursor % 120); break;
        case 16: {
            CQorTimeStampBitArray copy(line);
            line = copy;
            bits = copy.CharRecords();
            break;
        }
        case 17: acc.GetBits(in.Byte() % 70, in.Word() * 0x9E3779B97F4A7C15ull, &out); break;
        case 18: acc.PutBits(in.Byte() % 70, in.Word() * 0x9E3779B97F4A7C15ull, &out); break;
        default:
            acc.m_unitBits = in.Byte() % 70;
            acc.m_lsbFirst = op & 1;
            acc.Clear();
            break;
        }
        CheckBounds(bits);
        CheckBounds(line);
        CheckBounds(line.CharRecords());
    }
    return 0;
}
