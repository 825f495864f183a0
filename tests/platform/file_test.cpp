/*
 * Checks CFile on disk, in memory and against paths it must refuse, along with ReadWholeFile and
 * ReadTextFile. The round-trip files are written in an inner scope, so that they are closed before
 * they are read back. Failures show up in two ways: the opening constructor and the record reads
 * and writes throw CFileException with the path and a reason, while TryOpen returns false and
 * fills in a text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"

namespace {
// The path depends on the name alone, so each test needs a name of its own.
CString TempPath(const char* name) {
    auto p = std::filesystem::temp_directory_path() / (std::string("kx_file_test_") + name);
    return CString(p.string());
}
}  // namespace

TEST(CFile, LittleEndianFieldsRoundTripWithExactBytes) {
    CString path = TempPath("le.bin");
    {
        CFile f(path, CFile::modeCreate | CFile::modeWrite);
        f.WriteLE<int32_t>(-2);
        f.WriteLE<uint16_t>(0x1234);
        f.WriteLE<double>(1.5);
    }
    auto bytes = ReadWholeFile(path);
    // 4 + 2 + 8 octets, with no padding between the fields.
    ASSERT_EQ(bytes.size(), 14u);
    // -2 is 0xFFFFFFFE, and its lowest octet comes first.
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(bytes[4], 0x34);
    EXPECT_EQ(bytes[5], 0x12);
    CFile f(path, CFile::modeRead);
    EXPECT_EQ(f.ReadLE<int32_t>(), -2);
    EXPECT_EQ(f.ReadLE<uint16_t>(), 0x1234);
    EXPECT_EQ(f.Remaining(), 8u);
    EXPECT_EQ(f.ReadLE<double>(), 1.5);
    std::filesystem::remove(path.str());
}

TEST(CFile, ShortReadOfARecordThrowsNamingThePath) {
    CString path = TempPath("short.bin");
    {
        CFile f(path, CFile::modeCreate | CFile::modeWrite);
        f.WriteLE<uint16_t>(1);
    }
    CFile f(path, CFile::modeRead);
    try {
        // The file holds two octets and four are asked for: ReadLE gives a whole value or throws.
        f.ReadLE<uint32_t>();
        FAIL() << "expected CFileException";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.Path(), path);
        EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos);
    }
    std::filesystem::remove(path.str());
}

TEST(CFile, OpenFailureCarriesSystemText) {
    try {
        CFile f("/nonexistent/dir/file.bin", CFile::modeRead);
        FAIL();
    } catch (const CFileException& e) {
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
        EXPECT_EQ(e.SystemError(), ENOENT);
    }
    CFile f;
    CString err;
    // TryOpen reports through its result and the text, where the constructor throws.
    EXPECT_FALSE(f.TryOpen("/nonexistent/x", CFile::modeRead, &err));
    EXPECT_FALSE(err.IsEmpty());
}

TEST(CFile, BytesInMemoryReadLikeAFileAndRefuseWrites) {
    CFile f;
    f.OpenMemory({0x01, 0x00, 0x00, 0x00, 'a', 'b', 0, 0xFF}, "record@256");
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.GetLength(), 8u);
    EXPECT_EQ(f.ReadLE<int32_t>(), 1);
    char text[8] = {};
    // Four octets are left after the integer: a, b, 0 and 0xFF. The zero ends the text, so it
    // compares as ab.
    EXPECT_EQ(f.Read(text, sizeof text), 4u);  // a short read returns what is there
    EXPECT_STREQ(text, "ab");
    // The position is 8 here, so -2 leads to 6.
    EXPECT_EQ(f.Seek(-2, CFile::current), 6u);
    EXPECT_EQ(f.Remaining(), 2u);
    EXPECT_EQ(f.Seek(0, CFile::end), 8u);
    EXPECT_EQ(f.Seek(20, CFile::begin), 20u);  // past the end: reads give nothing
    EXPECT_EQ(f.Remaining(), 0u);
    EXPECT_THROW(f.ReadLE<int32_t>(), CFileException);
    EXPECT_THROW(f.Seek(-1, CFile::begin), CFileException);
    try {
        f.WriteLE<int32_t>(0);
        FAIL() << "a file in memory took a write";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.Path(), CString("record@256"));
    }
    CFile moved(std::move(f));
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_FALSE(f.IsOpen());
    moved.Close();
    EXPECT_FALSE(moved.IsOpen());
}

TEST(CFile, ExclusiveLockShutsOutEveryOtherLocker) {
    CString path = TempPath("lock.bin");
    CFile writer(path, CFile::modeCreate | CFile::modeReadWrite);
    ASSERT_TRUE(writer.TryLock(true));
    CFile reader(path, CFile::modeRead);
    // Both files are open in the same process and still shut each other out, so a lock belongs to
    // the open file and not to the process.
    EXPECT_FALSE(reader.TryLock(false));
    writer.Close();  // the lock goes with the descriptor
    EXPECT_TRUE(reader.TryLock(false));
    CFile second(path, CFile::modeRead);
    EXPECT_TRUE(second.TryLock(false));  // readers share
    CFile another(path, CFile::modeReadWrite);
    // reader and second still hold their shared locks, which refuse an exclusive one.
    EXPECT_FALSE(another.TryLock(true));
    std::filesystem::remove(path.str());
}

// Only regular files are opened: a pipe would hold the open and every read
// until something writes to it, a device is no file of the program's. Each is
// refused at once, in every mode, and the reason names what it is.
TEST(CFile, NonRegularFilesAreRefusedInEveryModeWithoutWaiting) {
    const CString pipe = TempPath("pipe");
    // mkfifo fails on a path that exists, so a pipe left by an earlier run has to go first.
    std::filesystem::remove(pipe.str());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Frees a reader caught on the pipe after a while, so that a fault fails
    // the test instead of hanging it.
    std::atomic<bool> done{false}, caught{false};
    std::thread watchdog([&] {
        // Waits up to 300 x 10 ms = 3 s, and leaves early once done is set.
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return;
        // Opening a pipe for writing without blocking succeeds only while a reader has it open, so
        // a descriptor here proves that an open got stuck.
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            caught = true;
            ::close(fd);
        }
    });
    const struct {
        CString path;
        const char* reason;
    } files[] = {
        {pipe, "cannot open: it is a pipe, not a regular file"},
        {"/dev/zero", "cannot open: it is a device, not a regular file"},
        {"/dev/null", "cannot open: it is a device, not a regular file"},
        {CString(std::filesystem::temp_directory_path().string()), "cannot open: it is a folder, not a regular file"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path.str());
        for (UINT mode : {UINT{CFile::modeRead}, UINT{CFile::modeWrite}, UINT{CFile::modeReadWrite},
                          UINT{CFile::modeReadWrite | CFile::modeCreate},
                          UINT{CFile::modeReadWrite | CFile::modeCreate | CFile::modeNoTruncate}}) {
            CFile file;
            CString error;
            EXPECT_FALSE(file.TryOpen(f.path, mode, &error));
            EXPECT_EQ(error.str(), f.reason);
            EXPECT_FALSE(file.IsOpen());
        }
        try {
            ReadWholeFile(f.path);
            ADD_FAILURE() << "read";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.Reason().str(), f.reason);
            // 0 says that the file was refused for its type, not by a failed system call.
            EXPECT_EQ(e.SystemError(), 0);
        }
        CString error;
        EXPECT_FALSE(ReadTextFile(f.path, &error));
        EXPECT_EQ(error.str(), f.reason);
    }
    // Set before the join, or the watchdog would use up its three seconds.
    done = true;
    watchdog.join();
    EXPECT_FALSE(caught) << "an open waited on the pipe";
    // The modes with modeCreate must not have put a regular file in the pipe's place.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe.str()));
    std::filesystem::remove(pipe.str());
}
