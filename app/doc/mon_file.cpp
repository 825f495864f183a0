/*
 * Reads a document file's text into dictionaries and writes dictionaries back as such text.
 * Reading takes three steps over one MonFileContent: ParseMonText splits the text into records and
 * notes the line and raw text of values, CheckMonValues uses those notes to refuse values of the
 * wrong kind, and ApplyReadConversions then changes old units and markers in place. The check
 * belongs before the conversions, since these read and rewrite values as numbers whatever they
 * held. For saving, FindUnkeepableText names the first text that the format cannot hold, and
 * FormatMonText writes the records in the order the parser expects.
 */
#include "app/doc/mon_file.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/doc/known_keys.h"
#include "core/exchange.h"
#include "core/exchange_element.h"
#include "core/keys.h"
#include "core/point_key.h"
#include "core/struct_stream.h"
#include "core/text_scan.h"
#include "core/value_text.h"

namespace {

// The parser matches these words and FormatMonText writes all of them but kEnd, so a changed word
// would no longer be recognised in files already saved.
constexpr std::string_view kVersionKey = "FileVersion";
constexpr std::string_view kEntry = "entry";
constexpr std::string_view kPointInfo = "point_info";
constexpr std::string_view kExchange = "exch_struct";
constexpr std::string_view kElement = "msg";
constexpr std::string_view kEnd = "END";

// Every line end as "\n": CRLF, and a CR alone as older editors wrote it.
std::string UnifyLineEnds(std::string_view text) {
    std::string out;
    // The result is never longer than the input, as each step writes one character for one or two
    // read.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else {
            out += '\n';
            // Takes the LF of a CRLF pair along with its CR, so that the pair counts as one line:
            // "a\r\n\rb" becomes "a\n\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return out;
}

// Line numbers of byte offsets in a text of "\n" line ends.
class LineIndex {
public:
    explicit LineIndex(const std::string& text) {
        m_starts.push_back(0);
        // Stopping one short of the end keeps a final "\n" from opening a further line: "ab\ncd\n"
        // gives the starts 0 and 3. An empty text keeps the single start 0.
        for (size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '\n') m_starts.push_back(i + 1);
    }
    int LineAt(CKTStructStream::Pos pos) const {
        const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), static_cast<size_t>(pos));
        return static_cast<int>(it - m_starts.begin());
    }
    int LineCount() const { return static_cast<int>(m_starts.size()); }

private:
    // Ascending and beginning with 0; the binary search in LineAt needs the order, and the leading
    // 0 makes its result at least 1.
    std::vector<size_t> m_starts;
};

// The name of a record is the first word of its line; whatever follows on that line is dropped, so
// "msg 3" names the record "msg".
CString FirstWord(std::string_view line) {
    line = text_scan::TrimLeft(line);
    const size_t blank = text_scan::FindBlank(line);
    return CString(line.substr(0, blank));
}

CString Quoted(std::string_view s) { return "\"" + CString(s) + "\""; }

// An entry line "key = value": the key runs to the first blank or "=", the
// value is what follows the first "=". A key therefore never holds "=", which
// could not be written back. FALSE without a key or without "=".
bool SplitEntry(std::string_view line, CString& key, CString& value) {
    line = text_scan::TrimLeft(line);
    const size_t eq = line.find('=');
    // Whichever comes first ends the key, so "x=a=b" gives the key "x" and the value "a=b". A line
    // that starts with "=" has a key end of 0 and is refused below.
    const size_t keyEnd = std::min(text_scan::FindBlank(line), eq);
    if (eq == std::string_view::npos || keyEnd == 0) return false;
    key = CString(line.substr(0, keyEnd));
    // The value may be empty: "key =" still counts as an entry, and CheckMonValues decides later
    // whether an empty value suits the key.
    value = CString(text_scan::Trim(line.substr(eq + 1)));
    return true;
}

