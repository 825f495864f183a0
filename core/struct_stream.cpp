/*
 * Reads sections of named records and exchange lines from a text held in memory, and formats
 * records for output. The readers share one position, m_pos, and ReadLine also notes in m_mark
 * where the latest line began, so a reader that meets a line meant for another can put it back. A
 * caller usually gets a position from FindSection and hands it to a reader, or reads on from where
 * the last one stopped. Malformed values are collected as problems with their line numbers, and
 * reading goes on.
 */
#include "core/struct_stream.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "core/text_scan.h"
#include "platform/file.h"

namespace {

constexpr std::string_view kSectionEnd = "[P-END]";
constexpr std::string_view kRecordEnd = "END";
// Asked for as a section name, this means the whole text from position 0; no header is searched
// for.
constexpr std::string_view kWholeFile = "MON";
constexpr std::string_view kCrLf = "\r\n";

bool BeginsWithRecordName(std::string_view line, const CString& name) {
    return text_scan::StartsWithWord(line, name.view());
}

bool IsRecordEnd(std::string_view line) { return text_scan::StartsWithWord(line, kRecordEnd); }

// A value text written on one line: line breaks inside a text would split the
// record, so they are written as blanks.
std::string OneLine(const CString& text) {
    std::string s = text.str();
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return s;
}

}  // namespace

// The reader takes the key up to the first blank, trims white space off it,
// takes the value from the first "=" on, cuts the line at a "$" and ends the
// record at a line that begins with the word END; a key that one of these
// would change cannot be written at all.
bool IsRecordKey(std::string_view key) {
    return !key.empty() && text_scan::Trim(key).size() == key.size() &&
           key.find_first_of(" \t\r\n=$") == std::string_view::npos && key != kRecordEnd && key != kSectionEnd;
}

bool CKTStructStream::open(const CString& path) {
    // Closing first means that a failed open leaves an empty, closed stream and not the previous
    // text.
    close();
    std::optional<std::string> text = ReadTextFile(path);
    if (!text) return false;
    OpenText(std::move(*text));
    return true;
}

void CKTStructStream::OpenText(std::string text) {
    m_text = std::move(text);
    m_pos = 0;
    m_mark = 0;
    m_open = true;
    m_problems.clear();
}

