// CFile: a binary file with little-endian record helpers. Every failure of the
// system (open, read, write, seek, truncate) raises CFileException, which names
// the path and carries the system's error text. A short read is not a failure
// of Read (it returns what was there); ReadExact and the typed readers turn a
// short read into a CFileException that says the record is truncated.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/byte_order.h"
#include "platform/cstring.h"
#include "platform/types.h"

// A fixed-width value's little-endian bytes appended to a buffer (records
// built in memory and written with one call).
template <typename T>
inline void AppendLE(std::vector<BYTE>& out, T value) {
    unsigned char bytes[sizeof(T)];
    StoreLe(bytes, value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

class CFileException : public std::runtime_error {
public:
    CFileException(const CString& path, const CString& what, int sysError = 0);
    const CString& Path() const { return m_path; }
    const CString& Reason() const { return m_reason; }
    int SystemError() const { return m_errno; }

private:
    CString m_path;
    CString m_reason;
    int m_errno;
};

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,      // create, truncating an existing file
        modeNoTruncate = 0x2000,  // with modeCreate: create when missing, keep contents
    };
    enum SeekPosition { begin = SEEK_SET, current = SEEK_CUR, end = SEEK_END };

    CFile() = default;
    CFile(const CString& path, UINT flags) { Open(path, flags); }
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    CFile(CFile&& other) noexcept;
    CFile& operator=(CFile&& other) noexcept;

    // Opens or throws CFileException.
    void Open(const CString& path, UINT flags);
    // Opens; returns false (and fills *error when given) instead of throwing.
    bool TryOpen(const CString& path, UINT flags, CString* error = nullptr);
    // Opens bytes already read into memory as a read-only file (path names it
    // in errors): Read, Seek, GetPosition, GetLength and Remaining work on the
    // bytes, so a record read from a file with one system read is parsed by
    // the same readers. Writing to it fails.
    void OpenMemory(std::vector<BYTE> bytes, const CString& path);
    // Takes an advisory lock on the whole open file without waiting: shared
    // (other writers denied) or exclusive (every other locker denied). False
    // when another open file holds a lock that conflicts.
    bool TryLock(bool exclusive);
    void Close();
    bool IsOpen() const { return m_fd >= 0 || m_inMemory; }
    const CString& GetFilePath() const { return m_path; }

    // Reads up to count bytes; returns the number read (0 at the end).
    UINT Read(void* buf, UINT count);
    // Reads exactly count bytes or throws ("truncated record").
    void ReadExact(void* buf, size_t count);
    void Write(const void* buf, size_t count);
    ULONGLONG Seek(LONGLONG offset, SeekPosition from);
    ULONGLONG SeekToBegin() { return Seek(0, begin); }
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    ULONGLONG GetPosition() const;
    ULONGLONG GetLength() const;
    // Bytes between the current position and the end of the file.
    ULONGLONG Remaining() const;
    void SetLength(ULONGLONG length);
    void Flush();

    // Little-endian fixed-width fields, written and read field by field.
    template <typename T>
    void WriteLE(T value) {
        unsigned char bytes[sizeof(T)];
        StoreLe(bytes, value);
        Write(bytes, sizeof(T));
    }
    template <typename T>
    T ReadLE() {
        unsigned char bytes[sizeof(T)];
        ReadExact(bytes, sizeof(T));
        return LoadLe<T>(bytes);
    }

    [[noreturn]] void Fail(const char* what) const;

private:
    [[noreturn]] void FailErrno(const char* what) const;
    int m_fd = -1;
    CString m_path;
    // A file in memory (OpenMemory).
    bool m_inMemory = false;
    std::vector<BYTE> m_bytes;
    size_t m_memPos = 0;
};

// A whole file's bytes, or throws CFileException.
std::vector<BYTE> ReadWholeFile(const CString& path);

// A whole file's bytes as text; nothing (and *error, when given, says why)
// when it cannot be read or is no regular file.
std::optional<std::string> ReadTextFile(const CString& path, CString* error = nullptr);

// True when the path names something that exists and is no regular file (a
// folder, a device, a pipe, a socket); *reason says which. Every reader of the
// program's files refuses these: a pipe would hold the read until something
// writes to it.
bool IsNonRegularFile(const CString& path, CString* reason = nullptr);
// "it is a pipe, not a regular file" and the like, for a stat mode.
const char* NotRegularFileReason(unsigned mode);