// The record being read: its name, where it began and what it collects into.
struct OpenRecord {
    CString name;
    // Kept for the messages about a missing END, which name the line where the record began.
    int line = 0;
    CKTDict* target = nullptr;  // null: a record whose entries are not kept
    // Takes the entries of a record that is not kept. They are parsed all the same, so a malformed
    // value is refused there too.
    CKTDict discard;
    // Null when the lines and raw texts of the record's values are not noted.
    MonKeySources* sources = nullptr;
};

LONG ReplaceOldNotSet(LONG v) { return v == kOldNotSet ? NOT_SET : v; }

void ReplaceOldNotSetIn(CKTDict& dict, const CString& key) {
    // Without this test the write below would give the key to a dictionary that does not hold it.
    if (!dict.Has(key)) return;
    LongVector items = dict.GetLongVector(key);
    std::transform(items.begin(), items.end(), items.begin(), ReplaceOldNotSet);
    dict.SetLongVector(key, items);
}

// Rewrites a tick count as milliseconds under the same key. Nothing marks the value as converted,
// so a second call would convert it again.
void ConvertTickKey(CKTDict& dict, const CString& key) { dict.SetInt(key, ConvertTickTime(dict.GetInt(key))); }

// The key of the first text of a dictionary the file cannot keep; empty when
// none.
CString FirstUnkeepableKey(const CKTDict& dict) {
    for (const auto& [key, elem] : dict) {
        // The key is tested as well as the value, because the parser refuses an entry whose key
        // fails IsRecordKey.
        if (!IsKeepableText(key) || !IsRecordKey(key.view())) return key;
        // GetKind decides which class the element is cast to, so each cast must stay under its own
        // kind test. Only single values and value lists can hold texts here; the other kinds pass.
        if (elem->GetKind() == DEK_DATA) {
            const CQorTypeData& v = static_cast<const CKTDictElemData*>(elem.get())->m_value;
            if (v.GetType() == TD_STRING && !IsKeepableText(v.GetText())) return key;
        } else if (elem->GetKind() == DEK_DATA_VECTOR) {
            for (const CQorTypeData& v : static_cast<const CKTDictElemDataVector*>(elem.get())->m_items)
                if (v.GetType() == TD_STRING && !IsKeepableText(v.GetText())) return key;
        }
    }
    return CString();
}

}  // namespace

