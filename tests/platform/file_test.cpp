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
