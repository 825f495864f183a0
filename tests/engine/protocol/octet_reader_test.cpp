#include "engine/protocol/octet_reader.h"

#include <gtest/gtest.h>

#include "tests/support/line_test_protocol.h"
#include "tests/support/receive_fixtures.h"

namespace {

using kxtest::LineTestProtocol;

// Octets reads n octets as one value in the order of "flags" bit 0, keeps
// to the bound it is read in, and reports the stored octets ending.
TEST(OctetReader, OctetsTakeTheProtocolsOrderAndKeepToTheBound) {
    struct Case {
        DWORD flags;
        ULONGLONG pair;  // the first two octets
    };
    const Case cases[] = {{0, 0x1234}, {PF_LOW_WORD_FIRST, 0x3412}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        LineTestProtocol p;
        p.m_flags = c.flags;
        const CQorBitArray records = kxtest::Records(p, {{0x12}, {0x34}, {0x56}});
        int index = 0;
        CKTMessage message;
        WordList words;
        DWORD errorFlags = 0;
        COctetReader reader(p, records, index, message, words, errorFlags);
        ULONGLONG v = 0;
        {
            const COctetReader::Bound block(reader, 2);
            EXPECT_EQ(reader.Octets(2, v), FS_COMPLETE);
            EXPECT_EQ(v, c.pair);
            EXPECT_EQ(reader.Octets(1, v), FS_ERROR);  // past the block: nothing read
            EXPECT_TRUE(reader.Overrun());
            EXPECT_EQ(index, 2);
        }
        EXPECT_EQ(reader.Octets(2, v), FS_UNKNOWN);  // one octet is left of the two
        EXPECT_EQ(words, (WordList{0x12, 0x34, 0x56}));
        EXPECT_EQ(errorFlags, 0u);
    }
}

}  // namespace
