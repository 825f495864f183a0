/*
 * Checks the string table of a test program that links the window layers: no program id may carry
 * two different texts, and the named ids must load theirs. Two blocks built at namespace scope
 * plant a clash, so the detector is shown to work before its empty result is trusted.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/ui/frame/doc_adapter.h"
#include "app/ui/ui_strings.h"
#include "support/string_table_checks.h"

namespace {

// Two blocks giving one id two texts, as two layers could.
constexpr UINT kClashingId = 0x1F001;
const CStringTable::Block s_firstBlock{{kClashingId, "first text"}};
const CStringTable::Block s_secondBlock{{kClashingId, "second text"}};

TEST(LinkedStringTable, NoProgramIdHasTwoTextsWithTheWindowsLinked) {
    const std::vector<UINT> all = CStringTable::Conflicts();
    // Without this hit, the empty list expected next would prove nothing.
    EXPECT_TRUE(std::count(all.begin(), all.end(), kClashingId));
    EXPECT_EQ(kxtest::ProgramStringConflicts(), std::vector<UINT>{});
}

TEST(LinkedStringTable, NamedIdsOfEveryLayerLoadTheirTexts) {
    std::vector<kxtest::NamedStringId> ids = kxtest::NamedIdsUpToDoc();
    ids.insert(ids.end(), {
                              {ui_strings::kInvalidDataValue, "ui_strings::kInvalidDataValue"},
                              {ui_strings::kEventProperties, "ui_strings::kEventProperties"},
                              {CParloVornDocAdapter::IDS_ASK_TO_SAVE, "CParloVornDocAdapter::IDS_ASK_TO_SAVE"},
                          });
    kxtest::ExpectTextsOf(ids);
}

}  // namespace
