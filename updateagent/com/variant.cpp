/*
 * Holds the lifetime rules and the coercions of the tagged VARIANT value. Clear, copy and convert
 * first check the type tag, so an unknown tag is refused before its payload is touched. A
 * conversion runs from the source through Dereference to a plain borrowed value, then through
 * ToI2, ToText or VariantCopy into a local result, and only then into the destination.
 * Destinations are cleared before they are overwritten, so they must already be initialised. No
 * state is kept between calls.
 */
#include "updateagent/com/variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "updateagent/com/bstr.h"

namespace {

bool IsKnownScalar(VARTYPE t) {
    switch (t) {
    // clang-format off
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
        // clang-format on
    }
}

// VT_VARIANT is accepted only together with VT_BYREF. VT_EMPTY and VT_NULL are the reverse case:
// they carry no payload, so a reference to one is refused.
bool IsValidType(VARTYPE vt) {
    if (vt & VT_ARRAY) return false;  // arrays are not part of this layer
    if (vt & VT_BYREF) {
        VARTYPE base = vt & ~VT_BYREF;
        return base == VT_VARIANT || (IsKnownScalar(base) && base != VT_EMPTY && base != VT_NULL);
    }
    return IsKnownScalar(vt);
}

// Copies the value of a by-reference variant into a plain one (no ownership
// taken: strings and interfaces still belong to the referenced storage).
HRESULT Dereference(const VARIANT* src, VARIANT* plain) {
    // The result is a shallow copy, so the caller must not pass plain to VariantClear: that would
    // free a string or release an interface which the source still owns.
    const VARIANT* v = src;
    // A by-reference variant may point at another variant; follow one level.
    if (v->vt == (VT_BYREF | VT_VARIANT)) {
        if (!v->pvarVal) return E_INVALIDARG;
        v = v->pvarVal;
        // The inner variant may itself be a reference to a scalar, which the switch below
        // resolves. A second reference to a variant is refused, so a chain or a cycle of variants
        // cannot keep this code busy.
        if (v->vt == (VT_BYREF | VT_VARIANT) || !IsValidType(v->vt)) return DISP_E_BADVARTYPE;
    }
    if (!(v->vt & VT_BYREF)) {
        *plain = *v;
        return S_OK;
    }
    if (!v->byref) return E_INVALIDARG;
    VariantInit(plain);
    // With the VT_BYREF bit removed, the tag names the type of the pointed-to value. For example
    // VT_BYREF | VT_I4 (0x4003) becomes VT_I4 (3) and the value is read through plVal.
    plain->vt = v->vt & ~VT_BYREF;
    switch (plain->vt) {
    // clang-format off
    case VT_I2: plain->iVal = *v->piVal; break;
    case VT_I4: plain->lVal = *v->plVal; break;
    case VT_R4: plain->fltVal = *v->pfltVal; break;
    case VT_R8: plain->dblVal = *v->pdblVal; break;
    case VT_CY: plain->cyVal = *v->pcyVal; break;
    case VT_DATE: plain->date = *v->pdate; break;
    case VT_BSTR: plain->bstrVal = *v->pbstrVal; break;
    case VT_DISPATCH: plain->pdispVal = *v->ppdispVal; break;
    case VT_ERROR: plain->scode = *v->pscode; break;
    case VT_BOOL: plain->boolVal = *v->pboolVal; break;
    case VT_UNKNOWN: plain->punkVal = *v->ppunkVal; break;
    case VT_I1: plain->cVal = *v->pcVal; break;
    case VT_UI1: plain->bVal = *v->pbVal; break;
    case VT_UI2: plain->uiVal = *v->puiVal; break;
    case VT_UI4: plain->ulVal = *v->pulVal; break;
    case VT_I8: plain->llVal = *v->pllVal; break;
    case VT_UI8: plain->ullVal = *v->pullVal; break;
    case VT_INT: plain->intVal = *v->pintVal; break;
    case VT_UINT: plain->uintVal = *v->puintVal; break;
    default: return DISP_E_BADVARTYPE;
        // clang-format on
    }
    return S_OK;
}

// Rounds to the nearest integer, halves to the even neighbour (the automation
// coercion rule: 2.5 -> 2, 3.5 -> 4).
double RoundHalfEven(double d) {
    // floor goes towards minus infinity, so diff lies between 0 and 1 for negative input too. For
    // -2.5, r is -3 and diff is 0.5; -3 is odd, so the result is -2.
    double r = std::floor(d);
    double diff = d - r;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    return r;
}

HRESULT DoubleToI2(double d, SHORT* out) {
    // Checked first because a NaN compares false with both limits below and would otherwise reach
    // the cast.
    if (std::isnan(d) || std::isinf(d)) return DISP_E_OVERFLOW;
    double r = RoundHalfEven(d);
    // The range is tested after rounding, so 32767.4 still fits as 32767, while 32767.5 rounds to
    // the even 32768 and overflows. At the other end -32768.5 rounds to -32768 and is accepted.
    if (r < -32768.0 || r > 32767.0) return DISP_E_OVERFLOW;
    *out = static_cast<SHORT>(r);
    return S_OK;
}

HRESULT IntToI2(long long v, SHORT* out) {
    if (v < -32768 || v > 32767) return DISP_E_OVERFLOW;
    *out = static_cast<SHORT>(v);
    return S_OK;
}

// Number text to double: optional blanks, sign, digits with an optional
// decimal point and exponent, optional blanks. Independent of the C locale.
bool ParseNumber(std::u16string_view s, double* out) {
    std::string ascii;
    for (char16_t c : s) {
        // Refusing anything outside ASCII makes the narrowing cast below lossless; digits of other
        // scripts are therefore not numbers here.
        if (c > 0x7F) return false;
        ascii.push_back(static_cast<char>(c));
    }
    size_t b = ascii.find_first_not_of(" \t");
    if (b == std::string::npos) return false;
    size_t e = ascii.find_last_not_of(" \t");
    std::string_view t(ascii.data() + b, e - b + 1);
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a leading plus. For "
    // -2.5e1 " the blanks go first, then the minus is remembered, 2.5e1 is read as 25, and the
    // result is -25.
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    // from_chars would also accept "inf", "nan" and a minus of its own. Asking for a digit or a
    // point keeps those out, along with doubled signs such as "+-5".
    if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '.')) return false;
    double v = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // The whole text has to be consumed, so "12abc" and "1 2" are refused instead of being read as
    // 12 and 1.
    if (ptr != t.data() + t.size()) return false;
    if (ec == std::errc::result_out_of_range)
        v = std::numeric_limits<double>::infinity();
    else if (ec != std::errc())
        return false;
    *out = negative ? -v : v;
    return true;
}

