/*
 * Writes the bytes to a uniquely named temporary file in the target's own folder, flushes it to
 * disk and renames it over the target. The checks on an existing target come first, so a refusal
 * touches nothing. Once the temporary file is made, a failed step skips the later ones and ends in
 * the shared clean-up that removes it.
 */
#include "platform/replace_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Fail(CString* error, int err) {
    if (error) *error = std::strerror(err);
    return false;
}

bool FailText(CString* error, const char* text) {
    if (error) *error = text;
    return false;
}

// Why a path that exists and is no regular file cannot take a document's
// text: replacing a device, a pipe or a socket by a file would remove what the
// system put there.
const char* NotRegularReason(mode_t mode) {
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
    if (S_ISFIFO(mode)) return "it is a pipe, not a regular file";
    if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
    return "it is not a regular file";
}

// write may take fewer bytes than asked, so the rest is offered again; an interruption by a signal
// is a retry, not a failure. Empty input writes nothing and succeeds.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The file a path names, through symbolic links; the path itself when it
// does not exist yet.
std::string ResolveTarget(const std::string& path) {
    char resolved[PATH_MAX];
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(path.c_str(), resolved)) return resolved;
    return path;
}

}  // namespace

bool ReplaceFileContents(const CString& pathText, std::string_view bytes, CString* error) {
    const std::string path = ResolveTarget(pathText.str());
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return FailText(error, NotRegularReason(existing.st_mode));
    // rename needs rights on the folder, not on the file, so without this test a read-only file
    // would be replaced.
    if (exists && ::access(path.c_str(), W_OK) != 0) return Fail(error, errno);

    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string temp =
        folder + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(error, errno);
    bool ok = WriteAll(fd, bytes);
    if (ok && exists) ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    // The data must reach the disk before the rename, or a crash could leave the name pointing at
    // an incomplete file.
    if (ok) ok = ::fsync(fd) == 0;
    // Saved before close, which may overwrite errno.
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return Fail(error, err);
    }
    return true;
}
