#include <gtest/gtest.h>

#include <algorithm>

#include "support/string_table_checks.h"

namespace {

// Two blocks giving one id two texts, as two layers could.
constexpr UINT kClashingId = 0x1F001;
const CStringTable::Block s_firstBlock{{kClashingId, "first text"}};
const CStringTable::Block s_secondBlock{{kClashingId, "second text"}};

TEST(LinkedStringTable, NoProgramIdHasTwoTexts) {
    // The check sees a clash between two blocks ...
    const std::vector<UINT> all = CStringTable::Conflicts();
    EXPECT_TRUE(std::count(all.begin(), all.end(), kClashingId));
    EXPECT_EQ(CStringTable::Load(kClashingId), "first text");
    // ... and the blocks of every layer up to the document's have none.
    EXPECT_EQ(kxtest::ProgramStringConflicts(), std::vector<UINT>{});
}

TEST(LinkedStringTable, NamedIdsOfEveryLayerLoadTheirTexts) { kxtest::ExpectTextsOf(kxtest::NamedIdsUpToDoc()); }

}  // namespace