HRESULT ToI2(const VARIANT& v, SHORT* out) {
    switch (v.vt) {
    case VT_EMPTY: *out = 0; return S_OK;
    case VT_I2: *out = v.iVal; return S_OK;
    case VT_I4: return IntToI2(v.lVal, out);
    case VT_INT: return IntToI2(v.intVal, out);
    case VT_I1: return IntToI2(v.cVal, out);
    case VT_UI1: return IntToI2(v.bVal, out);
    case VT_UI2: return IntToI2(v.uiVal, out);
    case VT_UI4: return IntToI2(v.ulVal, out);
    case VT_UINT: return IntToI2(v.uintVal, out);
    case VT_I8: return IntToI2(v.llVal, out);
    // Compared while still unsigned: a huge value such as 2^64 - 1 would turn into -1 in the cast
    // and pass the range check.
    case VT_UI8: return v.ullVal > 32767 ? DISP_E_OVERFLOW : IntToI2(static_cast<long long>(v.ullVal), out);
    case VT_R4: return DoubleToI2(v.fltVal, out);
    case VT_R8: return DoubleToI2(v.dblVal, out);
    case VT_DATE: return DoubleToI2(v.date, out);
    // Currency is scaled by 10000, so a stored 25000 means 2.5 and rounds to 2.
    case VT_CY: return DoubleToI2(static_cast<double>(v.cyVal) / 10000.0, out);
    // The stored 16-bit value is passed on as it is, so a true held as -1 gives -1, not 1.
    case VT_BOOL: *out = v.boolVal; return S_OK;
    case VT_BSTR: {
        double d = 0;
        if (!ParseNumber(BstrView(v.bstrVal), &d)) return DISP_E_TYPEMISMATCH;
        return DoubleToI2(d, out);
    }
    default: return DISP_E_TYPEMISMATCH;  // null, error codes, objects
    }
}

// An empty result signals failure, which ToText turns into DISP_E_OVERFLOW. to_chars ignores the C
// locale, so the decimal separator is a point; its exponent letter is raised to upper case, giving
// 1E+20 for 1e20.
std::string DoubleText(double d, int precision) {
    if (std::isnan(d) || std::isinf(d)) return {};
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, precision);
    if (ec != std::errc()) return {};
    std::string s(buf, ptr);
    for (char& c : s)
        if (c == 'e') c = 'E';
    return s;
}

std::string CurrencyText(LONGLONG cy) {
    bool negative = cy < 0;
    // Negating in unsigned arithmetic gives the right magnitude even for the smallest LONGLONG,
    // whose negation does not fit the signed type.
    unsigned long long a = negative ? 0ull - static_cast<unsigned long long>(cy) : static_cast<unsigned long long>(cy);
    std::string s = std::to_string(a / 10000);
    unsigned frac = static_cast<unsigned>(a % 10000);
    if (frac) {
        char buf[8];
        // Four padded digits keep the place value: 12500 gives "1" and ".2500", trimmed to "1.25",
        // and -5 gives "-0.0005". The trimming loop stops in time because frac is not zero here.
        std::snprintf(buf, sizeof buf, ".%04u", frac);
        std::string f(buf);
        while (f.back() == '0') f.pop_back();
        s += f;
    }
    return negative ? "-" + s : s;
}