bool ParseMonText(std::string_view raw, MonFileContent& content, MonReadError& error) {
    // Clears what an earlier read left. On failure the content keeps the records read up to that
    // point, so a caller must go by the return value.
    content = MonFileContent();
    // Left in place, these three bytes would stand before the first word, and a FileVersion line
    // at the top would not be recognised.
    if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);  // a UTF-8 byte order mark
    const std::string text = UnifyLineEnds(raw);
    const LineIndex lines(text);
    // Always returns false, so that a failing branch can set the error and leave in one statement.
    auto fail = [&](int line, const CString& reason) {
        error.line = line;
        error.reason = reason;
        return false;
    };
    if (const size_t nul = text.find('\0'); nul != std::string::npos)
        return fail(lines.LineAt(static_cast<CKTStructStream::Pos>(nul)), "the file holds binary data");

    CKTStructStream in;
    // The stream must read the same unified text that the line index was built from, or its line
    // marks would be turned into wrong line numbers.
    in.OpenText(text);
    bool versionSeen = false;
    bool anyRecord = false;
    bool inRecord = false;
    bool elementsMayFollow = false;  // the last record was an exchange or one of its elements
    OpenRecord rec;
    CString line;
    for (;;) {
        if (!in.ReadLine(line)) break;  // the end, or "[P-END]", which ends the file's one section
        const int lineNo = lines.LineAt(in.GetLineMark());
        const std::string_view s = line.view();
        const std::string_view trimmed = text_scan::TrimLeft(s);
        if (trimmed.empty()) continue;  // a line whose entry was commented out
        // s[0] exists because the trimmed line is not empty. Indentation tells entries, which must
        // have it, from record names and the version line, which must not.
        const bool indented = text_scan::IsSpace(s[0]);

        if (inRecord) {
            // Tested on the trimmed line and before the entry checks, so END closes a record
            // whether it is indented or not.
            if (text_scan::StartsWithWord(trimmed, kEnd)) {
                inRecord = false;
                continue;
            }
            CString key, value;
            const bool isEntry = SplitEntry(s, key, value);
            if (isEntry && !indented)
                return fail(lineNo, CString::Formatted("the entry %s of the record %s is not indented",
                                                       Quoted(key.view()).c_str(), Quoted(rec.name.view()).c_str()));
            if (!isEntry) {
                if (indented)
                    return fail(lineNo, CString::Formatted("this line of the record %s is no \"key = value\" entry",
                                                           Quoted(rec.name.view()).c_str()));
                // A line at the margin that is no entry is most likely the name of the next
                // record, so the message points to the missing END and to where the open record
                // began.
                return fail(lineNo, CString::Formatted("the record %s begun at line %d has no END before this line",
                                                       Quoted(rec.name.view()).c_str(), rec.line));
            }
            if (!IsRecordKey(key.view()))
                return fail(lineNo, CString::Formatted("%s is no key a record can hold", Quoted(key.view()).c_str()));
            // rec.target is null for a record passed over; its entries then go into the record's
            // own discard dictionary.
            CKTDict& target = rec.target ? *rec.target : rec.discard;
            if (!target.ParseEntry(key, value, &BuiltInKeywordMap(), true))
                return fail(lineNo, CString::Formatted("the value of %s is malformed", Quoted(key.view()).c_str()));
            // Keeps what the parsed value no longer shows: its line for messages and its raw text
            // for the checks in CheckMonValues. A key given twice keeps the source of its last
            // line.
            if (rec.sources) (*rec.sources)[key.str()] = MonKeySource{lineNo, value};
            continue;
        }

        // Comes before the version test, so an indented FileVersion line is refused as well.
        if (indented) return fail(lineNo, "this line stands outside any record");
        // The second test takes "FileVersion=3", where no blank follows the word. The line may
        // stand between records too, not just at the top.
        if (text_scan::StartsWithWord(trimmed, kVersionKey) ||
            (trimmed.substr(0, kVersionKey.size()) == kVersionKey && trimmed.size() > kVersionKey.size() &&
             trimmed[kVersionKey.size()] == '=')) {
            if (versionSeen) continue;  // the first one counts
            versionSeen = true;
            const size_t eq = trimmed.find('=');
            int version = 0;
            if (eq == std::string_view::npos ||
                !ParseIntText(CString(text_scan::Trim(trimmed.substr(eq + 1))), version))
                return fail(lineNo, "the FileVersion line holds no version number");
            if (version > kMonFileVersion)
                return fail(lineNo, CString::Formatted("the file is of version %d, newer than this program's %d",
                                                       version, kMonFileVersion));
            // ApplyReadConversions goes by this number; a file without the line keeps the version
            // a fresh MonFileContent starts with.
            content.version = version;
            continue;
        }
        // Without this test a stray END would be taken for the name of a new record.
        if (text_scan::StartsWithWord(trimmed, kEnd)) return fail(lineNo, "END stands outside any record");

        // A record begins.
        rec = OpenRecord();
        rec.name = FirstWord(trimmed);
        rec.line = lineNo;
        inRecord = true;
        // Set for records of unknown name too, so a file that holds nothing else still passes the
        // final test.
        anyRecord = true;
        const std::string_view name = rec.name.view();
        if (name == kEntry) {
            // The first entry record counts. A later one gets no target, so its values are parsed
            // and dropped; point_info is treated the same way.
            if (!content.hasEntry) {
                rec.target = &content.entry;
                rec.sources = &content.entrySources;
            }
            content.hasEntry = true;
            elementsMayFollow = false;
        } else if (name == kPointInfo) {
            if (!content.hasPointInfo) rec.target = &content.pointInfo;
            content.hasPointInfo = true;
            elementsMayFollow = false;
        } else if (name == kExchange) {
            content.exchanges.emplace_back();
            content.exchanges.back().line = lineNo;
            // These pointers lead into the list of exchanges, which may move when it grows. They
            // stay good because rec is rebuilt at the start of each record and nothing is added
            // while a record is open.
            rec.target = &content.exchanges.back().record;
            rec.sources = &content.exchanges.back().sources;
            elementsMayFollow = true;
        } else if (name == kElement) {
            // Also guarantees that there is an exchange for back() below, since the flag is only
            // true after one was added.
            if (!elementsMayFollow) return fail(lineNo, "this msg record does not follow an exch_struct record");
            rec.target = &content.exchanges.back().elements.emplace_back();
            // Grows together with the elements, so that one index gives an element and its sources
            // in CheckMonValues.
            rec.sources = &content.exchanges.back().elementSources.emplace_back();
        } else {
            // A msg after such a record is refused, even when an exchange stands further up: it
            // could not be told which record it belongs to.
            elementsMayFollow = false;  // a record of another name is passed over
        }
    }
    if (inRecord)
        return fail(lines.LineCount(), CString::Formatted("the file ends inside the record %s begun at line %d",
                                                          Quoted(rec.name.view()).c_str(), rec.line));
    // A file with just a version line is accepted as an empty document; one with neither a version
    // nor a record is refused.
    if (!anyRecord && !versionSeen) return fail(1, "the file holds no document");
    return true;
}

