#include "app/doc/mon_file.h"

#include <algorithm>
#include <limits>

#include "core/exchange.h"
#include "core/keys.h"
#include "core/point_key.h"
#include "core/struct_stream.h"
#include "core/text_scan.h"
#include "core/value_text.h"

namespace {

constexpr std::string_view kVersionKey = "FileVersion";
constexpr std::string_view kEntry = "entry";
constexpr std::string_view kPointInfo = "point_info";
constexpr std::string_view kExchange = "exch_struct";
constexpr std::string_view kElement = "msg";
constexpr std::string_view kEnd = "END";

// Every line end as "\n": CRLF, and a CR alone as older editors wrote it.
std::string UnifyLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else {
            out += '\n';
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
        for (size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '\n') m_starts.push_back(i + 1);
    }
    int LineAt(CKTStructStream::Pos pos) const {
        const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), static_cast<size_t>(pos));
        return static_cast<int>(it - m_starts.begin());
    }
    int LineCount() const { return static_cast<int>(m_starts.size()); }

private:
    std::vector<size_t> m_starts;
};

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
    const size_t keyEnd = std::min(text_scan::FindBlank(line), eq);
    if (eq == std::string_view::npos || keyEnd == 0) return false;
    key = CString(line.substr(0, keyEnd));
    value = CString(text_scan::Trim(line.substr(eq + 1)));
    return true;
}

// The record being read: its name, where it began and what it collects into.
struct OpenRecord {
    CString name;
    int line = 0;
    CKTDict* target = nullptr;  // null: a record whose entries are not kept
    CKTDict discard;
};

LONG ReplaceOldNotSet(LONG v) { return v == kOldNotSet ? NOT_SET : v; }

void ReplaceOldNotSetIn(CKTDict& dict, const CString& key) {
    if (!dict.Has(key)) return;
    LongVector items = dict.GetLongVector(key);
    std::transform(items.begin(), items.end(), items.begin(), ReplaceOldNotSet);
    dict.SetLongVector(key, items);
}

void ConvertTickKey(CKTDict& dict, const CString& key) { dict.SetInt(key, ConvertTickTime(dict.GetInt(key))); }

// The key of the first text of a dictionary the file cannot keep; empty when
// none.
CString FirstUnkeepableKey(const CKTDict& dict) {
    for (const auto& [key, elem] : dict) {
        if (!IsKeepableText(key) || !IsRecordKey(key.view())) return key;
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
    content = MonFileContent();
    const std::string text = UnifyLineEnds(raw);
    const LineIndex lines(text);
    auto fail = [&](int line, const CString& reason) {
        error.line = line;
        error.reason = reason;
        return false;
    };
    if (const size_t nul = text.find('\0'); nul != std::string::npos)
        return fail(lines.LineAt(static_cast<CKTStructStream::Pos>(nul)), "the file holds binary data");

    CKTStructStream in;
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
        const bool indented = text_scan::IsSpace(s[0]);

        if (inRecord) {
            if (text_scan::StartsWithWord(trimmed, kEnd)) {
                inRecord = false;
                continue;
            }
            CString key, value;
            if (!SplitEntry(s, key, value)) {
                if (indented)
                    return fail(lineNo, CString::Formatted("this line of the record %s is no \"key = value\" entry",
                                                           Quoted(rec.name.view()).c_str()));
                return fail(lineNo, CString::Formatted("the record %s begun at line %d has no END before this line",
                                                       Quoted(rec.name.view()).c_str(), rec.line));
            }
            if (!IsRecordKey(key.view()))
                return fail(lineNo, CString::Formatted("%s is no key a record can hold", Quoted(key.view()).c_str()));
            CKTDict& target = rec.target ? *rec.target : rec.discard;
            if (!target.ParseEntry(key, value, &BuiltInKeywordMap()))
                return fail(lineNo, CString::Formatted("the value of %s is malformed", Quoted(key.view()).c_str()));
            continue;
        }

        if (indented) return fail(lineNo, "this line stands outside any record");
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
            content.version = version;
            continue;
        }
        if (text_scan::StartsWithWord(trimmed, kEnd)) return fail(lineNo, "END stands outside any record");

        // A record begins.
        rec = OpenRecord();
        rec.name = FirstWord(trimmed);
        rec.line = lineNo;
        inRecord = true;
        anyRecord = true;
        const std::string_view name = rec.name.view();
        if (name == kEntry) {
            if (!content.hasEntry) rec.target = &content.entry;
            content.hasEntry = true;
            elementsMayFollow = false;
        } else if (name == kPointInfo) {
            if (!content.hasPointInfo) rec.target = &content.pointInfo;
            content.hasPointInfo = true;
            elementsMayFollow = false;
        } else if (name == kExchange) {
            content.exchanges.emplace_back();
            content.exchanges.back().line = lineNo;
            rec.target = &content.exchanges.back().record;
            elementsMayFollow = true;
        } else if (name == kElement) {
            if (!elementsMayFollow) return fail(lineNo, "this msg record does not follow an exch_struct record");
            rec.target = &content.exchanges.back().elements.emplace_back();
        } else {
            elementsMayFollow = false;  // a record of another name is passed over
        }
    }
    if (inRecord)
        return fail(lines.LineCount(), CString::Formatted("the file ends inside the record %s begun at line %d",
                                                          Quoted(rec.name.view()).c_str(), rec.line));
    if (!anyRecord && !versionSeen) return fail(1, "the file holds no document");
    return true;
}

