// Digits of an unsigned number written backwards into a buffer, for the
// number texts that are made for every value and raw character shown.
#pragma once

namespace digit_text {

// "00" to "99": decimal digits go two at a time.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of value in base 8, 10 or 16 (upper case) so that they
// end just before end, and returns the first: at most 22 characters.
inline char* WriteBefore(char* end, unsigned long long value, int base) {
    char* first = end;
    if (base == 10) {
        auto pair = [&first](unsigned two) {
            first -= 2;
            first[0] = kDigitPairs[2 * two];
            first[1] = kDigitPairs[2 * two + 1];
        };
        // Most numbers shown fit 32 bits, whose division is the cheaper.
        while (value > 0xFFFFFFFFull) {
            pair(static_cast<unsigned>(value % 100));
            value /= 100;
        }
        auto small = static_cast<unsigned>(value);
        while (small >= 100) {
            pair(small % 100);
            small /= 100;
        }
        if (small >= 10)
            pair(small);
        else
            *--first = static_cast<char>('0' + small);
    } else {
        const int shift = base == 16 ? 4 : 3;
        do {
            *--first = "0123456789ABCDEF"[value & static_cast<unsigned long long>(base - 1)];
            value >>= shift;
        } while (value != 0);
    }
    return first;
}

}  // namespace digit_text