namespace {

using known_keys::Kind;

// What a key of a record holds, as the checks see it.
enum class Holds { Integer, Text, Scalar, LongList, ValueList, ListOfLists };

// Why a value does not suit what its key holds; empty when it does.
CString Mismatch(const CKTDictElem& elem, const MonKeySource& source, Holds holds) {
    const int kind = elem.GetKind();
    // The cast is valid for DEK_DATA alone, so it sits in a lambda that each case calls only after
    // testing the kind.
    const auto data = [&]() -> const CQorTypeData& { return static_cast<const CKTDictElemData&>(elem).m_value; };
    // Judged by the raw text, because the parsed value of an empty entry need not be a text.
    const bool emptyText = text_scan::Trim(source.text.view()).empty();
    switch (holds) {
    case Holds::Integer: {
        if (kind != DEK_DATA) return "is a list where a number belongs";
        if (emptyText) return "is empty where a number belongs";
        const CQorTypeData& v = data();
        switch (v.GetType()) {
        case TD_STRING: return "is a text where a number belongs";
        case TD_DOUBLE: return "is no whole number";
        case TD_SIGNED:
            // Values that fit 32 signed bits pass; others break out to the range message at the
            // end.
            if (v.GetInt64() >= INT32_MIN && v.GetInt64() <= INT32_MAX) return CString();
            break;
        default: {
            // A hexadecimal or octal bit pattern may use all 32 bits; a
            // decimal beyond the signed range would change its sign.
            const std::string_view t = text_scan::Trim(source.text.view());
            // The last letter of the raw text marks a bit pattern. One ending in "x" passes up to
            // 0xFFFFFFFF, while a decimal 3000000000 is refused whether it was parsed as signed or
            // not.
            const char last = t.empty() ? '\0' : t.back();
            const bool pattern = last == 'x' || last == 'X' || last == 'o' || last == 'O';
            if (pattern && v.GetValue() <= 0xFFFFFFFFull) return CString();
            break;
        }
        }
        return "is out of range (-2147483648 to 2147483647)";
    }
    case Holds::Text:
        if (kind != DEK_DATA) return "is a list where a text belongs";
        // An empty value passes here although it is not a text yet; CheckMonValues then turns it
        // into an empty text.
        if (!emptyText && data().GetType() != TD_STRING) return "is a number where a text belongs";
        return CString();
    case Holds::Scalar: return kind == DEK_DATA ? CString() : CString("is a list where a single value belongs");
    case Holds::LongList: return kind == DEK_LONG_VECTOR ? CString() : CString("is no list of numbers (\"[n] ...\")");
    case Holds::ValueList: return kind == DEK_DATA_VECTOR ? CString() : CString("is no list of values (\"{n} ...\")");
    case Holds::ListOfLists:
        return kind == DEK_LONG_VECTOR2 ? CString() : CString("is no list of number lists (\"(n) ...\")");
    }
    return CString();
}

// What an example record's element says its key holds.
Holds HoldsOf(const CKTDictElem& example) {
    switch (example.GetKind()) {
    case DEK_LONG_VECTOR: return Holds::LongList;
    case DEK_DATA_VECTOR: return Holds::ValueList;
    case DEK_LONG_VECTOR2: return Holds::ListOfLists;
    default: break;
    }
    const CQorTypeData& v = static_cast<const CKTDictElemData&>(example).m_value;
    if (v.GetType() == TD_STRING) return Holds::Text;
    // Only a signed 32-bit example demands a whole number in that range. Any other number becomes
    // Scalar, which accepts every single value and refuses lists.
    if (v.GetType() == TD_SIGNED && v.GetBitWidth() == 32) return Holds::Integer;
    return Holds::Scalar;
}

Holds HoldsOf(Kind kind) {
    switch (kind) {
    case Kind::Number: return Holds::Integer;
    case Kind::Text: return Holds::Text;
    // A list among the known keys is a list of numbers; the other two list kinds come only from an
    // example record or are not asked for.
    case Kind::List: return Holds::LongList;
    }
    return Holds::Scalar;
}

// The keys of an element record and what each holds.
const std::map<std::string, Holds, std::less<>>& ElementKeys() {
    // Built once, on first use. The transparent std::less<> lets find take a string_view without
    // making a std::string.
    static const std::map<std::string, Holds, std::less<>> k{
        {std::string(keys::elem::flags), Holds::Integer},    {std::string(keys::elem::type), Holds::Integer},
        {std::string(keys::elem::disp_fmt), Holds::Integer}, {std::string(keys::elem::addl), Holds::Scalar},
        {std::string(keys::elem::value), Holds::Scalar},     {std::string(keys::elem::match_mask), Holds::Integer},
        {std::string(keys::elem::count), Holds::Integer},    {std::string(keys::elem::link), Holds::Text},
    };
    return k;
}

// Keeps the problem of the earliest line.
struct FirstProblem {
    MonReadError error;
    bool found = false;
    void Note(int line, const CString& reason) {
        if (found && error.line <= line) return;
        found = true;
        error.line = line;
        error.reason = reason;
    }
    void NoteValue(const std::string& key, const MonKeySource& source, const CString& why) {
        Note(source.line, CString::Formatted("the value of \"%s\" %s", key.c_str(), why.c_str()));
    }
};

// The source of a key (a key without one was not read from the file).
const MonKeySource* SourceOf(const MonKeySources& sources, const std::string& key) {
    const auto it = sources.find(key);
    return it == sources.end() ? nullptr : &it->second;
}

}  // namespace

