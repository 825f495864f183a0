// Reads line adapter receive records from arbitrary bytes, cut into reads of
// a length the first byte chooses (as a port reads whatever is waiting): the
// records must be the same as from one read, hold every byte, and write the
// bytes back out. The same bytes are taken as a USB command block and reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/adapter.h"
#include "platform/adapter_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t step = 1 + data[0] % 9;
    const BYTE* bytes = data + 1;
    const size_t n = size - 1;

    AdapterRecordReader chunked;
    std::vector<AdapterEventRecord> pieces;
    for (size_t i = 0; i < n; i += step) chunked.Feed(bytes + i, step < n - i ? step : n - i, pieces);
    AdapterRecordReader whole;
    std::vector<AdapterEventRecord> records;
    whole.Feed(bytes, n, records);
    if (pieces != records || records.size() != n / 4 || chunked.Pending() != n % 4) std::abort();

    std::vector<BYTE> back;
    DWORD period = 1000 + (data[0] << 8);
    WORD last = 0;
    for (const auto& r : records) {
        r.AppendTo(back);
        // Time differences stay below one timer period for times below it.
        const DWORD a = last % period, b = r.time % period;
        if (AdapterTimerDiff(a, b, period) >= period) std::abort();
        last = r.time;
    }
    if (!back.empty() && std::memcmp(back.data(), bytes, back.size()) != 0) std::abort();

    UsbCommandBlock block;
    const DWORD blockSize = static_cast<DWORD>(n < 16 ? n : 16);
    if (UsbCommandBlock::Decode(bytes, blockSize, &block, nullptr)) {
        BYTE out[16];
        if (block.Encode(out) != blockSize || std::memcmp(out, bytes, blockSize) != 0) std::abort();
    }
    UsbReply reply;
    if (UsbReply::Decode(bytes, static_cast<DWORD>(n), &reply, nullptr)) {
        BYTE out[UsbReply::kSize];
        reply.Encode(out);
        if (std::memcmp(out, bytes, sizeof out) != 0) std::abort();
    }
    return 0;
}
