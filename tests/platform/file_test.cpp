#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"

namespace {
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
    ASSERT_EQ(bytes.size(), 14u);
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
    EXPECT_EQ(f.Read(text, sizeof text), 4u);  // a short read returns what is there
    EXPECT_STREQ(text, "ab");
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
    EXPECT_FALSE(reader.TryLock(false));
    writer.Close();  // the lock goes with the descriptor
    EXPECT_TRUE(reader.TryLock(false));
    CFile second(path, CFile::modeRead);
    EXPECT_TRUE(second.TryLock(false));  // readers share
    CFile another(path, CFile::modeReadWrite);
    EXPECT_FALSE(another.TryLock(true));
    std::filesystem::remove(path.str());
}
