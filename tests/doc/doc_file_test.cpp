/*
 * Checks what a document keeps when it is saved and opened again, and how it answers files and
 * texts it cannot take. The fixture gives each test its own folders, a recording host and a
 * document; FillDocument puts varied content in that document, and Exchange builds small file
 * texts with known line numbers. The round trip compares the two documents part by part and then
 * saves again to compare bytes. Failure tests look at the prompt shown, then at the document or
 * the file on disk, to see that a refused operation left it unchanged.
 */
#include <gtest/gtest.h>

#include "app/doc/parlo_vorn_doc.h"
#include "core/keys.h"
#include "core/point_key.h"
#include "core/struct_stream.h"
#include "doc/doc_fixtures.h"
#include "engine/registry/protocol_ids.h"

namespace {

using namespace kxtest;

bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class DocFileTest : public testing::Test {
protected:
    CString Path(const char* name) const { return folders.File(name).string(); }

    // The order of these members matters: the folders redirect where protocol files are read from,
    // and the host must exist before the document that is given it. They are destroyed in reverse,
    // so the document goes first.
    DocFolders folders;
    FakeDocHost host;
    CParloVornDoc doc{host};
};

// A document file of one exchange of the protocol, with the given lines in its
// exchange record (from line 8) and its one element record (from line 11 when
// the exchange record has one line).
std::string Exchange(const std::string& exchangeLines, int protocol = kBinary, const std::string& elementLines = "") {
    // The head takes seven lines, from "FileVersion" to "exch_struct", which puts the first
    // exchange line at 8. After one such line come END at 9 and msg at 10, so the first element
    // line is 11. Empty exchange lines are replaced by one name line, which keeps that count.
    return "FileVersion = 2\r\nentry\r\n  protocol = " + std::to_string(protocol) +
           "\r\nEND\r\npoint_info\r\nEND\r\nexch_struct\r\n" +
           (exchangeLines.empty() ? std::string("  name = \"A\"\r\n") : exchangeLines) + "END\r\nmsg\r\n" +
           elementLines + "END\r\n";
}

// A document with something of every kind a file keeps.
void FillDocument(CParloVornDoc& doc) {
    // ASSERT macros need a function that returns void, and a failure leaves this function, not the
    // test that called it.
    ASSERT_TRUE(doc.OnNewDocument());
    doc.SetRequestBackColor(0x102030);
    doc.SetResponseTextColor(0xFFFFFF);
    LogFont font = doc.GetMessageFont();
    font.lfFaceName = "Lucida Console";
    font.lfWeight = 700;
    font.lfHeight = -12;
    doc.SetMessageFont(font);
    CKTDict& s = doc.GetSettings();
    s.SetString("capture_file", "/var/tmp/line one.cpt");
    s.SetString("host_name", "");
    s.SetInt("capture_reset", 0);
    // These entries are given as file text to get kinds of value the setters here do not make: a
    // fraction, a number past 32 bits, a list of two lists, and a list that mixes numbers with a
    // text.
    ASSERT_TRUE(s.ParseEntry("ratio", "2.5", nullptr));
    ASSERT_TRUE(s.ParseEntry("mask", "1Fx", nullptr));
    ASSERT_TRUE(s.ParseEntry("big", "123456789012", nullptr));
    ASSERT_TRUE(s.ParseEntry("lists", "(2) [2] 1 2 [1] -3", nullptr));
    ASSERT_TRUE(s.ParseEntry("mixed", "{3} 1 \"two\" 3.25", nullptr));
    // The unset entry in the middle must come back as unset, with its neighbours still in their
    // places.
    s.SetLongVector("spcl_def", {7, NOT_SET, 9});

    // Made with room for three values, as the Binary protocol has three exchange parameters.
    auto extra = std::make_unique<CKTExchange>(3);
    extra->SetName("Extra");
    extra->SetValues({NOT_SET, 5, NOT_SET});
    extra->SetPeriod(0);
    extra->SetEventFlag(TRUE);
    // One link to an exchange that exists and one to a name that does not, to show that the file
    // keeps both. The second starts as a copy of the first, so it is a link already.
    CKTExchangeElement toPoll;
    toPoll.SetType(ET_LINK);
    toPoll.SetLink("Poll");
    CKTExchangeElement toNothing = toPoll;
    toNothing.SetLink("Gone");
    CKTExchangeElement text;
    text.SetType(ET_BLOCK);
    text.SetValue(CQorTypeData(CString("block file.bin")));
    extra->AddElement(toPoll);
    extra->AddElement(toNothing);
    extra->AddElement(text);
    // The document takes ownership here; the pointer is empty afterwards.
    doc.AppendExchange(std::move(extra));
    // Changes a default exchange as well, so that the test does not rest on the appended one
    // alone.
    doc.GetExchanges()[0]->SetValueAt(2, 77);
}

TEST_F(DocFileTest, SavedDocumentOpensAsTheSameDocument) {
    FillDocument(doc);
    ASSERT_TRUE(doc.OnSaveDocument(Path("first.mon")));
    EXPECT_FALSE(doc.IsModified());
    const std::string first = ReadText(folders.File("first.mon"));
    // The two opening lines are 17 and 7 bytes long with their line ends, 24 in all.
    EXPECT_EQ(first.substr(0, 24), "FileVersion = 2\r\nentry\r\n");
    // Looks at the byte before each line feed; ReadText reads in binary mode, so carriage returns
    // are not hidden.
    for (size_t i = first.find('\n'); i != std::string::npos; i = first.find('\n', i + 1))
        ASSERT_EQ(first[i - 1], '\r') << "bare line end at byte " << i;

    FakeDocHost h;
    CParloVornDoc opened(h);
    ASSERT_TRUE(opened.OnOpenDocument(Path("first.mon")));
    EXPECT_TRUE(h.prompts.empty());
    EXPECT_FALSE(opened.IsModified());
    EXPECT_EQ(opened.GetPathName().str(), Path("first.mon").str());

    EXPECT_EQ(Record(opened.GetSettings()), Record(doc.GetSettings()));
    EXPECT_EQ(opened.GetSettings().GetLongVector("spcl_def"), (LongVector{7, NOT_SET, 9}));
    // The protocol object holds special defaults of its own, so opening must hand the setting on
    // to it as well as store it.
    EXPECT_EQ(opened.GetProtocol()->m_specialDefaults, (ValueList{7, NOT_SET, 9}));
    EXPECT_EQ(opened.GetRequestBackColor(), 0x102030u);
    EXPECT_EQ(opened.GetResponseTextColor(), 0xFFFFFFu);
    EXPECT_EQ(opened.GetMessageFont(), doc.GetMessageFont());
    // Brings this palette in line with the colours FillDocument set, so that both palettes are
    // built from the same colours.
    doc.RebuildPalette();
    EXPECT_EQ(opened.GetPalette(), doc.GetPalette());
    EXPECT_EQ(opened.GetCaptureFile().str(), "/var/tmp/line one.cpt");
    EXPECT_FALSE(opened.GetCaptureReset());

    ASSERT_EQ(Names(opened.GetExchanges()), (std::vector<std::string>{"Poll", "Status", "Extra"}));
    for (size_t i = 0; i < doc.GetExchanges().size(); ++i) {
        const CKTExchange& a = *doc.GetExchanges()[i];
        const CKTExchange& b = *opened.GetExchanges()[i];
        CKTDict ra, rb;
        a.Save(ra);
        b.Save(rb);
        EXPECT_EQ(Record(rb), Record(ra));
        // An ASSERT, because the loop below uses one count to index both element lists.
        ASSERT_EQ(b.GetElementCount(), a.GetElementCount());
        for (int e = 0; e < a.GetElementCount(); ++e) EXPECT_TRUE(*b.GetElementPtr(e) == *a.GetElementPtr(e));
    }
    const CKTExchange& extra = *opened.GetExchanges()[2];
    EXPECT_EQ(extra.GetValues(), (std::vector<LONG>{NOT_SET, 5, NOT_SET}));
    // The link must point into the opened document's own list, not at the exchange of the document
    // that was saved.
    EXPECT_EQ(extra.GetElementPtr(0)->GetLinkPtr(), opened.GetExchanges()[0]);
    // No exchange is called "Gone", so the pointer is null; such a link does not make the file
    // unreadable.
    EXPECT_EQ(extra.GetElementPtr(1)->GetLinkPtr(), nullptr);
    // Poll links to Status, which stands after it in the file, so links cannot all be resolved
    // while their exchange is being read.
    EXPECT_EQ(opened.GetExchanges()[0]->GetElementPtr(2)->GetLinkPtr(), opened.GetExchanges()[1]);

    ASSERT_TRUE(opened.OnSaveDocument(Path("second.mon")));
    // Equal bytes show that opening neither added, dropped nor reordered anything that is saved.
    EXPECT_EQ(ReadText(folders.File("second.mon")), first);
}

TEST_F(DocFileTest, PointInformationComesFromTheProtocolFiles) {
    ASSERT_TRUE(doc.OnNewDocument());
    // The changed value does reach the file, but it is not taken back: the opened document has 12
    // again.
    doc.GetPointInfo().SetInt("per_ai", 3);
    ASSERT_TRUE(doc.OnSaveDocument(Path("a.mon")));
    EXPECT_TRUE(Contains(ReadText(folders.File("a.mon")), "point_info\r\n  analog_high = 2047\r\n  per_ai = 3\r\n"));
    FakeDocHost h;
    CParloVornDoc opened(h);
    ASSERT_TRUE(opened.OnOpenDocument(Path("a.mon")));
    EXPECT_EQ(opened.GetPointInfo().GetInt("per_ai"), 12);
}

TEST_F(DocFileTest, LongFontNameIsCutForTheFontOnly) {
    const std::string face =
        "\xC3\x9Cn\xC3\xAF"
        "code Mono Condensed Extra Wide Name";  // 38 characters
    WriteText(folders.File("font.mon"), "FileVersion = 2\r\nentry\r\n  fontname = \"" + face +
                                            "\"\r\n  fontweight = 700\r\n  protocol = 0\r\nEND\r\n");
    ASSERT_TRUE(doc.OnOpenDocument(Path("font.mon")));
    // The name is cut from 38 to 31 characters, counted as characters and not bytes: the two
    // accented letters take two bytes each, so 33 bytes are left and no letter is split.
    EXPECT_EQ(doc.GetMessageFont().lfFaceName.str(),
              "\xC3\x9Cn\xC3\xAF"
              "code Mono Condensed Extra Wi");
    EXPECT_EQ(doc.GetMessageFont().lfWeight, 700);
    EXPECT_EQ(doc.GetMessageFont().lfHeight, 10);
    // The setting keeps the full name, so saving the document again does not shorten it in the
    // file.
    EXPECT_EQ(doc.GetSettings().GetString("fontname").str(), face);
}

TEST_F(DocFileTest, OldFilesAreConverted) {
    // The same body goes under all three headers, so differences in the result come from the
    // version alone.
    const std::string body =
        "entry\r\n  protocol = 0\r\n  resp_time = 36\r\n  spcl_def = [3]  -32767 1 2\r\nEND\r\n"
        "point_info\r\nEND\r\n"
        "exch_struct\r\n  name = \"Old\"\r\n  period = 40\r\n  values = [3]  -32767 4 -32767\r\nEND\r\n"
        "msg\r\n  type = 2\r\nEND\r\n";
    // A file without a version line is treated like version 1: 36 becomes 2000, 40 becomes 2200,
    // and inter_delay is added. In version 2 the numbers stand as they are. Reading -32767 in a
    // list as NOT_SET does not depend on the version.
    const struct {
        const char* header;
        int respTime, period;
        bool interDelay;
    } cases[] = {
        {"", 2000, 2200, true},
        {"FileVersion = 1\r\n", 2000, 2200, true},
        {"FileVersion = 2\r\n", 36, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        WriteText(folders.File("old.mon"), c.header + body);
        FakeDocHost h;
        CParloVornDoc d(h);
        ASSERT_TRUE(d.OnOpenDocument(Path("old.mon")));
        EXPECT_EQ(d.GetSettings().GetInt("resp_time"), c.respTime);
        EXPECT_EQ(d.GetSettings().Has("inter_delay"), c.interDelay);
        EXPECT_EQ(d.GetSettings().GetLongVector("spcl_def"), (LongVector{NOT_SET, 1, 2}));
        ASSERT_EQ(Names(d.GetExchanges()), std::vector<std::string>{"Old"});
        const CKTExchange& old = *d.GetExchanges()[0];
        EXPECT_EQ(old.GetPeriod(), c.period);
        EXPECT_EQ(old.GetValues(), (std::vector<LONG>{NOT_SET, 4, NOT_SET}));
        EXPECT_EQ(old.GetElementCount(), 1);
        EXPECT_TRUE(h.prompts.empty());
    }
}

TEST_F(DocFileTest, ByteOrderMarkIsPassedOver) {
    // The three bytes stand directly before "FileVersion", so they have to be skipped before the
    // first line is parsed.
    WriteText(folders.File("bom.mon"), "\xEF\xBB\xBF" + Exchange("  name = \"Marked\"\r\n", kBinary, "  type = 2\r\n"));
    ASSERT_TRUE(doc.OnOpenDocument(Path("bom.mon")));
    EXPECT_TRUE(host.prompts.empty());
    EXPECT_EQ(Names(doc.GetExchanges()), std::vector<std::string>{"Marked"});
}

// A text given no value (the font name, an exchange's name, an element's
// value) is an empty text: the saved file opens again and saves to the same
// bytes, where the empty value used to be saved as the number 0, which the
// next open refused.
TEST_F(DocFileTest, EmptyTextsSaveAsTextsAndOpenAgain) {
    std::string file = Exchange("  name = \r\n", kBinary, "  type = 2\r\n  value = \r\n");
    // Put before the first "  protocol", the line falls inside the entry record, where settings
    // belong.
    file.insert(file.find("  protocol"), "  fontname = \r\n");
    WriteText(folders.File("empty.mon"), file);
    ASSERT_TRUE(doc.OnOpenDocument(Path("empty.mon")));
    ASSERT_TRUE(doc.OnSaveDocument(Path("first.mon")));
    const std::string first = ReadText(folders.File("first.mon"));
    EXPECT_TRUE(Contains(first, "  fontname = \"\"\r\n")) << first;
    EXPECT_TRUE(Contains(first, "  name = \"\"\r\n")) << first;
    // Uses the fixture's host too, so the last check covers the prompts of both documents.
    CParloVornDoc again(host);
    ASSERT_TRUE(again.OnOpenDocument(Path("first.mon")));
    ASSERT_TRUE(again.OnSaveDocument(Path("second.mon")));
    EXPECT_EQ(ReadText(folders.File("second.mon")), first);
    EXPECT_TRUE(host.prompts.empty());
}

TEST_F(DocFileTest, DamagedFileLeavesTheDocumentAsItWas) {
    FillDocument(doc);
    ASSERT_TRUE(doc.OnSaveDocument(Path("before.mon")));
    const std::string before = ReadText(folders.File("before.mon"));
    // Pointers, not copies: the refused open must leave the very same exchange objects in the
    // list.
    const std::vector<CKTExchange*> exchanges = doc.GetExchanges();
    const struct {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"cut off", before.substr(0, before.size() - 7), ", line "},
        {"entry line broken", "FileVersion = 2\r\nentry\r\n  protocol 1\r\nEND\r\n", ", line 3: "},
        {"element without exchange", "entry\r\nEND\r\npoint_info\r\nEND\r\nmsg\r\nEND\r\n", ", line 5: "},
        {"not a document",
         "\x7f"
         "ELF\x02\x01\x01",
         ", line 1: "},
        // Written back as "  END = 1", such a key would end its record.
        {"a key the syntax reserves", "FileVersion = 2\r\nentry\r\nEND=1\r\nEND\r\n", ", line 3: "},
        {"junk in a number", "FileVersion = 2\r\nentry\r\n  resp_time = 5O0\r\nEND\r\n", ", line 3: "},
        {"a list item that does not parse", "FileVersion = 2\r\nentry\r\n  spcl_def = [3] 1 x 3\r\nEND\r\n",
         ", line 3: "},
        // Values that would change on the way in.
        {"a number past 32 bits", Exchange("  flags = 4294967296\r\n"),
         ", line 8: the value of \"flags\" is out of range (-2147483648 to 2147483647)."},
        {"a number past the signed range", "FileVersion = 2\r\nentry\r\n  resp_time = 2147483648\r\nEND\r\n",
         ", line 3: the value of \"resp_time\" is out of range"},
        {"a list item past 32 bits", Exchange("  values = [2] 1 4294967296\r\n"),
         ", line 8: the value of \"values\" is malformed."},
        {"a text where a number belongs", Exchange("  APDOType = \"abc\"\r\n", protocol_id::kDnp3),
         ", line 8: the value of \"APDOType\" is a text where a number belongs."},
        {"a list where a text belongs", Exchange("  name = (1) [2] 1 2\r\n"),
         ", line 8: the value of \"name\" is a list where a text belongs."},
        {"a number where a list belongs", Exchange("  values = 7\r\n"),
         ", line 8: the value of \"values\" is no list of numbers"},
        {"more items than the count", Exchange("  values = [2] 1 2 3 4 5\r\n"),
         ", line 8: the value of \"values\" is malformed."},
        {"fewer items than the count", "FileVersion = 2\r\nentry\r\n  spcl_def = [5] 1 2\r\nEND\r\n",
         ", line 3: the value of \"spcl_def\" is malformed."},
        {"a key that is not indented", "FileVersion = 2\r\nentry\r\n  protocol = 0\r\nresp_time = 5\r\nEND\r\n",
         ", line 4: the entry \"resp_time\" of the record \"entry\" is not indented."},
        {"a misspelt element key", Exchange("", kBinary, "  type = 2\r\n  tpye = 3\r\n"),
         ", line 12: \"tpye\" is no key of an element (msg) record."},
        {"an element type out of range", Exchange("", kBinary, "  type = 999\r\n"),
         ", line 11: the value of \"type\" is no element type"},
        {"a negative element count", Exchange("", kBinary, "  count = -1\r\n"),
         ", line 11: the value of \"count\" is negative."},
        {"a newer file version", "FileVersion = 3\r\nentry\r\nEND\r\n",
         ", line 1: the file is of version 3, newer than this program's 2."},
        {"a protocol number no protocol has", "FileVersion = 2\r\nentry\r\n  protocol = 9999\r\nEND\r\n",
         ", line 3: no protocol has the number 9999."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that the count below covers one open only.
        host.prompts.clear();
        WriteText(folders.File("bad.mon"), c.text);
        EXPECT_FALSE(doc.OnOpenDocument(Path("bad.mon")));
        // One message for one refused file; the ASSERT also guards the index that follows.
        ASSERT_EQ(host.prompts.size(), 1u);
        const std::string shown = host.Texts()[0];
        EXPECT_TRUE(Contains(shown, "Unable to read " + Path("bad.mon").str() + c.message)) << shown;
        EXPECT_EQ(doc.GetExchanges(), exchanges);
        // Saving shows damage that equal pointers would not, such as a changed setting or a
        // changed value inside an exchange.
        ASSERT_TRUE(doc.OnSaveDocument(Path("after.mon")));
        EXPECT_EQ(ReadText(folders.File("after.mon")), before);
    }

    host.prompts.clear();
    // A file that cannot be opened gets a different message, with the system's reason and no line
    // number.
    EXPECT_FALSE(doc.OnOpenDocument(Path("missing.mon")));
    EXPECT_EQ(host.Texts(), std::vector<std::string>{"Unable to open file:  " + Path("missing.mon").str() +
                                                     " : No such file or directory"});
    EXPECT_EQ(doc.GetExchanges(), exchanges);
}

TEST_F(DocFileTest, FileOfAProtocolThatCannotBeLoadedFallsBack) {
    const std::string prm = ReadText(folders.Program() / "Protocol.prm");
    // Cuts off the [GENERIC] section and whatever follows it; what stands before it is still
    // enough to load Binary, the fallback.
    WriteText(folders.Program() / "Protocol.prm", prm.substr(0, prm.find("[GENERIC]")));
    const struct {
        const char* what;
        int protocol;
        const char* spclDef;
        std::vector<std::string> messages;
        // The file's single special default is filled up with NOT_SET to the three that Binary
        // uses.
        LongVector fitted;
    } cases[] = {
        {"section missing, shorter list",
         kGeneric,
         "[1]  8",
         {"Requested protocol is not in the PRM file.", "Unable to Open Protocol Asynch Generic."},
         {8, NOT_SET, NOT_SET}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(folders.File("other.mon"), "FileVersion = 2\r\nentry\r\n  protocol = " + std::to_string(c.protocol) +
                                                 "\r\n  spcl_def = " + c.spclDef +
                                                 "\r\nEND\r\npoint_info\r\nEND\r\n"
                                                 "exch_struct\r\n  name = \"Own\"\r\nEND\r\n");
        FakeDocHost h;
        CParloVornDoc d(h);
        // The open succeeds although the protocol does not load: the user gets the two messages
        // and a document under the fallback protocol.
        ASSERT_TRUE(d.OnOpenDocument(Path("other.mon")));
        EXPECT_EQ(h.Texts(), c.messages);
        EXPECT_EQ(d.GetProtocolId(), kBinary);
        // The setting has to follow the protocol actually loaded, or the next save would name the
        // wrong one.
        EXPECT_EQ(d.GetSettings().GetInt("protocol"), kBinary);
        EXPECT_EQ(d.GetSettings().GetLongVector("spcl_def"), c.fitted);
        EXPECT_EQ(d.GetProtocol()->m_specialDefaults, c.fitted);
        // The fallback's default exchanges, then the file's own.
        EXPECT_EQ(Names(d.GetExchanges()), (std::vector<std::string>{"Poll", "Status", "Own"}));
        // Protocol and exchanges now differ from the file, so the document counts as changed.
        EXPECT_TRUE(d.IsModified());
    }

    // When the fallback cannot be loaded either, the open fails and the open
    // document is left whole, still marked as changed: a save after it
    // writes what it held before.
    FillDocument(doc);
    doc.SetModifiedFlag(TRUE);
    ASSERT_TRUE(doc.OnSaveDocument(Path("full.mon")));
    // Saving has cleared the flag, so it is set again; without this the check after the failed
    // open would prove nothing.
    doc.SetModifiedFlag(TRUE);
    const std::string full = ReadText(folders.File("full.mon"));
    const std::vector<CKTExchange*> exchanges = doc.GetExchanges();
    // With this file gone neither the requested protocol nor the fallback can load. The file
    // opened next is the one the loop above left behind.
    std::filesystem::remove(folders.Program() / "Protocol.prm");
    EXPECT_FALSE(doc.OnOpenDocument(Path("other.mon")));
    EXPECT_EQ(doc.GetExchanges(), exchanges);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.GetProtocolId(), kBinary);
    ASSERT_TRUE(doc.OnSaveDocument(Path("after.mon")));
    EXPECT_EQ(ReadText(folders.File("after.mon")), full);
}

TEST_F(DocFileTest, TextsAFileCannotKeepAreRefused) {
    // Zero means the name can be kept; parentheses, digits and spaces are fine. A quote, a dollar
    // sign, a line feed or a carriage return gets 10462.
    EXPECT_EQ(CParloVornDoc::CheckExchangeName("Poll 2 (RTU 5)"), 0u);
    for (const char* name : {"say \"hi\"", "cost $5", "two\nlines", "cr\r"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CParloVornDoc::CheckExchangeName(name), 10462u);
    }

    ASSERT_TRUE(doc.OnNewDocument());
    ASSERT_TRUE(doc.OnSaveDocument(Path("kept.mon")));
    // A good file for the refused saves to aim at, so that a write started too early would show in
    // its bytes.
    const std::string kept = ReadText(folders.File("kept.mon"));
    const struct {
        const char* what;
        // Puts the bad text straight into the document without going through CheckExchangeName, so
        // that the save itself has to catch it.
        std::function<void(CParloVornDoc&)> spoil;
        // The place named after the path. Elements are counted from 1 here, so index 0 in the code
        // is "element 1" in the message.
        std::string where;
    } cases[] = {
        {"exchange name", [](CParloVornDoc& d) { d.GetExchanges()[0]->SetName("say \"hi\""); },
         "the exchange name \"say \"hi\"\""},
        {"setting", [](CParloVornDoc& d) { d.GetSettings().SetString("capture_file", "/tmp/$HOME.cpt"); },
         "the setting \"capture_file\""},
        {"element text",
         [](CParloVornDoc& d) { d.GetExchanges()[1]->GetElements()[0].SetValue(CQorTypeData(CString("a\nb"))); },
         "the value \"value\" of element 1 of the exchange \"Status\""},
        {"a key the syntax reserves", [](CParloVornDoc& d) { d.GetSettings().SetInt("END", 1); },
         "the setting \"END\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDocHost h;
        // A new document for each row, so that one bad text is not still there for the next.
        CParloVornDoc d(h);
        ASSERT_TRUE(d.OnNewDocument());
        c.spoil(d);
        // Set beforehand to show that a refused save leaves the document marked as changed.
        d.SetModifiedFlag(TRUE);
        EXPECT_FALSE(d.OnSaveDocument(Path("kept.mon")));
        ASSERT_EQ(h.prompts.size(), 1u);
        EXPECT_TRUE(Contains(h.Texts()[0], "Unable to save " + Path("kept.mon").str() + ": " + c.where))
            << h.Texts()[0];
        EXPECT_EQ(ReadText(folders.File("kept.mon")), kept);
        EXPECT_TRUE(d.IsModified());
    }
}

TEST_F(DocFileTest, SaveThatCannotWriteSaysWhy) {
    ASSERT_TRUE(doc.OnNewDocument());
    doc.SetModifiedFlag(TRUE);
    // The folder does not exist, and saving is expected to report that instead of creating it.
    const CString path = Path("no-folder/doc.mon");
    EXPECT_FALSE(doc.OnSaveDocument(path));
    EXPECT_EQ(host.Texts(),
              std::vector<std::string>{"Unable to open file:  " + path.str() + " : No such file or directory"});
    EXPECT_TRUE(doc.IsModified());
}

}  // namespace
