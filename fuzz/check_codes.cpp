// Runs every check code over received words with settings and range bounds
// taken from the input: nothing may read outside the words or fail.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/checkcode/security.h"
#include "platform/byte_order.h"

namespace {

template <class T>
std::unique_ptr<CSecurity> Make(const SecuritySettings& s) {
    return std::make_unique<T>(s);
}

using Factory = std::unique_ptr<CSecurity> (*)(const SecuritySettings&);
constexpr Factory kCodes[] = {
    Make<CSecurity>,
    Make<CSecurityLRC>,
    Make<CSecurityLPC>,
    Make<CSecurityLPCMODBUS>,
    Make<CSecurityCRC16>,
    Make<CSecurityCRC16_SDLC>,
    Make<CSecurityCRC16_SCADAPAC5>,
    Make<CSecurityTRW>,
    Make<CSecurityCRC8>,
    Make<CSecurityBCH8>,
    Make<CSecurityBCH4>,
    Make<CSecurityBCH>,
    Make<CSecurityACS3000>,
    Make<CSecurityTRW850>,
    Make<CSecuritySPAbus>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Header: flags, initial value, polynomial, high-first, from, to, direction.
    constexpr size_t kHeader = 4 + 4 + 4 + 1 + 2 + 2 + 1;
    if (size < kHeader) return 0;
    SecuritySettings s;
    DWORD flags;
    LONG initial, poly;
    int16_t from, to;
    std::memcpy(&flags, data, 4);
    std::memcpy(&initial, data + 4, 4);
    std::memcpy(&poly, data + 8, 4);
    s.flags = flags;
    s.initial = initial;
    s.poly = poly;
    s.high_first = data[12] & 1;
    std::memcpy(&from, data + 13, 2);
    std::memcpy(&to, data + 15, 2);
    const int direction = static_cast<int8_t>(data[17]);
    std::vector<INT> words;
    for (size_t i = kHeader; i + 1 < size; i += 2) words.push_back(static_cast<INT>(LoadLe16(data + i)));

    for (Factory make : kCodes) {
        auto sec = make(s);
        DWORD out = 0;
        sec->ComputeRangeCheck(words, from, to, direction, out);
        for (INT w : words) sec->ComputeWordCheck(static_cast<DWORD>(w) * 0x10001u, w & 1, direction);
    }
    CSecurityHamming ham;
    for (INT w : words) {
        const WORD cw = ham.Encode(static_cast<WORD>(w));
        if (ham.Encode(cw) != cw) __builtin_trap();
    }
    return 0;
}
