/*
 * Checks the COM support layer from the bottom up: GUID text, counted strings and variants first,
 * then the registry tree, the file that stores it and the scripts that fill it. Several tests walk
 * a table of cases and stream the row's name or text into the expectation, so a failure points at
 * its row. Variants and strings are built by hand, so the tests also follow the ownership rules
 * they check and free what they allocate. The file tests change the registry through callables
 * given to Registry::Update, which edit a tree and whose result decides whether anything is
 * written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "test_support.h"
#include "updateagent/com/bstr.h"
#include "updateagent/com/guid.h"
#include "updateagent/com/registrar.h"
#include "updateagent/com/registry.h"
#include "updateagent/com/variant.h"

using namespace kttest;

TEST(Guid, TextFormRoundTripsAndRejectsMalformedText) {
    const GUID g{0x44E82072, 0xB3E8, 0x4DC4, {0x8E, 0x2A, 0x35, 0x2D, 0x78, 0x81, 0x54, 0xAF}};
    EXPECT_EQ(GuidToString(g), "{44E82072-B3E8-4DC4-8E2A-352D788154AF}");
    GUID back{};
    ASSERT_TRUE(GuidFromString("{44e82072-b3e8-4dc4-8e2a-352d788154af}", &back));
    EXPECT_EQ(back, g);
    OLECHAR wide[39];
    // The text has 32 digits, 4 dashes and 2 braces, which makes 38 characters, and the terminator
    // makes 39. A buffer of 38 is refused with 0, and the parse that follows needs the refused
    // call to have left the earlier text in place.
    EXPECT_EQ(StringFromGUID2(g, wide, 39), 39);
    EXPECT_EQ(StringFromGUID2(g, wide, 38), 0);
    CLSID c{};
    EXPECT_EQ(CLSIDFromString(wide, &c), S_OK);
    EXPECT_EQ(c, g);

    // Each text breaks the form in one way: nothing at all, no braces, a digit short, a letter
    // that is no hex digit, a wrong separator, and a character after the closing brace.
    for (const char* bad : {"", "44E82072-B3E8-4DC4-8E2A-352D788154AF", "{44E82072-B3E8-4DC4-8E2A-352D788154A}",
                            "{44E82072-B3E8-4DC4-8E2A-352D788154AG}", "{44E82072+B3E8-4DC4-8E2A-352D788154AF}",
                            "{44E82072-B3E8-4DC4-8E2A-352D788154AF}x"}) {
        EXPECT_FALSE(GuidFromString(bad, &back)) << bad;
    }
    EXPECT_EQ(CLSIDFromString(u"KTUpdate.QorAgent", &c), CO_E_CLASSSTRING);
}

TEST(Bstr, NullAndEmptyStayDistinctAndLengthsComeFromThePrefix) {
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);

    const char16_t withNul[] = {u'a', 0, u'b'};
    // The zero in the middle does not end the string, because the length comes from the count
    // given here: 3 characters of 2 bytes each give a byte length of 6.
    BSTR s = SysAllocStringLen(withNul, 3);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(BstrView(s), std::u16string_view(withNul, 3));
    EXPECT_EQ(s[3], 0);  // terminated after the counted characters
    SysFreeString(s);
    SysFreeString(empty);
    SysFreeString(nullptr);
}

TEST(Bstr, Utf8ConversionsKeepEveryCharacterAndReplaceIllFormedInput) {
    std::string text = "A\xC3\xBC\xE2\x80\x94\xF0\x9F\x98\x80";  // A, u-umlaut, em dash, emoji
    std::u16string wide = Utf8ToUtf16(text);
    // The last character is U+1F600, above 0xFFFF, so UTF-16 needs a surrogate pair: 0x1F600 -
    // 0x10000 = 0xF600, whose upper ten bits give 0xD83D and lower ten bits 0xDE00.
    EXPECT_EQ(wide, (std::u16string{u'A', 0x00FC, 0x2014, 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToUtf8(wide), text);

    // The literal is split because a hex escape takes as many hex digits as follow it, and "b"
    // would become part of the number.
    EXPECT_EQ(Utf8ToUtf16("a\xFF"
                          "b"),
              (std::u16string{u'a', 0xFFFD, u'b'}));
    // The number of replacement characters is part of the check: an overlong or surrogate sequence
    // collapses into one, while the two bytes of the cut-off sequence give one each.
    EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), (std::u16string{0xFFFD}));                 // overlong
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), (std::u16string{0xFFFD}));             // encoded surrogate
    EXPECT_EQ(Utf8ToUtf16("x\xE2\x80"), (std::u16string{u'x', 0xFFFD, 0xFFFD}));  // truncated
    // A high surrogate without its partner has no UTF-8 form; EF BF BD is U+FFFD, the replacement
    // character.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', 0xD800, u'b'}),
              "a\xEF\xBF\xBD"
              "b");
}

namespace {

// A row of the table below; value is compared only when hr is S_OK. A text row owns its string,
// which the test frees at its end.
struct ToI2Case {
    const char* name;
    VARIANT source;
    HRESULT hr;
    SHORT value;
};

}  // namespace

TEST(Variant, ConversionToShortRoundsHalfToEvenAndChecksRange) {
    SHORT refValue = -12;
    // The by-reference variants hold addresses of locals, so these must stay alive while the cases
    // run. byRefVariant points at a second variant, and the conversion has to follow it to reach
    // 300.
    VARIANT byRef = RefI2(&refValue);
    VARIANT inner = I4(300);
    VARIANT byRefVariant = Var(VT_BYREF | VT_VARIANT);
    byRefVariant.pvarVal = &inner;
    VARIANT err = Var(VT_ERROR);
    err.scode = DISP_E_PARAMNOTFOUND;

    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. 32767.5 lies between 32767
    // and 32768; the even one is 32768, past the SHORT maximum, hence the overflow. A currency
    // value counts ten-thousandths, so 15000 is 1.5 and gives 2. Text is rounded likewise: "-7.5"
    // gives -8.
    const ToI2Case cases[] = {
        {"empty", Var(VT_EMPTY), S_OK, 0},
        {"int max", I4(32767), S_OK, 32767},
        {"int min", I4(-32768), S_OK, -32768},
        {"int above", I4(32768), DISP_E_OVERFLOW, 0},
        {"int below", I4(-32769), DISP_E_OVERFLOW, 0},
        {"unsigned above", UI4(70000), DISP_E_OVERFLOW, 0},
        {"2.5 to even", R8(2.5), S_OK, 2},
        {"3.5 to even", R8(3.5), S_OK, 4},
        {"-2.5 to even", R8(-2.5), S_OK, -2},
        {"2.51 up", R8(2.51), S_OK, 3},
        {"-0.4", R8(-0.4), S_OK, 0},
        {"32767.5 rounds out", R8(32767.5), DISP_E_OVERFLOW, 0},
        {"nan", R8(std::numeric_limits<double>::quiet_NaN()), DISP_E_OVERFLOW, 0},
        {"true", Bool(true), S_OK, -1},
        {"false", Bool(false), S_OK, 0},
        {"currency 1.5", Cy(15000), S_OK, 2},
        {"text", Str(" 12 "), S_OK, 12},
        {"text fraction", Str("-7.5"), S_OK, -8},
        {"text exponent", Str("1e3"), S_OK, 1000},
        {"text too big", Str("40000"), DISP_E_OVERFLOW, 0},
        {"text not a number", Str("abc"), DISP_E_TYPEMISMATCH, 0},
        {"text empty", Str(""), DISP_E_TYPEMISMATCH, 0},
        {"text null", Str(nullptr), DISP_E_TYPEMISMATCH, 0},
        {"text hex", Str("0x10"), DISP_E_TYPEMISMATCH, 0},
        {"text two points", Str("1.5.2"), DISP_E_TYPEMISMATCH, 0},
        {"text infinity", Str("inf"), DISP_E_TYPEMISMATCH, 0},
        {"null", Var(VT_NULL), DISP_E_TYPEMISMATCH, 0},
        {"error code", err, DISP_E_TYPEMISMATCH, 0},
        {"by reference", byRef, S_OK, -12},
        {"by reference variant", byRefVariant, S_OK, 300},
    };
    for (const ToI2Case& c : cases) {
        // The destination starts as a VT_I4, so a failed conversion that had cleared or retyped it
        // would show in out.vt.
        VARIANT out = I4(99);
        HRESULT hr = VariantChangeType(&out, &c.source, 0, VT_I2);
        EXPECT_EQ(hr, c.hr) << c.name;
        if (c.hr == S_OK) {
            EXPECT_EQ(out.vt, VT_I2) << c.name;
            EXPECT_EQ(out.iVal, c.value) << c.name;
        } else {
            EXPECT_EQ(out.vt, VT_I4) << c.name << ": destination changed on failure";
        }
    }
    // The copy shares its string pointer with the row, so clearing the copy frees the row's
    // string. The rows must not be used after this loop.
    for (const ToI2Case& c : cases) {
        VARIANT s = c.source;
        if (s.vt == VT_BSTR) VariantClear(&s);
    }
}

TEST(Variant, ConversionToTextFollowsTheAutomationForms) {
    struct Case {
        const char* name;
        VARIANT source;
        USHORT flags;
        HRESULT hr;
        const char* text;
    };
    // The by-reference row only points at this string, so clearing variants does not free it and
    // the test does so itself at the end.
    BSTR referenced = BstrFromUtf8("by ref");
    VARIANT byRef = Var(VT_BYREF | VT_BSTR);
    byRef.pbstrVal = &referenced;
    // The currency -12345 is -1.2345 in ten-thousandths. True is -1 as a number, and
    // VARIANT_ALPHABOOL switches to words. An empty variant gives an empty string, while null and
    // object variants refuse. Rows that fail carry a null text, which the loop does not read.
    Case cases[] = {
        {"short", I2(-5), 0, S_OK, "-5"},
        {"double", R8(1.5), 0, S_OK, "1.5"},
        {"large double", R8(1e20), 0, S_OK, "1E+20"},
        {"bool numeric", Bool(true), 0, S_OK, "-1"},
        {"bool words", Bool(false), VARIANT_ALPHABOOL, S_OK, "False"},
        {"currency", Cy(-12345), 0, S_OK, "-1.2345"},
        {"empty", Var(VT_EMPTY), 0, S_OK, ""},
        {"by reference", byRef, 0, S_OK, "by ref"},
        {"null", Var(VT_NULL), 0, DISP_E_TYPEMISMATCH, nullptr},
        {"object", Var(VT_DISPATCH), 0, DISP_E_TYPEMISMATCH, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh CComVariant for each row frees the text of that row when the round ends.
        CComVariant out;
        HRESULT hr = VariantChangeType(&out, &c.source, c.flags, VT_BSTR);
        EXPECT_EQ(hr, c.hr) << c.name;
        if (c.hr == S_OK) {
            ASSERT_EQ(out.vt, VT_BSTR) << c.name;
            ASSERT_NE(out.bstrVal, nullptr) << c.name << ": text results are never null";
            EXPECT_EQ(BstrToUtf8(out.bstrVal), c.text) << c.name;
        }
    }
    SysFreeString(referenced);
}

TEST(Variant, CopyDuplicatesStringsAndReferencesObjectsAndConvertsInPlace) {
    // Lives on the stack, so Release only counts and must not delete. The count starts at 1 for
    // the test itself.
    struct Counted : IUnknown {
        ULONG refs = 1;
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
    } object;

    VARIANT src = Str("42");
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &src), S_OK);
    EXPECT_NE(copy.bstrVal, src.bstrVal);
    EXPECT_EQ(BstrToUtf8(copy.bstrVal), "42");

    // Converting a variant into itself frees the old string (no leak) and keeps the value.
    ASSERT_EQ(VariantChangeType(&copy, &copy, 0, VT_I2), S_OK);
    EXPECT_EQ(copy.vt, VT_I2);
    EXPECT_EQ(copy.iVal, 42);
    VariantClear(&src);

    VARIANT unk = Var(VT_UNKNOWN);
    // The pointer is stored without AddRef, so unk holds no reference and is not cleared. The copy
    // raises the count from 1 to 2, and clearing the copy brings it back to 1.
    unk.punkVal = &object;
    VARIANT held;
    VariantInit(&held);
    ASSERT_EQ(VariantCopy(&held, &unk), S_OK);
    EXPECT_EQ(object.refs, 2u);
    EXPECT_EQ(VariantClear(&held), S_OK);
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(held.vt, VT_EMPTY);

    VARIANT odd = Var(0x7FF);
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&held, &odd), DISP_E_BADVARTYPE);
    VARIANT array = Var(VT_ARRAY | VT_I2);
    EXPECT_EQ(VariantChangeType(&held, &array, 0, VT_I2), DISP_E_BADVARTYPE);
}

TEST(RegistryTree, NamesIgnoreCaseKeepTheirSpellingAndAwkwardValuesRoundTrip) {
    CRegistryTree tree;
    ASSERT_EQ(tree.SetValue("CLSID\\{ABC}\\InprocServer32", "", "/usr/lib/x.so"), S_OK);
    // The same key in another spelling: the value has to land in the existing key, so the root
    // later lists "CLSID" once, as first written.
    ASSERT_EQ(tree.SetValue("clsid\\{abc}\\inprocserver32", "ThreadingModel", "apartment"), S_OK);
    ASSERT_EQ(tree.CreateKey("CLSID\\{ABC}\\Programmable"), S_OK);
    ASSERT_EQ(tree.SetValue("Odd", "quote\"and\\slash", "line1\nline2\r\t\x01 \xC3\xBC \"q\""), S_OK);
    ASSERT_EQ(tree.SetValue("Odd", "empty", ""), S_OK);

    EXPECT_EQ(tree.SubKeyNames(""), (std::vector<std::string>{"CLSID", "Odd"}));
    ASSERT_NE(tree.GetValue("CLSID\\{abc}\\INPROCSERVER32"), nullptr);
    EXPECT_EQ(*tree.GetValue("CLSID\\{abc}\\INPROCSERVER32"), "/usr/lib/x.so");
    // A null pointer means there is no value, whereas a stored empty text comes back as a pointer
    // to an empty string, as the "empty" value shows after the round trip.
    EXPECT_EQ(tree.GetValue("CLSID\\{ABC}\\Programmable"), nullptr) << "a key without a default value";
    EXPECT_TRUE(tree.KeyExists("CLSID\\{ABC}\\Programmable"));

    CRegistryTree back;
    std::string why;
    ASSERT_TRUE(back.Parse(tree.Serialize(), &why)) << why;
    // Comparing the two serialised texts covers the whole tree at once, including keys without
    // values.
    EXPECT_EQ(back.Serialize(), tree.Serialize());
    EXPECT_EQ(*back.GetValue("Odd", "QUOTE\"AND\\SLASH"), "line1\nline2\r\t\x01 \xC3\xBC \"q\"");
    EXPECT_EQ(*back.GetValue("Odd", "empty"), "");
    EXPECT_TRUE(back.KeyExists("CLSID\\{ABC}\\Programmable"));

    // An empty path component, an empty path and a control character are refused as key names,
    // unlike value names, which may hold quotes and backslashes.
    EXPECT_EQ(tree.CreateKey("A\\\\B"), E_INVALIDARG);
    EXPECT_EQ(tree.CreateKey(""), E_INVALIDARG);
    EXPECT_EQ(tree.CreateKey("bad\nname"), E_INVALIDARG);
    EXPECT_TRUE(tree.DeleteKey("clsid"));
    EXPECT_FALSE(tree.KeyExists("CLSID\\{ABC}"));
}

TEST(RegistryTree, MalformedTextIsRefusedWithItsLineAndLeavesTheTreeAlone) {
    struct Case {
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"[A]\n", "line 1"},
        {"KTCOMREG 1\n@=\"x\"\n", "line 2"},
        {"KTCOMREG 1\n[A]\n\"n\"=\"bad \\q escape\"\n", "line 3"},
        {"KTCOMREG 1\n[A]\n\"n\"=\"unterminated\n", "line 3"},
        {"KTCOMREG 1\n[A]\n\"n\"\"x\"\n", "line 3"},
        {"KTCOMREG 1\n; comment\n[A\\\\B]\n", "line 3"},
        {"KTCOMREG 1\n[A]\n\"n\"=\"v\" trailing\n", "line 3"},
    };
    for (const Case& c : cases) {
        CRegistryTree tree;
        // Parse has to work aside and replace the tree only on success; a parser that filled the
        // tree as it read would lose this value.
        tree.SetValue("Keep", "", "me");
        std::string why;
        EXPECT_FALSE(tree.Parse(c.text, &why)) << c.text;
        EXPECT_NE(why.find(c.line), std::string::npos) << c.text << " -> " << why;
        EXPECT_EQ(*tree.GetValue("Keep"), "me");
    }
}

TEST(RegistryFile, IsWrittenWholeByItsOwnerAndUntrustedFilesAreNeitherReadNorWritten) {
    TempDir dir;
    std::string path = dir.File("sub/classes.reg");
    CRegistryTree empty;
    EXPECT_EQ(Registry::Read(path, empty), S_OK) << "a missing registry is empty";

    ASSERT_EQ(Registry::Update(path, [](CRegistryTree& t) { return t.SetValue("A", "", "1"); }), S_OK);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // An update may leave the registry and its lock file but no temporary file.
    for (const auto& e : std::filesystem::directory_iterator(dir.File("sub")))
        EXPECT_TRUE(e.path().filename() == "classes.reg" || e.path().filename() == "classes.reg.lock")
            << "left behind: " << e.path();

    // A failing change writes nothing.
    EXPECT_EQ(Registry::Update(path,
                               [](CRegistryTree& t) {
                                   // The tree is changed before the error is returned, so this
                                   // shows that the result of the callable, not an unchanged tree,
                                   // keeps the file as it was.
                                   t.SetValue("B", "", "2");
                                   return E_INVALIDARG;
                               }),
              E_INVALIDARG);
    CRegistryTree tree;
    ASSERT_EQ(Registry::Read(path, tree), S_OK);
    EXPECT_FALSE(tree.KeyExists("B"));

    std::string before = ReadFile(path);
    auto addKey = [](CRegistryTree& t) { return t.SetValue("C", "", "3"); };
    std::string why;

    ::chmod(path.c_str(), 0666);
    // Mode 0666 lets others write the file, so its contents are not accepted: reading and updating
    // both fail, and the bytes stay the same.
    EXPECT_EQ(Registry::Read(path, tree, &why), REGDB_E_READREGDB);
    EXPECT_NE(why.find("written by other users"), std::string::npos) << why;
    EXPECT_EQ(Registry::Update(path, addKey), REGDB_E_READREGDB);
    EXPECT_EQ(ReadFile(path), before);
    ::chmod(path.c_str(), 0644);

    // Giving a file to another user normally takes root, so this part is skipped for other users.
    // The owner is put back afterwards, so that the next step fails for its malformed text.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(Registry::Read(path, tree, &why), REGDB_E_READREGDB);
        EXPECT_NE(why.find("another user"), std::string::npos) << why;
        EXPECT_EQ(Registry::Update(path, addKey), REGDB_E_READREGDB);
        EXPECT_EQ(ReadFile(path), before);
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    }

    WriteFile(path, "KTCOMREG 1\n[A]\n@=\"broken\n");
    EXPECT_EQ(Registry::Update(path, addKey, &why), REGDB_E_READREGDB);
    EXPECT_NE(why.find("line 3"), std::string::npos) << why;
    EXPECT_EQ(ReadFile(path), "KTCOMREG 1\n[A]\n@=\"broken\n") << "a malformed registry is not overwritten";
}

TEST(RegistryFile, ConcurrentUpdatesLoseNothing) {
    TempDir dir;
    std::string path = dir.File("classes.reg");
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop changes it while threads run; path is captured
        // by reference and outlives them thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                std::string key = "K" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_EQ(Registry::Update(path, [&](CRegistryTree& tree) { return tree.CreateKey(key); }), S_OK);
            }
        });
    }
    for (auto& th : threads) th.join();
    CRegistryTree tree;
    ASSERT_EQ(Registry::Read(path, tree), S_OK);
    // 6 threads with 5 updates each make 30 distinct keys. If two read-change-write cycles
    // overlapped, the later write would drop the other's key and the count would fall short.
    EXPECT_EQ(tree.SubKeyNames("").size(), 30u);
}

TEST(Registrar, ForceRemoveReplacesWholeKeysAndNoRemoveKeepsRoots) {
    std::vector<RegScriptKey> script{
        RegScriptKey{"Root",
                     std::nullopt,
                     RegScriptKey::NoRemove,
                     {},
                     {RegScriptKey{"%NAME%", "100%% %WHAT%", RegScriptKey::ForceRemove, {{"V", "%WHAT%"}}, {}}}},
        RegScriptKey{"Plain", "x", RegScriptKey::None, {}, {RegScriptKey{"Sub", std::nullopt, 0, {}, {}}}},
    };
    // Replacements apply to key names, default values and named values, and "%%" stands for one
    // percent sign: "100%% %WHAT%" becomes "100% done".
    RegReplacements repl{{"NAME", "Item"}, {"WHAT", "done"}};
    CRegistryTree tree;
    // Stale sits inside the key that ForceRemove replaces and must go; Other sits beside it under
    // the NoRemove root and must survive both runs.
    tree.SetValue("Root\\Item\\Stale", "", "old");
    tree.SetValue("Root\\Other", "", "foreign");

    ASSERT_EQ(RunRegistryScript(tree, script, repl, true), S_OK);
    EXPECT_EQ(*tree.GetValue("Root\\Item"), "100% done");
    EXPECT_EQ(*tree.GetValue("Root\\Item", "V"), "done");
    EXPECT_FALSE(tree.KeyExists("Root\\Item\\Stale")) << "ForceRemove replaces the key whole";
    EXPECT_TRUE(tree.KeyExists("Plain\\Sub"));

    // With false the script is run as a removal: Item and Plain go with their subkeys, while Root
    // stays.
    ASSERT_EQ(RunRegistryScript(tree, script, repl, false), S_OK);
    EXPECT_TRUE(tree.KeyExists("Root"));
    EXPECT_TRUE(tree.KeyExists("Root\\Other"));
    EXPECT_FALSE(tree.KeyExists("Root\\Item"));
    EXPECT_FALSE(tree.KeyExists("Plain"));

    std::string why;
    // WHAT has no replacement here, and the message has to name the placeholder.
    EXPECT_EQ(RunRegistryScript(tree, script, {{"NAME", "Item"}}, true, &why), E_INVALIDARG);
    EXPECT_NE(why.find("%WHAT%"), std::string::npos) << why;
}
