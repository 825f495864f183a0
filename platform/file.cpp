/*
 * Reads and writes binary files through one object that is backed either by a system descriptor or
 * by a byte vector in memory. TryOpen and OpenMemory first close what was open and then set up one
 * of the two backings; reading, seeking and length calls check the memory flag before they touch
 * the descriptor. Failures are thrown through Fail or FailErrno with the stored path, while the
 * whole-file helpers at the end build on ReadExact.
 */
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CFileException::CFileException(const CString& path, const CString& what, int sysError)
    : std::runtime_error((path + ": " + what).str()), m_path(path), m_reason(what), m_errno(sysError) {}

CFile::~CFile() {
    if (m_fd >= 0) ::close(m_fd);
}

CFile::CFile(CFile&& other) noexcept
    : m_fd(other.m_fd),
      m_path(std::move(other.m_path)),
      m_inMemory(other.m_inMemory),
      m_bytes(std::move(other.m_bytes)),
      m_memPos(other.m_memPos) {
    // The source gives up the descriptor, or its destructor would close the file that this object
    // now owns.
    other.m_fd = -1;
    other.m_inMemory = false;
}

CFile& CFile::operator=(CFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed first; without the self-assignment check above, this
        // would close the very descriptor about to be taken over.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_inMemory = other.m_inMemory;
        m_bytes = std::move(other.m_bytes);
        m_memPos = other.m_memPos;
        other.m_fd = -1;
        other.m_inMemory = false;
    }
    return *this;
}

void CFile::FailErrno(const char* what) const {
    // errno is copied before the message is built, since formatting and allocating may change it.
    int e = errno;
    throw CFileException(m_path, CString::Formatted("%s: %s", what, std::strerror(e)), e);
}

void CFile::Fail(const char* what) const { throw CFileException(m_path, what); }

const char* NotRegularFileReason(unsigned mode) {
    if (S_ISDIR(mode)) return "it is a folder, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
    if (S_ISFIFO(mode)) return "it is a pipe, not a regular file";
    if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
    return "it is not a regular file";
}

bool IsNonRegularFile(const CString& path, CString* reason) {
    struct stat st {};
    // A path that cannot be examined, a missing one included, also gives false, so it is left to
    // the open itself to report that error.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return false;
    if (reason) *reason = NotRegularFileReason(st.st_mode);
    return true;
}

// Turns the CFileException of ReadWholeFile into an empty optional. The bytes are copied
// unchanged, with no conversion of line ends or encoding, and an empty file gives an empty string
// rather than nothing.
std::optional<std::string> ReadTextFile(const CString& path, CString* error) {
    try {
        const std::vector<BYTE> bytes = ReadWholeFile(path);
        return std::string(bytes.begin(), bytes.end());
    } catch (const CFileException& e) {
        if (error) *error = e.Reason();
        return std::nullopt;
    }
}

void CFile::Open(const CString& path, UINT flags) {
    CString err;
    // TryOpen leaves errno set for this call: the system's code when the open failed, 0 when the
    // path was refused for not being a regular file.
    if (!TryOpen(path, flags, &err)) throw CFileException(path, err, errno);
}

bool CFile::TryOpen(const CString& path, UINT flags, CString* error) {
    Close();
    int oflags = O_CLOEXEC;
    if (flags & modeReadWrite)
        oflags |= O_RDWR;
    else if (flags & modeWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & modeCreate) {
        oflags |= O_CREAT;
        if (!(flags & modeNoTruncate)) oflags |= O_TRUNC;
    }
    // Stored before the checks, so after a failed open GetFilePath already names the new path.
    m_path = path;
    // Only a regular file is opened: a pipe would hold the open (and every
    // read) until something writes to it, and a device is no file of ours.
    // The check before the open keeps a device from being opened at all; the
    // open itself does not wait, and the check after it covers a path that
    // changed in between.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (error) *error = CString("cannot open: ") + NotRegularFileReason(st.st_mode);
        errno = 0;
        return false;
    }
    // O_NOCTTY keeps a terminal from becoming the controlling one of the process. The mode 0644
    // applies only to a file created here and is narrowed by the umask.
    m_fd = ::open(path.c_str(), oflags | O_NONBLOCK | O_NOCTTY, 0644);
    if (m_fd < 0) {
        const int e = errno;
        if (error)
            *error = e == ENXIO ? CString("cannot open: ") + NotRegularFileReason(S_IFIFO)
                                : CString::Formatted("cannot open: %s", std::strerror(e));
        errno = e == ENXIO ? 0 : e;
        return false;
    }
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = CString("cannot open: ") + NotRegularFileReason(st.st_mode);
        ::close(m_fd);
        m_fd = -1;
        errno = 0;
        return false;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    return true;
}

void CFile::OpenMemory(std::vector<BYTE> bytes, const CString& path) {
    Close();
    m_path = path;
    m_bytes = std::move(bytes);
    m_memPos = 0;
    m_inMemory = true;
}

