// Reads typed-value and point-key records of a capture file from arbitrary
// bytes. The first byte picks the capture version and whether each value is
// preceded by a point key; records are then read until the data ends or a
// record is rejected. Every accepted value must write itself back out.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "core/point_key.h"
#include "core/type_data.h"

namespace {

struct MemoryFile {
    int fd = memfd_create("value_record", 0);
    CString path = CString::Formatted("/proc/self/fd/%d", fd);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemoryFile memory;
    if (size < 1 || memory.fd < 0) return 0;
    const int version = data[0] & 0x07;
    const bool withKeys = (data[0] & 0x80) != 0;
    if (ftruncate(memory.fd, 0) != 0) return 0;
    if (size > 1 && pwrite(memory.fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)) return 0;

    CFile file(memory.path, CFile::modeRead);
    std::vector<BYTE> out;
    try {
        while (file.Remaining() > 0) {
            if (withKeys) {
                PointKey key;
                key.Read(file, version);
                key.AppendRecord(out);
            }
            CQorTypeData value;
            value.Read(file, version);
            value.AppendRecord(out);
            (void)value.GetText();
            (void)(value == value);
        }
    } catch (const CFileException&) {
        // A truncated or corrupt record is rejected with this error.
    }
    return 0;
}