HRESULT ToText(const VARIANT& v, USHORT flags, std::string* out) {
    switch (v.vt) {
    case VT_EMPTY: out->clear(); return S_OK;
    case VT_I2: *out = std::to_string(v.iVal); return S_OK;
    case VT_I4: *out = std::to_string(v.lVal); return S_OK;
    case VT_INT: *out = std::to_string(v.intVal); return S_OK;
    case VT_I1: *out = std::to_string(v.cVal); return S_OK;
    case VT_UI1: *out = std::to_string(v.bVal); return S_OK;
    case VT_UI2: *out = std::to_string(v.uiVal); return S_OK;
    case VT_UI4: *out = std::to_string(v.ulVal); return S_OK;
    case VT_UINT: *out = std::to_string(v.uintVal); return S_OK;
    case VT_I8: *out = std::to_string(v.llVal); return S_OK;
    case VT_UI8: *out = std::to_string(v.ullVal); return S_OK;
    // Seven significant digits for a float and fifteen for a double keep binary rounding noise out
    // of the text, so 0.1 prints as 0.1.
    case VT_R4: *out = DoubleText(v.fltVal, 7); return out->empty() ? DISP_E_OVERFLOW : S_OK;
    case VT_R8: *out = DoubleText(v.dblVal, 15); return out->empty() ? DISP_E_OVERFLOW : S_OK;
    case VT_CY: *out = CurrencyText(v.cyVal); return S_OK;
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL)
            *out = v.boolVal ? "True" : "False";
        else
            *out = v.boolVal ? "-1" : "0";
        return S_OK;
    default: return DISP_E_TYPEMISMATCH;  // null, dates, error codes, objects
    }
}

}  // namespace

void VariantInit(VARIANT* v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (!IsValidType(v->vt)) return DISP_E_BADVARTYPE;
    // By-reference tags fall to the default case because the VT_BYREF bit is part of the compared
    // value, so the referenced storage is left alone.
    switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_DISPATCH:
        if (v->pdispVal) v->pdispVal->Release();
        break;
    case VT_UNKNOWN:
        if (v->punkVal) v->punkVal->Release();
        break;
    default: break;
    }
    // Emptying the variant makes a second clear harmless, since no stale pointer stays behind.
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    if (!IsValidType(src->vt)) return DISP_E_BADVARTYPE;
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        // The string is duplicated before dest is cleared, so running out of memory leaves dest as
        // it was. The explicit length keeps embedded null characters.
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    }
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        if (copy.vt == VT_BSTR) SysFreeString(copy.bstrVal);
        return hr;
    }
    // The reference is added only after dest was cleared successfully, so the failure path above
    // has a string to give back but no interface reference.
    if (copy.vt == VT_DISPATCH && copy.pdispVal) copy.pdispVal->AddRef();
    if (copy.vt == VT_UNKNOWN && copy.punkVal) copy.punkVal->AddRef();
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    if (!IsValidType(src->vt)) return DISP_E_BADVARTYPE;
    VARIANT plain;
    HRESULT hr = Dereference(src, &plain);
    if (FAILED(hr)) return hr;
    // The result is built completely before dest is touched. This is what allows dest and src to
    // be the same variant, since plain still borrows from src until then.
    VARIANT result;
    VariantInit(&result);
    if (vt == VT_I2) {
        SHORT s = 0;
        hr = ToI2(plain, &s);
        if (FAILED(hr)) return hr;
        result.vt = VT_I2;
        result.iVal = s;
    } else if (vt == VT_BSTR) {
        if (plain.vt == VT_BSTR) {
            // A null string becomes an allocated string of length zero, so the null check below
            // means only that an allocation failed.
            result.bstrVal = plain.bstrVal ? SysAllocStringLen(plain.bstrVal, SysStringLen(plain.bstrVal))
                                           : SysAllocStringLen(nullptr, 0);
        } else {
            std::string text;
            hr = ToText(plain, flags, &text);
            if (FAILED(hr)) return hr;
            result.bstrVal = BstrFromUtf8(text);
        }
        if (!result.bstrVal) return E_OUTOFMEMORY;
        result.vt = VT_BSTR;
    } else if (vt == plain.vt) {
        hr = VariantCopy(&result, &plain);
        if (FAILED(hr)) return hr;
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        // dest holds a type that cannot be cleared and is left alone; the finished result would
        // leak if it were not released here.
        VariantClear(&result);
        return hr;
    }
    *dest = result;
    return S_OK;
}