LONG ConvertTickTime(LONG ticks) {
    const long long ms = (static_cast<long long>(ticks) * 55 + 50) / 100 * 100;
    return static_cast<LONG>(std::clamp<long long>(ms, std::numeric_limits<LONG>::min(),
                                                   std::numeric_limits<LONG>::max()));
}

void ApplyReadConversions(MonFileContent& content) {
    const bool old = content.version < kMonFileVersion;
    if (content.hasEntry) {
        if (old) {
            for (std::string_view key : {keys::inter_delay, keys::intra_delay, keys::resp_time})
                ConvertTickKey(content.entry, CString(key));
        }
        ReplaceOldNotSetIn(content.entry, CString(keys::spcl_def));
    }
    for (MonExchangeRecord& exchange : content.exchanges) {
        if (old) ConvertTickKey(exchange.record, CString(keys::exch::period));
        ReplaceOldNotSetIn(exchange.record, CString(keys::exch::values));
    }
}

std::string FormatMonText(const CKTDict& settings, const CKTDict& pointInfo,
                          const std::vector<CKTExchange*>& exchanges) {
    std::string out = CString::Formatted("%s = %d\r\n", std::string(kVersionKey).c_str(), kMonFileVersion).str();
    out += CKTOutputStructStream::FormatRecord(CString(kEntry), settings);
    out += CKTOutputStructStream::FormatRecord(CString(kPointInfo), pointInfo);
    CKTDict scratch;
    for (const CKTExchange* exchange : exchanges) {
        scratch.Clear();
        exchange->Save(scratch);
        out += CKTOutputStructStream::FormatRecord(CString(kExchange), scratch);
        for (const CKTExchangeElement& element : exchange->GetElements()) {
            scratch.Clear();
            element.Save(scratch);
            out += CKTOutputStructStream::FormatRecord(CString(kElement), scratch);
        }
    }
    return out;
}

bool IsKeepableText(const CString& text) { return text.FindOneOf("\"$\r\n") < 0; }

CString FindUnkeepableText(const CKTDict& settings, const CKTDict& pointInfo,
                           const std::vector<CKTExchange*>& exchanges) {
    if (CString key = FirstUnkeepableKey(settings); !key.IsEmpty()) return "the setting " + Quoted(key.view());
    if (CString key = FirstUnkeepableKey(pointInfo); !key.IsEmpty()) return "the point setting " + Quoted(key.view());
    CKTDict scratch;
    for (const CKTExchange* exchange : exchanges) {
        if (!IsKeepableText(exchange->GetName())) return "the exchange name " + Quoted(exchange->GetName().view());
        scratch.Clear();
        exchange->Save(scratch);
        if (CString key = FirstUnkeepableKey(scratch); !key.IsEmpty())
            return "the value " + Quoted(key.view()) + " of the exchange " + Quoted(exchange->GetName().view());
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
