// Test support: records as the text files write them, and small elements.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "core/dict.h"
#include "core/exchange_element.h"
#include "core/value_text.h"

namespace kxtest {

// A record whose entries are value texts parsed as the file readers parse
// them, with the built-in keywords.
inline CKTDict Record(std::initializer_list<std::pair<const char*, const char*>> entries) {
    CKTDict d;
    for (const auto& [key, text] : entries)
        EXPECT_TRUE(d.ParseEntry(key, text, &BuiltInKeywordMap())) << key << " = " << text;
    return d;
}

inline CQorTypeData Signed32(LONGLONG v) { return CQorTypeData(v, 32, TD_SIGNED); }

// An element of a type, with an addl (the parameters a constant carries).
inline CKTExchangeElement Element(int type, LONGLONG addl = 0, int flags = DIRC_TO_RTU) {
    return CKTExchangeElement(flags, type, Signed32(addl), Signed32(0), 0, 1, DSP_HEX);
}

}  // namespace kxtest