bool CFile::TryLock(bool exclusive) {
    if (m_fd < 0) Fail("file is not open");
    while (::flock(m_fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        FailErrno("lock failed");
    }
    return true;
}

// May be called repeatedly. The path is kept, so a later "file is not open" error still names the
// file.
void CFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_inMemory = false;
    m_bytes.clear();
    m_memPos = 0;
}

UINT CFile::Read(void* buf, UINT count) {
    if (m_inMemory) {
        // Seek may have put the position past the end, so it is compared before subtracting: with
        // 10 bytes and position 12 the unsigned difference would wrap to a huge count, whereas
        // this gives 0.
        const size_t n = m_memPos < m_bytes.size() ? std::min<size_t>(count, m_bytes.size() - m_memPos) : 0;
        if (n) std::memcpy(buf, m_bytes.data() + m_memPos, n);
        m_memPos += n;
        return static_cast<UINT>(n);
    }
    if (m_fd < 0) Fail("file is not open");
    size_t done = 0;
    auto* p = static_cast<char*>(buf);
    // One system read may deliver less than asked for, so the loop goes on until the buffer is
    // full or a read of 0 bytes marks the end.
    while (done < count) {
        ssize_t n = ::read(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            FailErrno("read failed");
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<UINT>(done);
}

void CFile::ReadExact(void* buf, size_t count) {
    auto* p = static_cast<char*>(buf);
    while (count > 0) {
        // Read takes a 32-bit count, so large requests are split: 2.5 GiB goes as 1 GiB, 1 GiB and
        // 0.5 GiB.
        UINT chunk = static_cast<UINT>(std::min<size_t>(count, 1u << 30));
        UINT n = Read(p, chunk);
        if (n < chunk) Fail("truncated record: the file ends inside a record");
        p += n;
        count -= n;
    }
}

void CFile::Write(const void* buf, size_t count) {
    if (m_inMemory) Fail("write failed: the file is read-only");
    if (m_fd < 0) Fail("file is not open");
    const auto* p = static_cast<const char*>(buf);
    // The system may accept only part of the data; the pointer and the count advance by what was
    // taken. An error midway leaves the earlier part written.
    while (count > 0) {
        ssize_t n = ::write(m_fd, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            FailErrno("write failed");
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
}

ULONGLONG CFile::Seek(LONGLONG offset, SeekPosition from) {
    if (m_inMemory) {
        const LONGLONG base = from == begin     ? 0
                              : from == current ? static_cast<LONGLONG>(m_memPos)
                                                : static_cast<LONGLONG>(m_bytes.size());
        // Rejects a target before the first byte: from base 4, offset -4 gives position 0 and -5
        // fails. errno is set by hand because FailErrno takes its text from there. A target past
        // the end is accepted, as with lseek.
        if (offset < -base) {
            errno = EINVAL;
            FailErrno("seek failed");
        }
        m_memPos = static_cast<size_t>(base + offset);
        return m_memPos;
    }
    if (m_fd < 0) Fail("file is not open");
    off_t r = ::lseek(m_fd, static_cast<off_t>(offset), static_cast<int>(from));
    if (r < 0) FailErrno("seek failed");
    return static_cast<ULONGLONG>(r);
}

ULONGLONG CFile::GetPosition() const {
    if (m_inMemory) return m_memPos;
    if (m_fd < 0) Fail("file is not open");
    off_t r = ::lseek(m_fd, 0, SEEK_CUR);
    if (r < 0) FailErrno("seek failed");
    return static_cast<ULONGLONG>(r);
}

ULONGLONG CFile::GetLength() const {
    if (m_inMemory) return m_bytes.size();
    if (m_fd < 0) Fail("file is not open");
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) FailErrno("stat failed");
    return static_cast<ULONGLONG>(st.st_size);
}

ULONGLONG CFile::Remaining() const {
    ULONGLONG len = GetLength(), pos = GetPosition();
    // A position past the end gives 0 instead of wrapping around.
    return pos < len ? len - pos : 0;
}

void CFile::SetLength(ULONGLONG length) {
    if (m_inMemory) Fail("truncate failed: the file is read-only");
    if (m_fd < 0) Fail("file is not open");
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) FailErrno("truncate failed");
}

void CFile::Flush() {
    // A file in memory has no descriptor and nothing to flush. EINVAL means the descriptor does
    // not support syncing and is not treated as a failure.
    if (m_fd >= 0 && ::fdatasync(m_fd) != 0 && errno != EINVAL) FailErrno("flush failed");
}

std::vector<BYTE> ReadWholeFile(const CString& path) {
    CFile f(path, CFile::modeRead);
    // The length is taken once: a file that shrinks before the read ends throws as truncated, and
    // bytes added later are left out.
    ULONGLONG len = f.GetLength();
    std::vector<BYTE> bytes(static_cast<size_t>(len));
    if (len) f.ReadExact(bytes.data(), bytes.size());
    return bytes;
}
