// Received line bytes with error marks, cut into reads of varying size: the
// decoder must never write past its output and never deliver more than it got.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t chunk = data[0] % 16 + 1;
    serial::ErrorMarkDecoder dec;
    size_t in = 0, out = 0;
    for (size_t i = 1; i < size; i += chunk) {
        const size_t n = std::min(chunk, size - i);
        std::vector<BYTE> buf(n + 1);
        DWORD errors = 0;
        const size_t got = dec.Decode(data + i, n, buf.data(), &errors, serial::kErrParity);
        if (got > n + 1) std::abort();
        in += n;
        out += got;
    }
    if (out > in) std::abort();
    return 0;
}
