/*
 * Converts GUIDs to and from their braced text. Both directions have a narrow-text core,
 * GuidToString and GuidFromString; the UTF-16 entry points wrap these and add the buffer and null
 * checks. Parsing accepts the exact 38-character form and nothing around it, not even spaces.
 */
#include "updateagent/com/guid.h"

#include <cstdio>

#include "updateagent/com/bstr.h"
#include "updateagent/com/text.h"

std::string GuidToString(REFGUID g) {
    // The text is 38 characters plus the NUL, 39 in all.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

namespace {
// The caller must make sure pos + digits lies within s; up to 8 digits fit the 32-bit result.
bool ReadHex(std::string_view s, size_t pos, size_t digits, std::uint32_t* out) {
    std::uint32_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        int d = HexDigitValue(s[pos + i]);
        if (d < 0) return false;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    *out = v;
    return true;
}
}  // namespace

bool GuidFromString(std::string_view s, GUID* guid) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-')
        return false;
    GUID g{};
    std::uint32_t v = 0;
    if (!ReadHex(s, 1, 8, &v)) return false;
    g.Data1 = v;
    if (!ReadHex(s, 10, 4, &v)) return false;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!ReadHex(s, 15, 4, &v)) return false;
    g.Data3 = static_cast<std::uint16_t>(v);
    // Start of each byte's two digits; the jump from 22 to 25 skips the dash at 24.
    static const size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(s, bytePos[i], 2, &v)) return false;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    // Written only after the whole text parsed, so a failure leaves the target unchanged; null
    // just checks the text.
    if (guid) *guid = g;
    return true;
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
    std::string s = GuidToString(guid);
    if (!buffer || cchMax < static_cast<int>(s.size()) + 1) return 0;
    for (size_t i = 0; i < s.size(); ++i) buffer[i] = static_cast<OLECHAR>(s[i]);
    buffer[s.size()] = 0;
    return static_cast<int>(s.size()) + 1;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!clsid) return E_POINTER;
    if (!text) return CO_E_CLASSSTRING;
    std::string s = Utf16ToUtf8(text);
    return GuidFromString(s, clsid) ? S_OK : CO_E_CLASSSTRING;
}
