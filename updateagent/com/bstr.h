// Automation strings: UTF-16 text with a 32-bit byte-length prefix in front of
// the first character and a terminating NUL. A null BSTR and an empty one are
// different values. Also the UTF-8 <-> UTF-16 conversions the layer needs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "updateagent/com/com_base.h"

// Copies a NUL-terminated string; null gives null.
BSTR SysAllocString(LPCOLESTR s);
// len characters from s (which may hold NULs); with s null the characters are zero.
// Null when memory cannot be obtained.
BSTR SysAllocStringLen(const OLECHAR* s, UINT len);
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);      // characters; 0 for null
UINT SysStringByteLen(BSTR s);  // bytes; 0 for null

// The characters of a BSTR (empty view for null).
inline std::u16string_view BstrView(BSTR s) {
    return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view();
}

// Reads the code point at s[i] and moves i past it. An unpaired surrogate comes
// back as itself (IsSurrogate tells).
char32_t DecodeUtf16(std::u16string_view s, size_t& i);
constexpr bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
void AppendUtf8(std::string& out, char32_t c);
void AppendUtf16(std::u16string& out, char32_t c);

// Ill-formed input (bad UTF-8 sequences, unpaired surrogates) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

BSTR BstrFromUtf8(std::string_view s);  // null when memory cannot be obtained
inline BSTR BstrFromUtf16(std::u16string_view s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }
inline std::string BstrToUtf8(BSTR s) { return Utf16ToUtf8(BstrView(s)); }

// Owns one BSTR.
class CComBSTR {
public:
    CComBSTR() = default;
    explicit CComBSTR(std::string_view utf8) : m_str(BstrFromUtf8(utf8)) {}
    explicit CComBSTR(std::u16string_view s) : m_str(BstrFromUtf16(s)) {}
    CComBSTR(const CComBSTR&) = delete;
    CComBSTR& operator=(const CComBSTR&) = delete;
    CComBSTR(CComBSTR&& o) noexcept : m_str(o.m_str) { o.m_str = nullptr; }
    CComBSTR& operator=(CComBSTR&& o) noexcept {
        if (this != std::addressof(o)) {
            SysFreeString(m_str);
            m_str = o.m_str;
            o.m_str = nullptr;
        }
        return *this;
    }
    ~CComBSTR() { SysFreeString(m_str); }

    BSTR get() const { return m_str; }
    operator BSTR() const { return m_str; }
    BSTR* operator&() {
        Empty();
        return &m_str;
    }
    void Empty() {
        SysFreeString(m_str);
        m_str = nullptr;
    }
    void Attach(BSTR s) {
        Empty();
        m_str = s;
    }
    BSTR Detach() {
        BSTR s = m_str;
        m_str = nullptr;
        return s;
    }
    UINT Length() const { return SysStringLen(m_str); }
    std::string Utf8() const { return BstrToUtf8(m_str); }

private:
    BSTR m_str = nullptr;
};
