// The document file (".mon"): a header line "FileVersion = 2", the record
// "entry" (the document's settings), the record "point_info", then for each
// exchange its "exch_struct" record directly followed by one "msg" record per
// element. The file is written with CRLF line ends and read with CRLF, CR or
// LF.
//
// Reading is strict: the whole text is checked before a document takes
// anything from it, so a damaged or cut-off file is refused with the line
// where it goes wrong and never half-applied.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/dict.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CKTExchange;

inline constexpr int kMonFileVersion = 2;

// Where a key of a record stands in the file and the value text it has there
// (the last one, when a record gives a key twice).
struct MonKeySource {
    int line = 0;
    CString text;
};
using MonKeySources = std::map<std::string, MonKeySource, std::less<>>;

// One exchange as the file holds it.
struct MonExchangeRecord {
    CKTDict record;                 // "exch_struct"
    std::vector<CKTDict> elements;  // its "msg" records, in order
    int line = 0;                   // where the exchange's record begins
    MonKeySources sources;
    std::vector<MonKeySources> elementSources;
};

// What a document file holds.
struct MonFileContent {
    int version = 0;  // the FileVersion value; 0 when the line is missing
    bool hasEntry = false;
    CKTDict entry;
    MonKeySources entrySources;
    bool hasPointInfo = false;
    CKTDict pointInfo;
    std::vector<MonExchangeRecord> exchanges;
};

// Where and why a file could not be read. Line 1 is the first line.
struct MonReadError {
    int line = 0;
    CString reason;
};

// Reads a document file's text. The first "entry" and the first
// "point_info" record count; exchange records are taken in file order, and a
// "msg" record belongs to the "exch_struct" record before it, with nothing
// between them but other "msg" records. Records of other names are passed
// over. FALSE (content unspecified, error filled) when the text is not a
// document file: binary data, a record without its END, an entry line that
// is no "key = value" or is not indented, a malformed value (a list whose
// count differs from its items too), a "msg" record without its exchange, a
// line outside any record, a FileVersion that is no number or is newer than
// kMonFileVersion, or no record at all. A UTF-8 byte order mark at the start
// is passed over.
bool ParseMonText(std::string_view text, MonFileContent& content, MonReadError& error);

// Checks the values a file gives the keys the program reads, before a
// document takes them: a number where a number belongs and within 32 bits (a
// decimal within the signed range, a hexadecimal or octal bit pattern within
// 32 bits), a text where a text belongs, a list where a list belongs, an
// element's type among the element types and its count not negative, and no
// key in an element record that elements do not have. exchangeExample, when
// given, is a new exchange of the file's protocol as it saves itself: its keys
// tell what the file's exchange records hold. FALSE with the first line that
// breaks one of these. A key of a text given no value ("fontname = ") takes
// an empty text, which the document saves as a text and reads back.
bool CheckMonValues(MonFileContent& content, const CKTDict* exchangeExample, MonReadError& error);

// A time of a file below version 2, stored in 55 ms ticks, as milliseconds
// rounded to a multiple of 100: (ticks x 55 + 50) / 100 x 100, the quotient
// truncated. Results beyond the 32-bit range are held at its ends.
LONG ConvertTickTime(LONG ticks);

// The value an old file wrote for "not set" in parameter value lists.
inline constexpr LONG kOldNotSet = -32767;

// The conversions of reading a file: below version 2 the settings
// "inter_delay", "intra_delay" and "resp_time" (when the file has an
// "entry" record) and each exchange's "period" are converted from ticks (an
// absent key reads as 0); in every version an entry -32767 of the settings'
// "spcl_def" and of each exchange's "values" becomes NOT_SET.
void ApplyReadConversions(MonFileContent& content);

// The whole file for a document's settings, point information and exchanges.
std::string FormatMonText(const CKTDict& settings, const CKTDict& pointInfo,
                          const std::vector<CKTExchange*>& exchanges);

// A text the file keeps as it is: no double quote (the value syntax ends a
// text there), no "$" (it starts a comment) and no line break.
bool IsKeepableText(const CString& text);

// The first thing of a document the file cannot keep as it is, for the
// message that refuses a save: "the exchange name ..." or "the setting
// ...". Empty when everything can be kept.
CString FindUnkeepableText(const CKTDict& settings, const CKTDict& pointInfo,
                           const std::vector<CKTExchange*>& exchanges);
