// Test helper: characters read back from the line adapter's raw sample bytes,
// by a receiver written apart from the adapter's own. One sample per bit, 8N1;
// the most significant bit of a sample byte is its earliest sample.
#pragma once

#include <cmath>
#include <vector>

#include "platform/types.h"

namespace kxtest {

struct SampleByte {
    LONGLONG ns;  // the byte's stamp
    BYTE samples;
};

// Bytes of mark that the adapter did not send (a quiet line) are put back
// from the gaps between the stamps.
inline std::vector<BYTE> DecodeSamples8N1(const std::vector<SampleByte>& bytes, DWORD baud) {
    std::vector<bool> samples;
    const double bytePeriod = 8e9 / baud;
    LONGLONG last = -1;
    for (const auto& b : bytes) {
        if (last >= 0) {
            const long missing = std::lround((b.ns - last) / bytePeriod) - 1;
            for (long i = 0; i < 8 * missing; ++i) samples.push_back(true);
        }
        for (int k = 7; k >= 0; --k) samples.push_back((b.samples >> k) & 1);
        last = b.ns;
    }
    std::vector<BYTE> chars;
    for (size_t i = 0; i + 9 < samples.size(); ++i) {
        if (samples[i]) continue;
        BYTE v = 0;
        for (int bit = 0; bit < 8; ++bit) v |= static_cast<BYTE>(samples[i + 1 + bit] << bit);
        if (!samples[i + 9]) return {};  // a framing error: not what was sent
        chars.push_back(v);
        i += 9;
    }
    return chars;
}

}  // namespace kxtest
