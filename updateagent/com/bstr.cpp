/*
 * Allocates BSTRs and converts text between UTF-8 and UTF-16. A BSTR points just past a 4-byte
 * length prefix, so it has to be released with SysFreeString, which steps back to the start of the
 * block. The conversions work one code point at a time and put U+FFFD in place of malformed input
 * instead of failing.
 */
#include "updateagent/com/bstr.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t kPrefix = sizeof(std::uint32_t);
constexpr char32_t kReplacement = 0xFFFD;

std::uint32_t* Prefix(BSTR s) { return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(s) - kPrefix); }

}  // namespace

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // For U+1F600 the remainder is 0xF600: its upper bits, 0x3D, give 0xD83D and its lower
        // ten, 0x200, give 0xDE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Each continuation byte carries six bits, so U+2026 becomes E2 80 A6. Surrogates are not checked
// here; CleanText and Utf16ToUtf8 replace them first.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Needs i below s.size() and moves it by one unit, or by two for a valid pair. An unpaired
// surrogate is returned unchanged for the caller to detect.
char32_t DecodeUtf16(std::u16string_view s, size_t& i) {
    char32_t c = s[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    return c;
}

BSTR SysAllocStringLen(const OLECHAR* s, UINT len) {
    // Byte length must fit the 32-bit prefix.
    if (len > (0xFFFFFFFFu - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
    size_t bytes = static_cast<size_t>(len) * sizeof(OLECHAR);
    // The terminator gets room but is not counted in the prefix: three characters take 4 + 6 + 2 =
    // 12 bytes, with 6 stored as the length.
    char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    std::uint32_t prefix = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &prefix, kPrefix);
    BSTR str = reinterpret_cast<BSTR>(block + kPrefix);
    // A null source gives a zero-filled string of the requested length.
    if (s)
        std::memcpy(str, s, bytes);
    else
        std::memset(str, 0, bytes);
    str[len] = 0;
    return str;
}

BSTR SysAllocString(LPCOLESTR s) {
    if (!s) return nullptr;
    return SysAllocStringLen(s, static_cast<UINT>(std::char_traits<char16_t>::length(s)));
}

void SysFreeString(BSTR s) {
    if (s) std::free(Prefix(s));
}

UINT SysStringByteLen(BSTR s) { return s ? *Prefix(s) : 0; }
// The length comes from the prefix, so embedded zero characters count, and a null BSTR has length
// 0.
UINT SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(OLECHAR); }

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // No UTF-8 sequence yields more UTF-16 units than it has bytes, so this reservation is enough.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int extra = 0;
        // min is the smallest value that needs the sequence's length. Anything below it is an
        // overlong form: C0 80 decodes to 0, less than 0x80, and is replaced.
        char32_t c = 0, min = 0;
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            c = b & 0x1F;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            c = b & 0x0F;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            c = b & 0x07;
            min = 0x10000;
        } else {
            AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
        }
        if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            AppendUtf16(out, kReplacement);
            // A complete sequence with a forbidden value is skipped whole. A broken one loses only
            // its first byte, so the byte that broke it is read afresh: E2 41 gives U+FFFD and
            // then "A".
            i = ok ? j : i + 1;
            continue;
        }
        AppendUtf16(out, c);
        i = j;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t c = DecodeUtf16(s, i);
        // Only an unpaired surrogate can still be one after decoding, and it has no valid UTF-8
        // form.
        AppendUtf8(out, IsSurrogate(c) ? kReplacement : c);
    }
    return out;
}

BSTR BstrFromUtf8(std::string_view s) { return BstrFromUtf16(Utf8ToUtf16(s)); }
