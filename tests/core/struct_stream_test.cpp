/*
 * Exercises the reading and writing of text record files. CKTStructStream takes lines, records and
 * token lines apart into a CKTDict, and CKTOutputStructStream turns a CKTDict back into a record.
 * ReadRecordAt searches from a position it is given, while ReadNextRecord, ReadTokenRecord and
 * ReadTokenLine go on from where the last read stopped, so the order of calls in a test matters.
 * Several tests write, read back and compare, which holds reader and writer to one format. What a
 * reader passes over is collected in its Problems list. The last test covers the UTF-8 helpers of
 * text_scan.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "core/struct_stream.h"
#include "core/text_scan.h"

namespace {

std::string Fixture(const char* name) { return std::string(KX_TEST_DATA) + "/records/" + name; }

std::string ReadBytes(const std::string& path) {
    // Binary mode leaves line ends untouched, so a comparison covers CR and LF as well.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

CKTStructStream OpenFixture(const char* name) {
    CKTStructStream s;
    // An ASSERT macro returns without a value and so cannot stand in a function that returns a
    // stream. A failed open is reported with the fixture's name, and the test goes on with the
    // stream as it is.
    EXPECT_TRUE(s.open(CString(Fixture(name)))) << name;
    return s;
}

CKTStructStream OpenText(std::string text) {
    CKTStructStream s;
    s.OpenText(std::move(text));
    return s;
}

// Owns a temporary file for the length of a test. mkstemp creates the file and fills in the X's,
// which reserves the name; the descriptor is closed at once because the tests open the file by its
// path. Streams on the file belong in an inner block, so that they are gone before the file is
// removed.
class TempFile {
public:
    TempFile() {
        char name[] = "/tmp/kx_records_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        m_path = name;
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

TEST(StructStream, ReadLineStripsCrLfAndStopsAtSectionEnds) {
    CKTStructStream s = OpenFixture("defaults_crlf.prm");
    CString line;
    ASSERT_TRUE(s.ReadLine(line));
    EXPECT_EQ(line, "[Alpha]");  // the comment line before it is skipped
    // Starts at 1 for the "[Alpha]" line read above; the "[P-END]" line is not counted, as
    // ReadLine returns false for it.
    int lines = 1;
    while (s.ReadLine(line)) {
        EXPECT_EQ(line.Find('\r'), -1) << line.c_str();
        ++lines;
    }
    EXPECT_EQ(line, "[P-END]");
    EXPECT_EQ(lines, 36);
    // Reading goes on after a section end.
    ASSERT_TRUE(s.ReadLine(line));
    EXPECT_EQ(line, "[Beta]");
    while (s.ReadLine(line)) {
    }
    EXPECT_EQ(line, "[P-END]");
    // ReadLine returns false at the end of the file as well as at a section end. The text it
    // leaves tells the two apart: empty here, "[P-END]" there.
    EXPECT_FALSE(s.ReadLine(line));
    EXPECT_EQ(line, "");
}

TEST(StructStream, CommentsAndBlankLines) {
    CKTStructStream s = OpenFixture("comments.txt");
    // ReadLine keeps indentation and trailing blanks, and a line of blanks counts as a line.
    // Trimming is left to SplitKeyValue.
    const char* expected[] = {"rec", "  a = 1   ", "   ",   "  b = \"x", "  d = 3", "END",
                              "bad", "  e = 1",    "  c=2", "  f = 3",   "END"};
    CString line;
    for (const char* e : expected) {
        ASSERT_TRUE(s.ReadLine(line));
        EXPECT_EQ(line, e);
    }
    EXPECT_FALSE(s.ReadLine(line));
    EXPECT_EQ(line, "[P-END]");

    // A commented-out entry does not end the record.
    CKTDict d;
    // The lines were read to the end above, but the search starts at the position passed in, so
    // the record is still found.
    EXPECT_TRUE(s.ReadRecordAt(0, "rec", d, 0, nullptr));
    EXPECT_EQ(d.GetInt("a"), 1);
    EXPECT_EQ(d.GetString("b"), "x");  // cut at the "$" inside the quotes
    EXPECT_EQ(d.GetInt("d"), 3);
    // An entry without blanks around its "=" is no entry: the record is not
    // read further and the reader reports it; what came before stays.
    d.Clear();
    EXPECT_FALSE(s.ReadRecordAt(0, "bad", d, 0, nullptr));
    EXPECT_EQ(d.GetInt("e"), 1);
    EXPECT_EQ(d.GetCount(), 1);
}

TEST(StructStream, LongLineIsOneLogicalLine) {
    CKTStructStream s = OpenFixture("long_line.txt");
    CString line;
    ASSERT_TRUE(s.ReadLine(line));
    ASSERT_TRUE(s.ReadLine(line));
    EXPECT_EQ(line.GetLength(), 600);
    CKTDict d;
    ASSERT_TRUE(s.ReadRecordAt(0, "rec", d, 0, nullptr));
    const CString name = d.GetString("name");
    // The length and the last two characters together show that the text was neither cut off nor
    // continued as a second line.
    EXPECT_EQ(name.GetLength(), 588);
    EXPECT_EQ(name.Left(3), "abc");
    EXPECT_EQ(name.Right(2), "op");
    EXPECT_EQ(d.GetInt("count"), 2);
}

TEST(StructStream, SplitKeyValue) {
    struct Case {
        const char* line;
        bool ok;
        const char* key;
        const char* value;
    };
    // Outer blanks and the first "=" are taken off, so "key = a = b" keeps "a = b" as its value.
    // Nothing after the "=" is still an entry, with an empty value. A line without a "=", or with
    // no blank between key and "=", is refused.
    const Case cases[] = {
        {"  key = value  ", true, "key", "value"}, {"key = a = b", true, "key", "a = b"},
        {"\tkey\t= 5", true, "key", "5"},          {"key =", true, "key", ""},
        {"key=value", false, nullptr, nullptr},    {"key value", false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        CString line(c.line), key, value;
        ASSERT_EQ(CKTStructStream::SplitKeyValue(line, key, value) != FALSE, c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(value, c.value);
    }
}

// NextToken takes a token off the front of the line it is given and leaves the rest in that same
// line, so repeated calls walk through it. A quoted token keeps its quotes, and the flag tells it
// from a bare word.
TEST(StructStream, NextToken) {
    struct Case {
        const char* line;
        const char* token;
        bool quoted;
        const char* rest;
    };
    // Two cases are easy to break. After a closing quote one character is dropped as the
    // separator, whatever it is, so "ab"cd leaves "d". A token that starts with "=" takes the
    // whole rest of the line, and the line keeps that rest instead of becoming empty.
    const Case cases[] = {
        {"  \"a name\" icon", "\"a name\"", true, "icon"},
        {"\"ab\"cd", "\"ab\"", true, "d"},
        {"\"open end", "\"open end", true, ""},
        {"one\ttwo", "one", false, "two"},
        {"last", "last", false, ""},
        {"= all  of it", "all  of it", false, "all  of it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CString line(c.line), token;
        // Starts as the opposite of the expected value, so a call that does not set the flag fails
        // the test.
        BOOL quoted = !c.quoted;
        ASSERT_TRUE(CKTStructStream::NextToken(line, token, quoted));
        EXPECT_EQ(token, c.token);
        EXPECT_EQ(quoted != FALSE, c.quoted);
        EXPECT_EQ(line, c.rest);
    }
    CString blank("   "), token;
    BOOL quoted = FALSE;
    EXPECT_FALSE(CKTStructStream::NextToken(blank, token, quoted));
}

TEST(StructStream, SectionsAndNumberedRecords) {
    CKTStructStream s = OpenFixture("defaults_crlf.prm");
    CKTStructStream::Pos alpha = -1, beta = -1, none = -1;
    ASSERT_TRUE(s.FindSection("Alpha", alpha));
    ASSERT_TRUE(s.FindSection("Beta", beta));
    EXPECT_FALSE(s.FindSection("Gamma", none));
    CKTStructStream::Pos whole = -1;
    // "MON" stands for the whole file and gives position 0, before the first section, while an
    // unknown name such as "Gamma" fails.
    EXPECT_TRUE(s.FindSection("MON", whole));
    EXPECT_EQ(whole, 0);

    CKTDict d;
    // Both sections have a record of this name. Reading Beta first and then Alpha shows that the
    // position passed in decides, not where the last read stopped.
    ASSERT_TRUE(s.ReadRecordAt(beta, "protocol_defaults", d, 0, nullptr));
    EXPECT_EQ(d.GetInt("baud"), 1200);
    d.Clear();
    ASSERT_TRUE(s.ReadRecordAt(alpha, "protocol_defaults", d, 0, nullptr));
    EXPECT_EQ(d.GetInt("baud"), 9600);

    // The second "spcl" record; "spcl2" is another name, not a third one.
    d.Clear();
    // The index counts from 0 among the records of that name, so 1 is the second record, and 2
    // fails and adds nothing to the dictionary.
    ASSERT_TRUE(s.ReadRecordAt(alpha, "spcl", d, 1, &BuiltInKeywordMap()));
    EXPECT_EQ(d.GetString("name"), "Trip/Close");
    EXPECT_FALSE(d.Has("words_per"));
    d.Clear();
    EXPECT_FALSE(s.ReadRecordAt(alpha, "spcl", d, 2, nullptr));
    EXPECT_TRUE(d.IsEmpty());
    // A record of the section ends at its "[P-END]".
    EXPECT_FALSE(s.ReadRecordAt(beta, "point_info", d, 0, nullptr));
}

TEST(StructStream, ReadNextRecordReadsConsecutiveRecordsOfOneName) {
    CKTStructStream s = OpenFixture("defaults_crlf.prm");
    CKTStructStream::Pos alpha = 0;
    ASSERT_TRUE(s.FindSection("Alpha", alpha));
    CKTDict d;
    ASSERT_TRUE(s.ReadRecordAt(alpha, "protocol_defaults", d, 0, nullptr));

    std::vector<CString> names;
    // The loop ends at the first record of another name. Clearing r after each round keeps the
    // entries of one record out of the next.
    for (CKTDict r; s.ReadNextRecord("spcl", r, &BuiltInKeywordMap()); r.Clear()) names.push_back(r.GetString("name"));
    EXPECT_EQ(names, (std::vector<CString>{"RTU", "Trip/Close"}));
    // The "spcl2" line was left for the next reader.
    CString line;
    ASSERT_TRUE(s.ReadLine(line));
    EXPECT_EQ(line, "spcl2");
    // The line mark is the start of the line just read. Going back to it gives the name line to
    // ReadNextRecord, which needs it to recognise the record.
    s.Seek(s.GetLineMark());
    d.Clear();
    ASSERT_TRUE(s.ReadNextRecord("spcl2", d, nullptr));

    std::vector<int> values;
    for (CKTDict r; s.ReadNextRecord("ferr", r, nullptr); r.Clear()) values.push_back(r.GetLong("value"));
    // The key "ENDIAN" does not end the second record.
    EXPECT_EQ(values, (std::vector<int>{1, 3, 0}));
    d.Clear();
    ASSERT_TRUE(s.ReadNextRecord("point_info", d, nullptr));
    EXPECT_EQ(d.GetInt("analog_high"), 32767);
    // "[P-END]" stays for the next reader.
    EXPECT_FALSE(s.ReadNextRecord("point_info", d, nullptr));
    EXPECT_FALSE(s.ReadLine(line));
    EXPECT_EQ(line, "[P-END]");
}

TEST(StructStream, HeaderValues) {
    // Just the third line counts: the first has a longer name and the second is indented, so the
    // value is 2 and neither 7 nor 5. "NoValue" stands at the start of its line but has no "=", so
    // it is not found.
    CKTStructStream s = OpenText("FileVersionX = 7\n  FileVersion = 5\nFileVersion = 2\nentry\nEND\nNoValue here\n");
    CString value;
    ASSERT_TRUE(s.FindHeaderValue(0, "FileVersion", value));
    EXPECT_EQ(value, "2");
    EXPECT_FALSE(s.FindHeaderValue(0, "NoValue", value));
    EXPECT_FALSE(s.FindHeaderValue(0, "Absent", value));
}

// The exchange templates as the document reads them: an exchange line, then
// its element lines.
TEST(StructStream, TemplateTokenLines) {
    // Bare tokens carry no key. The first token of a line goes under the first name in the list,
    // the second under the second, and so on, so the order of these names is part of the format.
    const std::vector<CString> exchKeys = {"name", "icon", "flags", "period", "values"};
    const std::vector<CString> elemKeys = {"flags", "type", "disp_fmt", "addl", "count", "value", "link"};
    // A copy, because the next call changes the map and the other tests use the built-in one as it
    // is.
    KeywordMap keywords = BuiltInKeywordMap();
    SetMaskLenKeyword(keywords, 3);
    CKTStructStream s = OpenFixture("templates.cfg");
    CKTStructStream::Pos pos = 0;
    ASSERT_TRUE(s.FindSection("BIN", pos));

    struct Template {
        CString name;
        int icon = 0;
        int flags = 0;
        int period = 0;
        CKTDict record;
        std::vector<CKTDict> elements;
    };
    // Reads one exchange line into the record and then collects element lines until ReadTokenLine
    // returns false. The line that stopped it stays in the stream, which is how the next call
    // finds its exchange line. Returns false when there is no further exchange line.
    auto readTemplate = [&](Template& t, const CString* stop) {
        CKTDict& d = t.record;
        if (!s.ReadTokenRecord(exchKeys, d, &keywords)) return false;
        t.name = d.GetString("name");
        t.icon = d.GetInt("icon");
        t.flags = d.GetInt("flags");
        t.period = d.GetInt("period");
        for (CKTDict e; s.ReadTokenLine(elemKeys, e, &keywords, stop); e.Clear()) t.elements.push_back(e);
        return true;
    };

    // The templates are read in file order, each call starting where the one before it stopped, so
    // these blocks cannot be reordered.
    Template scan, control, indented, last, none;
    ASSERT_TRUE(readTemplate(scan, nullptr));
    EXPECT_EQ(scan.name, "Scan");
    EXPECT_EQ(scan.icon, 1);
    EXPECT_EQ(scan.flags, 4);
    EXPECT_EQ(scan.period, 2000);
    EXPECT_EQ(scan.record.GetLongVector("values"), (LongVector{1, 2}));  // "values = ..." takes the rest
    // A commented-out element line does not end the elements.
    ASSERT_EQ(scan.elements.size(), 2u);
    EXPECT_EQ(scan.elements[0].GetInt("type"), 1);
    EXPECT_EQ(scan.elements[0].GetInt("disp_fmt"), 3);
    EXPECT_EQ(scan.elements[0].GetInt("addl"), 1);
    EXPECT_EQ(scan.elements[0].GetInt("value"), 5);
    EXPECT_FALSE(scan.elements[0].Has("link"));
    EXPECT_EQ(scan.elements[1].GetInt("type"), 2);

    // The next template follows without a separator line and is still read.
    ASSERT_TRUE(readTemplate(control, nullptr));
    EXPECT_EQ(control.name, "Control");
    EXPECT_EQ(control.icon, 6);
    EXPECT_EQ(control.flags, 1);
    ASSERT_EQ(control.elements.size(), 1u);
    EXPECT_EQ(control.elements[0].GetInt("addl"), 4);  // MASK_LEN of three parameters

    // An indented exchange line; its elements end at the stop word, which is
    // left for the caller.
    const CString stop("DNP");
    ASSERT_TRUE(readTemplate(indented, &stop));
    EXPECT_EQ(indented.name, "Indented");
    EXPECT_EQ(indented.icon, 8);
    ASSERT_EQ(indented.elements.size(), 1u);
    EXPECT_EQ(indented.elements[0].GetInt("type"), 23);
    CString line;
    ASSERT_TRUE(s.ReadLine(line));
    EXPECT_EQ(line, "  DNP");

    ASSERT_TRUE(readTemplate(last, nullptr));
    EXPECT_EQ(last.name, "Last");
    EXPECT_EQ(last.icon, 12);
    EXPECT_EQ(last.period, 500);  // "period = 500": the key's name, then "=" and the rest
    EXPECT_TRUE(last.elements.empty());
    EXPECT_FALSE(readTemplate(none, nullptr));
}

// A quoted exchange name is stored as a text without looking up keywords.
TEST(StructStream, QuotedTokensAreNoKeywords) {
    // The same word stands twice, quoted and bare: under "icon" it stays a text, under "flags" it
    // is looked up and gives 1.
    CKTStructStream s = OpenText("\"DATA\" \"ICON_SCAN\" ICON_SCAN\n");
    CKTDict d;
    ASSERT_TRUE(s.ReadTokenRecord({"name", "icon", "flags"}, d, &BuiltInKeywordMap()));
    EXPECT_EQ(d.GetString("name"), "DATA");
    EXPECT_EQ(d.GetValue("icon").GetType(), TD_STRING);
    EXPECT_EQ(d.GetInt("flags"), 1);
}

CKTDict MixedRecord() {
    CKTDict d;
    d.SetString("Upper", "two words");
    d.SetValue("big", CQorTypeData(0x123456789ll, 64, TD_SIGNED));
    CQorTypeData fraction(0, 32, TD_DOUBLE);
    fraction = 0.1;
    d.SetValue("fraction", fraction);
    d.SetLongVector2("lists", {{1, 2}, {}});
    d.SetString("note", "line one\nline two");
    CQorTypeData ratio(0, 32, TD_DOUBLE);
    ratio = 2.5;
    d.SetValue("ratio", ratio);
    d.SetValueVector("values",
                     {CQorTypeData(5, 32, TD_SIGNED), CQorTypeData(CString("ab")), CQorTypeData(0x1F, 8, TD_BITS)});
    return d;
}

TEST(StructStream, WriteRecordBytes) {
    TempFile file;
    {
        // The block ends the output stream before the file is read back, so that no text is still
        // waiting in a buffer.
        CKTOutputStructStream out(CString(file.path()));
        ASSERT_TRUE(out.is_open());
        CKTDict rec;
        rec.SetInt("b", 0);
        // Setting "b" again replaces the 0 with the list; a record has one entry per key.
        rec.SetLongVector("b", {2, 3});
        rec.SetInt("a", 1);
        EXPECT_TRUE(out.WriteRecord("rec", rec));
        EXPECT_TRUE(out.WriteRecord("empty", CKTDict()));
        EXPECT_TRUE(out.WriteRecord("mixed", MixedRecord()));
    }
    EXPECT_EQ(ReadBytes(file.path()), ReadBytes(Fixture("written_records.txt")));
}

TEST(StructStream, WriteRecordReportsAFailedStream) {
    // The directory does not exist, so the file cannot be created, and WriteRecord has to say so
    // instead of dropping the record silently.
    CKTOutputStructStream out(CString("/nonexistent-dir/file.mon"));
    EXPECT_FALSE(out.is_open());
    EXPECT_FALSE(out.WriteRecord("rec", MixedRecord()));
}

TEST(StructStream, WriteThenReadGivesTheSameEntries) {
    TempFile file;
    const CKTDict mixed = MixedRecord();
    {
        CKTOutputStructStream out(CString(file.path()));
        out.WriteLine("FileVersion = 2");
        out.WriteRecord("entry", mixed);
        out.WriteRecord("entry", CKTDict());
        // A name that begins with "entry" but is longer, to show that whole names are compared.
        out.WriteRecord("entry2", mixed);
    }
    CKTStructStream in;
    ASSERT_TRUE(in.open(CString(file.path())));
    CString version;
    ASSERT_TRUE(in.FindHeaderValue(0, "FileVersion", version));
    EXPECT_EQ(version, "2");
    CKTDict back;
    ASSERT_TRUE(in.ReadRecordAt(0, "entry", back, 0, &BuiltInKeywordMap()));
    ASSERT_EQ(back.GetCount(), mixed.GetCount());
    for (const auto& entry : mixed) {
        SCOPED_TRACE(entry.first.c_str());
        ASSERT_TRUE(back.Has(entry.first));
        EXPECT_EQ(back.Find(entry.first)->GetKind(), entry.second->GetKind());
        // These two change on their way through the file and are checked on their own below.
        if (entry.first != "note" && entry.first != "values") {
            EXPECT_EQ(back.FormatEntry(entry.first), mixed.FormatEntry(entry.first));
        }
    }
    // Compared exactly, so the text written for 0.1 must have enough digits to give the same
    // double again.
    EXPECT_EQ(back.GetValue("fraction").GetDouble(), 0.1);
    EXPECT_EQ(back.GetInt64("big"), 0x123456789ll);
    // A line break in a text is written as a blank, so the record stays whole.
    EXPECT_EQ(back.GetString("note"), "line one line two");
    // A bit field comes back as the unsigned number it holds.
    EXPECT_EQ(back.FormatEntry("values"), "{3}  5 \"ab\" 31");
    CKTDict empty;
    // An empty record is found and returns true, which sets it apart from a record that is not
    // there.
    EXPECT_TRUE(in.ReadRecordAt(0, "entry", empty, 1, nullptr));
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(StructStream, KeysThatNoEntryLineCarriesAreNotWritten) {
    // Each key under the value 7; the written record must read back as the
    // same key and value, so a key the reader would split or trim differently
    // is left out rather than read back as another entry.
    const struct {
        const char* key;
        bool written;
    } cases[] = {
        {"baud", true},  {"a.b-c_1", true}, {"a\vb", true},  {"", false},    {"a b", false},
        {"a\tb", false}, {"a\nb", false},   {"a\rb", false}, {"a=b", false}, {"=", false},
        {"a$b", false},  {"\va", false},    {"a\f", false},
    };
    // A blank, tab or line break rules a key out wherever it stands. A vertical tab or form feed
    // does so just at the ends, where trimming would take it off: "a\vb" is written, "\va" and
    // "a\f" are not.
    CKTDict rec;
    for (const auto& c : cases) rec.SetInt(CString(std::string(c.key)), 7);
    const std::string text = CKTOutputStructStream::FormatRecord("rec", rec);
    CKTDict back;
    ASSERT_TRUE(OpenText(text).ReadRecordAt(0, "rec", back, 0, nullptr)) << text;
    int written = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(back.Has(CString(std::string(c.key))), c.written);
        if (c.written) {
            EXPECT_EQ(back.GetInt(CString(std::string(c.key))), 7);
            ++written;
        }
    }
    // The count catches a refused key that came back under another name, such as "a b" read as
    // "a".
    EXPECT_EQ(back.GetCount(), written);
}

TEST(StructStream, ReadWriteReadReachesAFixedForm) {
    // A misplaced "=" gives the key "k={2}" and the value list {2} "x" 7;
    // written under that key, the next read would take its value from the
    // "=" inside the key and lose the items.
    const std::string text = "rec\r\n  k={2} \"x\" 7\r\n  n = 5\r\n  k2 =[2] 1 2\r\nEND\r\n";
    CKTDict first;
    ASSERT_TRUE(OpenText(text).ReadRecordAt(0, "rec", first, 0, nullptr));
    ASSERT_TRUE(first.Has("k={2}"));
    const std::string once = CKTOutputStructStream::FormatRecord("rec", first);
    // The entry "k={2}" is left out, the others stand in key order rather than in the order they
    // were read, and the spacing is fixed. The second write therefore has nothing left to change.
    EXPECT_EQ(once, "rec\r\n  k2 = [2]  1 2\r\n  n = 5\r\nEND\r\n");
    CKTDict second;
    ASSERT_TRUE(OpenText(once).ReadRecordAt(0, "rec", second, 0, nullptr));
    EXPECT_EQ(CKTOutputStructStream::FormatRecord("rec", second), once);
}

}  // namespace

namespace {

TEST(StructStream, RecordKeysAreTheKeysAnEntryLineGivesBack) {
    const struct {
        // The words that end a record or a section are refused just as whole words and in
        // capitals, so "end", "ENDS" and "[P-ENDS]" remain usable as keys.
        const char* key;
        bool record;
    } cases[] = {
        {"baud", true}, {"FileVersion", true}, {"end", true},    {"ENDS", true},       {"[P-ENDS]", true},
        {"END", false}, {"[P-END]", false},    {"", false},      {"two words", false}, {"tab\tkey", false},
        {"a=b", false}, {"cost$", false},      {" lead", false}, {"trail ", false},    {"line\nbreak", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(IsRecordKey(c.key), c.record);
        // What the writer writes must read back as the same record.
        CKTDict d;
        d.SetInt(c.key, 1);
        // A second entry shows that a refused key is left out alone and does not take the rest of
        // the record with it.
        d.SetInt("after", 2);
        CKTStructStream in = OpenText(CKTOutputStructStream::FormatRecord("rec", d));
        CKTDict back;
        EXPECT_TRUE(in.ReadNextRecord("rec", back, nullptr));
        EXPECT_EQ(back.Has(c.key), c.record);
        EXPECT_EQ(back.GetInt("after"), 2);
        // A refused key must not reach the text at all; had it been written, the reader could have
        // dropped it and reported a problem here.
        EXPECT_TRUE(in.Problems().empty());
    }
}

// Whatever a reader passes over is kept as a problem with its line.
TEST(StructStream, ReadersReportWhatTheyPassOver) {
    CKTStructStream in = OpenText(
        "[SEC]\r\n"               // 1
        "defaults\r\n"            // 2
        "  baud = 96OO\r\n"       // 3: junk in a number
        "  list = [3] 1 x 3\r\n"  // 4: a list item that does not parse
        "  good = 5\r\n"          // 5
        "END\r\n"                 // 6
        "spcl\r\n"                // 7
        "  name = \"A\"\r\n"      // 8
        "END\r\n"                 // 9
        "spcll\r\n"               // 10: a garbled record name
        "  name = \"B\"\r\n"      // 11
        "END\r\n"                 // 12
        "[P-END]\r\n");
    CKTStructStream::Pos section = 0;
    ASSERT_TRUE(in.FindSection("SEC", section));
    CKTDict defaults;
    // A value that does not parse costs its own entry and nothing more: the call still returns
    // true, and "good", which follows the two bad lines, is read.
    EXPECT_TRUE(in.ReadRecordAt(section, "defaults", defaults, 0, &BuiltInKeywordMap()));
    EXPECT_EQ(defaults.GetInt("good"), 5);
    EXPECT_FALSE(defaults.Has("baud"));
    EXPECT_FALSE(defaults.Has("list"));
    int spcl = 0;
    for (CKTDict d; in.ReadNextRecord("spcl", d, nullptr); d.Clear()) ++spcl;
    EXPECT_EQ(spcl, 1);
    in.CheckRecordNames(section, {"defaults", "spcl"});
    std::vector<int> at;
    for (const RecordFileProblem& p : in.Problems()) at.push_back(p.line);
    EXPECT_EQ(at, (std::vector<int>{3, 4, 10}));
    ASSERT_EQ(in.Problems().size(), 3u);
    EXPECT_NE(in.Problems()[0].what.Find("baud"), -1) << in.Problems()[0].what.str();
    EXPECT_NE(in.Problems()[2].what.Find("spcll"), -1) << in.Problems()[2].what.str();

    // Template lines: a line where an exchange line must stand, and a word
    // that is no value.
    CKTStructStream t = OpenText(
        "[T]\r\n"
        "garbled line\r\n"                 // 2
        "\"Poll\" ICON_SCAN 0 NOWORD\r\n"  // 3
        "  DIRC_TO_RTU CONSTANT DSP_HEX 0 1 0\r\n"
        "END\r\n"
        "[P-END]\r\n");
    ASSERT_TRUE(t.FindSection("T", section));
    CKTDict exchange;
    EXPECT_TRUE(t.ReadTokenRecord({"name", "icon", "flags", "period"}, exchange, &BuiltInKeywordMap()));
    at.clear();
    for (const RecordFileProblem& p : t.Problems()) at.push_back(p.line);
    EXPECT_EQ(at, (std::vector<int>{2, 3}));

    // Opening again starts a new list.
    t.OpenText("");
    EXPECT_TRUE(t.Problems().empty());
}

TEST(TextScan, InvalidUtf8IsFoundAndShownEscaped) {
    const struct {
        // A std::string with an explicit length, because the last case holds a NUL byte at which a
        // plain C string would end.
        std::string text;
        bool valid;
        std::string shown;
    } cases[] = {
        {"plain", true, "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"caf\xE9", false, "caf\\xE9"},
        {"cut \xE2\x82", false, "cut \\xE2\\x82"},
        {"\xC0\xAF overlong", false, "\\xC0\\xAF overlong"},
        {"\xED\xA0\x80 surrogate", false, "\\xED\\xA0\\x80 surrogate"},
        {"\xF4\x90\x80\x80 too high", false, "\\xF4\\x90\\x80\\x80 too high"},
        {std::string("nul\0ok", 6), true, std::string("nul\0ok", 6)},
    };
    // Each byte of a bad sequence is escaped on its own, while the valid text around it stays as
    // it is. The bad cases are a lone lead byte, a sequence cut short, "/" spelled in two bytes
    // instead of one, the surrogate U+D800, and U+110000, which is one above the highest code
    // point. A NUL byte is valid and is not escaped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(text_scan::IsValidUtf8(c.text), c.valid);
        EXPECT_EQ(text_scan::EscapeInvalidUtf8(c.text), c.shown);
    }
}

}  // namespace
