/*
 * Checks PointKey, a key of six int parts, in three respects: access by index, ordering, and its
 * binary record in a file. Key builds a filled key in one call, so that cases can be written as
 * values and compared with ==. The record test uses one temporary file for several rounds, each in
 * its own block, so that a CFile is gone before the next one opens the same path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <unistd.h>

#include "core/point_key.h"

namespace {

PointKey Key(int p0, int rtu, int code, int group, int type, int point) {
    PointKey k;
    k.Init(p0, rtu, code, group, type, point);
    return k;
}

CString TempPath(const char* name) {
    // The process id keeps test processes that run side by side from sharing a file.
    return CString((std::filesystem::temp_directory_path() / ("kx_pk_" + std::to_string(::getpid()) + "_" + name))
                       .string());
}

}  // namespace

TEST(PointKey, AccessAndClear) {
    PointKey k;
    for (UINT i = 0; i < 6; ++i) EXPECT_EQ(k.Get(i), NOT_SET);  // a new key is cleared
    EXPECT_EQ(k.Set(PointKey::Rtu, 12), 12);
    EXPECT_EQ(k.Get(1), 12);
    EXPECT_EQ(k.Set(6, 5), 5);  // out of range: stored nowhere
    EXPECT_EQ(k.Get(6), -1);
    // An index of -1 turns into this value as a UINT, so it must be caught as out of range too.
    EXPECT_EQ(k.Get(0xFFFFFFFF), -1);
    k.Init(0, 1, 2, 3, 4, 5);
    for (UINT i = 0; i < 6; ++i) EXPECT_EQ(k.Get(i), static_cast<int>(i));
    k.Clear();
    EXPECT_EQ(k, PointKey());
}

TEST(PointKey, OrderIsUnsignedPartByPart) {
    PointKey cleared;
    PointKey zeros = Key(0, 0, 0, 0, 0, 0);
    struct Case {
        const char* name;
        PointKey a, b;
        bool less, equal;
    };
    // NOT_SET has the bits 0x80000000. Taken as unsigned it lies above 0x7FFFFFFF and below -1,
    // which is 0xFFFFFFFF; a signed compare would put it before 0.
    const Case cases[] = {
        {"zeros before cleared", zeros, cleared, true, false},
        {"cleared not before cleared", cleared, cleared, false, true},
        {"rtu decides before point", Key(0, 1, 0, 0, 0, 7), Key(0, 2, 0, 0, 0, 0), true, false},
        {"part 0 decides first", Key(1, 0, 0, 0, 0, 0), Key(0, 9, 9, 9, 9, 9), false, false},
        {"unset after any non-negative", Key(0, 1, 0, 0, 0, 0x7FFFFFFF), Key(0, 1, 0, 0, 0, NOT_SET), true, false},
        {"negative after unset", Key(0, 1, 0, 0, 0, NOT_SET), Key(0, 1, 0, 0, 0, -1), true, false},
        {"last part", Key(0, 1, 2, 3, 4, 5), Key(0, 1, 2, 3, 4, 6), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a < c.b, c.less);
        EXPECT_EQ(c.a == c.b, c.equal);
        if (!c.equal) {
            EXPECT_EQ(c.b < c.a, !c.less);
        }
    }
    std::map<PointKey, int> m{{cleared, 1}, {zeros, 2}, {Key(0, 2, 0, 0, 0, 0), 3}};
    EXPECT_EQ(m.begin()->second, 2);
    EXPECT_EQ(m.rbegin()->second, 1);
}

TEST(PointKey, RecordHas24BytesAndVersionOneLacksPartTwo) {
    CString path = TempPath("rec");
    {
        CFile f(path, CFile::modeCreate | CFile::modeWrite);
        Key(0, 1, 2, 3, -1, NOT_SET).Write(f);
    }
    // Each part takes four bytes, lowest first: -1 gives four 0xFF bytes, and NOT_SET has its 0x80
    // last.
    const std::vector<BYTE> expected = {0, 0, 0, 0, 1,    0,    0,    0,    2, 0, 0, 0,
                                        3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80};
    EXPECT_EQ(ReadWholeFile(path), expected);
    {
        CFile f(path, CFile::modeRead);
        PointKey k;
        k.Read(f, 5);
        EXPECT_EQ(k, Key(0, 1, 2, 3, -1, NOT_SET));
    }
    {
        // Version 1: 20 bytes, parts 0, 1, 3, 4, 5; part 2 stays as it was.
        CFile f(path, CFile::modeCreate | CFile::modeReadWrite);
        // The sixth value, 99, must stay unread: a reader that took six parts would end at 24
        // instead of 20.
        for (int v : {10, 11, 13, 14, 15, 99}) f.WriteLE<std::int32_t>(v);
        f.SeekToBegin();
        PointKey k;
        k.Read(f, 1);
        EXPECT_EQ(f.GetPosition(), 20u);
        EXPECT_EQ(k, Key(10, 11, NOT_SET, 13, 14, 15));
    }
    {
        // A short record fails and leaves the key as it was.
        CFile f(path, CFile::modeCreate | CFile::modeReadWrite);
        for (int v : {1, 2, 3}) f.WriteLE<std::int32_t>(v);
        f.SeekToBegin();
        PointKey k = Key(7, 7, 7, 7, 7, 7);
        EXPECT_THROW(k.Read(f, 5), CFileException);
        // Three parts could be read, so a reader that stored them one by one would leave 1, 2, 3,
        // 7, 7, 7 here.
        EXPECT_EQ(k, Key(7, 7, 7, 7, 7, 7));
    }
    std::filesystem::remove(path.str());
}
