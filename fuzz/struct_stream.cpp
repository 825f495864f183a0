// Reads a record file with every reader. Nothing may crash, hang or read
// outside the text; and a record, once read and written again, must read back
// to the same written form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/struct_stream.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

CKTDict ReadFirst(const std::string& text, const CString& name) {
    CKTStructStream s;
    s.OpenText(text);
    CKTDict d;
    s.ReadRecordAt(0, name, d, 0, &BuiltInKeywordMap());
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<CString> exchKeys = {"name", "icon", "flags", "period", "values"};
    const std::vector<CString> elemKeys = {"flags", "type", "disp_fmt", "addl", "count", "value", "link"};
    const CString stop("DNP");

    CKTStructStream s;
    s.OpenText(text);
    CString line, value;
    while (s.ReadLine(line) || !line.IsEmpty()) {
        CString key;
        CString copy = line;
        CKTStructStream::SplitKeyValue(copy, key, value);
        BOOL quoted = FALSE;
        CString token;
        for (int i = 0; i < 8 && CKTStructStream::NextToken(line, token, quoted); ++i) {
        }
    }
    CKTStructStream::Pos pos = 0;
    s.FindHeaderValue(0, "FileVersion", value);
    if (s.FindSection("BIN", pos)) {
        // Each call either reads something or stops; the position only moves on.
        for (int guard = 0; guard < 10000; ++guard) {
            const CKTStructStream::Pos before = s.Tell();
            CKTDict exch;
            if (!s.ReadTokenRecord(exchKeys, exch, &BuiltInKeywordMap())) break;
            for (CKTDict elem; s.ReadTokenLine(elemKeys, elem, &BuiltInKeywordMap(), &stop); elem.Clear()) {
            }
            Check(s.Tell() > before);
        }
    }
    s.FindSection("MON", pos);
    for (int guard = 0; guard < 10000; ++guard) {
        const CKTStructStream::Pos before = s.Tell();
        CKTDict d;
        if (!s.ReadNextRecord("rec", d, &BuiltInKeywordMap())) break;
        Check(s.Tell() > before);
    }
    CKTDict second;
    s.ReadRecordAt(0, "rec", second, 1, nullptr);

    // Read, write, read again: from the second round on the written form is fixed.
    const CKTDict first = ReadFirst(text, "rec");
    const std::string once = CKTOutputStructStream::FormatRecord("rec", first);
    const std::string twice = CKTOutputStructStream::FormatRecord("rec", ReadFirst(once, "rec"));
    const std::string thrice = CKTOutputStructStream::FormatRecord("rec", ReadFirst(twice, "rec"));
    Check(twice == thrice);
    return 0;
}
