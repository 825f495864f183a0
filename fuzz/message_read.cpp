// Reads interpreted message records of a capture file from arbitrary bytes.
// The first byte picks the capture version (its low three bits, so versions
// outside 1 to 5 are tried too); message records are then read until the
// data ends or a record is rejected. Every accepted message is queried the
// way the views query it, and must write itself out and read back as a
// record of the current version that takes exactly the bytes written.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/message.h"
#include "fuzz/memory_file.h"

namespace {

void Exercise(const CKTMessage& m) {
    std::vector<PointKey> keys;
    std::vector<CQorTypeData> values;
    m.CollectPointValues(keys, values);
    (void)m.FormatStartTime(4);
    (void)m.FormatGap();
    const int spans = static_cast<int>(m.GetSpanCount());
    const int count = static_cast<int>(m.GetValueCount());
    for (int v = -1; v <= count && v < 8; ++v)
        for (int s = -1; s <= spans && s < 8; ++s) {
            (void)m.SpanContains(s, 0, 1, v, 1, 2, 0, 0);
            (void)m.SpanContains(v, 1, 0, s, 0, 0, 1, 2);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kxfuzz::MemoryFile input("message_read");
    static kxfuzz::MemoryFile output("message_write");
    if (size < 1 || !input.Load(data + 1, size - 1)) return 0;
    const int version = data[0] & 0x07;

    CFile file(input.Path(), CFile::modeRead);
    try {
        while (file.Remaining() > 0) {
            CKTMessage m;
            const ULONGLONG before = file.GetPosition();
            const int n = m.Read(file, version);
            if (static_cast<ULONGLONG>(n) != file.GetPosition() - before) __builtin_trap();
            Exercise(m);

            std::vector<BYTE> record;
            m.AppendRecord(record);
            if (!output.Load(record.data(), record.size())) return 0;
            try {
                CFile again(output.Path(), CFile::modeRead);
                CKTMessage back;
                if (back.Read(again, CKTMessage::kCaptureVersion) != static_cast<int>(record.size())) __builtin_trap();
            } catch (const CFileException&) {
                __builtin_trap();  // a record of our own must always read back
            }
        }
    } catch (const CFileException&) {
        // A truncated or corrupt record is rejected with this error.
    }
    return 0;
}