bool CheckMonValues(MonFileContent& content, const CKTDict* exchangeExample, MonReadError& error) {
    // The checks run through to the end instead of stopping at the first mismatch, because only
    // then is the earliest line known.
    FirstProblem first;
    // Keys of a text given no value: they become empty texts, so that the
    // document saves them as texts and reads them back.
    std::vector<CString> emptyTexts;
    // Only collects the keys. Setting them at once would change the dictionary while the caller's
    // loop walks it and holds a reference to the element.
    auto noteEmptyText = [&emptyTexts](const CString& key, const CKTDictElem& elem, const MonKeySource& source,
                                       Holds holds) {
        if (holds == Holds::Text && elem.GetKind() == DEK_DATA &&
            static_cast<const CKTDictElemData&>(elem).m_value.GetType() != TD_STRING &&
            text_scan::Trim(source.text.view()).empty())
            emptyTexts.push_back(key);
    };
    auto makeEmptyTexts = [&emptyTexts](CKTDict& record) {
        for (const CString& key : emptyTexts) record.SetString(key, CString());
        // The list is shared by all records, so it must be empty before the next one is checked.
        emptyTexts.clear();
    };
    for (const auto& [key, elem] : content.entry) {
        const MonKeySource* source = SourceOf(content.entrySources, key.str());
        // Without a source there is no line to report and no raw text to judge by, so the value is
        // left alone.
        if (!source) continue;
        const std::string_view name = key.view();  // a binding is not captured by every compiler
        const auto known = std::find_if(std::begin(known_keys::kSettingsKeys), std::end(known_keys::kSettingsKeys),
                                        [&](const known_keys::KnownKey& k) { return k.key == name; });
        // A setting that is not in the table is let through unchecked.
        if (known == std::end(known_keys::kSettingsKeys)) continue;
        if (CString why = Mismatch(*elem, *source, HoldsOf(known->kind)); !why.IsEmpty())
            first.NoteValue(key.str(), *source, why);
        else
            noteEmptyText(key, *elem, *source, HoldsOf(known->kind));
    }
    makeEmptyTexts(content.entry);
    CKTDict plainExchange;
    if (!exchangeExample) {
        // With no example given, the saved form of a default exchange shows which keys exist and
        // what each holds. plainExchange is declared outside this block because the pointer to it
        // is used further down.
        CKTExchange(CKTDict(), 0).Save(plainExchange);
        exchangeExample = &plainExchange;
    }
    for (MonExchangeRecord& exchange : content.exchanges) {
        for (const auto& [key, elem] : exchange.record) {
            const MonKeySource* source = SourceOf(exchange.sources, key.str());
            const CKTDictElem* example = exchangeExample->Find(key);
            // A key the example does not have is passed over here, whereas an unknown key of an
            // element is refused below.
            if (!source || !example) continue;
            if (CString why = Mismatch(*elem, *source, HoldsOf(*example)); !why.IsEmpty())
                first.NoteValue(key.str(), *source, why);
            else
                noteEmptyText(key, *elem, *source, HoldsOf(*example));
        }
        makeEmptyTexts(exchange.record);
        for (size_t i = 0; i < exchange.elements.size() && i < exchange.elementSources.size(); ++i) {
            CKTDict& element = exchange.elements[i];
            const MonKeySources& sources = exchange.elementSources[i];
            for (const auto& [key, elem] : element) {
                const MonKeySource* source = SourceOf(sources, key.str());
                if (!source) continue;
                const auto holds = ElementKeys().find(key.view());
                if (holds == ElementKeys().end()) {
                    first.Note(source->line,
                               CString::Formatted("\"%s\" is no key of an element (msg) record", key.c_str()));
                    continue;
                }
                if (CString why = Mismatch(*elem, *source, holds->second); !why.IsEmpty()) {
                    first.NoteValue(key.str(), *source, why);
                    // Keeps a value of the wrong kind from the two tests below, which read it as a
                    // number.
                    continue;
                }
                noteEmptyText(key, *elem, *source, holds->second);
                // The right kind is not enough for these two keys: the type must also be a known
                // element type, and the count below must not be negative.
                if (key.view() == keys::elem::type && !IsElementType(element.GetLong(key)))
                    first.NoteValue(key.str(), *source,
                                    CString::Formatted("is no element type (%d to %d)", ET_NONE, ET_LAST_ELEMENT));
                if (key.view() == keys::elem::count && element.GetLong(key) < 0)
                    first.NoteValue(key.str(), *source, "is negative");
            }
            makeEmptyTexts(element);
        }
    }
    // On success error is left as the caller passed it.
    if (first.found) error = first.error;
    return !first.found;
}

