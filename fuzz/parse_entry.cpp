// Parses entry texts with and without the keyword table. Nothing may crash,
// hang or read outside the text, and whatever was stored must survive its own
// saved text: FormatEntry -> ParseEntry gives an element of the same kind with
// the same numbers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/dict.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

bool SameValue(const CQorTypeData& a, const CQorTypeData& b) {
    switch (a.GetType()) {
    case TD_DOUBLE: {
        if (b.GetType() != TD_DOUBLE) return false;
        const double x = a.GetDouble(), y = b.GetDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case TD_STRING: return b.GetType() == TD_STRING && a.GetText() == b.GetText();
    default: return b.GetType() != TD_STRING && b.GetType() != TD_DOUBLE && a.GetValue() == b.GetValue();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const KeywordMap* keywords = (data[0] & 1) ? &BuiltInKeywordMap() : nullptr;
    const CString text(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

    CQorTypeData scalar;
    if (ParseValueText(text, scalar)) {
        CQorTypeData back;
        Check(ParseValueText(FormatValueText(scalar), back));
        Check(SameValue(scalar, back));
    }
    int n = 0;
    ParseIntText(text, n);
    for (int format : {0, 2, 3, 4, 5, 11, 14, 15, 16}) FormatDisplayValue(scalar, format, data[0] >> 2, 3, 7, TRUE);

    CKTDict d;
    if (!d.ParseEntry("k", text, keywords)) {
        Check(!d.Has("k"));
        return 0;
    }
    const CKTDictElem* e = d.Find("k");
    Check(e != nullptr);
    CKTDict back;
    Check(back.ParseEntry("k", d.FormatEntry("k"), keywords));
    Check(back.Find("k") != nullptr && back.Find("k")->GetKind() == e->GetKind());
    switch (e->GetKind()) {
    case DEK_DATA: Check(SameValue(d.GetValue("k"), back.GetValue("k"))); break;
    case DEK_LONG_VECTOR: Check(d.GetLongVector("k") == back.GetLongVector("k")); break;
    case DEK_LONG_VECTOR2: Check(d.GetLongVector2("k") == back.GetLongVector2("k")); break;
    case DEK_DATA_VECTOR: {
        const DataVector a = d.GetValueVector("k"), b = back.GetValueVector("k");
        Check(a.size() == b.size());
        for (size_t i = 0; i < a.size(); ++i) Check(SameValue(a[i], b[i]));
        break;
    }
    default: Check(false);
    }
    return 0;
}
