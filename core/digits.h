// Digits of an unsigned number written backwards into a buffer, for the
// number texts that are made for every value and raw character shown.
#pragma once

namespace digit_text {

// Writes the digits of value in base 8, 10 or 16 (upper case) so that they
// end just before end, and returns the first: at most 22 characters.
inline char* WriteBefore(char* end, unsigned long long value, int base) {
    char* first = end;
    if (base == 10) {
        do {
            *--first = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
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