LONG ConvertTickTime(LONG ticks) {
    // Takes a tick as 55 ms and rounds to the nearest 100 ms: 18 ticks are 990 ms, with 50 added
    // 1040, and the whole division gives 1000. One tick gives 100 and zero stays 0. The product is
    // formed in 64 bits because from about 39 million ticks on it no longer fits 32.
    const long long ms = (static_cast<long long>(ticks) * 55 + 50) / 100 * 100;
    // Holds the result at the limits of LONG, where a plain cast would change the value.
    return static_cast<LONG>(std::clamp<long long>(ms, std::numeric_limits<LONG>::min(),
                                                   std::numeric_limits<LONG>::max()));
}

void ApplyReadConversions(MonFileContent& content) {
    // Decides on the tick conversion alone; the old "not set" marker is replaced whatever the
    // version. The version is not raised afterwards, so the function must run just once on a
    // content.
    const bool old = content.version < kMonFileVersion;
    if (content.hasEntry) {
        if (old) {
            for (std::string_view key : {keys::inter_delay, keys::intra_delay, keys::resp_time})
                ConvertTickKey(content.entry, CString(key));
        }
        ReplaceOldNotSetIn(content.entry, CString(keys::spcl_def));
    }
    for (MonExchangeRecord& exchange : content.exchanges) {
        // The period of an exchange was counted in ticks in older files, like the three delays of
        // the settings above.
        if (old) ConvertTickKey(exchange.record, CString(keys::exch::period));
        ReplaceOldNotSetIn(exchange.record, CString(keys::exch::values));
    }
}

