// Fuzz support: an in-memory file that CFile opens by path, refilled with each
// input, so readers of files run on the fuzzer's bytes without touching disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/cstring.h"

namespace kxfuzz {

class MemoryFile {
public:
    explicit MemoryFile(const char* name)
        : m_fd(memfd_create(name, 0)), m_path(CString::Formatted("/proc/self/fd/%d", m_fd)) {}
    ~MemoryFile() {
        if (m_fd >= 0) close(m_fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the contents; false when the file cannot be used.
    bool Load(const uint8_t* data, size_t size) {
        if (m_fd < 0 || ftruncate(m_fd, 0) != 0) return false;
        return size == 0 || pwrite(m_fd, data, size, 0) == static_cast<ssize_t>(size);
    }
    const CString& Path() const { return m_path; }

private:
    int m_fd;
    CString m_path;
};

}  // namespace kxfuzz
