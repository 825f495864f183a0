// The line-oriented record files: the document file, the protocol defaults and
// exchange template files and the per-protocol options files.
//
//   [section]                 a section (ends at a line "[P-END]")
//   FileVersion = 2           a header line
//   record                    a record: its name, indented "key = value"
//     key = value             entries (value syntax of CKTDict::ParseEntry)
//   END                       and a line END
//   "name" icon ICON_SCAN 4   a token line of the exchange templates
//     0 CONSTANT DSP_HEX 0    and its indented element lines
//
// "$" starts a comment anywhere on a line (also inside quotes). Trailing white
// space and carriage returns are dropped; lines of any length are read whole.
// Files are written with CRLF line ends and read with CRLF or LF.
//
// The reader holds the file in memory; positions are byte offsets from the
// start of the file.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/dict.h"
#include "platform/cstring.h"
#include "platform/types.h"

// A key an entry line carries and gives back unchanged: not empty, no blank,
// line break, "=" or "$" in it, and not a word the record
// syntax reserves ("END" ends a record wherever it stands, "[P-END]" a
// section). Every key written to a record file passes this; a key that fails
// it is refused where it enters.
bool IsRecordKey(std::string_view key);

// What a reader could not take from a file: the line (from 1) and why.
struct RecordFileProblem {
    int line = 0;
    CString what;
};

class CKTStructStream {
public:
    using Pos = std::int64_t;

    CKTStructStream() = default;
    explicit CKTStructStream(const CString& path) { open(path); }
    virtual ~CKTStructStream() = default;

    // Reads the whole file; false (and closed) when it cannot be read.
    bool open(const CString& path);
    // Reads from a text held in memory instead of a file.
    void OpenText(std::string text);
    bool is_open() const { return m_open; }
    void close();

    // Where the next line starts, and the start of the last logical line read.
    Pos Tell() const { return static_cast<Pos>(m_pos); }
    Pos GetLineMark() const { return static_cast<Pos>(m_mark); }
    // Moves to a position (clamped to the file).
    void Seek(Pos pos);

    // The next logical line, leading blanks kept. FALSE at the end of the file
    // (line empty) and at "[P-END]" (line "[P-END]").
    BOOL ReadLine(CString& line);

    // Splits "key = value": trims the line's leading blanks; key = the text
    // before the first blank, value = the text after the first "=", both
    // trimmed. FALSE without a blank or without "=".
    static BOOL SplitKeyValue(CString& line, CString& key, CString& value);

    // From pos, the value of the first non-indented line that begins with the
    // key as a whole word. FALSE at the end of the file or section first, or
    // when that line has no "=".
    BOOL FindHeaderValue(Pos pos, const CString& key, CString& value);

    // Cuts the next token off the line: a quoted token runs to the next quote
    // and keeps both quotes (quoted set); else it runs to the next blank or
    // tab. A token "=" becomes the whole rest of the line. FALSE when the line
    // is empty after trimming its leading blanks.
    static BOOL NextToken(CString& line, CString& token, BOOL& quoted);

    // The position after the section line "[name]"; "MON" is the whole file.
    BOOL FindSection(const CString& name, Pos& pos);

    // Reads the entries of the n-th record of that name (0 = the first) from
    // pos on. TRUE when that record's END is reached. An entry line that does
    // not split stops the reading of the record (FALSE); lines of blanks (a
    // commented-out entry) are passed over.
    BOOL ReadRecordAt(Pos pos, const CString& name, CKTDict& dict, int n, const KeywordMap* keywords);

    // Reads the record that starts at the next line when that line is one of
    // the name; otherwise the line is left unread. TRUE when its END is
    // reached. Lines of blanks are passed over.
    BOOL ReadNextRecord(const CString& name, CKTDict& dict, const KeywordMap* keywords);

    // Reads the next exchange line (first non-blank character a quote) into
    // the dictionary, its tokens assigned to the keys in order. TRUE when one
    // was read.
    BOOL ReadTokenRecord(const std::vector<CString>& keys, CKTDict& dict, const KeywordMap* keywords);

    // Reads the next element line (indented, not an exchange line, not the
    // stop word). A non-indented line ends the elements and is consumed; an
    // exchange line (indented or not) or the stop word is left unread. Lines
    // of blanks are passed over. TRUE when one was read.
    BOOL ReadTokenLine(const std::vector<CString>& keys, CKTDict& dict, const KeywordMap* keywords,
                       const CString* stopWord);

    // Records a problem for every line from pos to the end of its section
    // (or of the file) that stands outside any record: a line that is not
    // indented and neither one of the record names nor END.
    void CheckRecordNames(Pos pos, const std::vector<CString>& names);

    // Records a problem at the file's last line when the section that starts
    // at pos has no "[P-END]" before the next section or the end of the file:
    // a file cut short.
    void CheckSectionEnd(Pos pos, const CString& name);

    // What the readers above passed over since the file was opened: entry
    // lines that do not split, values that do not parse, lines that are no
    // exchange line where one must stand. In the order they were met.
    const std::vector<RecordFileProblem>& Problems() const { return m_problems; }

private:
    static bool IsIndented(const CString& line);
    // A line of blanks only, as a commented-out entry leaves it.
    static bool IsBlankLine(const CString& line);
    void AssignTokens(CString& line, const std::vector<CString>& keys, CKTDict& dict, const KeywordMap* keywords);
    void SeekToMark() { m_pos = m_mark; }
    // The line (from 1) of a position.
    int LineAt(Pos pos) const;
    // A problem of the line last read.
    void AddProblem(CString what);
    // Parses an entry into the dictionary; a value that does not parse is a
    // problem of the current line.
    void ParseEntryOfLine(CKTDict& dict, const CString& key, const CString& value, const KeywordMap* keywords);

    std::string m_text;
    size_t m_pos = 0;
    size_t m_mark = 0;
    bool m_open = false;
    std::vector<RecordFileProblem> m_problems;
};

class CKTOutputStructStream : public std::ofstream {
public:
    CKTOutputStructStream() = default;
    // Creates or truncates the file.
    explicit CKTOutputStructStream(const CString& path) { open(path); }
    void open(const CString& path) {
        std::ofstream::open(path.str(), std::ios::out | std::ios::trunc | std::ios::binary);
    }

    // Writes one line with its CRLF end.
    CKTOutputStructStream& WriteLine(const CString& line);

    // Writes the record: its name, "  key = value" per entry in key order, END.
    // An entry whose key is no record key (IsRecordKey) is left out: the
    // reader would take another key and value from it, or end the record
    // there. Callers refuse such keys before they get here. FALSE when the
    // stream failed.
    BOOL WriteRecord(const CString& name, const CKTDict& dict);

    // The written form of a record.
    static std::string FormatRecord(const CString& name, const CKTDict& dict);
};