int CKTStructStream::LineAt(Pos pos) const {
    const size_t end = static_cast<size_t>(std::clamp<Pos>(pos, 0, static_cast<Pos>(m_text.size())));
    return 1 + static_cast<int>(std::count(m_text.begin(), m_text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

void CKTStructStream::AddProblem(CString what) {
    // The problem is placed at m_mark, the start of the line read last, so it has to be added
    // before another line is read.
    m_problems.push_back(RecordFileProblem{LineAt(static_cast<Pos>(m_mark)), std::move(what)});
}

namespace {

// A number the readers take as 32 bits that does not fit them: it would come
// out as another number.
bool OutOfLongRange(const CKTDict& dict, const CString& key) {
    const CKTDictElem* elem = dict.Find(key);
    // The kind is tested before the cast below, which is valid only for data elements.
    if (!elem || elem->GetKind() != DEK_DATA) return false;
    const CQorTypeData& v = static_cast<const CKTDictElemData*>(elem)->m_value;
    if (v.GetType() == TD_SIGNED) return v.GetInt64() < INT32_MIN || v.GetInt64() > INT32_MAX;
    // 4294967295 still fits, 4294967296 does not. Unsigned values and bits may use all 32 bits,
    // while signed ones must stay within the signed range.
    if (v.GetType() == TD_UNSIGNED || v.GetType() == TD_BITS) return v.GetValue() > 0xFFFFFFFFull;
    return false;
}

}  // namespace

void CKTStructStream::ParseEntryOfLine(CKTDict& dict, const CString& key, const CString& value,
                                       const KeywordMap* keywords) {
    // The range is checked only after a successful parse, since it looks at the value now stored
    // in dict. Either problem is only noted, and the rest of the record is still read.
    if (!dict.ParseEntry(key, value, keywords))
        AddProblem(CString::Formatted("the value of \"%s\" is malformed", key.c_str()));
    else if (OutOfLongRange(dict, key))
        AddProblem(CString::Formatted("the value of \"%s\" does not fit 32 bits", key.c_str()));
}

void CKTStructStream::CheckSectionEnd(Pos pos, const CString& name) {
    // The scan below moves both positions. They are put back afterwards, so this check can run
    // without disturbing a reader. pos must lie behind the section's own header, or that header
    // would count as the start of the next section.
    const size_t keep = m_pos;
    const size_t keepMark = m_mark;
    Seek(pos);
    CString line;
    bool ended = false;
    for (;;) {
        if (!ReadLine(line)) {
            ended = !line.IsEmpty();  // "[P-END]"
            break;
        }
        if (!IsIndented(line) && line.view().starts_with('[')) break;  // the next section
    }
    m_pos = keep;
    m_mark = keepMark;
    // The last line: the one the file ends in, or ends after.
    const size_t last = !m_text.empty() && m_text.back() == '\n' ? m_text.size() - 1 : m_text.size();
    if (!ended)
        m_problems.push_back(RecordFileProblem{
            LineAt(static_cast<Pos>(last)),
            CString::Formatted("the section [%s] has no [P-END]: the file is cut short", name.c_str())});
}

void CKTStructStream::close() {
    m_text.clear();
    m_text.shrink_to_fit();
    m_pos = 0;
    m_mark = 0;
    m_open = false;
    m_problems.clear();
}

void CKTStructStream::Seek(Pos pos) {
    m_pos = static_cast<size_t>(std::clamp<Pos>(pos, 0, static_cast<Pos>(m_text.size())));
}

// Indentation carries meaning in this format: section headers and, for most readers, record names
// and END start in the first column, while entries are indented.
bool CKTStructStream::IsIndented(const CString& line) { return !line.IsEmpty() && text_scan::IsSpace(line[0]); }

// ReadLine skips empty lines, but an indented line holding only a "$" comment comes back as its
// leading blanks. Callers use this test to pass over it.
bool CKTStructStream::IsBlankLine(const CString& line) { return text_scan::TrimLeft(line.view()).empty(); }

// Gives the next line that has content, without trailing blanks and without a "$" comment. FALSE
// has two meanings that callers tell apart by line: empty at the end of the text, "[P-END]" at the
// end of a section.
BOOL CKTStructStream::ReadLine(CString& line) {
    for (;;) {
        line.Empty();
        // Set anew for each line tried, skipped ones included, so the mark ends up at the line
        // that is returned.
        m_mark = m_pos;
        if (m_pos >= m_text.size()) return FALSE;
        size_t eol = m_text.find('\n', m_pos);
        if (eol == std::string::npos) eol = m_text.size();
        std::string_view piece(m_text.data() + m_pos, eol - m_pos);
        m_pos = std::min(eol + 1, m_text.size());

        piece = text_scan::TrimRight(piece);
        if (piece == kSectionEnd) {
            line = CString(piece);
            return FALSE;
        }
        piece = piece.substr(0, piece.find('$'));
        if (piece.empty()) continue;
        line = CString(piece);
        return TRUE;
    }
}

BOOL CKTStructStream::SplitKeyValue(CString& line, CString& key, CString& value) {
    line.TrimLeft();
    const std::string_view s = line.view();
    const size_t blank = text_scan::FindBlank(s);
    const size_t eq = s.find('=');
    // Both a blank and "=" are required: "Rate = 9600" gives "Rate" and "9600", while "Rate=9600"
    // is refused. Only the first "=" separates, so a value may hold further ones. On FALSE key and
    // value are untouched, but line has lost its indentation.
    if (blank == std::string_view::npos || eq == std::string_view::npos) return FALSE;
    key = CString(text_scan::Trim(s.substr(0, blank)));
    value = CString(text_scan::Trim(s.substr(eq + 1)));
    return TRUE;
}

BOOL CKTStructStream::FindHeaderValue(Pos pos, const CString& key, CString& value) {
    Seek(pos);
    CString line;
    while (ReadLine(line)) {
        if (IsIndented(line)) continue;
        const std::string_view s = line.view();
        if (s.substr(0, static_cast<size_t>(key.GetLength())) != key.view()) continue;
        const std::string_view after = s.substr(static_cast<size_t>(key.GetLength()));
        // Without this test the key "Rate" would also match a line "Rates = 5".
        if (!after.empty() && !text_scan::IsSpace(after[0]) && after[0] != '=') continue;  // a longer word
        const size_t eq = s.find('=');
        if (eq == std::string_view::npos) return FALSE;
        value = CString(text_scan::Trim(s.substr(eq + 1)));
        return TRUE;
    }
    return FALSE;
}

BOOL CKTStructStream::NextToken(CString& line, CString& token, BOOL& quoted) {
    line.TrimLeft();
    quoted = FALSE;
    if (line.IsEmpty()) return FALSE;
    const std::string_view s = line.view();
    size_t end = std::string_view::npos;  // one past the token
    if (s[0] == '"') {
        quoted = TRUE;
        // The quotes stay in the token: from "A B" 5 with the first two words quoted, the token is
        // the quoted text and line keeps 5. With no closing quote the rest of the line is the
        // token.
        const size_t close = s.find('"', 1);
        if (close != std::string_view::npos) end = close + 1;
    } else {
        end = text_scan::FindBlank(s);
    }
    if (end == std::string_view::npos || end >= s.size()) {
        token = CString(text_scan::Trim(s));
        line.Empty();
    } else {
        token = CString(text_scan::Trim(s.substr(0, end)));
        line = CString(s.substr(end + 1));  // the separator (or the character after a quote) is dropped
    }
    if (token == "=") token = line;
    return TRUE;
}

BOOL CKTStructStream::FindSection(const CString& name, Pos& pos) {
    Seek(0);
    if (name.view() == kWholeFile) {
        pos = 0;
        return TRUE;
    }
    const CString head = "[" + name + "]";
    CString line;
    for (;;) {
        if (!ReadLine(line)) {
            if (line.IsEmpty()) return FALSE;  // end of the file
            // The marker has been consumed, so the search simply goes on behind it.
            continue;                          // "[P-END]" of another section
        }
        if (!IsIndented(line) && line.view().substr(0, static_cast<size_t>(head.GetLength())) == head.view()) {
            // The start of the line after the header, where the readers that take a pos can begin.
            pos = Tell();
            return TRUE;
        }
    }
}

// Finds the n-th record of the name, counting from 0, and stops at "[P-END]" or the end of the
// text. Entries go into dict as they are read, so dict may already be partly filled when FALSE is
// returned.
BOOL CKTStructStream::ReadRecordAt(Pos pos, const CString& name, CKTDict& dict, int n, const KeywordMap* keywords) {
    Seek(pos);
    int counter = -1;
    bool wanted = false;  // the current record is the n-th of the name and still readable
    CString line;
    for (;;) {
        if (!ReadLine(line)) return FALSE;
        if (!IsIndented(line)) {
            if (wanted && IsRecordEnd(line.view())) return TRUE;
            // An unindented line other than the awaited END closes the current record, so a record
            // without END is not accepted. With records A, B, A and n = 1, the counter reaches 1
            // at the third one and its entries are taken.
            wanted = false;
            if (BeginsWithRecordName(line.view(), name)) wanted = ++counter == n;
            continue;
        }
        if (!wanted || IsBlankLine(line)) continue;
        CString key, value;
        if (SplitKeyValue(line, key, value)) {
            ParseEntryOfLine(dict, key, value, keywords);
        } else {
            // A broken record: the rest of it is passed over and its END not accepted.
            AddProblem(CString::Formatted("this line of the record \"%s\" is no \"key = value\" entry", name.c_str()));
            wanted = false;
        }
    }
}

BOOL CKTStructStream::ReadNextRecord(const CString& name, CKTDict& dict, const KeywordMap* keywords) {
    CString line;
    do {
        if (!ReadLine(line)) {
            if (!line.IsEmpty()) SeekToMark();  // leave "[P-END]" for the next reader
            return FALSE;
        }
    } while (IsBlankLine(line));
    for (;;) {
        line.TrimLeft();
        if (!BeginsWithRecordName(line.view(), name)) {
            // The line is put back, so the caller can try the same place with another record name.
            SeekToMark();
            return FALSE;
        }
        for (;;) {
            if (!ReadLine(line)) return FALSE;
            if (IsBlankLine(line)) continue;
            line.TrimLeft();
            if (IsRecordEnd(line.view())) return TRUE;
            CString key, value;
            // Control returns to the outer loop with this line still in hand, which then tests it
            // as a record name.
            if (!SplitKeyValue(line, key, value)) break;  // a record name continues the record; else left unread
            ParseEntryOfLine(dict, key, value, keywords);
        }
    }
}

void CKTStructStream::AssignTokens(CString& line, const std::vector<CString>& keys, CKTDict& dict,
                                   const KeywordMap* keywords) {
    for (const CString& key : keys) {
        CString token;
        BOOL quoted = FALSE;
        // When the words run out, the remaining keys keep whatever dict held for them.
        if (!NextToken(line, token, quoted)) return;
        // A word equal to the key is a label, compared without regard to case, and the word after
        // it is the value. Both "5" and "rate 5" therefore give the key RATE the value 5.
        if (token.CompareNoCase(key) == 0 && !NextToken(line, token, quoted)) return;
        // A quoted word is parsed without the keyword map, so text that happens to spell a keyword
        // is not replaced by the keyword's value.
        if (!dict.ParseEntry(key, token, quoted ? nullptr : keywords))
            AddProblem(CString::Formatted("the word \"%s\" (%s) is no value", token.c_str(), key.c_str()));
        else if (OutOfLongRange(dict, key))
            AddProblem(CString::Formatted("the word \"%s\" (%s) does not fit 32 bits", token.c_str(), key.c_str()));
    }
}

BOOL CKTStructStream::ReadTokenRecord(const std::vector<CString>& keys, CKTDict& dict, const KeywordMap* keywords) {
    CString line;
    for (;;) {
        if (!ReadLine(line)) return FALSE;
        const std::string_view s = text_scan::TrimLeft(line.view());
        if (!s.empty() && s[0] == '"') break;
        // Where an exchange line must stand, anything else is passed over,
        // but not in silence.
        if (!s.empty()) AddProblem("this line is no exchange line (a name in double quotes)");
    }
    AssignTokens(line, keys, dict, keywords);
    return TRUE;
}

// ReadRecordAt passes over records of other names without a word, so a misspelled name is reported
// only by a separate pass like this one. The read position is restored at the end.
void CKTStructStream::CheckRecordNames(Pos pos, const std::vector<CString>& names) {
    const size_t keep = m_pos;
    const size_t keepMark = m_mark;
    Seek(pos);
    CString line;
    while (ReadLine(line)) {
        if (IsIndented(line) || IsRecordEnd(line.view())) continue;
        const bool known = std::any_of(names.begin(), names.end(),
                                       [&](const CString& name) { return BeginsWithRecordName(line.view(), name); });
        if (!known) AddProblem(CString::Formatted("\"%s\" is no record name here", line.c_str()));
    }
    m_pos = keep;
    m_mark = keepMark;
}

BOOL CKTStructStream::ReadTokenLine(const std::vector<CString>& keys, CKTDict& dict, const KeywordMap* keywords,
                                    const CString* stopWord) {
    CString line;
    do {
        if (!ReadLine(line)) {
            if (!line.IsEmpty()) SeekToMark();
            return FALSE;
        }
    } while (IsBlankLine(line));
    // The next exchange line, indented or not, is left for ReadTokenRecord.
    if (!line.view().empty() && text_scan::TrimLeft(line.view())[0] == '"') {
        // This test comes before the one for indentation, which would otherwise consume an
        // unindented exchange line and lose it for the next reader.
        SeekToMark();
        return FALSE;
    }
    if (!IsIndented(line)) return FALSE;  // ends the element lines; consumed
    line.TrimLeft();
    if (stopWord && line == *stopWord) {
        // The stop word must be the whole line. It is put back, so the caller can still read it.
        SeekToMark();
        return FALSE;
    }
    AssignTokens(line, keys, dict, keywords);
    return TRUE;
}

CKTOutputStructStream& CKTOutputStructStream::WriteLine(const CString& line) {
    write(line.c_str(), line.GetLength());
    write(kCrLf.data(), static_cast<std::streamsize>(kCrLf.size()));
    return *this;
}

std::string CKTOutputStructStream::FormatRecord(const CString& name, const CKTDict& dict) {
    std::string out = OneLine(name);
    out += kCrLf;
    for (const auto& entry : dict) {
        // A key that would not read back unchanged is left out, and the rest of the record is
        // still written.
        if (!IsRecordKey(entry.first.view())) continue;
        // The layout is what the readers depend on: the indent marks an entry, and the blank after
        // the key is where SplitKeyValue ends it.
        out += "  ";
        out += entry.first.str();
        out += " = ";
        out += OneLine(dict.FormatEntry(entry.first));
        out += kCrLf;
    }
    out += kRecordEnd;
    out += kCrLf;
    return out;
}

BOOL CKTOutputStructStream::WriteRecord(const CString& name, const CKTDict& dict) {
    const std::string text = FormatRecord(name, dict);
    write(text.data(), static_cast<std::streamsize>(text.size()));
    // The stream's error state persists, so an earlier failed write also gives FALSE here unless
    // it was cleared.
    return fail() ? FALSE : TRUE;
}
