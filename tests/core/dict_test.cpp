/*
 * Checks the dictionary from both ends: entry text goes in through ParseEntry and is read back
 * through the getters, and values stored by the setters come out through FormatEntry and are
 * parsed into a second dictionary. ParseEntry returns false for malformed text and leaves the
 * element stored under that key as it was, so several tests store a value first and look for it
 * again after a refusal. The optional keyword map decides whether a bare word counts as a number.
 * The later tests cover lookups of absent keys and of other element kinds, replacement by setters,
 * key order, and the difference between copying, assigning and merging.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/dict.h"

namespace {

// Reduces a value list to plain 64-bit numbers so that two lists can be compared with one
// EXPECT_EQ. Type, width and text are lost here, so a caller that cares about those has to check
// them separately.
std::vector<LONGLONG> Ints(const DataVector& values) {
    std::vector<LONGLONG> out;
    for (const auto& v : values) out.push_back(v.GetInt64());
    return out;
}

// The list forms of an entry text, one case per row.
TEST(Dict, ParseEntryListForms) {
    struct Case {
        const char* text;
        bool keywords;
        int kind;           // -1: nothing stored
        LongVector2 lists;  // a long list is lists[0]
    };
    // The count in brackets is an upper limit: "[3] 1 2" stores two items and "[2] 1 2 3" drops
    // the third. A count that is no number or is negative gives an empty list, while an unclosed
    // bracket is malformed. Items are cut to 32 bits, so 4294967295 becomes -1 and 2.9 becomes 2.
    // A trailing x means hexadecimal (1Fx is 31) and * stands for 0x80000000. In the two-level
    // form, text where a bracketed list should start ends the reading with no lists, as in "(2) 1
    // [1] 3".
    const Case cases[] = {
        {"   [3] 1 2 3", false, DEK_LONG_VECTOR, {{1, 2, 3}}},
        {"[3] 1 2", false, DEK_LONG_VECTOR, {{1, 2}}},
        {"[2] 1 2 3", false, DEK_LONG_VECTOR, {{1, 2}}},
        {"[3]\t1\t\t2 3", false, DEK_LONG_VECTOR, {{1, 2, 3}}},
        // An item that is neither a value nor a known word makes the entry
        // malformed: dropping it would move the values after it.
        {"[3] 1 FOO 3", false, -1, {}},
        {"[3] 1 FOO 3", true, -1, {}},
        {"[2] DATA 7", true, DEK_LONG_VECTOR, {{2, 7}}},
        {"[2] DATA 7", false, -1, {}},
        {"(2) [1] 1 [2] 5O0 3", false, -1, {}},
        {"[3] 1Fx -1 *", true, DEK_LONG_VECTOR, {{31, -1, static_cast<LONG>(0x80000000u)}}},
        {"[2] 4294967295 2.9", false, DEK_LONG_VECTOR, {{-1, 2}}},
        {"[x] 1", false, DEK_LONG_VECTOR, {{}}},
        {"[-4] 1", false, DEK_LONG_VECTOR, {{}}},
        {"[3 1 2", false, -1, {}},
        {"(2) [2] 1 2 [1] 3", false, DEK_LONG_VECTOR2, {{1, 2}, {3}}},
        {"(2) [0] [1] 3", false, DEK_LONG_VECTOR2, {{}, {3}}},
        {"(2) 1 [1] 3", false, DEK_LONG_VECTOR2, {}},
        {"(0)", false, DEK_LONG_VECTOR2, {}},
        {"(2) [2] 1 2 [1 3", false, -1, {}},
        {"(2 [1] 3", false, -1, {}},
        // A count no text of this length could fill is malformed, not a long loop.
        {"[2147483647] 1", false, -1, {}},
        {"[99999999999999999999] 1", false, -1, {}},
        {"(1000000) [1] 1", false, -1, {}},
        {"(1) [2000000000] 1", false, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CKTDict d;
        // The 42 is there before each parse, so a refused entry can be told from one that stored
        // zero or removed the key.
        d.SetInt("k", 42);
        const BOOL ok = d.ParseEntry("k", c.text, c.keywords ? &BuiltInKeywordMap() : nullptr);
        if (c.kind < 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(d.GetInt("k"), 42);  // the earlier element stays
            continue;
        }
        EXPECT_TRUE(ok);
        // A fatal check, because the next line dereferences the result of Find.
        ASSERT_NE(d.Find("k"), nullptr);
        EXPECT_EQ(d.Find("k")->GetKind(), c.kind);
        if (c.kind == DEK_LONG_VECTOR)
            EXPECT_EQ(d.GetLongVector("k"), c.lists.at(0));
        else
            EXPECT_EQ(d.GetLongVector2("k"), c.lists);
    }
}

TEST(Dict, ParseEntryValueListKeepsTypes) {
    CKTDict d;
    // The count 3 ends the reading before "extra", which is no value without a keyword map and
    // would otherwise make the entry malformed.
    d.ParseEntry("v", "{3} 5 \"ab\" 2.5 extra", nullptr);
    const DataVector items = d.GetValueVector("v");
    // The indexing below needs exactly three items, so a wrong size has to stop the test here.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].GetType(), TD_SIGNED);
    EXPECT_EQ(items[0].GetInt64(), 5);
    EXPECT_EQ(items[1].GetType(), TD_STRING);
    EXPECT_EQ(items[1].GetText(), "ab");
    EXPECT_EQ(items[2].GetType(), TD_DOUBLE);
    EXPECT_EQ(items[2].GetDouble(), 2.5);

    // Items are split at blanks whatever quotes they hold: "a and then b",
    // which is no value, so the entry is malformed and the list stays.
    EXPECT_FALSE(d.ParseEntry("v", "{2} \"a b\" 7", nullptr));
    EXPECT_EQ(d.GetValueVector("v").size(), 3u);
    // The unclosed brace makes the entry malformed. As with the refusal above, the three items of
    // the first parse must still be there.
    EXPECT_FALSE(d.ParseEntry("v", "{5 1", nullptr));
    EXPECT_EQ(d.GetValueVector("v").size(), 3u);
}

TEST(Dict, ParseEntryScalars) {
    CKTDict d;
    // With the map the word is replaced by its number, so "EXCEPTION" is stored as the scalar 10
    // and not as text.
    d.ParseEntry("a", "EXCEPTION", &BuiltInKeywordMap());
    EXPECT_EQ(d.GetInt("a"), 10);
    // A word without the map that knows it is no value: refused, and the
    // earlier value stays.
    EXPECT_FALSE(d.ParseEntry("a", "EXCEPTION", nullptr));
    EXPECT_EQ(d.GetInt("a"), 10);
    EXPECT_EQ(d.Find("a")->GetKind(), DEK_DATA);
    d.ParseEntry("b", "  DATA", &BuiltInKeywordMap());  // looked up left-trimmed
    EXPECT_EQ(d.GetInt("b"), 2);
    // Junk in a number is no number, never 0.
    for (const char* junk : {"0x1F", "5O0", "12a", "1.2.3", "--4"}) {
        SCOPED_TRACE(junk);
        // The key "c" is never set before, so Has shows that a refusal creates no element at all.
        // The keyword map is passed to show that it does not rescue such text either.
        EXPECT_FALSE(d.ParseEntry("c", junk, &BuiltInKeywordMap()));
        EXPECT_FALSE(d.Has("c"));
    }
    // An empty value is an empty value, as it was written.
    EXPECT_TRUE(d.ParseEntry("e", "", nullptr));
    // Has separates an empty value from an absent key, which GetString alone could not do, since
    // it returns "" for both.
    EXPECT_TRUE(d.Has("e"));
    // Quotes mark the text as a string: they are removed, the slash is kept, and the keyword map
    // does not get in the way.
    d.ParseEntry("s", "\"Trip/Close\"", &BuiltInKeywordMap());
    EXPECT_EQ(d.GetString("s"), "Trip/Close");
}

// FormatEntry writes each kind in its form; ParseEntry of that text rebuilds
// an element of the same kind with the same content.
TEST(Dict, FormatEntryAndParseBackPerKind) {
    CKTDict d;
    CQorTypeData dbl(0, 32, TD_DOUBLE);
    dbl = 0.1;
    d.SetValue("scalar", dbl);
    d.SetLongVector("long", {1, 2, 3});
    d.SetLongVector("empty", {});
    // 0x123456789 needs 33 bits, so this item would come back changed if the list were written or
    // read at 32 bits. Its decimal form is the 4886718345 expected below.
    d.SetValueVector("values", {CQorTypeData(5, 32, TD_SIGNED), CQorTypeData(CString("ab")),
                                CQorTypeData(0x123456789ll, 64, TD_SIGNED)});
    d.SetLongVector2("lists", {{1, 2}, {3}});
    d.SetString("text", "host name");

    // The head is the count in brackets followed by one blank, and each item then brings its own
    // leading blank. That gives two blanks before the first item and leaves one trailing blank
    // after "[0]" when the list is empty.
    EXPECT_EQ(d.FormatEntry("long"), "[3]  1 2 3");
    EXPECT_EQ(d.FormatEntry("empty"), "[0] ");
    EXPECT_EQ(d.FormatEntry("lists"), "(2) [2]  1 2 [1]  3");
    EXPECT_EQ(d.FormatEntry("values"), "{3}  5 \"ab\" 4886718345");
    EXPECT_EQ(d.FormatEntry("text"), "\"host name\"");
    EXPECT_EQ(d.FormatEntry("absent"), "");

    // Formatted text holds numbers and quoted strings but no bare keywords, so reading it back
    // must give the same result with and without the map.
    for (const KeywordMap* keywords : {static_cast<const KeywordMap*>(nullptr), &BuiltInKeywordMap()}) {
        CKTDict back;
        for (const auto& entry : d) back.ParseEntry(entry.first, d.FormatEntry(entry.first), keywords);
        for (const auto& entry : d) {
            SCOPED_TRACE(entry.first.c_str());
            ASSERT_NE(back.Find(entry.first), nullptr);
            EXPECT_EQ(back.Find(entry.first)->GetKind(), entry.second->GetKind());
        }
        // Compared exactly, so the text of a double has to carry enough digits to give back the
        // same value, not just a close one.
        EXPECT_EQ(back.GetValue("scalar").GetDouble(), 0.1);
        EXPECT_EQ(back.GetLongVector("long"), d.GetLongVector("long"));
        EXPECT_TRUE(back.GetLongVector("empty").empty());
        EXPECT_EQ(back.GetLongVector2("lists"), d.GetLongVector2("lists"));
        // Ints compares only the numbers; the text of the string item is checked on the next line.
        EXPECT_EQ(Ints(back.GetValueVector("values")), Ints(d.GetValueVector("values")));
        EXPECT_EQ(back.GetValueVector("values")[1].GetText(), "ab");
        EXPECT_EQ(back.GetString("text"), "host name");
    }
}

TEST(Dict, GettersOfAbsentKeysAndOtherKinds) {
    CKTDict d;
    d.SetLongVector("list", {1});
    CQorTypeData byte(0, 8, TD_SIGNED);
    byte = 0xFF;  // -1 in 8 bits
    d.SetValue("byte", byte);
    d.SetValue("big", CQorTypeData(0x123456789ll, 64, TD_SIGNED));
    d.SetString("text", "12abc");

    // An absent key and a key holding a list give the same answers from these getters: an empty
    // text, an empty list or a signed 32-bit zero. GetLongVector is left out of the loop because
    // "list" does have an answer there.
    for (const char* key : {"absent", "list"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(d.GetString(key), "");
        EXPECT_EQ(d.GetInt(key), 0);
        EXPECT_EQ(d.GetLong(key), 0);
        const CQorTypeData v = d.GetValue(key);
        EXPECT_EQ(v.GetType(), TD_SIGNED);
        EXPECT_EQ(v.GetBitWidth(), 32);
        EXPECT_EQ(v.GetInt64(), 0);
        EXPECT_TRUE(d.GetValueVector(key).empty());
        EXPECT_TRUE(d.GetLongVector2(key).empty());
    }
    EXPECT_TRUE(d.GetLongVector("absent").empty());
    EXPECT_TRUE(d.GetLongVector("byte").empty());

    // GetInt reads the bits on the line, GetLong the number.
    EXPECT_EQ(d.GetInt("byte"), 0xFF);
    EXPECT_EQ(d.GetLong("byte"), -1);
    EXPECT_EQ(d.GetInt64("big"), 0x123456789ll);
    // The default stands in only for an absent key. A key that is present with another kind of
    // element gives 0, not the default, and the GetOrDefault and GetBoolDefault checks below
    // follow the same rule.
    EXPECT_EQ(d.GetInt64("absent", 7), 7);
    EXPECT_EQ(d.GetInt64("list", 7), 0);
    // Reading a stored string as a number takes its leading digits, so "12abc" gives 12.
    // ParseEntry is stricter and refuses unquoted text such as "12a".
    EXPECT_EQ(d.GetInt("text"), 12);

    EXPECT_EQ(d.GetOrDefault<int>("absent", 9), 9);
    EXPECT_EQ(d.GetOrDefault<int>("list", 9), 0);
    EXPECT_EQ(d.GetOrDefault<BYTE>("byte", 1), 0xFF);
    // The value is cut to the requested type: the low 16 bits of 0x123456789 are 0x6789, which is
    // positive as a short.
    EXPECT_EQ(d.GetOrDefault<short>("big", 1), 0x6789);
    EXPECT_TRUE(d.GetOrDefault<bool>("text", false));
    EXPECT_EQ(d.GetLongOrDefault<int>("byte", 0), -1);
    EXPECT_EQ(d.GetBoolDefault("absent", TRUE), TRUE);
    EXPECT_EQ(d.GetBoolDefault("byte", FALSE), TRUE);
    EXPECT_EQ(d.GetBoolDefault("list", TRUE), FALSE);
}

TEST(Dict, SettersReplaceOtherKindsAndKeysAreCaseSensitive) {
    CKTDict d;
    d.SetInt("baud", 9600);
    d.SetLongVector("baud", {1, 2});
    EXPECT_EQ(d.Find("baud")->GetKind(), DEK_LONG_VECTOR);
    EXPECT_EQ(d.GetInt("baud"), 0);
    d.SetLongVector("baud", {3});
    EXPECT_EQ(d.GetLongVector("baud"), LongVector{3});
    d.SetString("baud", "fast");
    EXPECT_EQ(d.Find("baud")->GetKind(), DEK_DATA);
    EXPECT_EQ(d.GetValue("baud").GetBitWidth(), 0);

    d.SetInt("Baud", 1200);
    EXPECT_EQ(d.GetString("baud"), "fast");
    EXPECT_EQ(d.GetInt("Baud"), 1200);
    EXPECT_FALSE(d.Has("BAUD"));
    // Iteration runs in byte order: capitals first.
    std::vector<std::string> order;
    // The underscore (0x5F) sorts before "b" (0x62), so "a_b" precedes "ab". An order that folded
    // letters to capitals would put it after, since "B" is 0x42.
    d.SetInt("a_b", 1);
    d.SetInt("ab", 1);
    for (const auto& e : d) order.push_back(e.first.str());
    EXPECT_EQ(order, (std::vector<std::string>{"Baud", "a_b", "ab", "baud"}));

    d.Remove("ab");
    // Removing an unknown key does nothing, so of the four keys only "ab" is gone.
    d.Remove("nothing");
    EXPECT_EQ(d.GetCount(), 3);
    d.Clear();
    EXPECT_TRUE(d.IsEmpty());
}

TEST(Dict, CopyFromCopiesEveryKindDeeplyAndKeepsPresentKeys) {
    CKTDict src;
    src.SetString("scalar", "abc");
    src.SetLongVector("long", {1, 2});
    src.SetValueVector("values", {CQorTypeData(CString("x"))});
    src.SetLongVector2("lists", {{4}});

    CKTDict dst;
    // A scalar under the same key as the source's list: CopyFrom must neither overwrite it nor
    // change its kind.
    dst.SetInt("long", 5);
    dst.CopyFrom(src);
    EXPECT_EQ(dst.GetInt("long"), 5);  // present key keeps its element
    EXPECT_EQ(dst.Find("scalar")->GetKind(), DEK_DATA);
    EXPECT_EQ(dst.Find("values")->GetKind(), DEK_DATA_VECTOR);
    EXPECT_EQ(dst.Find("lists")->GetKind(), DEK_LONG_VECTOR2);

    // Copies are independent of their source.
    CKTDict copy(src);
    copy.SetString("scalar", "changed");
    copy.SetLongVector("long", {9});
    EXPECT_EQ(src.GetString("scalar"), "abc");
    EXPECT_EQ(src.GetLongVector("long"), (LongVector{1, 2}));
    CKTDict assigned;
    // Assignment replaces the whole content, so "other" disappears, whereas CopyFrom only adds the
    // keys that are missing.
    assigned.SetInt("other", 1);
    assigned = src;
    EXPECT_FALSE(assigned.Has("other"));
    EXPECT_EQ(assigned.GetValueVector("values")[0].GetText(), "x");
    // Merging a dictionary into itself finds each key already present, so the four elements stay
    // as they are.
    assigned.CopyFrom(assigned);
    EXPECT_EQ(assigned.GetCount(), 4);
}

}  // namespace