std::string FormatMonText(const CKTDict& settings, const CKTDict& pointInfo,
                          const std::vector<CKTExchange*>& exchanges) {
    // The current version is always written, so values must already be in milliseconds; a reader
    // of this version will not convert them again.
    std::string out = CString::Formatted("%s = %d\r\n", std::string(kVersionKey).c_str(), kMonFileVersion).str();
    out += CKTOutputStructStream::FormatRecord(CString(kEntry), settings);
    out += CKTOutputStructStream::FormatRecord(CString(kPointInfo), pointInfo);
    CKTDict scratch;
    for (const CKTExchange* exchange : exchanges) {
        // The dictionary is reused, and without clearing it a key saved by the record before could
        // turn up in this one.
        scratch.Clear();
        exchange->Save(scratch);
        out += CKTOutputStructStream::FormatRecord(CString(kExchange), scratch);
        // The elements must directly follow their own exchange, as the parser gives a msg record
        // to the last exchange read.
        for (const CKTExchangeElement& element : exchange->GetElements()) {
            scratch.Clear();
            element.Save(scratch);
            out += CKTOutputStructStream::FormatRecord(CString(kElement), scratch);
        }
    }
    return out;
}

// A line end inside a text would split its entry, since the parser reads line by line. FindOneOf
// gives -1 when none of the four characters occurs, so an empty text passes.
bool IsKeepableText(const CString& text) { return text.FindOneOf("\"$\r\n") < 0; }

CString FindUnkeepableText(const CKTDict& settings, const CKTDict& pointInfo,
                           const std::vector<CKTExchange*>& exchanges) {
    // Returns a phrase ready to be put into a message, or an empty string when everything can be
    // kept. The parts are searched in the order they are written, and the first hit ends the
    // search.
    if (CString key = FirstUnkeepableKey(settings); !key.IsEmpty()) return "the setting " + Quoted(key.view());
    if (CString key = FirstUnkeepableKey(pointInfo); !key.IsEmpty()) return "the point setting " + Quoted(key.view());
    CKTDict scratch;
    for (const CKTExchange* exchange : exchanges) {
        // Tested before the saved values, so that a bad name is reported as the name and not as
        // some value of the exchange.
        if (!IsKeepableText(exchange->GetName())) return "the exchange name " + Quoted(exchange->GetName().view());
        scratch.Clear();
        exchange->Save(scratch);
        if (CString key = FirstUnkeepableKey(scratch); !key.IsEmpty())
            return "the value " + Quoted(key.view()) + " of the exchange " + Quoted(exchange->GetName().view());
        // Elements are counted from 1 within each exchange, for the message.
        int n = 0;
        for (const CKTExchangeElement& element : exchange->GetElements()) {
            ++n;
            scratch.Clear();
            element.Save(scratch);
            if (CString key = FirstUnkeepableKey(scratch); !key.IsEmpty())
                return CString::Formatted("the value \"%s\" of element %d of the exchange ", key.c_str(), n) +
                       Quoted(exchange->GetName().view());
        }
    }
    return CString();
}
